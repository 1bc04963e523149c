#pragma once

// The meter clock: validated meter segments over the tick timeline with bar
// ordinals. It locates ticks, slices ranges, remaps through performed spans
// and walks bar pieces.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "sequencer-core/model/time_signature.hpp"
#include "sequencer-core/timing/span_map.hpp"

namespace velloran::sequencer {

// Most meter points (and segments) one clock may hold.
inline constexpr std::size_t kMaxMeterPoints = 65536;
// Most spans one remapping may take.
inline constexpr std::size_t kMaxRemapSpans = 65536;

// Where a new meter, bar phase or beat grouping takes effect.
struct MeterPoint {
  std::vector<std::uint8_t> groups;  // beat groups in denominator units; empty: none authored
  std::uint64_t start_tick = 0;
  std::uint64_t phase_ticks = 0;  // offset into its bar at start_tick (a pickup)
  TimeSignature meter;

  friend bool operator==(const MeterPoint&, const MeterPoint&) = default;
};

struct MeterSegment {
  std::vector<std::uint8_t> groups;
  std::uint64_t start_tick = 0;
  std::uint64_t phase_ticks = 0;
  TimeSignature meter;
  std::uint64_t unit_ticks = 0;
  std::uint64_t bar_ticks = 0;
  std::uint64_t first_bar = 0;  // ordinal of the bar that contains start_tick

  friend bool operator==(const MeterSegment&, const MeterSegment&) = default;
};

struct MeterClock {
  std::vector<MeterSegment> segments;  // at least one; the first starts at tick 0
  std::uint64_t length_ticks = 0;
  TimeSignature time_signature;  // the meter given for tick 0
  std::uint16_t ticks_per_quarter = 0;

  friend bool operator==(const MeterClock&, const MeterClock&) = default;
};

// A tick located on a clock. `groups` borrows from the clock's segment.
struct ClockPosition {
  std::span<const std::uint8_t> groups;
  std::uint64_t unit_ticks = 0;
  std::uint64_t bar_ticks = 0;
  std::uint64_t offset_ticks = 0;  // from the start of the bar, < bar_ticks
  std::uint64_t bar = 0;
  TimeSignature meter;

  friend bool operator==(const ClockPosition& a, const ClockPosition& b) {
    return std::ranges::equal(a.groups, b.groups) && a.unit_ticks == b.unit_ticks &&
           a.bar_ticks == b.bar_ticks && a.offset_ticks == b.offset_ticks && a.bar == b.bar &&
           a.meter == b.meter;
  }
};

// One item of the bar walker: lies inside one bar of one segment.
struct ClockPiece {
  std::span<const std::uint8_t> groups;
  std::uint64_t start_tick = 0;
  std::uint64_t end_tick = 0;  // exclusive
  std::uint64_t unit_ticks = 0;
  std::uint64_t bar_ticks = 0;
  std::uint64_t offset_ticks = 0;  // of start_tick within its bar
  std::uint64_t bar = 0;
  TimeSignature meter;

  friend bool operator==(const ClockPiece& a, const ClockPiece& b) {
    return std::ranges::equal(a.groups, b.groups) && a.start_tick == b.start_tick &&
           a.end_tick == b.end_tick && a.unit_ticks == b.unit_ticks &&
           a.bar_ticks == b.bar_ticks && a.offset_ticks == b.offset_ticks && a.bar == b.bar &&
           a.meter == b.meter;
  }
};

// How a style pulse divides a beat (stored codes 0 and 1).
enum class BeatGrouping : std::uint8_t { EvenEighths = 0, Triplet = 1 };

// The variant name ("EvenEighths", "Triplet").
std::string_view beat_grouping_name(BeatGrouping grouping);

struct MeterMapError {
  struct InvalidMeter {
    TimeSignature meter;
    friend bool operator==(const InvalidMeter&, const InvalidMeter&) = default;
  };
  struct ZeroResolution {
    friend bool operator==(const ZeroResolution&, const ZeroResolution&) = default;
  };
  struct InexactResolution {
    TimeSignature meter;
    std::uint16_t ticks_per_quarter = 0;
    friend bool operator==(const InexactResolution&, const InexactResolution&) = default;
  };
  struct ZeroLength {
    friend bool operator==(const ZeroLength&, const ZeroLength&) = default;
  };
  struct TooManyMeterPoints {
    friend bool operator==(const TooManyMeterPoints&, const TooManyMeterPoints&) = default;
  };
  struct PointOutOfRange {
    std::size_t index = 0;
    std::uint64_t length_ticks = 0;
    friend bool operator==(const PointOutOfRange&, const PointOutOfRange&) = default;
  };
  struct UnorderedPoints {
    std::size_t index = 0;
    friend bool operator==(const UnorderedPoints&, const UnorderedPoints&) = default;
  };
  struct InvalidBeatGroups {
    std::size_t index = 0;
    friend bool operator==(const InvalidBeatGroups&, const InvalidBeatGroups&) = default;
  };
  struct InvalidPhase {
    std::size_t index = 0;
    std::uint64_t phase_ticks = 0;
    std::uint64_t bar_ticks = 0;
    friend bool operator==(const InvalidPhase&, const InvalidPhase&) = default;
  };
  struct InvalidRange {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::uint64_t length_ticks = 0;
    friend bool operator==(const InvalidRange&, const InvalidRange&) = default;
  };
  struct InvalidSpanCount {
    friend bool operator==(const InvalidSpanCount&, const InvalidSpanCount&) = default;
  };
  struct InvalidSpan {
    std::size_t index = 0;
    std::string_view reason;  // static text
    friend bool operator==(const InvalidSpan&, const InvalidSpan&) = default;
  };
  struct ArithmeticOverflow {
    friend bool operator==(const ArithmeticOverflow&, const ArithmeticOverflow&) = default;
  };

  using Value = std::variant<InvalidMeter, ZeroResolution, InexactResolution, ZeroLength,
                             TooManyMeterPoints, PointOutOfRange, UnorderedPoints,
                             InvalidBeatGroups, InvalidPhase, InvalidRange, InvalidSpanCount,
                             InvalidSpan, ArithmeticOverflow>;
  Value value;

  template <class V>
  bool is() const {
    return std::holds_alternative<V>(value);
  }
  std::string display() const;
  // The variant name with its named fields: "InvalidPhase { index: 0, ... }".
  std::string debug() const;

  friend bool operator==(const MeterMapError&, const MeterMapError&) = default;
};

std::string fmt_meter_map_error(const MeterMapError& error);

struct MeterInfo {
  std::uint64_t unit_ticks = 0;  // one denominator note
  std::uint64_t bar_ticks = 0;
  friend bool operator==(const MeterInfo&, const MeterInfo&) = default;
};

base::Result<MeterInfo, MeterMapError> meter_info(TimeSignature meter,
                                                 std::uint16_t ticks_per_quarter);

base::Result<MeterClock, MeterMapError> build_meter_clock(TimeSignature time_signature,
                                                         std::uint16_t ticks_per_quarter,
                                                         std::uint64_t length_ticks,
                                                         std::span<const MeterPoint> points,
                                                         std::uint64_t first_bar);

// `tick` may equal the clock length: the end of the timeline is a position.
base::Result<ClockPosition, MeterMapError> locate_clock_position(const MeterClock& clock,
                                                                std::uint64_t tick);

// Index of the last segment starting at or before `tick`.
std::size_t clock_segment_index_at(const MeterClock& clock, std::uint64_t tick);

// Position of `tick` counted in segment `index`; the tick must not lie before
// the segment's start.
base::Result<ClockPosition, MeterMapError> clock_position_in_segment(const MeterClock& clock,
                                                                    std::size_t index,
                                                                    std::uint64_t tick);

// The clock of start..end re-based to tick 0, keeping the whole clock's bar
// ordinals.
base::Result<MeterClock, MeterMapError> slice_meter_clock(const MeterClock& clock,
                                                         std::uint64_t start,
                                                         std::uint64_t end);

// The clock of the performance that concatenates the spans' source ranges.
base::Result<MeterClock, MeterMapError> remap_meter_clock(const MeterClock& clock,
                                                         std::span<const SpanMap> spans);

// Bar walker over from..to (clamped to the clock length). Pieces split at
// every barline and every meter change.
struct ClockWalk {
  const MeterClock* clock = nullptr;
  std::uint64_t from = 0;
  std::uint64_t to = 0;
  std::size_t segment = 0;
};

ClockWalk walk_clock(const MeterClock& clock, std::uint64_t from, std::uint64_t to);
// The next piece, or nothing once the range is used up.
std::optional<ClockPiece> next_clock_segment(ClockWalk& walk);

// The points that build each segment of the clock, the canonical one included.
std::vector<MeterPoint> meter_clock_points(const MeterClock& clock);

bool meter_points_equal(std::span<const MeterPoint> a, std::span<const MeterPoint> b);

// Copies of the points that change something on `clock` (the clock built from
// `points`).
std::vector<MeterPoint> significant_meter_points(std::span<const MeterPoint> points,
                                                 const MeterClock& clock);

bool meter_maps_equivalent(std::span<const MeterPoint> a, const MeterClock& a_clock,
                           std::span<const MeterPoint> b, const MeterClock& b_clock);

}  // namespace velloran::sequencer
