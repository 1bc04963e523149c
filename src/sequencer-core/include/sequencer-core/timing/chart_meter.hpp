#pragma once

// The chart meter policy: which written meters the system accepts, which
// style pulses can play them, and how one written bar is realised as
// composition measures in meters the style engines know.

#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "sequencer-core/model/time_signature.hpp"
#include "sequencer-core/timing/meter_clock.hpp"

namespace velloran::sequencer {

inline constexpr std::uint32_t kChartMeterRevision = 1;

// One composition measure of the written bar.
struct ChartMeterMeasure {
  std::uint64_t start_tick = 0;  // offsets inside the written bar, contiguous from 0
  std::uint64_t end_tick = 0;
  // Nominal bar of `meter`; differs from the measure's length where the
  // composition runs in triplet time.
  std::uint64_t bar_ticks = 0;
  TimeSignature meter{};

  friend bool operator==(const ChartMeterMeasure&, const ChartMeterMeasure&) = default;
};

struct ChartMeter {
  std::vector<std::uint8_t> groups{};  // two entries for 5/x and 7/x, else empty
  std::vector<ChartMeterMeasure> measures{};
  std::uint32_t revision = kChartMeterRevision;
  BeatGrouping pulse = BeatGrouping::EvenEighths;
  std::uint64_t measure_ticks = 0;  // the written bar
  TimeSignature meter{};              // the written meter

  friend bool operator==(const ChartMeter&, const ChartMeter&) = default;
};

struct ChartMeterError {
  struct UnsupportedRevision {
    std::uint32_t revision = 0;
    friend bool operator==(const UnsupportedRevision&, const UnsupportedRevision&) = default;
  };
  struct OutsidePolicy {
    TimeSignature meter{};
    friend bool operator==(const OutsidePolicy&, const OutsidePolicy&) = default;
  };
  struct PulseCannotPlay {
    TimeSignature meter{};
    BeatGrouping pulse = BeatGrouping::EvenEighths;
    friend bool operator==(const PulseCannotPlay&, const PulseCannotPlay&) = default;
  };
  struct GroupingNotAllowed {
    friend bool operator==(const GroupingNotAllowed&, const GroupingNotAllowed&) = default;
  };
  struct InexactResolution {
    friend bool operator==(const InexactResolution&, const InexactResolution&) = default;
  };
  // The last four come from mapping composition ticks onto the written grid.
  struct TickOutsideMeasure {
    std::uint64_t tick = 0;
    std::uint64_t measure_ticks = 0;
    friend bool operator==(const TickOutsideMeasure&, const TickOutsideMeasure&) = default;
  };
  struct TickOffGrid {
    std::uint64_t tick = 0;
    friend bool operator==(const TickOffGrid&, const TickOffGrid&) = default;
  };
  struct EmptySpan {
    friend bool operator==(const EmptySpan&, const EmptySpan&) = default;
  };
  struct CollapsedSpan {
    friend bool operator==(const CollapsedSpan&, const CollapsedSpan&) = default;
  };

  using Value = std::variant<UnsupportedRevision, OutsidePolicy, PulseCannotPlay,
                             GroupingNotAllowed, InexactResolution, TickOutsideMeasure,
                             TickOffGrid, EmptySpan, CollapsedSpan>;
  Value value;

  template <class V>
  bool is() const {
    return std::holds_alternative<V>(value);
  }
  std::string display() const;

  friend bool operator==(const ChartMeterError&, const ChartMeterError&) = default;
};

std::string fmt_chart_meter_error(const ChartMeterError& error);

base::Result<ChartMeter, ChartMeterError> compose_chart_meter(
    std::uint8_t numerator, std::uint8_t denominator, std::uint16_t ticks_per_quarter,
    std::span<const std::uint8_t> groups, std::uint32_t revision, BeatGrouping pulse);

}  // namespace velloran::sequencer
