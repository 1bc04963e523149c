/*
 * Element-wise arithmetic on fixed-size vectors of enclosures, together with a reader that turns
 * stored counts into fractions. The vector functions keep no state: each builds a fresh result
 * from its arguments, and the bound functions step their results outward so that rounding cannot
 * pull a bound inside the true range. CountFractions differs in that it moves a cursor on with
 * each read, so call order decides which count is returned.
 */
#include "synth-core/synth/phase_reconstruction/enclosure_vectors.hpp"

#include <algorithm>

#include "base/result.hpp"
#include "dsp-core/enclosure/interval_helpers.hpp"

namespace velloran::synth {

MomentVector add_to_each(const MomentVector& v, const Enclosure& e) {
  MomentVector out;
  for (std::size_t k = 0; k < 8; ++k) out[k] = add_enclosure(v[k], e);
  return out;
}

MomentVector multiply_each_by(const MomentVector& v, const Enclosure& e) {
  MomentVector out;
  for (std::size_t k = 0; k < 8; ++k) out[k] = dsp::multiply_intervals(e, v[k]);
  return out;
}

SeriesVector20 map_vector_20(const SeriesVector20& v, const Enclosure& e) {
  SeriesVector20 out;
  for (std::size_t k = 0; k < 20; ++k) out[k] = multiply_enclosure(v[k], e);
  return out;
}

BoundVector midpoints_of(const MomentVector& v) {
  BoundVector out;
  for (std::size_t k = 0; k < 8; ++k) out[k] = dsp::midpoint_enclosure(v[k].lo, v[k].hi).midpoint;
  return out;
}

BoundVector radii_of(const MomentVector& v) {
  BoundVector out;
  for (std::size_t k = 0; k < 8; ++k) out[k] = dsp::midpoint_enclosure(v[k].lo, v[k].hi).radius;
  return out;
}

// Bounds 8 * v[k] * f from below. With v[k] = {1, 2} and f = -1 the scaled ends are about 8 and
// 16, the products about -8 and -16, and the result lies just under -16.
BoundVector lower_bounds_of(const MomentVector& v, double f) {
  BoundVector out;
  for (std::size_t k = 0; k < 8; ++k) {
    const double a = 8.0 * v[k].lo;
    const double b = 8.0 * v[k].hi;
    double lo = -dsp::kInfinity;
    double hi = dsp::kInfinity;
    if (a == a && b == b) {
      lo = dsp::next_down(std::min(a, b));
      hi = dsp::next_up(std::max(a, b));
    }
    const double p = lo * f;
    const double q = hi * f;
    // A negative f swaps the ends, hence the min. A NaN, such as infinity times a zero f, gives up
    // the bound as minus infinity.
    out[k] = (p != p || q != q) ? -dsp::kInfinity : dsp::next_down(std::min(p, q));
  }
  return out;
}

BoundVector upper_scaled(const MomentVector& v, double s) {
  BoundVector out;
  for (std::size_t k = 0; k < 8; ++k) {
    const double x = v[k].lo * s;
    const double y = v[k].hi * s;
    if (y != y) {
      out[k] = dsp::kInfinity;
      continue;
    }
    // When just the lower product is NaN, y alone decides the bound.
    const double u = (x != x) ? y : std::max(x, y);
    // next_up gives 2^-1074 for a zero and keeps +inf.
    out[k] = dsp::next_up(u);
  }
  return out;
}

BoundVector upper_products_of(const MomentVector& v, double t) {
  BoundVector out;
  for (std::size_t k = 0; k < 8; ++k) out[k] = multiply_enclosure(v[k], dsp::lift_point(t)).hi;
  return out;
}

MomentVector clamp_products_to_eighth(const MomentVector& v, const Enclosure& e) {
  MomentVector out;
  for (std::size_t k = 0; k < 8; ++k) {
    // An upper end of exactly zero settles the element before any multiplication.
    if (v[k].hi == 0.0 || e.hi == 0.0) {
      out[k] = dsp::kZeroInterval;
      continue;
    }
    const Enclosure p = dsp::multiply_intervals(v[k], e);
    // Both ends are clamped, so a product of {-0.01, 0.3} becomes {0, 0.125}.
    out[k] = {std::clamp(p.lo, 0.0, 0.125), std::clamp(p.hi, 0.0, 0.125)};
  }
  return out;
}

Enclosure CountFractions::map_count_to_fraction() {
  if (done()) base::panic("count fractions read past their run");
  const std::uint64_t c = counts_[next_++];
  if (c == 0) return dsp::kZeroInterval;
  // The largest 64-bit counts round up to 2^64, which does not fit back into the integer type, so
  // the range test must run before the round-trip cast. A count of 2^53 + 1 comes back as 2^53 and
  // is therefore widened.
  const double value = static_cast<double>(c);
  // A count above 2^53 rounds; widen so the exact count stays inside.
  const Enclosure count = value < 0x1p64 && static_cast<std::uint64_t>(value) == c
                              ? Enclosure{value, value}
                              : dsp::widen_outward(value, value);
  return dsp::divide_intervals(count, {5040.0, 5040.0});
}

}  // namespace velloran::synth
