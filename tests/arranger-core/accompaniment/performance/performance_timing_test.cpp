#include "arranger-core/accompaniment/performance/performance_timing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "accompaniment/performance/finishing_fixture.hpp"

namespace velloran::arranger {
namespace {

using testing::four_bar_song;
using testing::song_chord;
using testing::song_section;

// Full amount at twice the humanize scale: a spread of 24 ticks at 960.
PerformanceTouch loose_touch(std::uint64_t seed = 7) {
  return PerformanceTouch{rhythm::Humanize{seed, 1.0, 24.0}};
}

std::int64_t noise_at(const PerformanceTouch& touch, std::uint64_t tick) {
  return rhythm::humanize_timing_offset(touch.humanize, tick, false);
}

// A seed whose offsets at the given ticks are all nonzero and of the given
// sign, so the cases below can tell a moved start from a kept one.
std::uint64_t seed_moving(const std::vector<std::uint64_t>& ticks, int sign) {
  for (std::uint64_t seed = 1; seed < 10000; ++seed) {
    const PerformanceTouch touch = loose_touch(seed);
    if (std::all_of(ticks.begin(), ticks.end(),
                    [&](std::uint64_t t) { return noise_at(touch, t) * sign > 0; })) {
      return seed;
    }
  }
  ADD_FAILURE() << "no seed moves every tick";
  return 0;
}

TEST(PerformanceTiming, BuildsTheTouchFromOptionsAndStyle) {
  StyleEngineSettings engine;
  engine.humanize_scale = 1.5f;
  GenerationOptions options;
  options.seed = 99;
  options.humanize = 0.5f;
  const auto touch = build_performance_touch(four_bar_song(), engine, options);
  EXPECT_EQ(touch.humanize.seed, 99u);
  EXPECT_DOUBLE_EQ(touch.humanize.amount, 0.5);
  EXPECT_DOUBLE_EQ(touch.humanize.spread, 1.5 * 960 * 0.0125);
  options.humanize_off = true;
  EXPECT_DOUBLE_EQ(build_performance_touch(four_bar_song(), engine, options).humanize.spread, 0.0);
}

TEST(PerformanceTimingDeathTest, UnvalidatedControlsAreABrokenInvariant) {
  StyleEngineSettings engine;
  engine.humanize_scale = 3.0f;
  EXPECT_DEATH(build_performance_touch(four_bar_song(), engine, GenerationOptions{}),
               "generation options and style performance controls are validated");
}

TEST(PerformanceTiming, MovesAStartByItsNoiseInsideItsChord) {
  const auto song = four_bar_song();
  const std::uint64_t tick = 5000;  // inside the second chord, off the beat
  const PerformanceTouch touch = loose_touch(seed_moving({tick}, 1));
  EXPECT_EQ(performance_timing_map(song, touch, tick), tick + noise_at(touch, tick));
}

TEST(PerformanceTiming, NoHumanizeLeavesEveryStart) {
  const auto song = four_bar_song();
  const PerformanceTouch still{rhythm::Humanize{7, 0.0, 24.0}};
  for (std::uint64_t tick : {0u, 1u, 480u, 3839u, 3840u, 15359u}) {
    EXPECT_EQ(performance_timing_map(song, still, tick), tick);
  }
}

TEST(PerformanceTiming, StaysInsideTheChordAndSection) {
  auto song = four_bar_song();
  // Early offsets at the chord starts, late ones at the chord ends.
  const PerformanceTouch early = loose_touch(seed_moving({3840, 7680}, -1));
  EXPECT_EQ(performance_timing_map(song, early, 3840), 3840u);
  EXPECT_EQ(performance_timing_map(song, early, 7680), 7680u);
  const PerformanceTouch late = loose_touch(seed_moving({3839, 7679}, 1));
  EXPECT_EQ(performance_timing_map(song, late, 3839), 3839u);
  EXPECT_EQ(performance_timing_map(song, late, 7679), 7679u);
  // A section boundary inside a chord clips the window too.
  song.sections = {song_section("a", 0, 5000), song_section("b", 5000, 15360)};
  const PerformanceTouch late_at_edge = loose_touch(seed_moving({4999}, 1));
  EXPECT_EQ(performance_timing_map(song, late_at_edge, 4999), 4999u);
}

TEST(PerformanceTiming, ShortOrEmptyWindowsKeepTheStart) {
  auto song = four_bar_song();
  song.chords = {song_chord("short", 1000, 240), song_chord("long", 1240, 3000)};
  const PerformanceTouch touch = loose_touch(seed_moving({1100, 1300}, 1));
  // A window of a sixteenth (240 ticks) is too short to humanise in.
  EXPECT_EQ(performance_timing_map(song, touch, 1100), 1100u);
  EXPECT_NE(performance_timing_map(song, touch, 1300), 1300u);
  // An empty chord starting off the beat leaves an empty window: its start.
  song.chords = {song_chord("empty", 1100, 0), song_chord("long", 0, 15360)};
  EXPECT_EQ(performance_timing_map(song, touch, 1100), 1100u);
  song.chords = {song_chord("long", 0, 15360)};
  EXPECT_NE(performance_timing_map(song, touch, 1100), 1100u);
}

TEST(PerformanceTiming, OffBeatSectionStartIsAnchoredOnTheMeterGrid) {
  struct Case {
    std::string name;
    sequencer::TimeSignature meter;
    std::uint64_t tick;  // a section starts here, inside a longer chord
    bool anchored;
  };
  const std::vector<Case> cases = {
      // 3/4 beats in quarters: an eighth off the beat is anchored.
      {"three_four_eighth", {3, 4}, 480, true},
      {"three_four_beat", {3, 4}, 960, false},
      // 7/8 beats in eighths: the eighth is a beat.
      {"seven_eight_eighth", {7, 8}, 480, false},
      // 6/8 beats in dotted quarters: the second eighth is off the beat,
      // the dotted quarter is on it.
      {"six_eight_eighth", {6, 8}, 480, true},
      {"six_eight_dotted_quarter", {6, 8}, 1440, false},
      {"six_eight_sixteenth", {6, 8}, 240, true},
  };
  for (const auto& c : cases) {
    sequencer::Song song = four_bar_song(c.meter);
    song.chords = {song_chord("whole", 0, song.length_ticks)};
    song.sections = {song_section("intro", 0, c.tick),
                     song_section("verse", c.tick, song.length_ticks)};
    const PerformanceTouch touch = loose_touch(seed_moving({c.tick}, 1));
    const std::uint64_t mapped = performance_timing_map(song, touch, c.tick);
    if (c.anchored) {
      EXPECT_EQ(mapped, c.tick) << c.name;
    } else {
      EXPECT_EQ(mapped, c.tick + noise_at(touch, c.tick)) << c.name;
    }
  }
}

TEST(PerformanceTiming, OffBeatChordStartIsNotAnchored) {
  sequencer::Song song = four_bar_song();
  song.chords = {song_chord("a", 0, 1200), song_chord("b", 1200, 14160)};
  song.sections = {song_section("intro", 0, 1200), song_section("verse", 1200, 15360)};
  const PerformanceTouch touch = loose_touch(seed_moving({1200}, 1));
  EXPECT_EQ(performance_timing_map(song, touch, 1200), 1200 + noise_at(touch, 1200));
}

}  // namespace
}  // namespace velloran::arranger
