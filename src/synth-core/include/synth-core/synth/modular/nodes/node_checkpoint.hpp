#pragma once

// The per-node step of a voice checkpoint: the node's control machinery and
// its runtime state copied into the same node of a twin voice built from the
// same program. Both sides have the same shape, so the copy is a run of
// fixed-size and equal-length copies and never allocates; a shape that
// differs is a broken invariant of the voice engine and stops the program.

#include <span>

#include "synth-core/synth/modular/nodes/node_runtime.hpp"
#include "synth-core/synth/modular/runtime/control_storage.hpp"

namespace velloran::synth {

// Controls, wide controls, smoother entries, the active set and its overflow
// words.
void copy_node_controls(ControlStorage& destination, const ControlStorage& source);

// The controls, then the runtime state by its variant.
void copy_node_checkpoint_state(NodeRuntime& destination, const NodeRuntime& source);

// Every node below the smaller of the two counts, in order.
void copy_checkpoint_nodes(std::span<NodeRuntime> destination, std::span<const NodeRuntime> source);

}  // namespace velloran::synth
