/*
 * Checks the validators that decide whether a stored guitar capture may be used: first its
 * configuration, then the capture by itself, then the capture against the plan that holds it. Most
 * tests finish a valid plan through the fixture, break one thing in a copy and compare the exact
 * error text, so they also fix the order in which the rules are applied. Two tests go through the
 * public option and plan validators to show that these run the guitar checks and put their own
 * prefix before the message. The rest mapping and the comparison of admissions are tested on
 * values built by hand.
 */
#include "arranger-core/accompaniment/band/guitar_capture_validation.hpp"

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "accompaniment/band/guitar_fixture.hpp"
#include "arranger-core/accompaniment/band/plan_validation.hpp"
#include "arranger-core/accompaniment/performance/option_resolution.hpp"
#include "arranger-core/strum/planner/catalog/controls/lane.hpp"

namespace velloran::arranger {
namespace {

using testing::guitar_band;
using testing::GuitarBand;

// These texts are shared by several cases. Since a table compares the whole text, a change that
// makes another rule fire first breaks the test even if the capture is still refused.
constexpr const char* kMembership = "invalid captured guitar source membership or revision";
constexpr const char* kPolicy = "captured control entries require part4 and their explicit policy";
constexpr const char* kContract =
    "instruction-bearing guitar requires an explicit new captured-source composition contract";
constexpr const char* kIdentity = "invalid captured guitar source identity/configuration";
constexpr const char* kClockOptions = "captured guitar source clock/options disagree";
constexpr const char* kMapping = "invalid captured guitar source/output mapping";
constexpr const char* kPlanClock = "captured guitar and accompaniment clocks/revisions disagree";
constexpr const char* kRequest =
    "captured guitar source disagrees with its requested membership/renderer/setup";

// Turns success into an empty string, so that accepted and refused cases fit into one table; an
// empty expected error means the input is valid.
std::string outcome(const base::Result<void, GuitarCaptureError>& result) {
  return result.has_value() ? "" : result.error().text;
}

// The band is taken by value, so a caller can hand over a temporary or move its own. A failed
// stage is recorded as a test failure and gives an empty plan without a capture, which the
// callers' ASSERT on guitar_capture then stops.
Accompaniment finished(GuitarBand band) {
  auto plan = testing::guitar_stage(band);
  if (!plan) ADD_FAILURE() << plan.error();
  return plan.value_or(Accompaniment{});
}

// A plan whose B occurrence is held: a catalog capture with controls.
Accompaniment controlled_plan() {
  GuitarBand band = guitar_band({"A", "B"});
  band.performed.song.schema_version = 3;
  const sequencer::PerformedPart& b = band.performed.parts.at(1);
  // Instructions are placed in performance ticks, so the hold starts from B's performance_start
  // rather than from its place in the source. It lasts 960 ticks and leaves A without a control.
  band.performed.song.playback_instructions = {
      {b.performance_start, b.performance_start + 960, kControlHold, sequencer::kPartComping}};
  return finished(std::move(band));
}

TEST(ValidateGuitarConfiguration, ChecksTheRevisionThenThePlannerOptions) {
  struct Case {
    std::string name;
    std::function<void(GuitarConfiguration&)> change;
    std::string error;  // empty: valid
  };
  // Revision 1 is the legacy guitar and the default is the catalog one; 0 and 3 lie just outside.
  // The renderer shows the difference: 7 is fine for the catalog, while 1 is already refused for
  // legacy. The legacy cases with a playing or touch mode get the revision's error too, since
  // those settings do not exist for it. NaN needs its own case because it compares false with both
  // bounds, so testing only for values below 0 or above 1 would let it pass.
  const std::vector<Case> cases = {
      {"the catalog default", [](GuitarConfiguration&) {}, ""},
      {"a catalog renderer", [](GuitarConfiguration& c) { c.renderer = 7; }, ""},
      {"a legacy configuration", [](GuitarConfiguration& c) { c.revision = 1; }, ""},
      {"revision 0", [](GuitarConfiguration& c) { c.revision = 0; }, "unsupported guitar configuration revision"},
      {"revision 3", [](GuitarConfiguration& c) { c.revision = 3; }, "unsupported guitar configuration revision"},
      {"a legacy renderer",
       [](GuitarConfiguration& c) {
         c.revision = 1;
         c.renderer = 1;
       },
       "unsupported guitar configuration revision"},
      {"a legacy playing mode",
       [](GuitarConfiguration& c) {
         c.revision = 1;
         c.planner_options.playing_mode = 0;
       },
       "unsupported guitar configuration revision"},
      {"a legacy touch mode",
       [](GuitarConfiguration& c) {
         c.revision = 1;
         c.planner_options.touch_mode = 1;
       },
       "unsupported guitar configuration revision"},
      {"a NaN intensity",
       [](GuitarConfiguration& c) { c.planner_options.intensity = std::nanf(""); },
       "guitar options: intensity/fill must be finite in0..=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GuitarConfiguration configuration;
    c.change(configuration);
    const auto result = validate_guitar_configuration(configuration);
    EXPECT_EQ(result.has_value() ? "" : result.error().text, c.error);
    if (result) {
      // On success the validator gives back the configuration it was given, without filling in or
      // clamping a value.
      EXPECT_EQ(*result, configuration);
    }
  }
}

TEST(ValidateGenerationOptions, RunsTheGuitarConfigurationCheck) {
  GenerationOptions options;
  options.guitar = GuitarConfiguration{};
  EXPECT_TRUE(validate_generation_options(options).has_value());
  options.guitar->revision = 5;
  const auto refused = validate_generation_options(options);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(),
            "invalid generation options: unsupported guitar configuration revision");
}

TEST(CheckGuitarCapture, AcceptsFinishedCaptures) {
  // The repeated A makes this a capture with more segments than sources, which has to be valid as
  // well.
  const Accompaniment plain = finished(guitar_band({"A", "B", "A"}));
  ASSERT_TRUE(plain.guitar_capture.has_value());
  EXPECT_EQ(outcome(check_guitar_capture(*plain.guitar_capture)), "");
  const Accompaniment controlled = controlled_plan();
  ASSERT_TRUE(controlled.guitar_capture.has_value());
  EXPECT_EQ(controlled.guitar_capture->revision, kCatalogGuitarCapture);
  EXPECT_EQ(outcome(check_guitar_capture(*controlled.guitar_capture)), "");
}

TEST(CheckGuitarCapture, Accepts512SegmentsAndRefuses513) {
  // Sixteen steps of A, each repeated 32 times: the longest performance.
  GuitarBand band = guitar_band({"A"});
  sequencer::PerformanceSequence sequence;
  // 16 steps of 32 repeats each expand to 512 parts, the highest number of segments a capture may
  // hold.
  for (int step = 0; step < 16; ++step) sequence.steps.push_back({fmt::format("s{}", step), "A", 32});
  auto performed = sequencer::expand_performance(band.song, sequence);
  ASSERT_TRUE(performed.has_value()) << performed.error().display();
  band.performed = std::move(performed).value();
  ASSERT_EQ(band.performed.parts.size(), 512u);
  // The fixture made this plan for a much shorter performance. Its length has to follow the new
  // one, and the bass and drum events written for the old one are dropped.
  band.plan.length_ticks = band.performed.song.length_ticks;
  band.plan.bass_events.clear();
  band.plan.drum_events.clear();
  const Accompaniment longest = finished(band);
  ASSERT_TRUE(longest.guitar_capture.has_value());
  EXPECT_EQ(outcome(check_guitar_capture(*longest.guitar_capture)), "");

  GuitarCapture over = *longest.guitar_capture;
  // The copied segment also starts at a tick that is already taken, which would break the mapping.
  // The expected text is still the one for membership, so the count is checked before the
  // positions.
  over.segments.push_back(over.segments.back());
  EXPECT_EQ(outcome(check_guitar_capture(over)), kMembership);
}

TEST(CheckGuitarCapture, RefusesTheFirstBrokenRule) {
  struct Case {
    std::string name;
    std::function<void(GuitarCapture&)> change;
    std::string error;
  };
  // The cases run roughly in the order of the checks: membership and revision, control policy,
  // composition contract, sources, clocks, then segments. Revisions 0 and 5 are unknown, while 2,
  // 3 and 4 are known and fail only because the rest of the capture does not fit them. The source
  // with the empty name is otherwise a valid disabled one with a span of one tick, so its name
  // alone causes the refusal.
  const std::vector<Case> cases = {
      {"no segments", [](GuitarCapture& c) { c.segments.clear(); }, kMembership},
      {"no sources", [](GuitarCapture& c) { c.sources.clear(); }, kMembership},
      {"revision 0", [](GuitarCapture& c) { c.revision = 0; }, kMembership},
      {"revision 5", [](GuitarCapture& c) { c.revision = 5; }, kMembership},
      {"revision 4 without the policy", [](GuitarCapture& c) { c.revision = 4; }, kPolicy},
      {"the policy with revision 3",
       [](GuitarCapture& c) {
         // The policy flag belongs to revision 4 alone, so the pair is refused in both directions.
         c.revision = 3;
         c.control_policy = true;
       },
       kPolicy},
      {"revision 4 without controls",
       [](GuitarCapture& c) {
         // Revision and flag agree here, but the plan was made without played controls, and a
         // capture of this kind has to contain some.
         c.revision = 4;
         c.control_policy = true;
       },
       kPolicy},
      {"a composition of another schema", [](GuitarCapture& c) { c.revision = 2; }, kContract},
      {"a source score with its own controls",
       [](GuitarCapture& c) {
         // Controls belong to the composition, which is laid out in performance time. A source may
         // be performed several times, so its score has to stay free of them.
         c.sources.at("A").score->controls = {{0, 960, kControlSilence, sequencer::kPartComping}};
       },
       kContract},
      {"a disabled source that holds a score",
       [](GuitarCapture& c) { c.sources.at("A").configuration.reset(); },
       kIdentity},
      {"an empty source identity",
       [](GuitarCapture& c) { c.sources[""] = CapturedGuitarSource{.start = 0, .end = 1}; },
       kIdentity},
      {"an empty source span",
       [](GuitarCapture& c) { c.sources.at("B").end = c.sources.at("B").start; },
       kIdentity},
      {"an unsupported configuration",
       [](GuitarCapture& c) { c.sources.at("A").configuration->revision = 9; },
       "unsupported guitar configuration revision"},
      {"an edited source witness",
       [](GuitarCapture& c) { c.sources.at("A").score->admission.note_count += 1; },
       "guitar performance: stored admission differs from recomputed actual physical witness"},
      {"a configuration that now asks for another intensity",
       [](GuitarCapture& c) { c.sources.at("A").configuration->planner_options.intensity = 0.6f; },
       kClockOptions},
      {"another seed",
       [](GuitarCapture& c) { c.sources.at("B").configuration->planner_options.seed += 1; },
       kClockOptions},
      {"a composition tempo one bit away",
       [](GuitarCapture& c) {
         // The result is the next float above the tempo. The refusal shows that the tempos are
         // compared exactly, with no tolerance.
         c.composition.song_tempo = std::nextafter(c.composition.song_tempo, 1000.0f);
       },
       kClockOptions},
      {"an edited composition witness",
       [](GuitarCapture& c) { c.composition.admission.gesture_count += 1; },
       "guitar performance: stored admission differs from recomputed actual physical witness"},
      {"a segment of an unknown source",
       [](GuitarCapture& c) { c.segments.back().section_id = "C"; },
       "uncaptured guitar segment source"},
      {"a gap between segments",
       [](GuitarCapture& c) {
         // Start and end move together, so the segment keeps its length and still matches its
         // source span. What breaks is that it no longer begins where the one before it ends.
         c.segments.back().performance_start += 1;
         c.segments.back().performance_end += 1;
       },
       kMapping},
      {"a segment beyond its source's span",
       [](GuitarCapture& c) {
         // Both ends grow by one tick, so source and performance lengths still agree. Only the
         // source's captured end is passed.
         c.segments.back().source_end += 1;
         c.segments.back().performance_end += 1;
       },
       kMapping},
      {"segments that end early",
       [](GuitarCapture& c) { c.segments.pop_back(); },
       "captured guitar mapping length mismatch"},
  };
  const Accompaniment plan = finished(guitar_band({"A", "B"}));
  ASSERT_TRUE(plan.guitar_capture.has_value());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case works on its own copy, so the finished plan is built once and stays valid.
    GuitarCapture capture = *plan.guitar_capture;
    c.change(capture);
    EXPECT_EQ(outcome(check_guitar_capture(capture)), c.error);
  }
}

TEST(CheckGuitarCapture, ACaptureOfControlsMayNotReinterpretALegacySource) {
  const Accompaniment plan = controlled_plan();
  ASSERT_TRUE(plan.guitar_capture.has_value());
  GuitarCapture capture = *plan.guitar_capture;
  // The hold lies in B, yet changing A is enough for the refusal. The rule covers the sources of
  // the whole composition, not just the one that a control touches.
  capture.sources.at("A").configuration->revision = kLegacyGuitarRevision;
  EXPECT_EQ(outcome(check_guitar_capture(capture)),
            "controlled guitar composition requires captured catalog sources; a legacy source "
            "lock is not reinterpreted");
}

TEST(CheckGuitarCaptureAgainstPlan, MatchesTheCaptureToItsPlan) {
  struct Case {
    std::string name;
    std::function<void(Accompaniment&)> change;
    std::string error;
  };
  // A finished plan with a guitar has schema version 3, and 2, 4 and 5 each fail for this plan.
  // Capo and renderer must match the captured configuration, because the stored score was made for
  // them. Intensity may differ, which fits the lock: a locked source keeps its score while the
  // requested dynamics move on.
  const std::vector<Case> cases = {
      {"the finished plan", [](Accompaniment&) {}, ""},
      {"a plain schema", [](Accompaniment& p) { p.schema_version = 2; }, kPlanClock},
      {"schema 4 without seeds or practice", [](Accompaniment& p) { p.schema_version = 4; }, kPlanClock},
      {"schema 5 without a rhythm capture", [](Accompaniment& p) { p.schema_version = 5; }, kPlanClock},
      {"another length", [](Accompaniment& p) { p.length_ticks += 1; }, kPlanClock},
      {"another tempo", [](Accompaniment& p) { p.tempo_bpm += 1.0f; }, kPlanClock},
      {"a plan without the guitar", [](Accompaniment& p) { p.options.guitar.reset(); }, kRequest},
      {"a plan with another capo",
       [](Accompaniment& p) { p.options.guitar->planner_options.capo = 1; },
       kRequest},
      {"a plan with another renderer", [](Accompaniment& p) { p.options.guitar->renderer = 1; }, kRequest},
      {"a plan with other dynamics", [](Accompaniment& p) { p.options.intensity = 0.1f; }, ""},
      {"all sources disabled",
       [](Accompaniment& p) {
         // Score and configuration go together, because a disabled source may hold neither.
         for (auto& [id, source] : p.guitar_capture->sources) {
           source.score.reset();
           source.configuration.reset();
         }
       },
       "an all-disabled guitar has no captured part"},
  };
  const Accompaniment finished_plan = finished(guitar_band({"A", "B"}));
  ASSERT_TRUE(finished_plan.guitar_capture.has_value());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Accompaniment plan = finished_plan;
    c.change(plan);
    // The capture is read from the changed plan, since a case may edit the capture instead of the
    // plan around it.
    EXPECT_EQ(outcome(check_guitar_capture_against_plan(*plan.guitar_capture, plan)), c.error);
  }
}

TEST(CheckCanonicalRestMapping, ASilentChartCompositionIsExactlyItsSourcesRests) {
  // A chart-pulse capture whose sources are all silent: A is all N.C., B
  // has no guitar.
  GuitarCapture capture;
  capture.revision = kChartPulseGuitarCapture;
  CatalogGuitarScore silent;
  // Two bars of 3840 ticks, with one rest range for each. The ranges count from the start of the
  // source, and A starts at 0, so here they equal song ticks.
  silent.song_length = 2 * 3840;
  silent.rest_control_ranges = {{0, 3840, kRestNoChord}, {3840, 2 * 3840, kRestNoChord}};
  capture.sources["A"] = CapturedGuitarSource{silent, GuitarConfiguration{}, 0, 2 * 3840};
  capture.sources["B"] = CapturedGuitarSource{std::nullopt, std::nullopt, 2 * 3840, 3 * 3840};
  // A from its second bar, then B.
  capture.segments = {
      sequencer::PerformedPart{"s1", "A", 3840, 2 * 3840, 0, 3840, 0},
      sequencer::PerformedPart{"s2", "B", 2 * 3840, 3 * 3840, 3840, 2 * 3840, 0},
  };
  // Each segment moves its source's rests to performance time. A is played from tick 3840, so its
  // second rest, 3840 to 7680, lands on 0 to 3840 and keeps its reason. B has no score to take
  // rests from, so its whole segment, 3840 to 7680, becomes one rest marked as a disabled source.
  capture.composition.rest_control_ranges = {{0, 3840, kRestNoChord}, {3840, 2 * 3840, kRestDisabledSource}};
  EXPECT_EQ(outcome(check_canonical_rest_mapping(capture)), "");

  GuitarCapture shifted = capture;
  // The first rest now ends at 3839 instead of 3840. One tick is enough, as the ranges have to
  // match exactly.
  shifted.composition.rest_control_ranges.front().end_tick -= 1;
  EXPECT_EQ(outcome(check_canonical_rest_mapping(shifted)),
            "chart guitar silence differs from its exact canonical rest mapping");
  GuitarCapture extra = capture;
  // The expected rests are all present here, and one more tick follows after the last segment.
  // This gets its own message, so the check looks for leftovers as well as for differences.
  extra.composition.rest_control_ranges.push_back({2 * 3840, 2 * 3840 + 1, kRestSilence});
  EXPECT_EQ(outcome(check_canonical_rest_mapping(extra)),
            "chart guitar silence contains an uncaptured rest");
}

TEST(ValidateAccompaniment, ChecksAGuitarCaptureAgainstThePlan) {
  const Accompaniment plan = finished(guitar_band({"A", "B"}));
  EXPECT_TRUE(validate_accompaniment(plan).has_value());

  Accompaniment without = plan;
  // Schema version 3 is accepted only together with a capture, so dropping the capture makes the
  // version itself the error.
  without.guitar_capture.reset();
  const auto uncaptured = validate_accompaniment(without);
  ASSERT_FALSE(uncaptured.has_value());
  EXPECT_EQ(uncaptured.error().display(),
            "invalid song model: unsupported accompaniment schema version 3");

  Accompaniment other = plan;
  // Only the plan's request changes and the capture keeps the old capo. The text is the one the
  // capture check gives, behind the prefix for generation options.
  other.options.guitar->planner_options.capo = 1;
  const auto disagrees = validate_accompaniment(other);
  ASSERT_FALSE(disagrees.has_value());
  EXPECT_EQ(disagrees.error().display(), std::string("invalid generation options: ") + kRequest);
}

TEST(StrumAdmissionsEqual, ComparesTheCeilingTempoAsANumber) {
  StrumAdmission a;
  a.ceiling_tempo = 120.0f;
  StrumAdmission b = a;
  EXPECT_TRUE(strum_admissions_equal(a, b));
  b.tightest_pick_slack = 4;
  EXPECT_FALSE(strum_admissions_equal(a, b));
  a.ceiling_tempo = std::nanf("");
  // NaN is unequal to itself, so an admission holding one does not even equal itself. A comparison
  // of the raw bytes would return true here and break this expectation.
  EXPECT_FALSE(strum_admissions_equal(a, a));
}

}  // namespace
}  // namespace velloran::arranger
