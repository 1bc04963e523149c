#include "synth-core/synth/wavetable/wavetable_bank.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace velloran::synth {
namespace {

WavetableSpec bank(WavetableId id, std::size_t frames, std::size_t length, float value = 0.25f) {
  return {id, std::vector<std::vector<float>>(frames, std::vector<float>(length, value))};
}

struct ValidationCase {
  const char* name;
  std::vector<WavetableSpec> banks;
  const char* error;  // null when the banks pass
};

class WavetableValidation : public ::testing::TestWithParam<ValidationCase> {};

TEST_P(WavetableValidation, FirstFailureDecides) {
  const ValidationCase& c = GetParam();
  const auto result = validate_wavetable_frames(c.banks);
  if (c.error == nullptr) {
    EXPECT_TRUE(result.has_value()) << result.error();
  } else {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.error);
  }
}

std::vector<WavetableSpec> seventeen_banks() {
  // Every bank is also malformed: the count is checked before anything else.
  std::vector<WavetableSpec> banks;
  for (WavetableId id = 0; id < 17; ++id) banks.push_back(bank(0, 0, 300));
  return banks;
}

WavetableSpec with_value(WavetableSpec spec, std::size_t frame, std::size_t i, float v) {
  spec.frames[frame][i] = v;
  return spec;
}

WavetableSpec with_frame(WavetableSpec spec, std::vector<float> frame) {
  spec.frames.push_back(std::move(frame));
  return spec;
}

const float kInf = std::numeric_limits<float>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Cases, WavetableValidation,
    ::testing::Values(
        ValidationCase{"none", {}, nullptr},
        ValidationCase{"seventeen_banks", seventeen_banks(), "at most 16 wavetable banks"},
        ValidationCase{"duplicate_identity_with_other_content",
                       {bank(4, 1, 256), bank(2, 1, 512), bank(4, 2, 1024)},
                       "duplicate wavetable identity"},
        ValidationCase{"no_frames", {bank(1, 0, 256)}, "expected 1..=32 wavetable frames"},
        ValidationCase{"thirty_three_frames", {bank(1, 33, 256)}, "expected 1..=32 wavetable frames"},
        ValidationCase{"frame_of_300", {bank(1, 1, 300)},
                       "wavetable frame size must be a power of two in 256..=4096"},
        ValidationCase{"frame_of_384", {bank(1, 1, 384)},
                       "wavetable frame size must be a power of two in 256..=4096"},
        ValidationCase{"frame_of_8192", {bank(1, 1, 8192)},
                       "wavetable frame size must be a power of two in 256..=4096"},
        ValidationCase{"frame_of_128", {bank(1, 1, 128)},
                       "wavetable frame size must be a power of two in 256..=4096"},
        ValidationCase{"frame_of_512", {bank(1, 1, 512)}, nullptr},
        ValidationCase{"two_full_banks", {bank(1, 32, 1024), bank(2, 32, 1024)}, nullptr},
        ValidationCase{"one_frame_more_than_the_total",
                       {bank(1, 32, 1024), bank(2, 32, 1024), bank(3, 1, 256)},
                       "at most 65536 wavetable source samples"},
        ValidationCase{"total_counted_in_identity_order",
                       {bank(9, 1, 256, 9.0f), bank(1, 32, 1024), bank(2, 32, 1024)},
                       "at most 65536 wavetable source samples"},
        ValidationCase{"unequal_frames", {with_frame(bank(1, 1, 256), std::vector<float>(512))},
                       "wavetable frames must have equal sizes and finite samples in +/-4"},
        ValidationCase{"sample_of_four", {with_value(bank(1, 2, 256), 1, 7, 4.0f)}, nullptr},
        ValidationCase{"sample_above_four", {with_value(bank(1, 2, 256), 1, 7, 4.0001f)},
                       "wavetable frames must have equal sizes and finite samples in +/-4"},
        ValidationCase{"infinite_sample", {with_value(bank(1, 2, 256), 0, 0, -kInf)},
                       "wavetable frames must have equal sizes and finite samples in +/-4"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WavetableValidation, ReturnsTheBanksInIdentityOrder) {
  const std::vector<WavetableSpec> banks = {bank(7, 1, 256), bank(3, 1, 256), bank(5, 1, 256)};
  const auto ordered = validate_wavetable_frames(banks);
  ASSERT_TRUE(ordered.has_value());
  ASSERT_EQ(ordered->size(), 3u);
  EXPECT_EQ((*ordered)[0], &banks[1]);
  EXPECT_EQ((*ordered)[1], &banks[2]);
  EXPECT_EQ((*ordered)[2], &banks[0]);
}

TEST(WavetablePlan, SizesOfTheLevelsAndFrames) {
  const WavetableSpec spec = bank(1, 3, 256);
  const auto plan = plan_wavetable_bank(spec);
  ASSERT_TRUE(plan.has_value());
  EXPECT_EQ(plan->spec, &spec);
  EXPECT_EQ(plan->levels, 7u);
  EXPECT_EQ(plan->level_table_bytes, 224u);
  EXPECT_EQ(plan->frame_count, 3u);
  EXPECT_EQ(plan->frame_table_bytes, 48u);
  EXPECT_EQ(plan->frame_bytes, 1024u);
  EXPECT_EQ(plan->payload_bytes, (4u * 256 + 16) * 3 * 7 + 32 * 7);
  EXPECT_EQ(plan->allocations, 7u * 4 + 1);

  const WavetableSpec large = bank(2, 16, 4096);
  const auto large_plan = plan_wavetable_bank(large);
  ASSERT_TRUE(large_plan.has_value());
  EXPECT_EQ(large_plan->levels, 11u);
}

TEST(WavetablePlan, RefusesShapesTheValidatorRefuses) {
  for (const WavetableSpec& spec :
       {bank(1, 0, 256), bank(1, 33, 256), bank(1, 1, 300), bank(1, 32, 4096),
        with_value(bank(1, 1, 256), 0, 3, std::numeric_limits<float>::quiet_NaN()),
        with_frame(bank(1, 1, 256), std::vector<float>(257))}) {
    const auto plan = plan_wavetable_bank(spec);
    ASSERT_FALSE(plan.has_value());
    EXPECT_EQ(plan.error(), WavetablePlanError::InvalidShape);
  }
}

TEST(WavetablePlan, LevelHarmonicsHalveDownToOne) {
  EXPECT_EQ(wavetable_level_harmonics(256, 7), (std::vector<std::uint64_t>{127, 63, 31, 15, 7, 3, 1}));
  const auto h = wavetable_level_harmonics(2048, 12);
  EXPECT_EQ(h.front(), 1023u);
  EXPECT_EQ(h[1], 511u);
  EXPECT_EQ(h[10], 1u);
  EXPECT_EQ(h[11], 1u);
}

}  // namespace
}  // namespace velloran::synth
