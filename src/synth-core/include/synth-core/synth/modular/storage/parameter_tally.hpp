#pragma once

// The parameter and routing terms of a program's storage demand. The
// storage plan calls count_patch_parameters once and then
// count_node_parameters for every node in document order. Additions
// saturate at the largest counter value.

#include "synth-core/synth/modular/patch/node_spec.hpp"
#include "synth-core/synth/modular/patch/patch.hpp"
#include "synth-core/synth/modular/storage/storage_demand.hpp"

namespace velloran::synth {

// The length of the node's parameter list to the parameter count; with
// binary64 function numerics its input, output and parameter counts (and
// 145 per segment of a function generator) to the binary64 value count, and
// with binary64 filter numerics the same three counts again (and 584 for a
// ladder filter).
void count_node_parameters(const NodeSpec& node, StorageDemand& tally);

// The patch's eight terms in order, with P the parameter-list lengths of all
// nodes, C cables, M modulations, T distinct modulation targets and R macro
// routes: binary64 signals 1 + every node's port counts; binary64
// parameters P; binary64 targets P; binary64 mappings 3(C + M) + 2R + T;
// binary64 parameters T + M; 4T whatever the precisions (all to the binary64
// value count); M to the route count; 1 to the monophonic-state count for a
// monophonic play mode.
void count_patch_parameters(const Patch& patch, StorageDemand& tally);

}  // namespace velloran::synth
