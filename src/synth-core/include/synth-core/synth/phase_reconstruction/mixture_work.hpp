#pragma once

// The event counters and the one error record of a phase-mixture
// integration. Counters only grow during one integration; one that must grow
// while at its maximum fails the integration instead of wrapping.

#include <cstdint>
#include <string>

namespace velloran::synth {

struct PhaseMixtureWork {
  std::uint32_t candidate_panels = 0;
  std::uint32_t stable_panels = 0;
  std::uint32_t boundary_panels = 0;
  std::uint32_t component_attempts = 0;
  std::uint32_t taylor_preparation_failures = 0;
  std::uint32_t taylor_preflight_refinements = 0;
  std::uint32_t taylor_completion_attempts = 0;
  std::uint32_t taylor_completion_failures = 0;
  std::uint32_t reader_hull_calls = 0;
  std::uint32_t boundary_admitted_panels = 0;
  std::uint64_t zero_components = 0;
  std::uint32_t affine_attempts = 0;
  std::uint32_t affine_component_attempts = 0;
  std::uint32_t affine_admitted_intervals = 0;
  std::uint32_t affine_harmonics = 0;
  std::uint32_t affine_series_terms = 0;
  std::uint32_t reader_affine_attempts = 0;
  std::uint32_t reader_cell_pieces = 0;
  std::uint32_t reader_cell_boundaries = 0;
  std::uint32_t reader_affine_admitted_intervals = 0;
  std::uint32_t reader_polynomial_attempts = 0;
  std::uint32_t reader_polynomial_component_evaluations = 0;
  std::uint32_t reader_polynomial_radius_evaluations = 0;
  std::uint32_t reader_polynomial_admitted_panels = 0;
  std::uint32_t reader_polynomial_fallbacks = 0;
  std::uint32_t derivative_anchor_builds = 0;
  std::uint32_t derivative_anchor_shifts = 0;
  std::uint32_t derivative_anchor_completion_attempts = 0;
  std::uint32_t derivative_anchor_fallbacks = 0;
  std::uint32_t reader_moment_blocks = 0;
  std::uint32_t reader_moment_cells = 0;
  std::uint32_t reader_moment_fallbacks = 0;

  friend bool operator==(const PhaseMixtureWork&, const PhaseMixtureWork&) = default;
};

enum class PhaseMixtureFailure : std::uint8_t {
  InvalidInterval = 0,
  InvalidTrajectory = 1,
  NonfiniteEnclosure = 2,
  WorkBudgetExceeded = 3,
  ComponentBudgetExceeded = 4,
  BoundaryBudgetExceeded = 5,
  DepthLimit = 6,
  PrecisionFloor = 7,
  AccuracyNotMet = 8,
};

struct PhaseMixtureIntegrationError {
  PhaseMixtureFailure failure = PhaseMixtureFailure::InvalidInterval;
  std::uint64_t interval_index = 0;
  double begin = 0.0;
  double end = 1.0;
  PhaseMixtureWork work;

  friend bool operator==(const PhaseMixtureIntegrationError&,
                         const PhaseMixtureIntegrationError&) = default;
};

// Adds one unless the counter is at its maximum (then false, unchanged).
[[nodiscard]] bool increment_work_counter(std::uint32_t& counter);
[[nodiscard]] bool increment_work_counter(std::uint64_t& counter);
// Adds n, holding at the maximum; true when the whole n did not fit.
bool add_saturating(std::uint32_t& counter, std::uint64_t n);

// An error of the whole sample interval, before any sub-interval.
PhaseMixtureIntegrationError whole_interval_error(PhaseMixtureFailure failure,
                                                  const PhaseMixtureWork& work);

const char* phase_mixture_failure_name(PhaseMixtureFailure failure);
// Diagnostic forms: the record name, then every field by name in
// declaration order.
std::string debug_text(const PhaseMixtureWork& work);
std::string debug_text(const PhaseMixtureIntegrationError& error);

}  // namespace velloran::synth
