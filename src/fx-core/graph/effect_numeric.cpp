/*
 * Holds stateless arithmetic for reverb line lengths, time constants, tremolo shape, stereo gain
 * and a window. Reference lengths count samples at 48000 Hz and are scaled to the running rate,
 * while plan_reverb_lines turns lengths into storage sizes with an overflow flag.
 */
#include "fx-core/graph/effect_numeric.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/saturating.hpp"

namespace velloran::fx {
namespace {

// NaN, zero and negatives give 0 and values from 2^64 up saturate, because casting an out-of-range
// double is undefined.
std::uint64_t saturating_whole(double value) {
  if (!(value > 0.0)) return 0;
  if (value >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(value);
}

// Never shorter than one sample: 1000 at 44100 Hz is 918.75 and rounds to 919.
std::uint64_t scaled_length(double n, double rate) {
  return std::max<std::uint64_t>(1, saturating_whole(std::round(n * rate / 48000.0)));
}

// At 4 bytes a sample this many samples stay below 2^63 bytes.
constexpr std::uint64_t kLongestLine = (std::uint64_t{1} << 61) - 1;

}  // namespace

std::array<std::uint64_t, 4> scale_padded_reference_lengths(const std::array<std::uint64_t, 4>& lengths,
                                                            float sample_rate) {
  std::array<std::uint64_t, 4> out{};
  for (std::size_t i = 0; i < 4; ++i) {
    // The 5 is added before scaling, so 100 at 96000 Hz becomes 210, not 205.
    out[i] = scaled_length(static_cast<double>(lengths[i]) + 5.0, static_cast<double>(sample_rate));
  }
  return out;
}

std::array<std::uint64_t, 4> scale_reference_lengths(const std::array<std::uint64_t, 4>& lengths,
                                                     float sample_rate) {
  std::array<std::uint64_t, 4> out{};
  for (std::size_t i = 0; i < 4; ++i) {
    out[i] = scaled_length(static_cast<double>(lengths[i]), static_cast<double>(sample_rate));
  }
  return out;
}

std::array<ReverbLinePlan, 4> plan_reverb_lines(const std::array<std::uint64_t, 4>& lengths,
                                                std::uint64_t extra) {
  std::array<ReverbLinePlan, 4> out{};
  for (std::size_t i = 0; i < 4; ++i) {
    // Length 1000 with extra 20 gives 1021 samples and 4084 bytes.
    const bool wraps = lengths[i] > UINT64_MAX - extra || lengths[i] + extra == UINT64_MAX;
    const std::uint64_t samples = base::saturating_add(base::saturating_add(lengths[i], extra), 1);
    out[i].samples = samples;
    out[i].bytes = base::saturating_mul(samples, 4);
    out[i].allocations = 1;
    out[i].overflow = wraps || samples > kLongestLine;
  }
  return out;
}

template <std::size_t N>
std::array<float, N> time_constant_coefficients(const std::array<double, N>& times_ms, double sample_rate) {
  std::array<float, N> out{};
  for (std::size_t i = 0; i < N; ++i) {
    // Equals 1 - exp(-1000 / (ms * rate)), with expm1 keeping precision for tiny exponents. 10 ms
    // at 48000 Hz gives about 0.00208.
    out[i] = static_cast<float>(-std::expm1(-1000.0 / (times_ms[i] * sample_rate)));
  }
  return out;
}

// The template body lives in this source file, so array sizes used elsewhere must be instantiated
// here.
template std::array<float, 2> time_constant_coefficients(const std::array<double, 2>&, double);
template std::array<float, 3> time_constant_coefficients(const std::array<double, 3>&, double);

double harmonic_tremolo_shape(const TremoloShapeSettings& settings, double phase) {
  double a = phase + settings.phase_offset;
  a = a - std::floor(a);
  // floor can leave exactly 1 for a tiny negative sum.
  if (a >= 1.0 || a < 0.0) a = 0.0;
  const double c = settings.skew;
  // Moves the half-cycle point to skew: with 0.25, a = 0.25 gives u = 0.5. As a lies in [0, 1),
  // skew 0 or 1 never reaches its zero divisor.
  const double u = a < c ? 0.5 * a / c : 0.5 + 0.5 * (a - c) / (1.0 - c);
  const double d = std::cos(2.0 * std::numbers::pi * u);
  // e vanishes at d = 0, 1 and -1, so squareness fattens the wave but keeps its peaks; d = 0.5
  // gives e = 0.375.
  const double e = 7.0 * d / (6.0 * std::fabs(d) + 1.0) - d;
  return d + settings.squareness * e;
}

std::array<double, 4> evaluate_tremolo_shapes(const std::array<double, 4>& phases,
                                              const TremoloShapeSettings& settings) {
  std::array<double, 4> out{};
  for (std::size_t i = 0; i < 4; ++i) out[i] = harmonic_tremolo_shape(settings, phases[i]);
  return out;
}

std::pair<float, float> scale_stereo_pair(float left, float right, float gain) {
  const auto side = [gain](float x) {
    if (!std::isfinite(x)) return 0.0f;
    return std::clamp(x * gain, -1000000.0f, 1000000.0f);
  };
  return {side(left), side(right)};
}

// Dividing by n makes the window periodic: n = 4 yields 0, 0.5, 1, 0.5.
std::vector<float> hann_window_values(std::size_t n) {
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    out[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) /
                                                      static_cast<double>(n)));
  }
  return out;
}

}  // namespace velloran::fx
