/*
 * Projects small hand-built keyboard captures onto a performance timeline and checks the exact
 * notes, pedal spans and rests that come out, or the exact error text. A capture joins three
 * things: segments that place a section in output time, playback controls in that same output
 * time, and sources keyed by section id. The builders below give a known two-bar source, and a
 * test then edits its own copy of the capture before projecting it. Expected ticks are therefore
 * plain sums of a segment's start and an offset in the source, trimmed where a control cuts in.
 */
#include "arranger-core/comp/keys/projection.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velloran::arranger {
namespace {

using sequencer::PerformedPart;
using sequencer::PlaybackInstruction;

// A two-bar source of one C chord struck on each bar, with a pedal per bar.
KeyboardSource two_bar_source() {
  // At 960 ticks per quarter a 4/4 bar is 3840 ticks, so the chord sounds at 0 to 3000 and 3840 to
  // 6840, under pedals at 60 to 3760 and 3900 to 7600. The one slot spans both bars, and its
  // voicing lists the same three keys as the notes.
  KeyboardSource source;
  source.slots = {{"C", {55, 60, 64}, 0, 7680}};
  for (const std::uint64_t bar : {0, 3840}) {
    source.phrase.notes.push_back({bar, bar + 3000, 55, 70, kLeftHand});
    source.phrase.notes.push_back({bar, bar + 3000, 60, 72, kRightHand});
    source.phrase.notes.push_back({bar, bar + 3000, 64, 75, kRightHand});
    source.phrase.pedal.push_back({bar + 60, bar + 3760});
  }
  source.length_ticks = 7680;
  source.ticks_per_quarter = 960;
  return source;
}

// Source and performance spans have equal length, so a placement only shifts ticks by
// output_start.
PerformedPart occurrence(std::string section, std::uint64_t output_start, std::uint64_t length,
                         std::uint16_t tag = 0) {
  return {.step_id = "step", .section_id = std::move(section), .source_start = 0, .source_end = length,
          .performance_start = output_start, .performance_end = output_start + length, .repetition = tag};
}

// The default length of 15360 fits exactly two placements of the 7680-tick source; tests with a
// single placement pass 7680. Only section "a" has a source.
KeyboardCapture capture_of(std::vector<PerformedPart> segments, std::vector<PlaybackInstruction> controls = {},
                           std::uint64_t length = 15360) {
  return KeyboardCapture{.segments = std::move(segments),
                         .controls = std::move(controls),
                         .sources = {{"a", two_bar_source()}},
                         .length_ticks = length,
                         .base_schema = 2,
                         .ticks_per_quarter = 960};
}

// The tests below use kind 0 as a continuation of a hold, 1 as a hold, 2 as suppressed attacks, 3
// as a silence and 4 as a shot.
PlaybackInstruction comping(std::uint64_t start, std::uint64_t end, std::uint8_t kind) {
  return {start, end, kind, sequencer::kPartComping};
}

// Compares with the last onset only, so a chord collapses to one entry as long as the notes are
// sorted by start.
std::vector<std::uint64_t> onsets_of(const KeyboardPhrase& part) {
  std::vector<std::uint64_t> onsets;
  for (const KeyboardNote& note : part.notes) {
    if (onsets.empty() || onsets.back() != note.start) onsets.push_back(note.start);
  }
  return onsets;
}

// EXPECT is used because ASSERT cannot return from a function with a result. The error is read
// only when the expectation fails, and the empty phrase lets the caller go on to its own checks.
KeyboardPhrase project_or_fail(const KeyboardCapture& capture) {
  auto part = project_keyboard_performance(capture);
  EXPECT_TRUE(part.has_value()) << part.error();
  return part.has_value() ? part.value() : KeyboardPhrase{};
}

// One placement gives two chords of three notes, so notes[6] opens the second placement: 0 + 7680
// to 3000 + 7680. Its first pedal moves the same way, from 60 to 3760 to 7740 to 11440.
TEST(ProjectKeyboardPerformance, PlacesEverySegmentOfASource) {
  const auto part = project_or_fail(capture_of({occurrence("a", 0, 7680), occurrence("a", 7680, 7680, 1)}));
  EXPECT_EQ(onsets_of(part), (std::vector<std::uint64_t>{0, 3840, 7680, 11520}));
  EXPECT_EQ(part.notes.size(), 12u);
  EXPECT_EQ(part.pedal, (std::vector<KeyboardSpan>{{60, 3760}, {3900, 7600}, {7740, 11440}, {11580, 15280}}));
  EXPECT_EQ(part.notes[6], (KeyboardNote{7680, 10680, 55, 70, kLeftHand}));
}

// An unknown section is no error: "b" leaves its 7680 ticks empty and does not pull the next
// segment forward.
TEST(ProjectKeyboardPerformance, SkipsSegmentsWithoutAKeyboardSource) {
  const auto part = project_or_fail(capture_of({occurrence("b", 0, 7680), occurrence("a", 7680, 7680)}));
  EXPECT_EQ(onsets_of(part), (std::vector<std::uint64_t>{7680, 11520}));
}

TEST(ProjectKeyboardPerformance, RefusesPlacementsOutsideTheScore) {
  struct Case {
    std::string name;
    KeyboardCapture capture;
  };
  auto other_resolution = capture_of({occurrence("a", 0, 7680)});
  other_resolution.ticks_per_quarter = 480;
  // The limits are tight: 7681 + 7680 is 15361, one tick past the score, while a start at 7680 is
  // accepted in the first test. The last case has a capture at 480 ticks per quarter and a source
  // at 960.
  const std::vector<Case> cases = {
      {"second before the first ends", capture_of({occurrence("a", 0, 7680), occurrence("a", 7000, 7680, 1)})},
      {"past the end", capture_of({occurrence("a", 7681, 7680)})},
      {"at the end", capture_of({occurrence("a", 15360, 7680)})},
      {"other resolution", other_resolution},
  };
  for (const auto& c : cases) {
    auto part = project_keyboard_performance(c.capture);
    ASSERT_FALSE(part.has_value()) << c.name;
    EXPECT_EQ(part.error(), "Keyboard placement outside its score.") << c.name;
  }
}

TEST(ProjectKeyboardPerformance, ChecksEachPlacedSource) {
  auto capture = capture_of({occurrence("a", 0, 7680)});
  // Key 63 is E flat, which a C major chord does not hold, so the source itself is refused
  // although its placement is valid.
  capture.sources["a"].slots[0].voicing = {55, 60, 63};
  auto part = project_keyboard_performance(capture);
  ASSERT_FALSE(part.has_value());
  EXPECT_EQ(part.error(), "Keyboard fingering does not fit its harmony.");
}

TEST(ProjectKeyboardPerformance, SuppressAttacksDropsAndShortensButAddsNothing) {
  // Suppressed from 2000 to 5000: the second bar's chord starts inside and is
  // dropped; the first is cut where the range starts, and so is its pedal.
  const auto part = project_or_fail(capture_of({occurrence("a", 0, 7680)}, {comping(2000, 5000, 2)}, 7680));
  // The second bar's pedal, 3900 to 7600, starts inside the range as well and does not come back
  // at 5000. Suppressing attacks also leaves no rest behind.
  ASSERT_EQ(part.notes.size(), 3u);
  for (const KeyboardNote& note : part.notes) {
    EXPECT_EQ(note.start, 0u);
    EXPECT_EQ(note.end, 2000u);
  }
  EXPECT_EQ(part.pedal, (std::vector<KeyboardSpan>{{60, 2000}}));
  EXPECT_TRUE(part.rests.empty());
}

// A strike takes its keys from the slot's voicing, not from the notes sounding at that tick, and
// has its own velocities of 87, 87 and 99 where the source has 70, 72 and 75. At 960 ticks per
// quarter a sixteenth is 240, so the long shot ends at 1240. A continuation that touches its hold
// extends the same strike to 6000 and does not strike again.
TEST(ProjectKeyboardPerformance, HoldsAndShotsStrikeTheChordUnderThem) {
  struct Case {
    std::string name;
    std::vector<PlaybackInstruction> controls;
    std::uint64_t strike_start;
    std::uint64_t strike_end;
  };
  const std::vector<Case> cases = {
      {"hold", {comping(1000, 6000, 1)}, 1000, 6000},
      {"hold continued", {comping(1000, 2000, 1), comping(2000, 6000, 0)}, 1000, 6000},
      // A Shot sounds a sixteenth at most.
      {"long shot", {comping(1000, 6000, 4)}, 1000, 1240},
      {"short shot", {comping(1000, 1100, 4)}, 1000, 1100},
  };
  for (const auto& c : cases) {
    const auto part = project_or_fail(capture_of({occurrence("a", 0, 7680)}, c.controls, 7680));
    std::vector<KeyboardNote> strike;
    for (const KeyboardNote& note : part.notes) {
      // Notes at other ticks are left out, so the source's second bar plays no part in this
      // comparison.
      if (note.start == c.strike_start) strike.push_back(note);
    }
    EXPECT_EQ(strike, (std::vector<KeyboardNote>{{c.strike_start, c.strike_end, 55, 87, kLeftHand},
                                                 {c.strike_start, c.strike_end, 60, 87, kRightHand},
                                                 {c.strike_start, c.strike_end, 64, 99, kRightHand}}))
        << c.name;
    // The chord before is cut at the control.
    EXPECT_EQ(part.notes.front().end, c.strike_start) << c.name;
  }
}

TEST(ProjectKeyboardPerformance, AStrikeStopsAtTheNextRest) {
  auto capture = capture_of({occurrence("a", 0, 7680)}, {comping(1000, 6000, 1)}, 7680);
  KeyboardSource& source = capture.sources["a"];
  // The N.C. slot and the rest must cover the same span, and no second-bar note may remain inside
  // it, or the source would be refused before the hold is tried.
  source.slots = {{"C", {55, 60, 64}, 0, 3840}, {"N.C.", {}, 3840, 7680}};
  source.phrase.notes.resize(3);
  source.phrase.notes[0].end = source.phrase.notes[1].end = source.phrase.notes[2].end = 3000;
  source.phrase.pedal = {{60, 3000}};
  source.phrase.rests = {{3840, 7680}};
  const auto part = project_or_fail(capture);
  // Three source notes cut at 1000 come first, then the three struck ones, which end at 3840 and
  // not at the hold's own end of 6000.
  ASSERT_EQ(part.notes.size(), 6u);
  for (std::size_t i = 3; i < 6; ++i) {
    EXPECT_EQ(part.notes[i].start, 1000u);
    EXPECT_EQ(part.notes[i].end, 3840u);
  }
  EXPECT_EQ(part.rests, (std::vector<KeyboardSpan>{{3840, 7680}}));
}

// The lowest key is 60 here, and the strike still gives it to the left hand although the source
// plays everything with the right.
TEST(ProjectKeyboardPerformance, StrikesLeaveTheLowestKeyToTheRightHandAboveMiddleC) {
  auto capture = capture_of({occurrence("a", 0, 7680)}, {comping(1000, 2000, 1)}, 7680);
  KeyboardSource& source = capture.sources["a"];
  source.slots[0].voicing = {60, 64, 67};
  for (KeyboardNote& note : source.phrase.notes) {
    note.note = note.note == 55 ? 67 : note.note;
    note.hand = kRightHand;
  }
  // Moving 55 up an octave to 67 leaves each chord in the order 67, 60, 64, and notes must be
  // sorted by start and then key.
  std::ranges::sort(source.phrase.notes, [](const KeyboardNote& a, const KeyboardNote& b) {
    return a.start != b.start ? a.start < b.start : a.note < b.note;
  });
  const auto part = project_or_fail(capture);
  std::vector<std::uint8_t> hands;
  for (const KeyboardNote& note : part.notes) {
    if (note.start == 1000) hands.push_back(note.hand);
  }
  EXPECT_EQ(hands, (std::vector<std::uint8_t>{kLeftHand, kRightHand, kRightHand}));
}

TEST(ProjectKeyboardPerformance, SilencesMergeWithRestsAndEmptyControlsDoNothing) {
  auto capture = capture_of({occurrence("a", 0, 7680)}, {comping(3000, 3840, 3), comping(3840, 4000, 3),
                                                           comping(7000, 7680, 1)},
                            7680);
  // A Hold over no chord strikes nothing.
  capture.sources["a"].slots[0].end = 6900;
  // With only the first chord left, ending at 3000 where the silence begins, a strike at 7000
  // would show up as a second onset.
  capture.sources["a"].phrase.notes.resize(3);
  capture.sources["a"].phrase.pedal.resize(1);
  capture.sources["a"].phrase.pedal[0].end = 2900;
  const auto part = project_or_fail(capture);
  // The two silences touch at 3840 and come out as one span.
  EXPECT_EQ(part.rests, (std::vector<KeyboardSpan>{{3000, 4000}}));
  EXPECT_EQ(onsets_of(part), (std::vector<std::uint64_t>{0}));
  EXPECT_EQ(part.notes.front().end, 3000u);
}

TEST(ProjectKeyboardPerformance, RefusesBadControls) {
  struct Case {
    std::string name;
    std::vector<PlaybackInstruction> controls;
    std::string expected;
  };
  // A continuation must begin exactly where a hold ends: 1200 after 1100 is a gap, and a shot
  // cannot be continued. An overlap is reported at the later start, 1500.
  const std::vector<Case> cases = {
      {"continuation after a shot", {comping(1000, 1100, 4), comping(1100, 2000, 0)},
       "A keyboard hold continuation needs its preceding chord."},
      {"continuation with a gap", {comping(1000, 1100, 1), comping(1200, 2000, 0)},
       "A keyboard hold continuation needs its preceding chord."},
      {"continuation alone", {comping(1000, 2000, 0)}, "A keyboard hold continuation needs its preceding chord."},
      {"empty span", {comping(1000, 1000, 1)}, "instruction 0 has an empty, reversed, or out-of-bounds span"},
      {"overlap", {comping(1000, 2000, 1), comping(1500, 2500, 4)},
       "playback instructions overlap for Comping at tick 1500"},
  };
  for (const auto& c : cases) {
    auto part = project_keyboard_performance(capture_of({occurrence("a", 0, 7680)}, c.controls, 7680));
    ASSERT_FALSE(part.has_value()) << c.name;
    EXPECT_EQ(part.error(), c.expected) << c.name;
  }
  // Controls of the other parts are not the keyboard's.
  auto part = project_keyboard_performance(capture_of(
      {occurrence("a", 0, 7680)}, {{1000, 2000, 0, sequencer::kPartBass}, {1000, 2000, 1, sequencer::kPartDrums}},
      7680));
  // The bass instruction would be refused as a lone continuation if it were read as comping; here
  // both chords come through untouched.
  ASSERT_TRUE(part.has_value()) << part.error();
  EXPECT_EQ(onsets_of(part.value()), (std::vector<std::uint64_t>{0, 3840}));
}

TEST(ProjectKeyboardPerformance, BoundsThePlacedEvents) {
  // 87382 placements of three notes each pass 262,144 events.
  KeyboardSource tiny;
  tiny.slots = {{"C", {60, 64, 67}, 0, 24}};
  for (const std::uint8_t note : {60, 64, 67}) tiny.phrase.notes.push_back({0, 10, note, 80, kRightHand});
  tiny.length_ticks = 24;
  tiny.ticks_per_quarter = 960;
  const std::size_t placements = kMaxKeyboardEvents / 3 + 1;
  std::vector<PerformedPart> segments;
  for (std::size_t i = 0; i < placements; ++i) segments.push_back(occurrence("t", i * 24, 24));
  KeyboardCapture capture{.segments = segments, .sources = {{"t", tiny}}, .length_ticks = placements * 24,
                          .ticks_per_quarter = 960};
  auto part = project_keyboard_performance(capture);
  ASSERT_FALSE(part.has_value());
  EXPECT_EQ(part.error(), "Too many performed keyboard events.");
  // One placement fewer gives 87381 * 3 = 262143 notes, which fits. The score keeps its length, so
  // its last 24 ticks simply stay empty.
  capture.segments.pop_back();
  EXPECT_TRUE(project_keyboard_performance(capture).has_value());
}

}  // namespace
}  // namespace velloran::arranger
