// Reading one 16 MiB portable preset (its patch a long list of nodes with
// numbers and texts) with read_portable_preset, beside nlohmann-json's DOM
// parse of the same bytes. Compare ReadPortablePreset with NlohmannDom.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <random>
#include <string>

#include "sound-design-core/preset/portable_preset.hpp"

namespace {

// 16u << 20 is 16 × 1,048,576 = 16,777,216 bytes, the exact length of the text both benchmarks
// read.
constexpr std::size_t kPresetBytes = 16u << 20;

// The text is built on the first call and kept, so both benchmarks parse identical bytes, and each
// fetches it before its timed loop.
const std::string& preset() {
  static const std::string bytes = [] {
    std::mt19937 random(11);
    std::uniform_int_distribution<int> steps(-100000, 100000);
    std::string out =
        "{\"version\":2,\"metadata\":{\"title\":\"Large pad\",\"description\":\"A long patch\\nwith many nodes\","
        "\"tags\":[\"pad\",\"Stra\xc3\x9f" "e\",\"wide\"],\"favorite\":true},"
        "\"effects\":{\"schema_version\":1,\"nodes\":[{\"id\":0,\"kind\":\"input\"}],\"output\":0},"
        "\"patch\":{\"schema_version\":27,\"nodes\":[";
    const std::string tail = "],\"output\":0}}";
    for (std::uint32_t id = 0;; ++id) {
      // The comma leads each node but the first, so dropping the last candidate at the size check
      // leaves no trailing comma.
      std::string node = (id == 0 ? "" : ",");
      node += "{\"id\":" + std::to_string(id) + ",\"name\":\"node \\\"" + std::to_string(id) +
              "\\\" \\u00e9\",\"values\":[";
      for (int v = 0; v < 16; ++v) {
        if (v != 0) node.push_back(',');
        // The digits after the point follow v alone: v = 3 gives 111 % 100, so a step of -523 is
        // written as -523.11.
        node += std::to_string(steps(random)) + "." + std::to_string(v * 37 % 100);
      }
      node += "]}";
      // The tail is counted before the node is appended, so closing the list cannot pass
      // kPresetBytes. The padding below relies on this, as its unsigned subtraction would
      // otherwise wrap.
      if (out.size() + node.size() + tail.size() > kPresetBytes) break;
      out += node;
    }
    out += tail;
    // Trailing spaces are legal JSON whitespace; they fill the gap that is too small for another
    // node.
    out.append(kPresetBytes - out.size(), ' ');
    return out;
  }();
  return bytes;
}

void ReadPortablePreset(benchmark::State& state) {
  const std::string& bytes = preset();
  for (auto _ : state) {
    auto wire = velloran::sound_design::read_portable_preset(bytes);
    // A rejected preset ends the run with the reader's own message instead of timing the failure
    // path.
    if (!wire.has_value()) {
      state.SkipWithError(wire.error().display().c_str());
      return;
    }
    benchmark::DoNotOptimize(wire->patch.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes.size()));
}

void NlohmannDom(benchmark::State& state) {
  const std::string& bytes = preset();
  for (auto _ : state) {
    // The tree is destroyed at the end of each pass, so the time includes freeing it as well as
    // building it.
    auto dom = nlohmann::json::parse(bytes);
    benchmark::DoNotOptimize(dom);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes.size()));
}

BENCHMARK(ReadPortablePreset)->Unit(benchmark::kMillisecond);
BENCHMARK(NlohmannDom)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
