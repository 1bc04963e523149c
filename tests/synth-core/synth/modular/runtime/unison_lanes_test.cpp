// The unison's saw and pulse voices step together in vector lanes; every
// level must give each voice the bits of its own scalar oscillator step.

#include <array>
#include <bit>
#include <cstdio>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "dsp-core/cpu/cpu_features.hpp"
#include "base/float_bits.hpp"
#include "synth-core/synth/modular/runtime/oscillators.hpp"

namespace velloran::synth {
namespace {

// Renders a unison bank at each listed kernel level the processor supports and checks each
// rendered voice against one scalar oscillator step. For every sample the test copies the
// oscillators, renders the bank once, then steps the copies with the increment and pulse width the
// bank chose. So it compares the sample and the advanced phase, not how the controls become an
// increment and a width. The last test checks which kernel number a new bank takes by itself.
constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();

struct LanesCase {
  std::string name;
  Waveform waveform;
  std::size_t count;
  // The frequency and the pulse-width input at sample n.
  float (*frequency)(int n);
  float (*pulse_width)(int n);
};

struct LevelCase {
  dsp::KernelLevel level;
  std::uint8_t kernel;
};

// The number beside each level is what the test writes into bank.kernel. The feature test at the
// end expects the same numbering, so the two must change together.
constexpr LevelCase kLevels[] = {{dsp::KernelLevel::Sse2, 0},
                                 {dsp::KernelLevel::Avx, 1},
                                 {dsp::KernelLevel::Avx2, 2},
                                 {dsp::KernelLevel::Avx512f, 3}};

class UnisonLanes : public ::testing::TestWithParam<LanesCase> {};

TEST_P(UnisonLanes, EveryLevelGivesEachVoiceItsScalarStep) {
  const LanesCase& c = GetParam();
  UnisonGlobals g;
  g.normalization_exponent = 0.0f;  // weight 1: a voice's output is its oscillator's sample
  g.gain = 1.0f;
  g.detune_cents = 37.0f;
  std::array<UnisonOscillatorControls, kMostUnisonVoices> controls{};
  // Neighbouring voices get different settings, so a voice read from the wrong lane shows up.
  // Voice 8 gets ratio 1.75 (8 % 5 = 3) and offset -0.06 (8 % 7 = 1). As 5 and 7 share no factor,
  // no pair repeats within 35 voices.
  for (std::size_t k = 0; k < kMostUnisonVoices; ++k) {
    controls[k].frequency_ratio = 1.0f + 0.25f * static_cast<float>(k % 5);
    controls[k].pulse_width_offset = 0.03f * static_cast<float>(k % 7) - 0.09f;
  }
  // A count above kMostUnisonVoices is cut to it, which also keeps the array indices below in
  // range.
  const std::size_t rendered = std::min(c.count, kMostUnisonVoices);
  for (const LevelCase& l : kLevels) {
    // Forcing a kernel the processor lacks would run instructions it cannot execute, so the level
    // is skipped with a message.
    if (!dsp::cpu_supports(l.level)) {
      std::printf("skipped: this processor has no %s\n", std::string(dsp::kernel_level_name(l.level)).c_str());
      continue;
    }
    // Each level starts from a newly built bank, so no state carries over from the level before.
    // The kernel is overwritten afterwards because construction picks one itself.
    UnisonBank bank = new_unison_bank(c.waveform, c.count, 48000.0f, g, controls);
    bank.kernel = l.kernel;
    std::size_t mismatches = 0;
    for (int n = 0; n < 2400; ++n) {
      std::array<BasicOscillator, kMostUnisonVoices> before{};
      // The copy must come before the render, which advances the phases in place.
      for (std::size_t k = 0; k < rendered; ++k) before[k] = bank.voices[k].oscillator;
      const UnisonOutput out = render_unison_voices(bank, g, controls, c.frequency(n), 0.0f, c.pulse_width(n));
      for (std::size_t k = 0; k < rendered; ++k) {
        // The scalar step on the state before, with the increment and width
        // the render chose.
        BasicOscillator scalar = before[k];
        scalar.increment = bank.voices[k].oscillator.increment;
        scalar.pulse_width = bank.voices[k].oscillator.pulse_width;
        const float want = render_oscillator_sample(scalar);
        // Bits are compared because with == a NaN would never match itself, while +0 and -0 would
        // pass as equal.
        if (!base::same_bits(want, out.voices[k]) || !base::same_bits(scalar.phase, bank.voices[k].oscillator.phase)) {
          ++mismatches;
        }
      }
    }
    EXPECT_EQ(mismatches, 0u) << kernel_level_name(l.level);
  }
}

// Counts of 7, 6 and 3 do not fill a vector of 4, 8 or 16 floats, so they reach partly used lanes.
// The saw sweep climbs to 15980 Hz, holds at zero, then asks for 30000 Hz, above half the 48000 Hz
// rate. In the NaN case both inputs are NaN together at n = 0 and every 65 samples after.
INSTANTIATE_TEST_SUITE_P(
    Shapes, UnisonLanes,
    ::testing::Values(
        LanesCase{"HeldSawOfEight", Waveform::Saw, 8, [](int) { return 440.0f; }, [](int) { return 0.0f; }},
        LanesCase{"SawSweepingToTheLimitAndZero", Waveform::Saw, 16,
                  [](int n) { return n < 800 ? 20.0f * static_cast<float>(n) : (n < 1600 ? 0.0f : 30000.0f); },
                  [](int) { return 0.0f; }},
        LanesCase{"PulseWithMovingWidth", Waveform::Pulse, 7, [](int n) { return 300.0f + static_cast<float>(n % 50); },
                  [](int n) { return 0.001f * static_cast<float>(n % 900) - 0.45f; }},
        LanesCase{"NarrowPulseWhoseEdgesOverlap", Waveform::Pulse, 6,
                  [](int n) { return 9000.0f + 40.0f * static_cast<float>(n % 300); },
                  [](int n) { return n % 2 ? -0.45f : -0.4f; }},
        LanesCase{"PulseWidthNotFiniteAndFrequencyNaN", Waveform::Pulse, 3,
                  [](int n) { return n % 13 == 0 ? kNaNf : 5000.0f; },
                  [](int n) { return n % 5 == 0 ? kNaNf : 0.2f; }},
        LanesCase{"TwentyPulseVoicesRenderSixteen", Waveform::Pulse, 20,
                  [](int n) { return 2000.0f + static_cast<float>(n); }, [](int) { return 0.1f; }}),
    [](const auto& info) { return info.param.name; });

TEST(UnisonLanes, TheBankTakesTheHighestKernelTheFeaturesAllow) {
  const dsp::CpuFeatures f = dsp::effective_cpu_features();
  // Tested from the highest level down, so a processor with AVX2 but no AVX-512F expects 2.
  const std::uint8_t want = f.avx512f ? 3 : (f.avx2 ? 2 : (f.avx ? 1 : 0));
  EXPECT_EQ(unison_kernel_for_effective_features(), want);
  UnisonGlobals g;
  std::array<UnisonOscillatorControls, 2> controls{};
  EXPECT_EQ(new_unison_bank(Waveform::Saw, 2, 48000.0f, g, controls).kernel, want);
}

}  // namespace
}  // namespace velloran::synth
