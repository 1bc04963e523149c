// Reading and writing the largest patch document: 128 nodes holding every
// parameter of their catalogue list, 512 cables, 2048 modulations, 8 macros
// with 512 routes, and all 16 slots of each asset bank filled. Compare
// PatchRead and PatchWrite with NlohmannParse of the same bytes.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "synth-core/synth/instruments/patch_entry_points.hpp"
#include "synth-core/synth/modular/parameter/parameter_catalogue.hpp"
#include "synth-core/synth/modular/patch/patch.hpp"

namespace {

using namespace velloran::synth;

// Builds the patch deterministically, with no random values, so that runs work on the same
// document and their times can be compared.
Patch largest_patch() {
  Patch patch;
  patch.schema_version = 46;
  patch.name = "largest";
  patch.voice = {{5.0f, 100.0f, 0.5f, 200.0f}, 1.0f, 1.0f};
  const NodeKind kinds[] = {NodeKind::additive(64), NodeKind::spectral_morph(64, 1, SpectralInterpolation::Polar),
                            NodeKind::unison(Waveform::Saw, 16), NodeKind::control_sequencer(32)};
  for (NodeId id = 0; id < 128; ++id) {
    NodeSpec node;
    node.id = id;
    // The four kinds take turns, which gives 32 nodes of each among the 128.
    node.kind = kinds[id % 4];
    for (const ParameterDescriptor& d : list_node_parameters(node.kind)) {
      // The offset grows with the node id: node 0 keeps the defaults and node 127 adds 0.127.
      // Nodes of one kind therefore differ in their values.
      node = with_node_parameter(std::move(node), d.identity, d.default_value + 0.001f * static_cast<float>(id));
    }
    patch.nodes.push_back(std::move(node));
  }
  const MappingValue scale = MappingValue::binary32(0.75f);
  const MappingValue offset = MappingValue::binary32(-0.125f);
  for (std::uint32_t i = 0; i < 512; ++i) {
    // The cables form a ring in which node 127 feeds node 0. With 512 cables over 128 neighbouring
    // pairs, each pair occurs four times.
    patch.cables.push_back({{i % 128, 0}, {(i + 1) % 128, 0}, scale, offset});
  }
  for (std::uint32_t i = 0; i < 2048; ++i) {
    // 7 and 128 have no common factor, so the targets reach every node, each 16 times in 2048
    // entries. For example, i = 19 goes from node 19 to node 133 % 128 = 5.
    patch.modulations.push_back({{i % 128, 0}, {(i * 7) % 128, FixedParameter::Gain}, scale, offset});
  }
  for (std::uint32_t m = 0; m < 8; ++m) {
    MacroSpec macro{m, "macro " + std::to_string(m), MappingValue::binary32(0.5f), {}};
    // 64 routes in each of 8 macros make the 512 routes, aimed at nodes 0 to 63.
    for (std::uint32_t r = 0; r < 64; ++r) macro.routes.push_back({{r, FixedParameter::Gain}, scale});
    patch.macros.push_back(std::move(macro));
  }
  for (std::uint32_t b = 0; b < kMaxAssetBanks; ++b) {
    WavetableSpec table{b, {}};
    for (int f = 0; f < 8; ++f) {
      std::vector<float> frame(2048);
      // A ramp that restarts every 97 points and stays between -0.5 and about 0.49.
      for (std::size_t s = 0; s < frame.size(); ++s) frame[s] = static_cast<float>(s % 97) / 97.0f - 0.5f;
      table.frames.push_back(std::move(frame));
    }
    patch.wavetables.push_back(std::move(table));
    SpectrumSpec spectrum{b, {}};
    for (int f = 0; f < 8; ++f) {
      std::vector<SpectralPartial> frame;
      for (int k = 1; k <= 64; ++k) frame.push_back({static_cast<float>(k), 1.0f / static_cast<float>(k), 0.25f});
      spectrum.frames.push_back(std::move(frame));
    }
    patch.spectra.push_back(std::move(spectrum));
    SampleSpec sample;
    sample.id = b;
    sample.sample_rate = 48000;
    sample.root_frequency = 261.63f;
    sample.channels = 2;
    // The banks split the total PCM limit evenly. Integer division rounds down, so all banks
    // together cannot exceed it.
    sample.pcm.resize(kMaxSamplePcmPoints / kMaxAssetBanks);
    for (std::size_t s = 0; s < sample.pcm.size(); ++s) sample.pcm[s] = static_cast<float>(s % 1013) / 1013.0f;
    patch.samples.push_back(std::move(sample));
  }
  return patch;
}

// Built on the first call and kept for the whole run, so document() and PatchWrite work from the
// same object.
const Patch& patch() {
  static const Patch value = largest_patch();
  return value;
}

// Writes the patch once and shares the bytes among the three benchmarks. Without this text none of
// them has input, so a failed write aborts the process.
const std::string& document() {
  static const std::string bytes = [] {
    auto text = write_patch_json(patch());
    if (!text) std::abort();
    return *text;
  }();
  return bytes;
}

void PatchRead(benchmark::State& state) {
  const std::string& bytes = document();
  for (auto _ : state) {
    auto read = parse_patch_json(bytes);
    if (!read) state.SkipWithError("the document did not read");
    benchmark::DoNotOptimize(read);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void NlohmannParse(benchmark::State& state) {
  const std::string& bytes = document();
  for (auto _ : state) {
    auto value = nlohmann::json::parse(bytes);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void PatchWrite(benchmark::State& state) {
  // Needed only for its size, which turns the write time into a byte rate. Fetching it here also
  // builds the patch before timing starts.
  const std::string& bytes = document();
  for (auto _ : state) {
    auto text = write_patch_json(patch());
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

}  // namespace

BENCHMARK(PatchRead)->Unit(benchmark::kMillisecond);
BENCHMARK(NlohmannParse)->Unit(benchmark::kMillisecond);
BENCHMARK(PatchWrite)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
