/*
 * Follows the player's settings on their way to an accompaniment request: the generation options
 * for each instrument, the choice of style, the tempo and the error texts. Each test starts from
 * the defaults of the built-in preset and changes only the fields it is about. Some tests go on
 * changing the same settings object, so the order of their steps matters.
 */
#include "player-core/chart/generation_request.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "arranger-core/style/assembly/style_registry.hpp"

namespace velloran::player {
namespace {

// The id must be a registered style, because the lookup result is dereferenced twice without a
// test.
const arranger::StyleManifest& manifest_of(std::string_view id) {
  return **arranger::lookup_style(arranger::global_style_registry(), id);
}

// Changes nothing but the instrument, so differences between the cases come from the instrument
// and the four settings in the table.
ChartPreset preset_for(InstrumentKind kind) {
  ChartPreset preset = builtin_chart_preset();
  preset.instrument = kind;
  return preset;
}

// The check is a plain function pointer, so the lambdas in the table cannot capture anything and
// must repeat the expected numbers.
struct OptionsCase {
  const char* name;
  InstrumentKind kind;
  float density;
  float effort;
  HandPosition hand;
  std::uint32_t take;
  void (*expect)(const arranger::GenerationOptions&);
};

class GenerationOptionsFill : public ::testing::TestWithParam<OptionsCase> {};

TEST_P(GenerationOptionsFill, FromTheCompositionKey) {
  const OptionsCase& c = GetParam();
  Settings key = default_settings(builtin_chart_preset());
  key.density = c.density;
  key.effort = c.effort;
  key.hand = c.hand;
  key.take = c.take;
  const auto options = build_generation_options(preset_for(c.kind), key, manifest_of("pop-ballad"));
  ASSERT_TRUE(options.has_value()) << options.error();
  // Applies to every instrument: less effort gives more variation. Effort 1 gives 0.16, effort 0
  // gives 0.34, and 0.4 gives 0.16 + 0.18 * 0.6 = 0.268.
  EXPECT_FLOAT_EQ(options->humanize, 0.16f + 0.18f * (1.0f - c.effort));
  c.expect(*options);
}

// Density selects the mode in three steps, with cases close to the first border: 0.334 gives 0,
// 0.335 gives 1, and 0.67 gives 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, GenerationOptionsFill,
    ::testing::Values(
        OptionsCase{"Keys", InstrumentKind::Keys, 0.5f, 0.4f, HandPosition::Natural, 7,
                    [](const arranger::GenerationOptions& o) {
                      EXPECT_EQ(o.intensity, 0.5f);
                      // Effort scaled to a byte: 0.4 * 255 = 102, and full effort in the next case
                      // gives 255.
                      EXPECT_EQ(o.keyboard_touch, std::optional<std::uint8_t>(102));
                      EXPECT_EQ(o.articulation, 1);
                      EXPECT_EQ(o.keyboard_mode, 1);
                      // The take number is passed on unchanged as the variation.
                      EXPECT_EQ(o.keyboard_variation, 7u);
                      EXPECT_EQ(o.fill_level, 0.5f);
                    }},
        OptionsCase{"KeysThirdHandDenseFullEffort", InstrumentKind::Keys, 0.67f, 1.0f, HandPosition::Third, 0,
                    [](const arranger::GenerationOptions& o) {
                      EXPECT_EQ(o.keyboard_touch, std::optional<std::uint8_t>(255));
                      EXPECT_EQ(o.articulation, 3);
                      EXPECT_EQ(o.keyboard_mode, 2);
                    }},
        OptionsCase{"KeysFirstHandSparse", InstrumentKind::Keys, 0.334f, 0.0f, HandPosition::First, 0,
                    [](const arranger::GenerationOptions& o) {
                      EXPECT_EQ(o.articulation, 0);
                      EXPECT_EQ(o.keyboard_mode, 0);
                    }},
        OptionsCase{"Bass", InstrumentKind::Bass, 0.335f, 0.3f, HandPosition::Second, 5,
                    [](const arranger::GenerationOptions& o) {
                      // Equals the effort here, not the density of 0.335; in the first Keys case
                      // the intensity of 0.5 equals the density, not the effort.
                      EXPECT_EQ(o.intensity, 0.3f);
                      EXPECT_EQ(o.bass_touch_mode, 2);
                      EXPECT_EQ(o.bass_mode, 1);
                      EXPECT_EQ(o.bass_variation, 5u);
                    }},
        OptionsCase{"DrumsTakeOne", InstrumentKind::Drums, 0.8f, 0.3f, HandPosition::First, 1,
                    [](const arranger::GenerationOptions& o) {
                      // Take 1 halves the density of 0.8. The drums case with take 6 keeps 0.83 of
                      // its density instead, so the fill depends on the take too.
                      EXPECT_FLOAT_EQ(o.fill_level, 0.4f);
                      EXPECT_EQ(o.ghost_snare, 1);
                      EXPECT_EQ(o.drum_mode, 2);
                      EXPECT_EQ(o.drum_variation, 1u);
                    }},
        OptionsCase{"DrumsTakeTwo", InstrumentKind::Drums, 0.5f, 0.3f, HandPosition::First, 6,
                    [](const arranger::GenerationOptions& o) { EXPECT_FLOAT_EQ(o.fill_level, 0.5f * 0.83f); }},
        OptionsCase{"GuitarOddTake", InstrumentKind::Guitar, 0.5f, 0.3f, HandPosition::Second, 3,
                    [](const arranger::GenerationOptions& o) {
                      // A failed ASSERT leaves the lambda, so the lines below never read an empty
                      // optional.
                      ASSERT_TRUE(o.guitar.has_value());
                      EXPECT_EQ(o.guitar->planner_options.seed, 3u);
                      EXPECT_EQ(o.guitar->planner_options.highest_fret, 12);
                      // The mask looks at two bits only: the one worth 4 must be set and the one
                      // worth 2 clear. Other bits may have any value.
                      EXPECT_EQ(o.guitar->planner_options.playing_mode & 6, 4);
                    }}),
    [](const ::testing::TestParamInfo<OptionsCase>& info) { return std::string(info.param.name); });

TEST(GenerationOptions, ControlsOutsideTheUnitRangeAreRefused) {
  Settings key = default_settings(builtin_chart_preset());
  // NaN makes every ordered comparison false, so a range check that only asks "below 0 or above 1"
  // would let it through.
  key.density = std::nanf("");
  EXPECT_EQ(build_generation_options(builtin_chart_preset(), key, manifest_of("pop-ballad")).error(),
            "Invalid hand position");
  // Density is made valid again, so the second refusal can only come from the effort.
  key.density = 0.5f;
  key.effort = 1.01f;
  EXPECT_EQ(build_generation_options(builtin_chart_preset(), key, manifest_of("pop-ballad")).error(),
            "Invalid hand position");
}

TEST(RequestAccompaniment, StyleOfTheSceneOrTheOverride) {
  Settings key = default_settings(builtin_chart_preset());
  EXPECT_EQ(style_id_of(builtin_chart_preset(), key), "pop-ballad");
  key.scene = 2;
  EXPECT_EQ(style_id_of(builtin_chart_preset(), key), "rock");
  // Style 0 takes precedence over scene 2, which alone gave "rock".
  key.style = 0;
  EXPECT_EQ(style_id_of(builtin_chart_preset(), key), "pop");
  // The override is still set, yet an unknown scene yields no style and the request fails.
  key.scene = 3;
  EXPECT_EQ(style_id_of(builtin_chart_preset(), key), std::nullopt);
  EXPECT_EQ(request_accompaniment(builtin_chart_preset(), key).error(), "Unknown scene");
}

TEST(RequestAccompaniment, TempoOutsideTheStylesRangeIsPlayedInside) {
  const arranger::StyleTempo range = manifest_of("pop-ballad").tempo;
  Settings key = default_settings(builtin_chart_preset());
  key.bpm = 220;
  // Guards the premise: if the style's range grew to include 220, the checks below would no longer
  // show any limiting.
  ASSERT_GT(220.0f, range.maximum_bpm);
  const auto fast = request_accompaniment(builtin_chart_preset(), key);
  ASSERT_TRUE(fast.has_value()) << fast.error();
  // The chart's own tempo is kept beside the limited one, which both song and plan use.
  EXPECT_EQ(fast->chart_tempo, 220.0f);
  EXPECT_EQ(fast->song.tempo_bpm, range.maximum_bpm);
  EXPECT_EQ(fast->plan.tempo_bpm, range.maximum_bpm);

  key.bpm = 40;
  ASSERT_LT(40.0f, range.minimum_bpm);
  const auto slow = request_accompaniment(builtin_chart_preset(), key);
  ASSERT_TRUE(slow.has_value()) << slow.error();
  // Below the range the tempo is not raised to the minimum: the song stays at 40 and the plan is
  // marked as slow practice.
  EXPECT_EQ(slow->song.tempo_bpm, 40.0f);
  EXPECT_EQ(slow->plan.options.slow_practice, 1);
}

TEST(RequestAccompaniment, TheChartGridsTextIsTheFailure) {
  Settings key = default_settings(builtin_chart_preset());
  key.chart = "C || G";
  // The grid's text must arrive unchanged, with no prefix added on the way.
  EXPECT_EQ(request_accompaniment(builtin_chart_preset(), key).error(), "Enter one to four chords per bar");
}

}  // namespace
}  // namespace velloran::player
