#pragma once

// Small conversions applied to fixed groups of values: guaranteed bounds of
// piecewise polynomials, point enclosures, saturating narrowing, control
// sanitising and exact widening. Pure and allocation-free; safe on the
// audio thread.

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <utility>

#include "dsp-core/enclosure/f64_interval.hpp"
#include "synth-core/synth/modular/nodes/stored_values.hpp"

namespace velloran::synth {

// Coefficients a0..a7 of one polynomial of degree at most 7 on [-1, 1].
using PolynomialSegment = std::array<double, 8>;

struct PolynomialBound {
  double value = 0.0;
  double slope = 0.0;
};

// Upward-rounded sums of |ak| and k |ak| over each segment, maximised over
// the segments: never below the true bounds of |p| and |p'| on [-1, 1].
// An empty list or any non-finite coefficient gives (+inf, +inf).
PolynomialBound bound_polynomial_segments(std::span<const PolynomialSegment> segments);

// A point becomes its degenerate interval; only NaN widens to the whole line.
template <std::size_t N>
std::array<dsp::F64Interval, N> enclose_points(const std::array<double, N>& values) {
  std::array<dsp::F64Interval, N> out{};
  for (std::size_t i = 0; i < N; ++i) {
    out[i] = std::isnan(values[i]) ? dsp::kWholeLine : dsp::F64Interval{values[i], values[i]};
  }
  return out;
}

// Non-finite gives 0; anything else is clamped to the finite binary32 range
// before rounding, so no value becomes infinite.
inline float narrow_to_f32_saturating(double value) {
  if (!std::isfinite(value)) return 0.0f;
  constexpr double limit = static_cast<double>(std::numeric_limits<float>::max());
  if (value > limit) value = limit;
  if (value < -limit) value = -limit;
  return static_cast<float>(value);
}

template <std::size_t N>
std::array<float, N> narrow_to_f32_saturating(const std::array<double, N>& values) {
  std::array<float, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = narrow_to_f32_saturating(values[i]);
  return out;
}

// Non-finite gives 0, anything else is clamped to +/-1e6.
template <std::size_t N>
std::array<float, N> sanitize_controls_f32(const std::array<float, N>& values) {
  std::array<float, N> out{};
  for (std::size_t i = 0; i < N; ++i) {
    const float v = values[i];
    out[i] = !std::isfinite(v) ? 0.0f : v > 1.0e6f ? 1.0e6f : v < -1.0e6f ? -1.0e6f : v;
  }
  return out;
}

// Each integer over 7! = 5040.
std::array<double, 8> scale_integer_coefficients(const std::array<std::int64_t, 8>& integers);

template <std::size_t N>
std::array<double, N> widen_to_f64(const std::array<float, N>& values) {
  std::array<double, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = static_cast<double>(values[i]);
  return out;
}

// The entry as binary64; an index beyond the list is a broken invariant.
double read_tagged_value(const StoredValueList& list, std::size_t index);

}  // namespace velloran::synth
