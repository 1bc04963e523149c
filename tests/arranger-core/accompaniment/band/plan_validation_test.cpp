/*
 * Runs validate_accompaniment over tables of edited plans. Each row takes its own copy of a valid
 * fixture plan, edits it, validates it once and compares the outcome with the exact display text
 * it expects, or with plain success when that text is empty. The validator returns a single error,
 * so rows that carry two faults pin the order of its checks. The first table covers clocks,
 * options, styles, events and sections; the second starts from a plan with a keyboard part and
 * holds its sources, segments and controls against the band.
 */
#include "arranger-core/accompaniment/band/plan_validation.hpp"

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "accompaniment/band/plan_fixture.hpp"
#include "comp/keys/keyed_plan_fixture.hpp"
#include "arranger-core/style/assembly/style_registry.hpp"

namespace velloran::arranger {
namespace {

using testing::kBar;

// One row of the first table. The change edits the plan in place, and the error is compared as a
// whole string, so rewording a message in the validator fails the row even when the right check
// fired.
struct Case {
  std::string name;
  bool arranged;  // start from the two-section plan
  std::function<void(Accompaniment&)> change;
  std::string error;  // display text; empty: the plan is valid
};

// Counts units, not bytes: the two-byte unit C3 A9 taken 256 times gives 512 bytes. The label rows
// rely on this to show that the limit of 256 applies to characters, since that 512-byte label
// passes and 257 single-byte letters do not.
std::string repeated(std::string_view unit, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += unit;
  return text;
}

// Sets the practice flag and its revision together but leaves schema_version alone. Under the
// sectioned fixture's schema 2 such a plan is refused as unsupported, so rows aimed at a later
// practice check set schema 4 themselves.
void slow_practice(GenerationOptions& options) {
  options.slow_practice = 1;
  options.slow_practice_revision = 1;
}

// Texts shared by several rows. One text can cover several conditions: kKeyboard is expected for
// an enabled keyboard without a part, for schema 7 without a part, and for a part under schema 6.
// The row name, not the message, tells which one broke.
const std::string kKeyboard = "invalid song model: Keyboard configuration, capture and plan revision disagree.";
const std::string kTempo = "invalid song model: accompaniment tempo must be finite and in 20..=320 BPM";
const std::string kTimeline = "invalid song model: accompaniment timeline has invalid resolution or length";
// Laws 0 and 3 pass in the rows below and 4 fails. A law for a section id that the plan does not
// have fails with this same text, even when its value is in range.
const std::string kLaws =
    "invalid generation options: section sampled performance laws require a captured source and "
    "revision 0, 1, 2 or 3";
const std::string kMapping = "invalid song model: invalid section arrangement mapping";
const std::string kSpan = "invalid song model: invalid section arrangement span";
// Expected for drum and bass events alike; the text does not say which part or section is at
// fault.
const std::string kEscapes = "invalid song model: event escapes its section arrangement";

TEST(ValidateAccompaniment, ReportsTheFirstInconsistency) {
  // Read from the fixture instead of written as a number, so the practice rows follow along if the
  // fixture style gets another ceiling.
  const float style_maximum = testing::fixture_style().tempo.maximum_bpm;
  // The practice rows play at style_maximum + 1. A ceiling of 320 would make that 321, outside the
  // general range of 20 to 320, and the rows could no longer tell the style's limit from the
  // general one.
  ASSERT_LT(style_maximum, 320.0f);
  // The first two rows leave the fixtures unedited. If either fails, the fixture itself is at
  // fault and the results of the edited rows mean little.
  const std::vector<Case> cases = {
      {"plain plan", false, [](Accompaniment&) {}, ""},
      {"arranged plan", true, [](Accompaniment&) {}, ""},
      {"keyboard enabled without a keyboard part", false,
       [](Accompaniment& p) { p.options.keyboard_mode = 0; }, kKeyboard},
      {"keyboard enabled in one section", true,
       [](Accompaniment& p) { p.section_settings["B"].options.keyboard_mode = 1; }, kKeyboard},
      {"keyboard schema without a keyboard part", false,
       [](Accompaniment& p) { p.schema_version = 7; }, kKeyboard},
      {"schema 3 without a guitar capture", false, [](Accompaniment& p) { p.schema_version = 3; },
       "invalid song model: unsupported accompaniment schema version 3"},
      {"schema 2 without sections", false, [](Accompaniment& p) { p.schema_version = 2; }, ""},
      {"schema 0", false, [](Accompaniment& p) { p.schema_version = 0; },
       "invalid song model: unsupported accompaniment schema version 0"},
      {"seeds need schema 4", false,
       [](Accompaniment& p) { p.sampled_seeds = SampledSeeds{}; },
       "invalid song model: unsupported accompaniment schema version 1"},
      {"slow practice needs schema 4", true,
       [](Accompaniment& p) { slow_practice(p.section_settings["A"].options); },
       "invalid song model: unsupported accompaniment schema version 2"},
      {"schema checked before tempo", false,
       [](Accompaniment& p) {
         // Two faults on purpose: schema 4 is refused on a plan with neither sampled seeds nor
         // practice settings, and the tempo is not a number. The schema text must win.
         p.schema_version = 4;
         p.tempo_bpm = NAN;
       },
       "invalid song model: unsupported accompaniment schema version 4"},
      {"tempo not a number", false, [](Accompaniment& p) { p.tempo_bpm = NAN; }, kTempo},
      {"tempo above 320", false, [](Accompaniment& p) { p.tempo_bpm = 320.5f; }, kTempo},
      {"tempo 20", false, [](Accompaniment& p) { p.tempo_bpm = 20.0f; }, ""},
      {"practice without a captured manifest", false,
       [](Accompaniment& p) {
         // Schema 4 goes with the practice settings; without it the schema error would be reported
         // and the manifest check would stay untested.
         p.schema_version = 4;
         slow_practice(p.options);
         // The ceiling is read from the captured manifest, so practice without one is refused even
         // though the tempo has not been changed.
         p.style_manifest.reset();
       },
       "invalid generation options: slow-practice plans require a captured style manifest"},
      {"practice above the style's ceiling", false,
       [=](Accompaniment& p) {
         p.schema_version = 4;
         slow_practice(p.options);
         // The same tempo passes in the row that clears both event lists. Here the events stay,
         // and that is what makes the ceiling count.
         p.tempo_bpm = style_maximum + 1.0f;
       },
       "invalid generation options: practice tempo exceeds a captured physical planning ceiling"},
      {"practice above a section style's ceiling", true,
       [=](Accompaniment& p) {
         p.schema_version = 4;
         slow_practice(p.options);
         // Lifts the plan's own ceiling out of the way, so that the one exceeded is a ceiling
         // captured by a section. Without this line the plan-level comparison alone could produce
         // the same text and the section check could go missing unnoticed.
         p.style_manifest->tempo.maximum_bpm = 320.0f;
         p.tempo_bpm = style_maximum + 1.0f;
       },
       "invalid generation options: practice tempo exceeds a captured physical planning ceiling"},
      {"practice above the ceiling without any events", false,
       [=](Accompaniment& p) {
         p.schema_version = 4;
         slow_practice(p.options);
         p.tempo_bpm = style_maximum + 1.0f;
         // Both lists have to be empty for this row: with nothing to play at the tempo, going over
         // the ceiling is accepted.
         p.bass_events.clear();
         p.drum_events.clear();
       },
       ""},
      {"guitar requested without a capture", false,
       [](Accompaniment& p) { p.options.guitar = GuitarConfiguration{}; },
       "invalid generation options: requested guitar has no captured performance"},
      {"guitar requested in one section", true,
       [](Accompaniment& p) { p.section_settings["A"].options.guitar = GuitarConfiguration{}; },
       "invalid generation options: requested guitar has no captured performance"},
      {"invalid meter", false, [](Accompaniment& p) { p.time_signature = {4, 3}; },
       GenerationError::from_song(sequencer::validate_time_signature(4, 3).error()).display()},
      {"resolution below 24", false, [](Accompaniment& p) { p.ticks_per_quarter = 23; },
       kTimeline},
      {"empty timeline", false,
       [](Accompaniment& p) {
         // The events go as well, because an event left behind would lie outside a timeline of
         // length 0 and bring in a second fault.
         p.length_ticks = 0;
         p.bass_events.clear();
         p.drum_events.clear();
       },
       kTimeline},
      {"invalid options", false, [](Accompaniment& p) { p.options.intensity = NAN; },
       "invalid generation options: intensity must be finite and in 0..=1"},
      {"chart pulse without a clock capture", false,
       [](Accompaniment& p) { p.options.chart_meter = ChartMeterSetting{}; },
       "invalid song model: chart pulse settings require an explicit schema 6 clock capture"},
      {"chart pulse in one section without a clock capture", true,
       [](Accompaniment& p) { p.section_settings["B"].options.chart_meter = ChartMeterSetting{}; },
       "invalid song model: chart pulse settings require an explicit schema 6 clock capture"},
      {"sampled performance revision 0", false,
       [](Accompaniment& p) { p.sampled_performance_revision = 0; },
       "invalid generation options: unsupported sampled performance revision"},
      {"sampled performance revision 3", false,
       [](Accompaniment& p) { p.sampled_performance_revision = 3; }, ""},
      {"section law 0", true, [](Accompaniment& p) { p.section_laws = {{"A", 0}, {"B", 3}}; }, ""},
      {"section law 4", true, [](Accompaniment& p) { p.section_laws = {{"A", 4}}; }, kLaws},
      {"section law of an unknown section", true, [](Accompaniment& p) { p.section_laws = {{"C", 0}}; },
       kLaws},
      {"invalid style id", false, [](Accompaniment& p) { p.style_id = "Bad Id"; },
       parse_style_id("Bad Id").error().display()},
      {"invalid timbre", false,
       [](Accompaniment& p) { p.timbre->bass.brightness = 2.0f; },
       "invalid style manifest: timbre.bass.brightness must be finite and in 0..=1"},
      {"manifest of another style", false, [](Accompaniment& p) { p.style_id = "other-style"; },
       "invalid style manifest: accompaniment styleId must match the captured style manifest id"},
      {"manifest without a style id", false, [](Accompaniment& p) { p.style_id.reset(); },
       "invalid style manifest: accompaniment styleId must match the captured style manifest id"},
      {"timbre differs from the manifest's", false,
       [](Accompaniment& p) { p.timbre->drums.body = 0.25f; },
       "invalid style manifest: accompaniment timbre must match the captured style manifest timbre"},
      {"manifest without a timbre", false, [](Accompaniment& p) { p.timbre.reset(); },
       "invalid style manifest: accompaniment timbre must match the captured style manifest timbre"},
      {"no captured style at all", false,
       [](Accompaniment& p) {
         // Id, manifest and timbre belong together. Dropping all three is valid, while the rows
         // above that drop just the id or just the timbre are refused as a mismatch with the
         // manifest.
         p.style_id.reset();
         p.style_manifest.reset();
         p.timbre.reset();
       },
       ""},
      {"style checked before events", false,
       [](Accompaniment& p) {
         // Again two faults: the id does not parse and the first bass event has no length. The
         // expected text is the parser's own, so the style must be checked before the events are
         // walked.
         p.style_id = "Bad Id";
         p.bass_events[0].duration = 0;
       },
       parse_style_id("Bad Id").error().display()},
      {"bass event of length 0 inside the timeline", false,
       [](Accompaniment& p) { p.bass_events[1].duration = 0; },
       "invalid song model: bass event falls outside the accompaniment timeline"},
      {"bass event ending at the timeline's end", false,
       [](Accompaniment& p) { p.bass_events[1].duration = 2 * kBar; }, ""},
      {"bass event ending past the timeline", false,
       [](Accompaniment& p) { p.bass_events[1].duration = 2 * kBar + 1; },
       "invalid song model: bass event falls outside the accompaniment timeline"},
      {"bass event whose end overflows", false,
       [](Accompaniment& p) { p.bass_events[1].duration = std::numeric_limits<std::uint64_t>::max(); },
       "invalid song model: bass event falls outside the accompaniment timeline"},
      {"drum event past the timeline", false,
       [](Accompaniment& p) { p.drum_events[2].start = 4 * kBar; },
       "invalid song model: drum event falls outside the accompaniment timeline"},
      {"sections under schema 1", true, [](Accompaniment& p) { p.schema_version = 1; }, kMapping},
      {"settings without occurrences", true, [](Accompaniment& p) { p.sections.clear(); }, kMapping},
      {"invalid section settings", true,
       [](Accompaniment& p) { p.section_settings["A"].options.humanize = 2.0f; },
       "invalid generation options: humanize must be finite and in 0..=1"},
      {"section style of another id", true,
       [](Accompaniment& p) { p.section_settings["A"].style_id = "other-style"; },
       "invalid generation options: section style identity must match its captured manifest"},
      {"occurrence tag 31", true, [](Accompaniment& p) { p.sections[1].repetition = 31; }, ""},
      {"occurrence tag 32", true, [](Accompaniment& p) { p.sections[1].repetition = 32; }, kSpan},
      {"empty occurrence label", true, [](Accompaniment& p) { p.sections[0].step_id = ""; }, kSpan},
      {"label of 256 two-byte characters", true,
       [](Accompaniment& p) { p.sections[0].step_id = repeated("\xC3\xA9", 256); }, ""},
      {"label of 257 characters", true,
       [](Accompaniment& p) { p.sections[0].step_id = repeated("a", 257); }, kSpan},
      {"overlapping occurrences", true,
       [](Accompaniment& p) {
         // The last argument is the output start. At 2 * kBar - 1 section B begins one tick before
         // A has ended. The source span keeps its length of 2 * kBar, so the overlap is the fault
         // and not a difference in lengths.
         p.sections[1] = testing::occurrence("B", "b", 2 * kBar, 4 * kBar, 2 * kBar - 1);
       },
       kSpan},
      {"source and output lengths differ", true,
       [](Accompaniment& p) { p.sections[1].source_end -= 1; }, kSpan},
      {"occurrence past the timeline", true,
       [](Accompaniment& p) {
         // Output now runs from 2 * kBar + 1 to 4 * kBar + 1, one tick past the end of the
         // timeline, with the source length unchanged.
         p.sections[1] = testing::occurrence("B", "b", 2 * kBar, 4 * kBar, 2 * kBar + 1);
       },
       kSpan},
      {"occurrence of a section without settings", true,
       [](Accompaniment& p) { p.sections[1].section_id = "C"; }, kSpan},
      {"drum event crossing a section end", true,
       [](Accompaniment& p) { p.drum_events[1].duration = kBar + 1; }, kEscapes},
      {"bass event in no occurrence", true,
       [](Accompaniment& p) {
         // Shortens B to one bar, which leaves the last bar of the timeline in no section. The
         // expected text blames the event in that bar and not the shorter span.
         p.sections[1] = testing::occurrence("B", "b", 2 * kBar, 3 * kBar, 2 * kBar);
         // B covers 2 * kBar up to but not including 3 * kBar, so this start is the first tick
         // outside it.
         p.bass_events[1].start = 3 * kBar;
       },
       kEscapes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Accompaniment plan = c.arranged ? testing::sectioned_plan() : testing::plain_plan();
    c.change(plan);
    const auto result = validate_accompaniment(plan);
    if (c.error.empty()) {
      // The streamed text is evaluated only when the expectation fails, so error() is not called
      // on a result that holds a value.
      EXPECT_TRUE(result.has_value()) << result.error().display();
    } else {
      // Must be an ASSERT, because the next line reads error(), which a successful result does not
      // have. The cost is that a plan wrongly accepted ends the test and the rows after it do not
      // run.
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().display(), c.error);
    }
  }
}

// The three keyboard texts separate three levels: agreement with the band's clock, segments and
// controls; the segments by themselves; and the sources against the section settings and lengths.
const std::string kKeyboardBand =
    "invalid song model: Keyboard source map, controls or clock disagree with the band.";
const std::string kKeyboardOccurrence = "invalid song model: Invalid keyboard section occurrence.";
const std::string kKeyboardMembership =
    "invalid song model: Keyboard section membership or length differs from its source.";

// Makes the same edit to the second section of the plan and to the second keyboard segment. The
// two lists have to agree, as the row with step_id "other" shows, so an edit to one side alone
// would fail with kKeyboardBand and the check under test would not be reached. The edit is called
// twice and should not depend on what it did the first time.
void both_segments(Accompaniment& plan, const std::function<void(sequencer::PerformedPart&)>& change) {
  change(plan.sections[1]);
  change(plan.keyboard->segments[1]);
}

// Rows that remove or rename a source also have to consider the section settings, because sources
// and enabled sections must match. A disabled section with a source, an enabled section without
// one and a source that no section uses are three separate refusals.
TEST(ValidateAccompaniment, ChecksTheKeyboardPartAgainstTheBand) {
  // Has no choice of fixture, unlike the first table: every row starts from the same keyed plan.
  struct KeyboardCase {
    std::string name;
    std::function<void(Accompaniment&)> change;
    std::string error;  // empty: the plan is valid
  };
  const std::vector<KeyboardCase> cases = {
      {"keyed plan", [](Accompaniment&) {}, ""},
      {"keyboard part under schema 6", [](Accompaniment& p) { p.schema_version = 6; }, kKeyboard},
      {"keyboard part with every section turned off",
       [](Accompaniment& p) {
         // The mode is turned off for the plan and for each section, since one section left on
         // would still ask for a keyboard. A part that nothing enables is refused just like an
         // enabled keyboard that has no part.
         p.options.keyboard_mode = kKeyboardDisabled;
         for (auto& [id, settings] : p.section_settings) settings.options.keyboard_mode = kKeyboardDisabled;
       },
       kKeyboard},
      {"keyboard length differs", [](Accompaniment& p) { p.keyboard->length_ticks += 1; }, kKeyboardBand},
      {"keyboard resolution differs", [](Accompaniment& p) { p.keyboard->ticks_per_quarter = 480; },
       kKeyboardBand},
      {"no keyboard sources", [](Accompaniment& p) { p.keyboard->sources.clear(); }, kKeyboardBand},
      {"segments differ from the sections",
       [](Accompaniment& p) { p.keyboard->segments[1].step_id = "other"; }, kKeyboardBand},
      {"a guitar captured along other segments",
       [](Accompaniment& p) {
         // A guitar capture brings its own list of segments. One segment here against the
         // keyboard's longer list makes the two disagree, and the mismatch is reported with the
         // keyboard's text.
         p.guitar_capture = GuitarCapture{};
         p.guitar_capture->segments = {p.keyboard->segments.front()};
       },
       kKeyboardBand},
      {"a bass control among the keyboard's",
       [](Accompaniment& p) { p.keyboard->controls = {{0, 960, 1, sequencer::kPartBass}}; }, kKeyboardBand},
      {"controls out of order",
       [](Accompaniment& p) {
         // Both controls are good spans for the comping part, but the one at kBar stands before
         // the one at 0. The validator refuses the order and does not sort the list itself.
         p.keyboard->controls = {{kBar, kBar + 960, 4, sequencer::kPartComping},
                                 {0, 960, 4, sequencer::kPartComping}};
       },
       kKeyboardBand},
      {"control past the keyboard's end",
       [](Accompaniment& p) { p.keyboard->controls = {{0, 5 * kBar, 3, sequencer::kPartComping}}; },
       "invalid song model: instruction 0 has an empty, reversed, or out-of-bounds span"},
      {"a shot control", [](Accompaniment& p) { p.keyboard->controls = {{0, 960, 4, sequencer::kPartComping}}; },
       ""},
      {"occurrence tag 32", [](Accompaniment& p) { both_segments(p, [](auto& s) { s.repetition = 32; }); },
       kKeyboardOccurrence},
      {"one source at two source spans",
       [](Accompaniment& p) {
         // Both segments now name source A while the second keeps its own source span, so one
         // source would have to stand for two different stretches of music.
         both_segments(p, [](auto& s) { s.section_id = "A"; });
         // B must go too, or it would be left as a source that no segment uses, which is a fault
         // with another text.
         p.keyboard->sources.erase("B");
       },
       kKeyboardOccurrence},
      {"source of a disabled section",
       [](Accompaniment& p) { p.section_settings["B"].options.keyboard_mode = kKeyboardDisabled; },
       kKeyboardMembership},
      {"disabled section without a source",
       [](Accompaniment& p) {
         // Turning the mode off and removing the source have to happen together. The row before
         // does only the first, the row after only the second, and both are refused.
         p.section_settings["B"].options.keyboard_mode = kKeyboardDisabled;
         p.keyboard->sources.erase("B");
       },
       ""},
      {"enabled section without a source", [](Accompaniment& p) { p.keyboard->sources.erase("B"); },
       kKeyboardMembership},
      {"source length differs", [](Accompaniment& p) { p.keyboard->sources["B"].length_ticks -= 960; },
       kKeyboardMembership},
      {"unreferenced source",
       [](Accompaniment& p) {
         // B is disabled and its source moved to the id C, so the known sections match their
         // sources again. What remains wrong is a source that belongs to no section.
         p.section_settings["B"].options.keyboard_mode = kKeyboardDisabled;
         p.keyboard->sources["C"] = p.keyboard->sources["B"];
         p.keyboard->sources.erase("B");
       },
       "invalid song model: Unreferenced keyboard source."},
      {"a note outside its grip",
       [](Accompaniment& p) {
         // The top note of the first chord, a semitone up, keeps the order.
         auto& notes = p.keyboard->sources["A"].phrase.notes;
         // Walks over the notes that share the first start and stops at the last of them: with
         // starts 0, 0, 0, 960 it stops at index 2. This relies on the notes being sorted by start
         // and then by pitch, and on the phrase having at least one note.
         std::size_t top = 0;
         while (top + 1 < notes.size() && notes[top + 1].start == notes[0].start) ++top;
         notes[top].note += 1;
       },
       "invalid song model: Keyboard note outside its written grip."},
      {"a hold continuation after nothing",
       [](Accompaniment& p) { p.keyboard->controls = {{0, 960, 0, sequencer::kPartComping}}; },
       "invalid song model: A keyboard hold continuation needs its preceding chord."},
      {"the kept schema is checked", [](Accompaniment& p) { p.keyboard->base_schema = 3; },
       "invalid song model: unsupported accompaniment schema version 3"},
  };
  // Built once and const, so a row can change its own copy but not the plan that later rows start
  // from.
  const Accompaniment keyed = keys_test::keyed_plan();
  // The rows count on schema 7 and on two sources. A changed fixture stops the test here with a
  // clear message instead of failing in rows that look unrelated.
  ASSERT_EQ(keyed.schema_version, 7u);
  ASSERT_EQ(keyed.keyboard->sources.size(), 2u);
  for (const KeyboardCase& c : cases) {
    SCOPED_TRACE(c.name);
    Accompaniment plan = keyed;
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

}  // namespace
}  // namespace velloran::arranger
