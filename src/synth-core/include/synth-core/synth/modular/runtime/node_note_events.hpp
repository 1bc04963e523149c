#pragma once

// What each node does when its voice starts a note (restart phases and
// envelopes, clear histories, reseed) and when the voice is silenced (a
// full reset by kind). A node retriggers on a note start when its
// "retrigger" control is at least 0.5.

#include "synth-core/synth/modular/nodes/compiled_node.hpp"
#include "synth-core/synth/modular/nodes/node_runtime.hpp"

namespace velloran::synth {

// Restores the node's modulated bases first, then applies the note-start
// reaction of its step kind. No allocation.
void start_node_note(NodeRuntime& node, const CompiledNode& compiled);
// Snaps the node's controls and resets its state fully.
void silence_node(NodeRuntime& node, const CompiledNode& compiled);

// Start phases from control 5: non-finite 0, else the remainder by 1 made
// non-negative.
float wrap_start_phase(float phase);

}  // namespace velloran::synth
