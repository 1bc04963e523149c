/*
 * Tries to obtain a panel's eight moments from a polynomial reading of the mixture tables. The
 * panel's phase must lie strictly inside one table cell for each component; the component
 * projections are then summed, widened by one common error radius and held against the caller's
 * tolerances. An unmet precondition or bound declines the attempt, a work counter that cannot
 * advance fails it. Work is charged as it happens, so declined attempts count too.
 */
#include "synth-core/synth/phase_reconstruction/integration/reader/reader_polynomial_completion.hpp"

#include <bit>
#include <cmath>
#include <limits>

#include "base/result.hpp"
#include "dsp-core/enclosure/interval_helpers.hpp"
#include "synth-core/synth/phase_reconstruction/integration/solve/amplitude/amplitude_factors.hpp"
#include "synth-core/synth/phase_reconstruction/integration/taylor/projection/rows/panel_preflight.hpp"

namespace velloran::synth {
namespace {

constexpr std::uint32_t kCounterMax = std::numeric_limits<std::uint32_t>::max();
// Up to this size doubles are at most 0.5 apart, so f, f + 1.0 and a position strictly between
// them are all representable.
constexpr double kLargestCell = 4503599627370495.0;  // 2^52 - 1

bool finite(const Enclosure& e) { return std::isfinite(e.lo) && std::isfinite(e.hi); }

ReaderCompletion declined() { return {}; }
ReaderCompletion failed() {
  ReaderCompletion r;
  r.kind = ReaderCompletionKind::Failed;
  return r;
}

// Range of |x| over g: [-3, -1] gives [1, 3], and [-3, 2] gives [0, 3] because it contains zero.
Enclosure magnitude(const Enclosure& g) {
  if (g.lo >= 0.0) return g;
  if (g.hi <= 0.0) return {-g.hi, -g.lo};
  return {0.0, std::max(-g.lo, g.hi)};
}

// Carries one component from the placement pass to the projection pass. The cell is the signed
// index before wrapping, and entry points into the caller's classification.
struct Slot {
  std::span<const SpanPolynomial> table;
  std::int64_t cell = 0;
  const MixtureComponent* entry = nullptr;
};

}  // namespace

bool within_moment_tolerances(const MomentVector& values, const std::array<double, 8>& tolerances) {
  for (std::size_t m = 0; m < 8; ++m) {
    if (!finite(values[m])) return false;
    // Written as a negated <= so that a NaN radius or tolerance counts as a miss.
    if (!(dsp::midpoint_enclosure(values[m].lo, values[m].hi).radius <= tolerances[m])) return false;
  }
  return true;
}

ReaderCompletion complete_reader_polynomial(const PartitionContext& partition, const SubIntervalContext& context,
                                            const ReaderCompletionInput& input, PhaseMixtureWork& work) {
  if (!increment_work_counter(work.reader_polynomial_attempts)) return failed();
  if (partition.plan == nullptr || input.classification == nullptr) {
    base::panic("reader polynomial completion without a mixture plan");
  }
  const std::optional<Enclosure> phase = panel_phase_enclosure(context);
  if (!phase) return declined();
  const MixtureClassification& classification = *input.classification;
  if (classification.count > 4) base::panic("mixture classification with more than four components");
  const double e = input.evaluation_error;
  if (!finite(input.amplitude) || !std::isfinite(e) || !(e >= 0.0)) return declined();

  // All components are placed before any polynomial work, so one that straddles a boundary ends
  // the attempt cheaply.
  std::array<Slot, 4> slots{};
  for (std::size_t k = 0; k < classification.count; ++k) {
    const MixtureComponent& entry = classification.components[k];
    const auto table = view_mixture_frame_table(*partition.plan, entry.level, entry.frame);
    if (!table) return declined();
    const std::uint64_t cells = table->size();
    const double j = static_cast<double>(cells);
    // Zero is not a power of two, so an empty table is declined here as well.
    if (!std::has_single_bit(cells) || static_cast<std::uint64_t>(j) != cells) return declined();
    const Enclosure x = dsp::multiply_intervals(*phase, {j, j});
    if (!finite(x)) return declined();
    const double f = std::floor(x.lo);
    // Both ends must share a floor: with 8 cells, phase [0.26, 0.37] maps to about [2.08, 2.96]
    // and picks cell 2, while [0.24, 0.26] maps to [1.92, 2.08] and is declined.
    if (f != std::floor(x.hi) || std::fabs(f) > kLargestCell) return declined();
    // A phase on a cell boundary is not strictly inside the cell.
    if (!(f < x.lo && x.hi < f + 1.0)) return declined();
    slots[k] = {*table, static_cast<std::int64_t>(f), &entry};
  }

  const double storage_bound = partition.plan->mixture->storage_bound;
  if (!std::isfinite(storage_bound) || !(storage_bound >= 0.0)) return declined();
  // With e = 0.001, amplitude [-0.5, 0.25] and storage_bound 0.002 the radius is about 0.001 + 0.5
  // * 0.002 = 0.002.
  const double radius =
      add_enclosure({e, e}, multiply_enclosure(magnitude(input.amplitude), {storage_bound, storage_bound})).hi;
  if (!std::isfinite(radius) || !(radius >= 0.0)) return declined();

  // One preflight serves all components. It may point at the table inside this slot, so the slot
  // has to outlive the loop.
  ReaderPreflightSlot rows;
  const auto preflight = prepare_reader_preflight(context, rows);
  if (!std::holds_alternative<PanelPreflight>(preflight)) return declined();

  MomentVector sums{};
  std::uint32_t evaluations = work.reader_polynomial_component_evaluations;
  std::uint32_t radius_terms = work.reader_polynomial_radius_evaluations;
  for (std::size_t k = 0; k < classification.count; ++k) {
    const Slot& slot = slots[k];
    const std::int64_t j = static_cast<std::int64_t>(slot.table.size());
    if (j == 0) base::panic("reader polynomial table without cells");
    // The remainder takes the sign of the dividend: cell -3 of 8 leaves -3, which wraps to 5.
    std::int64_t index = slot.cell % j;
    if (index < 0) index += j;
    // The frame weight follows the morph position (channel 3), the level
    // weight the playing frequency (channel 2).
    const std::array<AffineSeriesFactor, 2> factors{
        AffineSeriesFactor{slot.entry->frame_weight.slope, slot.entry->frame_weight.constant, 1},
        AffineSeriesFactor{slot.entry->level_weight.slope, slot.entry->level_weight.constant, 2}};
    // The table is read at the wrapped index, but the offset is the unwrapped cell, since it is
    // subtracted from a phase that was not reduced either.
    const auto reader = prepare_reader_polynomial(context, slot.table.subspan(static_cast<std::size_t>(index), 1),
                                                  slot.table.size(), static_cast<double>(slot.cell), factors, 2);
    if (!reader) return declined();
    if (!increment_work_counter(evaluations)) return failed();
    work.reader_polynomial_component_evaluations = evaluations;

    const PanelProjection projection =
        project_amplitude_panel(context, *reader, std::get<PanelPreflight>(preflight), {});
    // Compared by subtraction because the sum itself could wrap around; the counter is pinned at
    // its maximum instead.
    if (kCounterMax - radius_terms < projection.terms) {
      work.reader_polynomial_radius_evaluations = kCounterMax;
      return failed();
    }
    radius_terms += projection.terms;
    work.reader_polynomial_radius_evaluations = radius_terms;
    if (!projection.ok) return declined();
    for (std::size_t m = 0; m < 8; ++m) sums[m] = dsp::add_intervals_skip_zero(sums[m], projection.moments[m]);
  }

  for (std::size_t m = 0; m < 8; ++m) {
    // A basis integral of 0.125 with radius 0.002 widens its moment by 0.00025 on each side.
    const double widen = multiply_enclosure(input.basis_integrals[m], {radius, radius}).hi;
    if (!std::isfinite(widen) || !(widen >= 0.0)) return declined();
    sums[m] = dsp::add_intervals_skip_zero(sums[m], {-widen, widen});
  }
  for (const Enclosure& s : sums) {
    if (!finite(s)) return declined();
  }
  // Tested after the widening, so the tolerances cover the evaluation and storage errors too.
  if (!within_moment_tolerances(sums, input.tolerances)) return declined();
  if (!increment_work_counter(work.reader_polynomial_admitted_panels)) return failed();
  ReaderCompletion done;
  done.kind = ReaderCompletionKind::Completed;
  done.moments = sums;
  return done;
}

}  // namespace velloran::synth
