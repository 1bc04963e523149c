/*
 * Runs whole requests through the accompaniment entry points and checks the finished plan, or the
 * text of the refusal. The tests follow the choices made on the way: which settings reach the
 * band, which check judges the meter, and whether a previous plan is regenerated per section or as
 * a whole song. Several tests run a first plan and feed it back or compare against it, so they
 * rely on equal requests giving equal plans. The last test calls the style functions directly,
 * with a registry of its own.
 */
#include "arranger-core/accompaniment/band/accompaniment_generator.hpp"

#include <string>

#include <gtest/gtest.h>

#include "accompaniment/band/band_fixture.hpp"
#include "arranger-core/accompaniment/band/plan_validation.hpp"

namespace velloran::arranger {
namespace {

using testing::compose;
using testing::default_request;
using testing::Request;

// A request without keyboard settings must leave the keyboard part absent, not empty, and the plan
// has to pass the same validation a later regeneration would apply to it.
TEST(ComposeAccompaniment, PlaysTheDefaultChartInPopBalladAsACheckedPlan) {
  const Request request = default_request("pop-ballad");
  const auto plan = compose(request);
  ASSERT_TRUE(plan.has_value()) << plan.error();
  EXPECT_TRUE(validate_accompaniment(*plan).has_value());
  EXPECT_EQ(plan->style_id, "pop-ballad");
  EXPECT_EQ(plan->length_ticks, request.song.length_ticks);
  EXPECT_FALSE(plan->bass_events.empty());
  EXPECT_FALSE(plan->drum_events.empty());
  EXPECT_FALSE(plan->keyboard.has_value());
  EXPECT_FALSE(plan->rhythm_capture.has_value());
  // Nothing is drawn from outside the request: the same request gives the
  // same plan.
  EXPECT_EQ(compose(request), plan);
}

// The generators refuse guitar and keyboard settings; the band composes
// those parts, so the options must reach the band whole and the generators
// stripped.
TEST(ComposeAccompaniment, HandsTheGuitarAndKeyboardSettingsOnlyToTheBand) {
  // Both settings are turned on together, so this one plan has to carry a keyboard part and a
  // guitar capture.
  Request request = default_request("pop-ballad");
  request.options.keyboard_mode = 1;
  request.options.keyboard_variation = 3;
  request.options.guitar = GuitarConfiguration{};
  const auto plan = compose(request);
  ASSERT_TRUE(plan.has_value()) << plan.error();
  ASSERT_TRUE(plan->keyboard.has_value());
  ASSERT_TRUE(plan->guitar_capture.has_value());
  EXPECT_EQ(plan->schema_version, 7u);
  // The keyboard part records a schema of its own, 3, beside the plan's 7.
  EXPECT_EQ(plan->keyboard->base_schema, 3u);
  EXPECT_EQ(plan->options.keyboard_mode, 1);
  EXPECT_EQ(plan->options.keyboard_variation, 3u);
  EXPECT_EQ(plan->options.guitar, request.options.guitar);
  EXPECT_TRUE(validate_accompaniment(*plan).has_value());

  // With both settings off again, equal bass and drums show that the keyboard and guitar settings
  // do not disturb what the generators produce.
  request.options.keyboard_mode = kKeyboardDisabled;
  request.options.guitar.reset();
  const auto without = compose(request);
  ASSERT_TRUE(without.has_value()) << without.error();
  EXPECT_EQ(without->bass_events, plan->bass_events);
  EXPECT_EQ(without->drum_events, plan->drum_events);
}

// The style with its meters cut down to 4/4, so that a 3/4 chart is certain to be unsupported.
StyleManifest only_common_time() {
  StyleManifest manifest = testing::style_named("pop-ballad");
  manifest.supported_time_signatures = {{4, 4}};
  return manifest;
}

// Each case edits the request in one respect and expects the full error text, so a request caught
// by a different check would fail here too.
TEST(ComposeAccompaniment, RefusesWhatTheRequestCannotPlay) {
  // The tempo of 300 lies above the 200 set for the style in the same case, so it is the style's
  // range that refuses it. The last case puts a capital letter and a space in the id, and neither
  // is in the allowed set.
  const testing::RequestRefusal cases[] = {
      {"a meter the style does not play",
       [](Request& r) {
         r.manifest = only_common_time();
         r.song = testing::chart_song({.tempo = 90.0f, .meters = {{3, 4}}});
       },
       "Style 'Ballad' does not support 3/4. Your source and chart are retained. Choose a "
       "compatible style or edit the chart meter before generating."},
      {"a tempo outside the style's range",
       [](Request& r) {
         r.manifest.tempo = {60.0f, 90.0f, 200.0f};
         r.song.tempo_bpm = 300.0f;
       },
       "invalid generation options: style `pop-ballad` supports 60.0..=200.0 BPM, not 300.0 BPM"},
      {"a lock without a previous plan", [](Request& r) { r.options.lock_bass = true; },
       "invalid generation options: track locks require regenerate_accompaniment_for_style and a "
       "previous plan"},
      {"a manifest the registry refuses",
       [](Request& r) { r.manifest.style_id.text = "Pop Ballad"; },
       "invalid style id `Pop Ballad`; use 1..=64 UTF-8 bytes of lowercase ASCII letters, digits, "
       "'.', '_' or '-'"},
  };
  testing::expect_refusals(cases);
}

// With chart_meter set, the plan takes 3/4 from the chart, stores a meter capture and uses schema
// version 6.
TEST(ComposeAccompaniment, AChartMeterRequestTakesItsMeterFromTheChart) {
  Request request = default_request("pop-ballad");
  request.song = testing::chart_song({.tempo = 90.0f, .meters = {{3, 4}}});
  request.options.chart_meter = ChartMeterSetting{};
  const auto plan = compose(request);
  ASSERT_TRUE(plan.has_value()) << plan.error();
  ASSERT_TRUE(plan->meter_capture.has_value());
  EXPECT_EQ(plan->schema_version, 6u);
  EXPECT_EQ(plan->time_signature, (sequencer::TimeSignature{3, 4}));
  ASSERT_EQ(plan->sections.size(), 1u);
  EXPECT_TRUE(validate_accompaniment(*plan).has_value());

  // The entry's meter check stays out of the way; the chart clock judges
  // the meter by the style's own components.
  request.manifest = only_common_time();
  const auto refused = compose(request);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(),
            "invalid generation options: style `pop-ballad` does not support chart component 3/4");
}

// The request itself is valid and locks nothing, so the previous plan must be the cause of the
// failure.
TEST(ComposeAccompaniment, AFailingPreviousPlanIsReportedBeforeAnythingIsComposed) {
  const Request request = default_request("pop-ballad");
  auto previous = compose(request);
  ASSERT_TRUE(previous.has_value()) << previous.error();
  Accompaniment broken = *previous;
  broken.length_ticks = 0;
  // The expected text is taken from the validator and not written out, so the test keeps holding
  // if the wording changes.
  const auto invalid = validate_accompaniment(broken);
  ASSERT_FALSE(invalid.has_value());
  const auto plan = compose(request, &broken);
  ASSERT_FALSE(plan.has_value());
  EXPECT_EQ(plan.error(), fmt_generation_error(invalid.error()));
}

// The locked request does not ask for slow practice in either half. What differs is the previous
// plan, and its shape decides whether the new plan has sections.
TEST(ComposeAccompaniment, LockedTracksFollowThePathThePreviousPlanWasMadeOn) {
  Request request = default_request("pop-ballad");
  request.song = testing::two_section_chart({.tempo = request.song.tempo_bpm}, 2);
  // Two passes of the verse and one of the bridge give the three sections expected below.
  request.performance = {.steps = {{"verse", "A", 2}, {"bridge", "B", 1}}};

  // Made in slow practice: the plan holds its tracks per section.
  Request practice = request;
  practice.options.slow_practice = 1;
  practice.options.slow_practice_revision = 1;
  const auto practiced = compose(practice);
  ASSERT_TRUE(practiced.has_value()) << practiced.error();
  ASSERT_EQ(practiced->sections.size(), 3u);

  Request locked = request;
  locked.options.lock_bass = true;
  // A new seed would normally change the music, so an unchanged bass is due to the lock.
  locked.options.seed = 99;
  const auto kept = compose(locked, &*practiced);
  ASSERT_TRUE(kept.has_value()) << kept.error();
  EXPECT_EQ(kept->sections, practiced->sections);
  EXPECT_EQ(kept->bass_events, practiced->bass_events);
  EXPECT_TRUE(validate_accompaniment(*kept).has_value());

  // A plan of the whole song regenerates as a whole song.
  const auto whole = compose(request);
  // The request still has its performance steps, yet without slow practice the plan has no
  // sections.
  ASSERT_TRUE(whole.has_value()) << whole.error();
  ASSERT_TRUE(whole->sections.empty());
  const auto regenerated = compose(locked, &*whole);
  ASSERT_TRUE(regenerated.has_value()) << regenerated.error();
  EXPECT_TRUE(regenerated->sections.empty());
  EXPECT_EQ(regenerated->bass_events, whole->bass_events);
  // The drums are not locked and must change. Without this check, a regeneration that ignored the
  // new seed would pass as well.
  EXPECT_NE(regenerated->drum_events, whole->drum_events);
}

// One song and one registry go through three outcomes in turn: a refused tempo, an unknown style
// id and a plan that plays. The order matters, since the song's tempo is edited in between.
TEST(GenerateAccompanimentForStyle, ReportsTheStageThatRefused) {
  StyleRegistry registry;
  StyleManifest manifest = testing::style_named("pop-ballad");
  manifest.tempo = {60.0f, 90.0f, 200.0f};
  // The narrowed tempo range counts only through the registry, because the calls below name the
  // style by its id and do not pass the manifest.
  ASSERT_TRUE(register_style_manifest(registry, manifest).has_value());
  sequencer::Song song = testing::chart_song({.tempo = 300.0f});

  const auto fast = generate_accompaniment_for_style(song, "pop-ballad", {}, registry);
  ASSERT_FALSE(fast.has_value());
  EXPECT_EQ(fast.error(), GenerationError::options(
                              "style `pop-ballad` supports 60.0..=200.0 BPM, not 300.0 BPM"));

  // Back inside the range, so the next refusal can only come from the style id.
  song.tempo_bpm = 90.0f;
  const auto unknown = generate_accompaniment_for_style(song, "swing", {}, registry);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(fmt_generation_error(unknown.error()), "unknown style id `swing`");

  const auto played = generate_accompaniment_for_style(song, "pop-ballad", {}, registry);
  ASSERT_TRUE(played.has_value()) << played.error().display();
  // The regeneration needs no lock refusal: with the plan it keeps the bass.
  GenerationOptions locked;
  locked.lock_bass = true;
  locked.seed = 5;
  // The same options are refused here and accepted by the next call, which differs by passing the
  // earlier plan to take the bass from.
  EXPECT_FALSE(generate_accompaniment_for_style(song, "pop-ballad", locked, registry).has_value());
  const auto kept = regenerate_accompaniment_for_style(song, "pop-ballad", locked, *played, registry);
  ASSERT_TRUE(kept.has_value()) << kept.error().display();
  EXPECT_EQ(kept->bass_events, played->bass_events);
}

}  // namespace
}  // namespace velloran::arranger
