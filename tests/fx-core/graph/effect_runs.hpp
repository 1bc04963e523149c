#pragma once

// What the processor tests share: a document read from its text, one node
// of a kind fed by the input, a compiled and instantiated runtime, seeded
// noise frames, and the heap blocks a runtime holds once built.

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fx-core/graph/effect_compile.hpp"
#include "fx-core/graph/effect_document.hpp"
#include "fx-core/graph/effect_runtime.hpp"
#include "test-support/counting_allocator.hpp"

namespace velloran::fx::effect_runs {

inline EffectDocument parse(const std::string& json) {
  auto document = parse_effect_document(json);
  if (!document) ADD_FAILURE() << document.error().display() << " for " << json;
  return document ? *document : EffectDocument{};
}

// Input node 0 into one node of `kind` (its JSON form: a quoted name or an
// object), which is the output.
inline std::string single_kind_node(const std::string& kind, const std::string& parameters = "{}") {
  return fmt::format(
      R"({{"schema_version":18,"nodes":[{{"id":0,"kind":"input"}},)"
      R"({{"id":1,"kind":{},"parameters":{},"inputs":[{{"source":0,"gain":1}}]}}],"output":1}})",
      kind, parameters);
}

inline EffectRuntime run(const std::string& json, float rate = 48000.0f) {
  auto compiled = compile_effect_graph(parse(json), rate);
  if (!compiled) {
    ADD_FAILURE() << compiled.error().display();
    return {};
  }
  return instantiate_effect_runtime(std::move(*compiled));
}

inline std::vector<StereoFrame> noise(std::size_t count, std::uint32_t seed, float scale = 0.5f) {
  std::mt19937 engine(seed);
  std::uniform_real_distribution<float> draw(-scale, scale);
  std::vector<StereoFrame> frames(count);
  for (StereoFrame& f : frames) f = {draw(engine), draw(engine)};
  return frames;
}

// The heap blocks a runtime instantiated from a copy of `compiled` holds,
// with the consumed copy's blocks given back: what its storage plan counts.
inline std::int64_t runtime_allocations(const CompiledEffectGraph& compiled) {
  std::int64_t copy_blocks = 0;
  std::optional<CompiledEffectGraph> copy;
  {
    velloran::test::LiveAllocationScope scope;
    copy.emplace(compiled);
    copy_blocks = scope.allocations();
  }
  velloran::test::LiveAllocationScope scope;
  const EffectRuntime runtime = instantiate_effect_runtime(std::move(*copy));
  copy.reset();
  return scope.allocations() + copy_blocks;
}

}  // namespace velloran::fx::effect_runs
