/*
 * Takes the built-in styles one at a time through the composing path and checks the band plan that
 * comes out. Each style gets the default chart at its own preferred tempo and meter, and
 * compose_chart turns that into a plan. The plan must validate, hold a bass line in range and
 * without overlaps, and keep its drum hits in time order. Composing again from the same inputs
 * must give an equal plan.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "accompaniment/chart_fixtures.hpp"
#include "arranger-core/accompaniment/band/plan_validation.hpp"
#include "arranger-core/accompaniment/generate/engine/generation_engines.hpp"
#include "arranger-core/accompaniment/performance/option_resolution.hpp"
#include "arranger-core/accompaniment/playability/bass_fretboard.hpp"

namespace velloran::arranger {
namespace {

using testing::builtin_manifest;
using testing::chart_song;
using testing::style_meter;

// What the generator entry does for a plain chart: the compatibility
// generator, then the planning-ceiling pass.
base::Result<Accompaniment, GenerationError> compose_chart(const sequencer::Song& song,
                                                           const StyleManifest& manifest,
                                                           const GenerationOptions& options) {
  // A song the style cannot support returns here as a GenerationError, before anything is
  // composed.
  VL_TRY_MAP(GenerationError::options, check_style_support(song, manifest));
  Accompaniment plan = VL_TRY(generate_compatible_accompaniment(
      song, capture_generation_style(manifest.style_id.text, manifest), options, std::nullopt,
      false, 1.0f));
  return generate_meter_aware_accompaniment(song, std::move(plan), manifest);
}

class BuiltinStyleGeneration : public ::testing::TestWithParam<std::size_t> {};

TEST_P(BuiltinStyleGeneration, ComposesTheDefaultChartIntoCheckedParts) {
  const auto style = static_cast<BuiltinStyle>(GetParam());
  const StyleManifest& manifest = builtin_manifest(style);
  const auto song = chart_song({.tempo = manifest.tempo.preferred_bpm, .meters = {style_meter(manifest)}});
  const GenerationOptions options = default_generation_options();

  auto plan = compose_chart(song, manifest, options);
  // An ASSERT, since the checks below dereference the plan.
  ASSERT_TRUE(plan.has_value()) << builtin_style_id(style) << ": " << plan.error().display();
  EXPECT_TRUE(validate_accompaniment(*plan).has_value());
  EXPECT_FALSE(plan->bass_events.empty()) << builtin_style_id(style);
  EXPECT_FALSE(plan->drum_events.empty()) << builtin_style_id(style);
  EXPECT_EQ(plan->style_id, std::string(builtin_style_id(style)));
  for (const BassEvent& event : plan->bass_events) {
    EXPECT_GE(event.pitch, kLowestBassPitch) << builtin_style_id(style);
    EXPECT_LE(event.pitch, kHighestBassPitch) << builtin_style_id(style);
    EXPECT_LE(event.start + event.duration, song.length_ticks);
  }
  // A monophonic line: each note ends before the next one starts.
  for (std::size_t i = 0; i + 1 < plan->bass_events.size(); ++i) {
    // The loop bound adds one to i rather than subtracting from size(), which is unsigned and
    // would wrap on an empty line; the EXPECT above does not stop the test on one.
    const BassEvent& a = plan->bass_events[i];
    EXPECT_LE(a.start + a.duration, plan->bass_events[i + 1].start) << builtin_style_id(style);
  }
  // The strict comparison lets several drums hit on the same tick.
  EXPECT_TRUE(std::is_sorted(plan->drum_events.begin(), plan->drum_events.end(),
                             [](const DrumEvent& a, const DrumEvent& b) { return a.start < b.start; }));

  auto again = compose_chart(song, manifest, options);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *plan) << builtin_style_id(style);
}

INSTANTIATE_TEST_SUITE_P(EveryStyle, BuiltinStyleGeneration,
                         ::testing::Range<std::size_t>(0, kBuiltinStyleCount),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           std::string name(builtin_style_id(static_cast<BuiltinStyle>(info.param)));
                           // GoogleTest parameter names may not contain hyphens, which style ids
                           // can have.
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
}  // namespace velloran::arranger
