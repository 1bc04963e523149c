/*
 * Checks how a plan generated on the half-time or double-time form of a song is carried back to
 * the written song. One test compares mapped tempo, length and events with hand-computed values;
 * the other lists the refusals and their exact texts. The helpers build a four-bar written song
 * and an otherwise plain plan whose tempo and length stand for the scaled song.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "accompaniment/band/plan_fixture.hpp"
#include "arranger-core/accompaniment/generate/engine/alt_time.hpp"

namespace velloran::arranger {
namespace {

using testing::bass_at;
using testing::drum_at;
using testing::kBar;

sequencer::SongChord chord(std::string id, std::string symbol, std::uint64_t start,
                           std::uint64_t length) {
  return sequencer::SongChord{.id = std::move(id),
                              .symbol = std::move(symbol),
                              .source = "user",
                              .start_tick = start,
                              .length_ticks = length};
}

// Four bars of 4/4: C for two bars, then F from `second` on.
sequencer::Song written_song(float tempo, std::uint64_t second = 2 * kBar) {
  // The second chord fills the rest of the song, so moving `second` leaves no gap or overlap and
  // changes just the shared boundary.
  return sequencer::Song{
      .schema_version = 2,
      .title = "alt",
      .tempo_bpm = tempo,
      .ticks_per_quarter = 960,
      .length_ticks = 4 * kBar,
      .sections = {sequencer::SongSection{
          .id = "a", .label = "A", .start_tick = 0, .end_tick = 4 * kBar}},
      .chords = {chord("c", "C", 0, second), chord("f", "F", second, 4 * kBar - second)}};
}

// A plan as the compatibility generator leaves it on the ALT song.
Accompaniment alt_plan(float tempo, std::uint64_t length) {
  // The fixture's own events are cleared so that a test compares nothing but the events it adds.
  Accompaniment plan = testing::plain_plan();
  plan.tempo_bpm = tempo;
  plan.length_ticks = length;
  plan.bass_events.clear();
  plan.drum_events.clear();
  return plan;
}

TEST(RestoreAltTimePlan, MapsEveryEventBackOntoTheWrittenTimeline) {
  // Half-time: the ALT song runs at half the tempo over half the ticks.
  Accompaniment half = alt_plan(60.0f, 2 * kBar);
  // Half-time maps back by doubling start and end: 100..150 becomes 200..300, which is start 200
  // and length 100.
  half.bass_events = {bass_at(100, 50), bass_at(kBar, kBar)};
  half.drum_events = {drum_at(0, 10), drum_at(8000, 10)};
  const auto restored = restore_alt_time_plan(AltTimeMode::HalfTime, written_song(120.0f), half);
  ASSERT_TRUE(restored.has_value()) << restored.error().display();
  EXPECT_EQ(restored->tempo_bpm, 120.0f);
  EXPECT_EQ(restored->length_ticks, 4 * kBar);
  EXPECT_EQ(restored->bass_events, (std::vector<BassEvent>{bass_at(200, 100), bass_at(2 * kBar, 2 * kBar)}));
  // A hit past the written end lands on its last tick.
  EXPECT_EQ(restored->drum_events, (std::vector<DrumEvent>{drum_at(0, 20), drum_at(4 * kBar - 1, 1)}));

  // Double-time: starts and ends are halved, rounding up.
  Accompaniment twice = alt_plan(200.0f, 8 * kBar);
  // The ends are rounded, not the lengths. 3..5 becomes 2..3 and 4..5 also becomes 2..3, so two
  // different events end up equal.
  twice.bass_events = {bass_at(3, 2), bass_at(4, 1)};
  // The start 8 * kBar - 2 halves to 4 * kBar - 1 and the end to 4 * kBar, leaving exactly one
  // tick inside the song.
  twice.drum_events = {drum_at(8 * kBar - 2, 2)};
  const auto doubled =
      restore_alt_time_plan(AltTimeMode::DoubleTime, written_song(100.0f), twice);
  ASSERT_TRUE(doubled.has_value()) << doubled.error().display();
  EXPECT_EQ(doubled->tempo_bpm, 100.0f);
  EXPECT_EQ(doubled->bass_events, (std::vector<BassEvent>{bass_at(2, 1), bass_at(2, 1)}));
  EXPECT_EQ(doubled->drum_events, (std::vector<DrumEvent>{drum_at(4 * kBar - 1, 1)}));
}

TEST(RestoreAltTimePlan, RefusesWhatItCannotMapBack) {
  struct Case {
    std::string name;
    AltTimeMode mode;
    sequencer::Song song;
    Accompaniment plan;
    std::string error;
  };
  Accompaniment charted = alt_plan(60.0f, 2 * kBar);
  charted.meter_capture = ChartClockCapture{};
  Accompaniment foreign = alt_plan(60.0f, 2 * kBar);
  // Nothing else is wrong with this plan, so it gets through the mapping and is stopped by the
  // check on the restored result.
  foreign.style_id = "other-style";
  // The chord boundary at 2 * kBar + 1 is odd and cannot be halved. In the tempo case the message
  // names 400, twice the written 200, and not the plan's own 320, so the written song is what gets
  // judged.
  const std::vector<Case> cases = {
      {"a chart clock capture in half-time", AltTimeMode::HalfTime, written_song(120.0f), charted,
       "invalid generation options: captured chart ALT requires an explicit scaled source clock"},
      {"a written song without a half-time form", AltTimeMode::HalfTime,
       written_song(120.0f, 2 * kBar + 1), alt_plan(60.0f, 2 * kBar),
       "invalid generation options: Half-time would lose a chord or section boundary at this "
       "tick resolution"},
      {"a written tempo with no double-time form", AltTimeMode::DoubleTime, written_song(200.0f),
       alt_plan(320.0f, 8 * kBar),
       "invalid generation options: ALT TIME is unavailable: invalid song model: tempo 400 must be "
       "finite and in 20..=320 BPM"},
      {"a restored plan that does not validate", AltTimeMode::HalfTime, written_song(120.0f),
       foreign,
       "invalid style manifest: accompaniment styleId must match the captured style manifest id"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto restored = restore_alt_time_plan(c.mode, c.song, c.plan);
    ASSERT_FALSE(restored.has_value());
    EXPECT_EQ(restored.error().display(), c.error);
  }

  // In normal time a chart clock capture is no reason to refuse; the plan's
  // own check decides.
  const auto normal = restore_alt_time_plan(AltTimeMode::Normal, written_song(120.0f), charted);
  ASSERT_FALSE(normal.has_value());
  EXPECT_EQ(normal.error().display(),
            "invalid song model: unsupported accompaniment schema version 1");
}

}  // namespace
}  // namespace velloran::arranger
