/*
 * Encloses the values a periodic frame of degree-7 cells can take over a phase interval or over
 * the whole period. A phase interval is first reduced to one period, or split in two at an
 * integer, then scaled to cell units. The touched cells are evaluated in interval arithmetic, and
 * their ranges are merged in a hull. Ranges too wide or malformed give an empty optional, while an
 * empty frame panics once a window or the whole frame is evaluated.
 */
#include "dsp-core/periodic/enclosure.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "base/result.hpp"
#include "dsp-core/enclosure/outward_products.hpp"

namespace velloran::dsp {
namespace {

// Saturating conversion of a non-negative floor to an index.
std::size_t to_index(double v) {
  // The negated test sends NaN to 0 as well. The next test catches 2^64 and above, whose
  // conversion would be undefined.
  if (!(v > 0.0)) return 0;
  if (v >= 18446744073709551616.0) return std::numeric_limits<std::size_t>::max();
  return static_cast<std::size_t>(v);
}

struct Hull {
  bool present = false;
  F64Interval range{0.0, 0.0};

  void take(F64Interval v) {
    if (!present) {
      range = v;
      present = true;
      return;
    }
    // NaN ends are skipped once a value exists.
    if (v.lo < range.lo || std::isnan(range.lo)) range.lo = v.lo;
    if (v.hi > range.hi || std::isnan(range.hi)) range.hi = v.hi;
  }
};

}  // namespace

F64Interval enclose_cell_range(const PeriodicCell& cell, F64Interval t) {
  // Horner's rule on intervals, from c[7] down to c[0]. The result contains the polynomial's range
  // over t but can be wider than it, because t is treated as independent at each use.
  F64Interval v = add_intervals(multiply_intervals(lift_point(cell.c[7]), t), lift_point(cell.c[6]));
  for (int k = 5; k >= 0; --k) v = add_intervals(multiply_intervals(v, t), lift_point(cell.c[k]));
  return v;
}

std::optional<F64Interval> enclose_window_range(Frame frame, double lo, double hi, double base) {
  const std::size_t n = frame.size();
  if (n == 0) base::panic("periodic frame is empty");
  const double count = static_cast<double>(n);
  const F64Interval shifted = subtract_intervals({lo, hi}, {base, base});
  // Phase becomes a position in cells. With 8 cells and phases 0.2 to 0.35 the window is about 1.6
  // to 2.8, so cells 1 and 2 are evaluated on about [0.6, 1] and [0, 0.8].
  const F64Interval window = times_point_outward(shifted, count);
  const double m = std::isnan(window.hi) ? 0.0 : std::clamp(window.hi, 0.0, count);
  const double r = std::isnan(window.lo) ? 0.0 : std::clamp(window.lo, 0.0, count);
  const std::size_t last = std::min(n - 1, to_index(std::floor(m)));
  const std::size_t first = std::min(n - 1, to_index(std::floor(r)));
  // At most four cells are evaluated; a wider window is refused instead of being walked.
  if (last + 1 < first || last > first + 3) return std::nullopt;

  Hull hull;
  for (std::size_t i = first; i <= last; ++i) {
    const double at = static_cast<double>(i);
    const double s = std::max(r, at);
    const double e = std::min(m, at + 1.0);
    if (!std::isfinite(s) || !std::isfinite(e) || !(s <= e)) return std::nullopt;
    F64Interval local = subtract_intervals({s, e}, {at, at});
    // Outward rounding can push the local ends slightly past the cell, so they are pulled back to
    // [0, 1].
    local = {std::clamp(local.lo, 0.0, 1.0), std::clamp(local.hi, 0.0, 1.0)};
    hull.take(enclose_cell_range(frame[i], local));
  }
  // The period's end is the first sample again.
  if (m == count) hull.take(enclose_cell_range(frame[0], {0.0, 0.0}));
  if (!hull.present) return std::nullopt;
  return hull.range;
}

std::optional<F64Interval> enclose_phase_range(Frame frame, double lo, double hi) {
  const double fl = std::floor(lo);
  const double fh = std::floor(hi);
  if (fl == fh) return enclose_window_range(frame, lo, hi, fl);
  // The interval crosses exactly one integer. For 0.9 to 1.1 the parts are 0.9 to 1 with base 0
  // and 1 to 1.1 with base 1, and both must succeed. A NaN end fails these tests and gives no
  // range.
  if (fh - fl == 1.0 && std::isfinite(lo) && std::isfinite(fh) && fh >= lo && std::isfinite(hi)) {
    const std::optional<F64Interval> a = enclose_window_range(frame, lo, fh, fl);
    const std::optional<F64Interval> b = enclose_window_range(frame, fh, hi, fh);
    if (!a || !b) return std::nullopt;
    return F64Interval{std::min(a->lo, b->lo), std::max(a->hi, b->hi)};
  }
  return std::nullopt;
}

F64Interval enclose_frame_range(Frame frame) {
  if (frame.empty()) base::panic("periodic frame is empty");
  Hull hull;
  for (const PeriodicCell& cell : frame) hull.take(enclose_cell_range(cell, {0.0, 1.0}));
  return hull.range;
}

}  // namespace velloran::dsp
