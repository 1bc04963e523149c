/*
 * Checks the seeded choice of steps within a bar and the tick arithmetic for very short meters.
 * Step and cell pairs are drawn over many seeds and gathered into sets, so a test fails on a
 * missing value as well as on an unexpected one. The meter tests share a helper that sets just a
 * meter and a length, and they go from cell size to clock to cell start. The last suite adds one
 * chord and builds a clock from the song before it asks where a bass position lands. The expected
 * ticks put 960 in a quarter note.
 */
#include "arranger-core/accompaniment/catalog_composition/catalog_positions.hpp"

#include <cstdint>
#include <optional>
#include <ostream>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "arranger-core/style/assembly/style_manifest.hpp"

namespace velloran::arranger {
namespace {

using sequencer::Song;
using sequencer::TimeSignature;

// The draws must be numerous enough to hit every choice at least once, because the sets are
// compared for equality. Too low a count would fail the tests with nothing wrong in the draw.
constexpr std::uint64_t kSeeds = 400;

Song song_of(TimeSignature meter, std::uint64_t length) {
  Song song;
  song.time_signature = meter;
  song.length_ticks = length;
  return song;
}

TEST(SeededStepPair, DrawsTheCallInTheFirstHalfAndTheAnswerInTheSecond) {
  for (std::uint64_t base : {0, 1}) {
    std::set<int> calls;
    std::set<int> answers;
    for (std::uint64_t seed = 0; seed < kSeeds; ++seed) {
      const CatalogStepPair pair = seeded_step_pair(seed, seed / 3, base);
      // A second call with the same arguments must give the same pair, so the choice may depend on
      // nothing but its inputs.
      EXPECT_EQ(pair, seeded_step_pair(seed, seed / 3, base));
      calls.insert(pair.first);
      answers.insert(pair.second);
    }
    // Base 1 moves every choice a step later; the call never passes step 15.
    if (base == 0) {
      // Each answer lies 16 above a call, which puts it in the second half of a 32-step bar: 3
      // pairs with 19, and 15 with 31.
      EXPECT_EQ(calls, (std::set<int>{3, 5, 7, 10, 13, 15}));
      EXPECT_EQ(answers, (std::set<int>{19, 21, 23, 26, 29, 31}));
    } else {
      // From base 0 to base 1, 3, 5, 7, 10 and 13 become 5, 7, 9, 12 and 15, while 15 stays where
      // it is. Two choices now share 15, so six values shrink to five.
      EXPECT_EQ(calls, (std::set<int>{5, 7, 9, 12, 15}));
      EXPECT_EQ(answers, (std::set<int>{21, 23, 25, 28, 31}));
    }
  }
}

struct CellCase {
  const char* name;
  BuiltinStyle style;
  std::uint8_t variant;
  std::set<int> firsts;
  std::set<int> seconds;

  // GoogleTest finds this overload by argument lookup and prints the case name in its output
  // instead of the raw bytes of the struct.
  friend void PrintTo(const CellCase& c, std::ostream* os) { *os << c.name; }
};

class SeededCellPair : public ::testing::TestWithParam<CellCase> {};

TEST_P(SeededCellPair, DrawsFromTheStyleCellsAndSwapsByVariant) {
  const CellCase& c = GetParam();
  std::set<int> firsts;
  std::set<int> seconds;
  for (std::uint64_t seed = 0; seed < kSeeds; ++seed) {
    // Both bases feed the same two sets, so a case lists the union of what base 0 and base 1 can
    // draw.
    for (std::uint64_t base : {0, 1}) {
      const CatalogStepPair pair =
          seeded_cell_pair(static_cast<std::uint8_t>(c.style), seed, seed % 7, base, c.variant);
      firsts.insert(pair.first);
      seconds.insert(pair.second);
    }
  }
  EXPECT_EQ(firsts, c.firsts);
  EXPECT_EQ(seconds, c.seconds);
}

const std::set<int> kCall = {4, 8, 12};
const std::set<int> kAnswer = {20, 24, 28};

// Whether a variant swaps the halves depends on the style too: variant 1 keeps the order for pop
// and swaps it for cool jazz. The hip-hop halves are separate lists, not one list shifted by 16: 4
// is a first cell, but 20 is not a second one.
INSTANTIATE_TEST_SUITE_P(
    Styles, SeededCellPair,
    ::testing::Values(CellCase{"pop variant 1 keeps the order", BuiltinStyle::ModernPop, 1, kCall, kAnswer},
                      CellCase{"pop variant 0 swaps", BuiltinStyle::ModernPop, 0, kAnswer, kCall},
                      CellCase{"hip-hop cells", BuiltinStyle::ModernHipHop, 1, {2, 4, 6, 8, 10, 14},
                               {18, 22, 24, 26, 30}},
                      CellCase{"cool jazz variant 2 keeps the order", BuiltinStyle::CoolJazz, 2, kCall, kAnswer},
                      CellCase{"cool jazz variant 1 swaps", BuiltinStyle::CoolJazz, 1, kAnswer, kCall}));

TEST(SeededCellPair, RotatesItsChoiceByTheBase) {
  // The same draw one base later picks the next cell of the list.
  for (std::uint64_t seed = 0; seed < 20; ++seed) {
    const CatalogStepPair zero = seeded_cell_pair(0, seed, 2, 0, 1);
    const CatalogStepPair one = seeded_cell_pair(0, seed, 2, 1, 1);
    // The cells form a ring, so 4 goes to 8, 8 to 12, and 12 wraps back to 4. The second half
    // wraps from 28 to 20 in the same way.
    EXPECT_EQ(one.first, zero.first == 12 ? 4 : zero.first + 4);
    EXPECT_EQ(one.second, zero.second == 28 ? 20 : zero.second + 4);
  }
}

struct CellSizeCase {
  TimeSignature meter;
  std::uint64_t cell;

  friend void PrintTo(const CellSizeCase& c, std::ostream* os) {
    *os << fmt::format("{}/{}", c.meter.numerator, c.meter.denominator);
  }
};

class SmallMeterCell : public ::testing::TestWithParam<CellSizeCase> {};

TEST_P(SmallMeterCell, WidensBarsShorterThanAQuarter) {
  EXPECT_EQ(small_meter_cell(song_of(GetParam().meter, 38400)), GetParam().cell);
}

// A 1/4 bar is exactly a quarter long and keeps its 960 ticks. The shorter bars match doubling
// until at least 3840 is reached: 3/16 is 720 ticks, four of them make 2880, so eight are taken,
// giving 5760. For 5/32 it is 8 x 600 = 4800.
INSTANTIATE_TEST_SUITE_P(Meters, SmallMeterCell,
                         ::testing::Values(CellSizeCase{{4, 4}, 3840}, CellSizeCase{{1, 4}, 960},
                                           CellSizeCase{{1, 8}, 3840}, CellSizeCase{{3, 16}, 5760},
                                           CellSizeCase{{1, 16}, 3840}, CellSizeCase{{5, 32}, 4800}));

TEST(SmallMeterClock, LaysASmallMeterOnItsCell) {
  const auto clock = build_small_meter_clock(song_of({1, 8}, 4800));
  ASSERT_TRUE(clock.has_value());
  EXPECT_EQ(clock->bar_length, 3840u);
  // The count rounds up: 4800 ticks hold one full cell of 3840 and part of a second. The pulse is
  // still the written eighth of 480 ticks, not a share of the cell.
  EXPECT_EQ(clock->bar_count, 2u);
  EXPECT_EQ(clock->pulse, 480u);

  const auto plain = build_small_meter_clock(song_of({3, 4}, 5760));
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->bar_length, 2880u);
  EXPECT_EQ(plain->bar_count, 2u);
}

TEST(SmallMeterClock, ReportsTheCatalogBarLimit) {
  // One bar more than the limit of 4096, so the smallest length in 4/4 that must be refused.
  const auto clock = build_small_meter_clock(song_of({4, 4}, 4097 * 3840));
  ASSERT_FALSE(clock.has_value());
  EXPECT_EQ(clock.error().display(), "invalid generation options: catalog composition supports at most 4096 bars");
}

TEST(SmallMeterCellStart, OnlyMultiplesOfTheCellStartOneInASmallMeter) {
  const Song small = song_of({1, 8}, 38400);
  EXPECT_TRUE(is_small_meter_cell_start(small, 0));
  // Tick 480 begins a written 1/8 bar but lies inside the first cell of 3840, so it does not count
  // as a start.
  EXPECT_FALSE(is_small_meter_cell_start(small, 480));
  EXPECT_TRUE(is_small_meter_cell_start(small, 7680));
  // In an ordinary meter the question does not filter anything: 480 is no multiple of the
  // 3840-tick bar, yet the answer is true.
  EXPECT_TRUE(is_small_meter_cell_start(song_of({4, 4}, 38400), 480));
}

struct PositionCase {
  const char* name;
  BuiltinStyle style;
  rhythm::GrooveFeel groove;
  std::uint64_t chord_start;
  std::uint64_t tick;
  std::uint64_t expected;

  friend void PrintTo(const PositionCase& c, std::ostream* os) { *os << c.name; }
};

class SmallMeterPosition : public ::testing::TestWithParam<PositionCase> {};

// A moved position goes back one quarter, 960 ticks: 3600 becomes 2640, and 2880, the first tick
// of the last quarter, becomes 1920. The chord start is the lower bound, so with a chord at 3000
// the target 2640 is raised to 3000.
TEST_P(SmallMeterPosition, MovesOnlySwungSambaPositionsInTheLastQuarterOfACell) {
  const PositionCase& c = GetParam();
  Song song = song_of({4, 4}, 7680);
  sequencer::SongChord chord;
  chord.id = "c";
  chord.symbol = "C";
  chord.start_tick = c.chord_start;
  // The chord runs to the end of the song whatever its start, so the tested tick is always under a
  // chord.
  chord.length_ticks = 7680 - c.chord_start;
  song.chords.push_back(chord);
  const auto clock = build_catalog_clock(song);
  ASSERT_TRUE(clock.has_value());
  EXPECT_EQ(small_meter_bass_position(song, *clock, static_cast<std::uint8_t>(c.style), c.groove, c.tick),
            c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Positions, SmallMeterPosition,
    ::testing::Values(
        PositionCase{"last quarter moves", BuiltinStyle::Samba, rhythm::GrooveFeel::triplet(), 0, 3600, 2640},
        PositionCase{"start of the last quarter moves", BuiltinStyle::Samba, rhythm::GrooveFeel::swing(2.0f), 0,
                     2880, 1920},
        PositionCase{"earlier positions stay", BuiltinStyle::Samba, rhythm::GrooveFeel::triplet(), 0, 2640, 2640},
        PositionCase{"never before the chord", BuiltinStyle::Samba, rhythm::GrooveFeel::triplet(), 3000, 3600,
                     3000},
        PositionCase{"straight samba stays", BuiltinStyle::Samba, rhythm::GrooveFeel::straight(), 0, 3600, 3600},
        PositionCase{"other styles stay", BuiltinStyle::BossaNova, rhythm::GrooveFeel::triplet(), 0, 3600,
                     3600}));

}  // namespace
}  // namespace velloran::arranger
