#pragma once

// Whether the system can build a node of this shape: a comb resonator's
// history can be sized, a counted kind's count lies in its range and the
// shape's port lists can be addressed. The patch compiler runs it for every
// node before anything else of the node is compiled.

#include <span>

#include "base/result.hpp"
#include "synth-core/synth/modular/parameter/node_ports.hpp"
#include "synth-core/synth/modular/patch/node_kind.hpp"
#include "synth-core/synth/modular/patch/synth_error.hpp"

namespace velloran::synth {

// Success, or the invalid-patch error of the first failing check (comb
// history, count, port lists).
base::Result<void, SynthError> validate_node_shape(const NodeKind& shape);

// The port-list check of validate_node_shape on the given lists; the shipped
// lists always pass, so it guards the tables.
base::Result<void, SynthError> check_node_port_lists(std::span<const PortDescriptor> inputs,
                                                     std::span<const PortDescriptor> outputs);

}  // namespace velloran::synth
