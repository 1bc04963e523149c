#pragma once

// The last step of a component's Taylor expansion: the accumulated 25
// coefficients of each lane become a batch, checked for finiteness and
// clamped into the component's magnitude bound of each order.

#include <array>
#include <cstddef>
#include <span>

#include "synth-core/synth/phase_reconstruction/integration/panel_records.hpp"

namespace velloran::synth {

struct ComponentTaylorBatch {
  bool valid = false;
  Series25 coefficients{};
};

// lane < components.size() (1..4 lanes); accumulators holds one run per lane.
ComponentTaylorBatch clamp_taylor_batch_lane(std::size_t lane,
                                             std::span<const HarmonicComponent* const> components,
                                             const Enclosure& fixed,
                                             std::span<const Series25> accumulators);
// Valid (all orders the fixed enclosure) only for a silent component.
ComponentTaylorBatch fill_constant_taylor_batch(const HarmonicComponent& component,
                                                const Enclosure& fixed, const Enclosure& fallback);

}  // namespace velloran::synth
