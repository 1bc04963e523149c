// The modal piano model: strikes, re-strikes, caps, hammer noise, release,
// the partials against numpy's FFT and the oscillators against MPFR.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/modal_kernels.hpp"
#include "support/python_reference.hpp"
#include "synth-core/synth/instruments/piano/instrument.hpp"
#include "synth-core/synth/instruments/piano/modal_model.hpp"
#include "test-support/mpfr_reference.hpp"
#include "test-support/reference_program.hpp"

namespace velloran::synth {
namespace {

ModalPianoModel model_at(float rate, PianoModelParameters parameters = {}) {
  return build_modal_piano_model(rate, sanitize_piano_parameters(parameters));
}

struct ParameterCase {
  const char* name;
  PianoModelParameters raw;
  PianoModelParameters want;
};

class PianoParameters : public ::testing::TestWithParam<ParameterCase> {};

TEST_P(PianoParameters, TakeDefaultsThenClamp) { EXPECT_EQ(sanitize_piano_parameters(GetParam().raw), GetParam().want); }

INSTANTIATE_TEST_SUITE_P(
    Fields, PianoParameters,
    ::testing::Values(
        ParameterCase{"release_raised", {0.62f, 0.52f, 0.68f, 0.72f, 10.0f, 0.0f, 0.9f},
                      {0.62f, 0.52f, 0.68f, 0.72f, 20.0f, 0.0f, 0.9f}},
        ParameterCase{"release_limited", {0.62f, 0.52f, 0.68f, 0.72f, 10000.0f, 0.0f, 0.9f},
                      {0.62f, 0.52f, 0.68f, 0.72f, 5000.0f, 0.0f, 0.9f}},
        ParameterCase{"tuning_nan_and_gain_negative", {0.62f, 0.52f, 0.68f, 0.72f, 650.0f, NAN, -1.0f},
                      {0.62f, 0.52f, 0.68f, 0.72f, 650.0f, 0.0f, 0.0f}},
        ParameterCase{"every_field_in_order", {NAN, 2.0f, -1.0f, INFINITY, NAN, 300.0f, 9.0f},
                      {0.62f, 1.0f, 0.0f, 0.72f, 650.0f, 100.0f, 4.0f}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ModalStrike, SilentVelocityLeavesAnIdleModelAlone) {
  for (const float v : {0.0f, NAN, -3.0f}) {
    ModalPianoModel m = model_at(48000.0f);
    start_modal_note(m, 60, 0.0f, v);
    EXPECT_FALSE(m.active);
    EXPECT_EQ(m.strike_count, 0u);
    EXPECT_EQ(m.noise_length, 0u);
    EXPECT_EQ(m.mode_count, 0u);
    const ModalSample s = render_modal_sample(m);
    EXPECT_EQ(s.left, 0.0f);
    EXPECT_EQ(s.right, 0.0f);
  }
}

TEST(ModalStrike, SilentVelocityReleasesAnActiveModelAndKeepsItsNote) {
  ModalPianoModel m = model_at(48000.0f);
  start_modal_note(m, 60, 0.0f, 0.7f);
  for (int i = 0; i < 64; ++i) render_modal_sample(m);
  const ModalPianoModel before = m;
  start_modal_note(m, 72, 0.0f, NAN);
  EXPECT_TRUE(m.active);
  EXPECT_TRUE(m.releasing);
  EXPECT_EQ(m.key, 60);
  EXPECT_EQ(m.strike_count, before.strike_count);
  EXPECT_EQ(m.mode_count, before.mode_count);
  EXPECT_EQ(m.fast_amplitude, before.fast_amplitude);
}

TEST(ModalStrike, TopKeyAtTheLowestRateIsHammerNoiseOnly) {
  ModalPianoModel m = model_at(8000.0f);
  start_modal_note(m, 127, 0.0f, 1.0f);
  EXPECT_TRUE(m.active);
  EXPECT_EQ(m.mode_count, 0u);
  const std::uint32_t burst = m.noise_length;
  ASSERT_GT(burst, 0u);
  double energy = 0.0;
  std::size_t frames = 0;
  while (m.active && frames < 8000) {
    const ModalSample s = render_modal_sample(m);
    energy += static_cast<double>(s.left) * s.left;
    ++frames;
  }
  EXPECT_GT(energy, 0.0);
  EXPECT_FALSE(m.active);
  // The burst itself, then only the tone filter's short tail.
  EXPECT_GE(frames, burst);
  EXPECT_LT(frames, 2000u);
}

TEST(ModalStrike, LowKeysUseAllTwentyModes) {
  for (const std::uint8_t key : {0, 21, 40}) {
    ModalPianoModel m = model_at(48000.0f);
    start_modal_note(m, key, 0.0f, 1.0f);
    EXPECT_EQ(m.mode_count, 20u) << int(key);
  }
}

TEST(ModalStrike, CentsAreClampedAndTheKeyLimitedTo127) {
  ModalPianoModel m = model_at(48000.0f);
  start_modal_note(m, 200, 5000.0f, 0.5f);
  EXPECT_EQ(m.key, 127);
  EXPECT_EQ(m.cents, 1200.0f);
  start_modal_note(m, 60, -INFINITY, 0.5f);
  EXPECT_EQ(m.cents, 0.0f);
  start_modal_note(m, 60, -5000.0f, 0.5f);
  EXPECT_EQ(m.cents, -1200.0f);
}

struct NoiseCase {
  const char* name;
  float hammer_hardness;
  float velocity;
  float rate;
  std::uint32_t length;
};

class HammerNoise : public ::testing::TestWithParam<NoiseCase> {};

// (0.0085 + 0.0045 (1 - h)) * rate: 8.5 ms for the hardest hammer, 13 ms for
// the softest.
TEST_P(HammerNoise, BurstLastsByHardness) {
  PianoModelParameters p;
  p.hammer_hardness = GetParam().hammer_hardness;
  ModalPianoModel m = model_at(GetParam().rate, p);
  start_modal_note(m, 60, 0.0f, GetParam().velocity);
  EXPECT_EQ(m.noise_length, GetParam().length);
  EXPECT_EQ(m.noise_position, 0u);
}

INSTANTIATE_TEST_SUITE_P(Hardness, HammerNoise,
                         ::testing::Values(NoiseCase{"hardest", 1.0f, 1.0f, 48000.0f, 408},
                                           NoiseCase{"softest", 0.0f, 1e-3f, 48000.0f, 624},
                                           NoiseCase{"hardest_at_8k", 1.0f, 1.0f, 8000.0f, 68},
                                           NoiseCase{"softest_at_8k", 0.0f, 1e-3f, 8000.0f, 104}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ModalStrike, ConsecutiveStrikesDrawDifferentNoise) {
  ModalPianoModel m = model_at(48000.0f);
  start_modal_note(m, 60, 0.0f, 0.8f);
  const std::uint32_t first = m.noise_seed;
  EXPECT_EQ(first, (1u * 0xC2B2AE35u) ^ (60u * 0x85EBCA6Bu) ^ 0x9E3779B9u);
  start_modal_note(m, 60, 0.0f, 0.8f);
  EXPECT_NE(m.noise_seed, first);
  EXPECT_EQ(m.strike_count, 2u);
}

TEST(ModalRestrike, FullVelocityNeverPassesTheCaps) {
  ModalPianoModel m = model_at(48000.0f);
  for (int strike = 0; strike < 200; ++strike) {
    start_modal_note(m, 33, 0.0f, 1.0f);
    ASSERT_LE(m.fast_amplitude[0], 0.884f);
    ASSERT_LE(m.slow_amplitude[0], 0.676f);
    for (std::uint32_t i = 0; i < m.mode_count; ++i) {
      const float mf = static_cast<float>(i + 1);
      ASSERT_LE(m.fast_amplitude[i], 0.884f / std::pow(mf, 1.02f) * 1.000001f) << i;
      ASSERT_LE(m.slow_amplitude[i], 0.676f / std::pow(mf, 1.02f) * 1.000001f) << i;
    }
    for (int i = 0; i < 16; ++i) render_modal_sample(m);
  }
  // The repeated strikes do reach the caps, so the bound is what held them.
  start_modal_note(m, 33, 0.0f, 1.0f);
  EXPECT_EQ(m.fast_amplitude[0], 0.884f);
  EXPECT_EQ(m.slow_amplitude[0], 0.676f);
}

TEST(ModalRestrike, ActiveModelKeepsItsPhasesAnIdleOneRestarts) {
  ModalPianoModel m = model_at(48000.0f);
  start_modal_note(m, 60, 0.0f, 0.8f);
  // 100 samples: four into a block of the phase steps.
  for (int i = 0; i < 100; ++i) render_modal_sample(m);
  const ModalPhase phase = current_modal_phase(m, 0, 0);
  const float amplitude = m.fast_amplitude[0];
  ASSERT_NE(m.phase_offset, 0u);
  ASSERT_NE(phase.sin, 0.0);
  start_modal_note(m, 60, 0.0f, 0.8f);
  EXPECT_EQ(m.phase_offset, 0u);
  EXPECT_EQ(m.osc1_sin[0], phase.sin);
  EXPECT_EQ(m.osc1_cos[0], phase.cos);
  EXPECT_GT(m.fast_amplitude[0], amplitude);

  reset_modal_model(m);
  start_modal_note(m, 60, 0.0f, 0.8f);
  EXPECT_EQ(m.osc1_sin[0], 0.0);
  EXPECT_EQ(m.osc1_cos[0], 1.0);
}

std::size_t frames_until_silent(ModalPianoModel& m, std::size_t limit) {
  std::size_t n = 0;
  while (m.active && n < limit) {
    render_modal_sample(m);
    ++n;
  }
  return n;
}

TEST(ModalRelease, ReleaseShortensTheNoteAndEndsIt) {
  const float rate = 48000.0f;
  ModalPianoModel held = model_at(rate);
  start_modal_note(held, 60, 0.0f, 1.0f);
  for (int i = 0; i < 4800; ++i) render_modal_sample(held);
  ModalPianoModel released = held;
  released.releasing = true;
  // R = 0.65 s * (1.3 - 0.42 * 60/127) = 0.716 s for a 100 dB fall of the
  // fundamental; the whole note falls under 1e-5 a little after that.
  const std::size_t tail = frames_until_silent(released, 96000);
  EXPECT_FALSE(released.active);
  EXPECT_GT(tail, static_cast<std::size_t>(0.5f * rate));
  EXPECT_LT(tail, static_cast<std::size_t>(1.0f * rate));
  EXPECT_EQ(released.mode_count, 0u);
  EXPECT_EQ(frames_until_silent(held, 48000), 48000u);
  EXPECT_TRUE(held.active);
}

// Keys 33, 60 and 84 held for 2 s at 48 kHz through the instrument: numpy's
// FFT finds the strongest peak near each of the first eight partials within
// 2 cents (or 0.25 Hz) of m f0 sqrt(1 + B m^2), and the model keeps exactly
// the partials below 0.45 x rate.
// The largest distance of the phases at some sample counts from the exact
// oscillator exp(i n 2 pi f / rate), computed with 512 bits.
double largest_phase_error(float frequency, float rate, const std::vector<std::size_t>& at,
                           const std::vector<double>& sines, const std::vector<double>& cosines) {
  using dsp::testing::Mp;
  const Mp step = Mp(2.0) * Mp::pi() * Mp(frequency) / Mp(rate);
  double largest = 0.0;
  for (std::size_t j = 0; j < at.size(); ++j) {
    const Mp angle = step * Mp(static_cast<double>(at[j]));
    const double ds = (Mp(sines[j]) - Mp::sin(angle)).to_double();
    const double dc = (Mp(cosines[j]) - Mp::cos(angle)).to_double();
    largest = std::max({largest, std::fabs(ds), std::fabs(dc)});
  }
  return largest;
}

// Over a second, across the keyboard and its partials up to 16 kHz, the
// oscillators stay closer to the exact ones than the evaluation they
// replaced: a rotation by the double sine and cosine of a double step
// angle, with the first-order length correction, every sample. That
// rotation happens to stay very close at a few frequencies, so the
// comparison is of the largest error over all of them; each one on its own
// stays far below a float's resolution.
TEST(ModalPhases, StayCloserToTheExactOscillatorThanAPerSampleRotation) {
  const float rate = 48000.0f;
  const std::size_t frames = 48000;
  double largest_now = 0.0;
  double largest_before = 0.0;
  for (int semitones = 0; semitones <= 110; semitones += 5) {
    const float f = 27.5f * std::exp2(static_cast<float>(semitones) / 12.0f);
    ModalPianoModel m = model_at(rate);
    start_modal_note(m, 21, 0.0f, 1.0f);
    set_oscillator_frequency(m, first_oscillator_lane(0), f);
    std::vector<std::size_t> at;
    std::vector<double> sines, cosines;
    std::vector<float> left(kModalRunFrames), right(kModalRunFrames);
    for (std::size_t n = 0; n < frames;) {
      ASSERT_TRUE(m.active);
      n += render_modal_run(m, left.data(), right.data(), kModalRunFrames);
      ASSERT_EQ(m.phase_offset, 0u);
      at.push_back(n);
      sines.push_back(m.osc1_sin[0]);
      cosines.push_back(m.osc1_cos[0]);
    }
    const double w = 2.0 * std::numbers::pi * static_cast<double>(f) / static_cast<double>(rate);
    const double step_sin = std::sin(w);
    const double step_cos = std::cos(w);
    double s = 0.0, c = 1.0;
    std::vector<double> old_sines, old_cosines;
    for (std::size_t n = 1, j = 0; j < at.size(); ++n) {
      const double s1 = s * step_cos + c * step_sin;
      const double c1 = c * step_cos - s * step_sin;
      const double length = (3.0 - (s1 * s1 + c1 * c1)) * 0.5;
      s = s1 * length;
      c = c1 * length;
      if (n == at[j]) {
        old_sines.push_back(s);
        old_cosines.push_back(c);
        ++j;
      }
    }
    const double now = largest_phase_error(f, rate, at, sines, cosines);
    const double before = largest_phase_error(f, rate, at, old_sines, old_cosines);
    std::printf("%8.2f Hz: largest phase error %.3g, per-sample rotation %.3g\n", static_cast<double>(f), now,
                before);
    // A few roundings per block at most, some 1e4 times below the float
    // output's resolution.
    EXPECT_LT(now, 1e-12) << f << " Hz";
    largest_now = std::max(largest_now, now);
    largest_before = std::max(largest_before, before);
  }
  EXPECT_LE(largest_now, largest_before);
}

TEST(ModalPartials, MatchTheInharmonicStringLaw) {
  const float rate = 48000.0f;
  const std::size_t frames = 96000;
  const std::vector<std::uint8_t> keys{33, 60, 84};
  std::vector<std::string> requests;
  std::vector<std::uint32_t> counts;
  for (const std::uint8_t key : keys) {
    PianoInstrument piano = build_piano_instrument(rate, 24);
    start_piano_note(piano, key, 0.0f, 0.8f);
    counts.push_back(piano.pool.voices[0].model.mode_count);
    std::vector<float> left(frames, 0.0f);
    std::vector<float> right(frames, 0.0f);
    render_piano_block(piano, left, right);
    std::string line = std::to_string(key) + " 48000 " + std::to_string(frames);
    char word[32];
    for (std::size_t i = 0; i < frames; ++i) {
      std::snprintf(word, sizeof word, " %.9g", static_cast<double>(left[i]) + right[i]);
      line += word;
    }
    requests.push_back(std::move(line));
  }
  const std::vector<std::string> lines = test::run_python_reference(VELLORAN_PIANO_REFERENCE_SCRIPT, requests);
  ASSERT_EQ(lines.size(), keys.size());
  for (std::size_t k = 0; k < keys.size(); ++k) {
    const std::vector<double> v = velloran::test::parse_numbers(lines[k]);
    ASSERT_EQ(v.size(), 18u) << lines[k];
    EXPECT_EQ(counts[k], static_cast<std::uint32_t>(v[0])) << "key " << int(keys[k]);
    for (std::size_t m = 0; m < 8; ++m) {
      const double want = v[1 + 2 * m];
      const double got = v[2 + 2 * m];
      const double cents = 1200.0 * std::log2(got / want);
      EXPECT_TRUE(std::fabs(cents) <= 2.0 || std::fabs(got - want) <= 0.25)
          << "key " << int(keys[k]) << " partial " << m + 1 << ": law " << want << " Hz, peak " << got << " Hz";
    }
    // Nothing of note at or above 0.45 x rate.
    EXPECT_LT(v[17], -60.0) << "key " << int(keys[k]);
  }
  // The 20th partial of key 84 lies above 0.45 x 48 kHz.
  EXPECT_EQ(counts[2], 19u);
}

}  // namespace
}  // namespace velloran::synth

namespace velloran::synth {
namespace {

// Each mode-loop kernel this processor has renders the same bits as the
// SSE2 one: three voices held and released, through re-strikes that change
// the number of modes.
TEST(ModalKernels, EveryAvailableLevelRendersTheSse2Bits) {
  auto render = [](std::uint8_t kernel) {
    std::vector<float> out;
    ModalPianoModel m = build_modal_piano_model(48000.0f, sanitize_piano_parameters({}));
    m.kernel = kernel;
    const std::uint8_t keys[] = {21, 60, 108};
    for (std::size_t n = 0; n < 4800; ++n) {
      if (n % 1200 == 0) start_modal_note(m, keys[(n / 1200) % 3], 0.0f, 0.9f);
      if (n == 4000) start_modal_note(m, 60, 0.0f, 0.0f);
      const ModalSample s = render_modal_sample(m);
      out.push_back(s.left);
      out.push_back(s.right);
    }
    return out;
  };
  const std::vector<float> sse2 = render(0);
  struct Level {
    dsp::KernelLevel level;
    std::uint8_t kernel;
  };
  for (const Level l :
       {Level{dsp::KernelLevel::Avx, 3}, Level{dsp::KernelLevel::Avx2, 1}, Level{dsp::KernelLevel::Avx512f, 2}}) {
    if (!dsp::cpu_supports(l.level)) {
      std::printf("skipped: this processor has no %s\n", std::string(dsp::kernel_level_name(l.level)).c_str());
      continue;
    }
    const std::vector<float> wide = render(l.kernel);
    ASSERT_EQ(wide.size(), sse2.size());
    EXPECT_EQ(std::memcmp(wide.data(), sse2.data(), sse2.size() * sizeof(float)), 0) << int(l.kernel);
  }
}

// A re-strike of a high key leaves the modes it does not sound with the
// phases the low key gave them, and runs that play to their end (held,
// past the hammer noise) must keep them bit for bit at every kernel, so
// that a later low strike carries on from them.
TEST(ModalKernels, ModesAboveTheCountKeepTheirPhasesThroughWholeRuns) {
  for (const test::ModalKernel& l : test::kModalKernels) {
    if (!test::modal_kernel_available(l)) continue;
    ModalPianoModel m = model_at(48000.0f);
    m.kernel = l.kernel;
    std::vector<float> left(kModalRunFrames), right(kModalRunFrames);
    start_modal_note(m, 30, 0.0f, 0.9f);
    for (int r = 0; r < 60; ++r) render_modal_run(m, left.data(), right.data(), kModalRunFrames);
    start_modal_note(m, 112, 0.0f, 0.9f);
    const std::uint32_t count = m.mode_count;
    ASSERT_GT(count, 0u);
    ASSERT_LT(count, kPianoModes);
    const ModalPianoModel struck = m;
    for (int r = 0; r < 100; ++r) {
      ASSERT_EQ(render_modal_run(m, left.data(), right.data(), kModalRunFrames), kModalRunFrames);
      for (std::size_t i = count; i < kPianoModes; ++i) {
        ASSERT_EQ(std::memcmp(&m.osc1_sin[i], &struck.osc1_sin[i], sizeof(double)), 0) << int(l.kernel) << " " << i;
        ASSERT_EQ(std::memcmp(&m.osc1_cos[i], &struck.osc1_cos[i], sizeof(double)), 0) << int(l.kernel) << " " << i;
        ASSERT_EQ(std::memcmp(&m.osc2_sin[i], &struck.osc2_sin[i], sizeof(double)), 0) << int(l.kernel) << " " << i;
        ASSERT_EQ(std::memcmp(&m.osc2_cos[i], &struck.osc2_cos[i], sizeof(double)), 0) << int(l.kernel) << " " << i;
      }
    }
    EXPECT_GE(m.noise_position, m.noise_length) << "the runs never got past the hammer noise";
  }
}

TEST(ModalKernels, TheModelTakesTheHighestKernelTheFeaturesAllow) {
  dsp::CpuFeatures f;
  EXPECT_EQ(modal_kernel_for(f), 0);
  f.avx = true;
  EXPECT_EQ(modal_kernel_for(f), 3);
  f.avx2 = true;
  EXPECT_EQ(modal_kernel_for(f), 1);
  f.avx512f = true;
  EXPECT_EQ(modal_kernel_for(f), 2);
  EXPECT_EQ(build_modal_piano_model(48000.0f, {}).kernel, modal_kernel_for(dsp::effective_cpu_features()));
}

}  // namespace
}  // namespace velloran::synth
