/*
 * Tests a sine FM operator that exists in a binary32 and a binary64 form. Frequency, transpose and
 * linear FM pass through a shared pitch law, the result is bounded by the sample rate and advances
 * a phase counted in cycles, and the output is the sine of the phase before that advance plus the
 * phase modulation, times the level. The second half covers the sine itself: a batch function
 * computes it first and may answer NaN, and a rounding function then takes the argument with that
 * answer and must return the library's float. Random arguments come from fixed seeds, so a failure
 * repeats.
 */
#include "synth-core/synth/modular/nodes/fm_operator_node.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "synth-core/synth/modular/nodes/fm_operator_sine.hpp"

#include "synth/modular/nodes/node_fixture.hpp"
#include "synth-core/synth/modular/nodes/node_runtime.hpp"

namespace velloran::synth {
namespace {

constexpr double kTwoPi = 6.283185307179586;

struct PitchCase {
  const char* name;
  std::array<float, 3> inputs;    // frequency, transpose, linear FM
  std::array<float, 3> controls;  // ratio, coarse, fine
  float expected;
};

class SharedPitchLaw : public ::testing::TestWithParam<PitchCase> {};

// Both forms must hit the float exactly, so the cases are chosen to give results that a float
// holds without rounding.
TEST_P(SharedPitchLaw, GivesTheFrequencyInBothPrecisions) {
  const PitchCase& p = GetParam();
  FrequencyCacheF32 narrow;
  EXPECT_EQ(resolve_oscillator_frequency(narrow, p.inputs, p.controls), p.expected);
  FrequencyCacheF64 wide;
  EXPECT_EQ(resolve_binary64_frequency(wide, p.inputs, p.controls), static_cast<double>(p.expected));
}

// Semitones from transpose, coarse and fine are added and clamped to 192 either way, which is 16
// octaves: 100 + 96 = 196 becomes 192 and turns 1 Hz into 65536 Hz. Linear FM is added in hertz
// after that: 110 * 2 for the ratio, * 2 for the octave, minus 20 gives 420. With a ratio of 0
// just the linear part, 7, is left.
INSTANTIATE_TEST_SUITE_P(
    Cases, SharedPitchLaw,
    ::testing::Values(PitchCase{"coarse_octave_up", {440.0f, 0.0f, 0.0f}, {1.0f, 12.0f, 0.0f}, 880.0f},
                      PitchCase{"fine_1200_cents", {440.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 1200.0f}, 880.0f},
                      PitchCase{"coarse_96_and_transpose_100_clamp_to_192", {1.0f, 100.0f, 0.0f}, {1.0f, 96.0f, 0.0f},
                                65536.0f},
                      PitchCase{"clamped_below_too", {65536.0f, -300.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, 1.0f},
                      PitchCase{"linear_fm_after_the_law", {110.0f, 12.0f, -20.0f}, {2.0f, 0.0f, 0.0f}, 420.0f},
                      PitchCase{"ratio_zero_leaves_linear_fm", {440.0f, 0.0f, 7.0f}, {0.0f, 5.0f, 0.0f}, 7.0f}),
    [](const auto& info) { return std::string(info.param.name); });

// Coarse and fine tuning stay at 0, and so does the last control.
std::vector<float> fm_controls(float ratio, float level, float index, float phase) {
  return {ratio, 0.0f, 0.0f, level, index, phase, 0.0f};
}

TEST(FmOperator, FirstSampleReadsTheStartPhaseThenAdvances) {
  const std::vector<float> c = fm_controls(1.0f, 0.5f, 0.0f, 0.25f);
  FmOperatorState s = new_fm_operator(c);
  const std::array<float, 4> in{480.0f, 0.0f, 0.0f, 0.0f};
  // 480 Hz at 48 kHz is 0.01 cycle per sample. The first sample is read at a quarter cycle, where
  // the sine is 1, so the level of 0.5 comes out; only then does the phase move to 0.26.
  EXPECT_EQ(process_source_oscillator(s, in, c, 48000.0f), 0.5f);
  EXPECT_DOUBLE_EQ(s.phase, 0.26);
  EXPECT_EQ(process_source_oscillator(s, in, c, 48000.0f), static_cast<float>(std::sin(kTwoPi * 0.26)) * 0.5f);
}

TEST(FmOperator, PhaseModulationIsTheInputTimesTheIndexInRadians) {
  const std::vector<float> c = fm_controls(1.0f, 1.0f, 2.0f, 0.0f);
  FmOperatorState s = new_fm_operator(c);
  // The fourth input is the phase modulation. 0.5 times the index of 2 is 1 radian, not 1 cycle,
  // and the phase itself is still 0.
  const std::array<float, 4> in{440.0f, 0.0f, 0.0f, 0.5f};
  EXPECT_EQ(process_source_oscillator(s, in, c, 48000.0f), static_cast<float>(std::sin(1.0)));
}

struct BoundCase {
  const char* name;
  float frequency;
  double phase_after_one;
};

class FmFrequencyBound : public ::testing::TestWithParam<BoundCase> {};

// The bound at 48 kHz is 21600 Hz, or 0.45 cycle per sample. Going backwards, the phase wraps back
// into 0 to 1: -0.45 is stored as 0.55, and -480 Hz leaves 0.99.
TEST_P(FmFrequencyBound, ClampsToFortyFivePercentOfTheRateAndRunsBackwards) {
  const BoundCase& b = GetParam();
  const std::vector<float> c = fm_controls(1.0f, 1.0f, 0.0f, 0.0f);
  FmOperatorState s = new_fm_operator(c);
  const std::array<float, 4> in{b.frequency, 0.0f, 0.0f, 0.0f};
  process_source_oscillator(s, in, c, 48000.0f);
  EXPECT_DOUBLE_EQ(s.phase, b.phase_after_one);
}

INSTANTIATE_TEST_SUITE_P(Frequencies, FmFrequencyBound,
                         ::testing::Values(BoundCase{"above_the_bound", 30000.0f, 21600.0 / 48000.0},
                                           BoundCase{"below_minus_the_bound", -30000.0f, 1.0 - 21600.0 / 48000.0},
                                           BoundCase{"negative_runs_backwards", -480.0f, 0.99}),
                         [](const auto& info) { return std::string(info.param.name); });

// A bad frequency must not poison the phase, since a NaN stored there would spoil every later
// sample. NaN and infinity each advance it by 440 / 48000, so after both it stands at 880 / 48000.
TEST(NativeFmOperator, NonFiniteFrequencyRunsAt440Hz) {
  NativeFmOperatorState s = new_native_fm_operator(0.0, 48000.0f);
  const std::vector<double> c{1.0, 0.0, 0.0, 1.0, 1.0, 0.0, 0.0};
  const std::array<double, 4> in{NAN, 0.0, 0.0, 0.0};
  EXPECT_EQ(process_native_fm<double>(s, in, std::span<const double>(c), 48000.0), 0.0);
  EXPECT_DOUBLE_EQ(s.phase, 440.0 / 48000.0);
  const std::array<double, 4> infinite{INFINITY, 0.0, 0.0, 0.0};
  process_native_fm<double>(s, infinite, std::span<const double>(c), 48000.0);
  EXPECT_DOUBLE_EQ(s.phase, 880.0 / 48000.0);
}

TEST(NativeFmOperator, FollowsTheBinary32OperatorWithinItsRounding) {
  const std::vector<float> c = fm_controls(1.5f, 0.75f, 3.0f, 0.125f);
  FmOperatorState narrow = new_fm_operator(c);
  NativeFmOperatorState wide = new_native_fm_operator(0.125, 48000.0f);
  for (int i = 0; i < 480; ++i) {
    const float pm = std::sin(0.01f * static_cast<float>(i));
    const std::array<float, 4> in{261.625565f, 0.0f, 0.0f, pm};
    // The same floats are widened without loss, so any difference in output comes from the
    // operators' own arithmetic and not from their inputs.
    const std::array<double, 4> wide_in{261.625565f, 0.0, 0.0, pm};
    const float a = process_source_oscillator(narrow, in, c, 48000.0f);
    // The template argument is the type of the controls: the binary64 operator reads float
    // controls here and double ones in the test above.
    const double b = process_native_fm<float>(wide, wide_in, std::span<const float>(c), 48000.0);
    ASSERT_NEAR(a, b, 2e-6) << i;
  }
}

struct RestartCase {
  const char* name;
  double start;
  double phase;
};

class FmRestart : public ::testing::TestWithParam<RestartCase> {};

TEST_P(FmRestart, WrapsTheStartPhase) {
  const RestartCase& r = GetParam();
  // Both forms start at 0.5, a phase that no case expects, so a restart that did nothing would
  // fail.
  FmOperatorState narrow = new_fm_operator(fm_controls(1.0f, 1.0f, 0.0f, 0.5f));
  retrigger_source_phase(narrow, r.start);
  EXPECT_EQ(narrow.phase, r.phase);
  NativeFmOperatorState wide = new_native_fm_operator(0.5, 48000.0f);
  retrigger_fm_phase(wide, r.start);
  EXPECT_EQ(wide.phase, r.phase);
}

// Whole cycles are dropped, so 1.25 becomes 0.25 and exactly 1 becomes 0, as the phase stays below
// 1. A negative start counts back from the end of the cycle, and NaN falls back to 0.
INSTANTIATE_TEST_SUITE_P(Phases, FmRestart,
                         ::testing::Values(RestartCase{"minus_a_quarter", -0.25, 0.75}, RestartCase{"one", 1.0, 0.0},
                                           RestartCase{"one_and_a_quarter", 1.25, 0.25},
                                           RestartCase{"not_finite", NAN, 0.0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FmOperatorNode, DispatchesTheBinary32AndTheNativeForms) {
  test::NodeFixture f(NodeKind::unit(NodeKindCode::FmOperator));
  ASSERT_EQ(f.node.step, NodeStepKind::FmOperator);
  f.inputs[0] = 12000.0f;  // a quarter cycle per sample
  EXPECT_EQ(f.render(), 0.0f);
  EXPECT_NEAR(f.render(), 1.0f, 1e-7);

  CompiledNode compiled = f.compiled;
  compiled.laws.binary64_fm = true;
  const std::vector<float> controls = std::get<std::vector<float>>(f.compiled.controls.values);
  const NodeRuntime wide = construct_wide_node_state(compiled, controls, {}, 1, 48000.0f);
  EXPECT_EQ(wide.step, NodeStepKind::NativeFmOperator);

  // binary64_fm is still set at this point and does not by itself rule out the binary32 step. A
  // phase source law of 2 does, and the caller then gets an empty optional instead of a step.
  compiled.phase_source_law = 1;
  EXPECT_EQ(binary32_step_kind(compiled), NodeStepKind::FmOperator);
  compiled.phase_source_law = 2;
  EXPECT_FALSE(binary32_step_kind(compiled).has_value());
}

// The operator's sine rounded to binary32 from a batched sine must be the
// library's sin rounded to binary32, bit for bit, for every argument. The
// families below cover the operator's arguments (2 pi times a phase plus
// an index times a signal), arguments next to multiples of pi / 2 (sines
// near 0 and 1), the library's own range and, hardest, arguments whose
// sine lies next to a point halfway between two floats, where one unit in
// the last place of the binary64 sine decides the float.
struct SineFamily {
  const char* name;
  // Draws one argument and advances the seed, so the order of calls decides the sequence.
  double (*argument)(std::uint64_t& seed);
  // Arguments the short evaluation nearly always vouches for (no NaN in
  // more than one of 1000).
  bool mostly_short = true;
};

// GoogleTest would otherwise print the struct as raw bytes, including the function's address.
void PrintTo(const SineFamily& f, std::ostream* os) { *os << f.name; }

// A linear congruential generator that relies on unsigned wrap-around. The low bits of such a
// generator repeat soonest, so the top 53 are kept; scaled by 2^-53 they give an exact double from
// 0 up to but not including 1.
double unit_random(std::uint64_t& seed) {
  seed = seed * 6364136223846793005ull + 1442695040888963407ull;
  return static_cast<double>(seed >> 11) * 0x1p-53;
}

// Rounding the draw to float can turn a value just below 1 into 1, so hi itself is possible.
float float_random(std::uint64_t& seed, float lo, float hi) {
  return lo + (hi - lo) * static_cast<float>(unit_random(seed));
}

double operator_phase(std::uint64_t& seed) { return kTwoPi * unit_random(seed); }

double phase_and_modulation(std::uint64_t& seed) {
  const double phase = kTwoPi * unit_random(seed);
  // Two floats multiply exactly in binary64, as 24 + 24 significant bits fit into 53, so the
  // product adds no rounding of its own.
  const double modulation =
      static_cast<double>(float_random(seed, 0.0f, 12.0f)) * static_cast<double>(float_random(seed, -1.0f, 1.0f));
  return phase + modulation;
}

double near_quarter_turns(std::uint64_t& seed) {
  const double k = std::floor(unit_random(seed) * 4000.0) - 2000.0;
  // The distance from the quarter turn shrinks by up to 49 halvings, so the arguments run from
  // half a radian away to almost on top of it.
  const double offset = std::ldexp(unit_random(seed) - 0.5, -static_cast<int>(unit_random(seed) * 50.0));
  return k * (kTwoPi / 4.0) + offset;
}

double large_modulation(std::uint64_t& seed) {
  // The scale goes up to 2^39, so arguments reach about 2^38, where a tiny relative error in
  // reducing by 2 pi would ruin the sine.
  return (unit_random(seed) - 0.5) * std::ldexp(1.0, static_cast<int>(unit_random(seed) * 40.0));
}

double tiny(std::uint64_t& seed) {
  // With scales down to 2^-999 many sines are too small for a float and round to zero, and the bit
  // comparison then checks the sign of that zero.
  return (unit_random(seed) - 0.5) * std::ldexp(1.0, -static_cast<int>(unit_random(seed) * 1000.0));
}

// asin of a float midpoint, shifted by whole turns: the true sine lies
// within an ulp or two of the midpoint.
double next_to_float_midpoint(std::uint64_t& seed) {
  const auto f = static_cast<float>(std::ldexp(unit_random(seed), -static_cast<int>(unit_random(seed) * 30.0)));
  // Adjacent floats have an exact sum and half in binary64, so this is the true midpoint.
  const double midpoint = (static_cast<double>(f) + static_cast<double>(std::nextafter(f, 2.0f))) / 2.0;
  const double turns = std::floor(unit_random(seed) * 200.0) - 100.0;
  const double x = std::asin(midpoint);
  // x and pi - x have the same sine, so half the draws use the falling side of the wave, up to 100
  // turns away.
  return (unit_random(seed) < 0.5 ? x : (kTwoPi / 2.0) - x) + turns * kTwoPi;
}

// Both signs are drawn because results are compared as bits, where the sign of a NaN counts.
double not_finite(std::uint64_t& seed) {
  const double pick = unit_random(seed);
  if (pick < 0.25) return std::numeric_limits<double>::infinity();
  if (pick < 0.5) return -std::numeric_limits<double>::infinity();
  if (pick < 0.75) return std::numeric_limits<double>::quiet_NaN();
  return -std::numeric_limits<double>::quiet_NaN();
}

// A trailing false lifts the limit on declined arguments. The two families left at true resemble
// what an operator feeds the sine in normal use.
const std::vector<SineFamily> kSineFamilies = {
    {"operator_phase", operator_phase},
    {"phase_and_modulation", phase_and_modulation},
    {"near_quarter_turns", near_quarter_turns, false},
    {"large_modulation", large_modulation, false},
    {"tiny", tiny, false},
    {"next_to_float_midpoint", next_to_float_midpoint, false},
    {"not_finite", not_finite, false},
};

constexpr std::size_t kSineArguments = 1u << 19;

class SineRoundedToFloat : public ::testing::TestWithParam<SineFamily> {};

TEST_P(SineRoundedToFloat, IsTheLibrarySineRoundedForEveryArgument) {
  std::uint64_t seed = 0x9e3779b97f4a7c15ull;
  std::vector<double> x(kSineArguments);
  for (double& v : x) v = GetParam().argument(seed);
  std::vector<double> batched(x.size());
  operator_sine_batch(x.data(), batched.data(), x.size());
  std::size_t declined = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double library = std::sin(x[i]);
    const float expected = static_cast<float>(library);
    // Checked before the NaN test below, so an argument that the batch declined must still round
    // correctly from x alone.
    ASSERT_EQ(std::bit_cast<std::uint32_t>(sine_rounded_to_float(x[i], batched[i])),
              std::bit_cast<std::uint32_t>(expected))
        << "x = " << x[i];
    if (std::isnan(batched[i])) {
      ++declined;
      continue;
    }
    // The margin's premise: the short evaluation stays well inside it.
    ASSERT_LE(std::fabs(batched[i] - library), std::fabs(library) * 0x1p-42) << "x = " << x[i];
  }
  if (GetParam().mostly_short) {
    // For 2^19 = 524288 arguments this allows 524 declined ones. Without the limit, a batch that
    // always answered NaN would pass on the fallback alone.
    EXPECT_LE(declined, x.size() / 1000);
  }
}

// The batch gives each element the bits it gives that element alone, at
// any place in any batch length.
TEST_P(SineRoundedToFloat, BatchIsElementWise) {
  std::uint64_t seed = 0x853c49e6748fea9bull;
  // 67 is prime, so no vector width above one divides it and the long batch always ends in a
  // partial group.
  std::vector<double> x(67);
  for (double& v : x) v = GetParam().argument(seed);
  std::vector<double> whole(x.size());
  operator_sine_batch(x.data(), whole.data(), x.size());
  for (std::size_t i = 0; i < x.size(); ++i) {
    for (std::size_t length : {std::size_t{1}, std::size_t{3}, std::size_t{16}}) {
      if (i + length > x.size()) continue;
      std::vector<double> part(length);
      operator_sine_batch(x.data() + i, part.data(), length);
      // Each element is the first of its short batch but sits at place i in the long one, so a
      // result that depended on position would differ. Bits are compared because a declined
      // element is NaN, which equals nothing.
      ASSERT_EQ(std::bit_cast<std::uint64_t>(part[0]), std::bit_cast<std::uint64_t>(whole[i]))
          << "element " << i << " of a batch of " << length;
    }
  }
}

// A sine a few ulps off the library's must still round as the library's
// does: next to a float midpoint only the fallback gets that right.
TEST_P(SineRoundedToFloat, RoundsAsTheLibraryFromASineAFewUlpsOff) {
  std::uint64_t seed = 0x2545f4914f6cdd1dull;
  // A sixteenth of the arguments, 32768, is enough, as each is tried with 32 altered sines.
  for (std::size_t i = 0; i < kSineArguments / 16; ++i) {
    const double x = GetParam().argument(seed);
    const double library = std::sin(x);
    const auto expected = std::bit_cast<std::uint32_t>(static_cast<float>(library));
    double below = library;
    double above = library;
    for (int ulps = 1; ulps <= 16; ++ulps) {
      // The targets -2 and 2 lie outside the sine's range, so each call moves one step further
      // from the library's value, even past 1 or -1.
      below = std::nextafter(below, -2.0);
      above = std::nextafter(above, 2.0);
      ASSERT_EQ(std::bit_cast<std::uint32_t>(sine_rounded_to_float(x, below)), expected)
          << "x = " << x << ", " << ulps << " ulps below";
      ASSERT_EQ(std::bit_cast<std::uint32_t>(sine_rounded_to_float(x, above)), expected)
          << "x = " << x << ", " << ulps << " ulps above";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Arguments, SineRoundedToFloat, ::testing::ValuesIn(kSineFamilies),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velloran::synth
