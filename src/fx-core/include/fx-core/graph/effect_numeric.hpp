#pragma once

// Small pure helpers the effect processors use while they are built or
// refreshed: delay lengths given at 48 kHz scaled to the rate, the reverb's
// line sizes, one-pole coefficients from time constants, the harmonic
// tremolo's waveform, a guarded stereo gain and the Hann window. The
// oversampler's windowed sinc is `design_windowed_sinc_taps`.

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace velloran::fx {

// max(1, round((n + 5) x rate / 48000)) each.
std::array<std::uint64_t, 4> scale_padded_reference_lengths(const std::array<std::uint64_t, 4>& lengths,
                                                            float sample_rate);
// max(1, round(n x rate / 48000)) each.
std::array<std::uint64_t, 4> scale_reference_lengths(const std::array<std::uint64_t, 4>& lengths,
                                                     float sample_rate);

struct ReverbLinePlan {
  std::uint64_t samples = 0;
  std::uint64_t bytes = 0;
  std::uint64_t allocations = 0;
  // Set when the line would pass 2^61 - 1 samples or its sum wrapped: the
  // caller's plan then fails with the layout overflow.
  bool overflow = false;
};
// n + extra + 1 samples per line.
std::array<ReverbLinePlan, 4> plan_reverb_lines(const std::array<std::uint64_t, 4>& lengths,
                                                std::uint64_t extra);

// 1 - exp(-1000 / (t x rate)) each, narrowed to single precision.
template <std::size_t N>
std::array<float, N> time_constant_coefficients(const std::array<double, N>& times_ms, double sample_rate);

struct TremoloShapeSettings {
  double phase_offset = 0;
  // Where in the cycle the cosine reaches its half period (the pulse width).
  double skew = 0.5;
  // 0 a cosine, 1 nearly square.
  double squareness = 0;
};
double harmonic_tremolo_shape(const TremoloShapeSettings& settings, double phase);
std::array<double, 4> evaluate_tremolo_shapes(const std::array<double, 4>& phases,
                                              const TremoloShapeSettings& settings);

// Each side 0 when not finite, else input x gain held to +-1,000,000.
std::pair<float, float> scale_stereo_pair(float left, float right, float gain);

// 0.5 - 0.5 cos(2 pi i / n) for i = 0..n-1.
std::vector<float> hann_window_values(std::size_t n);

}  // namespace velloran::fx
