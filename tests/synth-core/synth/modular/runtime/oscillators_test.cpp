// Phase helpers, the precise phase, the basic and wide oscillators, the
// unison bank and the shared pitch law.

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "synth-core/synth/modular/nodes/frequency_law.hpp"
#include "synth-core/synth/modular/runtime/oscillators.hpp"

namespace velloran::synth {
namespace {

// Tables of exact cases and short renders pin down how phase, frequency and gain are derived, from
// the single wrapped step up to a bank of detuned voices. Most expected values are compared with
// ==, which works because the inputs are chosen to be exact in binary or the expectation repeats
// the same arithmetic. State is often read directly between calls, so the order of setting,
// rendering and checking is part of what a test says. Tolerances appear where rounding may
// accumulate or two precisions meet.
struct WrapCase {
  const char* name;
  double phase;
  double increment;
  double want;
  std::uint8_t code;
};

class WrappedAdvance : public ::testing::TestWithParam<WrapCase> {};

TEST_P(WrappedAdvance, WrapsIntoTheUnitInterval) {
  double phase = GetParam().phase;
  // The phase is advanced in place through the reference, so the value before the step survives
  // only in old_phase.
  const auto r = advance_wrapped_phase(phase, GetParam().increment);
  EXPECT_EQ(r.old_phase, GetParam().phase);
  EXPECT_EQ(phase, GetParam().want);
  EXPECT_EQ(r.code, GetParam().code);
}

// In these rows code 1 means no wrap, 2 a single forward wrap and 0 everything else, including a
// single backward wrap. far_forward gives 0.5 + 3.25 = 3.75, so 0.75; far_backward gives 0.5 -
// 3.25 = -2.75, so 0.25.
INSTANTIATE_TEST_SUITE_P(Steps, WrappedAdvance,
                         ::testing::Values(WrapCase{"forward_once", 0.75, 0.5, 0.25, 2},
                                           WrapCase{"backward_once", 0.25, -0.5, 0.75, 0},
                                           WrapCase{"far_forward", 0.5, 3.25, 0.75, 0},
                                           WrapCase{"inside", 0.25, 0.25, 0.5, 1},
                                           WrapCase{"far_backward", 0.5, -3.25, 0.25, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// The phase is counted up to a modulus of 48000, so at that sample rate a step is simply the
// frequency in Hz. 47999 + 1 lands exactly on the modulus, which already counts as a wrap, at the
// very end of the step (time 1).
TEST(PrecisePhase, WrapsForwardExactlyAtTheEndOfTheStep) {
  PrecisePhase p{48000.0 - 1.0, 0.0, 48000.0};
  const PhaseStep s = advance_precise_phase(p, 1.0, 1.0);
  EXPECT_TRUE(s.wrapped);
  EXPECT_EQ(s.direction, 1);
  EXPECT_EQ(s.wrap_time, 1.0);
  EXPECT_EQ(s.new_fraction, 0.0);
}

// Starting at exactly 0 the phase goes to 47999.5, yet no wrap is reported, so the discontinuity
// at 0 is not signalled a second time for a phase already sitting on it.
TEST(PrecisePhase, MovingBackFromExactlyZeroIsNoWrap) {
  PrecisePhase p{0.0, 0.0, 48000.0};
  const PhaseStep s = advance_precise_phase(p, -0.5, 1.0);
  EXPECT_FALSE(s.wrapped);
  EXPECT_EQ(s.direction, 0);
  EXPECT_EQ(p.hi + p.lo, 48000.0 - 0.5);
  // From 10, a step of -40 reaches zero after 10 / 40 = 0.25 of the step and then continues below
  // it.
  PrecisePhase q{10.0, 0.0, 48000.0};
  const PhaseStep back = advance_precise_phase(q, -40.0, 1.0);
  EXPECT_TRUE(back.wrapped);
  EXPECT_EQ(back.direction, -1);
  EXPECT_EQ(back.wrap_time, 0.25);
}

TEST(PrecisePhase, AMillionStepsOfAnIrrationalFrequencyDoNotDrift) {
  // 440.1 Hz at 48000 Hz: the precise accumulator adds each product exactly,
  // so after a million samples it equals 440.1 x 1e6 mod 48000 to the last
  // bits, where a plain binary64 phase would have drifted.
  PrecisePhase p{0.0, 0.0, 48000.0};
  double plain = 0.0;
  for (int i = 0; i < 1000000; ++i) {
    advance_precise_phase(p, 440.1, 1.0);
    plain += 440.1;
    // One subtraction is enough, because a step of 440.1 is far smaller than the modulus.
    if (plain >= 48000.0) plain -= 48000.0;
  }
  // 440100000 = 9168 x 48000 + 36000, so the expected phase is close to 36000. The product starts
  // from the binary64 value of 440.1: its rounding error, multiplied by a million, could exceed
  // the 1e-9 tolerance.
  const long double f = static_cast<long double>(440.1) * 1000000.0L;
  const auto want = static_cast<double>(f - 48000.0L * std::floor(f / 48000.0L));
  EXPECT_NEAR(p.hi + p.lo, want, 1e-9);
  // Shows that the test can tell the two apart: the plain sum misses by more than ten times the
  // tolerance allowed above.
  EXPECT_GT(std::fabs(plain - want), 1e-8);
}

TEST(PrecisePhase, OffsetsAreTakenWithoutCancellation) {
  PrecisePhase p{0.0, 0.0, 48000.0};
  set_precise_phase(p, 0.75);
  // 0.75 + 0.5 = 1.25, which wraps to 0.25. The stored phase is replaced by the next set call,
  // which accepts a negative fraction and wraps -0.25 to 0.75.
  EXPECT_EQ(precise_phase_offset(p, 0.5), 0.25);
  set_precise_phase(p, -0.25);
  EXPECT_EQ(precise_phase_fraction(p), 0.75);
  EXPECT_EQ(wrap_unit_phase(NAN), 0.0);
  EXPECT_EQ(wrap_unit_phase(-0.25), 0.75);
  EXPECT_EQ(wrap_unit_phase(1.25), 0.25);
}

// At 48000 Hz the limit is 21600 Hz, 0.45 of the rate, so 30000 is cut to it. A negative frequency
// becomes 0, and the phase then stands still.
TEST(BasicOscillator, FrequencyIsLimitedAndNaNIsConcertPitch) {
  BasicOscillator o = std::get<BasicOscillator>(new_oscillator_state(0, Waveform::Saw, 48000.0f, 0.0));
  set_oscillator_frequency(o, NAN);
  EXPECT_EQ(o.increment, 440.0f / 48000.0f);
  set_oscillator_frequency(o, 30000.0f);
  EXPECT_EQ(o.increment, 21600.0f / 48000.0f);
  set_oscillator_frequency(o, -5.0f);
  EXPECT_EQ(o.increment, 0.0f);
}

TEST(BasicOscillator, SawStepIsSmoothedAtPhaseZero) {
  BasicOscillator o = std::get<BasicOscillator>(new_oscillator_state(0, Waveform::Saw, 48000.0f, 0.0));
  // The increment is written directly, without the frequency setter. At phase 0 the saw jumps
  // between 1 and -1, and the smoothed sample is the midpoint, 0.
  o.increment = 0.01f;
  EXPECT_EQ(render_oscillator_sample(o), 0.0f);
}

TEST(BasicOscillator, TriangleStateStaysWithinTwoAndTheOutputWithinOne) {
  BasicOscillator o = std::get<BasicOscillator>(new_oscillator_state(0, Waveform::Triangle, 8000.0f, 0.3));
  // 3000 Hz at 8000 Hz leaves fewer than three samples per period, a hard case for an integrated
  // triangle. The state may reach 2 although the output stays within 1, so the two have separate
  // limits.
  set_oscillator_frequency(o, 3000.0f);
  for (int i = 0; i < 10000; ++i) {
    const float v = render_oscillator_sample(o);
    ASSERT_LE(std::fabs(o.triangle_state), 2.0f);
    ASSERT_LE(std::fabs(v), 1.0f);
  }
}

TEST(BasicOscillator, NewStateRunsAtLeastAt8000HzWith440Hz) {
  const auto o = std::get<BasicOscillator>(new_oscillator_state(0, Waveform::Sine, 4000.0f, 1.25));
  EXPECT_EQ(o.sample_rate, 8000.0f);
  EXPECT_EQ(o.increment, 440.0f / 8000.0f);
  EXPECT_EQ(o.phase, 0.25f);
  EXPECT_EQ(std::get<BasicOscillator>(new_oscillator_state(0, Waveform::Sine, NAN, -0.25)).phase, 0.75f);
  EXPECT_EQ(std::get<BasicOscillator>(new_oscillator_state(0, Waveform::Sine, 48000.0f, NAN)).phase, 0.0f);
}

struct WideShapeCase {
  const char* name;
  Waveform waveform;
};

class WideMatchesBasic : public ::testing::TestWithParam<WideShapeCase> {};

TEST_P(WideMatchesBasic, FollowsTheSameWaveformLaw) {
  const Waveform w = GetParam().waveform;
  BasicOscillator basic = std::get<BasicOscillator>(new_oscillator_state(0, w, 48000.0f, 0.0));
  WideOscillator wide = new_wide_oscillator(w, 48000.0f, 0.0);
  // 1234.5 is exact in binary32, so both oscillators get the same frequency and the comparison is
  // not disturbed by its rounding.
  set_oscillator_frequency(basic, 1234.5f);
  set_wide_oscillator_frequency(wide, 1234.5);
  // Only the binary32 state needs setting, as a new wide triangle at phase 0 already starts at -1.
  if (w == Waveform::Triangle) {
    // Both integrators start from the exact triangle at phase 0.
    basic.triangle_state = -1.0f;
  }
  for (int i = 0; i < 2000; ++i) {
    const float b = render_oscillator_sample(basic);
    const double d = render_wide_oscillator_sample(wide);
    // The triangle is allowed ten times the error because it is integrated, so rounding
    // differences carry over from sample to sample.
    ASSERT_NEAR(d, b, w == Waveform::Triangle ? 2e-3 : 2e-4) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, WideMatchesBasic,
                         ::testing::Values(WideShapeCase{"sine", Waveform::Sine}, WideShapeCase{"saw", Waveform::Saw},
                                           WideShapeCase{"pulse", Waveform::Pulse},
                                           WideShapeCase{"triangle", Waveform::Triangle}),
                         [](const auto& info) { return std::string(info.param.name); });

// The triangle rises from -1 at phase 0 through 0 at 0.25 to 1 at 0.5, and a reset puts the
// integrator on that line. NaN resets to phase 0, and the compensation term has to be cleared too,
// or an old correction would leak into the new state.
TEST(WideOscillator, PhaseResetSetsTheExactTriangle) {
  WideOscillator o = new_wide_oscillator(Waveform::Triangle, 48000.0f, 0.0);
  EXPECT_EQ(o.triangle_state, -1.0);
  reset_wide_oscillator_phase(o, 0.25);
  EXPECT_EQ(o.triangle_state, 0.0);
  reset_wide_oscillator_phase(o, 0.5);
  EXPECT_EQ(o.triangle_state, 1.0);
  reset_wide_oscillator_phase(o, NAN);
  EXPECT_EQ(o.triangle_state, -1.0);
  EXPECT_EQ(o.triangle_compensation, 0.0);
}

// In binary32, 0.45f x 48000 rounds to exactly 21600. The same factor widened to binary64 first
// would give about 21599.9994, so the precision of this product is visible in the result.
TEST(WideOscillator, FrequencyLimitUsesTheBinary32Product) {
  WideOscillator o = new_wide_oscillator(Waveform::Saw, 48000.0f, 0.0);
  set_wide_oscillator_frequency(o, 30000.0);
  EXPECT_EQ(o.frequency, 21600.0);
  set_wide_oscillator_frequency(o, NAN);
  EXPECT_EQ(o.frequency, 440.0);
}

// Start phases are checked before the render because rendering advances them, while detune, gains
// and normalization are read after it.
TEST(UnisonBank, PositionsDetuneAndPhaseResets) {
  UnisonGlobals g;
  g.phase_spread = 1.0f;
  std::vector<UnisonOscillatorControls> c(16);
  UnisonBank bank = new_unison_bank(Waveform::Saw, 3, 48000.0f, g, c);
  EXPECT_EQ(bank.voices[0].position, -1.0);
  EXPECT_EQ(bank.voices[1].position, 0.0);
  EXPECT_EQ(bank.voices[2].position, 1.0);
  // The outer voices start at the same point, since -0.5 and 0.5 are one phase once wrapped.
  EXPECT_EQ(bank.voices[0].oscillator.phase, 0.5f);
  EXPECT_EQ(bank.voices[1].oscillator.phase, 0.0f);
  EXPECT_EQ(bank.voices[2].oscillator.phase, 0.5f);
  const UnisonOutput out = render_unison_voices(bank, g, c, 440.0f, 0.0f, 0.0f);
  EXPECT_DOUBLE_EQ(bank.voices[0].detune_ratio, std::exp2(-15.0 / 1200.0));
  // 0.6000000238418579 is 0.6f widened to binary64: the spread comes from a binary32 control but
  // the gain is computed in binary64, here about 0.632.
  EXPECT_DOUBLE_EQ(bank.voices[2].left_gain, std::sqrt(1.0 - 0.6000000238418579));
  EXPECT_DOUBLE_EQ(bank.normalization, 1.0 / 3.0);
  // Three voices fill slots 0 to 2, and the slots after them must read as silence.
  EXPECT_EQ(out.voices[3], 0.0f);
}

TEST(UnisonBank, OneVoiceIsCentredAndTwentyRenderSixteen) {
  UnisonGlobals g;
  std::vector<UnisonOscillatorControls> c(16);
  UnisonBank one = new_unison_bank(Waveform::Sine, 1, 48000.0f, g, c);
  EXPECT_EQ(one.voices[0].position, 0.0);
  render_unison_voices(one, g, c, 440.0f, 0.0f, 0.0f);
  EXPECT_EQ(one.voices[0].cached_pan, 0.0);
  UnisonBank twenty = new_unison_bank(Waveform::Sine, 20, 48000.0f, g, c);
  render_unison_voices(twenty, g, c, 440.0f, 0.0f, 0.0f);
  // After one sample the sixteenth voice has moved by exactly one increment, while the seventeenth
  // is present in the bank but has not been advanced.
  EXPECT_EQ(twenty.voices[15].oscillator.phase, twenty.voices[15].oscillator.increment);
  EXPECT_EQ(twenty.voices[16].oscillator.phase, 0.0f);
}

struct PitchCase {
  const char* name;
  float frequency, transpose, fm, ratio, coarse, fine;
  float want;
};

class PitchLaw : public ::testing::TestWithParam<PitchCase> {};

// The two precisions have separate caches, so neither can lend the other its result.
TEST_P(PitchLaw, BothPrecisionsAgree) {
  const PitchCase& c = GetParam();
  const float in[] = {c.frequency, c.transpose, c.fm};
  const float ct[] = {c.ratio, c.coarse, c.fine};
  FrequencyCacheF32 narrow;
  FrequencyCacheF64 wide;
  EXPECT_FLOAT_EQ(resolve_oscillator_frequency(narrow, in, ct), c.want);
  EXPECT_DOUBLE_EQ(resolve_binary64_frequency(wide, in, ct), static_cast<double>(c.want));
}

// These rows follow frequency x ratio x 2^(semitones / 12) + fm, with semitones = transpose +
// coarse + fine / 100. ratio_and_fm is 100 x 2 - 30 = 170; clamped_to_192 sums to 196, is cut to
// 192 and gives 2^16 = 65536; fine_cents cancels -12 semitones with 1200 cents.
INSTANTIATE_TEST_SUITE_P(Cases, PitchLaw,
                         ::testing::Values(PitchCase{"octave_up", 440, 0, 0, 1, 12, 0, 880},
                                           PitchCase{"clamped_to_192", 1, 100, 0, 1, 96, 0, 65536},
                                           PitchCase{"ratio_and_fm", 100, 0, -30, 2, 0, 0, 170},
                                           PitchCase{"fine_cents", 440, -12, 0, 1, 0, 1200, 440}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PitchLaw, TheExponentialIsCachedWhileTheSemitonesKeepTheirBits) {
  FrequencyCacheF32 cache;
  const float in[] = {440.0f, 0.0f, 0.0f};
  const float ct[] = {1.0f, 7.0f, 0.0f};
  // This call only fills the cache; its result is not needed.
  resolve_oscillator_frequency(cache, in, ct);
  cache.factor = 3.0f;  // a stale factor shows the cache is read
  EXPECT_EQ(resolve_oscillator_frequency(cache, in, ct), 1320.0f);
  // Half a semitone more changes the bits of the sum, so the planted factor 3 must be replaced by
  // a newly computed one.
  const float moved[] = {1.0f, 7.5f, 0.0f};
  EXPECT_EQ(resolve_oscillator_frequency(cache, in, moved), 440.0f * std::exp2(7.5f / 12.0f));
}

}  // namespace
}  // namespace velloran::synth
