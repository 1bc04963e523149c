/*
 * Covers the three steps of playing a song in half or double time: scaling one tick, scaling a
 * whole song, and mapping a generated event back to the written timeline. Going out, scaling is
 * exact, and a tick that cannot be halved or doubled is an error. Coming back, the mapping does
 * not fail: it rounds, saturates and cuts so that an event still has a place in the song. Each
 * test runs a table of cases, with the largest 64-bit values used to reach the overflow paths.
 */
#include "arranger-core/accompaniment/generate/engine/alt_time.hpp"

#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace velloran::arranger {

// The printers stand outside the unnamed namespace because gtest finds PrintTo by
// argument-dependent lookup, which does not search an unnamed namespace nested in the type's own.
inline void PrintTo(const AltTimeEvent& e, std::ostream* os) {
  *os << fmt::format("start {} length {}", e.start, e.length);
}
inline void PrintTo(const GenerationError& e, std::ostream* os) { *os << e.display(); }

namespace {

using sequencer::Song;
using sequencer::SongChord;
using sequencer::SongSection;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
// The smallest tick whose double no longer fits in 64 bits. One less doubles to 2^64 - 2, which is
// kMax - 1.
constexpr std::uint64_t kHalfRange = std::uint64_t{1} << 63;
constexpr auto kNormal = AltTimeMode::Normal;
constexpr auto kHalf = AltTimeMode::HalfTime;
constexpr auto kDouble = AltTimeMode::DoubleTime;

const std::string kHalfTimeLoss =
    "Half-time would lose a chord or section boundary at this tick resolution";

SongChord chord(std::string id, std::string symbol, std::uint64_t start, std::uint64_t length) {
  return SongChord{.id = std::move(id),
                   .symbol = std::move(symbol),
                   .source = "user",
                   .start_tick = start,
                   .length_ticks = length};
}

// Two bars of 4/4: C, then F from `second` on, in one section.
Song two_bar_song(float tempo = 120.0f, std::uint64_t second = 3840) {
  // The chords always add up to 7680 ticks, so an odd `second` spoils the chord boundary while the
  // section and the song length stay even.
  return Song{.schema_version = 2,
              .title = "alt",
              .tempo_bpm = tempo,
              .ticks_per_quarter = 960,
              .length_ticks = 7680,
              .sections = {SongSection{
                  .id = "a", .label = "A", .start_tick = 0, .end_tick = 7680}},
              .chords = {chord("c", "C", 0, second), chord("f", "F", second, 7680 - second)}};
}

// Normal time passes any tick through, even kMax. Half-time refuses odd ticks instead of rounding,
// and kMax is odd, so it fails with the same text as tick 1.
TEST(AltTime, TickScaling) {
  struct Case {
    AltTimeMode mode;
    std::uint64_t tick;
    std::optional<std::uint64_t> scaled;  // none: fails
    std::string error;
  };
  const Case cases[] = {
      {kNormal, 7, 7, ""},
      {kNormal, kMax, kMax, ""},
      {kHalf, 0, 0, ""},
      {kHalf, 3840, 1920, ""},
      {kHalf, 1, std::nullopt, kHalfTimeLoss},
      {kHalf, kMax, std::nullopt, kHalfTimeLoss},
      {kDouble, 3, 6, ""},
      {kDouble, kHalfRange - 1, kMax - 1, ""},
      {kDouble, kHalfRange, std::nullopt, "ALT TIME timeline overflowed"},
  };
  for (const Case& test : cases) {
    auto scaled = scale_alt_time_tick(test.mode, test.tick);
    if (test.scaled) {
      ASSERT_TRUE(scaled.has_value()) << test.tick << ": " << scaled.error().display();
      EXPECT_EQ(scaled.value(), *test.scaled);
    } else {
      ASSERT_FALSE(scaled.has_value()) << test.tick;
      EXPECT_EQ(scaled.error(), GenerationError::options(test.error));
    }
  }
}

// Tempo and ticks change by the same factor, so the song lasts as long in seconds: 7680 ticks at
// 120 BPM take as long as 3840 at 60.
TEST(AltTime, SongIsScaledInTempoAndTicks) {
  struct Case {
    AltTimeMode mode;
    float tempo;
    std::uint64_t length;
    std::uint64_t second_chord;
  };
  const Case cases[] = {
      {kNormal, 120.0f, 7680, 3840},
      {kHalf, 60.0f, 3840, 1920},
      {kDouble, 240.0f, 15360, 7680},
  };
  for (const Case& test : cases) {
    auto alt = build_alt_time_song(test.mode, two_bar_song());
    ASSERT_TRUE(alt.has_value()) << alt.error().display();
    // Starting from the unscaled song makes the comparison cover the fields that must not change,
    // such as title, ticks per quarter and schema version.
    Song expected = two_bar_song();
    expected.tempo_bpm = test.tempo;
    expected.length_ticks = test.length;
    expected.sections[0].end_tick = test.length;
    expected.chords = {chord("c", "C", 0, test.second_chord),
                       chord("f", "F", test.second_chord, test.length - test.second_chord)};
    EXPECT_EQ(alt.value(), expected) << static_cast<int>(test.mode);
  }
}

// Each case breaks one rule, and the error tells where it was caught. Failures of the scaled song
// carry the ALT TIME prefix, while a written song that is invalid by itself reports a plain song
// model error.
TEST(AltTime, SongRefusals) {
  Song metered = two_bar_song();
  metered.schema_version = 3;
  metered.meter_points = {sequencer::MeterPoint{.start_tick = 3840, .meter = {3, 4}}};
  Song instructed = two_bar_song();
  instructed.schema_version = 3;
  instructed.playback_instructions = {
      sequencer::PlaybackInstruction{.start_tick = 0, .end_tick = 960, .kind = 2, .part = 1}};
  // The chord boundaries stay even here, so the section end alone has to trigger the refusal.
  Song odd_section = two_bar_song();
  odd_section.sections[0].end_tick = 7679;
  // 200000000 is under the limit of 268435455 and its double is not, so the length fails only
  // after scaling.
  Song long_song = two_bar_song();
  long_song.length_ticks = 200'000'000;
  struct Case {
    const char* name;
    AltTimeMode mode;
    Song song;
    GenerationError error;
  };
  const Case cases[] = {
      {"chord at tick 1", kHalf, two_bar_song(120.0f, 1), GenerationError::options(kHalfTimeLoss)},
      {"odd section end", kHalf, odd_section, GenerationError::options(kHalfTimeLoss)},
      {"double-time at 200 BPM", kDouble, two_bar_song(200.0f),
       GenerationError::options("ALT TIME is unavailable: invalid song model: tempo 400 must be "
                                "finite and in 20..=320 BPM")},
      {"half-time at 30 BPM", kHalf, two_bar_song(30.0f),
       GenerationError::options("ALT TIME is unavailable: invalid song model: tempo 15 must be "
                                "finite and in 20..=320 BPM")},
      {"double-time past the length limit", kDouble, long_song,
       GenerationError::options("ALT TIME is unavailable: invalid song model: song length "
                                "400000000 ticks must be in 1..=268435455")},
      {"meter points", kHalf, metered,
       GenerationError::options(
           "ALT TIME is unavailable for songs with meter maps or playback instructions")},
      {"playback instructions", kDouble, instructed,
       GenerationError::options(
           "ALT TIME is unavailable for songs with meter maps or playback instructions")},
      {"written song invalid", kDouble, two_bar_song(400.0f),
       GenerationError::song_model("tempo 400 must be finite and in 20..=320 BPM")},
  };
  for (const Case& test : cases) {
    auto alt = build_alt_time_song(test.mode, test.song);
    ASSERT_FALSE(alt.has_value()) << test.name;
    EXPECT_EQ(alt.error(), test.error) << test.name << ": " << alt.error().display();
  }
  // The same chord on an even tick passes; normal time keeps a meter map.
  EXPECT_TRUE(build_alt_time_song(kHalf, two_bar_song(120.0f, 2)).has_value());
  // This song was refused in half-time above, so the meter map matters only when ticks are really
  // scaled.
  auto kept = build_alt_time_song(kNormal, metered);
  ASSERT_TRUE(kept.has_value()) << kept.error().display();
  EXPECT_EQ(kept.value(), metered);
}

// Start and end are mapped separately, and the length is their difference after cutting at the
// written end. A start at or past the end moves to the last tick, and the length is never below 1.
TEST(AltTime, EventsMapBackOntoTheWrittenTimeline) {
  struct Case {
    AltTimeMode mode;
    std::uint64_t start;
    std::uint64_t length;
    std::uint64_t written_length;
    AltTimeEvent mapped;
  };
  // Double-time 5 + 0 rounds 2.5 up to 3 and lifts the empty length to 1. Half-time 7000 + 1000
  // becomes 14000..16000, cut at 15360, which leaves 1360. A start of kHalfRange cannot be doubled
  // in 64 bits and still lands on the last tick. A written length of 0 has no last tick, so the
  // result is start 0 with length 1.
  const Case cases[] = {
      {kDouble, 3, 2, 15360, {2, 1}},
      {kDouble, 4, 1, 15360, {2, 1}},
      {kDouble, 7680, 960, 7680, {3840, 480}},
      {kDouble, 40000, 10, 15360, {15359, 1}},  // past the end: the last tick
      {kDouble, 5, 0, 15360, {3, 1}},
      {kHalf, 100, 50, 15360, {200, 100}},
      {kHalf, 7000, 1000, 15360, {14000, 1360}},  // cut at the written end
      {kHalf, 10000, 10, 15360, {15359, 1}},
      {kHalf, kHalfRange, 1, 15360, {15359, 1}},
      {kNormal, 10, 5, 15360, {10, 5}},
      {kNormal, 5, kMax, 15360, {5, 15355}},  // the end saturates
      {kNormal, 20000, 5, 15360, {15359, 1}},
      {kNormal, 0, 5, 0, {0, 1}},
  };
  for (const Case& test : cases) {
    // The mapped event is compared directly, with no result to unwrap, unlike the tick and song
    // scaling above.
    EXPECT_EQ(map_event_from_alt_time(test.mode, test.start, test.length, test.written_length),
              test.mapped)
        << static_cast<int>(test.mode) << " " << test.start << "+" << test.length;
  }
}

}  // namespace
}  // namespace velloran::arranger
