// The main of the test programs whose code picks SIMD kernels. When
// VELLORAN_KERNEL_LEVEL names a level ("sse2", "avx", "avx2", "avx512f"), every
// test runs with the kernels capped at it, so one processor tests each path
// it can run. A level it lacks, or its own highest (the run without the
// variable already covers that), skips the program with a message.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "dsp-core/cpu/cpu_features.hpp"

// CTest's SKIP_RETURN_CODE for these programs.
constexpr int kSkipped = 77;

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const char* wanted = std::getenv("VELLORAN_KERNEL_LEVEL");
  if (wanted != nullptr && *wanted != '\0') {
    namespace dsp = velloran::dsp;
    const std::optional<dsp::KernelLevel> level = dsp::kernel_level_named(wanted);
    if (!level) {
      std::fprintf(stderr, "VELLORAN_KERNEL_LEVEL=%s names no kernel level\n", wanted);
      return 2;
    }
    if (!dsp::cpu_supports(*level)) {
      std::printf("kernel level %s: this processor lacks it; its kernels are not tested here\n", wanted);
      return kSkipped;
    }
    if (*level == dsp::highest_kernel_level(dsp::detected_cpu_features())) {
      std::printf("kernel level %s: the highest this processor has, tested by the run without a cap\n",
                  wanted);
      return kSkipped;
    }
    dsp::force_kernel_level(*level);
    std::printf("kernel level %s: every kernel capped at it\n", wanted);
  }
  return RUN_ALL_TESTS();
}
