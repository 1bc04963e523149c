/*
 * Checks the lookups that map a tick to the chord or section holding it, and the arithmetic for
 * chord ends and bar counts. The cases start from one small song whose spans overlap on purpose,
 * and change a copy where they need another length, meter or chord.
 */
#include "sequencer-core/model/song_lookup.hpp"

#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace velloran::sequencer {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

SongChord chord(std::string id, std::uint64_t start, std::uint64_t length) {
  return SongChord{.id = std::move(id), .symbol = "C", .source = "user", .start_tick = start,
                   .length_ticks = length};
}

SongSection section(std::string id, std::uint64_t start, std::uint64_t end) {
  return SongSection{.id = id, .label = id, .start_tick = start, .end_tick = end};
}

// Two bars of 4/4 with a gap in the harmony over beat 2 of bar 2, and a
// section list whose second entry overlaps the first: the lookups take the
// first span in list order.
Song song() {
  Song song;
  song.ticks_per_quarter = 960;
  song.length_ticks = 7680;
  // The last chord covers the whole song but stands at the end of the list, so it is found only
  // from 4800 to 5759, where none of the three before it holds the tick.
  song.chords = {chord("one", 0, 3840), chord("two", 3840, 960), chord("three", 5760, 1920),
                 chord("again", 0, 7680)};
  song.sections = {section("a", 0, 3840), section("b", 1920, 7680)};
  return song;
}

TEST(ChordHolding, FindsTheFirstHalfOpenSpanThatHoldsTheTick) {
  const Song s = song();
  struct Case {
    std::uint64_t tick;
    const char* chord;
    const char* section;
  };
  // Ticks sit on both sides of each span edge. At 3840 chord "one" and section "a" have just
  // ended, because ends are exclusive; at 7680 nothing holds.
  const Case cases[] = {
      {0, "one", "a"},         {3839, "one", "a"}, {3840, "two", "b"},
      {4800, "again", "b"},    {5760, "three", "b"}, {7679, "three", "b"},
      {7680, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tick);
    const SongChord* held = chord_holding(s, c.tick);
    const SongSection* in = section_holding(s, c.tick);
    if (c.chord == nullptr) {
      EXPECT_EQ(held, nullptr);
      EXPECT_EQ(in, nullptr);
    } else {
      ASSERT_NE(held, nullptr);
      EXPECT_EQ(held->id, c.chord);
      ASSERT_NE(in, nullptr);
      EXPECT_EQ(in->id, c.section);
    }
  }
}

TEST(ChordEndTick, SaturatesInsteadOfWrapping) {
  EXPECT_EQ(chord_end_tick(chord("c", 960, 480)), 1440u);
  // A plain 64-bit sum would wrap to 469, an end before the start, and the chord would then hold
  // no tick.
  EXPECT_EQ(chord_end_tick(chord("c", kMax - 10, 480)), kMax);
  // A chord reaching to the last tick still holds the tick before it.
  Song s = song();
  s.chords = {chord("last", kMax - 10, 480)};
  ASSERT_NE(chord_holding(s, kMax - 1), nullptr);
}

TEST(SongBarGrid, CountsBarsOfTheOpeningMeterRoundingUp) {
  struct Case {
    TimeSignature meter;
    std::uint64_t length;
    std::uint64_t bar;
    std::uint64_t count;
  };
  // A bar is numerator * 4 * 960 / denominator ticks: 7/16 gives 7 * 240 = 1680. One tick beyond
  // two bars counts as a third, and a zero length counts none.
  const Case cases[] = {
      {{4, 4}, 7680, 3840, 2},
      {{4, 4}, 7681, 3840, 3},
      {{3, 4}, 5760, 2880, 2},
      {{6, 8}, 5761, 2880, 3},
      {{7, 16}, 1680, 1680, 1},
      {{4, 4}, 0, 3840, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    Song s = song();
    s.time_signature = c.meter;
    s.length_ticks = c.length;
    EXPECT_EQ(song_bar_ticks(s), c.bar);
    EXPECT_EQ(song_bar_count(s), c.count);
  }
}

}  // namespace
}  // namespace velloran::sequencer
