#pragma once

// The piano's mode-loop kernels, for tests that render at each one the
// processor has.

#include <cstdint>
#include <cstdio>
#include <string>

#include "dsp-core/cpu/cpu_features.hpp"

namespace velloran::synth::test {

struct ModalKernel {
  dsp::KernelLevel level;
  std::uint8_t kernel;  // the model's kernel number
};

inline constexpr ModalKernel kModalKernels[] = {{dsp::KernelLevel::Sse2, 0},
                                                {dsp::KernelLevel::Avx, 3},
                                                {dsp::KernelLevel::Avx2, 1},
                                                {dsp::KernelLevel::Avx512f, 2}};

// Whether this processor has the kernel's level; a skipped one is named.
inline bool modal_kernel_available(const ModalKernel& k) {
  if (dsp::cpu_supports(k.level)) return true;
  std::printf("skipped: this processor has no %s\n", std::string(dsp::kernel_level_name(k.level)).c_str());
  return false;
}

}  // namespace velloran::synth::test
