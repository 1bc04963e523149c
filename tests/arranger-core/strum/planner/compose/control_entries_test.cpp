/*
 * Checks when two sets of planner options count as equal, and how a strike in a controlled score
 * is traced back to the captured source score that supplies its notes. A strike resolves if its
 * source is known and captured, if an occurrence of that source plays the output tick, and if
 * exactly one captured span holds the matching source tick with the same fingering and options.
 * The fixture plays two copies of one score back to back. Most tests then change the controlled
 * score or one source, so that a single one of these conditions fails.
 */
#include "arranger-core/strum/planner/compose/control_entries.hpp"

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "strum/planner/guitar_fixtures.hpp"

namespace velloran::arranger {
namespace {

using test::catalog_score;
using test::chord;
using test::kBar;

TEST(PlannerOptionsEqual, ComparesWhatOnePlayerCannotChange) {
  struct Case {
    const char* name;
    std::function<void(GuitarPlannerOptions&)> change;
    bool equal;
  };
  // The NaN goes into one side only, so its case pins that a NaN intensity differs from the
  // default one.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {"nothing", [](GuitarPlannerOptions&) {}, true},
      {"seed", [](GuitarPlannerOptions& o) { o.seed += 1; }, false},
      {"hand parameter", [](GuitarPlannerOptions& o) { o.hand_parameter = 0; }, false},
      {"open string", [](GuitarPlannerOptions& o) { o.open_string_pitches[5] += 1; }, false},
      {"minimum strings", [](GuitarPlannerOptions& o) { o.minimum_sounding_strings += 1; }, false},
      {"fill", [](GuitarPlannerOptions& o) { o.fill += 0.125f; }, false},
      {"NaN intensity", [nan](GuitarPlannerOptions& o) { o.intensity = nan; }, false},
      {"a hand timing", [](GuitarPlannerOptions& o) { o.base_preparation += 1; }, false},
      {"loop flag", [](GuitarPlannerOptions& o) { o.loop_flag = 1; }, false},
      {"touch mode", [](GuitarPlannerOptions& o) { o.touch_mode = 1; }, false},
      {"playing mode", [](GuitarPlannerOptions& o) { o.playing_mode = 2; }, false},
      {"swing ratio without swing", [](GuitarPlannerOptions& o) { o.swing_ratio = 2.0f; }, true},
      {"trailing bytes", [](GuitarPlannerOptions& o) { o.trailing = {1, 2, 3}; }, true},
  };
  // Both sides start from fresh defaults in each round, so a case shows the effect of its own
  // change and nothing carries over from the case before.
  for (const Case& c : cases) {
    GuitarPlannerOptions a;
    GuitarPlannerOptions b;
    c.change(b);
    EXPECT_EQ(planner_options_equal(a, b), c.equal) << c.name;
  }

  // The swing ratio counts once both sides have the swing groove: 1.5 against 2.0 is now a
  // difference, while the same kind of change on default options was ignored in the table above.
  // Setting the ratio back to 1.5 makes the two equal again, so nothing else in the copy differs.
  GuitarPlannerOptions swung;
  swung.groove_kind = kGuitarGrooveSwing;
  swung.swing_ratio = 1.5f;
  GuitarPlannerOptions other = swung;
  other.swing_ratio = 2.0f;
  EXPECT_FALSE(planner_options_equal(swung, other));
  other.swing_ratio = 1.5f;
  EXPECT_TRUE(planner_options_equal(swung, other));
}

// C, Am, C: the first and last spans share one shape.
sequencer::Song c_am_c() {
  // The repeated C gives a C-shaped strike two candidate spans with equal frets, so the shape
  // alone cannot decide and the tick has to.
  return test::song(
      {chord("c1", "C", 0, kBar), chord("a1", "Am", kBar, kBar), chord("c2", "C", 2 * kBar, kBar)},
      3 * kBar);
}

// The output end is derived from the source length, so both sides of the mapping are equally long:
// source 0 to 3 bars placed at 3 bars ends at 6 bars. The ticks are unsigned, so start must not be
// greater than end.
sequencer::PerformedPart occurrence(std::string source, std::uint64_t start, std::uint64_t end,
                                    std::uint64_t output_start) {
  return sequencer::PerformedPart{.step_id = source,
                                  .section_id = source,
                                  .source_start = start,
                                  .source_end = end,
                                  .performance_start = output_start,
                                  .performance_end = output_start + (end - start),
                                  .repetition = 0};
}

// `captured` stays untouched as the reference for expected values. Tests alter `controlled`, which
// plays the part of the score asking for a strike, or the copies held in `sources`.
class ResolveControlEntry : public ::testing::Test {
 public:
  void SetUp() override {
    captured = catalog_score(c_am_c());
    // The tests index spans 0 to 2 and rely on the first and last having the same frets, so both
    // facts are checked before any of them runs.
    ASSERT_EQ(captured.harmonic_spans.size(), 3u);
    ASSERT_EQ(captured.harmonic_spans[0].frets, captured.harmonic_spans[2].frets);
    sources = {{"a", {captured, 0, 3 * kBar}}, {"b", {captured, 0, 3 * kBar}}};
    // Source a, then source b.
    segments = {occurrence("a", 0, 3 * kBar, 0), occurrence("b", 0, 3 * kBar, 3 * kBar)};
    // The controlled score starts as an exact copy, so fingering and options match by default.
    // Naming the source in voicing context 0 is what ties its spans to "a"; tests send them
    // elsewhere by changing that name.
    controlled = captured;
    controlled.voicing_contexts[0].source_identity = "a";
  }

  base::Result<ControlEntryStrike, GuitarError> resolve(std::size_t span, std::uint64_t tick) {
    // A new context with a zero scan total is built for each call, so repeated calls through this
    // helper never add up towards the scan budget.
    ControlEntryContext context{.sources = sources, .segments = segments, .scan_total = 0};
    return resolve_control_entry(context, controlled, span, tick);
  }

  CatalogGuitarScore captured;
  CanonicalGuitarSources sources;
  std::vector<sequencer::PerformedPart> segments;
  CatalogGuitarScore controlled;
};

// Source a is played from output tick 0, so here the source tick in the result equals the
// requested output tick.
TEST_F(ResolveControlEntry, StrikesTheOneMatchingSourceSpanWithReservedKeys) {
  struct Case {
    const char* name;
    std::size_t span;
    std::uint64_t tick;
    std::size_t template_span;
  };
  const Case cases[] = {
      {"the first C", 0, 600, 0},
      {"the Am", 1, kBar + 600, 1},
      // A C-shaped controlled span struck late in the source plays the last C.
      {"the last C", 0, 2 * kBar + 600, 2},
  };
  for (const Case& c : cases) {
    auto strike = resolve(c.span, c.tick);
    ASSERT_TRUE(strike.has_value()) << c.name << ": " << strike.error().display();
    EXPECT_EQ(strike->gesture.first_onset, c.tick) << c.name;
    const HarmonicSpan& shape = captured.harmonic_spans[c.template_span];
    std::size_t sounding = 0;
    // Strings without a pitch are not sounded, so the strike must have one note for each string
    // that has one.
    for (const auto& pitch : shape.pitches) sounding += pitch.has_value() ? 1 : 0;
    ASSERT_EQ(strike->notes.size(), sounding) << c.name;
    for (const GuitarNote& note : strike->notes) {
      // Each template span owns a block of eight keys above the base, with the string index as
      // offset: string 3 of the Am, span 1, gets base + 8 + 3 = base + 11. Keys stay distinct as
      // long as string indices are below eight.
      EXPECT_EQ(note.note_index, kControlEntryKeyBase + 8 * c.template_span + note.string_index)
          << c.name;
      EXPECT_EQ(note.chord_id, shape.chord_id) << c.name;
      EXPECT_EQ(note.pitch, shape.pitches[note.string_index]) << c.name;
    }
  }
}

TEST_F(ResolveControlEntry, FindsTheOccurrenceThatPlaysTheTick) {
  // Source b plays from 3 bars on; its own tick 600 is 3 bars + 600 there.
  controlled.voicing_contexts[0].source_identity = "b";
  auto strike = resolve(0, 3 * kBar + 600);
  ASSERT_TRUE(strike.has_value()) << strike.error().display();
  // The onset comes back in source time: output tick 3 bars + 600, less the occurrence's output
  // start of 3 bars, plus its source start of 0, gives 600.
  EXPECT_EQ(strike->gesture.first_onset, 600u);

  // The end of a's occurrence belongs to b's.
  controlled.voicing_contexts[0].source_identity = "a";
  auto at_end = resolve(2, 3 * kBar);
  ASSERT_FALSE(at_end.has_value());
  EXPECT_EQ(at_end.error(), GuitarError::assembly("control entry has no exact canonical occurrence"));
}

TEST_F(ResolveControlEntry, FallsBackOnTheSpanSection) {
  // The source named by the voicing context comes first. The span's own section is used here
  // because that name is cleared, and it stays cleared for the second half, where neither is left
  // to name a source.
  controlled.voicing_contexts[0].source_identity.reset();
  controlled.harmonic_spans[0].section_id = "a";
  auto strike = resolve(0, 600);
  ASSERT_TRUE(strike.has_value()) << strike.error().display();

  controlled.harmonic_spans[0].section_id.reset();
  auto none = resolve(0, 600);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), GuitarError::assembly("control entry has no canonical source"));
}

TEST_F(ResolveControlEntry, RefusesEntriesThatAreNotExactlyCaptured) {
  struct Case {
    const char* name;
    std::function<void(ResolveControlEntry&)> change;
    std::size_t span;
    std::uint64_t tick;
    GuitarError error;
  };
  // Each case keeps the other conditions intact to reach its own error. Span 1 at tick 600, for
  // example, has a valid source and occurrence, but the source plays C there and not Am. The seed
  // case keeps the frets and still fails, so equal fingering is not enough without equal options.
  const Case cases[] = {
      {"a disabled source",
       [](ResolveControlEntry& t) { t.sources["a"].score.reset(); }, 0, 600,
       GuitarError::assembly("control entry has no captured source score")},
      {"an unknown source",
       [](ResolveControlEntry& t) { t.controlled.voicing_contexts[0].source_identity = "z"; }, 0,
       600, GuitarError::assembly("control entry has no captured source score")},
      {"an occurrence of another source",
       [](ResolveControlEntry& t) { t.controlled.voicing_contexts[0].source_identity = "b"; }, 0,
       600, GuitarError::assembly("control entry has no exact canonical occurrence")},
      {"a shape the source does not play there", [](ResolveControlEntry&) {}, 1, 600,
       GuitarError::assembly("control entry differs from its captured fingering")},
      {"other options",
       [](ResolveControlEntry& t) { t.controlled.voicing_contexts[0].options.seed += 1; }, 0, 600,
       GuitarError::assembly("control entry differs from its captured fingering")},
      {"two matching spans that both hold the tick",
       [](ResolveControlEntry& t) {
         // The copy of span 0 covers the same ticks, so tick 600 lies in both. The two C spans of
         // the fixture cause no such clash, since only one of them holds any given tick.
         CatalogGuitarScore& score = *t.sources["a"].score;
         score.harmonic_spans.push_back(score.harmonic_spans[0]);
       },
       0, 600, GuitarError::assembly("ambiguous captured control fingering")},
      {"a captured note key in the reserved range",
       [](ResolveControlEntry& t) { t.sources["a"].score->notes.back().note_index = kControlEntryKeyBase; },
       0, 600,
       GuitarError::assembly("captured note consumes the reserved control-entry identity namespace")},
      {"a captured note key far in the reserved range",
       [](ResolveControlEntry& t) {
         // The reserved range reaches up to the largest 64-bit value, so a test for equality with
         // the base key would not do.
         t.sources["a"].score->notes.front().note_index = std::numeric_limits<std::uint64_t>::max();
       },
       0, 600,
       GuitarError::assembly("captured note consumes the reserved control-entry identity namespace")},
  };
  for (const Case& c : cases) {
    // The cases modify the fixture itself, so it is rebuilt first; otherwise the sources reset or
    // renamed by one case would decide the error of the next.
    SetUp();
    c.change(*this);
    auto strike = resolve(c.span, c.tick);
    ASSERT_FALSE(strike.has_value()) << c.name;
    EXPECT_EQ(strike.error(), c.error) << c.name;
  }
}

TEST_F(ResolveControlEntry, AcceptsTheLargestOrdinaryKey) {
  // This is the highest key outside the reserved range; one more is refused in the table above.
  sources["a"].score->notes.back().note_index = kControlEntryKeyBase - 1;
  EXPECT_TRUE(resolve(0, 600).has_value());
}

TEST_F(ResolveControlEntry, CountsEveryScannedSourceAgainstTheBudget) {
  ControlEntryContext context{.sources = sources, .segments = segments, .scan_total = 0};
  ASSERT_TRUE(resolve_control_entry(context, controlled, 0, 600).has_value());
  // The cost of one scan is the spans, notes and meter points of a single score. Source b is
  // present as well but adds nothing, because the strike belongs to a.
  const std::uint64_t one = captured.harmonic_spans.size() + captured.notes.size() +
                            captured.meter_points.size();
  EXPECT_EQ(context.scan_total, one);

  // The preset total is chosen so that one more scan ends at exactly the maximum plus one, the
  // smallest overrun. It also shows that the total is carried from call to call in the context.
  context.scan_total = kMaxControlEntryScan - one + 1;
  auto over = resolve_control_entry(context, controlled, 0, 600);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error(), GuitarError::bounded_preparation("control entry source scan"));
}

}  // namespace
}  // namespace velloran::arranger
