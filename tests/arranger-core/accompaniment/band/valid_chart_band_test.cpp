// Valid charts that once met a refusal meant for unplayable ones: a touch
// that changes a note's articulation between two clocks, chord spellings the
// song reads, and slow practice below a style's tempo range with a guitar.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "accompaniment/band/band_fixture.hpp"
#include "arranger-core/accompaniment/band/plan_validation.hpp"

namespace velloran::arranger {
namespace {

using testing::compose;
using testing::Request;
using testing::style_named;

Request chart_request(std::string_view style, float tempo, std::string_view chart,
                sequencer::TimeSignature meter) {
  return Request{
      .song = testing::chart_song({.chart = chart, .tempo = tempo, .meters = {meter}}),
      .performance = {},
      .manifest = style_named(style),
      .options = {},
  };
}

void expect_valid(const Request& request) {
  const auto plan = compose(request);
  ASSERT_TRUE(plan.has_value()) << plan.error();
  const auto valid = validate_accompaniment(*plan);
  EXPECT_TRUE(valid.has_value()) << valid.error().display();
  EXPECT_FALSE(plan->bass_events.empty());
}

// The connected touch turns a Finger note Legato at the song's tempo and not
// at the style's ceiling, where the reference bass is composed.
TEST(ValidChartBand, ConnectedTouchOnTheChartMeterBelowTheStyleCeiling) {
  struct Case {
    float tempo;
    std::string_view chart;
    sequencer::TimeSignature meter;
  };
  const Case cases[] = {
      {157.63f, "C | C", {2, 4}},
      {120.0f, "C | C", {2, 4}},
      {60.0f, "C | C", {4, 4}},
      {60.0f, "C | C", {3, 4}},
      {100.0f, "C | C | C | C", {4, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.tempo << " BPM, " << c.chart << " in " << int(c.meter.numerator)
                                      << "/" << int(c.meter.denominator));
    Request request = chart_request("jazz", c.tempo, c.chart, c.meter);
    request.options.chart_meter = ChartMeterSetting{};
    request.options.bass_touch_mode = 3;
    expect_valid(request);
  }
}

TEST(ValidChartBand, SlowPracticeBelowTheStyleFloorWithAGuitar) {
  Request request = chart_request("salsa", 35.0f, "C", {4, 4});
  request.options.slow_practice = 1;
  request.options.slow_practice_revision = 1;
  request.options.guitar = GuitarConfiguration{};
  expect_valid(request);
  const auto plan = compose(request);
  ASSERT_TRUE(plan.has_value());
  ASSERT_TRUE(plan->guitar_capture.has_value());
  const CatalogGuitarScore& guitar = plan->guitar_capture->composition;
  EXPECT_FALSE(guitar.notes.empty());
  EXPECT_EQ(guitar.song_tempo, 35.0f);

  // A locked guitar keeps the part at the same practice tempo.
  request.options.lock_guitar = true;
  const auto locked = compose(request, &*plan);
  ASSERT_TRUE(locked.has_value()) << locked.error();
  ASSERT_TRUE(locked->guitar_capture.has_value());
  EXPECT_EQ(locked->guitar_capture->composition.notes, guitar.notes);
}

class ChordSpellingBand : public ::testing::TestWithParam<const char*> {};

TEST_P(ChordSpellingBand, TheDefaultChartComposesWithTheGuitar) {
  const std::string suffix = GetParam();
  const std::string chart = "C" + suffix + " | A" + suffix + " | Bb" + suffix + " F" + suffix;
  Request request = chart_request("pop", 112.0f, chart, {4, 4});
  request.options.guitar = GuitarConfiguration{};
  const auto plan = compose(request);
  ASSERT_TRUE(plan.has_value()) << plan.error();
  ASSERT_TRUE(plan->guitar_capture.has_value());
  EXPECT_FALSE(plan->guitar_capture->composition.notes.empty());
  EXPECT_TRUE(validate_accompaniment(*plan).has_value());
}

INSTANTIATE_TEST_SUITE_P(SongSpellings, ChordSpellingBand,
                         ::testing::Values("dom7", "ma7", "Maj7", "major7", "min6", "minmaj7", "halfdim"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
}  // namespace velloran::arranger
