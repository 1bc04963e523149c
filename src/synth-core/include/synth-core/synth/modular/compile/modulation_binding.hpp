#pragma once

// Cable and modulation binding: every cable into the input port it feeds,
// every parameter modulation route into its node's modulation plan, then the
// evaluation order from the dependency graph (unit delays break cycles and
// are kept apart).

#include <cstdint>
#include <vector>

#include "base/result.hpp"
#include "synth-core/synth/modular/nodes/compiled_node.hpp"
#include "synth-core/synth/modular/patch/patch.hpp"
#include "synth-core/synth/modular/patch/synth_error.hpp"

namespace velloran::synth {

inline constexpr std::size_t kMaxModulationRoutes = 2048;

// Finite and of magnitude at most 1,000,000, tested in the value's own
// precision: the bound of cable and route scales and offsets.
bool is_bounded_mapping(const MappingValue& value);

struct NodeWiring {
  // Node positions in render order, without unit delays.
  std::vector<std::uint32_t> evaluation_order;
  // The unit-delay positions in the order the sort placed them.
  std::vector<std::uint32_t> unit_delays;
};

// `nodes` is the plan's list (sorted by identity, ports without cables); its
// cable lists, modulation plans and clock flags are filled in place. Refusals
// are the invalid-patch error; the first offending cable or route in
// document order is reported.
base::Result<NodeWiring, SynthError> bind_modulation_and_wiring(const Patch& patch, std::vector<CompiledNode>& nodes);

}  // namespace velloran::synth
