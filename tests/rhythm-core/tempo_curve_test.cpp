/*
 * Checks how a tempo curve is built and how it converts between beats and seconds. A curve comes
 * from new_tempo_curve, either constant, from a tempo and an offset, or as a table that holds one
 * time per beat. Bad input gives an empty result, so the tests look at has_value() before they use
 * a curve. Beats are doubles and seconds are floats, which is why several cases sit where a double
 * still fits but a float does not.
 */
#include "rhythm-core/clock/tempo_curve.hpp"

#include <cmath>
#include <limits>
#include <ostream>
#include <vector>

#include <gtest/gtest.h>

namespace velloran::rhythm {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kFloatMax = std::numeric_limits<float>::max();

struct ConstantCase {
  double bpm;
  double offset;
  bool valid;

  friend void PrintTo(const ConstantCase& c, std::ostream* out) {
    *out << "bpm " << c.bpm << " offset " << c.offset;
  }
};

class NewConstantCurve : public ::testing::TestWithParam<ConstantCase> {};

TEST_P(NewConstantCurve, NeedsPositiveFiniteTempoAndFiniteOffset) {
  const ConstantCase& c = GetParam();
  // The table is ignored for a constant curve, even an invalid one.
  const std::vector<float> bad_table{1.0f};
  auto curve = new_tempo_curve(true, bad_table, c.bpm, c.offset);
  ASSERT_EQ(curve.has_value(), c.valid);
  if (c.valid) {
    EXPECT_EQ(curve->kind(), TempoCurveKind::Constant);
    EXPECT_EQ(curve->bpm(), c.bpm);
    EXPECT_EQ(curve->offset_seconds(), c.offset);
  }
}

// The tempo has no lower limit other than being above zero, so 1e-9 passes, and a negative offset
// is fine. Zero, negative, infinite and NaN tempos are refused, as are infinite and NaN offsets.
INSTANTIATE_TEST_SUITE_P(Values, NewConstantCurve,
                         ::testing::Values(ConstantCase{120.0, 1.0, true}, ConstantCase{1e-9, -5.0, true},
                                           ConstantCase{0.0, 0.0, false}, ConstantCase{-60.0, 0.0, false},
                                           ConstantCase{INFINITY, 0.0, false}, ConstantCase{NAN, 0.0, false},
                                           ConstantCase{120.0, INFINITY, false},
                                           ConstantCase{120.0, NAN, false}));

struct TableCase {
  const char* name;
  std::vector<float> times;
  bool valid;

  friend void PrintTo(const TableCase& c, std::ostream* out) { *out << c.name; }
};

class NewTableCurve : public ::testing::TestWithParam<TableCase> {};

TEST_P(NewTableCurve, NeedsStrictlyIncreasingFiniteTimes) {
  const TableCase& c = GetParam();
  // bpm and offset are ignored for a table curve.
  auto curve = new_tempo_curve(false, c.times, NAN, NAN);
  ASSERT_EQ(curve.has_value(), c.valid) << c.name;
  if (c.valid) {
    EXPECT_EQ(curve->kind(), TempoCurveKind::Table);
    // Comparing the data pointers shows that the curve refers to the caller's array and holds no
    // copy. The array must therefore stay alive and unchanged for as long as the curve is used.
    EXPECT_EQ(curve->beat_times().data(), c.times.data());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Tables, NewTableCurve,
    ::testing::Values(TableCase{"two", {0.0f, 0.5f}, true}, TableCase{"empty", {}, false},
                      TableCase{"one", {0.0f}, false}, TableCase{"equal", {1.0f, 1.0f}, false},
                      TableCase{"falling", {0.0f, 0.5f, 0.4f}, false},
                      TableCase{"infinite", {0.0f, kInf}, false}, TableCase{"nan", {0.0f, kNaN, 1.0f}, false},
                      // Finite ends whose single-precision difference overflows.
                      TableCase{"overflowing step", {-kFloatMax, kFloatMax}, false},
                      TableCase{"wide but finite step", {-kFloatMax / 4, kFloatMax / 4}, true}));

TEST(NewTableCurve, AcceptsUpTo131072Entries) {
  // Steps of 0.5 stay exact in a float over this range (the last entry is 65535.5), so the times
  // are strictly increasing. The entry added below is 65536.0, also in order, which leaves the
  // count as the sole reason for the refusal.
  std::vector<float> times(kMaxBeatTimes);
  for (std::size_t i = 0; i < times.size(); ++i) times[i] = static_cast<float>(i) * 0.5f;
  EXPECT_TRUE(new_tempo_curve(false, times, 0, 0).has_value());
  times.push_back(static_cast<float>(times.size()) * 0.5f);
  EXPECT_FALSE(new_tempo_curve(false, times, 0, 0).has_value());
}

TEST(ConstantCurve, ConvertsBothWays) {
  const TempoCurve curve = new_tempo_curve(true, {}, 120.0, 1.0).value();
  struct Row {
    double beat;
    float seconds;
  };
  // At 120 bpm a beat lasts 0.5 s and beat 0 falls at the offset, so beat 4 is 1.0 + 4 * 0.5 = 3.0
  // s and beat -2 is 0.0 s. These values are exact in binary, so both directions can be compared
  // with EXPECT_EQ.
  const Row rows[] = {{4.0, 3.0f}, {0.0, 1.0f}, {-2.0, 0.0f}, {1.5, 1.75f}};
  for (const Row& row : rows) {
    EXPECT_EQ(beat_to_seconds(curve, row.beat), row.seconds) << row.beat;
    EXPECT_EQ(seconds_to_beat(curve, row.seconds), row.beat) << row.seconds;
  }
}

TEST(ConstantCurve, RefusesNonFiniteInputAndOutput) {
  const TempoCurve curve = new_tempo_curve(true, {}, 120.0, 1.0).value();
  EXPECT_FALSE(beat_to_seconds(curve, INFINITY).has_value());
  EXPECT_FALSE(beat_to_seconds(curve, NAN).has_value());
  EXPECT_FALSE(seconds_to_beat(curve, kInf).has_value());
  EXPECT_FALSE(seconds_to_beat(curve, kNaN).has_value());
  // Finite in double, beyond the single-precision result.
  EXPECT_FALSE(beat_to_seconds(curve, 1e39).has_value());
  // The largest float is about 3.4e38, and multiplied by 1e308 / 60 it passes the range of a
  // double, so here the beat overflows and not the seconds.
  const TempoCurve fast = new_tempo_curve(true, {}, 1e308, 0.0).value();
  EXPECT_FALSE(seconds_to_beat(fast, kFloatMax).has_value());
}

TEST(TableCurve, InterpolatesAndExtrapolates) {
  // Beats 0..3 at uneven spacing: the tempo speeds up.
  const std::vector<float> times{1.0f, 2.0f, 2.5f, 2.75f};
  const TempoCurve curve = new_tempo_curve(false, times, 0, 0).value();
  struct Row {
    double beat;
    float seconds;
  };
  // Beat 1.5 lies halfway between 2.0 and 2.5, giving 2.25. Beat 5 is two beats past the last
  // entry, and the last step is 0.25, giving 2.75 + 2 * 0.25 = 3.25.
  const Row rows[] = {
      {0.0, 1.0f},   {1.0, 2.0f},  {2.0, 2.5f},  {3.0, 2.75f},  // on the entries
      {0.5, 1.5f},   {1.5, 2.25f}, {2.5, 2.625f},              // inside segments
      {-1.0, 0.0f},  {-0.5, 0.5f},                              // before: first segment's slope
      {4.0, 3.0f},   {5.0, 3.25f},                              // after: last segment's slope
  };
  for (const Row& row : rows) {
    EXPECT_EQ(beat_to_seconds(curve, row.beat), row.seconds) << row.beat;
    EXPECT_EQ(seconds_to_beat(curve, row.seconds), row.beat) << row.seconds;
  }
}

TEST(TableCurve, RoundTripsThroughSeconds) {
  const std::vector<float> times{0.0f, 0.52f, 1.01f, 1.55f, 2.02f, 2.6f};
  const TempoCurve curve = new_tempo_curve(false, times, 0, 0).value();
  // The range starts one beat before the table and ends one beat after its last entry, beat 5, so
  // both extrapolations are covered. The step 0.125 is exact, so the loop does reach 6.0.
  for (double beat = -1.0; beat <= 6.0; beat += 0.125) {
    const auto seconds = beat_to_seconds(curve, beat);
    ASSERT_TRUE(seconds.has_value());
    const auto back = seconds_to_beat(curve, *seconds);
    ASSERT_TRUE(back.has_value());
    // The seconds were rounded to a float on the way, so the beat comes back close but not always
    // equal.
    EXPECT_NEAR(*back, beat, 1e-6) << beat;
  }
}

TEST(TableCurve, HugeBeatsStayOnTheLastSegment) {
  const std::vector<float> times{0.0f, 1.0f};
  const TempoCurve curve = new_tempo_curve(false, times, 0, 0).value();
  // With one second per beat the answer equals the input. A beat this large fits no integer type,
  // so the segment has to be limited to the table's ends before it serves as an index.
  EXPECT_EQ(beat_to_seconds(curve, 1e30), 1e30f);
  EXPECT_EQ(beat_to_seconds(curve, -1e30), -1e30f);
  EXPECT_FALSE(beat_to_seconds(curve, 1e300).has_value());
  EXPECT_FALSE(beat_to_seconds(curve, INFINITY).has_value());
  EXPECT_FALSE(seconds_to_beat(curve, kNaN).has_value());
}

}  // namespace
}  // namespace velloran::rhythm
