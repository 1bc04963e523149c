// Cost of one effect kind per stereo frame at 48 kHz: a document of input
// -> kind -> output run through process_effect_frame (one frame per
// iteration, so "Time" is nanoseconds per frame), beside the 20.8 us a
// frame lasts. "budget" is the share of one core, printed as a time:
// budget=20m means 0.02 (2 %, 0.42 us per frame), the most a kind may take.
// The mixer row is the graph's own cost.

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

fx::EffectRuntime runtime_of(const std::string& kind) {
  const std::string json = fmt::format(
      R"({{"schema_version":18,"nodes":[{{"id":0,"kind":"input"}},)"
      R"({{"id":1,"kind":{},"inputs":[{{"source":0,"gain":1}}]}}],"output":1}})",
      kind);
  auto document = fx::parse_effect_document(json);
  if (!document) base::panic(document.error().display());
  auto compiled = fx::compile_effect_graph(*document, 48000.0f);
  if (!compiled) base::panic(compiled.error().display());
  return fx::instantiate_effect_runtime(std::move(*compiled));
}

void run_kind(benchmark::State& state, const std::string& kind) {
  fx::EffectRuntime runtime = runtime_of(kind);
  // Noise-like music stand-in, computed beforehand so that only the graph is timed.
  std::vector<float> input(4096);
  for (std::size_t i = 0; i < input.size(); ++i) {
    const auto t = static_cast<float>(i);
    input[i] = 0.4f * std::sin(0.031f * t) + 0.2f * std::sin(0.57f * t + 0.3f * std::sin(0.002f * t));
  }
  std::size_t n = 0;
  for (auto _ : state) {
    const float x = input[n++ & 4095];
    benchmark::DoNotOptimize(fx::process_effect_frame(runtime, {x, -0.5f * x}));
  }
  state.counters["budget"] = benchmark::Counter(static_cast<double>(state.iterations()) / 48000.0,
                                                benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

#define KIND_BENCH(name, json)                                        \
  void BM_##name(benchmark::State& state) { run_kind(state, json); } \
  BENCHMARK(BM_##name)

KIND_BENCH(Mixer, R"("mixer")");
KIND_BENCH(StereoWidth, R"("stereo_width")");
KIND_BENCH(StereoWidthBassMono, R"("stereo_width","parameters":{"image_bass_hz":120,"side_shelf_db":3})");
KIND_BENCH(SoftClipper, R"({"soft_clipper":{"mode":"tanh"}})");
KIND_BENCH(Chorus, R"("chorus")");
KIND_BENCH(Phaser12, R"({"phaser":{"stages":12}})");
KIND_BENCH(StereoDelay, R"("stereo_delay")");
KIND_BENCH(Flanger, R"("flanger")");
KIND_BENCH(RoomReverb, R"("room_reverb")");
KIND_BENCH(AcousticRoom, R"("acoustic_room")");
KIND_BENCH(StereoDetune, R"("stereo_detune")");
KIND_BENCH(RotarySpeaker, R"("rotary_speaker")");
KIND_BENCH(StereoPhaser, R"("stereo_phaser")");

}  // namespace

BENCHMARK_MAIN();
