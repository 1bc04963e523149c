// The player session's costs side by side: reading a 32 KiB player document
// with parse_performance_document and with nlohmann-json's DOM parse of the
// same bytes; a balance edit (the cached composition reshaped) and a compose
// of the default chart; the playback cursor over one 512-frame sub-block
// with an instrument that does nothing (the budget is 1 % of a 10.7 ms
// sub-block, 107 us).

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "base/json/json_writer.hpp"
#include "player-core/document/document_json.hpp"
#include "player-core/session/session_worker.hpp"
#include "player-core/stream/cursor.hpp"

namespace {

using namespace velloran::player;

// A valid document padded to 32 KiB with a key the settings reader passes
// over, as a document written by a later version may carry.
const std::string& document_32k() {
  static const std::string bytes = [] {
    const ChartPreset preset = builtin_chart_preset();
    Document document = new_performance_document(preset);
    for (Settings& take : document.takes) {
      take.chart.clear();
      for (int bar = 0; bar < 32; ++bar) take.chart += bar == 0 ? "Cmaj7 Am7 Dm7 G7" : " | Cmaj7 Am7 Dm7 G7";
      for (std::uint16_t i = 0; i < 16; ++i) take.variations.push_back({{static_cast<std::uint16_t>(i * 8), static_cast<std::uint16_t>(i * 8 + 4)}, i});
      take.sound.patch = InstrumentProgramRef::user({});
    }
    std::string out;
    velloran::base::json::JsonWriter w = velloran::base::json::JsonWriter::compact(out);
    write_document(w, document);
    // Pad the second take's object with an unknown key before its closing brace.
    const std::size_t close = out.rfind("}],\"alternate\"");
    std::string padding = ",\"later\":[";
    while (out.size() + padding.size() < 32768 - 8) padding += "0.125,";
    padding.back() = ']';
    out.insert(close, padding);
    return out;
  }();
  return bytes;
}

void BM_ParsePerformanceDocument32KiB(benchmark::State& state) {
  const std::string& bytes = document_32k();
  const ChartPreset preset = builtin_chart_preset();
  if (!parse_performance_document(bytes, preset)) state.SkipWithError("document does not read");
  for (auto _ : state) {
    auto document = parse_performance_document(bytes, preset);
    benchmark::DoNotOptimize(document);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes.size()));
  state.counters["document_bytes"] = static_cast<double>(bytes.size());
}

void BM_NlohmannDomParse32KiB(benchmark::State& state) {
  const std::string& bytes = document_32k();
  for (auto _ : state) {
    auto value = nlohmann::json::parse(bytes);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes.size()));
}

// What the worker does for a balance edit: the cache holds the composition.
void BM_BalanceEdit(benchmark::State& state) {
  const ChartPreset preset = builtin_chart_preset();
  const TakeComposer composer = arranger_take_composer();
  ScoreCache cache;
  Settings settings = default_settings(preset);
  if (!prepare_score(preset, settings, cache, composer)) state.SkipWithError("default chart does not compose");
  float balance = 0.0f;
  for (auto _ : state) {
    settings.shaping.balance = balance;
    balance = balance > 0.9f ? 0.0f : balance + 0.1f;
    auto score = prepare_score(preset, settings, cache, composer);
    benchmark::DoNotOptimize(score);
  }
}

void BM_ComposeDefaultChart(benchmark::State& state) {
  const ChartPreset preset = builtin_chart_preset();
  const TakeComposer composer = arranger_take_composer();
  const Settings settings = default_settings(preset);
  for (auto _ : state) {
    ScoreCache cache;
    auto score = prepare_score(preset, settings, cache, composer);
    benchmark::DoNotOptimize(score);
  }
}

struct NoOpInstrument {
  std::uint8_t instrument_kind() const { return 0; }
  double sample_rate() const { return 48000.0; }
  void stop_hands(StopMode, void*) {}
  void chase_hands(const PreparedScore&, double, void*) {}
  void dispatch_score_entry(const PreparedScore&, const ScoreEntry& entry, std::size_t, void*) {
    benchmark::DoNotOptimize(entry);
  }
  void render(std::span<float>, std::span<float>) {}
};

void BM_RunCursor512Frames(benchmark::State& state) {
  const ChartPreset preset = builtin_chart_preset();
  ScoreCache cache;
  auto score = prepare_score(preset, default_settings(preset), cache, arranger_take_composer());
  if (!score) {
    state.SkipWithError("default chart does not compose");
    return;
  }
  NoOpInstrument instrument;
  CursorState cursor;
  std::vector<float> left(512), right(512);
  const CursorTransport transport{true, std::nullopt, std::nullopt};
  for (auto _ : state) {
    run_cursor<void>(cursor, instrument, **score, 1, transport, left, right, nullptr);
    benchmark::DoNotOptimize(left.data());
  }
  state.counters["entries"] = static_cast<double>((*score)->entries.size());
  state.counters["budget_us"] = 107.0;
}

BENCHMARK(BM_ParsePerformanceDocument32KiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NlohmannDomParse32KiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BalanceEdit)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ComposeDefaultChart)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RunCursor512Frames)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
