#pragma once

// The storage demand of a whole compiled program: the node and cable
// counts, the document and per-node parameter terms and every node's state
// slots, scaled by the patch's oversampling, then the voice envelope and the
// phase-source work that are counted once.

#include "synth-core/synth/modular/patch/patch.hpp"
#include "synth-core/synth/modular/storage/storage_demand.hpp"

namespace velloran::synth {

StorageDemand tally_program_storage(const Patch& patch);

}  // namespace velloran::synth
