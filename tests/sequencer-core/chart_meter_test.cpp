/*
 * Checks how a written meter is turned into the measures that are composed for it.
 * compose_chart_meter takes the meter, the ticks per quarter, an optional grouping, a policy
 * revision and a pulse, and returns either a ChartMeter or the first error it meets. The tables
 * give the expected measures for the fourteen accepted meters under both pulses, then the effect
 * of an authored grouping, and last the order in which faulty arguments are reported. Most cases
 * use 960 ticks per quarter, so an eighth is 480 ticks and a whole note 3840.
 */
#include "sequencer-core/timing/chart_meter.hpp"

#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "printers.hpp"

namespace velloran::sequencer {
namespace {

using E = ChartMeterError;
using Groups = std::vector<std::uint8_t>;
constexpr BeatGrouping kEven = BeatGrouping::EvenEighths;
constexpr BeatGrouping kTriplet = BeatGrouping::Triplet;

// `start` and `end` count written ticks from the start of the written bar, and a following measure
// starts where the one before it ends.
struct Measure {
  std::uint64_t start;
  std::uint64_t end;
  // This is the length of one bar of `meter`, not an ordinal. It equals end - start except where
  // the triplet pulse plays a compound meter: 6/8 spans 2880 written ticks but is composed as 2/4
  // with a bar of 1920, a ratio of 3 to 2.
  std::uint64_t bar;
  TimeSignature meter;
};

// Turns the short table rows into the library's type so that a whole result is compared at once.
// The order is kept, so the same measures in another order do not match.
std::vector<ChartMeterMeasure> measures(std::vector<Measure> list) {
  std::vector<ChartMeterMeasure> out;
  for (const auto& m : list) out.push_back({m.start, m.end, m.bar, m.meter});
  return out;
}

TEST(ChartMeterError, DisplayTexts) {
  struct Case {
    ChartMeterError error;
    const char* display;
  };
  // The tick and span errors are built by hand here to pin their wording; the compose cases below
  // do not produce them. A meter is printed in its debug form and a pulse by its enumerator name.
  const Case cases[] = {
      {{E::UnsupportedRevision{2}}, "unsupported published chart-meter revision 2"},
      {{E::OutsidePolicy{{8, 8}}},
       "this written meter is outside the published fourteen-meter policy: TimeSignature { "
       "numerator: 8, denominator: 8 }"},
      {{E::PulseCannotPlay{{9, 8}, kEven}},
       "the declared style pulse EvenEighths cannot play written meter TimeSignature { "
       "numerator: 9, denominator: 8 }"},
      {{E::PulseCannotPlay{{3, 8}, kTriplet}},
       "the declared style pulse Triplet cannot play written meter TimeSignature { numerator: 3, "
       "denominator: 8 }"},
      {{E::GroupingNotAllowed{}},
       "authored grouping is not an allowed division of this written meter"},
      {{E::InexactResolution{}}, "tick resolution cannot represent this written meter exactly"},
      {{E::TickOutsideMeasure{4000, 3840}},
       "tick 4000 is outside the prepared composition measure of 3840 ticks"},
      {{E::TickOffGrid{7}}, "composition tick 7 is not exact on the written tick grid"},
      {{E::EmptySpan{}}, "composition span is empty or reversed"},
      {{E::CollapsedSpan{}}, "composition span collapses on the chosen written tick grid"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.display(), c.display);
    // The free function and the member must give the same text.
    EXPECT_EQ(fmt_chart_meter_error(c.error), c.display);
  }
}

// Every written meter of the policy under each pulse at 960 ticks per quarter.
TEST(ComposeChartMeter, FourteenMetersUnderEachPulse) {
  struct Case {
    TimeSignature meter;
    BeatGrouping pulse;
    std::optional<std::vector<Measure>> measures;  // nothing: the pulse cannot play it
    Groups groups;
  };
  // A meter may be split into simpler measures. 7/8 under even eighths becomes 2/4 (4 * 480 = 1920
  // ticks) and 3/8 (1440 ticks), ending at 3360. Splitting does not by itself produce groups: 3/2
  // becomes two 3/4 measures and its groups stay empty, while 5/8 stays one measure and still
  // reports {3, 2}.
  const std::vector<Case> cases{
      {{2, 2}, kEven, {{{0, 3840, 3840, {4, 4}}}}, {}},
      {{2, 2}, kTriplet, {{{0, 3840, 3840, {4, 4}}}}, {}},
      {{2, 4}, kEven, {{{0, 1920, 1920, {2, 4}}}}, {}},
      {{2, 4}, kTriplet, {{{0, 1920, 1920, {2, 4}}}}, {}},
      {{3, 2}, kEven, {{{0, 2880, 2880, {3, 4}}, {2880, 5760, 2880, {3, 4}}}}, {}},
      {{3, 2}, kTriplet, {{{0, 2880, 2880, {3, 4}}, {2880, 5760, 2880, {3, 4}}}}, {}},
      {{3, 4}, kEven, {{{0, 2880, 2880, {3, 4}}}}, {}},
      {{3, 4}, kTriplet, {{{0, 2880, 2880, {3, 4}}}}, {}},
      {{3, 8}, kEven, {{{0, 1440, 1440, {3, 8}}}}, {}},
      {{3, 8}, kTriplet, std::nullopt, {}},
      {{4, 4}, kEven, {{{0, 3840, 3840, {4, 4}}}}, {}},
      {{4, 4}, kTriplet, {{{0, 3840, 3840, {4, 4}}}}, {}},
      {{5, 4}, kEven, {{{0, 2880, 2880, {3, 4}}, {2880, 4800, 1920, {2, 4}}}}, {3, 2}},
      {{5, 4}, kTriplet, {{{0, 2880, 2880, {3, 4}}, {2880, 4800, 1920, {2, 4}}}}, {3, 2}},
      {{5, 8}, kEven, {{{0, 2400, 2400, {5, 8}}}}, {3, 2}},
      {{5, 8}, kTriplet, std::nullopt, {}},
      {{6, 4}, kEven, {{{0, 2880, 2880, {3, 4}}, {2880, 5760, 2880, {3, 4}}}}, {}},
      {{6, 4}, kTriplet, {{{0, 2880, 2880, {3, 4}}, {2880, 5760, 2880, {3, 4}}}}, {}},
      {{6, 8}, kEven, {{{0, 2880, 2880, {3, 4}}}}, {}},
      {{6, 8}, kTriplet, {{{0, 2880, 1920, {2, 4}}}}, {}},
      {{7, 4}, kEven, {{{0, 3840, 3840, {4, 4}}, {3840, 6720, 2880, {3, 4}}}}, {4, 3}},
      {{7, 4}, kTriplet, {{{0, 3840, 3840, {4, 4}}, {3840, 6720, 2880, {3, 4}}}}, {4, 3}},
      {{7, 8}, kEven, {{{0, 1920, 1920, {2, 4}}, {1920, 3360, 1440, {3, 8}}}}, {4, 3}},
      {{7, 8}, kTriplet, std::nullopt, {}},
      {{9, 8}, kEven, std::nullopt, {}},
      {{9, 8}, kTriplet, {{{0, 4320, 2880, {3, 4}}}}, {}},
      {{12, 8}, kEven, {{{0, 2880, 2880, {3, 4}}, {2880, 5760, 2880, {3, 4}}}}, {}},
      {{12, 8}, kTriplet, {{{0, 5760, 3840, {4, 4}}}}, {}},
  };
  for (const auto& c : cases) {
    const std::string name = fmt::format("{}/{} {}", c.meter.numerator, c.meter.denominator,
                                         beat_grouping_name(c.pulse));
    // The empty grouping asks for the default one, which is 3 + 2 for the meters in five and 4 + 3
    // for those in seven.
    auto composed = compose_chart_meter(c.meter.numerator, c.meter.denominator, 960, {}, 1, c.pulse);
    if (!c.measures) {
      ASSERT_FALSE(composed.has_value()) << name;
      // The error carries the meter as written together with the pulse, so a caller can name both.
      EXPECT_EQ(composed.error(), (ChartMeterError{E::PulseCannotPlay{c.meter, c.pulse}})) << name;
      continue;
    }
    // The streamed message is evaluated only when the check fails, so error() is not called on a
    // result that holds a value.
    ASSERT_TRUE(composed.has_value()) << name << ": " << composed.error().display();
    const ChartMeter& m = composed.value();
    EXPECT_EQ(m.measures, measures(*c.measures)) << name;
    EXPECT_EQ(m.groups, c.groups) << name;
    EXPECT_EQ(m.measure_ticks, c.measures->back().end) << name;
    // 3840 is a whole note at 960 ticks per quarter, so 7/8 gives 7 * 3840 / 8 = 3360. The length
    // stays in written ticks even under the triplet pulse, where the composed bar is shorter.
    EXPECT_EQ(m.measure_ticks, c.meter.numerator * 3840u / c.meter.denominator) << name;
    EXPECT_EQ(m.revision, 1u);
    EXPECT_EQ(m.pulse, c.pulse);
    EXPECT_EQ(m.meter, c.meter);
  }
}

TEST(ComposeChartMeter, AuthoredGroupingsOrderTheMeasures) {
  struct Case {
    TimeSignature meter;
    Groups groups;
    std::vector<Measure> measures;
  };
  // The first group decides which measure comes first: 7/8 as {3, 4} opens with 3/8 (1440 ticks)
  // and then 2/4. 5/8 is not split, so there {2, 3} changes the reported groups and leaves the
  // measure alone.
  const Case cases[] = {
      {{7, 8}, {3, 4}, {{0, 1440, 1440, {3, 8}}, {1440, 3360, 1920, {2, 4}}}},
      {{7, 8}, {4, 3}, {{0, 1920, 1920, {2, 4}}, {1920, 3360, 1440, {3, 8}}}},
      {{5, 4}, {2, 3}, {{0, 1920, 1920, {2, 4}}, {1920, 4800, 2880, {3, 4}}}},
      {{7, 4}, {3, 4}, {{0, 2880, 2880, {3, 4}}, {2880, 6720, 3840, {4, 4}}}},
      {{5, 8}, {2, 3}, {{0, 2400, 2400, {5, 8}}}},
  };
  for (const auto& c : cases) {
    auto composed =
        compose_chart_meter(c.meter.numerator, c.meter.denominator, 960, c.groups, 1, kEven);
    ASSERT_TRUE(composed.has_value()) << c.meter.debug();
    EXPECT_EQ(composed.value().groups, c.groups) << c.meter.debug();
    EXPECT_EQ(composed.value().measures, measures(c.measures)) << c.meter.debug();
  }
}

TEST(ComposeChartMeter, SmallResolution) {
  // At 24 ticks per quarter 3/2 lasts 144 ticks, split in two halves of 72. The triplet pulse
  // leaves this meter as it is.
  auto composed = compose_chart_meter(3, 2, 24, {}, 1, kTriplet);
  ASSERT_TRUE(composed.has_value());
  EXPECT_EQ(composed.value().measures,
            measures({{0, 72, 72, {3, 4}}, {72, 144, 72, {3, 4}}}));
}

// The checks run in the order revision, meter policy, resolution, pulse, grouping. Cases with two
// faults at once fix that order, so moving a check changes which error a caller sees.
TEST(ComposeChartMeter, RefusalsInOrder) {
  struct Case {
    const char* name;
    TimeSignature meter;
    std::uint16_t tpq;
    Groups groups;
    std::uint32_t revision;
    BeatGrouping pulse;
    ChartMeterError error;
  };
  // 3/8 at 25 ticks per quarter fails because an eighth would be 12.5 ticks. A grouping that adds
  // up to the numerator is not enough: {2, 2} in 4/4, {1, 4} in 5/4 and {3, 2, 2] in 7/8 all add
  // up and are refused.
  const std::vector<Case> cases{
      {"revision 2 before the meter", {13, 8}, 960, {}, 2, kEven, {E::UnsupportedRevision{2}}},
      {"revision 0", {4, 4}, 960, {}, 0, kEven, {E::UnsupportedRevision{0}}},
      {"8/8", {8, 8}, 960, {}, 1, kEven, {E::OutsidePolicy{{8, 8}}}},
      {"10/8", {10, 8}, 960, {}, 1, kEven, {E::OutsidePolicy{{10, 8}}}},
      {"11/8", {11, 8}, 960, {}, 1, kEven, {E::OutsidePolicy{{11, 8}}}},
      {"1/4", {1, 4}, 960, {}, 1, kEven, {E::OutsidePolicy{{1, 4}}}},
      {"4/8", {4, 8}, 960, {}, 1, kEven, {E::OutsidePolicy{{4, 8}}}},
      {"2/8", {2, 8}, 960, {}, 1, kEven, {E::OutsidePolicy{{2, 8}}}},
      {"13/8 before the resolution", {13, 8}, 25, {}, 1, kEven, {E::OutsidePolicy{{13, 8}}}},
      {"4/3", {4, 3}, 960, {}, 1, kEven, {E::OutsidePolicy{{4, 3}}}},
      {"3/8 at 25", {3, 8}, 25, {}, 1, kEven, {E::InexactResolution{}}},
      {"resolution 0", {4, 4}, 0, {}, 1, kEven, {E::InexactResolution{}}},
      {"resolution before the pulse", {9, 8}, 25, {}, 1, kEven, {E::InexactResolution{}}},
      {"pulse before the grouping", {9, 8}, 960, {3, 3, 3}, 1, kEven,
       {E::PulseCannotPlay{{9, 8}, kEven}}},
      {"4/4 with [2, 2]", {4, 4}, 960, {2, 2}, 1, kEven, {E::GroupingNotAllowed{}}},
      {"5/4 with [1, 4]", {5, 4}, 960, {1, 4}, 1, kEven, {E::GroupingNotAllowed{}}},
      {"5/4 with [3, 2, 0]", {5, 4}, 960, {3, 2, 0}, 1, kEven, {E::GroupingNotAllowed{}}},
      {"5/8 with [4, 3]", {5, 8}, 960, {4, 3}, 1, kEven, {E::GroupingNotAllowed{}}},
      {"7/8 with [3, 2, 2]", {7, 8}, 960, {3, 2, 2}, 1, kEven, {E::GroupingNotAllowed{}}},
      {"7/4 with [2, 3]", {7, 4}, 960, {2, 3}, 1, kTriplet, {E::GroupingNotAllowed{}}},
      {"6/8 with [3, 3]", {6, 8}, 960, {3, 3}, 1, kTriplet, {E::GroupingNotAllowed{}}},
  };
  for (const auto& c : cases) {
    auto composed = compose_chart_meter(c.meter.numerator, c.meter.denominator, c.tpq, c.groups,
                                        c.revision, c.pulse);
    ASSERT_FALSE(composed.has_value()) << c.name;
    EXPECT_EQ(composed.error(), c.error) << c.name << ": " << composed.error().display();
  }
}

}  // namespace
}  // namespace velloran::sequencer
