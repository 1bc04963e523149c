// The delay, room and modulation kinds inside effect documents: each
// compiles and runs at 8, 48 and 96 kHz, without allocating after it is
// built, and `mix` 0 hands the input through bit for bit.

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fx-core/graph/effect_compile.hpp"
#include "fx-core/graph/effect_document.hpp"
#include "fx-core/graph/effect_runtime.hpp"
#include "test-support/counting_allocator.hpp"

namespace velloran::fx {
namespace {

std::string single_node(const std::string& kind, const std::string& parameters = "{}") {
  return fmt::format(
      R"({{"schema_version":18,"nodes":[{{"id":0,"kind":"input"}},)"
      R"({{"id":1,"kind":{},"parameters":{},"inputs":[{{"source":0,"gain":1}}]}}],"output":1}})",
      kind, parameters);
}

EffectRuntime runtime_for(const std::string& json, float rate) {
  auto document = parse_effect_document(json);
  EXPECT_TRUE(document.has_value()) << document.error().display() << " for " << json;
  auto compiled = compile_effect_graph(*document, rate);
  EXPECT_TRUE(compiled.has_value()) << compiled.error().display();
  return instantiate_effect_runtime(std::move(*compiled));
}

std::vector<StereoFrame> noise(std::size_t count, std::uint32_t seed) {
  std::mt19937 engine(seed);
  std::uniform_real_distribution<float> draw(-1.0f, 1.0f);
  std::vector<StereoFrame> frames(count);
  for (StereoFrame& f : frames) f = {draw(engine), draw(engine)};
  return frames;
}

struct KindRate {
  std::string kind;  // JSON form
  float rate;
};

std::string kind_name(const std::string& json) {
  std::string name;
  for (const char c : json) {
    if (std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_') name += c;
  }
  return name;
}

class KindInDocument : public ::testing::TestWithParam<KindRate> {};

TEST_P(KindInDocument, RunsFiniteFramesWithoutAllocating) {
  EffectRuntime runtime = runtime_for(single_node(GetParam().kind), GetParam().rate);
  const std::vector<StereoFrame> input = noise(2048, 11);
  double energy = 0;
  {
    test::AllocationScope scope;
    for (const StereoFrame& in : input) {
      const StereoFrame out = process_effect_frame(runtime, in);
      ASSERT_TRUE(std::isfinite(out.left) && std::isfinite(out.right));
      energy += static_cast<double>(out.left) * out.left;
    }
    reset_effect_runtime(runtime, false);
    for (std::size_t i = 0; i < 64; ++i) process_effect_frame(runtime, input[i]);
    EXPECT_EQ(scope.allocations(), 0u);
  }
  EXPECT_GT(energy, 0.0);
  // After a reset, silence in gives silence out.
  reset_effect_runtime(runtime, true);
  for (int i = 0; i < 256; ++i) {
    const StereoFrame out = process_effect_frame(runtime, {0.0f, 0.0f});
    ASSERT_EQ(out.left, 0.0f);
    ASSERT_EQ(out.right, 0.0f);
  }
}

std::vector<KindRate> every_rate(const std::vector<std::string>& kinds) {
  std::vector<KindRate> cases;
  for (const std::string& kind : kinds) {
    for (const float rate : {8000.0f, 48000.0f, 96000.0f}) cases.push_back({kind, rate});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Kinds, KindInDocument,
                         ::testing::ValuesIn(every_rate({R"("stereo_width")", R"({"soft_clipper":{"mode":"cubic"}})",
                                                         R"({"soft_clipper":{"mode":"asymmetric"}})", R"("chorus")",
                                                         R"({"phaser":{"stages":2}})",
                                                         R"({"phaser":{"stages":12}})", R"("stereo_delay")",
                                                         R"("flanger")", R"("room_reverb")",
                                                         R"("acoustic_room")", R"("stereo_phaser")",
                                                         R"("stereo_detune")", R"("rotary_speaker")"})),
                         [](const auto& info) {
                           return fmt::format("{}At{}", kind_name(info.param.kind),
                                              static_cast<int>(info.param.rate));
                         });

class MixZero : public ::testing::TestWithParam<KindRate> {};

TEST_P(MixZero, ReturnsTheInputBitForBit) {
  EffectRuntime runtime = runtime_for(single_node(GetParam().kind, R"({"mix":0})"), GetParam().rate);
  for (const StereoFrame& in : noise(4096, 5)) {
    const StereoFrame out = process_effect_frame(runtime, in);
    ASSERT_EQ(out, in);
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, MixZero, ::testing::ValuesIn(every_rate({R"("chorus")", R"({"phaser":{"stages":4}})",
                                                                   R"("stereo_delay")", R"("flanger")",
                                                                   R"("room_reverb")", R"("acoustic_room")",
                                                                   R"("stereo_phaser")"})),
                         [](const auto& info) {
                           return fmt::format("{}At{}", kind_name(info.param.kind),
                                              static_cast<int>(info.param.rate));
                         });

}  // namespace
}  // namespace velloran::fx
