/*
 * Chooses the scalar, four-lane or eight-lane modulation kernel from the longest run and the CPU
 * features.
 */
#include "synth-core/synth/modular/parameter/modulation_kernel_level.hpp"

#include <algorithm>

namespace velloran::synth {

std::uint8_t select_modulation_kernel_for(std::span<const DenseTargetRun> runs,
                                          const dsp::CpuFeatures& features) {
  std::size_t longest = 0;
  for (const DenseTargetRun& run : runs) longest = std::max(longest, run.expression_indices.size());
  if (longest < 4 || !features.avx2) return kModulationKernelScalar;
  // Eight lanes also require the AVX2 test above; a run of 8 without AVX-512F gets four lanes.
  if (longest >= 8 && features.avx512f) return kModulationKernelEightLanes;
  return kModulationKernelFourLanes;
}

std::uint8_t select_modulation_kernel(std::span<const DenseTargetRun> runs) {
  return select_modulation_kernel_for(runs, dsp::effective_cpu_features());
}

}  // namespace velloran::synth
