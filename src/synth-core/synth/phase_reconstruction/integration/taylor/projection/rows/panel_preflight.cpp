/*
 * Prepares what the polynomial projection of one panel needs: powers of its phase deviation, a
 * table that takes series coefficients to eight moments, and, for readers, phase and amplitude
 * series expressed in table cells. Panels that span the whole sub-interval share one table, built
 * once; others build theirs inside the caller's slot. A returned PanelPreflight points at the
 * context and possibly into the slot, so both must outlive it.
 */
#include "synth-core/synth/phase_reconstruction/integration/taylor/projection/rows/panel_preflight.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "base/result.hpp"
#include "dsp-core/periodic/moment_tree.hpp"
#include "synth-core/synth/phase_reconstruction/integration/solve/amplitude/amplitude_factors.hpp"
#include "synth-core/synth/phase_reconstruction/series_kernels.hpp"

namespace velloran::synth {
namespace {

bool finite(const Enclosure& e) { return std::isfinite(e.lo) && std::isfinite(e.hi); }

Enclosure point(double x) { return x != x ? dsp::kWholeLine : Enclosure{x, x}; }

// A span's centre and half width, with its two ends restated relative to them. For [0, 1] the ends
// become (0 - 0.5) / 0.5 = -1 and (1 - 0.5) / 0.5 = 1.
struct SpanGeometry {
  double midpoint = 0.5;
  double half_width = 0.5;
  Enclosure lower{};
  Enclosure upper{};
};

SpanGeometry span_geometry(double begin, double end) {
  SpanGeometry g;
  // Halving each end before adding keeps the sum of two large ends from overflowing.
  g.midpoint = 0.5 * end + 0.5 * begin;
  g.half_width = (end - begin) * 0.5;
  const Enclosure m{g.midpoint, g.midpoint};
  const Enclosure h = point(g.half_width);
  g.lower = dsp::divide_intervals(dsp::subtract_intervals(point(begin), m), h);
  g.upper = dsp::divide_intervals(dsp::subtract_intervals(point(end), m), h);
  return g;
}

// Combines two ingredients: integrals of powers between lower and upper, and the eight degree-7
// Bernstein polynomials expanded about x0 with w as the scale. convolve_basis_row joins them into
// one table row per power j. A basis polynomial that cannot be enclosed fails the whole table.
std::variant<MomentRows, PhaseMixtureFailure> projection_table_for(const Enclosure& lower,
                                                                   const Enclosure& upper,
                                                                   double x0, double w) {
  const Enclosure wide_w = point(w);
  const PowerIntegrals g = integral_power_terms(lower, upper, wide_w);
  BasisRows coefficients{};
  for (std::size_t i = 0; i < 8; ++i) {
    const std::optional<dsp::BasisPolynomial> basis = dsp::enclose_bernstein_basis7(i, x0, x0);
    if (!basis) return PhaseMixtureFailure::NonfiniteEnclosure;
    Enclosure power{1.0, 1.0};
    for (std::size_t j = 0; j < 8; ++j) coefficients[i][j] = power_series_term(j, *basis, power, wide_w);
  }
  MomentRows table{};
  for (std::size_t j = 0; j < 8; ++j) table[j] = convolve_basis_row(coefficients, j, dsp::kZeroInterval, g);
  return table;
}

// The panel is the whole sub-interval only for +0.0 and 1.0 exactly.
bool is_default_span(const SubIntervalContext& context) {
  // Comparing the bits rejects -0.0, which == would accept as equal to zero.
  return std::bit_cast<std::uint64_t>(context.begin) == 0 && context.end == 1.0;
}

// The constant term is left at zero, so power r of this series has no terms below degree r.
std::array<Enclosure, 20> deviation_series(const SubIntervalContext& context) {
  std::array<Enclosure, 20> p{};
  for (std::size_t k = 1; k < 20; ++k) p[k] = context.local_series[0][k];
  return p;
}

template <std::size_t N>
void fill_power_rows(const SubIntervalContext& context, std::array<Series24, N>& rows) {
  const std::array<Enclosure, 20> p = deviation_series(context);
  rows[0] = Series24{};
  rows[0][0] = {1.0, 1.0};
  const std::uint8_t flag = context.packed_kernels ? 1 : 0;
  // Each row is the previous one times the deviation, so rows must be filled in ascending order.
  for (std::size_t r = 1; r < N; ++r) rows[r] = multiply_series(flag, rows[r - 1], p);
}

// The table a preflight reads: a fresh one in the slot, or the shared one.
template <typename Slot>
std::variant<const MomentRows*, PhaseMixtureFailure> choose_table(const SubIntervalContext& context,
                                                                  Slot& slot) {
  if (!is_default_span(context)) {
    auto fresh = build_projection_table(context);
    if (auto* failure = std::get_if<PhaseMixtureFailure>(&fresh)) return *failure;
    slot.table = std::get<MomentRows>(fresh);
    // Replaces the kTableBuilt that the prepare functions set just before; in a slot this value
    // accompanies a table that was built successfully.
    slot.state = kTableFailed;  // rows with the slot's own table
    return &slot.table;
  }
  const SharedProjectionTable& shared = *context.shared_table;
  // Concurrent panels wait here for a single build, and state is read only afterwards. A build
  // that fails returns normally, so it is not retried and later callers receive the same recorded
  // failure.
  std::call_once(shared.once, [&] { init_reconstruction_table_once(shared, context); });
  if (shared.state == kTableFailed) return shared.failure;
  return &shared.table;
}

}  // namespace

PowerIntegrals integral_power_terms(const Enclosure& lower, const Enclosure& upper, const Enclosure& w) {
  PowerIntegrals terms{};
  // Working copies passed along the loop, because every term also needs the original ends.
  Enclosure lp = lower;
  Enclosure up = upper;
  for (std::size_t k = 0; k < terms.size(); ++k) terms[k] = integral_power_term(k, up, lp, lower, upper, w);
  return terms;
}

std::variant<MomentRows, PhaseMixtureFailure> build_projection_table(const SubIntervalContext& context) {
  return projection_table_for(context.local_begin, context.local_end, context.midpoint,
                              context.half_width);
}

// The context goes unused: the shared table depends on the span [0, 1] alone, so whichever panel
// arrives first may trigger the build. The table or failure is stored before the state that
// announces it.
void init_reconstruction_table_once(const SharedProjectionTable& cell, const SubIntervalContext&) {
  if (cell.state != kTableNotBuilt) base::panic("reentrant init: reconstruction table initialised twice");
  const SpanGeometry g = span_geometry(0.0, 1.0);
  auto built = projection_table_for(g.lower, g.upper, g.midpoint, g.half_width);
  if (auto* failure = std::get_if<PhaseMixtureFailure>(&built)) {
    cell.failure = *failure;
    cell.state = kTableFailed;
    return;
  }
  cell.table = std::get<MomentRows>(built);
  cell.state = kTableBuilt;
}

// Sets the slot state before choosing the table, since choose_table may overwrite it. Unlike the
// reader variant, it does not test the rows for nonfinite entries.
std::variant<PanelPreflight, PhaseMixtureFailure> prepare_panel_preflight(
    const SubIntervalContext& context, PanelPreflightSlot& slot) {
  fill_power_rows(context, slot.rows);
  slot.state = kTableBuilt;
  const auto table = choose_table(context, slot);
  if (auto* failure = std::get_if<PhaseMixtureFailure>(&table)) return *failure;
  return PanelPreflight{&context, slot.rows, std::get<const MomentRows*>(table)};
}

// Follows the panel variant and then rejects nonfinite entries in the rows or the chosen table,
// before any component is projected with them.
std::variant<PanelPreflight, PhaseMixtureFailure> prepare_reader_preflight(
    const SubIntervalContext& context, ReaderPreflightSlot& slot) {
  fill_power_rows(context, slot.rows);
  slot.state = kTableBuilt;
  const auto table = choose_table(context, slot);
  if (auto* failure = std::get_if<PhaseMixtureFailure>(&table)) return *failure;
  const MomentRows* chosen = std::get<const MomentRows*>(table);
  if (find_nonfinite_enclosure(slot.rows, *chosen)) return PhaseMixtureFailure::NonfiniteEnclosure;
  return PanelPreflight{&context, slot.rows, chosen};
}

// Rescales the phase from periods to table cells and moves the origin to the given cell: with n =
// 8, a starting phase of 0.3 and offset 2 the start is 0.3 * 8 - 2 = 0.4. The deviation is scaled
// but not shifted, as the offset affects only the constant term.
std::optional<ReaderPolynomial> prepare_reader_polynomial(const SubIntervalContext& context,
                                                          std::span<const dsp::PeriodicCell> cells,
                                                          std::uint64_t n, double offset,
                                                          std::span<const AffineSeriesFactor> factors,
                                                          std::size_t factor_count) {
  if (!std::has_single_bit(n)) return std::nullopt;
  const double length = static_cast<double>(n);
  const Enclosure scale{length, length};
  const ChannelCoefficients20& phase = context.local_series[0];
  const Enclosure start =
      dsp::subtract_intervals(multiply_enclosure(phase[0], scale), point(offset));
  ReaderPolynomial poly;
  poly.context = &context;
  poly.cells = cells;
  poly.scale = scale;
  // Must precede the clamp at the end, which would hide an infinite start.
  if (!finite(start)) return std::nullopt;
  for (std::size_t k = 1; k < 20; ++k) {
    poly.deviation[k] = multiply_enclosure(phase[k], scale);
    if (!finite(poly.deviation[k])) return std::nullopt;
  }
  const std::optional<SeriesFactorSet> set =
      build_amplitude_factors(context.local_series[1], context.local_series[3],
                              context.local_series[2], factors, factor_count);
  if (!set) return std::nullopt;
  const std::optional<AmplitudeSeries> amplitude = multiply_amplitude_factors(*set);
  if (!amplitude) return std::nullopt;
  poly.factors = *set;
  poly.amplitude = *amplitude;
  // Outward rounding can push an end slightly past the cell, while the cell's Taylor bound is
  // taken over positions within it.
  poly.start = {std::clamp(start.lo, 0.0, 1.0), std::clamp(start.hi, 0.0, 1.0)};
  return poly;
}

std::optional<Enclosure> panel_phase_enclosure(const SubIntervalContext& context) {
  // The negated comparison and the finiteness test together turn away a NaN, zero, negative or
  // infinite half width before the rates are computed.
  if (!std::isfinite(context.half_width) || !(context.half_width > 0.0)) return std::nullopt;
  const auto rates = enclose_panel_rates(context.head.channels, context.interval_index, context.begin,
                                         context.end, context.half_width);
  if (!rates) return std::nullopt;
  return rates->first;
}

}  // namespace velloran::synth
