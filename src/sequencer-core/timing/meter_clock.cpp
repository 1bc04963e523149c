/*
 * Turns a time signature and an ordered list of meter changes into segments that map a tick to a
 * bar number and an offset inside that bar. build_meter_clock checks the points and numbers the
 * bars; lookups binary-search for the segment and leave the arithmetic to position_in. Slicing and
 * remapping do not edit segments: they turn the wanted ranges back into points and build a new
 * clock, so the result passes the same checks. A walk is set up by walk_clock and then advanced by
 * next_clock_segment until it returns nothing. The closing functions compare point lists, either
 * exactly or without the points that change nothing.
 */
#include "sequencer-core/timing/meter_clock.hpp"

#include <limits>
#include <type_traits>

#include <fmt/format.h>

#include "base/text.hpp"

namespace velloran::sequencer {
namespace {

using u128 = unsigned __int128;
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
constexpr std::string_view kPositionInvariant = "validated clock positions cannot overflow";

// Wraps one error alternative so that a function can return it directly, whatever value type its
// Result carries.
template <class V>
base::Unexpected<MeterMapError> fail(V variant) {
  return base::unexpected(MeterMapError{std::move(variant)});
}

[[maybe_unused]] std::string groups_debug(const std::vector<std::uint8_t>& groups) {
  return base::debug_list_of(groups, [](std::uint8_t g) { return fmt::format("{}", g); });
}

// Counts from the start of the segment and adds phase_ticks, because a segment may open inside a
// bar. With start_tick 1920, phase 480, bar_ticks 1920 and first_bar 1, tick 3840 has distance
// 2400, which is bar 2 at offset 480. The caller must pass a tick at or after start_tick, or the
// unsigned subtraction wraps.
base::Result<ClockPosition, MeterMapError> position_in(const MeterSegment& segment,
                                                      std::uint64_t tick) {
  // A large phase must not make the position fail, hence 128 bits.
  const u128 distance = static_cast<u128>(tick - segment.start_tick) + segment.phase_ticks;
  const u128 bar = static_cast<u128>(segment.first_bar) + distance / segment.bar_ticks;
  // The bar is summed in 128 bits so that this test sees the true value. The offset needs no such
  // test, being a remainder below bar_ticks.
  if (bar > kU64Max) return fail(MeterMapError::ArithmeticOverflow{});
  return ClockPosition{
      .groups = segment.groups,
      .unit_ticks = segment.unit_ticks,
      .bar_ticks = segment.bar_ticks,
      .offset_ticks = static_cast<std::uint64_t>(distance % segment.bar_ticks),
      .bar = static_cast<std::uint64_t>(bar),
      .meter = segment.meter,
  };
}

// For callers that have already picked the right segment. build_meter_clock computes the position
// at the end of every segment, and bar numbers never fall within a segment, so a failure here
// means a broken precondition and panics instead of reaching the user as an error.
ClockPosition validated_position(const MeterClock& clock, std::size_t index, std::uint64_t tick) {
  auto position = clock_position_in_segment(clock, index, tick);
  if (!position.has_value()) base::panic(kPositionInvariant);
  return position.value();
}

// Tests the limit before growing the list, so collecting over many spans stops at the first point
// too many.
base::Result<void, MeterMapError> push_point(std::vector<MeterPoint>& points, MeterPoint point) {
  if (points.size() >= kMaxMeterPoints) return fail(MeterMapError::TooManyMeterPoints{});
  points.push_back(std::move(point));
  return {};
}

// The points that rebuild start..end of `clock` with `start` placed at `base`.
base::Result<void, MeterMapError> collect_points(const MeterClock& clock, std::uint64_t start,
                                                 std::uint64_t end, std::uint64_t base,
                                                 std::vector<MeterPoint>& points) {
  const std::size_t index = clock_segment_index_at(clock, start);
  const ClockPosition first = validated_position(clock, index, start);
  // The segment in force at `start` may have begun earlier, so its stored phase does not fit here.
  // The offset of `start` inside its bar becomes the new phase: cutting 1920-tick bars at tick
  // 2400 gives phase 480.
  VL_TRY(push_point(points, MeterPoint{
                                .groups = {first.groups.begin(), first.groups.end()},
                                .start_tick = base,
                                .phase_ticks = first.offset_ticks,
                                .meter = first.meter,
                            }));
  for (std::size_t k = index + 1; k < clock.segments.size(); ++k) {
    const MeterSegment& segment = clock.segments[k];
    // `end` is exclusive. A change exactly at `end` takes no part in this range, and in a remap
    // its tick belongs to the next span.
    if (segment.start_tick >= end) break;
    // Cannot wrap or be zero: `index` is the last segment starting at or before `start`, so later
    // ones start after it. The new points therefore keep strictly increasing ticks.
    const std::uint64_t relative = segment.start_tick - start;
    // Compares against the remaining room, because adding first would wrap before it could be
    // tested.
    if (relative > kU64Max - base) return fail(MeterMapError::ArithmeticOverflow{});
    VL_TRY(push_point(points, MeterPoint{
                                  .groups = segment.groups,
                                  .start_tick = relative + base,
                                  .phase_ticks = segment.phase_ticks,
                                  .meter = segment.meter,
                              }));
  }
  return {};
}

}  // namespace

std::string_view beat_grouping_name(BeatGrouping grouping) {
  switch (grouping) {
    case BeatGrouping::EvenEighths:
      return "EvenEighths";
    case BeatGrouping::Triplet:
      return "Triplet";
  }
  // Reached only by a value that matches none of the cases above.
  return "BeatGrouping";
}

// Picks the message by the type held in the variant. The last branch asserts its type at compile
// time, so adding an alternative without a message breaks the build instead of printing the wrong
// text.
std::string MeterMapError::display() const {
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, InvalidMeter>) {
          return fmt::format("invalid time signature {}", e.meter.debug());
        } else if constexpr (std::is_same_v<E, ZeroResolution>) {
          return "quarter-note resolution must be nonzero";
        } else if constexpr (std::is_same_v<E, InexactResolution>) {
          return fmt::format("meter {} has fractional denominator-unit ticks at resolution {}",
                             e.meter.debug(), e.ticks_per_quarter);
        } else if constexpr (std::is_same_v<E, ZeroLength>) {
          return "timeline length must be nonzero";
        } else if constexpr (std::is_same_v<E, TooManyMeterPoints>) {
          return fmt::format("meter-point count exceeds {}", kMaxMeterPoints);
        } else if constexpr (std::is_same_v<E, PointOutOfRange>) {
          return fmt::format("meter point {} must start before timeline end {}", e.index,
                             e.length_ticks);
        } else if constexpr (std::is_same_v<E, UnorderedPoints>) {
          return fmt::format("meter points must have strictly increasing start ticks (point {})",
                             e.index);
        } else if constexpr (std::is_same_v<E, InvalidBeatGroups>) {
          return fmt::format("meter point {} groups must be positive and sum to the numerator",
                             e.index);
        } else if constexpr (std::is_same_v<E, InvalidPhase>) {
          return fmt::format("meter point {} phase {} must be less than bar length {}", e.index,
                             e.phase_ticks, e.bar_ticks);
        } else if constexpr (std::is_same_v<E, InvalidRange>) {
          return fmt::format("range {}..{} is outside timeline 0..{}", e.start, e.end,
                             e.length_ticks);
        } else if constexpr (std::is_same_v<E, InvalidSpanCount>) {
          return fmt::format("remapping needs 1..={} spans", kMaxRemapSpans);
        } else if constexpr (std::is_same_v<E, InvalidSpan>) {
          return fmt::format("remapping span {}: {}", e.index, e.reason);
        } else {
          static_assert(std::is_same_v<E, ArithmeticOverflow>);
          return "bar ordinal exceeds the integer timeline range";
        }
      },
      value);
}

// Same dispatch as display(), but names the alternative and its fields. Alternatives printed
// without fields are returned as a bare name.
std::string MeterMapError::debug() const {
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, InvalidMeter>) {
          return base::DebugStruct("InvalidMeter").field("meter", e.meter.debug()).finish();
        } else if constexpr (std::is_same_v<E, ZeroResolution>) {
          return "ZeroResolution";
        } else if constexpr (std::is_same_v<E, InexactResolution>) {
          return base::DebugStruct("InexactResolution")
              .field("meter", e.meter.debug())
              .field("ticks_per_quarter", e.ticks_per_quarter)
              .finish();
        } else if constexpr (std::is_same_v<E, ZeroLength>) {
          return "ZeroLength";
        } else if constexpr (std::is_same_v<E, TooManyMeterPoints>) {
          return "TooManyMeterPoints";
        } else if constexpr (std::is_same_v<E, PointOutOfRange>) {
          return base::DebugStruct("PointOutOfRange")
              .field("index", e.index)
              .field("length_ticks", e.length_ticks)
              .finish();
        } else if constexpr (std::is_same_v<E, UnorderedPoints>) {
          return base::DebugStruct("UnorderedPoints").field("index", e.index).finish();
        } else if constexpr (std::is_same_v<E, InvalidBeatGroups>) {
          return base::DebugStruct("InvalidBeatGroups").field("index", e.index).finish();
        } else if constexpr (std::is_same_v<E, InvalidPhase>) {
          return base::DebugStruct("InvalidPhase")
              .field("index", e.index)
              .field("phase_ticks", e.phase_ticks)
              .field("bar_ticks", e.bar_ticks)
              .finish();
        } else if constexpr (std::is_same_v<E, InvalidRange>) {
          return base::DebugStruct("InvalidRange")
              .field("start", e.start)
              .field("end", e.end)
              .field("length_ticks", e.length_ticks)
              .finish();
        } else if constexpr (std::is_same_v<E, InvalidSpanCount>) {
          return "InvalidSpanCount";
        } else if constexpr (std::is_same_v<E, InvalidSpan>) {
          return base::DebugStruct("InvalidSpan")
              .field("index", e.index)
              .field("reason", base::debug_string(e.reason))
              .finish();
        } else {
          static_assert(std::is_same_v<E, ArithmeticOverflow>);
          return "ArithmeticOverflow";
        }
      },
      value);
}

std::string fmt_meter_map_error(const MeterMapError& error) { return error.display(); }

// Derives tick lengths from the resolution: a whole note is four quarters, and the denominator
// divides it into units. 6/8 at 480 ticks per quarter gives 1920 / 8 = 240 per unit and 240 * 6 =
// 1440 per bar.
base::Result<MeterInfo, MeterMapError> meter_info(TimeSignature meter,
                                                 std::uint16_t ticks_per_quarter) {
  // Must come first, since the denominator is used as a divisor below.
  if (!time_signature_valid(meter)) return fail(MeterMapError::InvalidMeter{meter});
  if (ticks_per_quarter == 0) return fail(MeterMapError::ZeroResolution{});
  const std::uint64_t four_quarters = std::uint64_t{ticks_per_quarter} * 4;
  // Units have to be whole ticks, or bar lines would drift from the grid. At resolution 1 an
  // eighth would be 4 / 8 of a tick, so x/8 meters are refused.
  if (four_quarters % meter.denominator != 0) {
    return fail(MeterMapError::InexactResolution{meter, ticks_per_quarter});
  }
  const std::uint64_t unit = four_quarters / meter.denominator;
  return MeterInfo{.unit_ticks = unit, .bar_ticks = unit * meter.numerator};
}

// Validates the points in order and appends one segment per point, numbering bars as it goes. Each
// point is placed relative to the segment before it, so order matters, and the first problem found
// ends the build.
base::Result<MeterClock, MeterMapError> build_meter_clock(TimeSignature time_signature,
                                                         std::uint16_t ticks_per_quarter,
                                                         std::uint64_t length_ticks,
                                                         std::span<const MeterPoint> points,
                                                         std::uint64_t first_bar) {
  const MeterInfo initial = VL_TRY(meter_info(time_signature, ticks_per_quarter));
  if (length_ticks == 0) return fail(MeterMapError::ZeroLength{});
  // Without a point at tick 0 the opening ticks would have no segment, so one is made from
  // time_signature. It counts towards the limit, which leaves room for one point fewer.
  const bool canonical = points.empty() || points.front().start_tick != 0;
  if (points.size() + (canonical ? 1 : 0) > kMaxMeterPoints) {
    return fail(MeterMapError::TooManyMeterPoints{});
  }

  MeterClock clock{
      .segments = {},
      .length_ticks = length_ticks,
      .time_signature = time_signature,
      .ticks_per_quarter = ticks_per_quarter,
  };
  clock.segments.reserve(points.size() + (canonical ? 1 : 0));
  if (canonical) {
    clock.segments.push_back(MeterSegment{
        .groups = {},
        .start_tick = 0,
        .phase_ticks = 0,
        .meter = time_signature,
        .unit_ticks = initial.unit_ticks,
        .bar_ticks = initial.bar_ticks,
        .first_bar = first_bar,
    });
  }

  for (std::size_t i = 0; i < points.size(); ++i) {
    const MeterPoint& point = points[i];
    // A point at length_ticks itself is refused too, because its segment would cover no ticks.
    if (point.start_tick >= length_ticks) {
      return fail(MeterMapError::PointOutOfRange{i, length_ticks});
    }
    // Equal ticks are refused as well as descending ones. position_in and the binary search both
    // depend on strictly increasing starts.
    if (i > 0 && points[i - 1].start_tick >= point.start_tick) {
      return fail(MeterMapError::UnorderedPoints{i});
    }
    const MeterInfo info = VL_TRY(meter_info(point.meter, ticks_per_quarter));
    // An empty list means no explicit grouping and is accepted. Otherwise 7/8 takes {2, 2, 3},
    // which sums to 7, but not {4, 3, 0}, because a group may not be zero.
    if (!point.groups.empty()) {
      unsigned sum = 0;
      bool zero = false;
      for (std::uint8_t g : point.groups) {
        sum += g;
        zero = zero || g == 0;
      }
      if (point.groups.size() > point.meter.numerator || zero || sum != point.meter.numerator) {
        return fail(MeterMapError::InvalidBeatGroups{i});
      }
    }
    // A phase is an offset inside the point's own bar, so a full bar length is already out of
    // range.
    if (point.phase_ticks >= info.bar_ticks) {
      return fail(MeterMapError::InvalidPhase{i, point.phase_ticks, info.bar_ticks});
    }

    std::uint64_t bar = first_bar;
    // When the first point sits at tick 0 there is nothing to continue from, and it takes
    // first_bar as it is.
    if (!clock.segments.empty()) {
      const MeterSegment& previous = clock.segments.back();
      const ClockPosition at = VL_TRY(position_in(previous, point.start_tick));
      bar = at.bar;
      // The bar carries on only if the meter is unchanged and the phase equals the offset already
      // reached. Groups are left out on purpose of the rule: regrouping mid-bar does not start a
      // new bar.
      const bool continues = point.meter == previous.meter && point.phase_ticks == at.offset_ticks;
      // A change inside a bar cuts that bar short and opens the next one. In 4/4 with 1920-tick
      // bars, tick 2880 is bar 1 at offset 960: a 3/4 point there with phase 0 starts bar 2, while
      // a 4/4 point with phase 960 stays in bar 1. At offset 0 position_in has already moved on to
      // the new bar.
      if (at.offset_ticks != 0 && !continues) {
        if (at.bar == kU64Max) return fail(MeterMapError::ArithmeticOverflow{});
        bar = at.bar + 1;
      }
    }
    clock.segments.push_back(MeterSegment{
        .groups = point.groups,
        .start_tick = point.start_tick,
        .phase_ticks = point.phase_ticks,
        .meter = point.meter,
        .unit_ticks = info.unit_ticks,
        .bar_ticks = info.bar_ticks,
        .first_bar = bar,
    });
  }

  // Holds by construction, since either the canonical segment or a point at 0 is in front. Lookups
  // rely on it to find a segment for every tick.
  if (clock.segments.front().start_tick != 0) {
    base::panic("a nonempty clock has its canonical point at zero");
  }
  // Every tick up to the length must locate without overflow.
  VL_TRY(position_in(clock.segments.back(), length_ticks));
  return clock;
}

// Finds the first segment starting after `tick` and steps back one, so a tick equal to a segment's
// start belongs to that segment. With starts 0 and 1920, tick 1919 gives 0 and tick 1920 gives 1.
std::size_t clock_segment_index_at(const MeterClock& clock, std::uint64_t tick) {
  auto after = std::upper_bound(
      clock.segments.begin(), clock.segments.end(), tick,
      [](std::uint64_t t, const MeterSegment& segment) { return t < segment.start_tick; });
  // Covers an empty clock or a tick before the first segment, where stepping back would wrap. The
  // index 0 may then be unusable, which clock_position_in_segment checks.
  if (after == clock.segments.begin()) return 0;
  return static_cast<std::size_t>(after - clock.segments.begin()) - 1;
}

base::Result<ClockPosition, MeterMapError> clock_position_in_segment(const MeterClock& clock,
                                                                    std::size_t index,
                                                                    std::uint64_t tick) {
  // Guards the subtraction in position_in. There is no upper check: a tick past the segment's end
  // is still measured in that segment's meter, which significant_meter_points uses to ask where
  // the previous meter would have been.
  if (index >= clock.segments.size() || tick < clock.segments[index].start_tick) {
    return fail(MeterMapError::InvalidRange{tick, tick, clock.length_ticks});
  }
  return position_in(clock.segments[index], tick);
}

base::Result<ClockPosition, MeterMapError> locate_clock_position(const MeterClock& clock,
                                                                std::uint64_t tick) {
  // length_ticks itself is accepted, so the end of the timeline can be located like any other
  // tick.
  if (tick > clock.length_ticks) {
    return fail(MeterMapError::InvalidRange{tick, tick, clock.length_ticks});
  }
  return clock_position_in_segment(clock, clock_segment_index_at(clock, tick), tick);
}

// Cuts out start..end as a clock of its own whose ticks begin at 0, while bar numbers and the
// position inside the first bar are kept.
base::Result<MeterClock, MeterMapError> slice_meter_clock(const MeterClock& clock,
                                                         std::uint64_t start,
                                                         std::uint64_t end) {
  if (end < start || end > clock.length_ticks) {
    return fail(MeterMapError::InvalidRange{start, end, clock.length_ticks});
  }
  if (start == end) return fail(MeterMapError::ZeroLength{});
  const ClockPosition at = VL_TRY(locate_clock_position(clock, start));
  std::vector<MeterPoint> points;
  VL_TRY(collect_points(clock, start, end, 0, points));
  // Passing at.bar preserves the numbering: a slice from tick 2400 of 1920-tick bars starting at
  // bar 0 opens in bar 1 at offset 480.
  return build_meter_clock(at.meter, clock.ticks_per_quarter, end - start, points, at.bar);
}

// Builds the clock for a performance that plays source ranges in the given order, possibly
// repeated or skipped. All spans are checked before any points are collected, and bars are
// numbered afresh from 0.
base::Result<MeterClock, MeterMapError> remap_meter_clock(const MeterClock& clock,
                                                         std::span<const SpanMap> spans) {
  if (spans.empty() || spans.size() > kMaxRemapSpans) {
    return fail(MeterMapError::InvalidSpanCount{});
  }
  std::uint64_t performed = 0;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    const SpanMap& span = spans[i];
    if (span.source_end < span.source_start || span.source_end > clock.length_ticks) {
      return fail(MeterMapError::InvalidRange{span.source_start, span.source_end,
                                              clock.length_ticks});
    }
    if (span.source_end == span.source_start || span.performance_end <= span.performance_start) {
      return fail(
          MeterMapError::InvalidSpan{i, "source and performance spans must be nonempty"});
    }
    // Each span has to begin where the last one ended. Gaps would leave performed ticks without a
    // source, and overlaps would put the collected points out of order.
    if (span.performance_start != performed) {
      return fail(
          MeterMapError::InvalidSpan{i, "performance spans must be contiguous and start at zero"});
    }
    if (span.source_end - span.source_start != span.performance_end - span.performance_start) {
      return fail(MeterMapError::InvalidSpan{i, "source and performance lengths must match"});
    }
    performed = span.performance_end;
  }
  std::vector<MeterPoint> points;
  // Every span contributes a point at its start, even where nothing changes. If two spans are also
  // adjacent in the source, its phase equals the offset reached and the bar continues. A jump from
  // offset 960 to a source bar line gives phase 0 instead, and so starts a new bar.
  for (const SpanMap& span : spans) {
    VL_TRY(collect_points(clock, span.source_start, span.source_end, span.performance_start,
                          points));
  }
  // Not empty here: there is at least one span, and each adds at least one point, the first of
  // them at tick 0.
  const TimeSignature meter = points.front().meter;
  return build_meter_clock(meter, clock.ticks_per_quarter, performed, points, 0);
}

// The walk holds a pointer to the clock, so the clock must outlive it and stay unchanged. Looking
// up the segment once here lets later steps only move forward.
ClockWalk walk_clock(const MeterClock& clock, std::uint64_t from, std::uint64_t to) {
  return ClockWalk{
      .clock = &clock,
      .from = from,
      .to = to,
      .segment = clock_segment_index_at(clock, from),
  };
}

// Returns the next stretch lying in one bar and one segment, then moves `from` to its end. Walking
// 960..4000 over plain 1920-tick bars yields 960..1920, 1920..3840 and 3840..4000.
std::optional<ClockPiece> next_clock_segment(ClockWalk& walk) {
  const MeterClock& clock = *walk.clock;
  // Past the timeline there is nothing to walk; clamping also keeps every
  // piece nonempty.
  const std::uint64_t to = std::min(walk.to, clock.length_ticks);
  if (walk.from >= to) return std::nullopt;
  // A piece may have ended exactly on the next segment's start, so the index is brought up to date
  // before the position is taken.
  while (walk.segment + 1 < clock.segments.size() &&
         clock.segments[walk.segment + 1].start_tick <= walk.from) {
    ++walk.segment;
  }
  const ClockPosition at = validated_position(clock, walk.segment, walk.from);
  const std::uint64_t segment_end = walk.segment + 1 < clock.segments.size()
                                        ? clock.segments[walk.segment + 1].start_tick
                                        : clock.length_ticks;
  const std::uint64_t to_barline = at.bar_ticks - at.offset_ticks;
  // Saturates near the top of the tick range, where the bar line itself is not representable; the
  // segment end or `to` then limits the piece.
  const std::uint64_t bar_end =
      walk.from > kU64Max - to_barline ? kU64Max : walk.from + to_barline;
  const std::uint64_t end = std::min({segment_end, bar_end, to});
  ClockPiece piece{
      .groups = at.groups,
      .start_tick = walk.from,
      .end_tick = end,
      .unit_ticks = at.unit_ticks,
      .bar_ticks = at.bar_ticks,
      .offset_ticks = at.offset_ticks,
      .bar = at.bar,
      .meter = at.meter,
  };
  // Every bound in the minimum lies beyond `from`, so each call makes progress and the walk
  // terminates.
  walk.from = end;
  return piece;
}

// Lists the canonical segment as an explicit point at tick 0. Points carry no bar number, so
// rebuilding a clock that does not start at bar 0 needs first_bar passed separately.
std::vector<MeterPoint> meter_clock_points(const MeterClock& clock) {
  std::vector<MeterPoint> points;
  points.reserve(clock.segments.size());
  for (const MeterSegment& segment : clock.segments) {
    points.push_back(MeterPoint{
        .groups = segment.groups,
        .start_tick = segment.start_tick,
        .phase_ticks = segment.phase_ticks,
        .meter = segment.meter,
    });
  }
  return points;
}

// Strict comparison, element by element and in length; points without effect count as differences
// here.
bool meter_points_equal(std::span<const MeterPoint> a, std::span<const MeterPoint> b) {
  return std::ranges::equal(a, b);
}

// Drops the points that leave meter, groups and bar position as they were. `clock` must have been
// built from these same points, because they are matched to segments by index.
std::vector<MeterPoint> significant_meter_points(std::span<const MeterPoint> points,
                                                 const MeterClock& clock) {
  // A clock whose first point starts after tick 0 has the canonical segment
  // in front, so point i builds segment i + 1 and the segment it continues is
  // segment i. Comparing with that segment (and with the bar position there)
  // keeps a point that restarts the bar in an unchanged meter.
  const std::size_t shift = (points.empty() || points.front().start_tick != 0) ? 1 : 0;
  std::vector<MeterPoint> kept;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const MeterPoint& point = points[i];
    const std::size_t own = i + shift;
    bool redundant = false;
    // A point at tick 0 has no segment before it, so it is compared with what the canonical
    // segment would have held.
    if (own == 0) {
      redundant =
          point.meter == clock.time_signature && point.phase_ticks == 0 && point.groups.empty();
    } else if (own - 1 < clock.segments.size()) {
      const MeterSegment& previous = clock.segments[own - 1];
      if (point.meter == previous.meter && point.groups == previous.groups) {
        auto at = clock_position_in_segment(clock, own - 1, point.start_tick);
        // The point is redundant if its phase is where the previous segment would be anyway. With
        // 1920-tick bars a repeated 4/4 point at 1920 with phase 0 is dropped, but at 2880 with
        // phase 0 it restarts the bar and is kept.
        redundant = at.has_value() && at.value().offset_ticks == point.phase_ticks;
      }
    }
    if (!redundant) kept.push_back(point);
  }
  return kept;
}

// Each list is filtered against its own clock before comparing, so an extra point that changes
// nothing does not make two maps differ.
bool meter_maps_equivalent(std::span<const MeterPoint> a, const MeterClock& a_clock,
                           std::span<const MeterPoint> b, const MeterClock& b_clock) {
  return significant_meter_points(a, a_clock) == significant_meter_points(b, b_clock);
}

}  // namespace velloran::sequencer
