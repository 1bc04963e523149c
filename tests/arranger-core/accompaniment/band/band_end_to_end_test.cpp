// The whole band through the generator entry, for every built-in style: a
// chart in one meter played as written, and a chart of two sections in
// different meters played A A B A on the chart's own clock.

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "accompaniment/band/band_fixture.hpp"
#include "arranger-core/accompaniment/band/plan_validation.hpp"
#include "arranger-core/style/assembly/builtin_styles.hpp"

namespace velloran::arranger {
namespace {

using testing::builtin_manifest;
using testing::compose;
using testing::Request;

// Drums, bass, guitar and keys.
GenerationOptions full_band() {
  GenerationOptions options;
  options.guitar = GuitarConfiguration{};
  options.keyboard_mode = 1;
  return options;
}

// Returns void because the ASSERT macros leave the function with a bare return. The length is
// passed in since it is the chart's own length when played as written and the sum of the played
// sections on the chart clock.
void expect_full_band(const Accompaniment& plan, const Request& request, std::uint64_t length) {
  EXPECT_TRUE(validate_accompaniment(plan).has_value());
  EXPECT_EQ(plan.style_id, request.manifest.style_id.text);
  EXPECT_EQ(plan.length_ticks, length);
  EXPECT_FALSE(plan.bass_events.empty());
  EXPECT_FALSE(plan.drum_events.empty());
  ASSERT_TRUE(plan.keyboard.has_value());
  EXPECT_FALSE(plan.keyboard->sources.empty());
  ASSERT_TRUE(plan.guitar_capture.has_value());
  EXPECT_FALSE(plan.guitar_capture->composition.notes.empty());
  // Ends may fall on the final tick and starts may not: with a length of 34560 a guitar or bass
  // note may end at 34560, but a drum hit must start by 34559.
  for (const GuitarNote& note : plan.guitar_capture->composition.notes) EXPECT_LE(note.release_tick, length);
  for (const BassEvent& event : plan.bass_events) EXPECT_LE(event.start + event.duration, length);
  for (const DrumEvent& event : plan.drum_events) EXPECT_LT(event.start, length);
}

class WholeBand : public ::testing::TestWithParam<std::size_t> {
 protected:
  // The test parameter is the index of a built-in style, cast to BuiltinStyle. The suites run from
  // 0 up to but not including kBuiltinStyleCount, so a new style is covered once it is counted
  // there.
  const StyleManifest& manifest() const { return builtin_manifest(static_cast<BuiltinStyle>(GetParam())); }
};

TEST_P(WholeBand, PlaysTheDefaultChart) {
  Request request{
      .song = testing::chart_song(
          {.tempo = manifest().tempo.preferred_bpm, .meters = {testing::style_meter(manifest())}}),
      .performance = {},
      .manifest = manifest(),
      .options = full_band(),
  };
  const auto plan = compose(request);
  ASSERT_TRUE(plan.has_value()) << plan.error();
  expect_full_band(*plan, request, request.song.length_ticks);
  // A second run of the same request must give an equal plan, so generation may not depend on
  // anything that changes between calls.
  EXPECT_EQ(compose(request), plan);
}

INSTANTIATE_TEST_SUITE_P(EveryStyle, WholeBand, ::testing::Range<std::size_t>(0, kBuiltinStyleCount),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           std::string name(builtin_style_id(static_cast<BuiltinStyle>(info.param)));
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

std::string style_test_name(const ::testing::TestParamInfo<std::size_t>& info) {
  std::string name(builtin_style_id(static_cast<BuiltinStyle>(info.param)));
  // GoogleTest accepts only letters, digits and underscores in parameter names, so pop-ballad must
  // become pop_ballad.
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

// The section arrangement composes each section on its own and admits the
// junctions at the style's tempo ceiling: the bass across the linked copies,
// the drummer where one section's ending meets the next section's first hits.
class ChartClockBand : public ::testing::TestWithParam<std::size_t> {};

TEST_P(ChartClockBand, PlaysAnAabaChartWithAMeterChange) {
  const StyleManifest& manifest = builtin_manifest(static_cast<BuiltinStyle>(GetParam()));
  Request request{
      .song = testing::two_section_chart({.chart = "Cmaj7 | Am7 | Dm7 G7 | Cmaj7 | F | G7",
                                          .tempo = manifest.tempo.preferred_bpm,
                                          .meters = {{4, 4}, {4, 4}, {3, 4}}},
                                         2),
      .performance = {.steps = {{"a", "A", 2}, {"b", "B", 1}, {"a-again", "A", 1}}},
      .manifest = manifest,
      .options = full_band(),
  };
  request.options.chart_meter = ChartMeterSetting{};
  // The split at bar 2 gives A the two 4/4 bars of 3840 ticks, 7680 in all, and B the four
  // remaining bars in 3/4 of 2880 each, 11520 in all. Played A A B A, the length is 3 * 7680 +
  // 11520 = 34560 ticks.
  const std::uint64_t a = 2 * 3840;
  const std::uint64_t b = 4 * 2880;
  const auto plan = compose(request);
  ASSERT_TRUE(plan.has_value()) << plan.error();
  expect_full_band(*plan, request, 3 * a + b);
  ASSERT_TRUE(plan->meter_capture.has_value());
  // Four sections are played from two sources: A is captured once and used for its three places.
  // The same count is expected of the keyboard and the guitar.
  EXPECT_EQ(plan->meter_capture->sources.size(), 2u);
  ASSERT_EQ(plan->sections.size(), 4u);
  EXPECT_EQ(plan->sections[2].section_id, "B");
  // The last A starts after two passes of A and one of B, at 15360 + 11520 = 26880 ticks.
  EXPECT_EQ(plan->sections[3].performance_start, 2 * a + b);
  EXPECT_EQ(plan->keyboard->sources.size(), 2u);
  EXPECT_EQ(plan->guitar_capture->sources.size(), 2u);
  EXPECT_EQ(plan->guitar_capture->segments, plan->sections);
}

INSTANTIATE_TEST_SUITE_P(EveryStyle, ChartClockBand,
                         ::testing::Range<std::size_t>(0, kBuiltinStyleCount), style_test_name);

// Slow practice arranges a chart of two sections played as written section
// by section.
class SectionModeBand : public ::testing::TestWithParam<std::size_t> {};

TEST_P(SectionModeBand, PlaysATwoSectionChartAsWritten) {
  const StyleManifest& manifest = builtin_manifest(static_cast<BuiltinStyle>(GetParam()));
  Request request{
      .song = testing::two_section_chart(
          {.tempo = manifest.tempo.preferred_bpm, .meters = {testing::style_meter(manifest)}}, 2),
      .performance = {},
      .manifest = manifest,
      .options = full_band(),
  };
  // There is no chart meter and the performance is empty: the sections play once each, so the plan
  // keeps the chart's length and has one settings entry for each section.
  request.options.slow_practice = 1;
  request.options.slow_practice_revision = 1;
  const auto plan = compose(request);
  ASSERT_TRUE(plan.has_value()) << plan.error();
  expect_full_band(*plan, request, request.song.length_ticks);
  ASSERT_EQ(plan->sections.size(), 2u);
  EXPECT_EQ(plan->section_settings.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(EveryStyle, SectionModeBand,
                         ::testing::Range<std::size_t>(0, kBuiltinStyleCount), style_test_name);

}  // namespace
}  // namespace velloran::arranger
