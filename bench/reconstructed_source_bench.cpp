// Per-output-sample cost of a reconstructed phase source on each kernel
// level, binary32 and binary64 controls side by side. "realtime_multiple" is
// how many 48 kHz streams one core could render.

#include <benchmark/benchmark.h>

#include <memory>

#include "dsp-core/cpu/cpu_features.hpp"
#include "synth-core/synth/phase_reconstruction/interpolation/phase_trajectory.hpp"

namespace {

using velloran::synth::KernelLevel;

// Maps a lane width to the processor features it needs. EightLane asks for AVX2 as well as
// AVX-512F, and the final return is reached only by a value outside the three enumerators.
bool available(KernelLevel level) {
  switch (level) {
    case KernelLevel::Scalar: return true;
    case KernelLevel::FourLane: return velloran::dsp::cpu_supports(velloran::dsp::KernelLevel::Avx);
    case KernelLevel::EightLane:
      return velloran::dsp::cpu_supports(velloran::dsp::KernelLevel::Avx512f) &&
             velloran::dsp::cpu_supports(velloran::dsp::KernelLevel::Avx2);
  }
  return false;
}

// Copies freshly built tables and sets the level on all three parts that carry one, so a run does
// not mix levels. The copy is changed only here, before it is shared as const.
std::shared_ptr<const velloran::synth::PhaseSourceTables> tables_at(KernelLevel level) {
  auto tables = std::make_shared<velloran::synth::PhaseSourceTables>(*velloran::synth::build_phase_source_tables());
  tables->decimator.level = level;
  tables->kernel_weights.level = level;
  tables->sine.level = level;
  return tables;
}

void add_realtime_multiple(benchmark::State& state) {
  // One iteration renders one output sample, so 4,800,000 iterations in a second of measured time
  // report 100.
  state.counters["realtime_multiple"] =
      benchmark::Counter(static_cast<double>(state.iterations()) / 48000.0, benchmark::Counter::kIsRate);
}

// Arg 0: level; arg 1: 0 steady frequency (constant-flag path), 1 moving.
void BM_Reconstructed20(benchmark::State& state) {
  const auto level = static_cast<KernelLevel>(state.range(0));
  // The check comes before the tables are built and rendered with, so no kernel runs on a
  // processor that lacks it.
  if (!available(level)) {
    state.SkipWithError("this processor lacks the level");
    return;
  }
  // The source is built once outside the loop, leaving table construction out of the figure.
  auto source = velloran::synth::new_fm_phase_trajectory(tables_at(level), 48000.0f, 0.0);
  const bool moving = state.range(1) != 0;
  int i = 0;
  for (auto _ : state) {
    // The moving case runs from 440 to 503 Hz in steps of 1 and starts over every 64 samples, so
    // the frequency differs at every call.
    const float f = moving ? 440.0f + static_cast<float>(i++ & 63) : 440.0f;
    benchmark::DoNotOptimize(velloran::synth::render_reconstructed20(source, {0.3, f, 1.0f, 0.0f}));
  }
  add_realtime_multiple(state);
}
// The product of three levels and two motions gives six runs.
BENCHMARK(BM_Reconstructed20)->ArgsProduct({{0, 1, 2}, {0, 1}});

void BM_Reconstructed20Wide(benchmark::State& state) {
  const auto level = static_cast<KernelLevel>(state.range(0));
  if (!available(level)) {
    state.SkipWithError("this processor lacks the level");
    return;
  }
  auto source = velloran::synth::new_fm_phase_trajectory(tables_at(level), 48000.0f, 0.0);
  int i = 0;
  for (auto _ : state) {
    const double f = 440.0 + static_cast<double>(i++ & 63);
    // The frequency comes first in this control list but second in the binary32 one above;
    // swapping them would still compile. It always moves here, so compare with the runs above
    // whose second argument is 1.
    benchmark::DoNotOptimize(velloran::synth::render_reconstructed20_wide(source, {f, 0.3, 1.0, 0.0}));
  }
  add_realtime_multiple(state);
}
BENCHMARK(BM_Reconstructed20Wide)->Arg(0)->Arg(1)->Arg(2);

}  // namespace

BENCHMARK_MAIN();
