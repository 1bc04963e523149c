/*
 * Checks the clock that maps timeline ticks to bars and offsets when the meter changes along the
 * way. build_meter_clock turns an initial meter and a sorted list of meter points into segments,
 * and the other calls read that clock: they locate a tick, cut out a slice, rearrange spans into a
 * new clock, or walk a range piece by piece. A segment carries its start tick, the phase at which
 * it enters a bar, and the ordinal of its first bar, and positions are counted from those three.
 * The last tests cover which points can be dropped without changing the map.
 */
#include "sequencer-core/timing/meter_clock.hpp"

#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "printers.hpp"

namespace velloran::sequencer {
namespace {

using E = MeterMapError;
constexpr TimeSignature k44{4, 4};
constexpr TimeSignature k34{3, 4};
constexpr TimeSignature k24{2, 4};
// One 4/4 bar at 960 ticks per quarter, the resolution that clock_of uses.
constexpr std::uint64_t kBar = 3840;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// The phase says how far into a bar of `meter` the point starts; 0 starts a fresh bar. Empty
// groups mean that no beat grouping was given.
MeterPoint point(std::uint64_t start, TimeSignature meter, std::uint64_t phase = 0,
                 std::vector<std::uint8_t> groups = {}) {
  return MeterPoint{
      .groups = std::move(groups), .start_tick = start, .phase_ticks = phase, .meter = meter};
}

// Builds a clock for tests that expect success. The default timeline is eight 4/4 bars, 30720
// ticks, and points must start before its end.
MeterClock clock_of(std::vector<MeterPoint> points, std::uint64_t length = 8 * kBar,
                    std::uint64_t first_bar = 0, TimeSignature ts = k44) {
  auto clock = build_meter_clock(ts, 960, length, points, first_bar);
  // This is an EXPECT because gtest's ASSERT macros return without a value, which a function with
  // a result cannot do.
  EXPECT_TRUE(clock.has_value()) << clock.error().display();
  return clock.value();
}

// Collects the pieces of a range in order. The walk keeps its own position, so next_clock_segment
// is called until it returns nothing.
std::vector<ClockPiece> walk_all(const MeterClock& clock, std::uint64_t from, std::uint64_t to) {
  std::vector<ClockPiece> pieces;
  ClockWalk walk = walk_clock(clock, from, to);
  while (auto piece = next_clock_segment(walk)) pieces.push_back(*piece);
  return pieces;
}

TEST(MeterMapError, DisplayAndDebugTexts) {
  struct Case {
    MeterMapError error;
    const char* display;
    const char* debug;
  };
  // InvalidRange also reports a single tick that lies outside the timeline, with the tick as both
  // start and end, hence 15361..15361. The display text is for reading, while the debug text names
  // the error and its fields.
  const Case cases[] = {
      {{E::InvalidMeter{{7, 3}}},
       "invalid time signature TimeSignature { numerator: 7, denominator: 3 }",
       "InvalidMeter { meter: TimeSignature { numerator: 7, denominator: 3 } }"},
      {{E::ZeroResolution{}}, "quarter-note resolution must be nonzero", "ZeroResolution"},
      {{E::InexactResolution{{3, 8}, 25}},
       "meter TimeSignature { numerator: 3, denominator: 8 } has fractional denominator-unit "
       "ticks at resolution 25",
       "InexactResolution { meter: TimeSignature { numerator: 3, denominator: 8 }, "
       "ticks_per_quarter: 25 }"},
      {{E::ZeroLength{}}, "timeline length must be nonzero", "ZeroLength"},
      {{E::TooManyMeterPoints{}}, "meter-point count exceeds 65536", "TooManyMeterPoints"},
      {{E::PointOutOfRange{2, 7680}}, "meter point 2 must start before timeline end 7680",
       "PointOutOfRange { index: 2, length_ticks: 7680 }"},
      {{E::UnorderedPoints{1}},
       "meter points must have strictly increasing start ticks (point 1)",
       "UnorderedPoints { index: 1 }"},
      {{E::InvalidBeatGroups{0}},
       "meter point 0 groups must be positive and sum to the numerator",
       "InvalidBeatGroups { index: 0 }"},
      {{E::InvalidPhase{3, 4000, 3840}}, "meter point 3 phase 4000 must be less than bar length 3840",
       "InvalidPhase { index: 3, phase_ticks: 4000, bar_ticks: 3840 }"},
      {{E::InvalidRange{15361, 15361, 15360}}, "range 15361..15361 is outside timeline 0..15360",
       "InvalidRange { start: 15361, end: 15361, length_ticks: 15360 }"},
      {{E::InvalidSpanCount{}}, "remapping needs 1..=65536 spans", "InvalidSpanCount"},
      {{E::InvalidSpan{0, "performance spans must be contiguous and start at zero"}},
       "remapping span 0: performance spans must be contiguous and start at zero",
       "InvalidSpan { index: 0, reason: \"performance spans must be contiguous and start at "
       "zero\" }"},
      {{E::ArithmeticOverflow{}}, "bar ordinal exceeds the integer timeline range",
       "ArithmeticOverflow"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(fmt_meter_map_error(c.error), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
}

TEST(MeterInfo, UnitAndBarTicks) {
  struct Case {
    TimeSignature meter;
    std::uint16_t tpq;
    std::uint64_t unit;
    std::uint64_t bar;
  };
  // A unit is 4 * ticks per quarter / denominator, and a bar is that times the numerator. For 7/16
  // at 24 this gives 96 / 16 = 6 and 7 * 6 = 42. The 32/1 case gives a bar of 1228800 ticks, far
  // beyond 16 bits although the resolution itself is a 16-bit value.
  const Case cases[] = {
      {k44, 960, 960, 3840}, {{7, 16}, 24, 6, 42},   {{5, 32}, 24, 3, 15},
      {{6, 8}, 960, 480, 2880}, {{32, 1}, 9600, 38400, 1228800}, {{1, 32}, 24, 3, 3},
  };
  for (const auto& c : cases) {
    auto info = meter_info(c.meter, c.tpq);
    ASSERT_TRUE(info.has_value()) << c.meter.debug();
    EXPECT_EQ(info.value(), (MeterInfo{c.unit, c.bar})) << c.meter.debug();
  }
}

TEST(MeterInfo, Refusals) {
  struct Case {
    TimeSignature meter;
    std::uint16_t tpq;
    MeterMapError error;
  };
  // Together with the accepted cases above these mark the limits: a numerator of 32 passes while 0
  // and 33 fail, and a denominator of 32 passes while 64 fails. 3/8 at 25 is a valid meter, but
  // its unit would be 12.5 ticks.
  const Case cases[] = {
      {{3, 8}, 25, {E::InexactResolution{{3, 8}, 25}}},
      {{7, 3}, 960, {E::InvalidMeter{{7, 3}}}},
      {{0, 4}, 960, {E::InvalidMeter{{0, 4}}}},
      {{33, 4}, 960, {E::InvalidMeter{{33, 4}}}},
      {{4, 64}, 960, {E::InvalidMeter{{4, 64}}}},
      // The meter is judged before the resolution.
      {{4, 0}, 0, {E::InvalidMeter{{4, 0}}}},
      {k44, 0, {E::ZeroResolution{}}},
  };
  for (const auto& c : cases) {
    auto info = meter_info(c.meter, c.tpq);
    ASSERT_FALSE(info.has_value()) << c.meter.debug();
    EXPECT_EQ(info.error(), c.error) << info.error().debug();
  }
}

TEST(BuildMeterClock, NoPointsGivesOneCanonicalSegment) {
  const MeterClock clock = clock_of({}, 4 * kBar, 7);
  ASSERT_EQ(clock.segments.size(), 1u);
  // With no points the initial meter fills the timeline from tick 0. The last value is the ordinal
  // of the first bar, taken from the argument 7, so bars need not start at 0.
  EXPECT_EQ(clock.segments[0], (MeterSegment{{}, 0, 0, k44, 960, kBar, 7}));
  auto at = locate_clock_position(clock, 0);
  ASSERT_TRUE(at.has_value());
  EXPECT_EQ(at.value(), (ClockPosition{{}, 960, kBar, 0, 7, k44}));
}

TEST(BuildMeterClock, PointAtZeroReplacesTheCanonicalSegment) {
  const MeterClock clock = clock_of({point(0, k34)});
  ASSERT_EQ(clock.segments.size(), 1u);
  EXPECT_EQ(clock.segments[0].meter, k34);
  // The clock keeps the initial meter it was given, even when a point at 0 means that no segment
  // uses it. Code that needs the meter in force must read the segment.
  EXPECT_EQ(clock.time_signature, k44);
  // Tick 2880 is already bar 1 because the 3/4 point is in force; under 4/4 it would still be in
  // bar 0.
  EXPECT_EQ(locate_clock_position(clock, 2880).value().bar, 1u);
}

TEST(BuildMeterClock, FirstBarOfALaterPoint) {
  struct Case {
    MeterPoint point;
    std::uint64_t first_bar;
  };
  // A point inside a bar continues it only if its meter matches and its phase equals the offset
  // already reached, here 4000 - 3840 = 160. Otherwise the broken bar keeps its ordinal and the
  // point takes the next one.
  const Case cases[] = {
      {point(3840, k34), 1},       // on the barline
      {point(4000, k34), 2},       // 160 into bar 1: a new bar starts
      {point(4000, k44, 160), 1},  // same meter, same phase: bar 1 continues
      {point(4000, k44, 0), 2},    // same meter, new phase: a new bar
      {point(4000, k34, 160), 2},  // same phase, other meter: a new bar
  };
  for (const auto& c : cases) {
    const MeterClock clock = clock_of({c.point}, 8 * kBar, 0);
    ASSERT_EQ(clock.segments.size(), 2u);
    EXPECT_EQ(clock.segments[1].first_bar, c.first_bar) << c.point.meter.debug() << " at "
                                                       << c.point.start_tick;
  }
}

TEST(BuildMeterClock, ContinuedBarKeepsCountingFromItsPhase) {
  const MeterClock clock = clock_of({point(4000, k44, 160)});
  // 4000 + (3840 - 160) is the barline of bar 2 as without the point.
  EXPECT_EQ(locate_clock_position(clock, 7679).value().bar, 1u);
  // Counted from the segment, (7680 - 4000) + 160 = 3840 is one full bar after first_bar 1, so the
  // tick is bar 2 at offset 0.
  EXPECT_EQ(locate_clock_position(clock, 7680).value().bar, 2u);
  EXPECT_EQ(locate_clock_position(clock, 7680).value().offset_ticks, 0u);
}

TEST(BuildMeterClock, Refusals) {
  struct Case {
    const char* name;
    std::vector<MeterPoint> points;
    std::uint64_t length;
    MeterMapError error;
  };
  const std::vector<std::uint8_t> nine_ones(9, 1);
  // The index in an error is the position in the caller's list, not the segment number: a lone bad
  // point at tick 960 is reported as 0 although a segment for the initial meter would come before
  // it. Groups {0, 8} add up to 8 and still fail, since a group of zero is refused.
  const Case cases[] = {
      {"zero length", {}, 0, {E::ZeroLength{}}},
      {"start at the end", {point(kBar, k34)}, kBar, {E::PointOutOfRange{0, kBar}}},
      {"equal starts", {point(0, k44), point(960, k34), point(960, k24)}, kBar,
       {E::UnorderedPoints{2}}},
      {"decreasing", {point(1920, k34), point(960, k24)}, kBar, {E::UnorderedPoints{1}}},
      {"bad meter", {point(960, {5, 6})}, kBar, {E::InvalidMeter{{5, 6}}}},
      {"groups too large", {point(960, {8, 8}, 0, {3, 3, 3})}, kBar, {E::InvalidBeatGroups{0}}},
      {"zero group", {point(960, {8, 8}, 0, {0, 8})}, kBar, {E::InvalidBeatGroups{0}}},
      {"nine groups", {point(960, {8, 8}, 0, nine_ones)}, kBar, {E::InvalidBeatGroups{0}}},
      {"groups too small", {point(0, k44), point(960, {8, 8}, 0, {3, 3})}, kBar,
       {E::InvalidBeatGroups{1}}},
      {"phase at bar length", {point(960, k34, 2880)}, kBar, {E::InvalidPhase{0, 2880, 2880}}},
  };
  for (const auto& c : cases) {
    auto clock = build_meter_clock(k44, 960, c.length, c.points, 0);
    ASSERT_FALSE(clock.has_value()) << c.name;
    EXPECT_EQ(clock.error(), c.error) << c.name << ": " << clock.error().debug();
  }
}

TEST(BuildMeterClock, ValidBeatGroupsAndLastPhase) {
  // No point starts at 0, so segment 0 is the initial 4/4 and point i becomes segment i + 1. Phase
  // 2879 is the largest that a 3/4 bar of 2880 ticks allows.
  const MeterClock clock = clock_of({point(960, {8, 8}, 0, {3, 3, 2}), point(1920, k34, 2879)});
  EXPECT_EQ(clock.segments[1].groups, (std::vector<std::uint8_t>{3, 3, 2}));
  EXPECT_EQ(clock.segments[2].phase_ticks, 2879u);
}

TEST(BuildMeterClock, InitialMeterErrorsComeFirst) {
  // The length is 0 as well, so this shows that the initial meter is judged before the timeline.
  auto clock = build_meter_clock({3, 8}, 25, 0, {}, 0);
  ASSERT_FALSE(clock.has_value());
  EXPECT_EQ(clock.error(), (MeterMapError{E::InexactResolution{{3, 8}, 25}}));
}

TEST(BuildMeterClock, MeterPointLimit) {
  std::vector<MeterPoint> points;
  // Points 960 ticks apart in 1/4 start exactly one bar after each other, so the starts are
  // strictly increasing and the limit is the one thing under test.
  for (std::uint64_t i = 0; i < kMaxMeterPoints; ++i) points.push_back(point(i * 960, TimeSignature{1, 4}));
  const std::uint64_t length = kMaxMeterPoints * 960;
  // Starting at 0 the points need no canonical segment and fit exactly.
  auto fits = build_meter_clock(k44, 960, length, points, 0);
  ASSERT_TRUE(fits.has_value()) << fits.error().display();
  EXPECT_EQ(fits.value().segments.size(), kMaxMeterPoints);
  // Shifted by one tick they need the canonical segment too.
  for (auto& p : points) p.start_tick += 1;
  auto too_many = build_meter_clock(k44, 960, length + 1, points, 0);
  ASSERT_FALSE(too_many.has_value());
  EXPECT_EQ(too_many.error(), (MeterMapError{E::TooManyMeterPoints{}}));
}

TEST(BuildMeterClock, BarOrdinalOverflow) {
  // The end of the timeline must be locatable.
  auto fits = build_meter_clock(k44, 960, kBar - 1, {}, kMax);
  EXPECT_TRUE(fits.has_value());
  auto overflows = build_meter_clock(k44, 960, kBar, {}, kMax);
  ASSERT_FALSE(overflows.has_value());
  EXPECT_EQ(overflows.error(), (MeterMapError{E::ArithmeticOverflow{}}));
  // A point 160 into the last possible bar would open bar 2^64.
  auto point_overflows = build_meter_clock(k44, 960, kBar - 1, {{point(160, k34)}}, kMax);
  ASSERT_FALSE(point_overflows.has_value());
  EXPECT_EQ(point_overflows.error(), (MeterMapError{E::ArithmeticOverflow{}}));
}

TEST(LocateClockPosition, EndOfTimelineAndBeyond) {
  // Two 3/4 bars follow the 4/4 bar, so the timeline ends at 3840 + 5760 = 9600.
  const MeterClock clock = clock_of({point(3840, k34, 0, {1, 2})}, 3840 + 2 * 2880);
  auto end = locate_clock_position(clock, clock.length_ticks);
  ASSERT_TRUE(end.has_value());
  const std::vector<std::uint8_t> groups{1, 2};
  // The end tick itself can be located: it is the barline after the last bar, 1 + 5760 / 2880 =
  // bar 3 at offset 0, and it still reports the meter and groups of the last segment.
  EXPECT_EQ(end.value(), (ClockPosition{groups, 960, 2880, 0, 3, k34}));
  auto beyond = locate_clock_position(clock, clock.length_ticks + 1);
  ASSERT_FALSE(beyond.has_value());
  EXPECT_EQ(beyond.error().display(), "range 9601..9601 is outside timeline 0..9600");
}

TEST(LocateClockPosition, SegmentLookup) {
  const MeterClock clock = clock_of({point(3840, k34), point(6720, k24)});
  struct Case {
    std::uint64_t tick;
    std::size_t segment;
    std::uint64_t bar;
    std::uint64_t offset;
  };
  // A tick where two segments meet belongs to the later one: 3839 is the last tick of segment 0
  // and 3840 the first of segment 1. Tick 8640 is 1920 past 6720, one full 2/4 bar, so it is bar 3
  // in the same segment.
  const Case cases[] = {
      {0, 0, 0, 0},       {3839, 0, 0, 3839}, {3840, 1, 1, 0},
      {6719, 1, 1, 2879}, {6720, 2, 2, 0},    {8640, 2, 3, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clock_segment_index_at(clock, c.tick), c.segment) << c.tick;
    auto at = locate_clock_position(clock, c.tick);
    ASSERT_TRUE(at.has_value());
    EXPECT_EQ(at.value().bar, c.bar) << c.tick;
    EXPECT_EQ(at.value().offset_ticks, c.offset) << c.tick;
  }
  // Counting a tick in a segment that starts after it is refused.
  EXPECT_FALSE(clock_position_in_segment(clock, 2, 100).has_value());
  // The segments are numbered 0 to 2, so 3 is past the last one and is refused whatever the tick.
  EXPECT_FALSE(clock_position_in_segment(clock, 3, 8000).has_value());
  // A segment may count ticks past its own end.
  EXPECT_EQ(clock_position_in_segment(clock, 0, 4000).value().bar, 1u);
}

TEST(SliceMeterClock, KeepsBarOrdinalsAndPhase) {
  const MeterClock clock = clock_of({point(6 * kBar, k34)}, 6 * kBar + 4 * 2880);
  // The slice starts 960 ticks into bar 5. Its first segment is moved to tick 0 and keeps that
  // offset as its phase, and the 3/4 segment moves to 3840 - 960 = 2880. The ordinals 5 and 6
  // carry over, so a slice still names bars as the full timeline does.
  auto slice = slice_meter_clock(clock, 5 * kBar + 960, 6 * kBar + 2880);
  ASSERT_TRUE(slice.has_value()) << slice.error().display();
  const MeterClock& s = slice.value();
  EXPECT_EQ(s.length_ticks, kBar - 960 + 2880);
  EXPECT_EQ(s.time_signature, k44);
  ASSERT_EQ(s.segments.size(), 2u);
  EXPECT_EQ(s.segments[0], (MeterSegment{{}, 0, 960, k44, 960, kBar, 5}));
  EXPECT_EQ(s.segments[1], (MeterSegment{{}, kBar - 960, 0, k34, 960, 2880, 6}));
  auto zero = locate_clock_position(s, 0);
  EXPECT_EQ(zero.value().bar, 5u);
  EXPECT_EQ(zero.value().offset_ticks, 960u);

  // The end is exclusive. The 3/4 segment starts exactly there, so it is not part of the slice.
  auto on_bar = slice_meter_clock(clock, 5 * kBar, 6 * kBar);
  ASSERT_TRUE(on_bar.has_value());
  EXPECT_EQ(locate_clock_position(on_bar.value(), 0).value().bar, 5u);
  EXPECT_EQ(on_bar.value().segments.size(), 1u);
}

TEST(SliceMeterClock, Refusals) {
  const MeterClock clock = clock_of({}, 2 * kBar);
  struct Case {
    std::uint64_t start;
    std::uint64_t end;
    MeterMapError error;
  };
  // An empty range inside the timeline counts as zero length, while a reversed range or one past
  // the end is an invalid range. Callers can tell the two apart by the error type.
  const Case cases[] = {
      {100, 100, {E::ZeroLength{}}},
      {200, 100, {E::InvalidRange{200, 100, 2 * kBar}}},
      {0, 2 * kBar + 1, {E::InvalidRange{0, 2 * kBar + 1, 2 * kBar}}},
  };
  for (const auto& c : cases) {
    auto slice = slice_meter_clock(clock, c.start, c.end);
    ASSERT_FALSE(slice.has_value());
    EXPECT_EQ(slice.error(), c.error) << slice.error().debug();
  }
}

TEST(RemapMeterClock, ConcatenatesSourceRanges) {
  // Bar 0 in 4/4, bars 1.. in 3/4; the performance plays bar 0 twice, then
  // half a 3/4 bar starting inside it.
  const MeterClock clock = clock_of({point(kBar, k34)}, kBar + 2 * 2880);
  // A span reads source start, source end, performance start, performance end. The performance
  // sides must join without gaps, while the source sides may repeat or jump.
  const std::vector<SpanMap> spans{
      {0, kBar, 0, kBar},
      {0, kBar, kBar, 2 * kBar},
      {kBar + 960, kBar + 2880, 2 * kBar, 2 * kBar + 1920},
  };
  auto remapped = remap_meter_clock(clock, spans);
  ASSERT_TRUE(remapped.has_value()) << remapped.error().display();
  const MeterClock& r = remapped.value();
  EXPECT_EQ(r.length_ticks, 2 * kBar + 1920);
  EXPECT_EQ(r.time_signature, k44);
  // Bars are numbered anew along the performance, unlike in a slice: the second pass over source
  // bar 0 is bar 1. The third span enters the 3/4 bar 960 ticks in, so its segment has phase 960
  // and plays the remaining 1920 ticks.
  const std::vector<MeterSegment> expected{
      {{}, 0, 0, k44, 960, kBar, 0},
      {{}, kBar, 0, k44, 960, kBar, 1},
      {{}, 2 * kBar, 960, k34, 960, 2880, 2},
  };
  EXPECT_EQ(r.segments, expected);
}

TEST(RemapMeterClock, Refusals) {
  const MeterClock clock = clock_of({}, 2 * kBar);
  struct Case {
    const char* name;
    std::vector<SpanMap> spans;
    MeterMapError error;
  };
  // A source outside the timeline or reversed is reported as a range error, the other faults as a
  // span error with the index of the span. {0, 100, 0, 0} also has unequal lengths, but the empty
  // side is reported first.
  const Case cases[] = {
      {"no spans", {}, {E::InvalidSpanCount{}}},
      {"reversed source", {{200, 100, 0, 100}}, {E::InvalidRange{200, 100, 2 * kBar}}},
      {"source past the end", {{0, 2 * kBar + 1, 0, 2 * kBar + 1}},
       {E::InvalidRange{0, 2 * kBar + 1, 2 * kBar}}},
      {"empty source", {{0, 100, 0, 100}, {100, 100, 100, 100}},
       {E::InvalidSpan{1, "source and performance spans must be nonempty"}}},
      {"empty performance", {{0, 100, 0, 0}},
       {E::InvalidSpan{0, "source and performance spans must be nonempty"}}},
      {"starts at 10", {{0, 100, 10, 110}},
       {E::InvalidSpan{0, "performance spans must be contiguous and start at zero"}}},
      {"gap", {{0, 100, 0, 100}, {0, 100, 101, 201}},
       {E::InvalidSpan{1, "performance spans must be contiguous and start at zero"}}},
      {"lengths", {{0, 100, 0, 99}},
       {E::InvalidSpan{0, "source and performance lengths must match"}}},
  };
  for (const auto& c : cases) {
    auto remapped = remap_meter_clock(clock, c.spans);
    ASSERT_FALSE(remapped.has_value()) << c.name;
    EXPECT_EQ(remapped.error(), c.error) << c.name << ": " << remapped.error().debug();
  }
  // From the second one on, these spans do not join up, since each starts at performance tick 0.
  // Getting the count error shows that the number of spans is checked before their contents.
  const std::vector<SpanMap> too_many(kMaxRemapSpans + 1, SpanMap{0, 1, 0, 1});
  auto remapped = remap_meter_clock(clock, too_many);
  ASSERT_FALSE(remapped.has_value());
  EXPECT_EQ(remapped.error(), (MeterMapError{E::InvalidSpanCount{}}));
}

TEST(WalkClock, SplitsAtBarlinesAndMeterChanges) {
  const MeterClock clock = clock_of({point(1920, k24), point(3840, k34, 0, {2, 1})}, 9600);
  const std::vector<std::uint8_t> g21{2, 1};
  // A piece ends at the next barline, the next meter change or the end of the range, whichever
  // comes first. The first starts at offset 1000 and is cut at 1920 by the 2/4 point, and the last
  // stops at 9000 although its bar runs to 9600. A piece carries the full bar length even when it
  // covers part of the bar.
  const std::vector<ClockPiece> expected{
      {{}, 1000, 1920, 960, kBar, 1000, 0, k44},
      {{}, 1920, 3840, 960, 1920, 0, 1, k24},
      {g21, 3840, 6720, 960, 2880, 0, 2, k34},
      {g21, 6720, 9000, 960, 2880, 0, 3, k34},
  };
  EXPECT_EQ(walk_all(clock, 1000, 9000), expected);
}

TEST(WalkClock, HalfBarMeterChangeGivesTwoPieces) {
  // The 2/4 point falls halfway through bar 0. That bar is left at 1920 ticks, and the new meter
  // starts bar 1 and not a second half of bar 0.
  const MeterClock clock = clock_of({point(1920, k24)}, kBar);
  const auto pieces = walk_all(clock, 0, kBar);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].meter, k44);
  EXPECT_EQ(pieces[0].end_tick, 1920u);
  EXPECT_EQ(pieces[1].meter, k24);
  EXPECT_EQ(pieces[1].start_tick, 1920u);
  EXPECT_EQ(pieces[1].bar, 1u);
}

TEST(WalkClock, StopsAtTheTimelineEnd) {
  const MeterClock clock = clock_of({}, kBar + 100);
  // An end beyond the timeline is cut to its length, 3940 ticks, and is not an error. That leaves
  // 3000..3840 up to the barline and 3840..3940 after it.
  const auto pieces = walk_all(clock, 3000, kMax);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].end_tick, kBar);
  EXPECT_EQ(pieces[1].start_tick, kBar);
  EXPECT_EQ(pieces[1].end_tick, kBar + 100);
  EXPECT_TRUE(walk_all(clock, 500, 500).empty());
  // The end tick can be located, but no piece starts there, so a walk from it gives nothing.
  EXPECT_TRUE(walk_all(clock, kBar + 100, kMax).empty());
}

TEST(MeterPoints, Equality) {
  // Each unequal case below changes one field, or leaves the list empty. Groups are compared in
  // order, so {2, 1} differs from {1, 2} although both sum to 3.
  const std::vector<MeterPoint> a{point(960, k34, 0, {1, 2})};
  EXPECT_TRUE(meter_points_equal(a, a));
  EXPECT_FALSE(meter_points_equal(a, std::vector<MeterPoint>{point(960, k34, 0, {2, 1})}));
  EXPECT_FALSE(meter_points_equal(a, std::vector<MeterPoint>{point(960, k34, 1, {1, 2})}));
  EXPECT_FALSE(meter_points_equal(a, std::vector<MeterPoint>{point(961, k34, 0, {1, 2})}));
  EXPECT_FALSE(meter_points_equal(a, std::vector<MeterPoint>{point(960, {3, 8}, 0, {1, 2})}));
  EXPECT_FALSE(meter_points_equal(a, {}));
}

TEST(MeterPoints, SignificantPointsDropOnlyWhatChangesNothing) {
  struct Case {
    const char* name;
    std::vector<MeterPoint> points;
    std::vector<MeterPoint> significant;
  };
  // A point is dropped when the bar count would run on the same without it: same meter, same
  // groups, and a phase equal to the offset already reached. In the 3/4 case the point at 3000
  // lies 120 past the barline at 2880, so phase 120 is redundant and phase 0 is not.
  const Case cases[] = {
      {"initial meter at zero", {point(0, k44), point(3840, k34)}, {point(3840, k34)}},
      {"initial meter with groups", {point(0, k44, 0, {2, 2})}, {point(0, k44, 0, {2, 2})}},
      {"initial meter with phase", {point(0, k44, 100)}, {point(0, k44, 100)}},
      {"other initial meter", {point(0, k34)}, {point(0, k34)}},
      {"same meter on a barline", {point(0, k34), point(2880, k34)}, {point(0, k34)}},
      {"same meter continuing a bar", {point(0, k34), point(3000, k34, 120)}, {point(0, k34)}},
      {"same meter, new phase",
       {point(0, k34), point(3000, k34, 0)},
       {point(0, k34), point(3000, k34, 0)}},
      {"new groups",
       {point(0, k34), point(2880, k34, 0, {2, 1})},
       {point(0, k34), point(2880, k34, 0, {2, 1})}},
      {"barline in the initial meter", {point(3840, k44)}, {}},
      // Without a point at zero the first point follows the canonical
      // segment: restarting the bar off its barline changes the map.
      {"bar restart in the initial meter", {point(4000, k44)}, {point(4000, k44)}},
      {"continuing the initial meter", {point(4000, k44, 160)}, {}},
      {"second point after a canonical segment",
       {point(3840, k34), point(6720, k34)},
       {point(3840, k34)}},
  };
  for (const auto& c : cases) {
    const MeterClock clock = clock_of(c.points);
    EXPECT_EQ(significant_meter_points(c.points, clock), c.significant) << c.name;
    // The shortened list must build a clock of its own over the same timeline, which is then
    // compared with the full one.
    const MeterClock reduced = clock_of(c.significant);
    EXPECT_TRUE(meter_maps_equivalent(c.points, clock, c.significant, reduced)) << c.name;
    // Dropping points never changes where bars fall.
    for (std::uint64_t tick = 0; tick <= clock.length_ticks; tick += 120) {
      // The position includes meter and groups as well as bar and offset, so a dropped change of
      // grouping would show up here too. The loop includes the end tick, which can be located like
      // the others.
      EXPECT_EQ(locate_clock_position(clock, tick).value(),
                locate_clock_position(reduced, tick).value())
          << c.name << " at " << tick;
    }
  }
}

TEST(MeterPoints, EquivalenceTellsDifferentMapsApart) {
  const std::vector<MeterPoint> a{point(3840, k34)};
  // The first point is the same as in `a`, so the maps differ only from tick 6720 on. Comparing in
  // both orders shows that an extra point is noticed on either side.
  const std::vector<MeterPoint> b{point(3840, k34), point(6720, k24)};
  // The bars fall where they do in `a`; the grouping alone makes the maps different.
  const std::vector<MeterPoint> c{point(3840, k34, 0, {1, 2})};
  const MeterClock ca = clock_of(a), cb = clock_of(b), cc = clock_of(c);
  EXPECT_FALSE(meter_maps_equivalent(a, ca, b, cb));
  EXPECT_FALSE(meter_maps_equivalent(b, cb, a, ca));
  EXPECT_FALSE(meter_maps_equivalent(a, ca, c, cc));
  const std::vector<MeterPoint> none;
  // Both points restate what the initial 4/4 already does, one at tick 0 and one on a barline, so
  // the map equals one built without points.
  const std::vector<MeterPoint> redundant{point(0, k44), point(3840, k44)};
  EXPECT_TRUE(meter_maps_equivalent(none, clock_of(none), redundant, clock_of(redundant)));
}

TEST(BeatGrouping, Names) {
  // The chart-meter error for an unplayable pulse shows the same names, so renaming one changes
  // that message too.
  EXPECT_EQ(beat_grouping_name(BeatGrouping::EvenEighths), "EvenEighths");
  EXPECT_EQ(beat_grouping_name(BeatGrouping::Triplet), "Triplet");
}

}  // namespace
}  // namespace velloran::sequencer
