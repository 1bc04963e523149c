/*
 * Checks how a bass line grows: a song and a style give a profile, the profile and a chord span
 * give notes timed in seconds, and those notes become events timed in ticks. The first tests
 * compare composed notes with worked-out starts and ends; the later ones feed hand-made notes or
 * events into the conversion, the sort and the approach repair. At 120 BPM and 960 ticks per
 * quarter one second is 1920 ticks, which links the two time scales. Whatever a test changes is
 * local to it, so the tests can run in any order.
 */
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "arranger-core/accompaniment/generate/engine/bass_score.hpp"
#include "bass_fixtures.hpp"

namespace velloran::arranger {
namespace {

using testing::make_song;
using testing::make_style;

// Reads the engine settings and the phrase recipe from the style on each call, so a test can
// change one field and call again to see its effect on the profile.
BassProfile profile_for(const sequencer::Song& song, const StyleManifest& style,
                        std::uint8_t embellishment = 1) {
  GenerationOptions options;
  options.bass_embellishment = embellishment;
  return build_bass_profile(song, style.engine, style.phrase_recipe, options);
}

// Times are seconds on the scale of the chord span, and end is a point in time, not a length.
struct Expected {
  float start;
  float end;
  BassRole role;
  std::int16_t pitch;
};

void expect_notes(const std::vector<BassLineNote>& notes, const std::vector<Expected>& expected,
                  const std::string& name) {
  // A size mismatch leaves this helper before the loop could index past the shorter list. The
  // calling test still goes on.
  ASSERT_EQ(notes.size(), expected.size()) << name;
  for (std::size_t i = 0; i < notes.size(); ++i) {
    EXPECT_NEAR(notes[i].start, expected[i].start, 1e-5) << name << " note " << i;
    EXPECT_NEAR(notes[i].end, expected[i].end, 1e-5) << name << " note " << i;
    EXPECT_EQ(notes[i].role, expected[i].role) << name << " note " << i;
    EXPECT_EQ(notes[i].pitch, expected[i].pitch) << name << " note " << i;
  }
}

TEST(BassLine, ProfileFollowsFeelSongAndStyle) {
  const sequencer::Song song = make_song({"C"}, {3, 4}, 96.0f);
  StyleManifest style = make_style(2);  // funk
  // Swing 0.7 and intensity 1.3 come back as an offbeat delay of 0.45 and a level of 1.25, so
  // neither passes through unchanged.
  style.engine.swing = 0.7f;
  style.engine.bass_intensity = 1.3f;
  style.engine.bass_subdivision = 4;
  BassProfile profile = profile_for(song, style);
  EXPECT_EQ(profile.feel, BassFeel::FunkOctaveGhost);
  EXPECT_EQ(profile.fret_count, 14);
  EXPECT_EQ(profile.planning_tempo, 96.0f);
  EXPECT_EQ(profile.note_cap, 96);
  EXPECT_FLOAT_EQ(profile.offbeat_delay, 0.45f);
  EXPECT_EQ(profile.time_signature, (sequencer::TimeSignature{3, 4}));
  EXPECT_EQ(profile.subdivision, 4);
  EXPECT_FLOAT_EQ(profile.level, 1.25f);
  // Without embellishment the profile plays 2 parts to the beat, although the style still asks for
  // 4.
  EXPECT_EQ(profile_for(song, style, 0).subdivision, 2);

  style.engine.bass_feel = 4;  // metal plays a five-string
  EXPECT_EQ(profile_for(song, style).tuning, fret::five_string_tuning());

  // The harmonic walk plays a two-feel without embellishment or in the two
  // slow jazz recipes.
  style.engine.bass_feel = 7;
  // The style's subdivision of 4 is still set but does not decide the result for this feel.
  EXPECT_EQ(profile_for(song, style).subdivision, 1);
  EXPECT_EQ(profile_for(song, style, 0).subdivision, 0);
  style.phrase_recipe = PhraseRecipe::JazzBallad;
  // Embellishment is back at 1 here, so the 0 comes from the recipe; plain Jazz below returns to
  // 1.
  EXPECT_EQ(profile_for(song, style).subdivision, 0);
  style.phrase_recipe = PhraseRecipe::Jazz;
  EXPECT_EQ(profile_for(song, style).subdivision, 1);

  // No feel has the number 200. The fallback is Neutral rather than an error, with a cap of 32
  // notes where funk had 96.
  style.engine.bass_feel = 200;
  EXPECT_EQ(profile_for(song, style).feel, BassFeel::Neutral);
  EXPECT_EQ(profile_for(song, style).note_cap, 32);
}

TEST(BassLine, CountryFeelPlaysMeterPulses) {
  struct Case {
    sequencer::TimeSignature meter;
    // Lengths are shares of the pulse, 0.68 for the root and 0.62 for the fifth. In 6/8 the pulse
    // is 0.75 s, so the root lasts 0.51 s and the fifth ends at 0.75 + 0.465 = 1.215 s.
    std::vector<Expected> notes;
  };
  // 120 BPM: half a second per quarter note; C2 at 36 and G2 at 43.
  const std::vector<Case> cases = {
      {{3, 4},
       {{0.0f, 0.34f, BassRole::Root, 36},
        {0.5f, 0.81f, BassRole::Fifth, 43},
        {1.0f, 1.31f, BassRole::Fifth, 43}}},
      {{4, 4}, {{0.0f, 0.68f, BassRole::Root, 36}, {1.0f, 1.62f, BassRole::Fifth, 43}}},
      {{6, 8}, {{0.0f, 0.51f, BassRole::Root, 36}, {0.75f, 1.215f, BassRole::Fifth, 43}}},
      {{2, 4}, {{0.0f, 0.34f, BassRole::Root, 36}, {0.5f, 0.81f, BassRole::Fifth, 43}}},
  };
  StyleManifest style = make_style(6);
  // The table expects starts right on the pulses, so the groove must not move them.
  style.engine.groove_feel = rhythm::GrooveFeel::straight();
  style.engine.bass_subdivision = 1;
  for (const Case& c : cases) {
    const sequencer::Song song = make_song({"C"}, c.meter);
    const BassProfile profile = profile_for(song, style);
    // Ticks to quarters to seconds: a 6/8 bar of 2880 ticks is 3 quarters, or 1.5 s. A 3/4 bar is
    // just as long, so the different pulses have to come from the meter in the profile.
    const float bar = static_cast<float>(song.length_ticks) / 960.0f * 0.5f;
    auto notes = compose_line_section({"C", 0.0f, bar}, profile, std::string("s1"), 9);
    ASSERT_TRUE(notes.has_value());
    const std::string name = fmt::format("{}/{}", c.meter.numerator, c.meter.denominator);
    expect_notes(*notes, c.notes, name);
    EXPECT_TRUE(notes->front().strong) << name;
    EXPECT_FALSE(notes->back().strong) << name;
  }
}

TEST(BassLine, UnknownFeelPlaysTheNeutralRootOnEveryBeat) {
  const sequencer::Song song = make_song({"G"});
  StyleManifest style = make_style(99);
  style.engine.bass_subdivision = 1;
  // The span of 2 s holds four beats. The absent section id and the 10 must come back on each
  // note.
  auto notes = compose_line_section({"G", 0.0f, 2.0f}, profile_for(song, style), std::nullopt, 10);
  ASSERT_TRUE(notes.has_value());
  ASSERT_EQ(notes->size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    const BassLineNote& note = (*notes)[i];
    EXPECT_FLOAT_EQ(note.start, 0.5f * static_cast<float>(i));
    // A note fills 95 percent of its half-second beat, so the first one ends at 0.475 s.
    EXPECT_NEAR(note.end, note.start + 0.5f * 0.95f, 1e-6);
    EXPECT_EQ(note.role, BassRole::Root);
    EXPECT_EQ(note.articulation, BassArticulation::Sustain);
    EXPECT_TRUE(note.strong);
    EXPECT_EQ(note.pitch, 31);  // the lowest G: roots sit low on the neck
    EXPECT_FLOAT_EQ(note.level, 0.72f * 0.85f);
    EXPECT_FALSE(note.section_id.has_value());
    EXPECT_EQ(note.energy_class, 10);
  }
}

TEST(BassLine, SpansAndGrooves) {
  const sequencer::Song song = make_song({"C"});
  StyleManifest style = make_style(1);  // rock eighths, subdivision 2
  // The parts below change this profile in place, so each has to set the timing fields it depends
  // on.
  BassProfile profile = profile_for(song, style);

  // A span of zero length still plays one slot of 0.01 s.
  auto point = compose_line_section({"C", 1.0f, 1.0f}, profile, std::nullopt, 10);
  ASSERT_TRUE(point.has_value());
  ASSERT_EQ(point->size(), 1u);
  EXPECT_FLOAT_EQ(point->front().start, 1.0f);
  EXPECT_NEAR(point->front().end, 1.01f, 1e-6);

  // Eighths at 120 BPM; with no groove the odd slots are delayed by the
  // style's swing share of a slot.
  profile.offbeat_delay = 0.2f;
  // One second holds four slots of 0.25 s, and a delay of 0.2 slots is 0.05 s.
  auto delayed = compose_line_section({"C", 0.0f, 1.0f}, profile, std::nullopt, 10);
  ASSERT_TRUE(delayed.has_value());
  ASSERT_EQ(delayed->size(), 4u);
  EXPECT_FLOAT_EQ((*delayed)[0].start, 0.0f);
  EXPECT_NEAR((*delayed)[1].start, 0.25f + 0.05f, 1e-6);
  // The length counts from the delayed start: 0.30 + 0.18 = 0.48 s, still before the next slot at
  // 0.5 s.
  EXPECT_NEAR((*delayed)[1].end, 0.30f + 0.25f * 0.72f, 1e-6);
  EXPECT_EQ((*delayed)[2].role, BassRole::Fifth);

  // A swing of ratio 2 moves the second eighth to two thirds of the beat.
  profile.offbeat_delay = 0.0f;
  // The delay is cleared first so that the groove alone moves the offbeats.
  profile.groove = rhythm::GrooveFeel::swing(2.0f);
  auto swung = compose_line_section({"C", 0.0f, 1.0f}, profile, std::nullopt, 10);
  ASSERT_TRUE(swung.has_value());
  // Two thirds of the 0.5 s beat is 0.333 s, against 0.25 s when straight. The next beat stays at
  // 0.5 s.
  EXPECT_NEAR((*swung)[1].start, 1.0f / 3.0f, 1e-6);
  EXPECT_NEAR((*swung)[2].start, 0.5f, 1e-6);
}

TEST(BassLine, SectionRefusals) {
  const sequencer::Song song = make_song({"C"});
  // The bad profiles are copies of this one with just the part under test changed, so a refusal
  // has one possible cause.
  const BassProfile good = profile_for(song, make_style(5));
  struct Case {
    const char* name;
    TimedChord span;
    const BassProfile* profile;
    BassError error;
  };
  BassProfile bad_swing = good;
  bad_swing.groove = rhythm::GrooveFeel::swing(3.5f);
  BassProfile bad_level = good;
  // A level is not a time, yet NaN here is refused with the same error as a bad span.
  bad_level.level = std::numeric_limits<float>::quiet_NaN();
  BassProfile tiny_neck = good;
  tiny_neck.tuning = {{{4, 1}}};
  tiny_neck.fret_count = 3;
  const float inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {"infinite end", {"C", 0.0f, inf}, &good, BassError::invalid_timing()},
      {"NaN start", {"C", std::nanf(""), 1.0f}, &good, BassError::invalid_timing()},
      {"swing ratio out of range", {"C", 0.0f, 1.0f}, &bad_swing, BassError::invalid_timing()},
      {"non-finite level", {"C", 0.0f, 1.0f}, &bad_level, BassError::invalid_timing()},
      {"root off the neck", {"C", 0.0f, 1.0f}, &tiny_neck, BassError::no_bass_position()},
  };
  for (const Case& c : cases) {
    auto notes = compose_line_section(c.span, *c.profile, std::nullopt, 10);
    ASSERT_FALSE(notes.has_value()) << c.name;
    EXPECT_EQ(notes.error().display(), c.error.display()) << c.name;
  }
  // Outside the table: GCC 12 at -O3 took the long chord name inside it for
  // a maybe-uninitialised string.
  const TimedChord unparsable{"Hmaj", 0.0f, 1.0f};
  auto notes = compose_line_section(unparsable, good, std::nullopt, 10);
  ASSERT_FALSE(notes.has_value()) << "unparsable chord";
  // The error carries the whole chord symbol as it was written.
  EXPECT_EQ(notes.error().display(), (BassError{BassErrorKind::InvalidRoot, "Hmaj"}).display());
}

TEST(BassLine, PatternLineJoinsSectionsAndWarnsWhenEmpty) {
  const sequencer::Song song = make_song({"C", "F", "G"}, {4, 4}, 120.0f, 1, true);
  const BassProfile profile = profile_for(song, make_style(5));
  const std::vector<std::size_t> chords = {0, 1, 2};
  const auto groups = bass_line_groups(song, build_measure_plan(song, chords));
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[1].section_id, "s2");
  auto line = compose_pattern_line(groups, profile);
  ASSERT_TRUE(line.has_value());
  EXPECT_TRUE(line->warnings.empty());
  EXPECT_FLOAT_EQ(line->end_time, 6.0f);
  // Three bars of 2 s with eight eighths each give 6 s and 24 notes, so index 8 is the first note
  // of the second section.
  EXPECT_EQ(line->notes.size(), 24u);
  EXPECT_EQ(line->notes[8].section_id, "s2");
  EXPECT_EQ(line->notes[8].chord_symbol, "F");
  EXPECT_TRUE(std::is_sorted(line->notes.begin(), line->notes.end(),
                             [](const auto& a, const auto& b) { return a.start < b.start; }));

  auto empty = compose_pattern_line({}, profile);
  // Having no groups is a success with a warning, so a caller has to read the warnings to notice
  // an empty line.
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->notes.empty());
  EXPECT_EQ(empty->warnings, std::vector<std::string>{"bass line contains no events"});
}

// Keeps the pitch class in step with the pitch, such as 43 % 12 = 7. Section and chord stay unset
// because the events take theirs from the song.
BassLineNote line_note(float start, float end, BassRole role = BassRole::Root, bool strong = false,
                       std::int16_t pitch = 36) {
  BassLineNote note;
  note.start = start;
  note.end = end;
  note.pitch = pitch;
  note.pitch_class = static_cast<std::uint8_t>(pitch % 12);
  note.level = 1.0f;
  note.strong = strong;
  note.role = role;
  return note;
}

TEST(BassLine, EventsTakeTheFeelsShaping) {
  const sequencer::Song song = make_song({"C", "G"});
  struct Case {
    const char* name;
    BassFeel feel;
    float intensity;
    std::uint64_t duration;
  };
  // A note of 1000 ticks: 0.5 s at 120 BPM and 960 ticks per quarter.
  const float start = 0.0f;
  // Dividing by the tick rate lets the conversion arrive at 1000 ticks again, so a shorter
  // duration shows the feel's shaping.
  const float end = 1000.0f / 1920.0f;
  const std::vector<Case> cases = {
      {"full intensity keeps the length", BassFeel::FunkOctaveGhost, 1.0f, 1000},
      {"funk at intensity 0 keeps 76 percent", BassFeel::FunkOctaveGhost, 0.0f, 760},
      {"country at intensity 0 keeps 88 percent", BassFeel::CountryTwoBeat, 0.0f, 880},
      {"neutral at half intensity", BassFeel::Neutral, 0.5f, 930},
  };
  for (const Case& c : cases) {
    auto events = bass_events_from_line(song, {line_note(start, end)}, c.feel, c.intensity);
    ASSERT_EQ(events.size(), 1u) << c.name;
    EXPECT_EQ(events[0].duration, c.duration) << c.name;
  }
}

TEST(BassLine, EventFieldsFromTheSong) {
  const sequencer::Song song = make_song({"C", "G"}, {4, 4}, 120.0f, 1, true);
  const float tick = 1.0f / 1920.0f;
  // Out of time order on purpose: the events must come back sorted, so event 2 below is the fourth
  // note here.
  std::vector<BassLineNote> notes = {
      line_note(0.0f, 0.5f, BassRole::Root, true),
      line_note(1000 * tick, 1000 * tick),                              // ends where it starts
      line_note(7679 * tick, 9000 * tick),                              // starts in the last tick
      line_note(3000 * tick, 5000 * tick, BassRole::Fifth, false, 43),  // crosses the chord change
  };
  // The note keeps pitch 36 but loses its pitch class, and the event must then be unpitched with
  // pitch 0.
  notes[1].pitch_class = kNoBassPitchClass;
  auto events = bass_events_from_line(song, notes, BassFeel::Neutral, 1.0f);
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].start, 0u);
  EXPECT_EQ(events[0].duration, 960u);
  // A strong note becomes a required event.
  EXPECT_TRUE(events[0].required);
  EXPECT_EQ(events[0].chord, "c1");
  EXPECT_EQ(events[0].section, "s1");
  EXPECT_EQ(events[0].velocity, 127);

  EXPECT_EQ(events[1].start, 1000u);
  // A zero length is raised to one tick.
  EXPECT_EQ(events[1].duration, 1u);
  EXPECT_FALSE(events[1].pitched);
  EXPECT_EQ(events[1].pitch, 0);

  EXPECT_EQ(events[2].start, 3000u);
  // The C chord ends at 3840, and 3840 - 3000 = 840; the written end at 5000 lies inside the G
  // chord.
  EXPECT_EQ(events[2].duration, 840u);  // stops at the end of its chord
  EXPECT_EQ(events[2].pitch, 43);
  EXPECT_EQ(events[3].start, 7679u);
  // The song has 7680 ticks, so one is left from 7679, however far the note was written to ring.
  EXPECT_EQ(events[3].duration, 1u);
  EXPECT_EQ(events[3].chord, "c2");
  EXPECT_EQ(events[3].section, "s2");
}

TEST(BassLine, VelocityFollowsLevelIntensityAndAccent) {
  const sequencer::Song song = make_song({"C"});
  struct Case {
    float level;
    bool strong;
    float intensity;
    // The floor is 1, even for a level of 0 or NaN, because a MIDI note-on with velocity 0 means
    // note-off.
    std::uint8_t velocity;
  };
  // For the second case 0.4 + 0.6 x 0.7071 is 0.824, and 127 times that is 104.7, rounded to 105.
  // The factor 0.955 for a weak note shows at full intensity but not here, where it would give
  // 100.
  const std::vector<Case> cases = {
      {1.0f, true, 1.0f, 127}, {1.0f, false, 0.5f, 105},  // 127 x (0.4 + 0.6 sqrt 0.5)
      {0.5f, true, 1.0f, 70},                             // 64 x 1.0 x 1.09
      {0.5f, false, 1.0f, 61},                            // 64 x 1.0 x 0.955
      {0.0f, false, 1.0f, 1},  {std::nanf(""), true, 1.0f, 1},
  };
  for (const Case& c : cases) {
    BassLineNote note = line_note(0.0f, 0.5f, BassRole::Root, c.strong);
    note.level = c.level;
    auto events = bass_events_from_line(song, {note}, BassFeel::Neutral, c.intensity);
    EXPECT_EQ(events[0].velocity, c.velocity) << c.level << " " << c.strong << " " << c.intensity;
  }
}

TEST(BassLine, EventsAtOneTickKeepTheLowerPitchFirst) {
  std::vector<BassEvent> events(4);
  events[0].start = 10;
  events[0].pitch = 50;
  events[1].start = 10;
  events[1].pitch = 40;
  events[2].start = 10;
  events[2].pitch = 70;
  // By its number 70 this event would come last at tick 10; being unpitched puts it first.
  events[2].pitched = false;
  events[3].start = 5;
  events[3].pitch = 60;
  sort_bass_events(events);
  EXPECT_EQ(events[0].start, 5u);
  EXPECT_FALSE(events[1].pitched);
  EXPECT_EQ(events[2].pitch, 40);
  EXPECT_EQ(events[3].pitch, 50);
}

TEST(BassLine, ApproachRepair) {
  struct Case {
    const char* name;
    std::uint8_t approach;
    std::uint8_t root;
    // The gap is this value less 100, the end of the approach: 152 leaves 52 and is repaired, 153
    // leaves 53 and keeps its pitch.
    std::uint64_t root_start;
    bool root_pitched;
    // One semitone from the root on the approach's own side: 60 lies below 62 and becomes 61, 66
    // lies above and becomes 63.
    std::uint8_t result;
  };
  // The approach sounds 0..100: a gap of up to 52 ticks still counts.
  const std::vector<Case> cases = {
      {"below the root", 60, 62, 100, true, 61},
      {"above the root", 66, 62, 100, true, 63},
      {"equal distance takes the lower", 62, 62, 100, true, 61},
      {"root at the bottom", 5, 0, 100, true, 1},
      {"root at the top", 100, 127, 100, true, 126},
      {"longest gap", 60, 62, 152, true, 61},
      {"gap too long", 60, 62, 153, true, 60},
      {"unpitched root", 60, 62, 100, false, 60},
  };
  for (const Case& c : cases) {
    std::vector<BassEvent> events(2);
    events[0].start = 0;
    events[0].duration = 100;
    events[0].pitch = c.approach;
    events[0].role = BassRole::Approach;
    // The second event keeps its default role, which has to count as a root for the cases to work.
    events[1].start = c.root_start;
    events[1].pitch = c.root;
    events[1].pitched = c.root_pitched;
    repair_bass_approaches(events);
    EXPECT_EQ(events[0].pitch, c.result) << c.name;
  }
}

}  // namespace
}  // namespace velloran::arranger
