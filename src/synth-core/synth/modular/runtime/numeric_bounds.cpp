/*
 * Bounds the value and slope of eight-coefficient polynomial segments, and provides two small
 * helpers for coefficients and stored values.
 */
#include "synth-core/synth/modular/runtime/numeric_bounds.hpp"

#include <algorithm>

#include "base/result.hpp"

namespace velloran::synth {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// A sum with one side zero is exact; any other sum is raised one step so
// that rounding never makes the bound smaller.
double rounded_sum(double s, double t) {
  if (s == 0.0) return t;
  if (t == 0.0) return s;
  return dsp::next_up(s + t);
}

}  // namespace

// Sums absolute coefficients, so the bounds hold for arguments from -1 to 1. Coefficients 1, -2,
// 0.5 give a value near 3.5 and a slope near 3, both rounded up. Empty input or a non-finite
// coefficient gives infinite bounds.
PolynomialBound bound_polynomial_segments(std::span<const PolynomialSegment> segments) {
  if (segments.empty()) return {kInf, kInf};
  PolynomialBound bound{0.0, 0.0};
  for (const PolynomialSegment& a : segments) {
    for (double c : a) {
      if (!std::isfinite(c)) return {kInf, kInf};
    }
    double value = std::fabs(a[0]);
    for (std::size_t k = 1; k < 8; ++k) value = rounded_sum(value, std::fabs(a[k]));
    double slope = 0.0;
    for (std::size_t k = 1; k < 8; ++k) {
      double term = k == 1 ? std::fabs(a[1]) : static_cast<double>(k) * std::fabs(a[k]);
      // Covers the rounding of the product; zero stays exact.
      if (term != 0.0) term = dsp::next_up(term);
      slope = rounded_sum(slope, term);
    }
    // The two maxima may come from different segments.
    bound.value = std::max(bound.value, value);
    bound.slope = std::max(bound.slope, slope);
  }
  return bound;
}

// Integers count units of 1/5040, so 2520 becomes 0.5.
std::array<double, 8> scale_integer_coefficients(const std::array<std::int64_t, 8>& integers) {
  std::array<double, 8> out{};
  for (std::size_t i = 0; i < 8; ++i) out[i] = static_cast<double>(integers[i]) / 5040.0;
  return out;
}

double read_tagged_value(const StoredValueList& list, std::size_t index) {
  if (index >= list.size()) base::panic("tagged value index lies inside its list");
  return read_stored_mapping_value(list, index).widened();
}

}  // namespace velloran::synth
