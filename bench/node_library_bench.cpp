// Nanoseconds per sample of the node library's sources, filters and comb
// through the binary32 dispatcher (one sample per iteration, so "Time" is
// ns per sample). "budget" is the share of the 20.8 us sample period at
// 48 kHz, printed as a time: budget=2.5m means 0.25 % of the period.

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "synth-core/synth/modular/nodes/node_runtime.hpp"
#include "synth-core/synth/modular/parameter/parameter_catalogue.hpp"
#include "synth-core/synth/wavetable/wavetable_bank.hpp"

namespace {

using namespace velloran;
using namespace velloran::synth;

// iterations / 48000 is the audio time rendered in seconds; kIsRate divides it by the elapsed time
// and kInvert turns the quotient over, leaving elapsed time per second of audio. At 52 ns per
// sample that is 52e-9 * 48000, about 0.0025, printed as 2.5m.
void report_per_sample(benchmark::State& state) {
  state.counters["budget"] = benchmark::Counter(static_cast<double>(state.iterations()) / 48000.0,
                                                benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// `edits` holds pairs of control index and value laid over the catalogue defaults. An index counts
// in catalogue order and must be below the number of controls, as the write is unchecked.
NodeRuntime build(NodeKind kind, std::vector<std::pair<std::size_t, float>> edits = {},
                  std::shared_ptr<const WavetableBank> bank = nullptr, bool source_filter = false) {
  CompiledNode node;
  node.kind = kind;
  node.cubic_source_filter = source_filter;
  std::vector<float> controls;
  for (const ParameterDescriptor& d : list_node_parameters(kind)) controls.push_back(d.default_value);
  for (auto [i, v] : edits) controls[i] = v;
  // Assigned after the edits, so the compiled node and the separate `controls` argument below
  // carry the same values.
  node.controls.values = controls;
  return construct_node_state(node, controls, {}, 0x9e3779b9u, 48000.0f, *binary32_step_kind(node), nullptr,
                              nullptr, std::move(bank));
}

// Input 0 carries `first` (a note frequency for the sources) or a moving
// signal when `first` is 0; `pitch` (input 1) feeds the comb's note.
void run(benchmark::State& state, NodeRuntime node, float first, float pitch = 0.0f) {
  // Input 0 is written on every sample, so the node needs at least one input; a nonzero `pitch`
  // needs two.
  std::vector<float> inputs(node.input_count, 0.0f);
  std::vector<float> outputs(node.output_count, 0.0f);
  if (pitch != 0.0f) inputs[1] = pitch;
  VoicePerformanceContext signals;
  signals.gate = 1.0f;
  signals.note = 64.0f;
  std::uint32_t n = 0;
  for (auto _ : state) {
    // The counter wraps at 6283 because 0.001 * 6283 is close to two pi, so the sine restarts
    // almost without a jump, at about 7.6 Hz for 48 kHz. This std::sin is inside the timed loop:
    // runs with `first` at 0 include its cost, while those with a fixed frequency skip it.
    inputs[0] = first != 0.0f ? first : 0.5f * std::sin(0.001f * static_cast<float>(n++ % 6283u));
    render_node_binary32(node, inputs, false, signals, 48000.0f, false, outputs);
    benchmark::DoNotOptimize(outputs.data());
  }
  report_per_sample(state);
}

// The argument is both cast to the enum and used to pick the label, so a change in the order of
// Waveform must be followed in the label.
void BM_OscillatorWaveform(benchmark::State& state) {
  run(state, build(NodeKind::oscillator(static_cast<Waveform>(state.range(0)))), 220.0f);
  state.SetLabel(state.range(0) == 0 ? "sine" : state.range(0) == 1 ? "saw" : state.range(0) == 2 ? "pulse"
                                                                                                 : "triangle");
}
BENCHMARK(BM_OscillatorWaveform)->DenseRange(0, 3);

// A 2048-sample, 8-frame table of a bright saw-like spectrum.
std::shared_ptr<const WavetableBank> saw_bank() {
  std::vector<std::vector<float>> frames(8, std::vector<float>(2048));
  for (std::size_t f = 0; f < frames.size(); ++f) {
    for (std::size_t i = 0; i < 2048; ++i) {
      double v = 0.0;
      // Sums harmonics 1 to 63 at amplitude 1/k; even the highest still has about 32 table samples
      // per cycle. The 0.1 * f term shifts the phases from frame to frame, so the eight frames
      // differ in shape but not in harmonic amplitudes.
      for (std::size_t k = 1; k < 64; ++k) v += std::sin(6.283185307179586 * k * i / 2048.0 + 0.1 * f) / k;
      frames[f][i] = static_cast<float>(0.5 * v);
    }
  }
  return std::make_shared<const WavetableBank>(build_wavetable_bank(WavetableSpec{1, frames}));
}

void BM_WavetablePointRead(benchmark::State& state) {
  // The 1 in NodeKind::wavetable(1) is the same id that saw_bank gives its WavetableSpec. The bank
  // is built before run starts its loop, so its cost is not timed.
  run(state, build(NodeKind::wavetable(1), {{4, 0.4f}}, saw_bank()), 220.0f);
}
BENCHMARK(BM_WavetablePointRead);

void BM_SyncOscillatorSourceFilter(benchmark::State& state) {
  // The empty edits and null bank are there to reach the last parameter, which sets
  // cubic_source_filter on the compiled node.
  run(state, build(NodeKind::sync_oscillator(static_cast<Waveform>(state.range(0))), {}, nullptr, true), 220.0f);
  state.SetLabel(state.range(0) == 0 ? "sine" : "saw");
}
BENCHMARK(BM_SyncOscillatorSourceFilter)->Arg(0)->Arg(1);

void BM_FmOperator(benchmark::State& state) { run(state, build(NodeKind::unit(NodeKindCode::FmOperator)), 220.0f); }
BENCHMARK(BM_FmOperator);

// The reconstructed form beside the ordinary one above: 32 sub-samples and
// the decimation cascade per output sample.
void BM_ReconstructedFmOperator(benchmark::State& state) {
  // Assembled by hand because build has no parameter for phase_source_law. The step kind is also
  // named directly here and not looked up from the node.
  const NodeKind kind = NodeKind::unit(NodeKindCode::FmOperator);
  CompiledNode node;
  node.kind = kind;
  node.phase_source_law = 1;
  std::vector<float> controls;
  for (const ParameterDescriptor& d : list_node_parameters(kind)) controls.push_back(d.default_value);
  node.controls.values = controls;
  run(state, construct_node_state(node, controls, {}, 1, 48000.0f, NodeStepKind::FmOperator), 220.0f);
}
BENCHMARK(BM_ReconstructedFmOperator);

void BM_MultiWaveOscillatorFree(benchmark::State& state) {
  run(state, build(NodeKind::unit(NodeKindCode::MultiWaveOscillator)), 220.0f);
}
BENCHMARK(BM_MultiWaveOscillatorFree);

void BM_MultiWaveOscillatorHardSync(benchmark::State& state) {
  // Differs from the free-running benchmark in controls 7 and 11 alone, so the gap between the two
  // times is the cost of those settings.
  run(state, build(NodeKind::unit(NodeKindCode::MultiWaveOscillator), {{7, 0.37f}, {11, 1.0f}}), 220.0f);
}
BENCHMARK(BM_MultiWaveOscillatorHardSync);

void BM_Unison16(benchmark::State& state) {
  run(state, build(NodeKind::unison(static_cast<Waveform>(state.range(0)), 16)), 220.0f);
  state.SetLabel(state.range(0) == 1 ? "saw" : "sine");
}
BENCHMARK(BM_Unison16)->Arg(1)->Arg(0);

void BM_CombResonator(benchmark::State& state) {
  // The 0 puts the moving signal on input 0 and 220 goes to input 1. The filters, wavefolder and
  // slew below also pass 0, so they too process a changing input.
  run(state, build(NodeKind::comb_resonator(20, static_cast<CombMode>(state.range(0)))), 0.0f, 220.0f);
  state.SetLabel(state.range(0) == 0 ? "feedback" : "decay_positive");
}
BENCHMARK(BM_CombResonator)->Arg(0)->Arg(1);

void BM_FilterBank(benchmark::State& state) { run(state, build(NodeKind::unit(NodeKindCode::FilterBank)), 0.0f); }
BENCHMARK(BM_FilterBank);

void BM_StateVariableFilter(benchmark::State& state) {
  run(state, build(NodeKind::unit(NodeKindCode::StateVariableFilter)), 0.0f);
}
BENCHMARK(BM_StateVariableFilter);

void BM_Wavefolder(benchmark::State& state) { run(state, build(NodeKind::unit(NodeKindCode::Wavefolder)), 0.0f); }
BENCHMARK(BM_Wavefolder);

void BM_Slew(benchmark::State& state) { run(state, build(NodeKind::slew(SlewMode::Exponential)), 0.0f); }
BENCHMARK(BM_Slew);

}  // namespace

BENCHMARK_MAIN();
