/*
 * Runs apply_take_rule on settings that already hold sixteen regions and reads back what changed:
 * the chart's own take, or a region appended at the end. Cases that carry an error text must leave
 * the settings untouched. A last test starts from settings with no regions.
 */
#include <gtest/gtest.h>

#include "player-core/session/session_worker.hpp"

namespace velloran::player {
namespace {

using Region = std::optional<std::pair<std::uint16_t, std::uint16_t>>;

// Region i spans beats 4i to 4i + 2 with take 10 + i, so the last one is beats 60 to 62 with take
// 25. The next free take is therefore 26, and the two beats after each region are a gap a case can
// select.
Settings sixteen_regions() {
  Settings settings;
  settings.take = 3;
  for (std::uint16_t i = 0; i < 16; ++i) {
    settings.variations.push_back({{static_cast<std::uint16_t>(i * 4), static_cast<std::uint16_t>(i * 4 + 2)}, 10u + i});
  }
  return settings;
}

struct RuleCase {
  const char* name;
  Region region;
  std::string error;  // empty: accepted
  std::size_t variations;
  std::uint32_t take;  // the settings' take, or the appended region's
};

class TakeRule : public ::testing::TestWithParam<RuleCase> {};

TEST_P(TakeRule, OnSixteenRegions) {
  Settings settings = sixteen_regions();
  const auto result = apply_take_rule(settings, GetParam().region);
  if (!GetParam().error.empty()) {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), GetParam().error);
    EXPECT_EQ(settings, sixteen_regions());
    return;
  }
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(settings.variations.size(), GetParam().variations);
  if (GetParam().region) {
    EXPECT_EQ(settings.variations.back().beats, (Beats{GetParam().region->first, GetParam().region->second}));
    EXPECT_EQ(settings.variations.back().take, GetParam().take);
  } else {
    EXPECT_EQ(settings.take, GetParam().take);
  }
}

// Covered regions give way to the new one: beats 0 to 12 swallow three, leaving 16 - 3 + 1 = 14.
// Beats 2 to 4 cover none and would make seventeen.
INSTANTIATE_TEST_SUITE_P(
    Cases, TakeRule,
    ::testing::Values(RuleCase{"WholeChart", std::nullopt, "", 0, 26},
                      RuleCase{"CoversOne", Region{{4, 6}}, "", 16, 26},
                      RuleCase{"CoversThree", Region{{0, 12}}, "", 14, 26},
                      RuleCase{"CoversNone", Region{{2, 4}}, "Too many individual regions", 0, 0},
                      RuleCase{"EmptyRegion", Region{{4, 4}}, "Select complete beats", 0, 0},
                      RuleCase{"PastBeat128", Region{{0, 129}}, "Select complete beats", 0, 0},
                      RuleCase{"UpToBeat128", Region{{0, 128}}, "", 1, 26}),
    [](const ::testing::TestParamInfo<RuleCase>& info) { return std::string(info.param.name); });

TEST(TakeRuleNext, FollowsTheSettingsTakeWhenThereAreNoRegions) {
  Settings settings;
  settings.take = 7;
  ASSERT_TRUE(apply_take_rule(settings, Region{{0, 4}}).has_value());
  EXPECT_EQ(settings.variations.back().take, 8u);
  EXPECT_EQ(settings.take, 7u);
}

}  // namespace
}  // namespace velloran::player
