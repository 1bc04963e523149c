#pragma once

// What every moment-law wavetable state of an instrument shares: the
// moment prefilter and the moment integration's kernel tables. Light on
// purpose: holders of the pair need neither table's definition.

#include <memory>

namespace velloran::synth {

struct PrefilterTables;
struct MomentKernelTables;

struct MomentSourceTables {
  std::shared_ptr<const PrefilterTables> prefilter;
  // None: each integration builds its own kernel tables.
  std::shared_ptr<const MomentKernelTables> kernels;
};

}  // namespace velloran::synth
