// Reading and writing one document of about 20 MB (nested objects,
// 2,097,152 numbers, escaped strings) with the own JSON code and with
// nlohmann-json on the same bytes. Compare Own* with Nlohmann* side by side.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <random>
#include <string>

#include "base/json/json_reader.hpp"
#include "base/json/json_record.hpp"
#include "base/json/json_writer.hpp"

namespace {

using namespace velloran::base::json;

// Measures JSON reading and writing on one generated document held in memory. The first benchmark
// to ask for it builds the text, and later ones share the same string, so generation stays outside
// every timed loop. The read benchmarks parse or skip those bytes on each pass, while the write
// benchmarks parse once beforehand and time only serialization. All report throughput against the
// size of the shared document.
constexpr int kTracks = 2048;
constexpr int kValuesPerTrack = 1024;  // 2,097,152 numbers in all

const std::string& document() {
  // A function-local static is built once, and the fixed seed repeats the same draws on each run.
  static const std::string bytes = [] {
    std::mt19937 random(5);
    std::uniform_int_distribution<int> steps(-4096, 4096);
    std::string out;
    JsonWriter w(out, "");
    w.begin_object();
    w.key("tracks");
    w.begin_array();
    for (int t = 0; t < kTracks; ++t) {
      w.begin_object();
      w.key("name");
      // Mixes quotes, a tab, a backslash and a control character, which JSON must escape, with a
      // two-byte UTF-8 letter and a slash, which may stay as they are.
      w.string("track \"" + std::to_string(t) + "\"\t\xC3\xA9\\ /\x01");
      w.key("meta");
      w.begin_object();
      w.key("id");
      w.unsigned_integer(static_cast<std::uint64_t>(t));
      w.key("gain");
      w.f32(static_cast<float>(steps(random)) / 64.0f);
      w.end_object();
      w.key("values");
      w.begin_array();
      // Dividing by 16 is exact in binary, so values run from -256 to 256 with at most four
      // decimals: 37 gives 2.3125.
      for (int v = 0; v < kValuesPerTrack; ++v) w.f32(static_cast<float>(steps(random)) / 16.0f);
      w.end_array();
      w.end_object();
    }
    w.end_array();
    w.end_object();
    return out;
  }();
  return bytes;
}

void OwnRead(benchmark::State& state) {
  const std::string& bytes = document();
  for (auto _ : state) {
    // The tree is also destroyed within the pass, so freeing it counts towards the time.
    auto value = read_document(bytes, [](JsonReader& r) { return r.read_value(); });
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes.size()));
  state.counters["document_bytes"] = static_cast<double>(bytes.size());
}

// What record readers do: pull the tokens without building a tree.
void OwnPull(benchmark::State& state) {
  const std::string& bytes = document();
  for (auto _ : state) {
    // Skipping consumes the reader's input, so each pass starts a new one.
    JsonReader r(bytes);
    auto result = r.skip_value();
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes.size()));
}

void NlohmannRead(benchmark::State& state) {
  const std::string& bytes = document();
  for (auto _ : state) {
    auto value = nlohmann::json::parse(bytes);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes.size()));
}

void OwnWrite(benchmark::State& state) {
  const std::string& bytes = document();
  auto value = read_document(bytes, [](JsonReader& r) { return r.read_value(); });
  for (auto _ : state) {
    // Starting from an empty string puts the buffer's growth into the measured time.
    std::string out;
    JsonWriter w(out, "");
    write_json_value(w, *value);
    benchmark::DoNotOptimize(out);
  }
  // Counts the shared document's size rather than that of out, so both writers' rates have the
  // same basis.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes.size()));
}

void NlohmannWrite(benchmark::State& state) {
  const std::string& bytes = document();
  auto value = nlohmann::json::parse(bytes);
  for (auto _ : state) {
    // An indent of 0 still breaks lines between elements; only a negative indent gives the compact
    // form.
    std::string out = value.dump(0);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes.size()));
}

BENCHMARK(OwnRead)->Unit(benchmark::kMillisecond);
BENCHMARK(OwnPull)->Unit(benchmark::kMillisecond);
BENCHMARK(NlohmannRead)->Unit(benchmark::kMillisecond);
BENCHMARK(OwnWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(NlohmannWrite)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
