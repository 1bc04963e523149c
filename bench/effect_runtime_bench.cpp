// Cost of process_effect_frame per stereo frame (one frame per iteration,
// so "Time" is nanoseconds per frame) beside the 20.8 us a frame lasts at
// 48 kHz: "budget" prints as a time, budget=1m meaning 0.001 of one core.
// "per_node" is that share divided by the graph's node count.

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "fx-core/graph/effect_compile.hpp"
#include "fx-core/graph/effect_document.hpp"
#include "fx-core/graph/effect_runtime.hpp"

namespace {

using namespace velloran;

fx::EffectRuntime runtime_of(const std::string& json) {
  auto document = fx::parse_effect_document(json);
  if (!document) base::panic(document.error().display());
  auto compiled = fx::compile_effect_graph(*document, 48000.0f);
  if (!compiled) base::panic(compiled.error().display());
  return fx::instantiate_effect_runtime(std::move(*compiled));
}

// input, then 16 equalizers of every mode in a chain.
std::string equalizer_chain() {
  static const char* kModes[] = {"peak", "low_shelf", "high_shelf", "lowpass", "highpass"};
  std::string nodes = R"({"id":0,"kind":"input"})";
  for (int i = 1; i <= 16; ++i) {
    nodes += fmt::format(R"(,{{"id":{},"kind":{{"equalizer":{{"mode":"{}"}}}},"inputs":[{{"source":{},"gain":1}}]}})",
                         i, kModes[i % 5], i - 1);
  }
  return R"({"schema_version":1,"nodes":[)" + nodes + R"(],"output":16})";
}

// input and 63 gain or mixer nodes, each fed by its four predecessors (the
// first ones by the input more than once) and the last by eight: 256
// connections.
std::string gain_mixer_graph() {
  std::string nodes = R"({"id":0,"kind":"input"})";
  int connections = 0;
  for (int i = 1; i < 64; ++i) {
    std::string inputs;
    const int count = i == 63 ? 4 + (256 - 4 * 63) : 4;
    for (int k = 0; k < count; ++k) {
      inputs += fmt::format(R"({}{{"source":{},"gain":0.25}})", k ? "," : "", std::max(0, i - 1 - k % 4));
      ++connections;
    }
    nodes += fmt::format(R"(,{{"id":{},"kind":"{}","parameters":{{"level":1}},"inputs":[{}]}})", i,
                         i % 2 ? "gain" : "mixer", inputs);
  }
  if (connections != 256) base::panic("the bench graph must hold 256 connections");
  return R"({"schema_version":1,"nodes":[)" + nodes + R"(],"output":63})";
}

void run_frames(benchmark::State& state, fx::EffectRuntime runtime) {
  // A slowly moving input, computed beforehand so that only the graph is timed.
  std::vector<float> input(4096);
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = 0.5f * std::sin(0.001f * static_cast<float>(i));
  std::size_t n = 0;
  for (auto _ : state) {
    const float x = input[n++ & 4095];
    benchmark::DoNotOptimize(fx::process_effect_frame(runtime, {x, -x}));
  }
  const double frames = static_cast<double>(state.iterations());
  const double nodes = static_cast<double>(runtime.nodes.size());
  state.counters["budget"] =
      benchmark::Counter(frames / 48000.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["per_node"] =
      benchmark::Counter(frames * nodes / 48000.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_DefaultDocument(benchmark::State& state) {
  run_frames(state, runtime_of(fx::write_effect_document_json(fx::default_effect_document()).value()));
}
BENCHMARK(BM_DefaultDocument);

void BM_EqualizerChain16(benchmark::State& state) { run_frames(state, runtime_of(equalizer_chain())); }
BENCHMARK(BM_EqualizerChain16);

void BM_GainMixerGraph64x256(benchmark::State& state) { run_frames(state, runtime_of(gain_mixer_graph())); }
BENCHMARK(BM_GainMixerGraph64x256);

}  // namespace

BENCHMARK_MAIN();
