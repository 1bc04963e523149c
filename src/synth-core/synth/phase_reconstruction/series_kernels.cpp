/*
 * Evaluates series and matrix products on enclosures, one row or one term at a time, plus a few
 * one-sided bounds and input scans. Row helpers start their sum from an enclosure given by the
 * caller. Term helpers move the caller's powers forward as a side effect, so those calls must run
 * in order of k. Table reads with an index out of range panic.
 */
#include "synth-core/synth/phase_reconstruction/series_kernels.hpp"

#include <algorithm>
#include <cmath>

#include "base/result.hpp"
#include "dsp-core/enclosure/interval_helpers.hpp"

namespace velloran::synth {

// Slides an eight-wide row along s: out[k] is z plus the sum of rows[r][j] * s[k + j]. The last
// read is s[23 + 7], which is why s has 31 entries.
Series24 convolve_basis_row(const BasisRows& rows, std::size_t r, const Enclosure& z,
                            std::span<const Enclosure, 31> s) {
  if (r >= 8) base::panic("basis row index out of range");
  Series24 out;
  for (std::size_t k = 0; k < 24; ++k) {
    Enclosure acc = z;
    for (std::size_t j = 0; j < 8; ++j) acc = add_enclosure(acc, multiply_enclosure(rows[r][j], s[k + j]));
    out[k] = acc;
  }
  return out;
}

// Returns c[k] * power, then multiplies power by step for the next call. Skipping or repeating a k
// would pair later coefficients with the wrong power.
Enclosure power_series_term(std::size_t k, const AmplitudeCoefficients& c, Enclosure& power,
                            const Enclosure& step) {
  if (k >= c.size()) base::panic("amplitude series index out of range");
  const Enclosure term = multiply_enclosure(c[k], power);
  power = multiply_enclosure(power, step);
  return term;
}

// Integral of t^k from a to b, times w, provided the powers come in as b^(k + 1) and a^(k + 1).
// With a = 0, b = 0.5 and k = 1 they are 0.25 and 0, so the term is about 0.125 * w.
Enclosure integral_power_term(std::size_t k, Enclosure& upper_power, Enclosure& lower_power,
                              const Enclosure& a, const Enclosure& b, const Enclosure& w) {
  const double order = static_cast<double>(k + 1);
  const Enclosure term = multiply_enclosure(
      dsp::divide_intervals(dsp::subtract_intervals(upper_power, lower_power), {order, order}), w);
  lower_power = multiply_enclosure(lower_power, a);
  upper_power = multiply_enclosure(upper_power, b);
  return term;
}

Enclosure project_row(const MomentRows& matrix, std::size_t r, const Series24& v,
                      const Enclosure& z) {
  if (r >= 8) base::panic("projection row index out of range");
  Enclosure acc = z;
  for (std::size_t i = 0; i < 24; ++i) acc = add_enclosure(acc, multiply_enclosure(v[i], matrix[r][i]));
  return acc;
}

// Lower bound of 8 * s * t for t between a and b. Both ends are multiplied because a negative s
// swaps them: a = 0.25, b = 0.5 and s = -1 give a value just below -4.
double lower_bound_of_scaled_span(double a, double b, double s) {
  const double x = 8.0 * a;
  const double y = 8.0 * b;
  double lo = -dsp::kInfinity;
  double hi = dsp::kInfinity;
  if (x == x && y == y) {
    lo = dsp::next_down(std::min(x, y));
    hi = dsp::next_up(std::max(x, y));
  }
  const double p = lo * s;
  const double q = hi * s;
  // An infinite end times zero is NaN, and then minus infinity is the one bound that still holds.
  if (p != p || q != q) return -dsp::kInfinity;
  return dsp::next_down(std::min(p, q));
}

double panel_upper_sum(std::size_t lane, const std::array<double, 8>& a,
                       const std::array<double, 8>& b) {
  if (lane >= 8) base::panic("panel lane out of range");
  return dsp::add_intervals(dsp::lift_point(a[lane]), dsp::lift_point(b[lane])).hi;
}

// Meant for factors that cannot be negative and whose product is at most 1/8, as in
// integrate_bernstein_basis. An upper end of zero then means the factor is zero, and returning
// early avoids multiplying zero by an infinite end.
Enclosure clamp_product_to_eighth(const Enclosure& x, const Enclosure& y) {
  if (x.hi == 0.0 || y.hi == 0.0) return dsp::kZeroInterval;
  const Enclosure p = dsp::multiply_intervals(x, y);
  return {std::clamp(p.lo, 0.0, 0.125), std::clamp(p.hi, 0.0, 0.125)};
}

double lower_sum_clamped_unit(double x, const Enclosure& q) {
  const double lo = dsp::add_intervals(dsp::lift_point(x), q).lo;
  return std::clamp(lo, -1.0, 1.0);
}

Enclosure history_window_entry(const std::array<Enclosure, 32>& history, std::size_t i,
                               std::size_t offset) {
  if (i + offset > 31) base::panic("dense-alignment history read past its end");
  return history[i + offset];
}

// An absent optional span is skipped and an empty one passes. Negative zero passes too, since it
// is not less than zero.
bool any_negative_or_nonfinite(std::optional<std::span<const double>> first,
                               std::optional<std::span<const double>> second,
                               std::span<const double> third) {
  const auto bad = [](std::span<const double> values) {
    return std::any_of(values.begin(), values.end(),
                       [](double v) { return !std::isfinite(v) || v < 0.0; });
  };
  if (first && bad(*first)) return true;
  if (second && bad(*second)) return true;
  return bad(third);
}

// A result with a value signals failure: it is the first enclosure with an infinite or NaN end,
// searching first before second. An empty result means all ends are finite.
std::optional<Enclosure> find_nonfinite_enclosure(std::span<const SeriesRow24> first,
                                                  std::span<const SeriesRow24> second) {
  for (const auto rows : {first, second}) {
    for (const SeriesRow24& row : rows) {
      for (const Enclosure& e : row) {
        if (!std::isfinite(e.lo) || !std::isfinite(e.hi)) return e;
      }
    }
  }
  return std::nullopt;
}

}  // namespace velloran::synth
