#pragma once

// The limits of one phase-mixture integration and the records its routes
// (the affine carrier, the panel partition) return.

#include <array>
#include <cstdint>
#include <optional>

#include "synth-core/synth/phase_reconstruction/enclosure_arithmetic.hpp"

namespace velloran::synth {

struct PartitionLimits {
  double tolerance = 0.0;          // admissible radius of one moment of a sub-interval
  double boundary_fraction = 0.0;  // share of the tolerance for boundary panels
  std::uint32_t max_candidate_panels = 0;
  std::uint32_t component_budget = 0;  // of component_attempts + reader_hull_calls
  std::uint32_t max_boundary_panels = 0;
  std::uint8_t max_depth = 0;
};

struct SubIntervalResult {
  MomentVector moments{};
  std::array<double, 8> midpoints{};
  std::array<double, 8> radii{};
  std::uint32_t candidate_panels = 0;
};

struct PartitionResult {
  std::array<SubIntervalResult, 32> intervals{};
  std::uint32_t candidate_panels = 0;
};

// The tolerance of one sub-interval split between stable and boundary
// panels, and the boundary share of one boundary panel; each the lower end
// of its outward-rounded product or quotient.
struct ToleranceShares {
  double stable = 0.0;
  double boundary = 0.0;
  double per_boundary_panel = 0.0;
};

// Present only when all three shares are greater than 0.
std::optional<ToleranceShares> split_integration_tolerance(const PartitionLimits& limits);

// Eight moments for each of the 32 sub-intervals of a sample interval.
using SubIntervalMoments = std::array<MomentVector, 32>;

}  // namespace velloran::synth
