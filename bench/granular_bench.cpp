// Cost per output sample of the granular node with 16 grains sounding (the
// value memo, a prepared window and the direct law side by side) and of the
// sample player at three playback rates, one sample per iteration, so
// "Time" is nanoseconds per sample. "budget" is the share of one sample
// period at 48 kHz (20.8 us) and prints as a time: budget=20m is 2 %.

#include <cmath>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "synth-core/synth/modular/nodes/node_runtime.hpp"
#include "synth-core/synth/modular/parameter/parameter_catalogue.hpp"

namespace {

using namespace velloran;
using namespace velloran::synth;

void report_per_sample(benchmark::State& state) {
  state.counters["budget"] = benchmark::Counter(static_cast<double>(state.iterations()) / 48000.0,
                                                benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

std::shared_ptr<const PreparedSample> bench_sample() {
  static const std::shared_ptr<const PreparedSample> sample = [] {
    const std::size_t frames = 96000;
    std::vector<float> left(frames);
    std::vector<float> right(frames);
    for (std::size_t i = 0; i < frames; ++i) {
      left[i] = static_cast<float>(0.5 * std::sin(0.031 * static_cast<double>(i)));
      right[i] = static_cast<float>(0.5 * std::sin(0.017 * static_cast<double>(i)));
    }
    auto source = prepare_sample_channels(std::move(left), std::move(right), 48000).value();
    return validate_sample_source(std::move(source), SampleEdge::Clamp, SampleReduction::OrderedF64).value();
  }();
  return sample;
}

struct Node {
  NodeRuntime runtime;
  std::vector<float> inputs;
  std::vector<float> outputs;
};

Node build(NodeKind kind, std::vector<std::pair<std::size_t, float>> edits, GrainWindowSlot window = {}) {
  CompiledNode node;
  node.kind = kind;
  std::vector<float> controls;
  for (const ParameterDescriptor& d : list_node_parameters(kind)) controls.push_back(d.default_value);
  for (auto [i, v] : edits) controls[i] = v;
  node.controls.values = controls;
  const SampledNodeResources resources{{bench_sample(), 220.0}, std::move(window)};
  Node n{construct_node_state(node, controls, {}, 0x9e3779b9u, 48000.0f, *binary32_step_kind(node), nullptr,
                              &resources),
         {},
         {}};
  n.inputs.assign(n.runtime.input_count, 0.0f);
  n.outputs.assign(n.runtime.output_count, 0.0f);
  n.inputs[0] = 220.0f;
  return n;
}

void run(benchmark::State& state, Node& n) {
  const VoicePerformanceContext signals;
  for (auto _ : state) {
    render_node_binary32(n.runtime, n.inputs, false, signals, 48000.0f, false, n.outputs);
    benchmark::DoNotOptimize(n.outputs.data());
  }
  report_per_sample(state);
}

// 16 slots, 160 grains per second of 100 ms: 16 grains sound at once.
void BM_Granular16(benchmark::State& state) {
  const auto shape = static_cast<float>(state.range(0));
  const bool prepared = state.range(1) != 0;
  GrainWindowSlot window;
  if (prepared) {
    auto w = std::make_shared<PreparedGrainWindow>();
    w->spec = make_grain_window_spec(4800, 0.5f, 0.5f, static_cast<std::uint8_t>(shape));
    w->table.resize(4800);
    for (std::size_t i = 0; i < 4800; ++i) w->table[i] = grain_window_value(w->spec, i);
    window = {PreparedWindowSelector::Shared, w};
  }
  Node n = build(NodeKind::granular(1, 16),
                 {{8, 160.0f}, {9, 100.0f}, {10, 0.3f}, {11, 200.0f}, {13, 0.5f}, {18, shape}}, window);
  n.inputs[7] = 1.0f;   // gate
  n.inputs[11] = 1.0f;  // gain
  // Fill the bank before timing.
  const VoicePerformanceContext signals;
  for (int i = 0; i < 9600; ++i) render_node_binary32(n.runtime, n.inputs, false, signals, 48000.0f, false, n.outputs);
  run(state, n);
  state.counters["grains"] = n.outputs[2];
}
// Shapes: 0 Hann through the memo or the prepared table, 1 triangle (direct law).
BENCHMARK(BM_Granular16)->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({2, 0});

void BM_SamplePlayer(benchmark::State& state) {
  const float speed = static_cast<float>(state.range(0)) / 4.0f;
  Node n = build(NodeKind::sample_player(1), {{4, speed}, {8, 1.0f}});
  n.inputs[5] = 1.0f;  // gate
  n.inputs[8] = 1.0f;  // gain
  run(state, n);
}
// Speeds 1, 1.5 (two levels blended) and 4.
BENCHMARK(BM_SamplePlayer)->Arg(4)->Arg(6)->Arg(16);

}  // namespace

BENCHMARK_MAIN();
