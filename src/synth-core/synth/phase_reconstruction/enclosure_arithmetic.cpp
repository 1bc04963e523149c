/*
 * Supplies the interval arithmetic for channels and moments: sums and products that skip exact
 * zeros, truncated series products and compositions, panel positions and error bounds. Where a
 * function takes a kernel flag, zero selects plain loops and other values the packed accumulators,
 * with the same truncation on both routes. Input or results that give no usable bound are reported
 * through nullopt or a boolean, which callers must test before using the numbers.
 */
#include "synth-core/synth/phase_reconstruction/enclosure_arithmetic.hpp"

#include <algorithm>
#include <cmath>

#include "dsp-core/cpu/cpu_features.hpp"
#include "dsp-core/enclosure/absolute_value.hpp"
#include "dsp-core/enclosure/interval_helpers.hpp"
#include "dsp-core/enclosure/packed/packed_kernels.hpp"

namespace velloran::synth {
namespace {

// The packed kernels take any non-zero level as their vector form; the
// detection itself happened where the flag was set.
constexpr std::uint8_t kPackedLevel = 1;

// A non-zero flag is only a request: the vector form is chosen if detection here succeeds as well.
// Otherwise callers still run the packed functions, at level 0.
std::uint8_t packed_level(std::uint8_t kernel_flag) {
  if (kernel_flag == 0) return 0;
  return dsp::detect_enclosure_simd_level() != 0 ? kPackedLevel : 0;
}

// Terms of order N and above are dropped: a[20] * b[4] is kept for N = 25 and lost for N = 24.
// Zero factors are skipped, so an order that nothing contributes to stays exactly zero.
template <std::size_t N>
std::array<Enclosure, N> multiply_truncated(std::span<const Enclosure> a,
                                            std::span<const Enclosure> b) {
  std::array<Enclosure, N> out{};
  for (std::size_t i = 0; i < a.size() && i < N; ++i) {
    if (dsp::is_zero_interval(a[i])) continue;
    for (std::size_t k = 0; k < b.size() && i + k < N; ++k) {
      if (dsp::is_zero_interval(b[k])) continue;
      out[i + k] = add_enclosure(out[i + k], dsp::multiply_intervals(a[i], b[k]));
    }
  }
  return out;
}

// Orders two products and widens them; unordered gives the whole line.
Enclosure ordered_outward(double p, double q) {
  if (p != p || q != q) return dsp::kWholeLine;
  return p < q ? dsp::widen_outward(p, q) : dsp::widen_outward(q, p);
}

bool finite_ends(const Enclosure& e) { return std::isfinite(e.lo) && std::isfinite(e.hi); }

}  // namespace

Enclosure add_enclosure(const Enclosure& a, const Enclosure& b) {
  return dsp::add_intervals_skip_zero(a, b);
}

Enclosure multiply_enclosure(const Enclosure& a, const Enclosure& b) {
  return dsp::multiply_intervals_skip_zero(a, b);
}

Enclosure scale_enclosure(const Enclosure& a, double s) { return dsp::scale_interval(a, s); }

Series25 multiply_series_25(std::span<const Enclosure> a, std::span<const Enclosure> b) {
  return multiply_truncated<25>(a, b);
}

Series24 multiply_series_24(std::span<const Enclosure> a, std::span<const Enclosure> b) {
  return multiply_truncated<24>(a, b);
}

Series24 multiply_series(std::uint8_t kernel_flag, std::span<const Enclosure> a,
                         std::span<const Enclosure> b) {
  if (kernel_flag == 0) return multiply_series_24(a, b);
  const std::uint8_t level = packed_level(kernel_flag);
  Series24 out{};
  const std::size_t n_a = std::min<std::size_t>(a.size(), 24);
  for (std::size_t i = 0; i < n_a; ++i) {
    if (dsp::is_zero_interval(a[i])) continue;
    // Cuts the row where order 24 would begin: i = 20 leaves at most four entries of b, which go
    // to out[20] to out[23].
    const std::size_t m = std::min<std::size_t>(24 - i, b.size());
    dsp::accumulate_scaled_packed(level, b.first(m), std::span<Enclosure>(out).subspan(i, m), a[i]);
  }
  return out;
}

MomentVector project_series_rows(std::uint8_t kernel_flag, const Series24& series,
                                 const MomentRows& rows) {
  MomentVector out{};
  if (kernel_flag == 0) {
    for (std::size_t m = 0; m < 8; ++m) {
      for (std::size_t i = 0; i < 24; ++i) {
        out[m] = add_enclosure(out[m], multiply_enclosure(series[i], rows[m][i]));
      }
    }
    return out;
  }
  const std::uint8_t level = packed_level(kernel_flag);
  for (std::size_t i = 0; i < 24; ++i) {
    if (dsp::is_zero_interval(series[i])) continue;
    // The loops are swapped against the plain form. The kernel scales a whole vector by one
    // interval, so the eight rows' entries for order i are gathered into a column first.
    MomentVector column;
    for (std::size_t m = 0; m < 8; ++m) column[m] = rows[m][i];
    dsp::accumulate_scaled_packed(level, column, out, series[i]);
  }
  return out;
}

// Sums outer[i] * inner^i, building each power from the one before. Orders above 24 can be cut
// from the powers because multiplying never lowers an order, so they could not reach the kept
// ones. Entries of outer past the 25th are ignored.
Series25 compose_series(std::span<const Enclosure> outer, std::span<const Enclosure> inner) {
  Series25 out{};
  Series25 power{};
  power[0] = {1.0, 1.0};
  const std::size_t n = std::min<std::size_t>(outer.size(), 25);
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) power = multiply_series_25(power, inner);
    for (std::size_t j = 0; j < 25; ++j) {
      out[j] = add_enclosure(out[j], multiply_enclosure(outer[i], power[j]));
    }
  }
  return out;
}

// Computes (n + [b, c]) / 32 - 0.5, so panel 8 over [0, 1] gives [-0.25, -0.21875], apart from
// rounding. Non-finite or reversed fractions, fractions outside [0, 1] and panels above 31 are
// refused.
std::optional<Enclosure> panel_position(std::uint64_t n, double b, double c) {
  if (n >= 32 || !std::isfinite(b) || !std::isfinite(c) || c < b || c > 1.0 || b < 0.0) {
    return std::nullopt;
  }
  const double index = static_cast<double>(n);
  Enclosure x = dsp::divide_intervals(dsp::add_intervals({index, index}, {b, c}), {32.0, 32.0});
  // Rounding in the division may spill past 0 or 1 at the first or last panel. The exact position
  // cannot, so clamping loses nothing.
  x.lo = std::clamp(x.lo, 0.0, 1.0);
  x.hi = std::clamp(x.hi, 0.0, 1.0);
  return dsp::subtract_intervals(x, {0.5, 0.5});
}

// Returns the upper end of y * (g + h) + |z| * (h + s * x) + u * (|z| + y) * (g + h) + eta,
// evaluated in intervals, with u the unit roundoff. The bound is filled in even when the flag is
// false.
ErrorBound evaluation_error_bound(const Enclosure& x, const Enclosure& y, const Enclosure& z,
                                  double g, double h, double s) {
  const Enclosure a = dsp::absolute_interval(z);
  const Enclosure sum = dsp::add_intervals(dsp::lift_point(g), dsp::lift_point(h));
  const Enclosure e1 = dsp::multiply_intervals(dsp::add_intervals(a, y), sum);
  const Enclosure r = ordered_outward(kUnitRoundoff * e1.lo, kUnitRoundoff * e1.hi);
  const Enclosure t = dsp::add_intervals(
      dsp::multiply_intervals(y, sum),
      dsp::multiply_intervals(
          a, dsp::add_intervals(dsp::lift_point(h),
                                dsp::multiply_intervals(dsp::lift_point(s), x))));
  // r scales with its operands; eta adds a fixed amount that does not shrink with them.
  const Enclosure eta{kSmallestSubnormal, kSmallestSubnormal};
  const double bound = dsp::add_intervals(t, dsp::add_intervals(r, eta)).hi;
  // NaN fails both tests, as do infinite and negative bounds.
  const bool ok = bound == 0.0 || (std::isfinite(bound) && bound > 0.0);
  return {bound, ok};
}

bool accumulate_weighted_moments(MomentVector& acc, const MomentVector& m, const Enclosure& w) {
  MomentVector next;
  bool finite = true;
  // All eight sums are formed before acc is touched, so one non-finite entry rejects the whole
  // update.
  for (std::size_t k = 0; k < 8; ++k) {
    next[k] = add_enclosure(acc[k], multiply_enclosure(w, m[k]));
    finite = finite && finite_ends(next[k]);
  }
  // A failed accumulation leaves acc as it was.
  if (finite) acc = next;
  return finite;
}

}  // namespace velloran::synth
