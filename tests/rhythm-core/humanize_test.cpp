/*
 * Checks the settings, timing offsets and velocity changes that humanizing produces. new_humanize
 * validates its inputs and turns resolution and scale into a spread in ticks; the offset and
 * velocity functions then take those settings with an index that selects the draw. Fixed seeds are
 * compared with reference values, and longer sweeps check the bounds. Some tests build Humanize
 * directly, which skips validation and lets them use exact or extreme settings.
 */
#include "rhythm-core/feel/humanize.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <limits>
#include <ostream>

#include <gtest/gtest.h>

namespace velloran::rhythm {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

struct NewHumanizeCase {
  std::uint64_t ticks_per_quarter;
  float amount;
  float scale;
  bool valid;
  // Rows that should succeed still have to fill this in; their K::Amount is never read. The spread
  // of failing rows is likewise ignored.
  HumanizeErrorKind error;  // when not valid
  double spread;            // when valid

  friend void PrintTo(const NewHumanizeCase& c, std::ostream* out) {
    *out << "tpq " << c.ticks_per_quarter << " amount " << c.amount << " scale " << c.scale;
  }
};

class NewHumanize : public ::testing::TestWithParam<NewHumanizeCase> {};

TEST_P(NewHumanize, ChecksInOrderAndSetsTheSpread) {
  const NewHumanizeCase& c = GetParam();
  auto result = new_humanize(11, c.ticks_per_quarter, c.amount, c.scale);
  // This must be an ASSERT: going on after a mismatch would read a value or an error that the
  // result does not hold.
  ASSERT_EQ(result.has_value(), c.valid);
  if (c.valid) {
    EXPECT_EQ(result->seed, 11u);
    EXPECT_EQ(result->amount, static_cast<double>(c.amount));
    EXPECT_EQ(result->spread, c.spread);
  } else {
    EXPECT_EQ(result.error().kind, c.error);
  }
}

using K = HumanizeErrorKind;
// The valid rows fit a spread of ticks_per_quarter * scale / 80: 960 * 1 / 80 = 12, 480 * 2 / 80 =
// 12 and 960 * 0.5 / 80 = 6. The amount is not part of it and is stored separately, to be applied
// when an offset is drawn.
INSTANTIATE_TEST_SUITE_P(
    Inputs, NewHumanize,
    ::testing::Values(NewHumanizeCase{960, 1.0f, 1.0f, true, K::Amount, 12.0},
                      NewHumanizeCase{480, 0.5f, 2.0f, true, K::Amount, 12.0},
                      NewHumanizeCase{960, 0.0f, 0.0f, true, K::Amount, 0.0},
                      NewHumanizeCase{960, 0.25f, 0.5f, true, K::Amount, 6.0},
                      NewHumanizeCase{960, -0.01f, 1.0f, false, K::Amount, 0},
                      NewHumanizeCase{960, 1.01f, 1.0f, false, K::Amount, 0},
                      NewHumanizeCase{960, kNaN, 1.0f, false, K::Amount, 0},
                      NewHumanizeCase{960, 1.0f, 2.01f, false, K::Scale, 0},
                      NewHumanizeCase{960, 1.0f, -kInf, false, K::Scale, 0},
                      NewHumanizeCase{960, 1.0f, kNaN, false, K::Scale, 0},
                      NewHumanizeCase{0, 1.0f, 1.0f, false, K::Resolution, 0},
                      // The amount is checked before the scale, the scale before the resolution.
                      NewHumanizeCase{0, 2.0f, 3.0f, false, K::Amount, 0},
                      NewHumanizeCase{0, 1.0f, 3.0f, false, K::Scale, 0}));

TEST(HumanizeError, DisplaysEachFailure) {
  EXPECT_EQ(HumanizeError{K::Amount}.display(), "humanize amount must be finite and in 0..=1");
  EXPECT_EQ(HumanizeError{K::Scale}.display(), "humanize scale must be finite and in 0..=2");
  EXPECT_EQ(HumanizeError{K::Resolution}.display(), "humanize tick resolution must be nonzero");
}

// Expected offsets worked out apart from this code: round half away from
// zero of noise(seed, index, "TIME") * spread * amount.
TEST(HumanizeTimingOffset, MatchesReferenceOffsets) {
  const Humanize full{2024, 1.0, 12.0};
  const std::int64_t expected[] = {6, 4, 3, -3, 7, 2, 0, 4};
  for (std::uint64_t index = 0; index < 8; ++index) {
    EXPECT_EQ(humanize_timing_offset(full, index, false), expected[index]) << index;
  }
  // The spread is 6 and the amount 0.5, so each offset is a quarter of the full one before
  // rounding. Index 0 gives 1, whereas a quarter of the already rounded 6 would be 1.5 and round
  // to 2.
  const Humanize half = new_humanize(2024, 480, 0.5f, 1.0f).value();
  EXPECT_EQ(humanize_timing_offset(half, 0, false), 1);
  EXPECT_EQ(humanize_timing_offset(half, 3, false), -1);
  EXPECT_EQ(humanize_timing_offset(half, 5, false), 0);
}

TEST(HumanizeTimingOffset, IsZeroWhenLockedOrWithoutAmount) {
  const Humanize full{2024, 1.0, 12.0};
  // The spread stays at 12, so only the zero amount can be what silences the offset.
  const Humanize silent{2024, 0.0, 12.0};
  for (std::uint64_t index = 0; index < 8; ++index) {
    EXPECT_EQ(humanize_timing_offset(full, index, true), 0);
    EXPECT_EQ(humanize_timing_offset(silent, index, false), 0);
  }
}

TEST(HumanizeTimingOffset, StaysWithinTheSpread) {
  const Humanize full = new_humanize(5, 960, 1.0f, 1.0f).value();
  std::int64_t low = 0;
  std::int64_t high = 0;
  for (std::uint64_t index = 0; index < 5000; ++index) {
    const std::int64_t offset = humanize_timing_offset(full, index, false);
    EXPECT_LE(std::abs(offset), 12);
    low = std::min(low, offset);
    high = std::max(high, offset);
  }
  // The whole range is used, not a constant.
  EXPECT_LE(low, -8);
  EXPECT_GE(high, 8);
}

TEST(HumanizeTimingOffset, SaturatesAndMapsNaNToZero) {
  // Hand-built settings can carry what new_humanize refuses.
  const Humanize huge{2024, 1.0, 1e300};
  // Converting a double outside the int64 range is undefined in C++, so the function has to clamp
  // first. Index 0 draws a positive value and index 3 a negative one, as the reference offsets for
  // this seed show, so both ends are reached.
  EXPECT_EQ(humanize_timing_offset(huge, 0, false), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(humanize_timing_offset(huge, 3, false), std::numeric_limits<std::int64_t>::min());
  const Humanize nan{2024, 1.0, std::numeric_limits<double>::quiet_NaN()};
  EXPECT_EQ(humanize_timing_offset(nan, 0, false), 0);
}

constexpr std::uint32_t kBass = 0x42415353;

struct VelocityCase {
  double amount;
  std::uint8_t velocity;
  std::uint8_t max_change;
  std::uint64_t index;
  std::uint32_t tag;
  // Added to the basic shift of 2 that sets the limit. In 32 bits, 0xFFFFFFFF + 2 wraps to 1 and
  // would allow a change of 50 for velocity 100, so large shifts need handling of their own.
  std::uint32_t shift;
  std::uint8_t expected;

  friend void PrintTo(const VelocityCase& c, std::ostream* out) {
    *out << "velocity " << int(c.velocity) << " index " << c.index << " shift " << c.shift;
  }
};

class HumanizeVelocity : public ::testing::TestWithParam<VelocityCase> {};

TEST_P(HumanizeVelocity, MatchesReferenceVelocities) {
  const VelocityCase& c = GetParam();
  const Humanize h{77, c.amount, 12.0};
  // The casts make a failure print numbers, since a std::uint8_t would be streamed as a character.
  EXPECT_EQ(int(humanize_velocity(h, c.velocity, c.max_change, c.index, c.tag, c.shift)), int(c.expected));
}

// Velocity 4 has a limit of 4 >> 2 = 1, so 3 is the lowest it can reach. Velocity 200 is clamped
// to 127 when an amount is set but comes back as 200 without one, so the zero amount must return
// before the clamp.
INSTANTIATE_TEST_SUITE_P(
    Reference, HumanizeVelocity,
    ::testing::Values(
        // limit = min(velocity >> 2, max change) = 25
        VelocityCase{1.0, 100, 64, 0, kBass, 0, 99}, VelocityCase{1.0, 100, 64, 1, kBass, 0, 100},
        // shift 1 -> velocity >> 3 = 12
        VelocityCase{1.0, 100, 64, 2, kBass, 1, 107},
        // the maximum change caps the limit at 4
        VelocityCase{1.0, 100, 4, 3, kBass, 0, 102},
        // the tag and the amount count
        VelocityCase{0.25, 100, 64, 4, kBass ^ 40, 0, 98},
        // the top is clamped to 127
        VelocityCase{1.0, 127, 64, 5, kBass, 0, 127}, VelocityCase{1.0, 200, 64, 8, kBass, 0, 127},
        VelocityCase{1.0, 4, 64, 7, kBass, 0, 3},
        // shifts of a byte's width or more leave no room to move
        VelocityCase{1.0, 100, 64, 2, kBass, 8, 100}, VelocityCase{1.0, 100, 64, 2, kBass, 0xFFFFFFFF, 100},
        // no note stays no note; without amount the velocity is untouched
        VelocityCase{1.0, 0, 64, 2, kBass, 0, 0}, VelocityCase{0.0, 100, 64, 2, kBass, 1, 100},
        VelocityCase{0.0, 200, 64, 2, kBass, 1, 200}));

TEST(HumanizeVelocityRange, NeverLeavesOneTo127) {
  const Humanize h{3, 1.0, 12.0};
  for (int velocity = 1; velocity <= 127; ++velocity) {
    for (std::uint64_t index = 0; index < 40; ++index) {
      const int out = humanize_velocity(h, static_cast<std::uint8_t>(velocity), 64, index, kBass, 0);
      EXPECT_GE(out, 1);
      EXPECT_LE(out, 127);
      // The maximum change of 64 never caps anything here, as 127 >> 2 is only 31. Velocities 1 to
      // 3 have a limit of 0 and must come back unchanged.
      EXPECT_LE(std::abs(out - velocity), velocity >> 2);
    }
  }
}

}  // namespace
}  // namespace velloran::rhythm
