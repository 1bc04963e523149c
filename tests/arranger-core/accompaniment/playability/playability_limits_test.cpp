/*
 * Exercises the two functions that thin out a part until it can be played at a given tempo
 * ceiling. Each first checks its limits, then the song and the ceiling, and only then sorts and
 * edits the caller's list in place, returning how many events it dropped or changed. For bass,
 * notes too close together are dropped and wide leaps are moved by octaves; for drums, strokes are
 * placed on two hands and two feet in order of rank, and those without a free limb are dropped.
 * Recovery times in milliseconds are rounded up to whole ticks, which most expected values here
 * depend on.
 */
#include "arranger-core/accompaniment/playability/playability_limits.hpp"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velloran::arranger {
namespace {

// One text for three callers: the check itself and both admission functions must report a bad
// ceiling in the same words.
constexpr const char* kCeilingText =
    "invalid generation options: playability tempo ceiling must cover the song tempo and be at "
    "most 320 BPM";

// The length is fixed at 15360 ticks whatever the resolution: 16 quarters at 960 ticks per
// quarter, 640 at 24. The events in these tests therefore lie well inside the song in both.
sequencer::Song plain_song(float tempo = 120.0f, std::uint16_t ticks_per_quarter = 960) {
  sequencer::Song song;
  song.tempo_bpm = tempo;
  song.ticks_per_quarter = ticks_per_quarter;
  song.length_ticks = 3840 * 4;
  return song;
}

// Notes last 480 ticks unless told otherwise, longer than many of the gaps used below, so a
// neighbour can cut them short.
BassEvent bass(std::uint64_t start, std::uint8_t pitch, bool required = false,
               std::uint64_t duration = 480) {
  BassEvent e;
  e.start = start;
  e.duration = duration;
  e.pitch = pitch;
  e.required = required;
  return e;
}

DrumEvent stroke(std::uint8_t voice, std::uint64_t start, bool accent = false, bool fill = false,
                 std::uint8_t articulation = drum_articulation::kPlain) {
  DrumEvent e;
  e.section_id = "s";
  e.voice = voice;
  e.start = start;
  e.accent = accent;
  e.fill = fill;
  e.articulation = articulation;
  return e;
}

TEST(PlayabilityCeiling, MustCoverTheSongAndStayAtMost320) {
  struct Case {
    float ceiling;
    bool valid;
  };
  // Both ends are inclusive: the song's own 120 BPM and 320 BPM pass. NaN needs its own case
  // because it compares false with everything, so a check that only looks for "too low" or "too
  // high" would let it through.
  const std::vector<Case> cases = {{120.0f, true},
                                   {320.0f, true},
                                   {200.0f, true},
                                   {119.99f, false},
                                   {320.01f, false},
                                   {std::numeric_limits<float>::quiet_NaN(), false},
                                   {std::numeric_limits<float>::infinity(), false}};
  for (const auto& c : cases) {
    const auto checked = check_playability_ceiling(plain_song(), c.ceiling);
    EXPECT_EQ(checked.has_value(), c.valid) << c.ceiling;
    if (!c.valid) {
      EXPECT_EQ(checked.error().display(), kCeilingText) << c.ceiling;
    }

    // A single event has no neighbour to recover from or leap to, so only the ceiling can decide
    // the result. The same holds for the single snare below.
    std::vector<BassEvent> bass_events = {bass(0, 40)};
    const auto bass_result = admit_bass_recovery_limits(30, 12, plain_song(), bass_events, c.ceiling);
    EXPECT_EQ(bass_result.has_value(), c.valid) << c.ceiling;
    std::vector<DrumEvent> drums = {stroke(drum_voice::kSnare, 0)};
    const auto drum_result = admit_drummer_recovery(55, 70, plain_song(), drums, c.ceiling);
    EXPECT_EQ(drum_result.has_value(), c.valid) << c.ceiling;
    if (!c.valid) {
      EXPECT_EQ(bass_result.error().display(), kCeilingText);
      EXPECT_EQ(drum_result.error().display(), kCeilingText);
    }
  }
}

TEST(PlayabilityLimits, RefuseBadLimitsSongsAndPitchesBeforeTouchingTheList) {
  const std::string bass_limits =
      "invalid generation options: bass recovery must be 1..=1000 ms and maximum leap 12..=24 "
      "semitones";
  const std::string drum_limits =
      "invalid generation options: drummer recovery must be between 1 and 1000 milliseconds";
  const std::string bass_range =
      "invalid generation options: bass playability requires pitched notes in MIDI range 28..=55";
  // A length of zero makes the song invalid. Cases that pair it with a bad limit expect the
  // limit's text, which fixes the order of the checks: limits first, then the song.
  sequencer::Song bad_song = plain_song();
  bad_song.length_ticks = 0;
  const std::string song_text = sequencer::validate_song(bad_song).error().display();

  struct BassCase {
    std::uint16_t recovery;
    std::uint8_t leap;
    const sequencer::Song* song;
    std::uint8_t pitch;
    std::string text;
  };
  const sequencer::Song good = plain_song();
  const std::vector<BassCase> bass_cases = {
      {0, 12, &good, 40, bass_limits},       {1001, 12, &good, 40, bass_limits},
      {30, 11, &good, 40, bass_limits},      {30, 25, &good, 40, bass_limits},
      {30, 12, &bad_song, 40, song_text},    {30, 12, &good, 27, bass_range},
      {30, 12, &good, 56, bass_range},       {0, 12, &bad_song, 27, bass_limits},
  };
  for (const auto& c : bass_cases) {
    // The list is chosen so that any editing would show. At 30 ms (58 ticks) the note at 1 is too
    // close to the one at 0 and would be dropped, and the step from 40 to 55 is 15 semitones, more
    // than a leap of 12 allows.
    std::vector<BassEvent> events = {bass(0, 40), bass(1, c.pitch), bass(960, 55)};
    const auto before = events;
    const auto result = admit_bass_recovery_limits(c.recovery, c.leap, *c.song, events, 120.0f);
    ASSERT_FALSE(result.has_value()) << c.text;
    EXPECT_EQ(result.error().display(), c.text);
    EXPECT_EQ(events, before);
  }
  // The song's own error keeps its variant.
  std::vector<BassEvent> events;
  EXPECT_TRUE(admit_bass_recovery_limits(30, 12, bad_song, events, 120.0f)
                  .error()
                  .is<GenerationError::SongModel>());

  struct DrumCase {
    std::uint16_t hand, foot;
    const sequencer::Song* song;
    std::string text;
  };
  const std::vector<DrumCase> drum_cases = {{0, 70, &good, drum_limits},
                                            {55, 1001, &good, drum_limits},
                                            {1001, 70, &bad_song, drum_limits},
                                            {55, 70, &bad_song, song_text}};
  for (const auto& c : drum_cases) {
    // Three snares within two ticks would lose one to the two hands if the call got as far as
    // placing them, so an unchanged list proves an early refusal.
    std::vector<DrumEvent> drums = {stroke(drum_voice::kSnare, 0), stroke(drum_voice::kSnare, 1),
                                    stroke(drum_voice::kSnare, 2)};
    const auto before = drums;
    const auto result = admit_drummer_recovery(c.hand, c.foot, *c.song, drums, 120.0f);
    ASSERT_FALSE(result.has_value()) << c.text;
    EXPECT_EQ(result.error().display(), c.text);
    EXPECT_EQ(drums, before);
  }
}

// Takes any list whose elements have a start, so bass and drum tests share it. The order is kept,
// which lets a test check the sorting as well as the survivors.
std::vector<std::uint64_t> starts_of(const auto& events) {
  std::vector<std::uint64_t> starts;
  for (const auto& e : events) starts.push_back(e.start);
  return starts;
}

TEST(BassRecovery, DropsNotesInsideTheRecoveryWindow) {
  // 20 BPM at 24 ticks per quarter: a tick is 125 ms, so 1 ms needs one
  // tick and 200 ms two.
  const sequencer::Song slow = plain_song(20.0f, 24);
  {
    // One tick apart is exactly the recovery needed for 1 ms (0.008 ticks, rounded up), so both
    // notes stay.
    std::vector<BassEvent> events = {bass(10, 40), bass(11, 41)};
    const auto result = admit_bass_recovery_limits(1, 12, slow, events, 20.0f);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result.value(), (BassAdmission{0, 0}));
    EXPECT_EQ(starts_of(events), (std::vector<std::uint64_t>{10, 11}));
    EXPECT_EQ(events[0].duration, 1u);  // cut off at the next note
  }
  {
    // Handed over in reverse to show that the list is sorted first: the note at 11 goes because it
    // is the later one, not because of its place in the list.
    std::vector<BassEvent> events = {bass(11, 41), bass(10, 40)};
    const auto result = admit_bass_recovery_limits(200, 12, slow, events, 20.0f);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result.value(), (BassAdmission{1, 0}));
    EXPECT_EQ(starts_of(events), (std::vector<std::uint64_t>{10}));
  }
  {
    // A required note wins over an earlier optional one in its window; the
    // note after both is far enough from the required one.
    std::vector<BassEvent> events = {bass(10, 40), bass(11, 43, true), bass(13, 45)};
    // The required note at 11 pushes out the one at 10, and 13 is then exactly two ticks after it,
    // which is enough.
    const auto result = admit_bass_recovery_limits(200, 12, slow, events, 20.0f);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result.value(), (BassAdmission{1, 0}));
    EXPECT_EQ(starts_of(events), (std::vector<std::uint64_t>{11, 13}));
    EXPECT_TRUE(events[0].required);
  }
}

TEST(BassRecovery, MovesLeapsTowardThePreviousNote) {
  // The unpitched event inserted between the first two notes has pitch 0, below the range of 28 to
  // 55. It is neither refused nor used to measure the next leap, which still counts from 30.
  std::vector<BassEvent> events = {bass(0, 30), bass(480, 43), bass(960, 44)};
  events.insert(events.begin() + 1, bass(240, 0));
  events[1].pitched = false;  // an unpitched event is passed over
  const auto result = admit_bass_recovery_limits(30, 12, plain_song(), events, 120.0f);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result.value(), (BassAdmission{0, 2}));
  // 43 is 13 above 30: it drops an octave; 44 is then measured against 31.
  EXPECT_EQ(events[2].pitch, 31);
  // Against the written 43 this note would be one semitone away and stay. Against the moved 31 it
  // is 13 away, so 44 becomes 32: each leap is measured from the note as it will be played.
  EXPECT_EQ(events[3].pitch, 32);
  EXPECT_FALSE(events[1].pitched);

  // With a leap of 24 nothing within two octaves moves.
  std::vector<BassEvent> wide = {bass(0, 28), bass(480, 52)};
  const auto kept = admit_bass_recovery_limits(30, 24, plain_song(), wide, 120.0f);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->repitched, 0u);
  EXPECT_EQ(wide[1].pitch, 52);
}

TEST(DrummerRecovery, TwoHandsTakeTwoOfThreeCloseSnares) {
  // 55 ms at 120 BPM and 960 ticks per quarter: 106 ticks.
  std::vector<DrumEvent> drums = {stroke(drum_voice::kSnare, 20), stroke(drum_voice::kSnare, 0),
                                  stroke(drum_voice::kSnare, 10)};
  // Equal in rank, the strokes are placed by start: 0 and 10 take a hand each, and at 20 both are
  // busy. The count goes to the hands, the first of the two numbers.
  const auto result = admit_drummer_recovery(55, 70, plain_song(), drums, 120.0f);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result.value(), (DrummerAdmission{1, 0}));
  EXPECT_EQ(starts_of(drums), (std::vector<std::uint64_t>{0, 10}));
}

TEST(DrummerRecovery, KickAndPedalUseBothFeet) {
  // A foot needs 135 ticks here (70 ms), so after the kick and the pedal on 480 neither foot is
  // ready at 500 and the second kick goes. Snare and hi-hat take the hands and do not compete with
  // them.
  std::vector<DrumEvent> drums = {stroke(drum_voice::kHiHatPedal, 480), stroke(drum_voice::kKick, 480),
                                  stroke(drum_voice::kKick, 500), stroke(drum_voice::kSnare, 480),
                                  stroke(drum_voice::kClosedHiHat, 480)};
  const auto result = admit_drummer_recovery(55, 70, plain_song(), drums, 120.0f);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result.value(), (DrummerAdmission{0, 1}));
  std::vector<std::uint8_t> voices;
  for (const auto& e : drums) voices.push_back(e.voice);
  // Sorted by start, then voice.
  EXPECT_EQ(voices, (std::vector<std::uint8_t>{0, 1, 2, 4}));
}

TEST(DrummerRecovery, PriorityDecidesWhichStrokeYields) {
  struct Case {
    const char* name;
    DrumEvent loser;
  };
  // A snare and a ride keep both hands busy around tick 105; the third
  // stroke lies within the recovery (106 ticks) of both.
  const std::vector<Case> cases = {
      {"a fill stroke yields to the groove",
       stroke(drum_voice::kSnare, 50, true, true)},
      {"a ghost yields to a full stroke",
       stroke(drum_voice::kSnare, 50, true, false, drum_articulation::kGhost)},
      {"a later unaccented stroke yields", stroke(drum_voice::kSnare, 150)},
  };
  for (const auto& c : cases) {
    // Strokes are placed by rank, not by time, so a stroke can lose its place to later ones: the
    // accented fill at 50 finds both hands taken by 100 and 110. The accent does not save a fill
    // or a ghost, and with equal rank the earlier start wins.
    std::vector<DrumEvent> drums = {c.loser, stroke(drum_voice::kSnare, 100, false),
                                    stroke(drum_voice::kRide, 110, false)};
    const auto result = admit_drummer_recovery(55, 70, plain_song(), drums, 120.0f);
    ASSERT_TRUE(result.has_value()) << c.name;
    EXPECT_EQ(result->dropped_hand_strokes, 1u) << c.name;
    EXPECT_EQ(starts_of(drums), (std::vector<std::uint64_t>{100, 110})) << c.name;
  }
  // An accented stroke wins over an earlier unaccented one.
  std::vector<DrumEvent> drums = {stroke(drum_voice::kSnare, 0), stroke(drum_voice::kSnare, 50),
                                  stroke(drum_voice::kSnare, 100, true)};
  // The accent at 100 is placed first. The stroke at 0 is 100 ticks from it, short of 106, and
  // takes the other hand, which leaves none for 50.
  const auto result = admit_drummer_recovery(55, 70, plain_song(), drums, 120.0f);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(starts_of(drums), (std::vector<std::uint64_t>{0, 100}));
}

TEST(DrummerRecovery, AStrokeGoesToTheFreeLimbWithFewestStrokes) {
  // The accents come first: 0 takes the first hand, 200 the second (it has
  // fewer strokes, though the first is free too). Both hands are then busy
  // at 100, so the unaccented stroke there is dropped; had 200 gone to the
  // first hand, the second would still be free.
  std::vector<DrumEvent> drums = {stroke(drum_voice::kSnare, 100), stroke(drum_voice::kSnare, 0, true),
                                  stroke(drum_voice::kSnare, 200, true)};
  const auto result = admit_drummer_recovery(55, 70, plain_song(), drums, 120.0f);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result.value(), (DrummerAdmission{1, 0}));
  EXPECT_EQ(starts_of(drums), (std::vector<std::uint64_t>{0, 200}));
}

}  // namespace
}  // namespace velloran::arranger
