/*
 * Certifies moment bounds for a range of span cells by reading them from component tables.
 * Components are first turned into weighted reader slots, then all cells are screened for
 * tolerance and total sub-cell count, and only then are moments read. Each cell gets a fast read,
 * with a fuller read when the fast one gives nothing certifiable. A default result means the
 * method declines, while failures carry an error. Cells are returned as certified only if the
 * whole range succeeds.
 */
#include "synth-core/synth/phase_reconstruction/integration/affine/affine_mixture_cell_bounds.hpp"

#include <cmath>
#include <limits>

#include "base/result.hpp"
#include "dsp-core/enclosure/interval_helpers.hpp"
#include "synth-core/synth/phase_reconstruction/integration/panel_records.hpp"
#include "synth-core/synth/phase_reconstruction/reconstruction_routines.hpp"

namespace velloran::synth {
namespace {

AffineCellBoundsResult failure(PhaseMixtureFailure reason, std::uint64_t index, const PhaseMixtureWork& work) {
  AffineCellBoundsResult r;
  r.kind = AffineCellBoundsKind::Failed;
  r.error = {reason, index, 0.0, 1.0, work};
  return r;
}

AffineCellBoundsResult failure(const PhaseMixtureIntegrationError& error) {
  AffineCellBoundsResult r;
  r.kind = AffineCellBoundsKind::Failed;
  r.error = error;
  return r;
}

bool finite(const dsp::F64Interval& e) { return std::isfinite(e.lo) && std::isfinite(e.hi); }

// Adds n or leaves the counter unchanged; false when n does not fit.
bool add_count(std::uint32_t& counter, std::uint64_t n) {
  std::uint32_t sum = 0;
  // The range check runs before the narrowing cast; otherwise a large n would be cut to its low 32
  // bits and could appear to fit.
  if (n > std::numeric_limits<std::uint32_t>::max() || __builtin_add_overflow(counter, static_cast<std::uint32_t>(n), &sum)) {
    return false;
  }
  counter = sum;
  return true;
}

}  // namespace

AffineCellBoundsResult affine_mixture_cell_bounds(const AffineMixturePlanView& plan,
                                                  const AffineMixtureSpan& span,
                                                  std::span<const AffineMixtureComponent> components,
                                                  std::uint64_t first, std::uint64_t last,
                                                  const dsp::F64Interval& bound, double tolerance,
                                                  PhaseMixtureWork& work) {
  // The attempt is counted before anything can decline, so declined calls show up in this counter
  // too.
  if (!increment_work_counter(work.reader_affine_attempts)) {
    return failure(PhaseMixtureFailure::WorkBudgetExceeded, first, work);
  }
  if (components.size() > kAffineMixtureComponentLimit) {
    return failure(PhaseMixtureFailure::ComponentBudgetExceeded, first, work);
  }

  std::array<ReaderComponent, 4> slots{};
  std::array<dsp::F64Interval, 4> error_scales{};
  bool any_weight = false;
  // A NaN end makes the span value the whole line.
  const dsp::F64Interval value = span.value.lo != span.value.lo || span.value.hi != span.value.hi
                                     ? dsp::kWholeLine
                                     : span.value;
  for (std::size_t k = 0; k < components.size(); ++k) {
    const AffineMixtureComponent& c = components[k];
    if (c.item >= plan.components.size()) return {};
    const HarmonicComponent& item = plan.components[c.item];
    const dsp::F64Interval weight = dsp::multiply_intervals_skip_zero(
        dsp::multiply_intervals_skip_zero(value, c.first_factor), c.second_factor);
    if (!finite(weight)) return {};
    // Tested before the table check, so a component with zero weight may lack a table without
    // forcing a decline. Its slot stays in the default state.
    if (dsp::is_zero_interval(weight)) continue;
    // Only a component with its span table can be read cell by cell.
    if (item.cells.empty()) return {};
    slots[k] = reader_component(item, weight);
    error_scales[k] = {item.bounds[0], item.bounds[1]};
    any_weight = true;
  }

  // Keeps the cell indexes within half_widths. An empty or reversed range counts as zero cells
  // and, if the components pass, ends as certified with nothing added.
  if (first < last && last - first > kAffineMixtureCellLimit) return {};
  const std::uint64_t count = first < last ? last - first : 0;
  std::array<double, kAffineMixtureCellLimit> half_widths{};
  std::uint64_t sub_cells = 0;
  // Screening the whole range first means that a cell which is missing or too wide declines the
  // call before any moments are read.
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t j = first + i;
    if (j >= span.cells.size() || !span.cells[j].present) return {};
    const AffineSpanCell& cell = span.cells[j];
    const dsp::F64Interval error = dsp::add_intervals_skip_zero(dsp::lift_point(cell.value), bound);
    double t = 0.0;
    // The half-width is an eighth of the cell's value plus the bound, rounded up: 0.5 and 0.3 give
    // about 0.1, which a tolerance of 0.05 would decline.
    if (!dsp::is_zero_interval(error)) t = dsp::multiply_intervals({0.125, 0.125}, error).hi;
    if (!std::isfinite(t) || !(t >= 0.0) || !(t <= tolerance)) return {};
    for (const ReaderComponent& slot : slots) {
      if (slot.table.empty()) continue;
      const auto scaled = scale_affine_cell_bounds(cell.geometry.start, cell.geometry.advance, slot.table.size());
      if (!scaled) return {};
      // The total runs over all cells and slots together, so 4 cells with 2 tables of 5 sub-cells
      // each count as 40 against the limit.
      sub_cells += scaled->cells;
      if (sub_cells > kAffineMixtureSubCellLimit) return {};
    }
    half_widths[i] = t;
  }

  AffineCellBoundsResult result;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t j = first + i;
    if (j >= span.cells.size() || !span.cells[j].present) base::panic("certified cell without its geometry");
    const ReaderGeometryRequest& geometry = span.cells[j].geometry;
    // Remembered so that the code after the fast read can tell whether that read processed any
    // pieces.
    const std::uint32_t pieces = work.reader_cell_pieces;
    const AffineReadAnswer fast = read_affine_moments_fast(slots, error_scales, geometry, j, work);
    if (fast.kind == AffineReadKind::Failed) return failure(fast.error);
    if (fast.kind == AffineReadKind::Moments) {
      // The fast moments are used only if they certify at this cell's half-width; otherwise
      // control falls through to the fuller read.
      if (auto certified = certify_affine_cell(fast.moments, half_widths[i], tolerance)) {
        result.cells[i] = *certified;
        continue;
      }
    }
    // A fallback is counted only when the fast read did process pieces. If it did not, the fuller
    // read still runs provided some component has weight; with no weight at all the call declines.
    if (work.reader_cell_pieces != pieces) {
      if (!increment_work_counter(work.reader_moment_fallbacks)) {
        return failure(PhaseMixtureFailure::WorkBudgetExceeded, j, work);
      }
    } else if (!any_weight) {
      return {};
    }
    const AffineReadAnswer exact = read_affine_moments(plan.gauss, slots, geometry, j, plan.packed_kernels, work, true);
    if (exact.kind == AffineReadKind::Failed) return failure(exact.error);
    if (exact.kind == AffineReadKind::Declined) return {};
    // There is no further method after this one, so one cell failing here gives up the whole
    // range.
    auto certified = certify_affine_cell(exact.moments, half_widths[i], tolerance);
    if (!certified) return {};
    result.cells[i] = *certified;
  }

  // Reached only once all cells are certified, so a declined range adds nothing to the admitted
  // counts.
  if (!add_count(work.reader_affine_admitted_intervals, count) ||
      !add_count(work.affine_admitted_intervals, count)) {
    return failure(PhaseMixtureFailure::WorkBudgetExceeded, first, work);
  }
  result.kind = AffineCellBoundsKind::Certified;
  // Taken from the running counter, so it includes cells admitted by earlier calls that used the
  // same work record.
  result.admitted_cells = work.reader_affine_admitted_intervals;
  return result;
}

}  // namespace velloran::synth
