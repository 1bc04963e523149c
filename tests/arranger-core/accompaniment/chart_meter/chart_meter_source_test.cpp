/*
 * Tests the path from a typed chart to a composed accompaniment: written bars are cut into
 * component measures, the style is checked against those components, and bass and drums are then
 * composed over them. Charts come from chart_song, which uses 960 ticks per quarter unless told
 * otherwise, so a 4/4 bar is 3840 ticks and a 7/8 bar 3360. The clock tests fix the cut and the
 * step phase that recipes are placed by. The composition tests check coverage, repeatability and
 * the exact text of refusals.
 */
#include "arranger-core/accompaniment/chart_meter/chart_meter_source.hpp"

#include <gtest/gtest.h>

#include "accompaniment/chart_fixtures.hpp"
#include "arranger-core/accompaniment/band/plan_validation.hpp"
#include "arranger-core/accompaniment/catalog_composition/catalog_recipe.hpp"
#include "arranger-core/accompaniment/performance/option_resolution.hpp"
#include "arranger-core/style/assembly/style_registry.hpp"

namespace velloran::arranger {
namespace {

using sequencer::BeatGrouping;
using testing::builtin_manifest;
using testing::chart_song;

constexpr std::uint32_t kRevision = 1;

// A 7/8 bar of 3360 ticks becomes a 2/4 measure of 1920 and a 3/8 measure of 1440, so two written
// bars give four clock entries.
TEST(ChartCatalogClock, CutsASevenEightBarIntoTwoFourAndThreeEight) {
  const auto song = chart_song({.chart = "C | G", .meters = {{7, 8}}});
  struct Case {
    bool doubled;
    std::uint64_t second_pulse;
    std::uint64_t next_bar_phase;
  };
  // A pulse is divided into eight steps. The 2/4 measure has two pulses of 960 and takes 16 steps.
  // The 3/8 measure has 1440 / 480 = 3 pulses, or 24 steps, when not doubled, and 1440 / 960 = 1.5
  // pulses, or 12 steps, when doubled. The next bar therefore opens at phase 40 or 28.
  for (const Case& c : {Case{false, 480, 16 + 24}, Case{true, 960, 16 + 12}}) {
    auto clock = build_chart_catalog_clock(song, kRevision, BeatGrouping::EvenEighths, c.doubled);
    ASSERT_TRUE(clock.has_value()) << clock.error().display();
    ASSERT_EQ(clock->bars.size(), 4u);
    const CatalogBar& two_four = clock->bars[0];
    const CatalogBar& three_eight = clock->bars[1];
    EXPECT_EQ(two_four.kind, CatalogBarKind::Chart);
    EXPECT_EQ(two_four.start, 0u);
    EXPECT_EQ(two_four.length, 1920u);
    EXPECT_EQ(two_four.pulse, 960u);
    EXPECT_EQ(two_four.phase, 0u);
    // Only the component that reaches the written barline is closing, so the 2/4 measure is not.
    EXPECT_FALSE(two_four.closing);
    EXPECT_EQ(three_eight.start, 1920u);
    EXPECT_EQ(three_eight.length, 1440u);
    EXPECT_EQ(three_eight.pulse, c.second_pulse);
    // Doubling changes the pulse of the 3/8 measure but leaves its groove pulse at the eighth
    // note.
    EXPECT_EQ(three_eight.groove_pulse, 480u);
    EXPECT_EQ(three_eight.phase, 16u);
    EXPECT_TRUE(three_eight.closing);
    EXPECT_FALSE(three_eight.last);
    // The ordinal counts written bars, not components. The first two entries share 0, and the
    // third entry opens bar 1.
    EXPECT_EQ(three_eight.ordinal, 0u);
    EXPECT_EQ(clock->bars[2].phase, c.next_bar_phase);
    EXPECT_EQ(clock->bars[2].ordinal, 1u);
    EXPECT_TRUE(clock->bars[3].last);
    // The bar count also follows the written bars: two, although the clock holds four entries.
    EXPECT_EQ(clock->bar_count, 2u);
  }
}

TEST(ChartCatalogClock, TheRecipeContinuesInTheSecondMeasureAtStepSixteen) {
  const auto song = chart_song({.chart = "C", .meters = {{7, 8}}});
  auto clock = build_chart_catalog_clock(song, kRevision, BeatGrouping::EvenEighths, false);
  ASSERT_TRUE(clock.has_value());
  const CatalogBar& second = clock->bars[1];
  // The phase carries on from the 2/4 measure instead of restarting at zero. A restart would put
  // the recipe's opening steps into the middle of the written bar.
  EXPECT_EQ(catalog_step_index(second, second.start), 16u);
  // Pop's kick lies on steps 0, 12, 16 and 22: the 3/8 measure opens on 16.
  const CatalogRecipe pop = catalog_recipe_for_style(0);
  const auto steps = catalog_step_ticks(second, pop.pattern_bars, pop.kick_steps);
  ASSERT_FALSE(steps.empty());
  EXPECT_EQ(steps.front().tick, second.start);
  EXPECT_EQ(steps.front().position, 16);
  // Step 22 lies six steps after the opening step 16, and a step is 480 / 8 = 60 ticks here, so
  // the kick falls 360 ticks into the measure.
  EXPECT_EQ(steps[1].tick, second.start + 6 * 480 / 8);
  EXPECT_EQ(steps[1].position, 22);
}

TEST(ChartCatalogClock, AcceptsOnlyAnIncompleteLastBar) {
  const auto short_end = chart_song({.chart = "C | F | G", .short_last_bar = 960});
  auto clock = build_chart_catalog_clock(short_end, kRevision, BeatGrouping::EvenEighths, true);
  ASSERT_TRUE(clock.has_value()) << clock.error().display();
  // The third bar starts at 2 * 3840 = 7680, so the last entry is a whole 4/4 bar that was not cut
  // into components. It is 960 ticks short, which makes it the last entry without being a closing
  // one.
  const CatalogBar& last = clock->bars.back();
  EXPECT_EQ(last.start, 7680u);
  EXPECT_TRUE(last.last);
  EXPECT_FALSE(last.closing);

  // A meter point in the middle of the first bar leaves that bar incomplete.
  auto broken = chart_song({.chart = "C | F | G"});
  // chart_song gives a chart in one meter schema 2, so the version is raised by hand along with
  // the added meter point.
  broken.schema_version = 3;
  sequencer::MeterPoint point;
  point.start_tick = 1920;
  point.meter = {3, 4};
  broken.meter_points.push_back(point);
  auto refused = build_chart_catalog_clock(broken, kRevision, BeatGrouping::EvenEighths, true);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(),
            "invalid generation options: chart source composition needs a downbeat start and "
            "complete internal measures; partial source phases cannot be restarted");

  // 13/8 is outside the accepted meters. The error kind and one phrase are checked, not the whole
  // text.
  auto outside = build_chart_catalog_clock(chart_song({.meters = {{13, 8}}}), kRevision,
                                           BeatGrouping::EvenEighths, true);
  ASSERT_FALSE(outside.has_value());
  EXPECT_TRUE(outside.error().is<GenerationError::Options>());
  EXPECT_NE(outside.error().display().find("fourteen-meter policy"), std::string::npos);
}

TEST(ChartMeterSupport, NeedsEveryComponentInTheStyle) {
  const auto five_eight = chart_song({.chart = "C | G", .meters = {{5, 8}}});
  StyleManifest manifest = builtin_manifest(BuiltinStyle::ModernPop);
  // Makes sure 5/8 is missing from the style's own list. Without this, the acceptance below could
  // come simply from the list and would prove nothing about the recipe.
  ASSERT_EQ(std::count(manifest.supported_time_signatures.begin(),
                       manifest.supported_time_signatures.end(), sequencer::TimeSignature{5, 8}),
            0);
  EXPECT_TRUE(check_chart_meter_support(five_eight, manifest, kRevision, BeatGrouping::EvenEighths)
                  .has_value());
  // The recipe revision is the only change from the accepted case, so support for meters beyond
  // the list depends on it.
  manifest.recipe_revision = 5;
  auto refused = check_chart_meter_support(five_eight, manifest, kRevision, BeatGrouping::EvenEighths);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(),
            fmt::format("invalid generation options: style `{}` does not support chart component 5/8",
                        manifest.style_id.text));

  // The manifest still has revision 5 and still lacks 5/8, yet the missing recipe is what must be
  // reported, so that check comes first.
  manifest.catalog_recipe.reset();
  auto legacy = check_chart_meter_support(five_eight, manifest, kRevision, BeatGrouping::EvenEighths);
  ASSERT_FALSE(legacy.has_value());
  EXPECT_EQ(legacy.error().display(),
            "invalid generation options: chart meter support requires a declared catalog style");

  // Starts from a fresh built-in manifest because the local one has lost its recipe. A triplet
  // pulse on 7/8 is a song model error, not an options error as in the refusals above.
  auto triplet = check_chart_meter_support(chart_song({.meters = {{7, 8}}}),
                                           builtin_manifest(BuiltinStyle::ModernPop), kRevision,
                                           BeatGrouping::Triplet);
  ASSERT_FALSE(triplet.has_value());
  EXPECT_TRUE(triplet.error().is<GenerationError::SongModel>());
}

TEST(ChartMeterSource, ComposesMeterChangesMeasureByMeasure) {
  // The bars are 3840, 3360, 2880, 2880, 4800 and a shortened 1920 ticks long, 19680 in all. The
  // step from 3/4 to 6/8 keeps the bar length and still counts as a meter change, which gives five
  // points for six bars.
  const sequencer::Song song = chart_song({.chart = "Cmaj7 | Am7 | Dm7 G7 | Cmaj7 | F | G7",
                                           .tempo = 110.0f,
                                           .meters = {{4, 4}, {7, 8}, {3, 4}, {6, 8}, {5, 4}, {4, 4}},
                                           .short_last_bar = 1920});
  ASSERT_EQ(song.meter_points.size(), 5u);
  const StyleRegistry& registry = global_style_registry();
  for (const BuiltinStyle style : {BuiltinStyle::ModernPop, BuiltinStyle::Funk, BuiltinStyle::Swing,
                                   BuiltinStyle::Reggae}) {
    const std::string id(builtin_style_id(style));
    auto source = compose_chart_meter_source(song, id, default_generation_options(), kRevision,
                                             BeatGrouping::EvenEighths, registry);
    ASSERT_TRUE(source.has_value()) << id << ": " << source.error().display();
    EXPECT_TRUE(validate_accompaniment(source->plan).has_value());
    EXPECT_EQ(source->meter_points, song.meter_points);
    EXPECT_EQ(source->plan.length_ticks, song.length_ticks);
    EXPECT_FALSE(source->plan.bass_events.empty()) << id;
    EXPECT_FALSE(source->plan.drum_events.empty()) << id;
    // The plan must carry exactly the bass line that was admitted, with no event added, dropped or
    // moved afterwards.
    EXPECT_EQ(source->plan.bass_events, source->admitted_bass.events);
    // No composition measure is left silent, and every chord gets its bass.
    auto clock = build_chart_catalog_clock(song, kRevision, BeatGrouping::EvenEighths, false);
    ASSERT_TRUE(clock.has_value());
    // This clock is built without doubling. As the first test shows for 7/8, doubling alters
    // pulses and phases but not where measures start or end, so the ranges hold either way. The
    // range is half-open: a hit on a barline counts for the following measure.
    for (const CatalogBar& bar : clock->bars) {
      const bool struck = std::any_of(
          source->plan.drum_events.begin(), source->plan.drum_events.end(),
          [&](const DrumEvent& e) { return e.start >= bar.start && e.start < bar.start + bar.length; });
      EXPECT_TRUE(struck) << id << " measure at " << bar.start;
    }
    // Matching goes by chord id, not by symbol. Cmaj7 and G7 occur twice in the chart, and each
    // occurrence needs a bass note of its own.
    for (const sequencer::SongChord& chord : song.chords) {
      const bool played = std::any_of(
          source->plan.bass_events.begin(), source->plan.bass_events.end(),
          [&](const BassEvent& e) { return e.chord == chord.id; });
      EXPECT_TRUE(played) << id << " " << chord.id;
    }
    // The last bar is cut in half, so a note placed for a full bar could ring past the song's end.
    for (const BassEvent& event : source->plan.bass_events) {
      EXPECT_LE(event.start + event.duration, song.length_ticks) << id;
    }

    // The same input must give an equal result on a second run, so composing may not depend on
    // state left behind by the first.
    auto again = compose_chart_meter_source(song, id, default_generation_options(), kRevision,
                                            BeatGrouping::EvenEighths, registry);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, *source) << id;
  }
}

TEST(ChartMeterSource, AChartOfNoChordsPlaysTheRecipe) {
  // Explicit N.C. cells count as valid harmony, in upper or lower case. The drums must still play,
  // while nothing is asserted about the bass.
  const auto song = chart_song({.chart = "N.C. | n.c.", .meters = {{7, 8}}});
  auto source = compose_chart_meter_source(song, "pop", default_generation_options(), kRevision,
                                           BeatGrouping::EvenEighths, global_style_registry());
  ASSERT_TRUE(source.has_value()) << source.error().display();
  EXPECT_FALSE(source->plan.drum_events.empty());

  // One unreadable cell is enough to refuse the chart, even next to a valid N.C.
  const auto unreadable = chart_song({.chart = "N.C. | xyz", .meters = {{7, 8}}});
  auto refused = compose_chart_meter_source(unreadable, "pop", default_generation_options(),
                                            kRevision, BeatGrouping::EvenEighths,
                                            global_style_registry());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(),
            "invalid song model: chart composition needs supported harmony or explicit N.C.");
}

TEST(ChartMeterSource, RefusesWhatItCannotCompose) {
  const auto song = chart_song({.meters = {{7, 8}}});
  // The extra style goes into a local registry, so the global one used by the other tests does not
  // gain it.
  StyleRegistry registry = default_style_registry();
  StyleManifest legacy = compatibility_style_manifests().front();
  legacy.style_id = StyleId{"plain-rock"};
  ASSERT_TRUE(register_style_manifest(registry, legacy).has_value());

  // Starts from the default options and applies one edit, so each refusal can be traced to a
  // single setting.
  auto options = [](auto edit) {
    GenerationOptions o = default_generation_options();
    edit(o);
    return o;
  };
  struct Case {
    const char* name;
    sequencer::Song song;
    std::string style;
    GenerationOptions options;
    std::string text;
  };
  // The pulse is handed to the call as an argument, so an options record that also holds a chart
  // setting is refused. The plain-rock style is registered and fails for want of a recipe, whereas
  // nope is not found at all and gets the registry's own wording.
  const Case cases[] = {
      {"chart pulse", song, "pop", options([](auto& o) { o.chart_meter = ChartMeterSetting{}; }),
       "invalid generation options: prepare raw chart notes with an explicit policy argument, "
       "then capture the complete source clock"},
      {"tempo", chart_song({.tempo = 310.0f, .meters = {{7, 8}}}), "pop", default_generation_options(),
       "invalid generation options: chart composition needs an admitted style reference tempo"},
      {"half-time", song, "pop", options([](auto& o) { o.alt_time = AltTimeMode::HalfTime; }),
       "invalid generation options: chart ALT and slow-practice policies require explicit source "
       "clock composition"},
      {"lock", song, "pop", options([](auto& o) { o.lock_drums = true; }),
       "invalid generation options: chart guitar and track locks require the source-owned capture "
       "adapter"},
      {"legacy style", song, "plain-rock", default_generation_options(),
       "invalid generation options: chart composition needs a catalog style recipe"},
      {"unknown style", song, "nope", default_generation_options(), "unknown style id `nope`"},
  };
  for (const Case& c : cases) {
    auto refused = compose_chart_meter_source(c.song, c.style, c.options, kRevision,
                                              BeatGrouping::EvenEighths, registry);
    ASSERT_FALSE(refused.has_value()) << c.name;
    EXPECT_EQ(refused.error().display(), c.text) << c.name;
  }
}

TEST(ChartMeterSource, FormatsAnAdmissionRefusal) {
  // The error is built by hand instead of being provoked by a chart, so this covers only the
  // wording and the place where the style id is put in.
  const CatalogBassError error{CatalogBassError::NoteRemoved{}};
  EXPECT_EQ(chart_bass_admission_error(error, "pop").display(),
            "invalid generation options: style pop chart bass admission failed: active-tempo "
            "realization would remove an already selected maximum-tempo note");
}

TEST(ChartMeterSource, TellsAnAllNoChordChart) {
  // The spaces never reach the check, because chord_cells drops them. What is tested here is the
  // mixed case of n.C.
  auto chords = chart_song({.chart = " N.C. | n.C. "}).chords;
  EXPECT_TRUE(chart_is_all_no_chord(chords));
  // An empty chord list counts as all no-chord, so callers need no separate test for it.
  EXPECT_TRUE(chart_is_all_no_chord({}));
  // A single real chord after two N.C. cells is enough to turn the answer.
  chords.push_back(chart_song({.chart = "C"}).chords.front());
  EXPECT_FALSE(chart_is_all_no_chord(chords));
  // The dots are part of the spelling: NC without them is not taken as an explicit no-chord.
  auto labels = chart_song({.chart = "NC"}).chords;
  EXPECT_FALSE(chart_is_all_no_chord(labels));
}

}  // namespace
}  // namespace velloran::arranger
