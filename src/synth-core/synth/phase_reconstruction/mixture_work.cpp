/*
 * Keeps the work counters of phase mixture integration from wrapping and turns its failures and
 * counters into readable text. The counter helpers stop at the maximum of their type and report
 * this through their return value. The text functions nest: the error text includes the failure
 * name and the full work text.
 */
#include "synth-core/synth/phase_reconstruction/mixture_work.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "base/text.hpp"

namespace velloran::synth {

// Returns false and leaves the counter alone once it is at its maximum, so a caller can tell that
// this step was not counted.
bool increment_work_counter(std::uint32_t& counter) {
  if (counter == std::numeric_limits<std::uint32_t>::max()) return false;
  ++counter;
  return true;
}

bool increment_work_counter(std::uint64_t& counter) {
  if (counter == std::numeric_limits<std::uint64_t>::max()) return false;
  ++counter;
  return true;
}

// The result has the opposite sense to increment_work_counter: true means the sum did not fit and
// the counter was pinned to the maximum. Landing exactly on the maximum still returns false.
bool add_saturating(std::uint32_t& counter, std::uint64_t n) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  // Capping n first keeps the 64-bit sum from wrapping even for a huge n. With the counter at
  // 4294967290 and n = 10 the sum is 4294967300, so 4294967295 is stored and the call returns
  // true.
  const std::uint64_t sum = std::uint64_t{counter} + std::min(n, kMax);
  counter = static_cast<std::uint32_t>(std::min(sum, kMax));
  return sum > kMax;
}

// Reports a failure that belongs to no particular subinterval, using index 0 and the full range 0
// to 1 together with the work done up to that point.
PhaseMixtureIntegrationError whole_interval_error(PhaseMixtureFailure failure,
                                                  const PhaseMixtureWork& work) {
  return {failure, 0, 0.0, 1.0, work};
}

const char* phase_mixture_failure_name(PhaseMixtureFailure failure) {
  // There is no default case, so compilers that check enum switches can warn when an enumerator
  // has no name here. A value outside the enumeration falls through to the text after the switch.
  switch (failure) {
    case PhaseMixtureFailure::InvalidInterval: return "InvalidInterval";
    case PhaseMixtureFailure::InvalidTrajectory: return "InvalidTrajectory";
    case PhaseMixtureFailure::NonfiniteEnclosure: return "NonfiniteEnclosure";
    case PhaseMixtureFailure::WorkBudgetExceeded: return "WorkBudgetExceeded";
    case PhaseMixtureFailure::ComponentBudgetExceeded: return "ComponentBudgetExceeded";
    case PhaseMixtureFailure::BoundaryBudgetExceeded: return "BoundaryBudgetExceeded";
    case PhaseMixtureFailure::DepthLimit: return "DepthLimit";
    case PhaseMixtureFailure::PrecisionFloor: return "PrecisionFloor";
    case PhaseMixtureFailure::AccuracyNotMet: return "AccuracyNotMet";
  }
  return "Unknown";
}

std::string debug_text(const PhaseMixtureWork& w) {
  std::string out = "PhaseMixtureWork { ";
  bool first = true;
  // Takes 64 bits so that counters of either width fit without narrowing. The captured flag leaves
  // out the separator before the first field, giving "{ candidate_panels: 3, stable_panels: 1" and
  // so on; a new counter shows up in the text only if it gets its own call below.
  const auto field = [&](const char* name, std::uint64_t value) {
    out += fmt::format("{}{}: {}", first ? "" : ", ", name, value);
    first = false;
  };
  field("candidate_panels", w.candidate_panels);
  field("stable_panels", w.stable_panels);
  field("boundary_panels", w.boundary_panels);
  field("component_attempts", w.component_attempts);
  field("taylor_preparation_failures", w.taylor_preparation_failures);
  field("taylor_preflight_refinements", w.taylor_preflight_refinements);
  field("taylor_completion_attempts", w.taylor_completion_attempts);
  field("taylor_completion_failures", w.taylor_completion_failures);
  field("reader_hull_calls", w.reader_hull_calls);
  field("boundary_admitted_panels", w.boundary_admitted_panels);
  field("zero_components", w.zero_components);
  field("affine_attempts", w.affine_attempts);
  field("affine_component_attempts", w.affine_component_attempts);
  field("affine_admitted_intervals", w.affine_admitted_intervals);
  field("affine_harmonics", w.affine_harmonics);
  field("affine_series_terms", w.affine_series_terms);
  field("reader_affine_attempts", w.reader_affine_attempts);
  field("reader_cell_pieces", w.reader_cell_pieces);
  field("reader_cell_boundaries", w.reader_cell_boundaries);
  field("reader_affine_admitted_intervals", w.reader_affine_admitted_intervals);
  field("reader_polynomial_attempts", w.reader_polynomial_attempts);
  field("reader_polynomial_component_evaluations", w.reader_polynomial_component_evaluations);
  field("reader_polynomial_radius_evaluations", w.reader_polynomial_radius_evaluations);
  field("reader_polynomial_admitted_panels", w.reader_polynomial_admitted_panels);
  field("reader_polynomial_fallbacks", w.reader_polynomial_fallbacks);
  field("derivative_anchor_builds", w.derivative_anchor_builds);
  field("derivative_anchor_shifts", w.derivative_anchor_shifts);
  field("derivative_anchor_completion_attempts", w.derivative_anchor_completion_attempts);
  field("derivative_anchor_fallbacks", w.derivative_anchor_fallbacks);
  field("reader_moment_blocks", w.reader_moment_blocks);
  field("reader_moment_cells", w.reader_moment_cells);
  field("reader_moment_fallbacks", w.reader_moment_fallbacks);
  out += " }";
  return out;
}

std::string debug_text(const PhaseMixtureIntegrationError& e) {
  // Doubled braces are how fmt writes a literal brace, while single ones take the arguments in
  // order, so the list below must keep the order of the labels.
  return fmt::format(
      "PhaseMixtureIntegrationError {{ failure: {}, interval_index: {}, begin: {}, end: {}, "
      "work: {} }}",
      phase_mixture_failure_name(e.failure), e.interval_index, base::debug_float(e.begin),
      base::debug_float(e.end), debug_text(e.work));
}

}  // namespace velloran::synth
