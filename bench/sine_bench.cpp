// The batched sine and sine-cosine per element, by kernel level, plain and
// fused products side by side, at the batch lengths the oscillators give
// (a few partials to a thousand), the nearly correctly rounded kernel
// ("sine/...") beside the fast one with a bounded error ("fast_sine/...").
// Levels this processor lacks, and fused kernels it cannot run, are skipped.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "dsp-core/cpu/cpu_features.hpp"
#include "dsp-core/numeric/sine.hpp"

namespace {

using velloran::dsp::KernelLevel;

// Phases of a few cycles plus modulation, as the additive and spectral
// nodes pass them, in every quadrant.
std::vector<double> arguments(std::size_t n) {
  std::vector<double> xs(n);
  std::uint64_t seed = 0x2545f4914f6cdd1du;
  for (double& x : xs) {
    seed = seed * 6364136223846793005u + 1442695040888963407u;
    x = (static_cast<double>(seed >> 11) * 0x1p-53 - 0.5) * 100.0;
  }
  return xs;
}

void batch(benchmark::State& state, KernelLevel level, bool fused, bool fast, bool with_cosine, std::size_t n) {
  if (!velloran::dsp::cpu_supports(level)) {
    state.SkipWithError("this processor lacks the level");
    return;
  }
  if (fused && !velloran::dsp::sine_has_fused_kernel(level)) {
    state.SkipWithError("no fused kernel at this level on this processor");
    return;
  }
  const std::vector<double> xs = arguments(n);
  std::vector<double> sines(n);
  std::vector<double> cosines(n);
  for (auto _ : state) {
    if (fast && with_cosine) {
      velloran::dsp::fast_sine_cosine_batch_at(level, fused, xs.data(), sines.data(), cosines.data(), n);
    } else if (fast) {
      velloran::dsp::fast_sine_batch_at(level, fused, xs.data(), sines.data(), n);
    } else if (with_cosine) {
      velloran::dsp::sine_cosine_batch_at(level, fused, xs.data(), sines.data(), cosines.data(), n);
    } else {
      velloran::dsp::sine_batch_at(level, fused, xs.data(), sines.data(), n);
    }
    benchmark::DoNotOptimize(sines.data());
    benchmark::DoNotOptimize(cosines.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n));
}

void register_all() {
  for (bool with_cosine : {false, true}) {
    for (KernelLevel level : velloran::dsp::kAllKernelLevels) {
      for (bool fused : {false, true}) {
        if (fused && level < KernelLevel::Avx2) continue;
        for (std::size_t n : {2, 16, 64, 1024}) {
          for (bool fast : {false, true}) {
            const std::string name = std::string(fast ? "fast_" : "") +
                                     std::string(with_cosine ? "sine_cosine/" : "sine/") +
                                     std::string(velloran::dsp::kernel_level_name(level)) +
                                     (fused ? "/fused" : "/plain") + "/n:" + std::to_string(n);
            benchmark::RegisterBenchmark(name.c_str(), batch, level, fused, fast, with_cosine, n);
          }
        }
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  register_all();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
