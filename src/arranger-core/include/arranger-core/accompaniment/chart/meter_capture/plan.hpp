#pragma once

// The explicit clock capture of a plan made on the chart's written meters:
// the performed song's meter points and, for every canonical source, the
// clock it was planned on. The capture proves that the performed clock is
// still the one the parts were made for.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "arranger-core/accompaniment/accompaniment.hpp"
#include "arranger-core/accompaniment/generation_error.hpp"
#include "base/result.hpp"
#include "sequencer-core/model/song.hpp"
#include "sequencer-core/timing/meter_clock.hpp"

namespace velloran::arranger {

inline constexpr std::size_t kMaxChartSources = 512;
inline constexpr std::size_t kMaxChartSegments = 512;
inline constexpr std::size_t kMaxChartCapturePoints = 65536;
inline constexpr std::uint64_t kMaxChartCaptureBars = 65536;

// Composes every bar of `clock` under the pulse; `bars` counts bars across
// calls that share one budget.
base::Result<void, std::string> compose_clock_bars(const sequencer::MeterClock& clock,
                                                   std::uint32_t revision,
                                                   sequencer::BeatGrouping pulse,
                                                   std::uint64_t& bars);

// The clock of a source song that starts at `base` on the canonical source
// timeline.
base::Result<ChartSourceClock, std::string> capture_chart_source_clock(
    const sequencer::Song& song, std::uint64_t base, std::uint32_t revision,
    sequencer::BeatGrouping pulse);

base::Result<sequencer::MeterClock, std::string> build_source_meter_clock(
    const ChartSourceClock& source, std::uint16_t ticks_per_quarter);
base::Result<sequencer::MeterClock, std::string> build_plan_meter_clock(
    const Accompaniment& plan, const ChartClockCapture& capture);

// Same meters, groupings, phases and bar lengths, piece by piece; the bar
// numbers are not compared.
bool chart_clock_slices_equal(const sequencer::MeterClock& a, const sequencer::MeterClock& b);

// The performed song's points plus every source's; none on overflow.
std::optional<std::size_t> count_chart_meter_points(const ChartClockCapture& capture);

// A copy of the plan carrying the capture, schema 6, checked against `song`.
base::Result<Accompaniment, GenerationError> attach_chart_clock_capture(
    const Accompaniment& plan, const sequencer::Song& song,
    std::map<std::string, ChartSourceClock> sources);

base::Result<void, std::string> check_chart_clock_capture(const ChartClockCapture& capture,
                                                          const Accompaniment& plan);
base::Result<void, std::string> verify_chart_clock_capture(const ChartClockCapture& capture,
                                                           const Accompaniment& plan,
                                                           const sequencer::Song& song);

// A plan's chart pulse settings need a capture, and a capture must hold.
base::Result<void, std::string> check_chart_pulse_settings(const Accompaniment& plan);

}  // namespace velloran::arranger
