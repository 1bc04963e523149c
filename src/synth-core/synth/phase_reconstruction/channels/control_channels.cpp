/*
 * Evaluates control channels, which are polynomials of degree at most 19 with interval
 * coefficients, and their expansions about a position interval. A ChannelView ties the
 * coefficients to a store of product cells, either a full triangle or the derivative cells, and
 * channel_product computes a cell that is still empty. evaluate_channel_taylor runs Horner's rule
 * over one column of those cells, and the value, derivative and re-expansion functions build on
 * it. seed_channel_products puts known cells in place beforehand. Views hold plain pointers, so
 * coefficients and cells must outlive them.
 */
#include "synth-core/synth/phase_reconstruction/channels/control_channels.hpp"

#include <cmath>
#include <span>

#include <fmt/format.h>

#include "base/result.hpp"
#include "dsp-core/enclosure/absolute_value.hpp"
#include "dsp-core/enclosure/packed/symmetric_rows.hpp"

namespace velloran::synth {
namespace {

constexpr Enclosure kOne{1.0, 1.0};

// Row k starts after the k * (k + 1) / 2 cells of the rows above it, so (3, 1) is cell 7. With j
// above k the index would run into the next row.
std::size_t triangle_index(std::size_t k, std::size_t j) { return j + k * (k + 1) / 2; }

// [u lo, u hi] ordered and one ulp outward; unordered gives the whole line.
Enclosure unit_roundoff_times(const Enclosure& d) {
  const double p = kUnitRoundoff * d.lo;
  const double q = kUnitRoundoff * d.hi;
  if (p != p || q != q) return dsp::kWholeLine;
  return p < q ? dsp::widen_outward(p, q) : dsp::widen_outward(q, p);
}

// NaN becomes the whole line because it bounds nothing; an infinity passes through as a point.
Enclosure point_or_whole(double v) { return v != v ? dsp::kWholeLine : Enclosure{v, v}; }

}  // namespace

ChannelView full_channel_view(const ChannelCoefficients20& coefficients, ChannelProductTable& table,
                              std::uint64_t degree) {
  if (degree >= kChannelTerms) base::panic(fmt::format("channel degree {} above 19", degree));
  return ChannelView{&coefficients, &table, nullptr, degree};
}

ChannelView derivative_channel_view(const ChannelCoefficients20& coefficients,
                                    DerivativeCells& cells, std::uint64_t degree) {
  if (degree >= kChannelTerms) base::panic(fmt::format("channel degree {} above 19", degree));
  return ChannelView{&coefficients, nullptr, &cells, degree};
}

// A stored product is returned as it is, so seeded or earlier values win over a new computation.
// The full table is used first when a view has both stores.
Enclosure channel_product(const ChannelView& view, std::size_t k, std::size_t j) {
  if (j > k || k >= kChannelTerms) {
    base::panic(fmt::format("channel product ({}, {}) outside the table", k, j));
  }
  dsp::ProductCell* cell = nullptr;
  if (view.table != nullptr) {
    cell = &view.table->cells[triangle_index(k, j)];
  } else if (view.derivatives != nullptr) {
    cell = &dsp::get_channel_product(*view.derivatives, k, j);
  } else {
    base::panic("channel view without product cells");
  }
  if (const auto& stored = cell->get()) return *stored;
  return dsp::init_channel_view_entry(*cell, {*view.coefficients, k, j});
}

// Horner's rule from the top: for degree 3 and j = 1, with p for the products, it forms (p(3,1) *
// x + p(2,1)) * x + p(1,1). A j above the degree has no cells and gives an exact zero.
Enclosure evaluate_channel_taylor(const ChannelView& view, std::size_t j, const Enclosure& x) {
  const std::size_t n = view.degree;
  if (j > n) return dsp::kZeroInterval;
  Enclosure acc = channel_product(view, n, j);
  for (std::size_t k = n; k-- > j;) {
    acc = add_enclosure(multiply_enclosure(acc, x), channel_product(view, k, j));
  }
  return acc;
}

Enclosure evaluate_channel_derivative(const ChannelView& view, std::size_t j, const Enclosure& x) {
  if (j != 1) base::panic(fmt::format("channel derivative of order {}; only order 1 exists", j));
  if (view.degree < 1) return dsp::kZeroInterval;
  return evaluate_channel_taylor(view, 1, x);
}

// A constant channel returns its coefficient untouched, with no product cell involved. Otherwise a
// zero result skips the multiplication by [1, 1] and so stays exactly zero.
Enclosure enclose_channel_value(const ChannelView& view, const Enclosure& x) {
  if (view.degree == 0) return (*view.coefficients)[0];
  const Enclosure v = evaluate_channel_taylor(view, 0, x);
  return dsp::is_zero_interval(v) ? v : dsp::multiply_intervals(v, kOne);
}

ChannelCoefficients20 reexpand_channel(const ChannelView& view, bool packed, const Enclosure& x) {
  ChannelCoefficients20 out{};
  const std::size_t n = view.degree;
  // Degree 0 takes the scalar loop below even when packed is set.
  if (packed && n > 0) {
    // Row j holds the cells (k, j), k = j..n, as a polynomial in x.
    std::array<dsp::SymmetricRow, kChannelTerms> rows{};
    for (std::size_t j = 0; j <= n; ++j) {
      // Shifting by j puts the constant term first: for degree 3, row 1 holds (1, 1), (2, 1), (3,
      // 1) in slots 0 to 2.
      for (std::size_t k = j; k <= n; ++k) rows[j][k - j] = channel_product(view, k, j);
    }
    dsp::evaluate_symmetric_packed_enclosure(true, rows, n + 1, out, out.size(), x.lo, x.hi);
    return out;
  }
  for (std::size_t j = 0; j < kChannelTerms; ++j) out[j] = evaluate_channel_taylor(view, j, x);
  return out;
}

// power must arrive as step^k, because the term uses it before advancing it by one factor. Callers
// therefore start from [1, 1] and take k = 0, 1, 2 and so on without skipping.
Enclosure running_power_term(std::size_t k, const ChannelCoefficients20& c, Enclosure& power,
                             const Enclosure& step) {
  if (k >= kChannelTerms) base::panic(fmt::format("series term {} beyond 20", k));
  const Enclosure term = multiply_enclosure(c[k], power);
  power = multiply_enclosure(power, step);
  return term;
}

Enclosure channel_series_term(const ChannelView& view, const Enclosure& x, Enclosure& power,
                              const Enclosure& step, std::size_t k) {
  Enclosure term = dsp::kZeroInterval;
  if (view.degree > 0) {
    term = multiply_enclosure(evaluate_channel_taylor(view, k, x), power);
  } else if (k == 0) {
    term = (*view.coefficients)[0];
  }
  // Advanced for a constant channel too, so the caller sees the same sequence of powers whatever
  // the degree.
  power = multiply_enclosure(power, step);
  return term;
}

ChannelCoefficients20 collect_channel_series(const ChannelView& view, const Enclosure& x,
                                             const Enclosure& step) {
  ChannelCoefficients20 out{};
  Enclosure power = kOne;
  for (std::size_t k = 0; k < kChannelTerms; ++k) out[k] = channel_series_term(view, x, power, step, k);
  return out;
}

// Both routes give coefficient k times s^k. The packed one re-expands the whole channel first,
// while the other evaluates one column per term; a constant channel takes the second route either
// way.
ChannelCoefficients20 scaled_channel_taylor(const ChannelView& view, bool packed, const Enclosure& x,
                                            const Enclosure& s) {
  if (packed && view.degree > 0) {
    const ChannelCoefficients20 t = reexpand_channel(view, true, x);
    ChannelCoefficients20 out{};
    Enclosure power = kOne;
    for (std::size_t j = 0; j < kChannelTerms; ++j) out[j] = running_power_term(j, t, power, s);
    return out;
  }
  return collect_channel_series(view, x, s);
}

// Applies Horner's rule to the raw coefficients and leaves the product cells alone, so the view
// needs neither store here.
std::optional<Enclosure> enclose_channel_on_panel(const ChannelView& view, std::uint64_t n, double b,
                                                  double c) {
  const std::optional<Enclosure> x = panel_position(n, b, c);
  if (!x) return std::nullopt;
  const ChannelCoefficients20& coefficients = *view.coefficients;
  Enclosure acc = coefficients[view.degree];
  for (std::size_t k = view.degree; k-- > 0;) {
    acc = add_enclosure(multiply_enclosure(acc, *x), coefficients[k]);
  }
  const Enclosure v = dsp::is_zero_interval(acc) ? dsp::kZeroInterval : dsp::multiply_intervals(acc, kOne);
  if (!std::isfinite(v.lo) || !std::isfinite(v.hi)) return std::nullopt;
  return v;
}

// derivative_products[k - 1] belongs to cell (k, 1), the column that evaluate_channel_derivative
// reads. known fills column 0 of the second table, and an empty entry there leaves its cell to be
// computed on demand.
void seed_channel_products(std::array<ChannelProductTable, 4>& tables,
                           const std::array<ControlChannel, 4>& channels,
                           const std::array<std::optional<Enclosure>, 20>& known) {
  for (std::size_t t = 0; t < 4; ++t) {
    const std::uint64_t n = channels[t].degree;
    if (n >= kChannelTerms) base::panic(fmt::format("channel degree {} above 19", n));
    for (std::size_t k = 1; k <= n; ++k) {
      tables[t].cells[triangle_index(k, 1)].fill(channels[t].derivative_products[k - 1]);
    }
  }
  for (std::size_t a = 0; a < known.size(); ++a) {
    if (known[a]) tables[1].cells[triangle_index(a, 0)].fill(*known[a]);
  }
}

// Adds to each value the unit roundoff times the channel's absolute slope over sub_range. The
// results follow the order of the views, not that of values: values[2] goes with p1 and values[1]
// with p2.
std::array<Enclosure, 4> enclose_rounded_values(const std::array<double, 4>& values,
                                                const ChannelView& p0, const ChannelView& p1,
                                                const ChannelView& p2, const ChannelView& p3,
                                                const Enclosure& sub_range) {
  const Enclosure d0 = dsp::absolute_interval(evaluate_channel_derivative(p0, 1, sub_range));
  const Enclosure d1 = dsp::absolute_interval(evaluate_channel_derivative(p1, 1, sub_range));
  const Enclosure d2 = dsp::absolute_interval(evaluate_channel_derivative(p2, 1, sub_range));
  const Enclosure d3 = dsp::absolute_interval(evaluate_channel_derivative(p3, 1, sub_range));
  // Used for the last two entries, where an exactly zero slope leaves the value unwidened because
  // these operations skip zeros. The first two still step one ulp outward in that case.
  const Enclosure u{kUnitRoundoff, kUnitRoundoff};
  return {
      dsp::add_intervals(point_or_whole(values[0]), unit_roundoff_times(d0)),
      dsp::add_intervals(point_or_whole(values[2]), unit_roundoff_times(d1)),
      add_enclosure(point_or_whole(values[1]), multiply_enclosure(d2, u)),
      add_enclosure(point_or_whole(values[3]), multiply_enclosure(d3, u)),
  };
}

}  // namespace velloran::synth
