// Spectral morph oscillator: the morph position clamp, reversed scans, the
// polar phase blend along the step, cartesian weights and the restart taken
// at the first rendered sample.

#include "synth-core/synth/modular/nodes/spectral_morph_node.hpp"

#include <array>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "test-support/counting_allocator.hpp"

namespace velloran::synth {
namespace {

constexpr double kTwoPi = 6.283185307179586;

std::shared_ptr<const PreparedSpectrum> spectrum(std::vector<std::vector<SpectralPartial>> frames) {
  SpectrumSpec spec;
  spec.id = 1;
  spec.frames = std::move(frames);
  return prepare_spectrum(spec);
}

// Globals, then `partials` rows with multiplier and level multiplier 1.
std::vector<float> morph_controls(float position, float cv, float scan_start, float scan_end,
                                  std::size_t partials, float start_phase = 0.0f) {
  std::vector<float> c = {1.0f, 0.0f, 0.0f, 1.0f, 1.0f, start_phase, 0.0f, position, cv, scan_start, scan_end};
  for (std::size_t k = 0; k < partials; ++k) {
    const std::array<float, 14> row = {1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 5.0f, 0.0f, 150.0f, 0.7f, 250.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    c.insert(c.end(), row.begin(), row.end());
  }
  return c;
}

std::array<float, kSpectralMorphInputs> frame_inputs(float hz, float morph = 0.0f) {
  return {hz, 0.0f, 0.0f, 0.0f, 1.0f, morph};
}

// Frequency 0 keeps every partial phase still, so the output is the blend itself.
float still(SpectralMorphState& s, const std::vector<float>& c, float morph = 0.0f) {
  return process_spectral_morph(s, frame_inputs(0.0f, morph), c, false, 48000.0);
}

TEST(SpectralMorph, PositionPlusCvClampsToTheScanEnd) {
  const auto bank = spectrum({{{1.0f, 0.2f, 0.25f}}, {{1.0f, 0.9f, 0.25f}}});
  const auto c = morph_controls(0.5f, 1.0f, 0.0f, 1.0f, 1);
  SpectralMorphState s = new_spectral_morph(1, false, c, bank, SpectralInterpolation::Polar, 48000.0f);
  EXPECT_NEAR(still(s, c, 0.7f), 0.9, 1e-6);  // t = 1.2 clamps to 1: the last frame
  EXPECT_NEAR(still(s, c, -0.5f), 0.2, 1e-6);  // t = 0: the first frame
}

TEST(SpectralMorph, ReversedScanRunsBackwards) {
  const auto bank = spectrum({{{1.0f, 0.1f, 0.25f}}, {{1.0f, 0.5f, 0.25f}}, {{1.0f, 0.9f, 0.25f}}});
  // Scan 0.8 -> 0.2: position 0 reads near the end, position 1 near the start.
  const auto at0 = morph_controls(0.0f, 0.0f, 0.8f, 0.2f, 1);
  const auto at1 = morph_controls(1.0f, 0.0f, 0.8f, 0.2f, 1);
  SpectralMorphState a = new_spectral_morph(1, false, at0, bank, SpectralInterpolation::Polar, 48000.0f);
  SpectralMorphState b = new_spectral_morph(1, false, at1, bank, SpectralInterpolation::Polar, 48000.0f);
  EXPECT_NEAR(still(a, at0), 0.6 * 0.9 + 0.4 * 0.5, 1e-5);  // scan 0.8: frames 1 and 2, u = 0.6
  EXPECT_NEAR(still(b, at1), 0.6 * 0.1 + 0.4 * 0.5, 1e-5);  // scan 0.2: frames 0 and 1, u = 0.4
}

TEST(SpectralMorph, PolarPhaseMovesAlongTheStepNotTheAverage) {
  // Phases 0.8 and 0.1: the step is +0.3, so halfway is 0.95, not 0.45.
  const auto bank = spectrum({{{1.0f, 1.0f, 0.8f}}, {{1.0f, 1.0f, 0.1f}}});
  const auto c = morph_controls(0.5f, 0.0f, 0.0f, 1.0f, 1);
  SpectralMorphState s = new_spectral_morph(1, false, c, bank, SpectralInterpolation::Polar, 48000.0f);
  EXPECT_NEAR(still(s, c), std::sin(kTwoPi * 0.95), 1e-6);
}

TEST(SpectralMorph, CartesianBlendsTheWeights) {
  const auto bank = spectrum({{{1.0f, 1.0f, 0.8f}}, {{1.0f, 1.0f, 0.1f}}});
  const auto c = morph_controls(0.5f, 0.0f, 0.0f, 1.0f, 1);
  SpectralMorphState s = new_spectral_morph(1, false, c, bank, SpectralInterpolation::Cartesian, 48000.0f);
  // theta = 0, so only the blended cosine weight sounds.
  const double x = 0.5 * std::cos(kTwoPi * 0.8) + 0.5 * std::cos(kTwoPi * 0.1);
  EXPECT_NEAR(still(s, c), x, 1e-6);
  // Both weights zero in both frames: the partial contributes nothing.
  const auto silent = spectrum({{{1.0f, 0.0f, 0.3f}}, {{1.0f, 0.0f, 0.6f}}});
  SpectralMorphState z = new_spectral_morph(1, false, c, silent, SpectralInterpolation::Cartesian, 48000.0f);
  EXPECT_EQ(still(z, c), 0.0f);
}

TEST(SpectralMorph, RestartUsesTheRatiosBlendedAtTheFirstSample) {
  const auto bank = spectrum({{{2.0f, 1.0f, 0.0f}}, {{4.0f, 1.0f, 0.0f}}});
  const auto c = morph_controls(0.5f, 0.0f, 0.0f, 1.0f, 1, 0.1f);
  SpectralMorphState s = new_spectral_morph(1, false, c, bank, SpectralInterpolation::Polar, 48000.0f);
  EXPECT_TRUE(s.restart_pending);
  // Blended ratio 3 at start phase 0.1: partial phase 0.3.
  EXPECT_NEAR(still(s, c), std::sin(kTwoPi * 0.3), 1e-6);
  EXPECT_FALSE(s.restart_pending);
  EXPECT_NEAR(s.bank.lanes.phase[0], 0.3, 1e-7);
}

TEST(SpectralMorph, RendersWithoutAllocating) {
  std::vector<SpectralPartial> a, b;
  for (int k = 0; k < 64; ++k) {
    a.push_back({static_cast<float>(k + 1), 1.0f / (k + 1), 0.1f * (k % 10)});
    b.push_back({static_cast<float>(k + 1), 0.5f / (k + 1), 0.05f * (k % 20)});
  }
  const auto bank = spectrum({a, b});
  auto c = morph_controls(0.3f, 1.0f, 0.0f, 1.0f, 64);
  SpectralMorphState s = new_spectral_morph(64, true, c, bank, SpectralInterpolation::Polar, 48000.0f);
  test::AllocationScope scope;
  double energy = 0.0;
  for (int i = 0; i < 3000; ++i) {
    const float x = process_spectral_morph(s, frame_inputs(110.0f, static_cast<float>(i % 100) * 0.01f), c, false, 48000.0);
    energy += static_cast<double>(x) * x;
  }
  EXPECT_EQ(scope.allocations(), 0u);
  EXPECT_GT(energy, 0.0);
}

}  // namespace
}  // namespace velloran::synth
