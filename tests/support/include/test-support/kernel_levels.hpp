#pragma once

// Kernel tests run at every level this processor has and skip the others
// with a visible message.

#include <gtest/gtest.h>

#include <string>

#include "dsp-core/cpu/cpu_features.hpp"

namespace velloran::dsp::testing {

inline std::string level_test_name(const ::testing::TestParamInfo<KernelLevel>& info) {
  return std::string(kernel_level_name(info.param));
}

}  // namespace velloran::dsp::testing

#define VL_SKIP_UNLESS_CPU_HAS(level)                                                      \
  do {                                                                                     \
    if (!::velloran::dsp::cpu_supports(level)) {                                           \
      GTEST_SKIP() << "this processor has no " << ::velloran::dsp::kernel_level_name(level) \
                   << "; kernels of that level are not tested here";                       \
    }                                                                                      \
  } while (false)
