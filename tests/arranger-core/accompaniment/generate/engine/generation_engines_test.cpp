/*
 * Runs whole accompaniment requests, bass and drums together, and checks refusals, planning
 * tempos, track locks and the later pass that fits a catalog bass to the tempo ceiling. Requests
 * go through the local generate, through the section path of generate_meter_aware_or_fallback, or,
 * for the ceiling pass, through generate_meter_aware_accompaniment, which needs a finished plan as
 * input. Expected parts are often rebuilt from lower-level steps and compared as whole event
 * lists, so the order of those steps counts as much as their arguments.
 */
#include "arranger-core/accompaniment/generate/engine/generation_engines.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "accompaniment/chart_fixtures.hpp"
#include "arranger-core/accompaniment/band/plan_validation.hpp"
#include "arranger-core/accompaniment/catalog_reachability/bass_admission.hpp"
#include "arranger-core/accompaniment/generate/engine/alt_time.hpp"
#include "arranger-core/accompaniment/generate/engine/bass_score.hpp"
#include "arranger-core/accompaniment/performance/drum_finishing.hpp"
#include "arranger-core/accompaniment/performance/drum_touch.hpp"
#include "arranger-core/accompaniment/performance/performance_finishing.hpp"
#include "arranger-core/accompaniment/performance/option_resolution.hpp"
#include "arranger-core/accompaniment/playability/playability_limits.hpp"

namespace velloran::arranger {
namespace {

using testing::builtin_manifest;
using testing::chart_song;

// A built-in style whose tempo range ends at 200 BPM.
StyleManifest capped_style(BuiltinStyle style = BuiltinStyle::ModernPop) {
  // Overrides the tempo range on a copy whatever the style's own range is, so the tempo figures in
  // the tests below do not depend on the catalogue.
  StyleManifest manifest = builtin_manifest(style);
  manifest.tempo.minimum_bpm = 40.0f;
  manifest.tempo.maximum_bpm = 200.0f;
  return manifest;
}

// Captures the manifest under its own id, the form in which the generator and the planning tempo
// functions take a style.
CapturedStyle captured(const StyleManifest& manifest) {
  return capture_generation_style(manifest.style_id.text, manifest);
}

// The last argument is the planning factor: 1 plans at the style's full maximum, while the
// half-time test calls the generator directly with other factors. Leaving out previous means that
// there is no earlier plan.
base::Result<Accompaniment, GenerationError> generate(const sequencer::Song& song,
                                                      const StyleManifest& manifest,
                                                      const GenerationOptions& options,
                                                      const std::optional<Accompaniment>& previous = {}) {
  return generate_compatible_accompaniment(song, captured(manifest), options, previous, false, 1.0f);
}

// Each row breaks a rule and expects the exact message. Where a request breaks two rules at once,
// the message shows which check runs first.
TEST(GenerationEngines, RefusesRequestsInTheirCheckOrder) {
  const auto song = chart_song({});
  const StyleManifest manifest = capped_style();
  auto base = generate(song, manifest, default_generation_options());
  // The three previous plans below are copies of this one, so the test cannot go on without it.
  ASSERT_TRUE(base.has_value()) << base.error().display();
  Accompaniment slower = *base;
  // Just the tempo is changed. The row that uses this plan expects the lock error and not a model
  // error, so the plan must still be valid by itself.
  slower.tempo_bpm = 100.0f;
  Accompaniment broken = *base;
  // Stretches the last drum hit to the length of the whole song, which carries it past the end of
  // the timeline.
  broken.drum_events.back().duration = song.length_ticks;
  Accompaniment with_guitar = *base;
  with_guitar.guitar_capture = GuitarCapture{};

  struct Case {
    const char* name;
    GenerationOptions options;
    std::optional<Accompaniment> previous;
    std::string text;
  };
  // Applies one edit to the default options, so each row shows just what sets it apart.
  auto options = [](auto edit) {
    GenerationOptions o = default_generation_options();
    edit(o);
    return o;
  };
  const Case cases[] = {
      {"chart pulse before slow practice", options([](auto& o) {
         // Chart pulse and slow practice are both requested here, and the chart pulse message must
         // win. The next row repeats slow practice alone to show that it is refused too.
         o.chart_meter = ChartMeterSetting{};
         o.slow_practice = 1;
         o.slow_practice_revision = 1;
       }),
       std::nullopt,
       "invalid generation options: chart pulse generation requires its explicit captured source "
       "adapter"},
      {"slow practice", options([](auto& o) {
         o.slow_practice = 1;
         o.slow_practice_revision = 1;
       }),
       std::nullopt,
       "invalid generation options: slow-practice generation requires the explicit source-aware "
       "adapter"},
      {"keyboard", options([](auto& o) { o.keyboard_mode = 0; }), std::nullopt,
       "invalid generation options: keyboard requires explicit shared planner/source composition"},
      {"guitar lock", options([](auto& o) { o.lock_guitar = true; }), std::nullopt,
       "invalid generation options: guitar requires explicit shared planner/source composition"},
      {"a previous plan with a guitar", default_generation_options(), with_guitar,
       "invalid generation options: guitar requires explicit shared planner/source composition"},
      {"locked drums without a previous plan", options([](auto& o) { o.lock_drums = true; }),
       std::nullopt, "invalid generation options: track locks require a previous plan"},
      {"a previous plan is checked even without locks", default_generation_options(), broken,
       "invalid song model: drum event falls outside the accompaniment timeline"},
      {"locked bass on another tempo", options([](auto& o) { o.lock_bass = true; }), slower,
       "locked accompaniment is incompatible: tempo, meter, resolution, and length must match the "
       "song"},
      {"ALT TIME with a lock", options([](auto& o) {
         // A valid previous plan comes with this row; without one, the missing-plan error for
         // locks would hide the ALT TIME refusal.
         o.lock_drums = true;
         o.alt_time = AltTimeMode::HalfTime;
       }),
       *base,
       "locked accompaniment is incompatible: ALT TIME recomposes the metrical clock; unlock "
       "tracks before changing its interpretation"},
      {"intensity", options([](auto& o) { o.intensity = 2.0f; }), std::nullopt,
       "invalid generation options: intensity must be finite and in 0..=1"},
  };
  // The case name is attached to each check because all rows share these lines.
  for (const Case& c : cases) {
    auto refused = generate(song, manifest, c.options, c.previous);
    ASSERT_FALSE(refused.has_value()) << c.name;
    EXPECT_EQ(refused.error().display(), c.text) << c.name;
  }
}

// Uses one song twice: first valid apart from its meter map, then with a bad tempo as well. The
// change of message shows which check comes first.
TEST(GenerationEngines, RefusesMeterMapsAfterValidatingTheSong) {
  auto song = chart_song({.meters = {{4, 4}, {3, 4}}});
  // Makes sure that the fixture really produced a meter map; otherwise the refusal below would be
  // tested on the wrong kind of song.
  ASSERT_FALSE(song.meter_points.empty());
  const StyleManifest manifest = capped_style();
  auto refused = generate(song, manifest, default_generation_options());
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().is<GenerationError::SongModel>());
  EXPECT_EQ(refused.error().display(),
            "invalid song model: meter maps and playback instructions require a meter-aware "
            "generation adapter; this compatibility generator cannot discard musical timing");

  // The song now has two reasons to be refused. The error must speak of the tempo and not of the
  // meter map, so song validation comes first.
  song.tempo_bpm = 500.0f;
  auto invalid = generate(song, manifest, default_generation_options());
  ASSERT_FALSE(invalid.has_value());
  EXPECT_NE(invalid.error().display().find("tempo"), std::string::npos) << invalid.error().display();
  EXPECT_EQ(invalid.error().display().find("meter maps"), std::string::npos);
}

// Covers three related figures: the tempo a part is composed at, the tempo an ALT TIME plan is
// admitted at, and the ceiling for the bass.
TEST(GenerationEngines, PlanningTempoFollowsTheStyleMaximumAndTheAltScale) {
  const auto song = chart_song({.tempo = 90.0f});
  const CapturedStyle style = captured(capped_style());
  CapturedStyle legacy = style;
  // A captured style without a manifest has no maximum to plan for, so the song's own tempo is
  // used.
  legacy.manifest.reset();
  StyleManifest unbounded = capped_style();
  // NaN serves as a maximum that is not usable, which leaves the general limits in charge.
  unbounded.tempo.maximum_bpm = std::numeric_limits<float>::quiet_NaN();
  const CapturedStyle no_maximum = captured(unbounded);

  // The maximum times the factor, held to 320: 200 * 1 = 200, 200 * 0.5 = 100, and 200 * 2 = 400
  // becomes 320. Without a manifest the factor has no effect and the song's 90 stands.
  EXPECT_EQ(planning_tempo(song, style, 1.0f), 200.0f);
  EXPECT_EQ(planning_tempo(song, style, 0.5f), 100.0f);
  EXPECT_EQ(planning_tempo(song, style, 2.0f), 320.0f);
  EXPECT_EQ(planning_tempo(song, legacy, 0.5f), 90.0f);

  struct Case {
    AltTimeMode mode;
    const CapturedStyle* style;
    float admission;
  };
  // The 320 BPM limit applies to the transformed song, so in the real song it is 320 / 0.5 = 640
  // for half time and 320 / 2 = 160 for double time. The style's 200 wins when it is lower. With
  // no usable maximum the limit alone remains, and with no manifest the song's 90 does.
  const Case cases[] = {
      {AltTimeMode::HalfTime, &style, 200.0f},       {AltTimeMode::DoubleTime, &style, 160.0f},
      {AltTimeMode::Normal, &style, 200.0f},         {AltTimeMode::HalfTime, &legacy, 90.0f},
      {AltTimeMode::HalfTime, &no_maximum, 640.0f},  {AltTimeMode::DoubleTime, &no_maximum, 160.0f},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(alt_admission_tempo(song, *c.style, c.mode), c.admission) << int(c.mode);
  }

  EXPECT_EQ(bass_planning_ceiling(song, capped_style(), AltTimeMode::Normal), 200.0f);
  EXPECT_EQ(bass_planning_ceiling(song, capped_style(), AltTimeMode::DoubleTime), 160.0f);
  EXPECT_EQ(bass_planning_ceiling(song, unbounded, AltTimeMode::HalfTime), 640.0f);
  const auto fast = chart_song({.tempo = 190.0f});
  // Double time would limit the ceiling to 160, but it must not fall below the song's own 190.
  EXPECT_EQ(bass_planning_ceiling(fast, capped_style(), AltTimeMode::DoubleTime), 190.0f);
}

// Generates a half-time plan, repeats its steps by hand at two planning factors, and shows that
// the result matches factor 0.5 and that factor 1 would give a thinner drum part.
TEST(GenerationEngines, HalfTimePlansAtHalfTheMaximumAndIsAdmittedAtTheMaximum) {
  const auto song = chart_song({.tempo = 90.0f});
  // Trap's thirty-second hi-hat rolls are thinned at 200 BPM but not at
  // 100, so the tempo the recursion plans at shows in the drums.
  const StyleManifest manifest = capped_style(BuiltinStyle::Trap);
  GenerationOptions options = default_generation_options();
  options.alt_time = AltTimeMode::HalfTime;
  options.drum_mode = 2;
  options.ghost_snare = 1;
  auto plan = generate(song, manifest, options);
  ASSERT_TRUE(plan.has_value()) << plan.error().display();

  // The same steps by hand: compose the half-time song planned at
  // `factor` x 200 BPM, map it back and admit it at 200 BPM.
  GenerationOptions normal = options;
  // The song built below is already in half time, so the mode is cleared; leaving it set would ask
  // for the change a second time.
  normal.alt_time = AltTimeMode::Normal;
  auto alt_song = build_alt_time_song(AltTimeMode::HalfTime, song);
  ASSERT_TRUE(alt_song.has_value());
  // Failures in here are reported with EXPECT and not ASSERT, because ASSERT returns without a
  // value and cannot be used in a lambda that returns one.
  auto by_hand = [&](float factor) {
    auto composed = generate_compatible_accompaniment(*alt_song, captured(manifest), normal,
                                                      std::nullopt, false, factor);
    EXPECT_TRUE(composed.has_value()) << composed.error().display();
    auto restored = restore_alt_time_plan(AltTimeMode::HalfTime, song, *composed);
    EXPECT_TRUE(restored.has_value());
    PolicyParts parts{restored->bass_events, restored->drum_events};
    // Admission works on the restored events against the real song, not on the half-time one, and
    // at the full 200 BPM.
    EXPECT_TRUE(admit_bass_recovery_limits(kBassRecoveryMs, kBassMaxLeap, song, parts.bass, 200.0f));
    // Drum events are normalised before admission, and the bass placement is finished after its
    // own admission. The comparison below is exact, so this order has to follow the generator's.
    normalise_drum_events(parts.drums);
    EXPECT_TRUE(admit_drummer_recovery(kHandRecoveryMs, kFootRecoveryMs, song, parts.drums, 200.0f));
    finish_catalog_bass_placement(song, *validate_generation_options(options), parts.bass);
    return parts;
  };
  // Factor 0.5 means planning at 100 BPM in the half-time song.
  const PolicyParts at_half = by_hand(0.5f);
  EXPECT_EQ(plan->bass_events, at_half.bass);
  EXPECT_EQ(plan->drum_events, at_half.drums);
  // Planned at the full 200 BPM instead, the rolls would lose strokes.
  EXPECT_LT(by_hand(1.0f).drums.size(), at_half.drums.size());

  // The finished plan must speak of the request and the real song again: the mode that was asked
  // for, 90 BPM and the original length.
  EXPECT_EQ(plan->options.alt_time, AltTimeMode::HalfTime);
  EXPECT_EQ(plan->tempo_bpm, 90.0f);
  EXPECT_EQ(plan->length_ticks, song.length_ticks);
  EXPECT_TRUE(validate_accompaniment(*plan).has_value());
}

// Makes a plan from each of two seeds, then locks one part at a time with the second seed and
// checks which plan each part comes from.
TEST(GenerationEngines, KeepsTheLockedPartsOfThePreviousPlan) {
  const auto song = chart_song({});
  const StyleManifest manifest = capped_style(BuiltinStyle::Funk);
  GenerationOptions first = default_generation_options();
  first.seed = 11;
  auto previous = generate(song, manifest, first);
  ASSERT_TRUE(previous.has_value()) << previous.error().display();

  GenerationOptions second = default_generation_options();
  second.seed = 12;
  auto fresh = generate(song, manifest, second);
  ASSERT_TRUE(fresh.has_value());
  // If both seeds gave the same drums, the lock test below would pass even with the lock ignored.
  ASSERT_NE(fresh->drum_events, previous->drum_events) << "the seeds must change the drums";

  GenerationOptions drums_locked = second;
  drums_locked.lock_drums = true;
  auto kept_drums = generate(song, manifest, drums_locked, *previous);
  ASSERT_TRUE(kept_drums.has_value()) << kept_drums.error().display();
  EXPECT_EQ(kept_drums->drum_events, previous->drum_events);
  // Locking the drums must leave the bass as the new seed composes it, so it is compared with the
  // unlocked plan of that seed.
  EXPECT_EQ(kept_drums->bass_events, fresh->bass_events);

  GenerationOptions bass_locked = second;
  bass_locked.lock_bass = true;
  auto kept_bass = generate(song, manifest, bass_locked, *previous);
  ASSERT_TRUE(kept_bass.has_value()) << kept_bass.error().display();
  EXPECT_EQ(kept_bass->bass_events, previous->bass_events);
  // The lock state travels with the kept bass and is not worked out anew.
  EXPECT_EQ(kept_bass->catalog_lock_state, previous->catalog_lock_state);
}

// Applies the touch by hand to the drums of an untouched plan and expects the generator to give
// the same list, for each of three modes.
TEST(GenerationEngines, TouchesTheComposedDrums) {
  const auto song = chart_song({});
  const StyleManifest manifest = capped_style(BuiltinStyle::Funk);
  const GenerationOptions untouched = default_generation_options();
  auto plain = generate(song, manifest, untouched);
  ASSERT_TRUE(plain.has_value()) << plain.error().display();
  for (std::uint8_t mode : {1, 2, 3}) {
    GenerationOptions touched = untouched;
    touched.drum_touch_mode = mode;
    touched.chord_change_accents = 1;
    auto plan = generate(song, manifest, touched);
    ASSERT_TRUE(plan.has_value()) << plan.error().display();
    // The touch shapes the drums the composer laid and nothing else.
    std::vector<DrumEvent> expected = plain->drum_events;
    apply_drum_touch(song, touched, expected);
    // The touch must change something, otherwise the equality on the next line would hold without
    // any touch at all.
    EXPECT_NE(expected, plain->drum_events) << int(mode);
    EXPECT_EQ(plan->drum_events, expected) << int(mode);
    // The bass must come out the same as without touch, so the option may not disturb its
    // composition.
    EXPECT_EQ(plan->bass_events, plain->bass_events) << int(mode);
  }
}

// Tries the combinations of manifest, previous plan and locks that decide whether the earlier
// state is carried over or a new one is chosen.
TEST(GenerationEngines, ResolvesTheCatalogLockState) {
  const StyleManifest catalog = capped_style();
  StyleManifest older = catalog;
  // Lowers the recipe revision alone, so the difference from the catalog case comes from that
  // number.
  older.recipe_revision = 3;
  Accompaniment with_state;
  // The 7 differs from every freshly chosen value below, so a copied state is easy to tell from a
  // new one.
  with_state.catalog_lock_state = {1, 7};
  Accompaniment without_state;
  without_state.catalog_lock_state = {0, 7};
  GenerationOptions free = default_generation_options();
  GenerationOptions bass = free;
  bass.lock_bass = true;
  GenerationOptions drums = free;
  drums.lock_drums = true;

  struct Case {
    const char* name;
    std::optional<StyleManifest> manifest;
    const Accompaniment* previous;
    const GenerationOptions* options;
    CatalogLockState expected;
  };
  // The previous {1, 7} is carried over when bass or drums are locked and the manifest is current.
  // With nothing locked, or with no previous plan, the answer is a new {1, 3}. A missing manifest
  // or an older recipe gives {0, 3} even with a lock. A previous state that starts with 0 is not
  // copied: locked drums then give {1, 1}.
  const Case cases[] = {
      {"no manifest", std::nullopt, &with_state, &bass, {0, 3}},
      {"no previous plan", catalog, nullptr, &bass, {1, 3}},
      {"older recipe", older, &with_state, &bass, {0, 3}},
      {"bass locked", catalog, &with_state, &bass, {1, 7}},
      {"nothing locked", catalog, &with_state, &free, {1, 3}},
      {"drums locked", catalog, &with_state, &drums, {1, 7}},
      {"drums locked on a plan without state", catalog, &without_state, &drums, {1, 1}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolve_catalog_lock_state(c.manifest, c.previous, *c.options), c.expected) << c.name;
  }
}

// Sends a chart without one supported chord down both paths: the section path gives a plan, while
// the plain generator refuses the song.
TEST(GenerationEngines, SilentHarmonyKeepsTheCatalogDrums) {
  const auto song = chart_song({.chart = "xyz | qqq"});
  const StyleManifest catalog = capped_style();
  auto plan = generate_meter_aware_or_fallback(song, catalog, default_generation_options(), std::nullopt);
  ASSERT_TRUE(plan.has_value()) << plan.error().display();
  EXPECT_TRUE(plan->bass_events.empty());
  EXPECT_FALSE(plan->drum_events.empty());
  // The warning must come last in the list, after any that were added earlier.
  EXPECT_EQ(plan->warnings.back(),
            "This section has no supported harmony; bass stays silent while the written drum part "
            "continues.");

  // A compatibility style has no written drum part to continue with, so both parts stay empty and
  // the call still succeeds.
  const StyleManifest& legacy = compatibility_style_manifests().front();
  auto quiet = generate_meter_aware_or_fallback(song, legacy, default_generation_options(), std::nullopt);
  ASSERT_TRUE(quiet.has_value()) << quiet.error().display();
  EXPECT_TRUE(quiet->bass_events.empty());
  EXPECT_TRUE(quiet->drum_events.empty());

  // Outside the section path the same chart is refused.
  auto refused = generate(song, catalog, default_generation_options());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(),
            "invalid song model: at least one supported chord is required to generate accompaniment");
}

// The section path reports tempo and meter that the style does not support as errors and does not
// fall back for them.
TEST(GenerationEngines, TheSectionPathChecksTheStyleFirst) {
  const StyleManifest manifest = capped_style();
  auto fast = generate_meter_aware_or_fallback(chart_song({.tempo = 250.0f}), manifest,
                                               default_generation_options(), std::nullopt);
  ASSERT_FALSE(fast.has_value());
  // The song's 250 lies above the 200 set by capped_style; the message prints all three tempos
  // with one decimal.
  EXPECT_EQ(fast.error().display(),
            fmt::format("invalid generation options: style `{}` supports 40.0..=200.0 BPM, not "
                        "250.0 BPM",
                        manifest.style_id.text));
  // The tempo is left at the fixture's default here, so the meter is what the style refuses.
  auto odd = generate_meter_aware_or_fallback(chart_song({.meters = {{13, 8}}}), manifest,
                                              default_generation_options(), std::nullopt);
  ASSERT_FALSE(odd.has_value());
  EXPECT_EQ(odd.error().display(),
            fmt::format("invalid generation options: style `{}` does not support 13/8",
                        manifest.style_id.text));
}

// A style with an older recipe revision gets no bass admission. The result equals the input plan,
// so finishing a plan that was just generated changes nothing either.
TEST(PlanningCeilingPass, HandsOtherStylesStraightToTheFinish) {
  const auto song = chart_song({.tempo = 100.0f});
  StyleManifest older = capped_style();
  older.recipe_revision = 5;
  auto plan = generate(song, older, default_generation_options());
  ASSERT_TRUE(plan.has_value()) << plan.error().display();
  auto finished = generate_meter_aware_accompaniment(song, *plan, older);
  ASSERT_TRUE(finished.has_value()) << finished.error().display();
  EXPECT_EQ(*finished, *plan);
}

// Gives the pass a bass that it would have to alter if it did not respect the lock, and compares
// the result with a plan that was merely finished.
TEST(PlanningCeilingPass, LeavesALockedBassAsItIs) {
  const auto song = chart_song({.tempo = 100.0f});
  const StyleManifest manifest = capped_style(BuiltinStyle::Funk);
  auto plan = generate(song, manifest, default_generation_options());
  ASSERT_TRUE(plan.has_value()) << plan.error().display();
  // A kept bass whose leaps no hand plays at the ceiling: admitting it
  // again would change or refuse it.
  plan->options.lock_bass = true;
  for (std::size_t i = 0; i < plan->bass_events.size(); ++i) {
    // Alternating 28 and 55 makes each step a leap of 27 semitones, more than two octaves.
    plan->bass_events[i].pitch = i % 2 == 0 ? 28 : 55;
  }
  auto finished = generate_meter_aware_accompaniment(song, *plan, manifest);
  ASSERT_TRUE(finished.has_value()) << finished.error().display();
  // Finishing is applied to the same edited plan, so equality shows that the pass added nothing of
  // its own.
  auto expected = finish_plan_performance(song, *plan, std::nullopt);
  ASSERT_TRUE(expected.has_value());
  EXPECT_EQ(*finished, *expected);
}

// The manifest argument still names a kind of bass, but the pass does not turn to it: the
// instrument has to come with the plan.
TEST(PlanningCeilingPass, NeedsTheCapturedInstrument) {
  const auto song = chart_song({.tempo = 100.0f});
  const StyleManifest manifest = capped_style();
  auto plan = generate(song, manifest, default_generation_options());
  ASSERT_TRUE(plan.has_value());
  // Timbre and style manifest are both removed, so that the plan no longer carries the captured
  // instrument in either place.
  plan->timbre.reset();
  plan->style_manifest.reset();
  auto refused = generate_meter_aware_accompaniment(song, *plan, manifest);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(),
            "invalid generation options: new catalog bass requires its captured instrument");
}

// Rebuilds the admission by hand for each case and compares it with the pass. What changes between
// cases is the reference line that the plan's bass is measured against.
TEST(PlanningCeilingPass, AdmitsTheBassAgainstTheLineComposedAtTheCeiling) {
  struct Case {
    const char* name;
    BuiltinStyle style;
    BassTimbreKind instrument;
    float tempo;
  };
  // Three rows lie below the 200 BPM ceiling and need a second line composed there. The row at 200
  // and the synth row use the plan's own line.
  const Case cases[] = {
      {"finger bass below the ceiling", BuiltinStyle::ModernPop, BassTimbreKind::Finger, 100.0f},
      {"legato finger bass below the ceiling", BuiltinStyle::Ballad, BassTimbreKind::Finger, 80.0f},
      {"acoustic bass below the ceiling", BuiltinStyle::Punk, BassTimbreKind::Acoustic, 130.0f},
      {"finger bass at the ceiling", BuiltinStyle::ModernPop, BassTimbreKind::Finger, 200.0f},
      {"synth bass", BuiltinStyle::ModernPop, BassTimbreKind::Synth, 100.0f},
  };
  for (const Case& c : cases) {
    StyleManifest manifest = capped_style(c.style);
    // The instrument is set before generating, so the plan is composed for it and captures it.
    manifest.timbre.bass.kind = c.instrument;
    const auto song = chart_song({.tempo = c.tempo});
    auto plan = generate(song, manifest, default_generation_options());
    ASSERT_TRUE(plan.has_value()) << c.name << ": " << plan.error().display();
    auto finished = generate_meter_aware_accompaniment(song, *plan, manifest);
    ASSERT_TRUE(finished.has_value()) << c.name << ": " << finished.error().display();
    EXPECT_TRUE(validate_accompaniment(*finished).has_value());

    // What the pass admitted: the plan's own line against the one composed
    // at 200 BPM (its own at the ceiling, or for a synthesised bass).
    std::vector<BassEvent> reference = plan->bass_events;
    if (c.instrument != BassTimbreKind::Synth && c.tempo != 200.0f) {
      auto fast_song = song;
      // Only the tempo differs between the two songs; chords and options stay the same, and
      // positions are in ticks, so the two bass lines can be compared directly.
      fast_song.tempo_bpm = 200.0f;
      auto fast = generate(fast_song, manifest, default_generation_options());
      ASSERT_TRUE(fast.has_value());
      reference = fast->bass_events;
    }
    // Checks the plan's bass at 200 BPM, not at the song's tempo, but within the original song.
    auto admitted = admit_catalog_bass(song, c.instrument, plan->bass_events, reference, 200.0f,
                                       kCatalogBassAdmissionPolicy);
    ASSERT_TRUE(admitted.has_value()) << c.name << ": " << admitted.error().display();
    EXPECT_EQ(finished->bass_events, admitted->events) << c.name;
    // The pass works on the bass alone, so the drums must come through unchanged.
    EXPECT_EQ(finished->drum_events, plan->drum_events) << c.name;
  }
}

}  // namespace
}  // namespace velloran::arranger
