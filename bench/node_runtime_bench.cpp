// Cost per sample of each binary32 node adapter through the dispatcher and
// of the control refresh with 0, 8 and 70 active smoothers (one sample per
// iteration, so "Time" is nanoseconds per sample), beside its share of the
// per-sample budget at 48 kHz: "budget" prints as a time, so budget=917u
// means 0.000917 of a sample period.

#include <cmath>
#include <vector>

#include <benchmark/benchmark.h>

#include "synth-core/synth/modular/nodes/node_runtime.hpp"
#include "synth-core/synth/modular/parameter/parameter_catalogue.hpp"

namespace {

using namespace velloran;
using namespace velloran::synth;

// Dividing the sample count by 48000 gives seconds of audio, and the two flags turn that into
// elapsed time over audio time. For example, 48000 iterations in 0.01 s give a count of 1, a rate
// of 100 and, inverted, a budget of 0.01, or 1 % of real time.
void report_per_sample(benchmark::State& state) {
  const double samples = static_cast<double>(state.iterations());
  state.counters["budget"] = benchmark::Counter(
      samples / 48000.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Kind and laws are set before binary32_step_kind reads the node, so the step is looked up for the
// node as configured. The kind must have a binary32 step, since the result is dereferenced
// directly.
NodeRuntime build(NodeKind kind, NodeLaws laws = {}, ControlStorageShape shape = {}) {
  CompiledNode node;
  node.kind = kind;
  node.laws = laws;
  std::vector<float> controls;
  for (const ParameterDescriptor& d : list_node_parameters(kind)) controls.push_back(d.default_value);
  node.controls.values = controls;
  return construct_node_state(node, controls, shape, 0x9e3779b9u, 48000.0f, *binary32_step_kind(node));
}

// Common loop for the adapters below: one node, one sample per iteration, gate held at 1.
void run_adapter(benchmark::State& state, NodeKind kind, NodeLaws laws = {}) {
  NodeRuntime node = build(kind, laws);
  std::vector<float> inputs(node.input_count, 0.0f);
  std::vector<float> outputs(node.output_count, 0.0f);
  // Stays in place as the frequency for Oscillator nodes; for other kinds the loop overwrites it
  // before the first render. The empty test lets nodes without inputs run through the same code.
  if (!inputs.empty()) inputs[0] = 220.0f;
  VoicePerformanceContext signals;
  signals.gate = 1.0f;
  std::size_t n = 0;
  for (auto _ : state) {
    // Kinds that take this branch pay for a std::sin call in the timed loop and Oscillator does
    // not. Keep that in mind when comparing an oscillator's time with that of a filter or utility
    // node.
    if (kind.code() != NodeKindCode::Oscillator && !inputs.empty()) {
      // Wrapping at 6283 keeps the argument below about two pi, so the sine repeats nearly
      // seamlessly and the float conversion stays exact however long the run is.
      inputs[0] = 0.5f * std::sin(0.001f * static_cast<float>(n++ % 6283));
    }
    render_node_binary32(node, inputs, false, signals, 48000.0f, false, outputs);
    benchmark::DoNotOptimize(outputs.data());
  }
  report_per_sample(state);
}

// Changes one field and leaves the other laws at their defaults, so a wide oscillator differs from
// a plain one of the same waveform in its law number alone.
NodeLaws oscillator_law(std::uint8_t law) {
  NodeLaws l;
  l.oscillator_law = law;
  return l;
}

// Sets both flags at once so that one set of laws serves the LFO and the envelope benchmark.
NodeLaws accurate_laws() {
  NodeLaws l;
  l.accurate_lfo = true;
  l.accurate_envelope = true;
  return l;
}

void BM_OscillatorSaw(benchmark::State& s) { run_adapter(s, NodeKind::oscillator(Waveform::Saw)); }
void BM_OscillatorSine(benchmark::State& s) { run_adapter(s, NodeKind::oscillator(Waveform::Sine)); }
void BM_OscillatorWideSaw(benchmark::State& s) { run_adapter(s, NodeKind::oscillator(Waveform::Saw), oscillator_law(3)); }
void BM_OscillatorWideTriangle(benchmark::State& s) {
  run_adapter(s, NodeKind::oscillator(Waveform::Triangle), oscillator_law(2));
}
// The legacy runs pass default NodeLaws and the accurate ones accurate_laws() for the same kind,
// so each pair isolates the cost of the law.
void BM_LfoLegacy(benchmark::State& s) { run_adapter(s, NodeKind::lfo(LfoShape::Sine)); }
void BM_LfoAccurate(benchmark::State& s) { run_adapter(s, NodeKind::lfo(LfoShape::Sine), accurate_laws()); }
void BM_EnvelopeLegacy(benchmark::State& s) { run_adapter(s, NodeKind::unit(NodeKindCode::Envelope)); }
void BM_EnvelopeAccurate(benchmark::State& s) { run_adapter(s, NodeKind::unit(NodeKindCode::Envelope), accurate_laws()); }
void BM_Filter(benchmark::State& s) { run_adapter(s, NodeKind::filter(FilterMode::Lowpass)); }
void BM_LadderFilter(benchmark::State& s) { run_adapter(s, NodeKind::ladder_filter(LadderMode::Lowpass)); }
void BM_Noise(benchmark::State& s) { run_adapter(s, NodeKind::unit(NodeKindCode::Noise)); }
void BM_SampleHold(benchmark::State& s) { run_adapter(s, NodeKind::unit(NodeKindCode::SampleHold)); }
void BM_UtilityVca(benchmark::State& s) { run_adapter(s, NodeKind::unit(NodeKindCode::Vca)); }
void BM_UtilityMixer(benchmark::State& s) { run_adapter(s, NodeKind::unit(NodeKindCode::Mixer)); }
void BM_UtilityOutput(benchmark::State& s) { run_adapter(s, NodeKind::unit(NodeKindCode::Output)); }
void BM_UtilityPerformance(benchmark::State& s) { run_adapter(s, NodeKind::unit(NodeKindCode::Performance)); }

BENCHMARK(BM_OscillatorSaw);
BENCHMARK(BM_OscillatorSine);
BENCHMARK(BM_OscillatorWideSaw);
BENCHMARK(BM_OscillatorWideTriangle);
BENCHMARK(BM_LfoLegacy);
BENCHMARK(BM_LfoAccurate);
BENCHMARK(BM_EnvelopeLegacy);
BENCHMARK(BM_EnvelopeAccurate);
BENCHMARK(BM_Filter);
BENCHMARK(BM_LadderFilter);
BENCHMARK(BM_Noise);
BENCHMARK(BM_SampleHold);
BENCHMARK(BM_UtilityVca);
BENCHMARK(BM_UtilityMixer);
BENCHMARK(BM_UtilityOutput);
BENCHMARK(BM_UtilityPerformance);

// Hard sync at 220 Hz with the following phase at 2.5 times: one split
// interval in every cycle, each piece integrated exactly.
void run_sync_oscillator(benchmark::State& state, Waveform waveform) {
  // Input 0 keeps its 220 Hz, so no sine is computed in this loop, unlike in run_adapter for
  // non-Oscillator kinds. At 48 kHz a cycle lasts about 218 samples, so the cost of a split
  // interval is averaged over that many iterations.
  NodeRuntime node = build(NodeKind::sync_oscillator(waveform));
  std::vector<float> inputs(node.input_count, 0.0f);
  std::vector<float> outputs(node.output_count, 0.0f);
  inputs[0] = 220.0f;
  // Left at its defaults: the gate is not raised here as it is in run_adapter.
  VoicePerformanceContext signals;
  for (auto _ : state) {
    render_node_binary32(node, inputs, false, signals, 48000.0f, false, outputs);
    benchmark::DoNotOptimize(outputs.data());
  }
  report_per_sample(state);
}
void BM_SyncOscillatorSaw(benchmark::State& s) { run_sync_oscillator(s, Waveform::Saw); }
void BM_SyncOscillatorSine(benchmark::State& s) { run_sync_oscillator(s, Waveform::Sine); }
void BM_SyncOscillatorTriangle(benchmark::State& s) { run_sync_oscillator(s, Waveform::Triangle); }
BENCHMARK(BM_SyncOscillatorSaw);
BENCHMARK(BM_SyncOscillatorSine);
BENCHMARK(BM_SyncOscillatorTriangle);

// The refresh of a node with 907 controls (a spectral morph's catalogue
// size) whose first `range(0)` smoothers glide with a tiny coefficient, so
// they stay active for the whole run; range(1) is the smoother kind.
void BM_ControlRefresh(benchmark::State& state) {
  const auto active = static_cast<std::size_t>(state.range(0));
  const auto kind = static_cast<std::uint8_t>(state.range(1));
  ControlStorage storage = new_control_storage(std::vector<float>(907, 0.0f), std::nullopt, kind, 907);
  // A stride of 13 spreads the active smoothers over the array instead of packing them at the
  // front: with 70 active the indices run 0, 13, 26 up to 897. As 907 is prime, no index would
  // repeat for any count up to 907.
  for (std::size_t i = 0; i < active; ++i) set_smoother_target(storage, i * 13 % 907, 1.0, 1e-9);
  for (auto _ : state) {
    // With no smoother active the refresh is skipped, so the runs with argument 0 time little more
    // than this test, the cost of a node whose controls are at rest.
    if (storage.any_active()) advance_control_smoothers(storage);
    benchmark::DoNotOptimize(storage.controls.data());
  }
  report_per_sample(state);
}

// The product gives nine runs, each active count with each smoother kind.
BENCHMARK(BM_ControlRefresh)->ArgsProduct({{0, 8, 70}, {0, 1, 2}});

}  // namespace

BENCHMARK_MAIN();
