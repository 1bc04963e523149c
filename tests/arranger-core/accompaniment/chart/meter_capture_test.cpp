/*
 * Checks how the clocks of a chart's source sections are captured, stored in an accompaniment plan
 * and later compared with the plan and the song. The helpers build a four-bar plan of sections A
 * and B and one source clock for each, cut at the same split tick, so the untouched pair agrees.
 * The table tests take a fresh song or captured plan per case, change it and compare the exact
 * error text, an empty text meaning success. Capturing and bar counting are tested directly at the
 * end.
 */
#include "arranger-core/accompaniment/chart/meter_capture/plan.hpp"

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "accompaniment/band/plan_fixture.hpp"
#include "arranger-core/accompaniment/band/plan_validation.hpp"

namespace velloran::arranger {
namespace {

using testing::kBar;

constexpr auto kEven = sequencer::BeatGrouping::EvenEighths;
constexpr auto kTriplet = sequencer::BeatGrouping::Triplet;

// Only the length is set. Tempo, meter and resolution stay at the Song defaults, so clocks
// captured from two such songs can differ only by their address and length.
sequencer::Song plain_song(std::uint64_t length) {
  sequencer::Song song;
  song.length_ticks = length;
  return song;
}

// The song is end - start ticks long and is measured from its own tick zero, then addressed at
// start, so the clock begins on a downbeat wherever start lies. Both values are unsigned, so end
// must not lie before start. A failed capture is reported but does not stop the test: value_or
// hands on an empty clock instead of reading a missing value.
ChartSourceClock source_clock(std::uint64_t start, std::uint64_t end) {
  auto clock = capture_chart_source_clock(plain_song(end - start), start, 1, kEven);
  EXPECT_TRUE(clock.has_value()) << clock.error();
  return clock.value_or(ChartSourceClock{});
}

// The arranged fixture plan asked to follow the chart's meters, with A over
// [0, split) and B over [split, four bars).
Accompaniment chart_plan(std::uint64_t split = 2 * kBar) {
  Accompaniment plan = testing::sectioned_plan();
  // The third and fourth arguments are the source range and the fifth is the tick where it is
  // performed. Here both start at the same tick, so source and performance positions coincide.
  plan.sections = {testing::occurrence("A", "a", 0, split, 0),
                   testing::occurrence("B", "b", split, 4 * kBar, split)};
  // The setting is needed on the plan and on its sections, because validation compares the plan's
  // pulse with its first source and each source clock with its section's settings. The default
  // setting has to agree with the even-eighths pulse used by source_clock, or the untouched plan
  // would be refused.
  plan.options.chart_meter = ChartMeterSetting{};
  for (auto& [id, settings] : plan.section_settings) settings.options.chart_meter = ChartMeterSetting{};
  return plan;
}

// The keys must match the section names used in chart_plan, and split must be the value given
// there. Otherwise a clock would no longer cover the range its section plays.
std::map<std::string, ChartSourceClock> chart_sources(std::uint64_t split = 2 * kBar) {
  return {{"A", source_clock(0, split)}, {"B", source_clock(split, 4 * kBar)}};
}

// Puts the capture in by hand, without attach_chart_clock_capture, so that it can serve as the
// expected result of that call as well as the valid starting point of the tables.
Accompaniment captured_plan() {
  Accompaniment plan = chart_plan();
  plan.schema_version = 6;
  plan.meter_capture = ChartClockCapture{{}, chart_sources(), 1};
  return plan;
}

TEST(AttachChartClockCapture, GivesTheSchema6PlanItsCapture) {
  const Accompaniment plan = chart_plan();
  const auto captured = attach_chart_clock_capture(plan, plain_song(4 * kBar), chart_sources());
  ASSERT_TRUE(captured.has_value()) << captured.error().display();
  EXPECT_EQ(captured->schema_version, 6u);
  ASSERT_TRUE(captured->meter_capture.has_value());
  EXPECT_EQ(captured->meter_capture->sources, chart_sources());
  EXPECT_EQ(captured->meter_capture->revision, 1u);
  // Comparing whole plans also proves that nothing but the schema version and the capture was
  // changed.
  EXPECT_EQ(*captured, captured_plan());
  EXPECT_FALSE(plan.meter_capture.has_value());

  // The capture is checked against the song it is attached for.
  sequencer::Song played = plain_song(4 * kBar);
  played.schema_version = 3;
  // Bass controls are refused here and drum controls in the next test, whereas comping controls
  // alone pass there.
  played.playback_instructions = {{0, 960, 4, sequencer::kPartBass}};
  const auto refused = attach_chart_clock_capture(plan, played, chart_sources());
  ASSERT_FALSE(refused.has_value());
  // Attaching returns an error that displays with the song model prefix. The verify call below
  // returns the same sentence without it.
  EXPECT_EQ(refused.error().display(),
            "invalid song model: chart clock capture cannot discard played rhythm instructions");
}

TEST(VerifyChartClockCapture, ChecksTheCaptureAgainstTheCurrentSong) {
  struct Case {
    std::string name;
    std::function<void(sequencer::Song&)> change;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"played drum controls without a rhythm capture",
       [](sequencer::Song& s) {
         s.schema_version = 3;
         s.playback_instructions = {{0, 960, 4, sequencer::kPartDrums}};
       },
       "chart clock capture cannot discard played rhythm instructions"},
      {"played comping controls only",
       [](sequencer::Song& s) {
         s.schema_version = 3;
         s.playback_instructions = {{0, 960, 4, sequencer::kPartComping}};
       },
       ""},
      {"another tempo", [](sequencer::Song& s) { s.tempo_bpm = 120.00001f; },
       "captured chart clock differs from the current performed song"},
      {"a meter point the capture lacks",
       [](sequencer::Song& s) {
         s.schema_version = 3;
         // A single 4/4 point placed on a barline is enough to make the song differ from the
         // capture.
         s.meter_points = {sequencer::MeterPoint{{}, kBar, 0, {4, 4}}};
       },
       "captured chart clock differs from the current performed song"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sequencer::Song song = plain_song(4 * kBar);
    c.change(song);
    const Accompaniment plan = captured_plan();
    const auto verified = verify_chart_clock_capture(*plan.meter_capture, plan, song);
    if (c.error.empty()) {
      EXPECT_TRUE(verified.has_value()) << verified.error();
    } else {
      ASSERT_FALSE(verified.has_value());
      EXPECT_EQ(verified.error(), c.error);
    }
  }
}

TEST(ValidateAccompaniment, ChecksTheChartClockCapture) {
  // Three separate faults share this text: a wrong capture revision, a source without section
  // settings, and a plan without the chart setting.
  const std::string membership =
      "invalid song model: chart meter capture requires schema 6 and exact source membership";
  const std::string contiguous =
      "invalid song model: captured chart occurrences must cover one contiguous performance";
  struct Case {
    std::string name;
    std::function<void(Accompaniment&)> change;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"captured plan", [](Accompaniment&) {}, ""},
      {"capture revision 2", [](Accompaniment& p) { p.meter_capture->revision = 2; }, membership},
      {"a source of no section settings",
       [](Accompaniment& p) { p.meter_capture->sources["C"] = p.meter_capture->sources["B"]; },
       membership},
      {"no chart pulse in the plan's options",
       [](Accompaniment& p) { p.options.chart_meter.reset(); }, membership},
      {"two sources of 40,000 meter points each",
       [](Accompaniment& p) {
         // Together the two sources hold 80,000 points. They are default-made, and the expected
         // text is about their number, not their contents.
         for (auto& [id, source] : p.meter_capture->sources) {
           source.meter_points.resize(40000);
         }
       },
       "invalid song model: captured chart maps exceed the point budget"},
      {"a source never performed",
       [](Accompaniment& p) {
         // A's two bars are played a second time in place of B. The performance still covers all
         // four bars without a gap, so the unused clock of B is the only thing wrong.
         p.sections[1] = testing::occurrence("A", "a", 0, 2 * kBar, 2 * kBar, 1);
       },
       "invalid song model: chart capture must contain exactly its performed source clocks"},
      {"first source under another pulse",
       [](Accompaniment& p) { p.section_settings["A"].options.chart_meter->pulse = kTriplet; },
       "invalid song model: chart plan's primary pulse differs from its first source"},
      {"a source clock under another pulse than its settings",
       [](Accompaniment& p) { p.section_settings["B"].options.chart_meter->pulse = kTriplet; },
       "invalid song model: captured chart policy differs from its source settings"},
      {"a gap between occurrences",
       [](Accompaniment& p) {
         // The source range is 960 ticks shorter and starts 960 ticks later, so it still ends at
         // bar four. Only the hole between A and B is left to find.
         p.sections[1] = testing::occurrence("B", "b", 2 * kBar, 4 * kBar - 960, 2 * kBar + 960);
       },
       contiguous},
      {"overlapping occurrences",
       [](Accompaniment& p) {
         // Starting 960 ticks early also makes B end 960 ticks before the plan does. The overlap
         // is the fault that must be reported, ahead of the short end.
         p.sections[1] = testing::occurrence("B", "b", 2 * kBar, 4 * kBar, 2 * kBar - 960);
       },
       contiguous},
      {"occurrences stopping short of the plan's end",
       [](Accompaniment& p) {
         // B joins A without a gap but plays one bar instead of two, so the performance ends at
         // bar three of four.
         p.sections[1] = testing::occurrence("B", "b", 2 * kBar, 3 * kBar, 2 * kBar);
       },
       "invalid song model: captured chart occurrences do not cover the whole performance"},
      {"an occurrence outside its source",
       [](Accompaniment& p) {
         // The performed length is still two bars, but A's clock ends at bar two while this range
         // runs to bar three.
         p.sections[0] = testing::occurrence("A", "a", kBar, 3 * kBar, 0);
       },
       "invalid song model: chart occurrence is outside its canonical source"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Accompaniment plan = captured_plan();
    c.change(plan);
    const auto result = validate_accompaniment(plan);
    if (c.error.empty()) {
      EXPECT_TRUE(result.has_value()) << result.error().display();
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().display(), c.error);
    }
  }
}

TEST(CheckChartClockCapture, RefusesAPerformedPhaseItsSourceWasNotPlannedOn) {
  // B starts half-way through bar 2 of the performance, but its source clock
  // starts on a downbeat.
  const std::uint64_t split = kBar + kBar / 2;
  // With the split at one and a half bars, A's clock covers 1.5 bars and B's covers 2.5. The
  // ranges match the sections exactly, which leaves the position within the bar as the only
  // disagreement.
  Accompaniment plan = chart_plan(split);
  plan.schema_version = 6;
  plan.meter_capture = ChartClockCapture{{}, chart_sources(split), 1};
  const auto checked = check_chart_clock_capture(*plan.meter_capture, plan);
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error(), "performed chart meter, grouping or phase differs from its source");

  // The same stretch cut on a barline agrees.
  plan = chart_plan(kBar);
  plan.schema_version = 6;
  plan.meter_capture = ChartClockCapture{{}, chart_sources(kBar), 1};
  EXPECT_TRUE(check_chart_clock_capture(*plan.meter_capture, plan).has_value());
}

TEST(CaptureChartSourceClock, RecordsTheSourceAndRefusesWhatCannotBeAddressed) {
  sequencer::Song song = plain_song(2 * kBar);
  song.time_signature = {3, 4};
  const auto clock = capture_chart_source_clock(song, 5 * kBar, 1, kEven);
  ASSERT_TRUE(clock.has_value()) << clock.error();
  // The two-bar song addressed at bar five is recorded as bars five to seven, with the song's own
  // 3/4 meter.
  EXPECT_EQ(*clock, (ChartSourceClock{{}, 1, kEven, 5 * kBar, 7 * kBar, {3, 4}}));

  // The start itself fits in 64 bits, but adding two bars to a value 10 below the maximum does
  // not.
  const auto overflow =
      capture_chart_source_clock(song, std::numeric_limits<std::uint64_t>::max() - 10, 1, kEven);
  ASSERT_FALSE(overflow.has_value());
  EXPECT_EQ(overflow.error(), "chart source address overflow");

  // Without ticks per quarter no clock can be built. Only the prefix is compared, so the wording
  // of the underlying reason is left open.
  song.ticks_per_quarter = 0;
  const auto unbuildable = capture_chart_source_clock(song, 0, 1, kEven);
  ASSERT_FALSE(unbuildable.has_value());
  EXPECT_TRUE(unbuildable.error().starts_with("invalid song model: ")) << unbuildable.error();
}

TEST(ComposeClockBars, SharesOneBarBudget) {
  // At 24 ticks per quarter a 4/4 bar is 96 ticks, so this clock holds exactly four bars.
  auto clock = sequencer::build_meter_clock({4, 4}, 24, 4 * 96, {}, 0);
  ASSERT_TRUE(clock.has_value());
  // The counter is passed by reference and carries over between calls. Starting four below the
  // limit, the first call adds four bars and lands exactly on it, which is allowed; the second
  // call has no room left and fails.
  std::uint64_t bars = kMaxChartCaptureBars - 4;
  EXPECT_TRUE(compose_clock_bars(*clock, 1, kEven, bars).has_value());
  EXPECT_EQ(bars, kMaxChartCaptureBars);
  const auto over = compose_clock_bars(*clock, 1, kEven, bars);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error(), "captured chart sources exceed the bar budget");
}

}  // namespace
}  // namespace velloran::arranger
