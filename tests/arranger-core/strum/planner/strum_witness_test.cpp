#include "arranger-core/strum/planner/admission/witness.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

#include "strum_score_fixture.hpp"

namespace velloran::arranger {
namespace {

using test::c_then_g;
using test::kBar;

std::string failure(const CatalogGuitarScore& score) {
  const auto admission = compute_strum_admission(score);
  return admission.has_value() ? "admitted" : admission.error().display();
}

TEST(StrumWitness, AdmitsAnEmptyScoreWithoutContextAsAnEmptyWitness) {
  CatalogGuitarScore score;
  score.admission.planning_policy = kLegacyPlanningPolicy;
  score.policy_revision = kLegacyPlanningPolicy;
  score.song_tempo = 100.0f;
  score.song_length = kBar;
  const auto admission = compute_strum_admission(score);
  ASSERT_TRUE(admission.has_value()) << admission.error().display();
  EXPECT_EQ(admission.value(), (StrumAdmission{.planning_policy = kLegacyPlanningPolicy,
                                               .ceiling_tempo = 100.0f}));
}

TEST(StrumWitness, MeasuresPickSlackAndTheChordChange) {
  const auto admission = compute_strum_admission(c_then_g());
  ASSERT_TRUE(admission.has_value()) << admission.error().display();
  // The C strum's last string sounds at 64; the G strum starts at 3840.
  EXPECT_EQ(admission->tightest_pick_slack, std::optional<std::uint64_t>(kBar - 64));
  EXPECT_EQ(admission->hand_preparations,
            (std::vector<HandPreparation>{{.from_span = 0,
                                           .to_span = 1,
                                           .release_tick = 3000,
                                           .next_onset = kBar,
                                           .required_ticks = test::kTinyCToGPreparation,
                                           .fret_shift = 1,
                                           .finger_changes = 6}}));
  EXPECT_EQ(admission->note_count, 11u);
  EXPECT_EQ(admission->gesture_count, 2u);
  EXPECT_EQ(admission->ceiling_tempo, test::kTinyCeiling);
}

TEST(StrumWitness, HoldsEveryGateSweepPickAndHandChangeToTheTick) {
  struct Case {
    const char* what;
    std::function<void(CatalogGuitarScore&)> change;
    const char* text;
  };
  const Case cases[] = {
      {"fretted release leaves exactly the preparation",
       [](CatalogGuitarScore& s) {
         for (std::size_t i = 0; i < 5; ++i) s.notes[i].release_tick = kBar - 156;
       },
       "admitted"},
      {"fretted release one tick late",
       [](CatalogGuitarScore& s) {
         for (std::size_t i = 0; i < 5; ++i) s.notes[i].release_tick = kBar - 155;
       },
       "guitar physical witness at tick 3840: selected shared phrase needs 78ms left-hand "
       "preparation after fretted release at 3685; 155 ticks available, 156 required; other routes "
       "were not exhaustively tempo-searched"},
      {"a gate exactly the minimum",
       [](CatalogGuitarScore& s) { s.notes[4].release_tick = 64 + 120; }, "admitted"},
      {"a gate one tick short",
       [](CatalogGuitarScore& s) { s.notes[4].release_tick = 64 + 119; },
       "guitar physical witness at tick 64: held note is shorter than declared minimum gate"},
      {"a string crossed a tick too fast",
       [](CatalogGuitarScore& s) {
         s.notes[1].onset_tick = 15;
       },
       "guitar physical witness at tick 15: pick crossed strings faster than captured sweep bound"},
  };
  for (const Case& c : cases) {
    CatalogGuitarScore score = c_then_g();
    c.change(score);
    EXPECT_EQ(failure(score), c.text) << c.what;
  }
}

// Two C strums in the first bar: from the first one's last string (at 64)
// back across four strings needs 60 + 4 x 4 ms.
CatalogGuitarScore two_picks(std::uint64_t second) {
  CatalogGuitarScore score = test::tiny_frame(
      {test::tiny_span("c1", "C", 0, kBar, test::kCMajor),
       test::tiny_span("c2", "G", kBar, 2 * kBar, test::kGMajor)},
      2 * kBar);
  test::add_strum(score, {.span = 0, .tick = 0, .strings = {1, 2, 3, 4, 5}, .release = 200});
  test::add_strum(score, {.span = 0, .tick = second, .strings = {1, 2, 3, 4, 5}, .release = 3000});
  test::add_strum(score, {.span = 1, .tick = kBar, .strings = {0, 1, 2, 3, 4, 5}, .release = 7000});
  return score;
}

TEST(StrumWitness, LetsThePickReturnBeforeTheNextGesture) {
  const auto in_time = compute_strum_admission(two_picks(216));
  ASSERT_TRUE(in_time.has_value()) << in_time.error().display();
  EXPECT_EQ(in_time->tightest_pick_slack, std::optional<std::uint64_t>(152));
  EXPECT_EQ(failure(two_picks(215)),
            "guitar physical witness at tick 215: one pick has 151 ticks after last string; 152 "
            "required for recovery/return");
}

TEST(StrumWitness, LoopsBackIntoTheFirstGestureAndSpan) {
  CatalogGuitarScore single = test::tiny_frame({test::tiny_span("c1", "C", 0, kBar, test::kCMajor)}, kBar);
  test::add_strum(single, {.span = 0, .tick = 0, .strings = {1, 2, 3, 4, 5}, .release = 3000});
  auto open = compute_strum_admission(single);
  ASSERT_TRUE(open.has_value()) << open.error().display();
  EXPECT_EQ(open->tightest_pick_slack, std::nullopt);

  single.admission.loop_flag = 1;
  auto looped = compute_strum_admission(single);
  ASSERT_TRUE(looped.has_value()) << looped.error().display();
  EXPECT_EQ(looped->tightest_pick_slack, std::optional<std::uint64_t>(kBar - 64));
  EXPECT_TRUE(looped->hand_preparations.empty());
  EXPECT_EQ(looped->loop_flag, 1);

  CatalogGuitarScore two = c_then_g();
  two.admission.loop_flag = 1;
  auto wrapped = compute_strum_admission(two);
  ASSERT_TRUE(wrapped.has_value()) << wrapped.error().display();
  ASSERT_EQ(wrapped->hand_preparations.size(), 2u);
  const HandPreparation& back = wrapped->hand_preparations[1];
  EXPECT_EQ(back.from_span, 1u);
  EXPECT_EQ(back.to_span, 0u);
  EXPECT_EQ(back.release_tick, 7000u);
  EXPECT_EQ(back.next_onset, 2 * kBar);

  // The G strum holds too long to leave the hand time to return to C.
  for (std::size_t i = 5; i < two.notes.size(); ++i) two.notes[i].release_tick = 2 * kBar - 1;
  EXPECT_EQ(failure(two),
            "guitar physical witness at tick 0: selected shared phrase needs 78ms left-hand "
            "preparation after fretted release at 7679; 1 ticks available, 156 required; other "
            "routes were not exhaustively tempo-searched");
}

TEST(StrumWitness, IdenticalVoicingsNeedNoHandPreparation) {
  CatalogGuitarScore score = test::tiny_frame(
      {test::tiny_span("c1", "C", 0, kBar, test::kCMajor),
       test::tiny_span("c2", "C", kBar, 2 * kBar, test::kCMajor)},
      2 * kBar);
  test::add_strum(score, {.span = 0, .tick = 0, .strings = {1, 2, 3, 4, 5}, .release = kBar - 1});
  test::add_strum(score, {.span = 1, .tick = kBar, .strings = {1, 2, 3, 4, 5}, .release = 7000});
  const auto admission = compute_strum_admission(score);
  ASSERT_TRUE(admission.has_value()) << admission.error().display();
  EXPECT_TRUE(admission->hand_preparations.empty());
}

TEST(StrumWitness, TakesTheLowestCapOfItsContexts) {
  struct Case {
    const char* what;
    std::uint32_t policy;
    float maximum;
    std::uint8_t pulse_code;
    float expected;
  };
  const Case cases[] = {
      {"plain planning keeps the style's maximum", kLegacyPlanningPolicy, 200.0f, 2, 200.0f},
      {"catalog at normal time", kCatalogPlanningPolicy, 200.0f, 0, 200.0f},
      {"catalog at double time caps at 160", kCatalogPlanningPolicy, 200.0f, 2, 160.0f},
      {"catalog at half time keeps the style's maximum", kCatalogPlanningPolicy, 200.0f, 1, 200.0f},
      {"no pulse counts as normal time", kCatalogPlanningPolicy, 320.0f, 3, 320.0f},
  };
  for (const Case& c : cases) {
    CatalogGuitarScore score = c_then_g(c.policy);
    score.voicing_contexts[0].style_manifest.tempo.maximum_bpm = c.maximum;
    score.voicing_contexts[0].pulse_code = c.pulse_code;
    EXPECT_EQ(planning_ceiling_tempo(score), c.expected) << c.what;
  }
  CatalogGuitarScore two = c_then_g();
  two.voicing_contexts.push_back(two.voicing_contexts[0]);
  two.voicing_contexts[1].style_manifest.tempo.maximum_bpm = 110.0f;
  EXPECT_EQ(planning_ceiling_tempo(two), 110.0f);
  CatalogGuitarScore none;
  none.song_tempo = 97.0f;
  EXPECT_EQ(planning_ceiling_tempo(none), 97.0f);
}

// Slow practice below a style's range: a silent score plays at 20 BPM but
// was planned and admitted at the style's floor of 40, and every later
// verification measures it there; a sounding score keeps its contexts' cap.
TEST(StrumWitness, MeasuresAScorePlannedFasterThanItPlaysAtItsPlanningTempo) {
  CatalogGuitarScore silent;
  silent.admission.planning_policy = kCatalogPlanningPolicy;
  silent.policy_revision = kCatalogPlanningPolicy;
  silent.song_length = kBar;
  silent.song_tempo = 20.0f;
  silent.planning_tempo = 40.0f;
  EXPECT_EQ(planning_ceiling_tempo(silent), 40.0f);
  silent.admission = compute_strum_admission(silent).value();
  EXPECT_EQ(silent.admission.ceiling_tempo, 40.0f);
  EXPECT_TRUE(verify_strum_admission(silent).has_value());

  CatalogGuitarScore sounding = c_then_g();
  const float cap = planning_ceiling_tempo(sounding);
  sounding.planning_tempo = sounding.song_tempo + 1.0f;
  EXPECT_EQ(planning_ceiling_tempo(sounding), cap);

  const char* differs =
      "guitar performance: stored admission differs from recomputed actual physical witness";
  const char* clock = "guitar performance: invalid physical clock";
  struct Case {
    const char* what;
    std::function<void(CatalogGuitarScore&)> change;
    const char* text;
  };
  const Case cases[] = {
      {"the witness measured at the played tempo",
       [](CatalogGuitarScore& s) { s.admission.ceiling_tempo = 20.0f; }, differs},
      {"the planning tempo lost", [](CatalogGuitarScore& s) { s.planning_tempo.reset(); }, differs},
      {"another planning tempo", [](CatalogGuitarScore& s) { s.planning_tempo = 41.0f; }, differs},
      {"planned at the tempo it plays", [](CatalogGuitarScore& s) { s.planning_tempo = 20.0f; },
       clock},
      {"planned slower than it plays", [](CatalogGuitarScore& s) { s.planning_tempo = 19.0f; },
       clock},
      {"planned above the clock", [](CatalogGuitarScore& s) { s.planning_tempo = 320.5f; }, clock},
      {"a NaN planning tempo",
       [](CatalogGuitarScore& s) { s.planning_tempo = std::numeric_limits<float>::quiet_NaN(); },
       clock},
  };
  for (const Case& c : cases) {
    CatalogGuitarScore changed = silent;
    c.change(changed);
    const auto verified = verify_strum_admission(changed);
    ASSERT_FALSE(verified.has_value()) << c.what;
    EXPECT_EQ(verified.error().display(), c.text) << c.what;
  }
}

TEST(StrumWitness, RefusesScoresOutsideItsRevisionsBoundsAndClock) {
  struct Case {
    const char* what;
    std::function<void(CatalogGuitarScore&)> change;
    const char* text;
  };
  const sequencer::PlaybackInstruction shot{.start_tick = 0, .end_tick = 960, .kind = 4,
                                            .part = sequencer::kPartComping};
  const Case cases[] = {
      {"schema 0", [](CatalogGuitarScore& s) { s.guitar_schema = 0; },
       "guitar performance: unsupported guitar schema/policy revision"},
      {"policy 3", [](CatalogGuitarScore& s) { s.policy_revision = 3; },
       "guitar performance: unsupported guitar schema/policy revision"},
      {"stored policy differs",
       [](CatalogGuitarScore& s) { s.admission.planning_policy = kCatalogPlanningPolicy; },
       "guitar performance: unsupported guitar schema/policy revision"},
      {"plain schema with a control, before the capacity check",
       [&](CatalogGuitarScore& s) {
         s.controls.push_back(shot);
         s.voicing_contexts.resize(257, s.voicing_contexts[0]);
       },
       "guitar performance: instruction-bearing guitar requires explicit schema 2 and catalog "
       "planning"},
      {"instruction schema under plain planning",
       [&](CatalogGuitarScore& s) {
         s.guitar_schema = kGuitarSchemaInstructions;
         s.controls.push_back(shot);
       },
       "guitar performance: instruction-bearing guitar requires explicit schema 2 and catalog "
       "planning"},
      {"257 contexts",
       [](CatalogGuitarScore& s) { s.voicing_contexts.resize(257, s.voicing_contexts[0]); },
       "guitar bounded preparation: performance vector capacity"},
      {"a chart-pulse context under plain schema",
       [](CatalogGuitarScore& s) { s.voicing_contexts[0].clock_kind = 0; },
       "guitar performance: chart-pulse guitar requires explicit schema 3 and catalog planning"},
      {"chart-pulse schema without a chart-pulse context",
       [](CatalogGuitarScore& s) { s.guitar_schema = kGuitarSchemaChartPulse; },
       "guitar performance: chart-pulse guitar requires explicit schema 3 and catalog planning"},
      {"chart pulse under plain planning",
       [](CatalogGuitarScore& s) {
         s.guitar_schema = kGuitarSchemaChartPulse;
         s.voicing_contexts[0].clock_kind = 0;
       },
       "guitar performance: chart-pulse guitar requires explicit schema 3 and catalog planning"},
      {"tempo below the clock", [](CatalogGuitarScore& s) { s.song_tempo = 19.5f; },
       "guitar performance: invalid physical clock"},
      {"no length", [](CatalogGuitarScore& s) { s.song_length = 0; },
       "guitar performance: invalid physical clock"},
      {"a 3/4 bar",
       [](CatalogGuitarScore& s) {
         s.meter_points.push_back({.start_tick = kBar, .meter = {3, 4}});
       },
       "guitar currently supports phase-aware 4/4; encountered 3/4"},
      {"an authored 2+2 grouping",
       [](CatalogGuitarScore& s) {
         s.meter_points.push_back({.groups = {2, 2}, .start_tick = kBar, .meter = {4, 4}});
       },
       "guitar performance: unsupported nonuniform beat grouping"},
      {"one authored group of four",
       [](CatalogGuitarScore& s) {
         s.meter_points.push_back({.groups = {4}, .start_tick = kBar, .meter = {4, 4}});
       },
       "admitted"},
      {"no context while sounding", [](CatalogGuitarScore& s) { s.voicing_contexts.clear(); },
       "guitar performance: sounding performance needs captured generation context"},
      {"an omission past the end",
       [](CatalogGuitarScore& s) {
         s.admission.optional_omissions.push_back({.chord_id = "c1", .message = "m", .tick = 2 * kBar});
       },
       "guitar performance: optional omission bounds"},
      {"an omission without chord",
       [](CatalogGuitarScore& s) {
         s.admission.optional_omissions.push_back({.chord_id = "", .message = "m", .tick = 0});
       },
       "guitar performance: optional omission bounds"},
      {"an omission message of 2049 bytes",
       [](CatalogGuitarScore& s) {
         s.admission.optional_omissions.push_back(
             {.chord_id = "c1", .message = std::string(2049, 'm'), .tick = 0});
       },
       "guitar performance: optional omission bounds"},
  };
  for (const Case& c : cases) {
    CatalogGuitarScore score = c_then_g();
    c.change(score);
    EXPECT_EQ(failure(score), c.text) << c.what;
  }
}

TEST(StrumWitness, RefusesAMeterClockTheSongModelRefuses) {
  CatalogGuitarScore score = c_then_g();
  score.meter_points.push_back({.start_tick = 3 * kBar, .meter = {4, 4}});
  const auto clock = sequencer::build_meter_clock({4, 4}, 960, score.song_length, score.meter_points, 0);
  ASSERT_FALSE(clock.has_value());
  EXPECT_EQ(failure(score), "guitar performance: " + clock.error().display());
}

TEST(StrumWitness, VerifiesTheStoredWitnessFieldByField) {
  CatalogGuitarScore score = c_then_g();
  score.admission = compute_strum_admission(score).value();
  ASSERT_TRUE(verify_strum_admission(score).has_value());

  const char* differs =
      "guitar performance: stored admission differs from recomputed actual physical witness";
  struct Case {
    const char* what;
    std::function<void(StrumAdmission&)> change;
  };
  const Case cases[] = {
      {"ceiling tempo", [](StrumAdmission& a) { a.ceiling_tempo = 124.0f; }},
      {"pick slack", [](StrumAdmission& a) { a.tightest_pick_slack = 1; }},
      {"no pick slack", [](StrumAdmission& a) { a.tightest_pick_slack.reset(); }},
      {"note count", [](StrumAdmission& a) { a.note_count = 10; }},
      {"gesture count", [](StrumAdmission& a) { a.gesture_count = 3; }},
      {"preparation shift", [](StrumAdmission& a) { a.hand_preparations[0].fret_shift = 2; }},
      {"extra preparation",
       [](StrumAdmission& a) { a.hand_preparations.push_back(a.hand_preparations[0]); }},
  };
  for (const Case& c : cases) {
    CatalogGuitarScore changed = score;
    c.change(changed.admission);
    const auto verified = verify_strum_admission(changed);
    ASSERT_FALSE(verified.has_value()) << c.what;
    EXPECT_EQ(verified.error().display(), differs) << c.what;
  }

  // A loop flag the producer did not plan for is part of the witness itself.
  CatalogGuitarScore looped = score;
  looped.admission.loop_flag = 1;
  EXPECT_EQ(verify_strum_admission(looped).error().display(), differs);

  // A failing gate is reported before any comparison.
  CatalogGuitarScore broken = score;
  broken.song_length = 0;
  EXPECT_EQ(verify_strum_admission(broken).error().display(),
            "guitar performance: invalid physical clock");
}

}  // namespace
}  // namespace velloran::arranger
