// Reading and writing a full effect document: 64 nodes of all kinds in turn,
// each with every key of its kind set, and 256 connections. Compare
// EffectRead (which also validates) and EffectWrite with NlohmannParse of
// the same bytes.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "fx-core/graph/effect_document.hpp"

namespace {

using namespace velloran::fx;

// Kinds that carry an argument need their own factory call; the remaining tags go through unit in
// the default branch, so a new kind with an argument needs a case here.
EffectKind kind_for(EffectKindTag tag) {
  switch (tag) {
    case EffectKindTag::Echo: return EffectKind::echo(2400.5f);
    case EffectKindTag::Phaser: return EffectKind::phaser(8);
    case EffectKindTag::Equalizer: return EffectKind::equalizer(EqualizerMode::Peak);
    case EffectKindTag::SoftClipper: return EffectKind::soft_clipper(SoftClipperMode::Tanh);
    case EffectKindTag::Expander: return EffectKind::expander(ExpanderLookahead::Short);
    default: return EffectKind::unit(tag);
  }
}

EffectDocument full_document() {
  // The 63 matches the id of the last node the loop below adds.
  EffectDocument document{18, {}, 63};
  document.nodes.push_back(EffectNodeSpec{0, EffectKind::unit(EffectKindTag::Input), {}, {}});
  std::size_t connections = 0;
  for (std::uint32_t id = 1; id < 64; ++id) {
    EffectNodeSpec node;
    node.id = id;
    // Tags run from 1 to kEffectKindCount - 1 and then restart at 1, so value 0 never comes up: id
    // 1 gets tag 1.
    node.kind = kind_for(static_cast<EffectKindTag>(1 + (id - 1) % (kEffectKindCount - 1)));
    for (const EffectParameterDescriptor& d : describe_effect_parameters(node.kind)) {
      // The fraction grows from 0.18 at id 1 to 0.80 at id 63, so values stay inside the range and
      // differ between nodes of one kind.
      double value = d.minimum + (d.maximum - d.minimum) * (0.17 + 0.01 * id);
      if (d.whole_number) value = static_cast<double>(static_cast<std::int64_t>(value));
      node.parameters[d.key] = value;
    }
    // Four inputs each from earlier nodes, five for the last four: 256.
    const std::size_t inputs = id >= 60 ? 5 : 4;
    for (std::size_t k = 0; k < inputs; ++k) {
      // The source reduces to 13k mod id, which is always below id, so no cycle can form. Node 5
      // reads 0, 3, 1 and 4; node 1 reads node 0 four times. Gains fall from 0.247 to 0.049 and
      // stay positive.
      node.inputs.push_back({static_cast<std::uint32_t>((id * 7 + k * 13) % id), 0.25 - 0.003 * double(k + id)});
    }
    connections += inputs;
    document.nodes.push_back(std::move(node));
  }
  // 59 nodes with 4 inputs plus 4 nodes with 5 make 236 + 20 = 256; a changed count stops the run.
  if (connections != 256) std::abort();
  return document;
}

const EffectDocument& document() {
  static const EffectDocument value = full_document();
  return value;
}

const std::string& bytes() {
  // Built once, on the first call. Each benchmark calls this before its loop, so building and
  // writing the document are not timed.
  static const std::string text = [] {
    auto written = write_effect_document_json(document());
    if (!written) std::abort();
    return *written;
  }();
  return text;
}

void EffectRead(benchmark::State& state) {
  const std::string& text = bytes();
  for (auto _ : state) {
    auto read = parse_effect_document(text);
    if (!read) state.SkipWithError("the document did not read");
    benchmark::DoNotOptimize(read);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void NlohmannParse(benchmark::State& state) {
  const std::string& text = bytes();
  for (auto _ : state) {
    auto value = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void EffectWrite(benchmark::State& state) {
  const std::string& text = bytes();
  for (auto _ : state) {
    // The result needs no check here, because bytes() has already aborted if this document cannot
    // be written.
    auto written = write_effect_document_json(document());
    benchmark::DoNotOptimize(written);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

}  // namespace

BENCHMARK(EffectRead)->Unit(benchmark::kMicrosecond);
BENCHMARK(NlohmannParse)->Unit(benchmark::kMicrosecond);
BENCHMARK(EffectWrite)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
