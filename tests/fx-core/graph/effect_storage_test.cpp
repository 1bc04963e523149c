/*
 * Checks the byte estimate for the sample buffers of an effect graph. A bare document built from a
 * list of kinds goes to the estimator with a starting byte count and a sample rate. The answer is
 * the starting count plus what each node needs, or an error for a bad rate, a bad shape or a total
 * over the limit. The documents here have no input node and no connections, which the estimate
 * does not ask for.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fx-core/graph/effect_compile.hpp"

namespace velloran::fx {
namespace {

// Ids count up from 0 in list order. Nodes get no parameters, so the kind and the rate alone
// decide their size.
EffectDocument nodes_of(const std::vector<EffectKind>& kinds) {
  EffectDocument document;
  document.schema_version = 18;
  std::uint32_t id = 0;
  for (const EffectKind& kind : kinds) {
    EffectNodeSpec node;
    node.id = id++;
    node.kind = kind;
    document.nodes.push_back(node);
  }
  return document;
}

struct StorageCase {
  std::string name;
  EffectKind kind;
  float rate;
  std::uint64_t bytes;
};
class SampleStorage : public ::testing::TestWithParam<StorageCase> {};

TEST_P(SampleStorage, BytesOfANodesBuffers) {
  // Starting from 100 shows that the estimate adds to the count it is given: the short echo comes
  // to 100 + 8 x 12 + 32 = 228.
  const auto bytes = estimate_effect_storage(nodes_of({GetParam().kind}), 100, GetParam().rate);
  ASSERT_TRUE(bytes.has_value()) << bytes.error().display();
  EXPECT_EQ(*bytes, 100 + GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, SampleStorage,
    ::testing::Values(
        StorageCase{"Gain", EffectKind::unit(EffectKindTag::Gain), 48000.0f, 0},
        // ceil(800 x 48) = 38400 frames of 8 bytes, plus 32.
        StorageCase{"Echo", EffectKind::echo(800.0f), 48000.0f, 8 * 38400 + 32},
        // One millisecond at 8000 Hz is 8 frames: the floor of 12 holds.
        StorageCase{"ShortEchoHoldsTwelveFrames", EffectKind::echo(1.0f), 8000.0f, 8 * 12 + 32},
        StorageCase{"Chorus", EffectKind::unit(EffectKindTag::Chorus), 48000.0f, 8 * (2880 + 8)},
        StorageCase{"Phaser", EffectKind::phaser(6), 48000.0f, 32 * 6},
        StorageCase{"StereoDelay", EffectKind::unit(EffectKindTag::StereoDelay), 48000.0f, 2 * 4 * 96291},
        StorageCase{"Flanger", EffectKind::unit(EffectKindTag::Flanger), 8000.0f, 2 * 4 * 163},
        // Two sets of four rotor lines of ceil(359.65) + 3 samples.
        StorageCase{"RotarySpeakerCountsTwice", EffectKind::unit(EffectKindTag::RotarySpeaker), 48000.0f,
                    2 * 4 * 4 * 363}),
    [](const auto& info) { return info.param.name; });

TEST(SampleStorage, PhaserStagesOutsideTheirRangeAreAShapeMismatch) {
  const auto bytes = estimate_effect_storage(nodes_of({EffectKind::phaser(13)}), 0, 48000.0f);
  ASSERT_FALSE(bytes.has_value());
  EXPECT_EQ(bytes.error(), EffectGraphError::storage(dsp::StorageLayoutError::InvalidShape));
}

TEST(SampleStorage, SixtyFourMebibytesAtMost) {
  // A pattern delay at 384 kHz holds 2 x 4 x 2304003 bytes: three fit, four do not.
  const EffectKind pattern = EffectKind::unit(EffectKindTag::PatternDelay);
  const auto three = estimate_effect_storage(nodes_of({pattern, pattern, pattern}), 0, 384000.0f);
  ASSERT_TRUE(three.has_value());
  // That is 55296072 bytes, under the 67108864 of 64 MiB. A fourth delay would make it 73728096.
  EXPECT_EQ(*three, 3u * 8 * 2304003);
  const auto four = estimate_effect_storage(nodes_of({pattern, pattern, pattern, pattern}), 0, 384000.0f);
  EXPECT_EQ(four.error(), EffectGraphError::limit_exceeded());
  EXPECT_EQ(estimate_effect_storage(nodes_of({}), kMaximumEffectSampleBytes, 48000.0f).value(),
            kMaximumEffectSampleBytes);
  // The limit itself is allowed. One byte more is refused even when no node adds anything.
  EXPECT_EQ(estimate_effect_storage(nodes_of({}), kMaximumEffectSampleBytes + 1, 48000.0f).error(),
            EffectGraphError::limit_exceeded());
}

TEST(SampleStorage, TheRateIsCheckedFirst) {
  // Thirteen stages would be a shape error at a good rate, so getting the rate error proves the
  // order.
  EXPECT_EQ(estimate_effect_storage(nodes_of({EffectKind::phaser(13)}), 0, 7999.0f).error(),
            EffectGraphError::invalid_sample_rate());
}

}  // namespace
}  // namespace velloran::fx
