// Windowed-sinc reads per second by kernel level, reduction and lane count
// (1, 4 and 8 positions per call). Levels this processor lacks are skipped.

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "dsp-core/cpu/cpu_features.hpp"
#include "dsp-core/sample_sinc/sinc_reader.hpp"

namespace {

using velloran::dsp::KernelLevel;
using velloran::dsp::SincReduction;

// Two channels of 65,536 samples of noise in [-1, 1), drawn from one generator with a fixed seed,
// left first and then right.
struct Source {
  std::vector<float> left;
  std::vector<float> right;
  Source() : left(1 << 16), right(1 << 16) {
    std::mt19937 rng(2);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    for (auto& v : left) v = unit(rng);
    for (auto& v : right) v = unit(rng);
  }
};

// Built at the first call and shared by every later run, so all levels and lane counts read the
// same samples.
const Source& source() {
  static const Source s;
  return s;
}

void reads(benchmark::State& state, KernelLevel level, SincReduction reduction, int lanes) {
  if (!velloran::dsp::cpu_supports(level)) {
    state.SkipWithError("this processor lacks the level");
    return;
  }
  // The reader is built from this processor's features cut down to the level, which is how one
  // machine can time the lower kernels. The support check above has to come first, since a cap
  // cannot add a missing feature.
  const auto reader = velloran::dsp::build_sinc_reader(
      reduction, velloran::dsp::cap_cpu_features(velloran::dsp::detected_cpu_features(), level));
  const Source& s = source();
  // Positions inside the sample with a fractional step, ratio 1.3.
  double position = 100.0;
  const double step = 1.3;
  // With 65,536 samples the limit is 65,336. Starting at 100 and moving 1.3 a call, the position
  // returns to 100 after about 50,180 calls.
  const double wrap = static_cast<double>(s.left.size()) - 200.0;
  std::array<velloran::dsp::SincLane, 8> eight;
  std::array<velloran::dsp::SincLane, 4> four;
  // Summing one result per call and handing the sum to DoNotOptimize after the loop keeps the
  // compiler from dropping the reads.
  float sink = 0.0f;
  for (auto _ : state) {
    if (lanes == 1) {
      sink += velloran::dsp::read_sinc_sample(reader, s.left, s.right, false, position, step).left;
    } else if (lanes == 4) {
      // Lanes sit 97.1 samples apart, so from position 100 the four read at 100, 197.1, 294.2 and
      // 391.3. Filling them is part of the measured time.
      for (int i = 0; i < 4; ++i) four[i] = {s.left, s.right, position + 97.1 * i, step};
      sink += velloran::dsp::read_sinc_batch4(reader, four, false)[3].left;
    } else {
      for (int i = 0; i < 8; ++i) eight[i] = {s.left, s.right, position + 97.1 * i, step};
      sink += velloran::dsp::read_sinc_batch8(reader, eight, false)[7].left;
    }
    position += step;
    if (position > wrap) position = 100.0;
  }
  benchmark::DoNotOptimize(sink);
  // Counting lanes rather than calls makes the rates comparable: one batch of 8 counts as eight
  // reads.
  state.SetItemsProcessed(state.iterations() * lanes);
}

void register_all() {
  // Three levels, two reductions and three lane counts register 18 benchmarks.
  for (KernelLevel level : {KernelLevel::Sse2, KernelLevel::Avx, KernelLevel::Avx512f}) {
    for (SincReduction reduction : {SincReduction::Ordered, SincReduction::Balanced}) {
      for (int lanes : {1, 4, 8}) {
        const std::string name = std::string("sinc_read/") +
                                 std::string(velloran::dsp::kernel_level_name(level)) + "/" +
                                 (reduction == SincReduction::Ordered ? "ordered" : "balanced") +
                                 "/lanes:" + std::to_string(lanes);
        // The arguments after the function are stored and passed to reads behind the state on each
        // run.
        benchmark::RegisterBenchmark(name.c_str(), reads, level, reduction, lanes);
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Registration must precede RunSpecifiedBenchmarks, which runs only what is registered by then;
  // this is why the file has its own main.
  register_all();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
