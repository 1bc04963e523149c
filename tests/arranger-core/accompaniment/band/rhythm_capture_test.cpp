/*
 * Tests how bass and drum controls of a song are performed into a plan's events, and how the plan
 * keeps its source so that this can be checked or undone. Capturing takes an ordinary plan, a song
 * and the band settings, writes the performed events and stores the ordinary ones beside them.
 * Validation performs the stored source again and compares, so an edit on either side shows up.
 * Preparing a plan as the previous one goes the other way and brings the ordinary events back.
 */
#include "arranger-core/accompaniment/band/rhythm_capture.hpp"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "accompaniment/rhythm_controls/rhythm_fixture.hpp"
#include "arranger-core/accompaniment/band/plan_copy.hpp"
#include "arranger-core/accompaniment/band/plan_validation.hpp"

namespace velloran::arranger {
namespace {

using sequencer::kPartBass;
using sequencer::kPartComping;
using sequencer::kPartDrums;
using testing::instruction;
using testing::kBar;

// A bass shot on beat 3 of bar 1, a drum strike on beat 3 of bar 2 and a
// drum silence over bar 4.
sequencer::Song played_song() {
  // The third argument selects the kind of control: 4 is a shot or strike, 3 a silence. With 960
  // ticks to a quarter, beat 3 lies 1920 ticks into its bar.
  return testing::rhythm_song({instruction(1920, 2400, 4, kPartBass),
                               instruction(kBar + 1920, kBar + 2400, 4, kPartDrums),
                               instruction(3 * kBar, 4 * kBar, 3, kPartDrums)});
}

// If the capture fails, the failure is recorded and an empty plan comes back, so there is no read
// of a missing value. Failures that callers report after that are only consequences of the first.
Accompaniment captured_plan() {
  auto captured = capture_rhythm_controls(testing::ordinary_plan(), played_song(),
                                          testing::band_settings());
  EXPECT_TRUE(captured.has_value()) << captured.error().display();
  return captured.value_or(Accompaniment{});
}

TEST(CaptureRhythmControls, PerformsTheControlsAndKeepsTheirSource) {
  const Accompaniment ordinary = testing::ordinary_plan();
  const Accompaniment plan = captured_plan();
  // Schema 5 goes with the rhythm capture, which the next line has to confirm before the optional
  // is dereferenced.
  EXPECT_EQ(plan.schema_version, 5u);
  ASSERT_TRUE(plan.rhythm_capture.has_value());
  // The capture holds the events from before the performance, while the plan's own lists now hold
  // the result. Both are needed to perform the controls again later.
  EXPECT_EQ(plan.rhythm_capture->bass_events, ordinary.bass_events);
  EXPECT_EQ(plan.rhythm_capture->drum_events, ordinary.drum_events);
  EXPECT_EQ(plan.rhythm_capture->song, played_song());
  EXPECT_EQ(plan.rhythm_capture->settings, testing::band_settings());

  // The bass shot is a copy of bar 1's root at the shot.
  const auto shot = std::ranges::find(plan.bass_events, std::uint64_t{1920}, &BassEvent::start);
  ASSERT_NE(shot, plan.bass_events.end());
  EXPECT_EQ(shot->pitch, 36);
  EXPECT_TRUE(shot->required);
  // The strike adds bar 2's opening hits on beat 3; the silence empties bar 4.
  std::vector<std::pair<std::uint64_t, std::uint8_t>> hits;
  for (const DrumEvent& d : plan.drum_events) hits.emplace_back(d.start, d.voice);
  // Nine ordinary hits, three in each of bars 1 to 3, and two more at kBar + 1920 that repeat
  // voices 0 and 2 from the start of bar 2. The whole list is compared, so the order counts too:
  // the added hits must stand in their place by start and not at the end.
  const std::vector<std::pair<std::uint64_t, std::uint8_t>> expected = {
      {0, 0}, {0, 2}, {960, 1}, {kBar, 0}, {kBar, 2}, {kBar + 960, 1},
      {kBar + 1920, 0}, {kBar + 1920, 2}, {2 * kBar, 0}, {2 * kBar, 2}, {2 * kBar + 960, 1}};
  EXPECT_EQ(hits, expected);
  EXPECT_TRUE(validate_accompaniment(plan).has_value());
}

TEST(CaptureRhythmControls, LeavesAPlanWithoutPlayedControlsAlone) {
  const Accompaniment ordinary = testing::ordinary_plan();
  // The only control is for the comping part, which this capture does not perform. The plan must
  // come back equal in every field, so it gains no capture and its schema does not rise.
  const auto song = testing::rhythm_song({instruction(0, kBar, 4, kPartComping)});
  const auto captured = capture_rhythm_controls(ordinary, song, testing::band_settings());
  ASSERT_TRUE(captured.has_value()) << captured.error().display();
  EXPECT_EQ(*captured, ordinary);
}

TEST(CaptureRhythmControls, RefusesASourceItCannotPerformFrom) {
  struct Case {
    std::string name;
    std::function<void(Accompaniment&)> change;
    // For the invalid plan this is a prefix followed by the plan validator's own text, which shows
    // that the source is validated as part of capturing.
    std::string error;
  };
  // The first row matters most: performing a performed plan would apply its controls a second time
  // and store already performed events as if they were the ordinary source.
  const std::vector<Case> cases = {
      {"an already performed plan", [](Accompaniment& p) { p = captured_plan(); },
       "rhythm control source: prepare controls from the captured ordinary source, not an "
       "already performed score"},
      {"another clock", [](Accompaniment& p) { p.tempo_bpm = 121.0f; },
       "rhythm control source: source song and ordinary score clocks differ"},
      {"an invalid plan", [](Accompaniment& p) { p.schema_version = 3; },
       "rhythm control source: invalid song model: unsupported accompaniment schema version 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Accompaniment plan = testing::ordinary_plan();
    c.change(plan);
    const auto captured = capture_rhythm_controls(plan, played_song(), testing::band_settings());
    ASSERT_FALSE(captured.has_value());
    EXPECT_EQ(captured.error().display(), c.error);
  }
}

TEST(ValidateAccompaniment, PerformsARhythmCaptureAgain) {
  struct Case {
    std::string name;
    std::function<void(Accompaniment&)> change;
    std::string error;  // empty: valid
  };
  // A fault in the capture is wrapped twice, first as a rhythm control source error and then as an
  // invalid song model. The row with the bass event repeats the inner prefix, because there the
  // ordinary source itself fails validation.
  const std::string prefix = "invalid song model: rhythm control source: ";
  // Each faulty row puts the stored source and the plan out of step in one place. The tempo row
  // shows an exact comparison: neighbouring floats near 120 are about 0.0000076 apart, so
  // 120.0001f is a different value even where both print as 120.
  const std::vector<Case> cases = {
      {"captured plan", [](Accompaniment&) {}, ""},
      {"a tempo that prints alike", [](Accompaniment& p) { p.tempo_bpm = 120.0001f; },
       prefix + "captured rhythm clock differs from its plan"},
      {"a drum event moved by one tick", [](Accompaniment& p) { p.drum_events[3].start += 1; },
       prefix + "performed rhythm events differ from captured instructions"},
      {"a capture of another revision", [](Accompaniment& p) { p.rhythm_capture->revision = 2; },
       prefix + "unsupported rhythm playback capture schema"},
      {"an ordinary source outside the timeline",
       [](Accompaniment& p) { p.rhythm_capture->bass_events[4].duration = kBar + 1; },
       prefix + "invalid song model: bass event falls outside the accompaniment timeline"},
      {"a recorded omission the performer does not make",
       [](Accompaniment& p) { p.rhythm_capture->omitted_drums = {3}; },
       prefix + "captured rhythm control/origin binding differs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Accompaniment plan = captured_plan();
    c.change(plan);
    const auto result = validate_accompaniment(plan);
    if (c.error.empty()) {
      EXPECT_TRUE(result.has_value()) << result.error().display();
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().display(), c.error);
    }
  }
}

TEST(ValidateAccompaniment, LetsPerformedEventsRingPastTheirSection) {
  // A bass hold from late in A into B.
  Accompaniment ordinary = testing::ordinary_plan();
  // Turns the flat plan into two sections of two bars each. The schema must rise to 2 along with
  // them, since sections under schema 1 are refused.
  ordinary.schema_version = 2;
  ordinary.section_settings = {{"A", testing::fixture_settings()}, {"B", testing::fixture_settings()}};
  ordinary.sections = {testing::occurrence("A", "a", 0, 2 * kBar, 0),
                       testing::occurrence("B", "b", 2 * kBar, 4 * kBar, 2 * kBar)};
  // Kind 1 starts a hold 960 ticks before the boundary and kind 0 continues it for 320 ticks into
  // B.
  const auto song = testing::rhythm_song(
      {instruction(2 * kBar - 960, 2 * kBar, 1, kPartBass), instruction(2 * kBar, 2 * kBar + 320, 0, kPartBass)});
  const auto captured = capture_rhythm_controls(ordinary, song, testing::band_settings());
  ASSERT_TRUE(captured.has_value()) << captured.error().display();
  const auto held = std::ranges::find(captured->bass_events, 2 * kBar - 960, &BassEvent::start);
  ASSERT_NE(held, captured->bass_events.end());
  // One single event of 960 + 320 = 1280 ticks, which ends inside B although it started in A.
  EXPECT_EQ(held->duration, 1280u);
  EXPECT_TRUE(validate_accompaniment(*captured).has_value());

  // The same events without the capture escape their section.
  Accompaniment uncaptured = *captured;
  // The schema goes back to 2 along with this, because 5 belongs to plans with a capture. The
  // events stay the same, so the allowance to cross a section end hangs on the capture and not on
  // the events.
  uncaptured.rhythm_capture.reset();
  uncaptured.schema_version = 2;
  const auto result = validate_accompaniment(uncaptured);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().display(), "invalid song model: event escapes its section arrangement");
}

TEST(CheckRhythmCaptureSong, ComparesTheSongAsideFromItsSchema) {
  const Accompaniment plan = captured_plan();
  sequencer::Song song = played_song();
  // A different schema version alone does not change what is played, so the song still matches. It
  // stays at 2 for the second check, where one new chord symbol is enough to fail.
  song.schema_version = 2;
  EXPECT_TRUE(check_rhythm_capture_song(*plan.rhythm_capture, song).has_value());
  song.chords[1].symbol = "A";
  const auto changed = check_rhythm_capture_song(*plan.rhythm_capture, song);
  ASSERT_FALSE(changed.has_value());
  EXPECT_EQ(changed.error().display(),
            "rhythm control source: captured rhythm harmony/sections/controls differ from current "
            "performed song");
}

TEST(PreparePreviousPlan, FoldsARhythmCaptureBackIntoItsOrdinaryParts) {
  const Accompaniment plan = captured_plan();
  const auto prepared = prepare_previous_plan(plan);
  ASSERT_TRUE(prepared.has_value()) << prepared.error().display();
  // All three parts have to go back together: capture gone, schema from 5 to 1, events ordinary.
  // Keeping the performed events would bake the controls into the next plan's source.
  EXPECT_FALSE(prepared->rhythm_capture.has_value());
  EXPECT_EQ(prepared->schema_version, 1u);
  EXPECT_EQ(prepared->bass_events, testing::ordinary_bass());
  EXPECT_EQ(prepared->drum_events, testing::ordinary_drums());
}

TEST(RhythmControlErrorText, EveryVariantDisplaysItsText) {
  EXPECT_EQ(RhythmControlError::source("x").display(), "rhythm control source: x");
  EXPECT_EQ(RhythmControlError{RhythmControlError::Budget{}}.display(),
            "rhythm control exceeds its bounded event/work admission");
  EXPECT_EQ(RhythmControlError::control(kPartComping, 7, "y").display(),
            "Comping control at tick 7: y");
  // Fretboard and drum kit errors pass their own text through without a prefix, so the expected
  // values are taken from the inner errors instead of being written out here.
  const FretboardError fretboard{FretboardError::TooManyEvents{}};
  EXPECT_EQ(RhythmControlError::fretboard(fretboard).display(), fretboard.display());
  const DrumKitError kit = DrumKitError::invalid_setup("z");
  EXPECT_EQ(RhythmControlError::drum_kit(kit).display(), kit.display());
  // Conversion puts the song model prefix in front and keeps the rest, the same nesting that the
  // validation rows above expect.
  EXPECT_EQ(rhythm_error_to_generation(RhythmControlError::source("x")).display(),
            "invalid song model: rhythm control source: x");
}

}  // namespace
}  // namespace velloran::arranger
