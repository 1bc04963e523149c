#pragma once

// What the processor tests share: a document read from its text, one node
// of a kind fed by the input, a compiled and instantiated runtime, and
// seeded noise frames.

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fx-core/graph/effect_compile.hpp"
#include "fx-core/graph/effect_document.hpp"
#include "fx-core/graph/effect_runtime.hpp"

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

}  // namespace velloran::fx::effect_runs
