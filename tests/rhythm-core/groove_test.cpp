/*
 * Checks how a groove moves musical time, once on integer ticks and once on floating-point
 * positions. For ticks, apply_groove_to_tick derives the swung unit from the meter and the
 * resolution, while groove_offset_at is handed the unit directly. For positions, swing_position
 * and unswing_position work in units, and swing_tick_position works in quarter notes under a
 * meter. Cases with several bad inputs at once fix the order of the checks: ratio first, then
 * meter, then resolution or position. The tests share only constants and the helpers that build
 * and print cases.
 */
#include "rhythm-core/feel/groove.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>

#include <gtest/gtest.h>

namespace velloran::rhythm {
namespace {

using sequencer::TimeSignature;
using E = GrooveErrorKind;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

const GrooveFeel kStraight = GrooveFeel::straight();
// The triplet feel behaves like a swing ratio of 2: in the cases below both move tick 480 of a
// 960-tick unit to 640.
const GrooveFeel kTriplet = GrooveFeel::triplet();
const GrooveFeel kSwing3 = GrooveFeel::swing(3.0f);

void print_feel(GrooveFeel feel, std::ostream* out) {
  *out << "feel " << int(feel.code) << "/" << feel.ratio;
}

// Either a tick or an error code.
struct TickCase {
  GrooveFeel feel;
  std::uint64_t tick;
  std::uint64_t ticks_per_quarter;
  TimeSignature meter;
  // Read only when error is empty; bad() fills it with 0.
  std::uint64_t expected;
  std::optional<E> error;

  // GoogleTest finds this function through the argument type and prints the case with it when a
  // test fails, instead of dumping the bytes of the struct.
  friend void PrintTo(const TickCase& c, std::ostream* out) {
    print_feel(c.feel, out);
    *out << " tick " << c.tick << " tpq " << c.ticks_per_quarter << " meter " << int(c.meter.numerator) << "/"
         << int(c.meter.denominator);
  }
};

TickCase ok(GrooveFeel feel, std::uint64_t tick, std::uint64_t tpq, TimeSignature meter, std::uint64_t expected) {
  return {feel, tick, tpq, meter, expected, std::nullopt};
}
TickCase bad(GrooveFeel feel, std::uint64_t tick, std::uint64_t tpq, TimeSignature meter, E error) {
  return {feel, tick, tpq, meter, 0, error};
}

class ApplyGrooveToTick : public ::testing::TestWithParam<TickCase> {};

TEST_P(ApplyGrooveToTick, MovesTheTickWithinItsUnit) {
  const TickCase& c = GetParam();
  auto result = apply_groove_to_tick(c.feel, c.tick, c.ticks_per_quarter, c.meter);
  if (c.error) {
    // The streamed message is evaluated only when the assertion fails, so value() is called only
    // if there is a value, and error() further down only if there is an error.
    ASSERT_FALSE(result.has_value()) << result.value();
    EXPECT_EQ(result.error().kind, *c.error);
  } else {
    ASSERT_TRUE(result.has_value()) << result.error().display();
    EXPECT_EQ(*result, c.expected);
  }
}

constexpr TimeSignature k44{4, 4};

// A ratio r puts the middle of the unit at r / (r + 1) of its length: 960 * 2/3 = 640 for the
// triplet, 960 * 3/4 = 720 for ratio 3 and 960 * 3/5 = 576 for 1.5. The second half is squeezed
// into what remains. Tick 720 lies halfway through that half, so the triplet moves it to 640 + 320
// / 2 = 800.
INSTANTIATE_TEST_SUITE_P(
    Feels, ApplyGrooveToTick,
    ::testing::Values(
        // The middle of a 960-tick beat.
        ok(kStraight, 480, 960, k44, 480), ok(kTriplet, 480, 960, k44, 640), ok(kSwing3, 480, 960, k44, 720),
        ok(GrooveFeel::swing(2.0f), 480, 960, k44, 640), ok(GrooveFeel::swing(1.0f), 480, 960, k44, 480),
        ok(GrooveFeel::swing(1.5f), 480, 960, k44, 576),
        // Both halves stretch or shrink linearly, in every beat of every bar.
        ok(kTriplet, 0, 960, k44, 0), ok(kTriplet, 240, 960, k44, 320), ok(kTriplet, 720, 960, k44, 800),
        ok(kTriplet, 1440, 960, k44, 1600), ok(kTriplet, 3840 + 480, 960, k44, 4480),
        // Exact halves round up: 1.5 -> 2 and 4.5 -> 5.
        ok(kSwing3, 1, 960, k44, 2), ok(kSwing3, 3, 960, k44, 5),
        // The last tick of a beat stays in its beat (959.5 would round to the next one).
        ok(kSwing3, 959, 960, k44, 959),
        // Straight and no feel leave ticks alone.
        ok(kStraight, 1234, 960, k44, 1234), ok(GrooveFeel::none(), 480, 960, k44, 480),
        // The unit is a quarter times 4 / denominator.
        ok(kTriplet, 240, 960, TimeSignature{2, 8}, 320), ok(kTriplet, 6, 24, TimeSignature{7, 8}, 8),
        ok(kTriplet, 18, 24, TimeSignature{7, 8}, 20), ok(kTriplet, 960, 960, TimeSignature{2, 2}, 1280),
        ok(kTriplet, 480, 960, TimeSignature{3, 4}, 640),
        // Compound meters are never swung.
        ok(kTriplet, 240, 960, TimeSignature{6, 8}, 240), ok(kSwing3, 240, 960, TimeSignature{3, 8}, 240),
        ok(kTriplet, 120, 960, TimeSignature{12, 8}, 120), ok(kTriplet, 120, 960, TimeSignature{6, 16}, 120),
        ok(kTriplet, 240, 960, TimeSignature{9, 8}, 240)));

// Straight feels and compound meters are refused for bad inputs too, although they would not move
// the tick. In the last row kMax is tick 5 of a 10-tick unit that starts at kMax - 5; the triplet
// would move it to 7 and so past the range.
INSTANTIATE_TEST_SUITE_P(
    Errors, ApplyGrooveToTick,
    ::testing::Values(
        bad(GrooveFeel::swing(0.5f), 480, 960, k44, E::SwingRatio),
        bad(GrooveFeel::swing(3.5f), 480, 960, k44, E::SwingRatio),
        bad(GrooveFeel::swing(std::numeric_limits<float>::quiet_NaN()), 480, 960, k44, E::SwingRatio),
        // The ratio is checked before the meter, the meter before the resolution.
        bad(GrooveFeel::swing(3.5f), 480, 0, TimeSignature{5, 3}, E::SwingRatio),
        bad(kTriplet, 480, 0, TimeSignature{5, 3}, E::Meter), bad(kTriplet, 0, 960, TimeSignature{0, 4}, E::Meter),
        bad(kTriplet, 0, 960, TimeSignature{33, 4}, E::Meter), bad(kTriplet, 0, 960, TimeSignature{4, 64}, E::Meter),
        bad(kStraight, 0, 960, TimeSignature{4, 0}, E::Meter),
        bad(kTriplet, 480, 0, k44, E::TickResolution), bad(kStraight, 480, 0, TimeSignature{6, 8}, E::TickResolution),
        // 6 * 4 / 16 is not a whole number of ticks.
        bad(kTriplet, 480, 6, TimeSignature{4, 16}, E::TickResolution),
        bad(kTriplet, 480, kMax / 2, k44, E::TickResolution),
        // The last unit of the tick range would swing past 2^64 - 1.
        bad(kTriplet, kMax, 10, k44, E::TickResolution)));

TEST(ApplyGrooveToTick, MapsInTheLastUnitUntilTheResultWouldOverflow) {
  // The last 960-tick unit starts at kMax - 255; triplet moves its tick 100 to 133.
  EXPECT_EQ(apply_groove_to_tick(kTriplet, kMax - 255 + 100, 960, k44).value(), kMax - 255 + 133);
  // Its tick 255 would move to 340, past the end of the range.
  EXPECT_EQ(apply_groove_to_tick(kTriplet, kMax, 960, k44).error().kind, E::TickResolution);
  // Straight leaves the tick where it is, so even the last tick of the range maps without an
  // error.
  EXPECT_EQ(apply_groove_to_tick(kStraight, kMax, 960, k44).value(), kMax);
}

// Unlike apply_groove_to_tick, this function clamps at the end of the tick range. A triplet on
// kMax with a unit of 10 is a TickResolution error there, but gives kMax here.
TEST(GrooveOffsetAt, WorksOnAnyUnit) {
  struct Row {
    GrooveFeel feel;
    std::uint64_t tick;
    std::uint64_t unit;
    std::uint64_t expected;
  };
  // In the row with 2^63, twice the offset is one more than the unit, so the tick belongs to the
  // second half: (1 + 2 * (2^64 - 1)) / 3 rounds to a number ending in 410. The numerator needs 65
  // bits, and the formula of the first half would end in 411.
  const Row rows[] = {
      {kTriplet, 480, 960, 640},
      {kTriplet, 960 * 7 + 480, 960, 960 * 7 + 640},
      // An odd unit: 2o <= u decides the half.
      {kTriplet, 3, 7, 4},  // round(6 * 2 / 3)
      {kTriplet, 4, 7, 5},  // round((1 + 14) / 3)
      // Products beyond 64 bits stay exact: 2/3 of 2^64.
      {kTriplet, std::uint64_t{1} << 63, kMax, 12297829382473034410ULL},
      // Saturates at the top of the tick range: kMax % 10 = 5 moves to 7.
      {kTriplet, kMax, 10, kMax},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(groove_offset_at(row.feel, row.tick, row.unit).value(), row.expected) << row.tick << " in " << row.unit;
  }
}

// The second call has a zero unit as well as a bad ratio, so it also fixes that the ratio is
// checked first.
TEST(GrooveOffsetAt, RefusesAZeroUnitAndABadRatio) {
  EXPECT_EQ(groove_offset_at(kTriplet, 5, 0).error().kind, E::TickResolution);
  EXPECT_EQ(groove_offset_at(GrooveFeel::swing(0.5f), 5, 0).error().kind, E::SwingRatio);
}

TEST(GrooveOffsetAt, KeepsOrderWithinTheUnit) {
  // A groove never reorders ticks or pushes one into the next unit.
  for (GrooveFeel feel : {kTriplet, kSwing3, GrooveFeel::swing(1.37f)}) {
    std::uint64_t previous = 0;
    for (std::uint64_t tick = 0; tick < 960; ++tick) {
      const std::uint64_t moved = groove_offset_at(feel, tick, 960).value();
      EXPECT_LE(moved, 959u);
      // Equal results are allowed, because the shortened second half has fewer ticks than go into
      // it. With ratio 3, tick 957 moves to 958.5 and rounds to 959, where tick 958 lands too.
      EXPECT_GE(moved, previous);
      previous = moved;
    }
  }
}

struct PositionCase {
  GrooveFeel feel;
  // Both positions count units rather than ticks, so 1.5 is the middle of the second unit.
  double straight;
  double swung;

  friend void PrintTo(const PositionCase& c, std::ostream* out) {
    print_feel(c.feel, out);
    *out << " " << c.straight << " -> " << c.swung;
  }
};

class SwingPosition : public ::testing::TestWithParam<PositionCase> {};

// Each row is read in both directions, so the swung value must also lead back to the straight one.
// EXPECT_DOUBLE_EQ allows a few units in the last place, which thirds need because binary
// fractions cannot hold them exactly.
TEST_P(SwingPosition, MapsBothWays) {
  const PositionCase& c = GetParam();
  EXPECT_DOUBLE_EQ(swing_position(c.feel, c.straight).value(), c.swung);
  EXPECT_DOUBLE_EQ(unswing_position(c.feel, c.swung).value(), c.straight);
}

// The negative row needs the unit found by rounding down. -0.5 is the middle of the unit that
// starts at -1, so it moves to -1 + 2/3 = -1/3; rounding toward zero would split it differently.
INSTANTIATE_TEST_SUITE_P(
    Feels, SwingPosition,
    ::testing::Values(PositionCase{kTriplet, 0.5, 2.0 / 3.0}, PositionCase{kTriplet, 0.25, 1.0 / 3.0},
                      PositionCase{kTriplet, 0.75, 5.0 / 6.0}, PositionCase{kTriplet, 1.5, 1.0 + 2.0 / 3.0},
                      PositionCase{kTriplet, -0.5, -1.0 / 3.0}, PositionCase{kTriplet, 3.0, 3.0},
                      PositionCase{kSwing3, 0.5, 0.75}, PositionCase{kSwing3, 0.75, 0.875},
                      PositionCase{GrooveFeel::swing(1.5f), 0.5, 0.6}, PositionCase{kStraight, 0.3, 0.3},
                      PositionCase{kStraight, 7.8, 7.8}, PositionCase{GrooveFeel::none(), 0.5, 0.5}));

TEST(SwingPosition, UnswingUndoesSwingAcrossBeats) {
  for (GrooveFeel feel : {kTriplet, kSwing3, GrooveFeel::swing(1.37f), kStraight}) {
    for (double t = -3.0; t <= 5.0; t += 0.01) {
      // The tolerance is absolute because the walk passes close to zero, where a relative
      // comparison would reject harmless rounding errors.
      EXPECT_NEAR(unswing_position(feel, swing_position(feel, t).value()).value(), t, 1e-12) << t;
    }
  }
}

TEST(SwingPosition, RefusesNonFinitePositionsAfterTheRatio) {
  for (double bad : {kInf, -kInf, kNaN}) {
    EXPECT_EQ(swing_position(kTriplet, bad).error().kind, E::BeatPosition);
    EXPECT_EQ(unswing_position(kTriplet, bad).error().kind, E::BeatPosition);
  }
  // Both the ratio and the position are bad here, and the ratio has to win.
  EXPECT_EQ(swing_position(GrooveFeel::swing(3.5f), kInf).error().kind, E::SwingRatio);
  EXPECT_EQ(unswing_position(GrooveFeel::swing(0.5f), 0.5).error().kind, E::SwingRatio);
}

// Positions here are in quarter notes, and the meter decides how many quarters a unit spans.
struct QuarterCase {
  GrooveFeel feel;
  TimeSignature meter;
  double straight;  // quarter notes
  double swung;

  friend void PrintTo(const QuarterCase& c, std::ostream* out) {
    print_feel(c.feel, out);
    *out << " meter " << int(c.meter.numerator) << "/" << int(c.meter.denominator) << " " << c.straight;
  }
};

class SwingTickPosition : public ::testing::TestWithParam<QuarterCase> {};

TEST_P(SwingTickPosition, MapsUnitByUnitWithinTheBar) {
  const QuarterCase& c = GetParam();
  EXPECT_DOUBLE_EQ(swing_tick_position(c.feel, c.meter, SwingDirection::ToSwung, c.straight).value(), c.swung);
  EXPECT_DOUBLE_EQ(swing_tick_position(c.feel, c.meter, SwingDirection::ToStraight, c.swung).value(), c.straight);
}

// In 7/8 a unit is half a quarter. Position 3.75 lies 0.25 into the second bar, the middle of its
// first unit, and moves to 2/3 * 0.5 = 1/3 after the bar line at 3.5. In 2/2 a unit is two
// quarters, so its middle at 1.0 moves to 4/3.
INSTANTIATE_TEST_SUITE_P(
    Meters, SwingTickPosition,
    ::testing::Values(QuarterCase{kTriplet, k44, 0.5, 2.0 / 3.0}, QuarterCase{kTriplet, k44, 4.5, 4.0 + 2.0 / 3.0},
                      QuarterCase{kTriplet, TimeSignature{3, 4}, 2.5, 2.0 + 2.0 / 3.0},
                      // Half-note units in 2/2, eighth-note units in 7/8 (bars of 3.5 quarters).
                      QuarterCase{kTriplet, TimeSignature{2, 2}, 1.0, 4.0 / 3.0},
                      QuarterCase{kTriplet, TimeSignature{7, 8}, 0.25, 1.0 / 3.0},
                      QuarterCase{kTriplet, TimeSignature{7, 8}, 3.75, 3.5 + 1.0 / 3.0},
                      QuarterCase{kSwing3, k44, 1.5, 1.75}, QuarterCase{kStraight, k44, 2.3, 2.3},
                      // Compound meters are left alone.
                      QuarterCase{kTriplet, TimeSignature{6, 8}, 0.25, 0.25},
                      QuarterCase{kSwing3, TimeSignature{12, 8}, 1.75, 1.75}));

TEST(SwingTickPosition, ChecksRatioThenMeterThenPosition) {
  constexpr auto to_swung = SwingDirection::ToSwung;
  // These three calls carry three, two and one bad inputs, so each error shows which check comes
  // next.
  EXPECT_EQ(swing_tick_position(GrooveFeel::swing(0.5f), TimeSignature{5, 3}, to_swung, kInf).error().kind,
            E::SwingRatio);
  EXPECT_EQ(swing_tick_position(kTriplet, TimeSignature{5, 3}, to_swung, kInf).error().kind, E::Meter);
  EXPECT_EQ(swing_tick_position(kTriplet, k44, to_swung, kInf).error().kind, E::BeatPosition);
  // A compound meter still refuses a non-finite position.
  EXPECT_EQ(swing_tick_position(kTriplet, TimeSignature{6, 8}, to_swung, kNaN).error().kind, E::BeatPosition);
}

TEST(IsCompoundMeter, NeedsEighthsOrSmallerAndGroupsOfThree) {
  EXPECT_TRUE(is_compound_meter(TimeSignature{3, 8}));
  EXPECT_TRUE(is_compound_meter(TimeSignature{6, 8}));
  EXPECT_TRUE(is_compound_meter(TimeSignature{12, 8}));
  EXPECT_TRUE(is_compound_meter(TimeSignature{6, 16}));
  EXPECT_TRUE(is_compound_meter(TimeSignature{9, 32}));
  // 6/4 and 3/4 count in threes but have too small a denominator, while 7/8 and 2/8 have the
  // eighths but no groups of three. Either condition alone is not enough.
  EXPECT_FALSE(is_compound_meter(TimeSignature{6, 4}));
  EXPECT_FALSE(is_compound_meter(TimeSignature{7, 8}));
  EXPECT_FALSE(is_compound_meter(TimeSignature{2, 8}));
  EXPECT_FALSE(is_compound_meter(TimeSignature{3, 4}));
}

}  // namespace
}  // namespace velloran::rhythm
