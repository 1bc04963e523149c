/*
 * Checks sums of cables, each adding source x scale + offset, that are accumulated without
 * rounding and rounded to binary64 once, when the value is read out. The first group feeds live
 * signals straight to the sum and uses inputs where a sum rounded at each step gives a different
 * answer. The second group goes through a transport view, where a tap either takes the live signal
 * or looks back into a power-of-two ring, and then feeds the same exact sum. Cables and taps are
 * matched by position in their lists. A null view must stop the program.
 */
#include "synth-core/synth/modular/runtime/exact_cable_sum.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace velloran::synth {
namespace {

// Takes the source first for readable tables; the binding itself is laid out as scale, offset,
// source.
CableBinding cable(std::uint64_t source, MappingValue scale, MappingValue offset) {
  return CableBinding{scale, offset, source};
}

struct SumCase {
  const char* name;
  std::vector<double> signals;
  std::vector<CableBinding> cables;
  double expected;
};

class WideCableSum : public ::testing::TestWithParam<SumCase> {};

// The sum stays in its unrounded form until exact_sum_value turns it into a double, so the results
// are compared for exact equality.
TEST_P(WideCableSum, IsTheExactSumRoundedOnce) {
  const SumCase& c = GetParam();
  EXPECT_EQ(exact_sum_value(sum_wide_cables(c.cables, c.signals)), c.expected);
}

const MappingValue kUnit = MappingValue::binary32(1.0f);
const MappingValue kZero = MappingValue::binary32(0.0f);

INSTANTIATE_TEST_SUITE_P(
    Cases, WideCableSum,
    ::testing::Values(
        SumCase{"no_cable", {1.0}, {}, 0.0},
        SumCase{"unit_cable_passes_the_source", {0.123456789}, {cable(0, kUnit, kZero)}, 0.123456789},
        // A plain binary64 sum in the same order gives 0.
        SumCase{"cancelling_large_terms_keep_the_offset",
                {1e16, -1e16},
                {cable(0, kUnit, kUnit), cable(1, kUnit, kZero)},
                1.0},
        SumCase{"binary32_scale_is_widened",
                {1.0},
                {cable(0, MappingValue::binary32(0.1f), kZero)},
                static_cast<double>(0.1f)},
        SumCase{"binary64_scale_is_used_whole", {1.0}, {cable(0, MappingValue::binary64(0.1), kZero)}, 0.1},
        // 3 x 0.1 rounds to 0.30000000000000004 as a product; with its error
        // kept, minus the rounded product's value leaves the error alone.
        SumCase{"product_error_is_kept",
                {3.0, -0.30000000000000004},
                {cable(0, MappingValue::binary64(0.1), kZero), cable(1, kUnit, kZero)},
                -2.7755575615628914e-17},
        SumCase{"zero_times_infinity_adds_no_error_term",
                {0.0},
                {cable(0, MappingValue::binary64(5.0), MappingValue::binary64(2.0))},
                2.0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TimedWideSource, DelaysReadTheRingThroughItsMask) {
  // One recorded signal in an 8-value ring at base 8 (slot 1), written at
  // positions 0..9: position p holds 100 + p.
  std::vector<double> history(16, 0.0);
  // Positions 8 and 9 wrap and overwrite slots 0 and 1, so the ring ends up holding 108, 109, 102,
  // 103 up to 107.
  for (std::uint64_t p = 0; p < 10; ++p) history[8 + (p & 7)] = 100.0 + static_cast<double>(p);
  const std::vector<double> live{7.0};
  const WideTransportView view{live, history, 7, 9};
  // Delay 0 takes the live value 7 and not the ring, whose newest entry is 109.
  EXPECT_EQ(read_timed_wide_source(&view, {8, 0}, 0), 7.0);
  EXPECT_EQ(read_timed_wide_source(&view, {8, 3}, 0), 106.0);
  // Position 9 - 7 = 2 wraps across the ring's end (slot index 2).
  EXPECT_EQ(read_timed_wide_source(&view, {8, 7}, 0), 102.0);
  // At position 1 a delay of 3 goes below zero. The unsigned difference wraps, and the mask still
  // picks slot 6, the same slot as -2 & 7.
  const WideTransportView early{live, history, 7, 1};
  EXPECT_EQ(read_timed_wide_source(&early, {8, 3}, 0), history[8 + ((1 - 3) & 7)]);

  const std::vector<CableBinding> cables{cable(0, MappingValue::binary32(2.0f), kZero),
                                         cable(0, kUnit, MappingValue::binary32(0.5f))};
  const std::vector<TimedCableTap> taps{{8, 0}, {8, 3}};
  // Tap i belongs to cable i: the undelayed source gives 2 x 7 = 14, and the one three positions
  // back gives 106 + 0.5.
  EXPECT_EQ(exact_sum_value(sum_wide_cables_timed(cables, taps, &view)), 14.0 + 106.5);
}

TEST(TimedWideSourceDeathTest, MissingTransportIsABrokenInvariant) {
  EXPECT_DEATH(read_timed_wide_source(nullptr, {0, 1}, 0), "compiled wide transport");
}

}  // namespace
}  // namespace velloran::synth
