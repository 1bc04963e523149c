#include "arranger-core/accompaniment/generate/engine/bass_variation.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "bass_fixtures.hpp"

namespace velloran::arranger {
namespace {

using testing::make_song;
using testing::make_style;

BassEvent note(std::uint64_t start, std::uint64_t duration, std::uint8_t pitch, std::string chord,
               BassRole role = BassRole::Root) {
  BassEvent e;
  e.chord = std::move(chord);
  e.section = "s1";
  e.start = start;
  e.duration = duration;
  e.pitch = pitch;
  e.role = role;
  e.required = role == BassRole::Root;
  e.velocity = 100;
  return e;
}

// Half notes on the roots of each bar.
std::vector<BassEvent> half_notes(const sequencer::Song& song, std::uint8_t pitch = 36) {
  std::vector<BassEvent> events;
  for (const auto& chord : song.chords) {
    for (std::uint64_t at = chord.start_tick; at < chord.start_tick + chord.length_ticks;
         at += 1920) {
      events.push_back(note(at, 1800, pitch, chord.id));
    }
  }
  return events;
}

GenerationOptions section_options(std::uint32_t offset, std::uint8_t embellishment = 1,
                                  float intensity = 1.0f) {
  GenerationOptions options;
  options.seed = kDefaultGenerationSeed + offset;
  options.bass_embellishment = embellishment;
  options.intensity = intensity;
  return options;
}

TEST(BassVariation, NearestPitchOfClass) {
  struct Case {
    std::uint8_t pitch;
    std::uint8_t pitch_class;
    std::optional<std::uint8_t> result;
  };
  const std::vector<Case> cases = {
      {40, 7, 43},           {40, 4, 40}, {40, 10, 34},  // 34 and 46 tie: the lower
      {40, 11, 35},          {2, 9, 9},                  // seven away still counts
      {2, 10, std::nullopt},                             // 10 lies eight away and -2 below MIDI 0
      {126, 1, 121},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nearest_pitch_of_class(c.pitch, c.pitch_class), c.result)
        << int(c.pitch) << " " << int(c.pitch_class);
  }
}

TEST(BassVariation, SectionsTakeTurnsByTheirOffset) {
  // C major: classes C, E, G; from C2 the fifth is G1 and the third E2.
  const sequencer::Song song = make_song({"C", "C"});
  const StyleManifest style = make_style(5);
  struct Case {
    std::uint32_t offset;
    std::optional<std::uint64_t> start;
    BassRole role;
    std::uint8_t pitch;
  };
  const std::vector<Case> cases = {
      {0, std::nullopt, BassRole::Root, 0}, {1, 1440, BassRole::Fifth, 31},
      {2, 2400, BassRole::Third, 40},       {3, std::nullopt, BassRole::Root, 0},
      {4, 1440, BassRole::Fifth, 31},
  };
  for (const Case& c : cases) {
    std::vector<BassEvent> events = half_notes(song);
    const auto before = events;
    vary_bass_line(song, style.engine, section_options(c.offset), events);
    if (!c.start) {
      EXPECT_EQ(events, before) << c.offset;
      continue;
    }
    ASSERT_EQ(events.size(), before.size() + 2) << c.offset;
    for (std::uint64_t bar = 0; bar < 2; ++bar) {
      const std::uint64_t t = bar * 3840 + *c.start;
      auto added = std::find_if(events.begin(), events.end(),
                                [&](const BassEvent& e) { return e.start == t; });
      ASSERT_NE(added, events.end()) << c.offset;
      EXPECT_EQ(added->role, c.role);
      EXPECT_EQ(added->pitch, c.pitch);
      EXPECT_FALSE(added->required);
      EXPECT_EQ(added->velocity, 84);
      EXPECT_EQ(added->chord, fmt::format("c{}", bar + 1));
      // Three quarters of the room to the next note; the note before stops.
      const std::uint64_t next = *c.start < 1920 ? 1920 : 3840;
      EXPECT_EQ(added->duration, (next - *c.start) * 3 / 4);
      const BassEvent& before_it = *(added - 1);
      EXPECT_EQ(before_it.start + before_it.duration,
                std::min<std::uint64_t>(before_it.start + 1800, t));
    }
  }
  // No embellishment, no variation.
  std::vector<BassEvent> events = half_notes(song);
  vary_bass_line(song, style.engine, section_options(1, 0), events);
  EXPECT_EQ(events, half_notes(song));
}

TEST(BassVariation, NearOffBeatNoteIsReplaced) {
  const sequencer::Song song = make_song({"C"});
  const StyleManifest style = make_style(5);
  std::vector<BassEvent> events = {note(0, 900, 36, "c1"),
                                   note(1450, 300, 38, "c1", BassRole::PassingTone),
                                   note(1920, 900, 36, "c1")};
  events[1].velocity = 70;
  vary_bass_line(song, style.engine, section_options(1), events);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1].start, 1450u);
  EXPECT_EQ(events[1].duration, 300u);
  EXPECT_EQ(events[1].velocity, 70);
  EXPECT_EQ(events[1].role, BassRole::Fifth);
  EXPECT_EQ(events[1].pitch, 31);

  // A ghost note near the point is not replaced; the variation note goes in
  // after it.
  events = {note(0, 900, 36, "c1"), note(1400, 30, 36, "c1", BassRole::GhostNote)};
  vary_bass_line(song, style.engine, section_options(1), events);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[2].start, 1440u);
}

TEST(BassVariation, NoteAlreadyOnThePointKeepsIt) {
  // In 5/8 the second bar starts at 2400, so 1.5 beats in lands on a beat.
  const sequencer::Song song = make_song({"C"}, {5, 8}, 120.0f, 2);
  const StyleManifest style = make_style(5);
  std::vector<BassEvent> events = {note(0, 2000, 36, "c1"),
                                   note(3840, 900, 40, "c1", BassRole::Third)};
  vary_bass_line(song, style.engine, section_options(1), events);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1].start, 1440u);
  EXPECT_EQ(events[2], note(3840, 900, 40, "c1", BassRole::Third));
}

TEST(BassEmbellishment, PointsByFeel) {
  struct Case {
    std::uint8_t feel;
    std::uint64_t first;
    std::uint64_t second;
  };
  const std::vector<Case> cases = {
      {5, 1680, 3600}, {0, 1680, 3600}, {42, 1680, 3600}, {2, 1800, 3720},
      {3, 480, 2400},  {7, 480, 2400},  {6, 1440, 3360},
  };
  const sequencer::Song song = make_song({"C"});
  for (const Case& c : cases) {
    std::vector<BassEvent> events = {note(0, 400, 36, "c1")};
    embellish_bass_line(song, make_style(c.feel).engine, section_options(0, 2), events);
    ASSERT_EQ(events.size(), 3u) << int(c.feel);
    EXPECT_EQ(events[1].start, c.first) << int(c.feel);
    EXPECT_EQ(events[2].start, c.second) << int(c.feel);
    EXPECT_EQ(events[0].duration, 400u);
    // Four fifths of the room at full intensity; the second pickup then
    // cuts the first one off.
    EXPECT_EQ(events[1].duration, std::min((3840 - c.first) * 4 / 5, c.second - c.first))
        << int(c.feel);
    EXPECT_EQ(events[2].duration, (3840 - c.second) * 4 / 5) << int(c.feel);
    EXPECT_EQ(events[1].velocity, 84);
    EXPECT_FALSE(events[1].required);
  }
}

TEST(BassEmbellishment, SecondPointApproachesTheNextRoot) {
  const sequencer::Song song = make_song({"C", "F"});
  std::vector<BassEvent> events = {note(0, 400, 36, "c1"), note(3840, 400, 41, "c2")};
  embellish_bass_line(song, make_style(5).engine, section_options(0, 2), events);
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events[2].start, 3600u);
  EXPECT_EQ(events[2].role, BassRole::Approach);
  EXPECT_EQ(events[2].pitch, 40);
  // The last bar has no next bar: its second point stays a copy.
  EXPECT_EQ(events[5].start, 3840u + 3600u);
  EXPECT_EQ(events[5].role, BassRole::Root);
  EXPECT_EQ(events[5].pitch, 41);

  // Walking feels never turn pickups into approaches.
  events = {note(0, 400, 36, "c1"), note(3840, 400, 41, "c2")};
  embellish_bass_line(song, make_style(3).engine, section_options(0, 2), events);
  EXPECT_EQ(events[2].role, BassRole::Root);
}

TEST(BassEmbellishment, FunkShortensAndTakesTheRoot) {
  const sequencer::Song song = make_song({"C"});
  std::vector<BassEvent> events = {note(0, 400, 36, "c1"),
                                   note(960, 400, 48, "c1", BassRole::Octave)};
  events[1].articulation = BassArticulation::Pop;
  embellish_bass_line(song, make_style(2).engine, section_options(0, 2, 0.0f), events);
  ASSERT_EQ(events.size(), 4u);
  const BassEvent& pickup = events[2];
  EXPECT_EQ(pickup.start, 1800u);
  EXPECT_EQ(pickup.pitch, 36);
  EXPECT_EQ(pickup.role, BassRole::Root);
  EXPECT_EQ(pickup.articulation, BassArticulation::Finger);
  // 76 % of four fifths of the 2040 ticks to the bar end.
  EXPECT_EQ(pickup.duration, static_cast<std::uint64_t>(std::round(1632 * 0.76)));
  EXPECT_EQ(events[1].duration, 400u);
}

TEST(BassEmbellishment, MetalReplacesAndTakesTheFifth) {
  const sequencer::Song song = make_song({"E"});
  std::vector<BassEvent> events = {note(0, 400, 40, "c1"), note(1679, 200, 40, "c1")};
  embellish_bass_line(song, make_style(4).engine, section_options(0, 2), events);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1].start, 1680u);
  EXPECT_EQ(events[1].role, BassRole::Fifth);
  EXPECT_EQ(events[1].pitch, 35);  // B, the E chord's third class, near E2
  EXPECT_EQ(events[2].start, 3600u);

  // Any other feel leaves a note that close alone.
  events = {note(0, 400, 40, "c1"), note(1679, 200, 40, "c1")};
  embellish_bass_line(song, make_style(5).engine, section_options(0, 2), events);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1].start, 1679u);
  EXPECT_EQ(events[1].duration, 200u);
  EXPECT_EQ(events[2].start, 3600u);
}

TEST(BassEmbellishment, NeedsRoomAndAModel) {
  sequencer::Song song = make_song({"C", "G"});
  // The chord ends a tick after the first point: no room there; the second
  // point lies in a chord without a note of its own.
  song.chords[0].length_ticks = 1681;
  song.chords[1].start_tick = 1681;
  song.chords[1].length_ticks = 7680 - 1681;
  std::vector<BassEvent> events = {note(0, 400, 36, "c1")};
  embellish_bass_line(song, make_style(5).engine, section_options(0, 2), events);
  EXPECT_EQ(events.size(), 1u);
  song.chords[0].length_ticks = 1682;
  song.chords[1].start_tick = 1682;
  embellish_bass_line(song, make_style(5).engine, section_options(0, 2), events);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].start, 1680u);
  EXPECT_EQ(events[1].duration, 1u);

  // A bar without a note of its own chord gets nothing.
  song = make_song({"C", "G"});
  events = {note(0, 400, 36, "c1")};
  embellish_bass_line(song, make_style(5).engine, section_options(0, 2), events);
  for (const auto& e : events) EXPECT_LT(e.start, 3840u);

  // A bar shorter than a quarter note (the song ends early) is skipped.
  sequencer::Song short_song = make_song({"C"});
  short_song.length_ticks = 3840 + 900;
  short_song.chords[0].length_ticks = 3840 + 900;
  events = {note(3840, 400, 36, "c1")};
  embellish_bass_line(short_song, make_style(5).engine, section_options(0, 2), events);
  EXPECT_EQ(events.size(), 1u);
}

}  // namespace
}  // namespace velloran::arranger
