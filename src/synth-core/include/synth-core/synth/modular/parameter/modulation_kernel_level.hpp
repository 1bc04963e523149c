#pragma once

// The packed kernel that adds modulation offsets to a node's dense targets,
// chosen once per overlay from its longest run and the processor: 0 scalar,
// 1 four binary64 lanes (AVX2), 2 eight lanes (AVX-512F).

#include <cstdint>
#include <span>
#include <utility>

#include "dsp-core/cpu/cpu_features.hpp"
#include "synth-core/synth/modular/nodes/modulation/dense_targets.hpp"

namespace velloran::synth {

inline constexpr std::uint8_t kModulationKernelScalar = 0;
inline constexpr std::uint8_t kModulationKernelFourLanes = 1;
inline constexpr std::uint8_t kModulationKernelEightLanes = 2;

// The level for these runs on a processor with these features.
std::uint8_t select_modulation_kernel_for(std::span<const DenseTargetRun> runs,
                                          const dsp::CpuFeatures& features);
// The level on this processor (under any forced level).
std::uint8_t select_modulation_kernel(std::span<const DenseTargetRun> runs);

// Calls the kernel of the level with the remaining arguments unchanged; any
// level above 1 is the eight-lane kernel.
template <class... Args>
void dispatch_modulation_kernel(std::uint8_t level, Args&&... args) {
  switch (level) {
    case kModulationKernelScalar:
      apply_dense_offsets_portable(std::forward<Args>(args)...);
      return;
    case kModulationKernelFourLanes:
      apply_dense_offsets_avx2(std::forward<Args>(args)...);
      return;
    default:
      apply_dense_offsets_avx512(std::forward<Args>(args)...);
      return;
  }
}

}  // namespace velloran::synth
