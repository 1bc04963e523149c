#pragma once
// Lets one processor time the kernels of each level it has: when
// VELLORAN_KERNEL_LEVEL names a level ("sse2", "avx", "avx2", "avx512f") the
// whole run is capped at it, and the run's context says which level ran.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "dsp-core/cpu/cpu_features.hpp"

namespace velloran::bench {

// False (after a message) when the variable names no level or one this
// processor lacks: timing another level under its name would mislead.
inline bool cap_kernel_level_from_environment() {
  namespace dsp = velloran::dsp;
  const char* wanted = std::getenv("VELLORAN_KERNEL_LEVEL");
  if (wanted != nullptr && *wanted != '\0') {
    const std::optional<dsp::KernelLevel> level = dsp::kernel_level_named(wanted);
    if (!level) {
      std::fprintf(stderr, "VELLORAN_KERNEL_LEVEL=%s names no kernel level\n", wanted);
      return false;
    }
    if (!dsp::cpu_supports(*level)) {
      std::fprintf(stderr, "VELLORAN_KERNEL_LEVEL=%s: this processor lacks it\n", wanted);
      return false;
    }
    dsp::force_kernel_level(*level);
  }
  benchmark::AddCustomContext("kernel_level",
                              std::string(dsp::kernel_level_name(dsp::highest_kernel_level(dsp::effective_cpu_features()))));
  return true;
}

}  // namespace velloran::bench

// BENCHMARK_MAIN with the level cap taken first.
#define VELLORAN_BENCHMARK_MAIN_WITH_LEVEL_CAP()                             \
  int main(int argc, char** argv) {                                          \
    if (!velloran::bench::cap_kernel_level_from_environment()) return 2;     \
    benchmark::Initialize(&argc, argv);                                      \
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;        \
    benchmark::RunSpecifiedBenchmarks();                                     \
    benchmark::Shutdown();                                                   \
    return 0;                                                                \
  }
