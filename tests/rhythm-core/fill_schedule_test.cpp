#include "rhythm-core/clock/fill_schedule.hpp"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <ostream>
#include <vector>

#include <gtest/gtest.h>

namespace velloran::rhythm {

void PrintTo(const FillEnd& end, std::ostream* out) {
  *out << "{section " << end.section << ", tick " << end.end_tick << "}";
}

namespace {

constexpr std::uint64_t kFourBars = 4 * 3840;  // 4/4 at 960 ticks per quarter

sequencer::SongSection section(const char* id, std::uint64_t start, std::uint64_t end) {
  return sequencer::SongSection{.id = id, .label = id, .start_tick = start, .end_tick = end};
}

sequencer::Song song_with(std::vector<sequencer::SongSection> sections,
                          sequencer::TimeSignature meter = {4, 4}) {
  sequencer::Song song;
  song.time_signature = meter;
  song.ticks_per_quarter = 960;
  song.sections = std::move(sections);
  for (const auto& s : song.sections) song.length_ticks = std::max(song.length_ticks, s.end_tick);
  return song;
}

// Ends of section 0, as multiples of four bars from tick 0.
std::vector<FillEnd> four_bar_points(std::initializer_list<std::uint64_t> multiples, std::uint64_t end) {
  std::vector<FillEnd> ends;
  for (std::uint64_t k : multiples) ends.push_back({0, k * kFourBars});
  ends.push_back({0, end});
  return ends;
}

TEST(ScheduleFillEnds, FullLevelKeepsEveryFourBarPointAndTheEnd) {
  // Sixteen bars starting at bar 3.
  const std::uint64_t start = 2 * 3840;
  const auto song = song_with({section("a", start, start + 16 * 3840)});
  const std::vector<FillEnd> expected{
      {0, start + 15360}, {0, start + 30720}, {0, start + 46080}, {0, start + 61440}};
  EXPECT_EQ(schedule_fill_ends(song, 1.0f, 1.0f, 99), expected);
}

// Expected points worked out apart from this code from the seeded draws of
// seed 12345 over a 64-bar section: a point is kept when
// level >= 1 - (0.25 + 0.5 u) p.
struct LevelCase {
  float level;
  float probability;
  std::vector<FillEnd> expected;

  friend void PrintTo(const LevelCase& c, std::ostream* out) {
    *out << "level " << c.level << " probability " << c.probability;
  }
};

class ScheduleFillEndsByDraw : public ::testing::TestWithParam<LevelCase> {};

TEST_P(ScheduleFillEndsByDraw, KeepsThePointsWhoseDrawPasses) {
  const LevelCase& c = GetParam();
  const auto song = song_with({section("a", 0, 64 * 3840)});
  EXPECT_EQ(schedule_fill_ends(song, c.probability, c.level, 12345), c.expected);
}

constexpr std::uint64_t kEnd64 = 64 * 3840;
INSTANTIATE_TEST_SUITE_P(
    Seed12345, ScheduleFillEndsByDraw,
    ::testing::Values(
        // Level 0.5 at probability 1: exactly the draws of at least 0.5.
        LevelCase{0.5f, 1.0f, four_bar_points({1, 2, 4, 6, 7, 9, 11, 15}, kEnd64)},
        LevelCase{0.7f, 1.0f, four_bar_points({1, 2, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, kEnd64)},
        LevelCase{0.8f, 0.5f, four_bar_points({1, 2, 4, 6, 7, 9, 11, 13, 14, 15}, kEnd64)},
        // Without a fill probability only the end is kept, whatever the level.
        LevelCase{1.0f, 0.0f, four_bar_points({}, kEnd64)}));

TEST(ScheduleFillEnds, SameInputsGiveTheSameEnds) {
  const auto song = song_with({section("a", 0, 64 * 3840)});
  EXPECT_EQ(schedule_fill_ends(song, 0.6f, 0.5f, 7), schedule_fill_ends(song, 0.6f, 0.5f, 7));
  // Another seed draws otherwise.
  EXPECT_NE(schedule_fill_ends(song, 1.0f, 0.5f, 7), schedule_fill_ends(song, 1.0f, 0.5f, 8));
}

TEST(ScheduleFillEnds, NothingWithoutALevelOrSections) {
  const auto song = song_with({section("a", 0, 16 * 3840)});
  EXPECT_TRUE(schedule_fill_ends(song, 1.0f, 0.0f, 1).empty());
  EXPECT_TRUE(schedule_fill_ends(song, 1.0f, -0.5f, 1).empty());
  EXPECT_TRUE(schedule_fill_ends(song, 1.0f, std::numeric_limits<float>::quiet_NaN(), 1).empty());
  EXPECT_TRUE(schedule_fill_ends(song_with({}), 1.0f, 1.0f, 1).empty());
}

TEST(ScheduleFillEnds, WalksSectionsInListOrder) {
  // Unsorted sections, one too short for any fill, one just long enough for
  // its end, one of five bars.
  const auto song = song_with({section("late", 100000, 100000 + 5 * 3840), section("tick", 50, 51),
                               section("pair", 60, 62), section("early", 0, 8 * 3840)});
  const std::vector<FillEnd> expected{
      {0, 100000 + kFourBars}, {0, 100000 + 5 * 3840}, {2, 62}, {3, kFourBars}, {3, 8 * 3840}};
  EXPECT_EQ(schedule_fill_ends(song, 1.0f, 1.0f, 3), expected);
}

TEST(ScheduleFillEnds, StepsFourBarsOfTheSongMeter) {
  // 3/4 at 960: a bar of 2880 ticks, points every 11520.
  const auto waltz = song_with({section("a", 0, 8 * 2880)}, {3, 4});
  EXPECT_EQ(schedule_fill_ends(waltz, 1.0f, 1.0f, 3), (std::vector<FillEnd>{{0, 11520}, {0, 23040}}));
  // 7/8 at 960: a bar of 3360 ticks.
  const auto odd = song_with({section("a", 0, 9 * 3360)}, {7, 8});
  EXPECT_EQ(schedule_fill_ends(odd, 1.0f, 1.0f, 3),
            (std::vector<FillEnd>{{0, 13440}, {0, 26880}, {0, 9 * 3360}}));
}

TEST(ScheduleFillEnds, StopsAtTheTopOfTheTickRange) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const auto song = song_with({section("a", kMax - 20000, kMax)});
  EXPECT_EQ(schedule_fill_ends(song, 1.0f, 1.0f, 3),
            (std::vector<FillEnd>{{0, kMax - 20000 + kFourBars}, {0, kMax}}));
  const auto edge = song_with({section("a", kMax - 100, kMax)});
  EXPECT_EQ(schedule_fill_ends(edge, 1.0f, 1.0f, 3), (std::vector<FillEnd>{{0, kMax}}));
}

}  // namespace
}  // namespace velloran::rhythm
