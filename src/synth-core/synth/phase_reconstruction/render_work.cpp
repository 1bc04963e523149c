/*
 * Collects the work counters of phase mixture runs into running totals that stop at the largest
 * 64-bit value instead of wrapping. A single run is first flattened into an array, then added slot
 * by slot with a record count of one. Once an addition overflows, the saturated flag stays set
 * through later additions.
 */
#include "synth-core/synth/phase_reconstruction/render_work.hpp"

#include <limits>

namespace velloran::synth {
namespace {

// Comparing against the room left avoids overflowing in the test itself. With 3 left, adding 3
// reaches the maximum and returns false, while adding 5 stops there and returns true.
bool add_saturating(std::uint64_t& total, std::uint64_t other) {
  if (other > std::numeric_limits<std::uint64_t>::max() - total) {
    total = std::numeric_limits<std::uint64_t>::max();
    return true;
  }
  total += other;
  return false;
}

}  // namespace

// Totals are added by position, so records that get combined must share this order. The list
// length has to match kPhaseMixtureWorkCounters: an extra entry does not compile, but a missing
// one would silently leave a zero at the end.
std::array<std::uint64_t, kPhaseMixtureWorkCounters> phase_mixture_work_counters(const PhaseMixtureWork& w) {
  return {w.candidate_panels,
          w.stable_panels,
          w.boundary_panels,
          w.component_attempts,
          w.taylor_preparation_failures,
          w.taylor_preflight_refinements,
          w.taylor_completion_attempts,
          w.taylor_completion_failures,
          w.reader_hull_calls,
          w.boundary_admitted_panels,
          w.zero_components,
          w.affine_attempts,
          w.affine_component_attempts,
          w.affine_admitted_intervals,
          w.affine_harmonics,
          w.affine_series_terms,
          w.reader_affine_attempts,
          w.reader_cell_pieces,
          w.reader_cell_boundaries,
          w.reader_affine_admitted_intervals,
          w.reader_polynomial_attempts,
          w.reader_polynomial_component_evaluations,
          w.reader_polynomial_radius_evaluations,
          w.reader_polynomial_admitted_panels,
          w.reader_polynomial_fallbacks,
          w.derivative_anchor_builds,
          w.derivative_anchor_shifts,
          w.derivative_anchor_completion_attempts,
          w.derivative_anchor_fallbacks,
          w.reader_moment_blocks,
          w.reader_moment_cells,
          w.reader_moment_fallbacks};
}

void add_render_counters(RenderWork& total, const RenderWork& other) {
  bool overflow = add_saturating(total.records, other.records);
  for (std::size_t i = 0; i < kPhaseMixtureWorkCounters; ++i) {
    // The call stands left of the ||, since on the right it would be skipped after the first
    // overflow.
    overflow = add_saturating(total.counters[i], other.counters[i]) || overflow;
  }
  total.saturated = total.saturated || other.saturated || overflow;
}

void add_render_counters_compact(RenderWork& total, const PhaseMixtureWork& work) {
  add_render_counters(total, RenderWork{1, phase_mixture_work_counters(work), false});
}

}  // namespace velloran::synth
