// Cost per sample of the timing and modulation nodes at their largest
// sizes, and of one node through the binary64 dispatcher beside the binary32
// one (one sample per iteration, so "Time" is nanoseconds per sample).
// "budget" is the share of the 48 kHz sample period (1 / 48000 s) and
// prints as a time: budget=917u means 0.000917 of a sample period.

#include <cmath>
#include <span>
#include <vector>

#include <benchmark/benchmark.h>

#include "synth-core/synth/modular/nodes/node_runtime.hpp"
#include "synth-core/synth/modular/nodes/wide_dispatch.hpp"
#include "synth-core/synth/modular/parameter/node_ports.hpp"
#include "synth-core/synth/modular/parameter/parameter_catalogue.hpp"

namespace {

using namespace velloran::synth;

void report_per_sample(benchmark::State& state) {
  const double samples = static_cast<double>(state.iterations());
  state.counters["budget"] =
      benchmark::Counter(samples / 48000.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

CompiledNode compiled_of(NodeKind kind, bool wire_everything, NodeLaws laws = {}) {
  CompiledNode c;
  c.kind = kind;
  c.laws = laws;
  std::vector<float> controls;
  for (const ParameterDescriptor& d : list_node_parameters(kind)) controls.push_back(d.default_value);
  c.controls.values = controls;
  c.ports.resize(list_input_ports(kind).size());
  if (wire_everything) {
    for (InputPort& p : c.ports) p.cables.push_back(CableBinding{});
  }
  return c;
}

std::vector<float> defaults(const NodeKind& kind) {
  std::vector<float> controls;
  for (const ParameterDescriptor& d : list_node_parameters(kind)) controls.push_back(d.default_value);
  return controls;
}

// Precomputed input frames, so the loop times the node and not the input
// generator: every input moves and clocks and triggers cross their
// thresholds now and then.
constexpr std::size_t kFrames = 4096;

std::vector<float> input_frames(std::size_t width) {
  std::vector<float> frames(kFrames * width);
  for (std::size_t n = 0; n < kFrames; ++n) {
    for (std::size_t k = 0; k < width; ++k) {
      frames[n * width + k] = std::sin(0.0061f * static_cast<float>((n + 37 * k) % kFrames)) + 0.5f;
    }
  }
  return frames;
}

void run_binary32(benchmark::State& state, NodeKind kind, bool wired) {
  const CompiledNode c = compiled_of(kind, wired);
  const std::vector<float> controls = defaults(kind);
  NodeRuntime node = construct_node_state(c, controls, {}, 1, 48000.0f, *binary32_step_kind(c));
  const std::size_t width = node.input_count;
  const std::vector<float> frames = input_frames(width);
  std::vector<float> outputs(node.output_count);
  VoicePerformanceContext signals;
  std::size_t n = 0;
  for (auto _ : state) {
    const std::span<const float> inputs(frames.data() + (n++ % kFrames) * width, width);
    render_node_binary32(node, inputs, false, signals, 48000.0f, wired, outputs);
    benchmark::DoNotOptimize(outputs.data());
  }
  report_per_sample(state);
}

void BM_SampleHoldBank32(benchmark::State& state) { run_binary32(state, NodeKind::sample_hold_bank(32), true); }
void BM_TriggerDelay32(benchmark::State& state) { run_binary32(state, NodeKind::trigger_delay(32), true); }
void BM_ControlSequencer32(benchmark::State& state) { run_binary32(state, NodeKind::control_sequencer(32), false); }
void BM_Unison16(benchmark::State& state) { run_binary32(state, NodeKind::unison(Waveform::Saw, 16), false); }

// The same LFO node (no binary64 path: the wide call narrows and widens)
// and the same binary64-law oscillator (a native path) through both.
NodeKind dispatched_kind(int which) {
  return which == 0 ? NodeKind::lfo(LfoShape::Sine) : NodeKind::oscillator(Waveform::Saw);
}

NodeLaws dispatched_laws(int which) {
  NodeLaws laws;
  if (which == 1) laws.oscillator_law = 3;
  return laws;
}

void BM_NodeBinary32(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  const NodeKind kind = dispatched_kind(which);
  const CompiledNode c = compiled_of(kind, false, dispatched_laws(which));
  NodeRuntime node = construct_node_state(c, defaults(kind), {}, 1, 48000.0f, *binary32_step_kind(c));
  std::vector<float> inputs(node.input_count, 0.0f);
  std::vector<float> outputs(node.output_count);
  if (which == 1) inputs[0] = 220.0f;
  VoicePerformanceContext signals;
  for (auto _ : state) {
    render_node_binary32(node, inputs, false, signals, 48000.0f, false, outputs);
    benchmark::DoNotOptimize(outputs.data());
  }
  report_per_sample(state);
}

void BM_NodeWide(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  const NodeKind kind = dispatched_kind(which);
  const CompiledNode c = compiled_of(kind, false, dispatched_laws(which));
  NodeRuntime node = construct_wide_node_state(c, defaults(kind), ControlStorageShape{which == 1, 0, 0}, 1, 48000.0f);
  std::vector<double> inputs(node.input_count, 0.0);
  std::vector<double> outputs(node.output_count);
  std::vector<float> in_scratch(node.input_count);
  std::vector<float> out_scratch(node.output_count);
  if (which == 1) inputs[0] = 220.0;
  WideVoicePerformanceContext signals;
  for (auto _ : state) {
    render_wide_node(node, inputs, false, signals, 48000.0f, false, outputs, in_scratch, out_scratch);
    benchmark::DoNotOptimize(outputs.data());
  }
  report_per_sample(state);
}

BENCHMARK(BM_SampleHoldBank32);
BENCHMARK(BM_TriggerDelay32);
BENCHMARK(BM_ControlSequencer32);
BENCHMARK(BM_Unison16);
// Argument 0: an LFO (fallback in the wide graph); 1: a binary64 oscillator.
BENCHMARK(BM_NodeBinary32)->Arg(0)->Arg(1);
BENCHMARK(BM_NodeWide)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
