/*
 * Tests the pass that reshapes velocity, length and articulation of bass notes after they are
 * written. apply_touch_to_events is driven directly in its modes: anchor lock weighs notes by
 * their distance to a kick, short clips them, and connected stretches them toward the next note.
 * apply_plan_touch is tested on top: it turns captured fret positions into the hand shifts that
 * the direct calls pass by hand. The expected numbers depend on the fixture song's tempo and
 * resolution, so changing either moves them.
 */
#include "arranger-core/accompaniment/performance/bass_touch.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accompaniment/performance/finishing_fixture.hpp"

namespace velloran::arranger {
namespace {

using testing::four_bar_song;

// Velocity 100 is the baseline that makes the changes below easy to read: 111 is a gain of 11, and
// 88 a loss of 12.
BassEvent note(std::uint64_t start, std::uint64_t duration, std::uint8_t velocity = 100) {
  BassEvent event;
  event.start = start;
  event.duration = duration;
  event.pitch = 40;
  event.velocity = velocity;
  return event;
}

DrumEvent hit(std::uint64_t start, std::uint8_t voice) {
  DrumEvent event;
  event.section_id = "s0";
  event.start = start;
  event.voice = voice;
  return event;
}

TEST(BassTouch, AnchorWindowIsTwentyEightMilliseconds) {
  // At 120 BPM and 960 ticks per quarter a millisecond is 1.92 ticks, so 28 ms are 53.76 ticks.
  // The slow song below has 24 ticks per second, which gives 0.672 and rounds up to 1, so the
  // window does not shrink to nothing.
  EXPECT_EQ(bass_anchor_window(four_bar_song()), 54u);  // round(53.76)
  auto slow = four_bar_song({4, 4}, 24);
  slow.tempo_bpm = 60.0f;
  EXPECT_EQ(bass_anchor_window(slow), 1u);  // round(0.672)
}

TEST(BassTouch, AnchorLockLeansOnTheKicks) {
  struct Case {
    std::string name;
    BassEvent event;
    BassEvent expected;
  };
  // Builds the expected note from the input one, so a row states just the three fields that anchor
  // lock may change. On a kick, a note gains 11 velocity, keeps its length and becomes required.
  // Elsewhere it loses 12 and keeps three fifths of its length: 480 becomes 288, and a note of one
  // tick stays at one.
  const auto touched = [](BassEvent e, std::uint8_t velocity, std::uint64_t duration,
                          bool required) {
    e.velocity = velocity;
    e.duration = duration;
    e.required = required;
    return e;
  };
  // The kick is at 1920; 54 ticks either side count as on it.
  const std::vector<Case> cases = {
      {"twenty_ms_after", note(1958, 480), touched(note(1958, 480), 111, 480, true)},
      {"hundred_ms_after", note(2112, 480), touched(note(2112, 480), 88, 288, false)},
      {"window_edge_after", note(1974, 480), touched(note(1974, 480), 111, 480, true)},
      {"past_window_after", note(1975, 480), touched(note(1975, 480), 88, 288, false)},
      {"window_edge_before", note(1866, 480), touched(note(1866, 480), 111, 480, true)},
      {"past_window_before", note(1865, 480), touched(note(1865, 480), 88, 288, false)},
      {"loud_caps_at_127", note(1920, 480, 116), touched(note(1920, 480, 116), 127, 480, true)},
      {"quiet_floors_at_1", note(0, 480, 13), touched(note(0, 480, 13), 1, 288, false)},
      {"short_note_keeps_one_tick", note(0, 1, 50), touched(note(0, 1, 50), 38, 1, false)},
      // A snare is no anchor.
      {"snare_is_not_an_anchor", note(2880, 480), touched(note(2880, 480), 88, 288, false)},
  };
  const std::vector<DrumEvent> drums = {hit(1920, drum_voice::kKick),
                                        hit(2880, drum_voice::kSnare)};
  // Each case gets a fresh one-note line, so no result depends on a neighbouring note.
  for (const auto& c : cases) {
    std::vector<BassEvent> bass = {c.event};
    apply_touch_to_events(four_bar_song(), bass, drums, kBassTouchAnchorLock, {});
    EXPECT_EQ(bass[0], c.expected) << c.name;
  }
}

// The three notes differ in why they are exempt: a ghost role, a ghost articulation, and no pitch.
// The drum list is empty, so anchor lock would weaken and shorten them if they counted as ordinary
// notes.
TEST(BassTouch, GhostsAndRestsAreNeverTouched) {
  BassEvent ghost_role = note(0, 480);
  ghost_role.role = BassRole::GhostNote;
  BassEvent ghost_stroke = note(960, 480);
  ghost_stroke.articulation = BassArticulation::Ghost;
  BassEvent rest = note(1920, 480);
  rest.pitched = false;
  const std::vector<BassEvent> original = {ghost_role, ghost_stroke, rest};
  for (std::uint8_t mode : {kBassTouchAnchorLock, kBassTouchShort, kBassTouchConnected}) {
    std::vector<BassEvent> bass = original;
    apply_touch_to_events(four_bar_song(), bass, {}, mode, {});
    EXPECT_EQ(bass, original) << "mode " << int{mode};
  }
}

TEST(BassTouch, ShortModeMutesAndClips) {
  struct Case {
    std::string name;
    std::uint64_t duration;
    BassArticulation articulation;
    bool required;
    std::uint8_t velocity;
    std::uint64_t expected_duration;
    BassArticulation expected_articulation;
    std::uint8_t expected_velocity;
  };
  // At 24 ticks per quarter no note is longer than 9 ticks.
  const std::vector<Case> cases = {
      {"capped", 100, BassArticulation::Finger, false, 100, 9, BassArticulation::PalmMute, 92},
      {"three_fifths", 10, BassArticulation::Slap, true, 100, 6, BassArticulation::PalmMute, 104},
      {"pick_stays_pick", 100, BassArticulation::Pick, false, 100, 9, BassArticulation::Pick, 92},
      {"one_tick", 1, BassArticulation::Finger, false, 5, 1, BassArticulation::PalmMute, 1},
      {"two_ticks", 2, BassArticulation::Finger, true, 126, 1, BassArticulation::PalmMute, 127},
  };
  // Length is three fifths of the written one, capped at 9 and at least 1: 100 gives 60 and is cut
  // to 9, 10 gives 6, and 2 gives 1. An optional note loses 8 velocity, a required one gains 4,
  // both held within 1..127, so 5 ends at 1 and 126 at 127. Pick keeps its articulation while
  // Finger and Slap turn into PalmMute.
  for (const auto& c : cases) {
    BassEvent event = note(0, c.duration, c.velocity);
    event.articulation = c.articulation;
    event.required = c.required;
    std::vector<BassEvent> bass = {event};
    apply_touch_to_events(four_bar_song({4, 4}, 24), bass, {}, kBassTouchShort, {});
    EXPECT_EQ(bass[0].duration, c.expected_duration) << c.name;
    EXPECT_EQ(bass[0].articulation, c.expected_articulation) << c.name;
    EXPECT_EQ(bass[0].velocity, c.expected_velocity) << c.name;
  }
}

TEST(BassTouch, ConnectedModeTiesTowardTheNextNote) {
  struct Case {
    std::string name;
    BassEvent first;
    BassEvent next;
    // Entry i holds the ticks the hand needs to move from note i to the next one. An empty list or
    // an empty entry means no move.
    std::vector<std::optional<std::uint64_t>> shifts;
    std::uint64_t expected_duration;
    BassArticulation expected_articulation;
    std::uint8_t expected_velocity;
  };
  BassEvent picked = note(0, 480);
  picked.articulation = BassArticulation::Pick;
  BassEvent required = note(0, 480);
  required.required = true;
  BassEvent rest = note(960, 480);
  rest.pitched = false;
  // A tied note gets the smaller of 97 % of the gap, cut to whole ticks, and the gap less the hand
  // shift, but not less than it had. With a gap of 960, a shift of 200 leaves 760. Legato needs
  // nine tenths of the gap, here 864, so 760 stays Finger. Tying costs 7 velocity, or 2 on a
  // required note. Notes are tied only if the silence after them is at most a quarter: from 100 to
  // 1060 is 960 and passes, from 100 to 2000 does not.
  const std::vector<Case> cases = {
      // 97 % of the gap, so the note never reaches the next one.
      {"free_hand", note(0, 480), note(960, 480), {}, 931, BassArticulation::Legato, 93},
      {"hand_shift_leaves_less_room",
       note(0, 480),
       note(960, 480),
       {200},
       760,
       BassArticulation::Finger,
       93},
      {"room_at_nine_tenths_is_legato",
       note(0, 480),
       note(960, 480),
       {96},
       864,
       BassArticulation::Legato,
       93},
      {"no_room_never_shortens",
       note(0, 480),
       note(960, 480),
       {2000},
       480,
       BassArticulation::Finger,
       93},
      {"empty_shift_entry",
       note(0, 480),
       note(960, 480),
       {std::nullopt},
       931,
       BassArticulation::Legato,
       93},
      {"pick_stays_pick", picked, note(960, 480), {}, 931, BassArticulation::Pick, 93},
      {"required_loses_less", required, note(960, 480), {}, 931, BassArticulation::Legato, 98},
      {"gap_wider_than_a_quarter",
       note(0, 100),
       note(2000, 480),
       {},
       100,
       BassArticulation::Finger,
       100},
      {"free_of_exactly_a_quarter",
       note(0, 100),
       note(1060, 480),
       {},
       1028,
       BassArticulation::Legato,
       93},
      // The next note lies past the end of the chord.
      {"next_beyond_the_chord",
       note(3000, 480),
       note(3841, 480),
       {},
       480,
       BassArticulation::Finger,
       100},
      {"next_on_the_chord_end",
       note(3000, 480),
       note(3840, 480),
       {},
       814,
       BassArticulation::Legato,
       93},
      {"next_is_a_rest", note(0, 480), rest, {}, 480, BassArticulation::Finger, 100},
      {"next_starts_together",
       note(960, 480),
       note(960, 480),
       {},
       480,
       BassArticulation::Finger,
       100},
  };
  for (const auto& c : cases) {
    std::vector<BassEvent> bass = {c.first, c.next};
    apply_touch_to_events(four_bar_song(), bass, {}, kBassTouchConnected, c.shifts);
    EXPECT_EQ(bass[0].duration, c.expected_duration) << c.name;
    EXPECT_EQ(bass[0].articulation, c.expected_articulation) << c.name;
    EXPECT_EQ(bass[0].velocity, c.expected_velocity) << c.name;
    // Touch may change how long a note rings, but the next note must keep its onset.
    EXPECT_EQ(bass[1].start, c.next.start) << c.name;
  }
}

TEST(BassTouch, PlanPassLeavesTheHandItsCapturedShift) {
  struct Case {
    std::string name;
    std::optional<CapturedBassPositions> positions;
    std::uint64_t expected_duration;
    BassArticulation expected_articulation;
  };
  // 30 ms per fret at 120 BPM and 960 ticks per quarter: 57.6 ticks a fret.
  const auto at = [](std::vector<std::optional<std::uint8_t>> frets) {
    // The second member is the time per fret in milliseconds; frets holds one entry per bass note,
    // in the order of the notes.
    return std::optional<CapturedBassPositions>({std::move(frets), 30});
  };
  // Two frets cost 115.2 ticks, which leaves 844 whole ticks of the 960. That is below 864, so the
  // note is lengthened without becoming Legato. The direction of the move does not matter, and a
  // missing fret on either side counts as no move.
  const std::vector<Case> cases = {
      {"no_capture", std::nullopt, 931, BassArticulation::Legato},
      {"two_frets_up", at({5, 7}), 844, BassArticulation::Finger},
      {"two_frets_down", at({7, 5}), 844, BassArticulation::Finger},
      {"same_fret", at({5, 5}), 931, BassArticulation::Legato},
      {"not_fretted_here", at({std::nullopt, 7}), 931, BassArticulation::Legato},
      {"not_fretted_next", at({5, std::nullopt}), 931, BassArticulation::Legato},
      // Positions that stop before the next note leave no room to tie.
      {"capture_short_of_the_next_note", at({5}), 480, BassArticulation::Finger},
  };
  for (const auto& c : cases) {
    std::vector<BassEvent> bass = {note(0, 480), note(960, 480)};
    apply_plan_touch(four_bar_song(), bass, {}, kBassTouchConnected, c.positions);
    EXPECT_EQ(bass[0].duration, c.expected_duration) << c.name;
    EXPECT_EQ(bass[0].articulation, c.expected_articulation) << c.name;
    // The velocity drops to 93 even where the note could not be lengthened.
    EXPECT_EQ(bass[0].velocity, 93) << c.name;
  }
}

// Same ticks as in AnchorLockLeansOnTheKicks: 1958 is 38 ticks from the kick and inside the
// window, 2112 is 192 away. The captured positions must make no difference in this mode.
TEST(BassTouch, PlanPassLocksToKicksLikeTheComposition) {
  std::vector<BassEvent> bass = {note(1958, 480), note(2112, 480)};
  const std::vector<DrumEvent> drums = {hit(1920, drum_voice::kKick)};
  apply_plan_touch(four_bar_song(), bass, drums, kBassTouchAnchorLock,
                   CapturedBassPositions{{5, 7}, 30});
  EXPECT_EQ(bass[0].velocity, 111);
  EXPECT_EQ(bass[1].velocity, 88);
  EXPECT_EQ(bass[1].duration, 288u);
}

// The last note has no successor to tie to, so it also keeps its full velocity.
TEST(BassTouch, ConnectedModeLeavesTheLastNoteAlone) {
  std::vector<BassEvent> bass = {note(0, 480), note(960, 480)};
  apply_touch_to_events(four_bar_song(), bass, {}, kBassTouchConnected, {});
  EXPECT_EQ(bass[1], note(960, 480));
}

TEST(BassTouch, ModeZeroChangesNothing) {
  // The notes lie where anchor lock would change them, one near the kick and two away from it, so
  // a mode that slipped through would show.
  const std::vector<BassEvent> original = {note(0, 480), note(1958, 480), note(2880, 480)};
  std::vector<BassEvent> bass = original;
  apply_touch_to_events(four_bar_song(), bass, std::vector<DrumEvent>{hit(1920, drum_voice::kKick)},
                        kBassTouchNone, {});
  EXPECT_EQ(bass, original);
}

}  // namespace
}  // namespace velloran::arranger
