// Valid charts that once met a refusal meant for unplayable ones: a touch
// that changes a note's articulation between two clocks, chord spellings the
// song reads, and slow practice below a style's tempo range with a guitar,
// over chords or over chord-less bars. Last, charts whose refusal the
// playability rules do ask for, each beside the neighbour that plays.

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "accompaniment/band/band_fixture.hpp"
#include "arranger-core/accompaniment/band/plan_validation.hpp"
#include "arranger-core/strum/planner/admission/witness.hpp"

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

// A chord-less source below the style's range: its silent guitar score is
// planned and admitted at the style's floor and plays at the practice tempo;
// the capture, the plan's validation and a locked regeneration all measure
// its witness at the floor.
struct SilentPractice {
  const char* name;
  std::string_view style;
  float tempo;  // 0: half a BPM under the style's minimum
  std::string_view chart;
  sequencer::TimeSignature meter;
  bool chart_meter;

  friend void PrintTo(const SilentPractice& c, std::ostream* os) { *os << c.name; }
};

class SlowPracticeSilentGuitar : public ::testing::TestWithParam<SilentPractice> {
 protected:
  Request request() const {
    const SilentPractice& c = GetParam();
    const float floor = style_named(c.style).tempo.minimum_bpm;
    Request request =
        chart_request(c.style, c.tempo > 0.0f ? c.tempo : floor - 0.5f, c.chart, c.meter);
    request.options.slow_practice = 1;
    request.options.slow_practice_revision = 1;
    request.options.guitar = GuitarConfiguration{};
    if (c.chart_meter) request.options.chart_meter = ChartMeterSetting{};
    return request;
  }
};

TEST_P(SlowPracticeSilentGuitar, PlansTheSourceAtTheStyleFloor) {
  const Request practice = request();
  const float floor = practice.manifest.tempo.minimum_bpm;
  ASSERT_LT(practice.song.tempo_bpm, floor);
  const auto plan = compose(practice);
  ASSERT_TRUE(plan.has_value()) << plan.error();
  const auto valid = validate_accompaniment(*plan);
  ASSERT_TRUE(valid.has_value()) << valid.error().display();
  ASSERT_TRUE(plan->guitar_capture.has_value());
  const GuitarCapture& capture = *plan->guitar_capture;
  EXPECT_EQ(capture.composition.song_tempo, practice.song.tempo_bpm);
  EXPECT_TRUE(capture.composition.notes.empty());
  const CatalogGuitarScore& source = *capture.sources.at("section-a").score;
  EXPECT_EQ(source.song_tempo, practice.song.tempo_bpm);
  EXPECT_EQ(source.planning_tempo, floor);
  EXPECT_EQ(source.admission.ceiling_tempo, floor);

  Request locked = practice;
  locked.options.lock_guitar = true;
  const auto again = compose(locked, &*plan);
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(again->guitar_capture->sources.at("section-a").score, source);
}

// A source whose planning tempo is not the one its request gives is
// refused by the plan's validation, even with a witness that holds for it.
TEST_P(SlowPracticeSilentGuitar, ValidationRefusesAnotherPlanningTempo) {
  const auto plan = compose(request());
  ASSERT_TRUE(plan.has_value()) << plan.error();
  const std::function<void(CatalogGuitarScore&)> changes[] = {
      [](CatalogGuitarScore& score) { score.planning_tempo.reset(); },
      [](CatalogGuitarScore& score) { score.planning_tempo = *score.planning_tempo + 1.0f; },
  };
  for (const auto& change : changes) {
    Accompaniment changed = *plan;
    CatalogGuitarScore& score = *changed.guitar_capture->sources.at("section-a").score;
    change(score);
    score.admission = compute_strum_admission(score).value();
    ASSERT_TRUE(verify_strum_admission(score).has_value());
    const auto valid = validate_accompaniment(changed);
    ASSERT_FALSE(valid.has_value());
    EXPECT_EQ(valid.error().display(),
              "invalid generation options: captured guitar source clock/options disagree");
  }
}

const SilentPractice kSilentPractice[] = {
    {"OneOddBarAtTwentyBpm", "orchestral", 20.0f, "N.C.", {11, 8}, false},
    {"TwoBarsJustBelowTheFloor", "pop", 0.0f, "N.C. | N.C.", {4, 4}, false},
    {"OnTheChartPulse", "salsa", 30.0f, "N.C.", {4, 4}, true},
};

INSTANTIATE_TEST_SUITE_P(ChordLessSources, SlowPracticeSilentGuitar, ::testing::ValuesIn(kSilentPractice),
                         [](const auto& info) { return std::string(info.param.name); });

// Refusals the playability rules ask for. The bebop chart's roots B, G, D#,
// C each sit at a chord start, where the walking contour allows only the
// root's own class, and a step of at most seven semitones forces the line
// down 4, 4, 3 and 1 semitones, an octave a pass: from the highest B of the
// register 28..=55 (47) the second pass's D# would be 27. The groove-metal bass note at tick
// 25600 lies 80 ticks before a kick: inside the anchor window at the
// style's maximum of 260 BPM (116 ticks), outside it at 167.01 BPM (75
// ticks), so its velocity differs between the two clocks.
struct PlayabilityRefusal {
  const char* name;
  std::function<Request()> request;
  const char* text;  // empty: composes

  friend void PrintTo(const PlayabilityRefusal& c, std::ostream* os) { *os << c.name; }
};

Request bebop_roots(std::uint16_t passes) {
  Request request = chart_request("bebop", 181.73f, "Cb | G D# N.C. C", {3, 8});
  request.performance = {.steps = {{"a", "section-a", passes}}};
  request.options.seed = 4419571725339569739u;
  return request;
}

Request anchored_metal(float tempo, std::uint8_t touch) {
  Request request = chart_request("groove-metal", tempo, "C | C | C | C | C | C C C", {5, 4});
  request.options.chart_meter = ChartMeterSetting{};
  request.options.bass_touch_mode = touch;
  return request;
}

class PlayabilityRefusals : public ::testing::TestWithParam<PlayabilityRefusal> {};

TEST_P(PlayabilityRefusals, RefuseOnlyWhereTheRulesLeaveNoWay) {
  const PlayabilityRefusal& c = GetParam();
  const auto plan = compose(c.request());
  if (std::string_view(c.text).empty()) {
    ASSERT_TRUE(plan.has_value()) << plan.error();
    EXPECT_TRUE(validate_accompaniment(*plan).has_value());
  } else {
    ASSERT_FALSE(plan.has_value());
    EXPECT_EQ(plan.error(), c.text);
  }
}

const PlayabilityRefusal kPlayabilityRefusals[] = {
    {"WalkingRootsPlayedOnce", [] { return bebop_roots(1); }, ""},
    {"WalkingRootsPlayedTwice", [] { return bebop_roots(2); }, "no bass position found"},
    {"WalkingRootsPlayedThreeTimes", [] { return bebop_roots(3); }, "no bass position found"},
    {"AnchoredAtTheStyleMaximum", [] { return anchored_metal(260.0f, 1); }, ""},
    {"UntouchedBelowTheMaximum", [] { return anchored_metal(167.01f, 0); }, ""},
    {"AnchoredBelowTheMaximum", [] { return anchored_metal(167.01f, 1); },
     "invalid generation options: source section-a: maximum clock changes written note 61"},
};

INSTANTIATE_TEST_SUITE_P(Charts, PlayabilityRefusals, ::testing::ValuesIn(kPlayabilityRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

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
