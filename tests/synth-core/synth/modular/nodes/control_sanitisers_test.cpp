/*
 * Passes raw settings, with NaN and infinity among them, to the sanitisers for trigger channels,
 * grains and the sequential switch, and compares what comes back. Settings without a usable value
 * are replaced, and those out of range are moved to a limit. Each test makes one raw set and
 * sanitises it, so the tests share no state and may run in any order.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

#include "synth-core/synth/modular/nodes/control_laws.hpp"
#include "synth-core/synth/modular/nodes/sequential_switch.hpp"
#include "synth-core/synth/modular/nodes/trigger_delay/trigger_delay_bank.hpp"

namespace velloran::synth {
namespace {

struct PulseWidthCase {
  const char* name;
  float raw;
  float width;
};

class TriggerPulseWidth : public ::testing::TestWithParam<PulseWidthCase> {};

// NaN must be replaced before the limits apply, since it compares false with both ends of a range.
// It becomes 10, while 70000 stops at 60000 and -3 at 0.
TEST_P(TriggerPulseWidth, TakesTheDefaultThenTheRange) {
  TriggerChannelControls raw;
  raw.width_ms = GetParam().raw;
  EXPECT_EQ(sanitize_trigger_channel_controls(raw).width_ms, GetParam().width);
}

INSTANTIATE_TEST_SUITE_P(Widths, TriggerPulseWidth,
                         ::testing::Values(PulseWidthCase{"nan_is_ten", NAN, 10.0f},
                                           PulseWidthCase{"above_the_range", 70000.0f, 60000.0f},
                                           PulseWidthCase{"negative", -3.0f, 0.0f},
                                           PulseWidthCase{"within", 12.5f, 12.5f}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GrainSanitiser, ClampsEachSettingAndCopiesTheRest) {
  GrainControls raw;
  raw.density = 5000.0f;
  raw.grain_size_ms = 0.5f;
  raw.window_skew = 1.0f;
  // NaN and infinity are both replaced, giving 1 for the region end and 0.5 for the scan position.
  raw.region_end = NAN;
  raw.scan_position = INFINITY;
  raw.pitch_spread_cents = -5.0f;
  raw.window_width = 0.0f;
  raw.gain_spread_db = 30.0f;
  raw.seed = 77;
  raw.window_shape = 3;
  // Codes, seed and flags are copied as they are, so code that reads boundary_mode can still meet
  // a 9 after sanitising.
  raw.boundary_mode = 9;
  raw.restart_on_trigger = false;
  raw.freeze = true;
  const GrainControls s = sanitize_grain_controls(raw);
  EXPECT_EQ(s.density, 1000.0f);
  EXPECT_EQ(s.grain_size_ms, 1.0f);
  EXPECT_EQ(s.window_skew, 0.95f);
  EXPECT_EQ(s.region_end, 1.0f);
  EXPECT_EQ(s.scan_position, 0.5f);
  EXPECT_EQ(s.pitch_spread_cents, 0.0f);
  EXPECT_EQ(s.window_width, 0.05f);
  EXPECT_EQ(s.gain_spread_db, 24.0f);
  EXPECT_EQ(s.seed, 77u);
  EXPECT_EQ(s.window_shape, 3);
  EXPECT_EQ(s.boundary_mode, 9);
  EXPECT_FALSE(s.restart_on_trigger);
  EXPECT_TRUE(s.freeze);
  // The defaults must lie inside their own ranges, so sanitising them changes nothing.
  EXPECT_EQ(sanitize_grain_controls(GrainControls{}), GrainControls{});
}

struct SwitchCase {
  const char* name;
  float count;
  float reset_stage;
  std::uint8_t expected_count;
  std::uint8_t expected_reset;
};

class SwitchSanitiser : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(SwitchSanitiser, LimitsTheCountAndTheResetStage) {
  const SwitchCase& c = GetParam();
  const std::array<float, 5> controls{c.count, c.reset_stage, 0.0f, NAN, NAN};
  // Count and reset stage arrive as floats and leave as whole numbers. With NaN among the
  // controls, the threshold still comes back as 0.5 and the width as 0.
  const SwitchControls<float> s = sanitize_switch_controls<float, float>(controls);
  EXPECT_EQ(s.count, c.expected_count);
  EXPECT_EQ(s.reset_stage, c.expected_reset);
  EXPECT_EQ(s.threshold, 0.5f);
  EXPECT_EQ(s.width, 0.0f);
}

// Stages count from zero, so the limit for the reset stage depends on the sanitised count: with 4
// channels, 20 becomes 3. The count itself stays between 1 and 16. Fractions are cut, not rounded,
// so 3.9 gives 3.
INSTANTIATE_TEST_SUITE_P(Counts, SwitchSanitiser,
                         ::testing::Values(SwitchCase{"count_zero_is_one_channel", 0.0f, 0.0f, 1, 0},
                                           SwitchCase{"reset_20_of_4_is_3", 4.0f, 20.0f, 4, 3},
                                           SwitchCase{"count_above_16", 40.0f, 2.0f, 16, 2},
                                           SwitchCase{"fractions_truncate", 3.9f, 1.7f, 3, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velloran::synth
