// Opening an 8 MiB performance file: import_performance_file (bare-document
// attempt, envelope read, document and insert checks) beside nlohmann-json's
// DOM parse of the same bytes. Compare the two side by side.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <string>

#include "player-core/document/performance_file.hpp"

namespace {

using namespace velloran::player;

// An envelope at the 8 MiB limit: a plug-in state that fills the file.
const std::string& envelope_8mib() {
  // Exports twice: first with empty state strings to measure everything around them, then with
  // strings that fill the remaining room. If the second export fails, the result is an empty
  // string, which the import benchmark checks for.
  static const std::string bytes = [] {
    const ChartPreset preset = builtin_chart_preset();
    SavedPerformance performance{new_performance_document(preset), InsertState{}};
    InsertState& insert = *performance.insert;
    insert = {"0123456789abcdef0123456789abcdef", "Plug", "Maker", false, "", ""};
    auto small = export_performance_file(performance, preset);
    const std::size_t room = kMaxPerformanceFileBytes - small.value_or("").size();
    // Base64 text comes in groups of four characters, so both lengths are rounded down to
    // multiples of 4. A room of 1003 gives 501 / 4 * 4 = 500 for the component and 503 / 4 * 4 =
    // 500 for the controller, leaving 3 bytes unused.
    const std::size_t component = room / 2 / 4 * 4;
    const std::size_t controller = (room - component) / 4 * 4;
    // 'Q' and 'A' are both in the base64 alphabet and need no JSON escaping, so each character
    // adds one byte to the file.
    insert.component_base64.assign(component, 'Q');
    insert.controller_base64.assign(controller, 'A');
    return export_performance_file(performance, preset).value_or("");
  }();
  return bytes;
}

void BM_ImportPerformanceFile8MiB(benchmark::State& state) {
  const std::string& bytes = envelope_8mib();
  const ChartPreset preset = builtin_chart_preset();
  // One import before the loop proves that the envelope is accepted; otherwise the benchmark would
  // time the rejection path.
  if (bytes.empty() || !import_performance_file(bytes, preset)) {
    state.SkipWithError("envelope does not import");
    return;
  }
  for (auto _ : state) {
    auto performance = import_performance_file(bytes, preset);
    benchmark::DoNotOptimize(performance);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes.size()));
  state.counters["file_bytes"] = static_cast<double>(bytes.size());
}

void BM_NlohmannDomParse8MiB(benchmark::State& state) {
  const std::string& bytes = envelope_8mib();
  for (auto _ : state) {
    auto value = nlohmann::json::parse(bytes);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes.size()));
}

BENCHMARK(BM_ImportPerformanceFile8MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannDomParse8MiB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
