// The delay, room and modulation kinds inside effect documents: each
// compiles and runs at 8, 48 and 96 kHz, without allocating after it is
// built, and `mix` 0 hands the input through bit for bit.

#include <cmath>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fx-core/graph/effect_compile.hpp"
#include "fx-core/graph/effect_document.hpp"
#include "fx-core/graph/effect_runtime.hpp"
#include "graph/effect_documents.hpp"
#include "test-support/counting_allocator.hpp"
#include "graph/effect_runs.hpp"

namespace velloran::fx {
namespace {

// `kind` is raw JSON, so a plain kind brings its own quotes and one with a payload is an object.
// Schema 18 is the newest that validation accepts, which lets one template serve old and new kinds
// alike.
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
  // Values in a braced list are evaluated from left to right, so left always takes the earlier
  // draw and a seed gives the same frames each time.
  for (StereoFrame& f : frames) f = {draw(engine), draw(engine)};
  return frames;
}

struct KindRate {
  std::string kind;  // JSON form
  float rate;
};

// Test names may hold only letters, digits and underscores. {"phaser":{"stages":2}} becomes
// phaserstages2, and keeping the digits is what stops it clashing with the 12-stage case.
std::string kind_name(const std::string& json) {
  std::string name;
  for (const char c : json) {
    // The cast is needed because isalnum is undefined for a negative char.
    if (std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_') name += c;
  }
  return name;
}

class KindInDocument : public ::testing::TestWithParam<KindRate> {};

TEST_P(KindInDocument, RunsFiniteFramesWithoutAllocating) {
  // The runtime and the noise are both made before the scope opens, so only allocations made while
  // processing or resetting are counted.
  EffectRuntime runtime = runtime_for(single_node(GetParam().kind), GetParam().rate);
  const std::vector<StereoFrame> input = noise(2048, 11);
  double energy = 0;
  {
    velloran::test::AllocationScope scope;
    for (const StereoFrame& in : input) {
      const StereoFrame out = process_effect_frame(runtime, in);
      ASSERT_TRUE(std::isfinite(out.left) && std::isfinite(out.right));
      energy += static_cast<double>(out.left) * out.left;
    }
    reset_effect_runtime(runtime, false);
    // Runs on after the reset, so that a buffer allocated again on first use would be counted too.
    for (std::size_t i = 0; i < 64; ++i) process_effect_frame(runtime, input[i]);
    // Read inside the block, while the scope is still counting.
    EXPECT_EQ(scope.allocations(), 0u);
  }
  EXPECT_GT(energy, 0.0);
  // After a reset, silence in gives silence out.
  reset_effect_runtime(runtime, true);
  // The noise above has filled the delay lines and filters, so anything the reset left behind that
  // reaches the output within 256 frames breaks the exact zeros.
  for (int i = 0; i < 256; ++i) {
    const StereoFrame out = process_effect_frame(runtime, {0.0f, 0.0f});
    ASSERT_EQ(out.left, 0.0f);
    ASSERT_EQ(out.right, 0.0f);
  }
}

// Each kind gives three cases: the 14 kinds listed below make 42.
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
                                                         R"("stereo_detune")", R"("rotary_speaker")",
                                                         R"("harmonic_drive")"})),
                         [](const auto& info) {
                           // The rate is cut to an integer because a decimal point is not allowed
                           // in a test name: 8000.0f gives At8000.
                           return fmt::format("{}At{}", kind_name(info.param.kind),
                                              static_cast<int>(info.param.rate));
                         });

// Adds 44.1 kHz, where times in milliseconds rarely come to whole frames: 1 ms is 44.1 of them.
std::vector<KindRate> four_rates(const std::vector<std::string>& kinds) {
  std::vector<KindRate> cases;
  for (const std::string& kind : kinds) {
    for (const float rate : {8000.0f, 44100.0f, 48000.0f, 96000.0f}) cases.push_back({kind, rate});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(TimeKinds, KindInDocument,
                         ::testing::ValuesIn(four_rates({R"({"echo":{"maximum_delay_ms":1}})",
                                                         R"({"echo":{"maximum_delay_ms":5000}})", R"("reverb")",
                                                         R"("linked_bus_dynamics")"})),
                         [](const auto& info) {
                           return fmt::format("{}At{}", kind_name(info.param.kind),
                                              static_cast<int>(info.param.rate));
                         });

// GoogleTest pairs tests with parameters at startup, so this also runs for both lists above, even
// though it is defined after them.
TEST_P(KindInDocument, BuildsExactlyTheAllocationsItsStorageCounts) {
  auto document = parse_effect_document(single_node(GetParam().kind));
  ASSERT_TRUE(document.has_value());
  auto compiled = compile_effect_graph(*document, GetParam().rate);
  ASSERT_TRUE(compiled.has_value());
  // The plan is made at compile time, without building anything. Equality is asked for, so a plan
  // that counts too many blocks fails just like one that counts too few.
  const std::uint64_t planned = compiled->storage.allocations;
  const std::int64_t runtime_blocks = effect_runs::runtime_allocations(*compiled);
  EXPECT_EQ(runtime_blocks, static_cast<std::int64_t>(planned));
}

TEST(StereoDelayInDocument, OneBeatAtTheRuntimeTempoIs500ms) {
  // With mix at 1 no dry signal gets through, and with no feedback or modulation the impulse comes
  // back once, at a fixed time. The first nonzero left sample is then the delay itself.
  EffectRuntime runtime = runtime_for(
      single_node(R"("stereo_delay")", R"({"left_beats":1,"feedback":0,"mod_depth_ms":0,"mix":1})"), 48000.0f);
  long arrival = -1;
  // The loop runs past the expected 24000 so that a late echo gets reported with its real
  // position. If nothing arrives, the result stays at -1.
  for (long i = 0; i < 30000 && arrival < 0; ++i) {
    const StereoFrame out = process_effect_frame(runtime, {i == 0 ? 1.0f : 0.0f, 0.0f});
    if (out.left != 0.0f) arrival = i;
  }
  // 500 ms at 48000 Hz is 24000 frames, which puts the tempo at 120 beats a minute.
  EXPECT_EQ(arrival, 24000);
}

class MixZero : public ::testing::TestWithParam<KindRate> {};

TEST_P(MixZero, ReturnsTheInputBitForBit) {
  EffectRuntime runtime = runtime_for(single_node(GetParam().kind, R"({"mix":0})"), GetParam().rate);
  for (const StereoFrame& in : noise(4096, 5)) {
    const StereoFrame out = process_effect_frame(runtime, in);
    // Exact equality, so a dry path that rounds, or a wet path that adds even a tiny amount,
    // fails.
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

// The echo and the reverb also run at 44.1 kHz here, as they do in the list for the tests above.
INSTANTIATE_TEST_SUITE_P(TimeKinds, MixZero,
                         ::testing::ValuesIn(four_rates({R"({"echo":{"maximum_delay_ms":800}})", R"("reverb")"})),
                         [](const auto& info) {
                           return fmt::format("{}At{}", kind_name(info.param.kind),
                                              static_cast<int>(info.param.rate));
                         });

// Every key of the kind at `share` of its range fitted to the rate.
EffectParameterMap keys_at(const EffectKind& kind, double share, float rate) {
  EffectParameterMap parameters;
  for (const EffectParameterDescriptor& d : describe_effect_parameters(kind)) {
    // Ranges may depend on the rate. Validation accepts the listed range, but an end of that range
    // need not suit a low rate such as 8 kHz.
    const EffectParameterDescriptor fitted = resolve_effect_parameter_domain(d, rate).value();
    // A full share takes the maximum directly, since minimum + (maximum - minimum) can round to
    // slightly more than the maximum and be refused.
    double value = share >= 1.0 ? fitted.maximum : fitted.minimum + (fitted.maximum - fitted.minimum) * share;
    // Keys that count things must be whole: a chorus with 2.5 voices does not validate.
    if (fitted.whole_number) value = std::trunc(value);
    parameters[d.key] = value;
  }
  return parameters;
}

struct ExtremeCase {
  std::string name;
  double share;  // of each key's range
  float rate;
};
class ServedKindsChain : public ::testing::TestWithParam<ExtremeCase> {};

TEST_P(ServedKindsChain, RunsFiniteWithEveryKeyAtAnEnd) {
  // The list order is the order of the chain. Each node also hears the input directly, so a quiet
  // stage does not starve the ones after it.
  const std::vector<EffectKind> kinds = {
      EffectKind::unit(EffectKindTag::StereoWidth), EffectKind::soft_clipper(SoftClipperMode::Asymmetric),
      EffectKind::unit(EffectKindTag::Chorus),      EffectKind::phaser(12),
      EffectKind::unit(EffectKindTag::StereoDelay), EffectKind::unit(EffectKindTag::RoomReverb),
      EffectKind::unit(EffectKindTag::Flanger),     EffectKind::unit(EffectKindTag::RotarySpeaker),
      EffectKind::unit(EffectKindTag::StereoPhaser), EffectKind::unit(EffectKindTag::AcousticRoom),
      EffectKind::unit(EffectKindTag::StereoDetune), EffectKind::echo(1000.0f),
      EffectKind::unit(EffectKindTag::Reverb), EffectKind::unit(EffectKindTag::LinkedBusDynamics),
      EffectKind::unit(EffectKindTag::HarmonicDrive), EffectKind::unit(EffectKindTag::Saturation)};
  EffectDocument doc{18, {test::input_node(0)}, 0};
  // Ids start at 1 because the input holds 0, hence kinds[i - 1].
  for (std::uint32_t i = 1; i <= kinds.size(); ++i) {
    // 4 and -4 are the largest gains a connection may have. For node 1 both connections read the
    // input, so they cancel and it is fed silence; from node 2 on, the previous stage and the
    // input are mixed at full gain.
    doc.nodes.push_back(test::node(i, kinds[i - 1], keys_at(kinds[i - 1], GetParam().share, GetParam().rate),
                                   {{i - 1, 4.0}, {0, -4.0}}));
  }
  doc.output = static_cast<std::uint32_t>(kinds.size());
  auto compiled = compile_effect_graph(doc, GetParam().rate);
  ASSERT_TRUE(compiled.has_value()) << compiled.error().display();
  EffectRuntime runtime = instantiate_effect_runtime(std::move(*compiled));
  for (const StereoFrame& in : noise(8192, 17)) {
    const StereoFrame out = process_effect_frame(runtime, in);
    ASSERT_TRUE(std::isfinite(out.left) && std::isfinite(out.right));
    // Checks the stages in between as well, since a later one that bounds its signal could turn an
    // infinity back into a finite output.
    for (const StereoFrame& node : runtime.outputs) ASSERT_TRUE(std::isfinite(node.left) && std::isfinite(node.right));
  }
}

// Both ends are run at 8 and 96 kHz, and the maxima once more at 384 kHz, where delays of a given
// length in time take the most frames.
INSTANTIATE_TEST_SUITE_P(Ends, ServedKindsChain,
                         ::testing::Values(ExtremeCase{"MinimaAt8kHz", 0.0, 8000.0f},
                                           ExtremeCase{"MaximaAt8kHz", 1.0, 8000.0f},
                                           ExtremeCase{"MinimaAt96kHz", 0.0, 96000.0f},
                                           ExtremeCase{"MaximaAt96kHz", 1.0, 96000.0f},
                                           ExtremeCase{"MaximaAt384kHz", 1.0, 384000.0f}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace velloran::fx
