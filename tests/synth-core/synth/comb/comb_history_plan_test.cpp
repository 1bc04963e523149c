/*
 * Checks how a comb's history length is planned from a sample rate and a minimum frequency. The
 * expected capacity is the period in samples, rounded up, plus 4, at 8 bytes a slot. One table
 * covers accepted plans and refusals, a sweep compares the rounding with integer arithmetic, and
 * text tests pin the messages and layout rendering. The overflow guards are tested by calling
 * comb_history_capacity directly with a period.
 */
#include "synth-core/synth/comb/comb_history_plan.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace velloran::synth {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct PlanCase {
  // Becomes the generated test's name, so it must be unique in its suite and use only letters,
  // digits and underscores.
  const char* name;
  double rate;
  std::uint16_t minimum;
  std::optional<std::uint64_t> capacity;  // none: refused with `error`
  CombHistoryError error;
};

class CombHistoryPlan : public ::testing::TestWithParam<PlanCase> {};

TEST_P(CombHistoryPlan, CapacityOrFirstRefusal) {
  const PlanCase& c = GetParam();
  const auto plan = plan_comb_history(c.rate, c.minimum);
  // Rows without a capacity expect a refusal; for the others the `error` field is not looked at.
  if (!c.capacity) {
    ASSERT_FALSE(plan.has_value());
    EXPECT_EQ(plan.error(), c.error) << display(plan.error());
    return;
  }
  ASSERT_TRUE(plan.has_value()) << display(plan.error());
  EXPECT_EQ(plan->capacity, *c.capacity);
  EXPECT_EQ(plan->bytes, *c.capacity * 8);
  EXPECT_EQ(plan->minimum_frequency_hz, c.minimum);
  // Compared exactly, so a fractional rate such as 8000.5 must come back unrounded.
  EXPECT_EQ(plan->sample_rate, c.rate);
}

using E = CombHistoryError;
// Worked rows: 48000 / 20 is 2400, plus 4 gives 2404; 44100 / 440 is about 100.2, which rounds up
// to 101 and gives 105; 8000.5 / 1000 rounds up to 9 and gives 13. The nextafter rows use the
// nearest doubles outside 8000 and 1536000, so they fail if a limit is loosened even slightly.
INSTANTIATE_TEST_SUITE_P(
    Plans, CombHistoryPlan,
    ::testing::Values(
        PlanCase{"rate_48000_minimum_20", 48000.0, 20, 2404, E::RateOutOfRange},
        PlanCase{"rate_1536000_minimum_20", 1536000.0, 20, 76804, E::RateOutOfRange},
        PlanCase{"rate_1536000_minimum_1000", 1536000.0, 1000, 1540, E::RateOutOfRange},
        PlanCase{"rate_8000_minimum_1000", 8000.0, 1000, 12, E::RateOutOfRange},
        PlanCase{"rate_44100_minimum_440", 44100.0, 440, 105, E::RateOutOfRange},
        PlanCase{"fractional_rate_rounds_up", 8000.5, 1000, 13, E::RateOutOfRange},
        // The rate is tested before the minimum.
        PlanCase{"nan_rate_before_bad_minimum", kNaN, 10, std::nullopt, E::RateOutOfRange},
        PlanCase{"infinite_rate", kInf, 20, std::nullopt, E::RateOutOfRange},
        PlanCase{"negative_infinite_rate", -kInf, 20, std::nullopt, E::RateOutOfRange},
        PlanCase{"rate_below_8000", std::nextafter(8000.0, 0.0), 20, std::nullopt, E::RateOutOfRange},
        PlanCase{"rate_above_1536000", std::nextafter(1536000.0, kInf), 20, std::nullopt, E::RateOutOfRange},
        PlanCase{"zero_rate", 0.0, 20, std::nullopt, E::RateOutOfRange},
        PlanCase{"minimum_10", 48000.0, 10, std::nullopt, E::MinimumOutOfRange},
        PlanCase{"minimum_19", 48000.0, 19, std::nullopt, E::MinimumOutOfRange},
        PlanCase{"minimum_1001", 48000.0, 1001, std::nullopt, E::MinimumOutOfRange},
        PlanCase{"minimum_0", 48000.0, 0, std::nullopt, E::MinimumOutOfRange},
        PlanCase{"minimum_65535", 48000.0, 65535, std::nullopt, E::MinimumOutOfRange}),
    [](const auto& info) { return std::string(info.param.name); });

// The binary64 ceiling agrees with the exact integer ceiling for every
// accepted minimum at the common rates.
TEST(CombHistoryPlanSweep, CeilingMatchesIntegerArithmetic) {
  for (std::uint64_t rate : {8000u, 22050u, 44100u, 48000u, 88200u, 96000u, 192000u, 768000u, 1536000u}) {
    for (std::uint16_t minimum = 20; minimum <= 1000; ++minimum) {
      const auto plan = plan_comb_history(static_cast<double>(rate), minimum);
      ASSERT_TRUE(plan.has_value()) << rate << " " << minimum;
      // Adding minimum - 1 before dividing rounds up without floating point: (44100 + 439) / 440
      // is 101, while an exact division such as 48000 / 20 stays 2400.
      const std::uint64_t exact = (rate + minimum - 1) / minimum;
      ASSERT_EQ(plan->capacity, exact + 4) << rate << " " << minimum;
    }
  }
}

TEST(CombHistoryPlanText, EachRefusalDisplaysItsText) {
  // Both arguments are out of range here, and the rate's message is the one expected.
  EXPECT_EQ(display(plan_comb_history(kNaN, 10).error()), "comb sample rate must be finite and in 8000..=1536000 Hz");
  EXPECT_EQ(display(plan_comb_history(48000.0, 10).error()), "comb construction minimum must be in 20..=1000 Hz");
  // No accepted rate and minimum give this error, so the period is passed in directly.
  EXPECT_EQ(display(comb_history_capacity(0x1p64).error()),
            "comb history capacity or byte count exceeds addressable memory");
}

TEST(CombHistoryPlanText, LayoutRendering) {
  // The rate is shown with a decimal part even when whole, the minimum as an integer. The second
  // case rounds 44.1005 up to 45, giving 49 slots and 392 bytes.
  EXPECT_EQ(debug_comb_history_layout(*plan_comb_history(48000.0, 20)),
            "CombLayout { sample_rate: 48000.0, minimum_frequency_hz: 20, capacity: 2404, bytes: 19232 }");
  EXPECT_EQ(debug_comb_history_layout(*plan_comb_history(44100.5, 1000)),
            "CombLayout { sample_rate: 44100.5, minimum_frequency_hz: 1000, capacity: 49, bytes: 392 }");
}

// The overflow guards, reachable only with periods no accepted rate and
// minimum produce.
struct CapacityCase {
  const char* name;
  double periods;
  std::optional<std::uint64_t> capacity;
};

class CombHistoryCapacity : public ::testing::TestWithParam<CapacityCase> {};

TEST_P(CombHistoryCapacity, FitsOrOverflows) {
  const CapacityCase& c = GetParam();
  const auto capacity = comb_history_capacity(c.periods);
  if (!c.capacity) {
    // The value is streamed only if the assertion fails, which is exactly when there is one to
    // read.
    ASSERT_FALSE(capacity.has_value()) << *capacity;
    EXPECT_EQ(capacity.error(), CombHistoryError::CapacityOverflow);
    return;
  }
  ASSERT_TRUE(capacity.has_value());
  EXPECT_EQ(*capacity, *c.capacity);
}

// Doubles just below 2^61 are 256 apart. Adding 4 to 2^61 - 256 gives 2^61 - 252 slots, or 2^64 -
// 2016 bytes, which fits in 64 bits; starting from 2^61 the byte count passes 2^64. Infinity and
// NaN are expected to give the same overflow error.
INSTANTIATE_TEST_SUITE_P(
    Guards, CombHistoryCapacity,
    ::testing::Values(CapacityCase{"half_rounds_up", 0.5, 5}, CapacityCase{"whole", 2400.0, 2404},
                      // The double just below 2^61: its byte count still fits.
                      CapacityCase{"byte_count_fits", 0x1p61 - 256.0, (std::uint64_t{1} << 61) - 252},
                      CapacityCase{"byte_count_overflows", 0x1p61, std::nullopt},
                      CapacityCase{"ceiling_beyond_64_bits", 0x1p64, std::nullopt},
                      CapacityCase{"infinite", kInf, std::nullopt},
                      CapacityCase{"not_a_number", kNaN, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velloran::synth
