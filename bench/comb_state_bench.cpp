// The comb node's per-sample control update beside the 48 kHz sample budget
// (20.833 us), unchanged and changing every sample, and its checkpoint copy
// beside a plain copy of the same bytes.

#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <vector>

#include "synth-core/synth/modular/nodes/comb/comb_node_state.hpp"

namespace {

using namespace velloran::synth;

constexpr double kBudgetNanoseconds = 1e9 / 48000.0;

std::array<float, 9> controls(float decay) { return {1.0f, 0.0f, 0.0f, decay, 0.25f, 1.0f, 1.0f, 1.0f, 1.0f}; }

void report_budget(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations());
  // How many updates fit one 48 kHz sample period.
  state.counters["updates_per_48k_sample"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kBudgetNanoseconds * 1e-9,
      benchmark::Counter::kIsRate);
}

// Arg 0: unchanged controls (one resolution and five comparisons);
// arg 1: the decay time changes every sample, so the law is recomputed.
void BM_CombUpdatePerSample(benchmark::State& state) {
  const CombHistoryLayout layout = plan_comb_history(48000.0, 20).value();
  CombNodeState comb = new_comb_node_state(layout, CombMode::DecayPositive, controls(1000.0f));
  const float frame[8] = {0, 440.0f, 0, 0, 0, 0, 0, 0};
  const bool changing = state.range(0) != 0;
  float decay = 1000.0f;
  for (auto _ : state) {
    if (changing) decay = decay == 1000.0f ? 1001.0f : 1000.0f;
    apply_comb_controls(comb, frame, controls(decay));
    benchmark::DoNotOptimize(comb.coefficients.law.gain);
  }
  report_budget(state);
}
BENCHMARK(BM_CombUpdatePerSample)->Arg(0)->Arg(1);

// Arg: the internal rate; the history is ceil(rate / 20) + 4 samples.
void BM_CombCheckpointCopy(benchmark::State& state) {
  const CombHistoryLayout layout = plan_comb_history(static_cast<double>(state.range(0)), 20).value();
  const CombNodeState source = new_comb_node_state(layout, CombMode::Feedback, controls(0.5f));
  CombNodeState twin = new_comb_node_state(layout, CombMode::Feedback, controls(0.5f));
  for (auto _ : state) {
    copy_comb_node_state(twin, source);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * layout.bytes));
}
BENCHMARK(BM_CombCheckpointCopy)->Arg(48000)->Arg(192000)->Arg(1536000);

void BM_PlainCopyOfTheSameBytes(benchmark::State& state) {
  const CombHistoryLayout layout = plan_comb_history(static_cast<double>(state.range(0)), 20).value();
  const std::vector<double> source(layout.capacity, 0.25);
  std::vector<double> twin(layout.capacity);
  for (auto _ : state) {
    std::memcpy(twin.data(), source.data(), layout.bytes);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * layout.bytes));
}
BENCHMARK(BM_PlainCopyOfTheSameBytes)->Arg(48000)->Arg(192000)->Arg(1536000);

}  // namespace

BENCHMARK_MAIN();
