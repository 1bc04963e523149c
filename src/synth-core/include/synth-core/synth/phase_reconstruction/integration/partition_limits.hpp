#pragma once

// The limits of one phase-mixture integration and the records its routes
// (the affine carrier, the panel partition) return.

#include <array>
#include <cstdint>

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

// Eight moments for each of the 32 sub-intervals of a sample interval.
using SubIntervalMoments = std::array<MomentVector, 32>;

}  // namespace velloran::synth
