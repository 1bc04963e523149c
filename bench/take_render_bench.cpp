// The WAV export's offline render of the default chart on the piano at
// 48 kHz into a sink that drops the bytes; `realtime_x` is how many times
// faster than the music plays.

#include <benchmark/benchmark.h>

#include "player-core/session/session_worker.hpp"
#include "player-kit/render/take_render.hpp"

namespace {

using namespace velloran;

class DroppingSink final : public player_kit::ByteSink {
 public:
  bool write(std::span<const std::uint8_t> bytes) override {
    benchmark::DoNotOptimize(bytes.data());
    return true;
  }
};

void BM_RenderDefaultChartToWav(benchmark::State& state) {
  const player::ChartPreset preset = player::builtin_chart_preset();
  player::ScoreCache cache;
  auto score = player::prepare_score(preset, player::default_settings(preset), cache, player::arranger_take_composer());
  if (!score) {
    state.SkipWithError("default chart does not compose");
    return;
  }
  std::uint64_t frames = 0;
  for (auto _ : state) {
    DroppingSink sink;
    auto written = player_kit::render_take_wav(0.85f, sink, **score, 48000, player::Sound{}, nullptr);
    if (!written) {
      state.SkipWithError("render failed");
      return;
    }
    frames = *written;
  }
  const double seconds_of_music = static_cast<double>(frames) / 48000.0;
  state.counters["music_s"] = seconds_of_music;
  state.counters["realtime_x"] = benchmark::Counter(seconds_of_music * static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
}

BENCHMARK(BM_RenderDefaultChartToWav)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
