/*
 * Gives googletest a text form for the sequencer records, so that a failed comparison shows field
 * values rather than raw bytes. The PrintTo overloads stand in the sequencer namespace so that
 * googletest finds them by argument-dependent lookup, and they are inline so that more than one
 * test source can include them.
 */
#pragma once

// Readable failure output for the records the tests compare.

#include <ostream>

#include <fmt/format.h>

#include "base/text.hpp"
#include "sequencer-core/timing/meter_clock.hpp"
#include "sequencer-core/timing/playback_instruction.hpp"

namespace velloran::sequencer {

inline void PrintTo(const TimeSignature& meter, std::ostream* os) { *os << meter.debug(); }

inline void PrintTo(const MeterPoint& p, std::ostream* os) {
  *os << fmt::format("MeterPoint {{ groups: {}, start_tick: {}, phase_ticks: {}, meter: {}/{} }}",
                     fmt::join(p.groups, " "), p.start_tick, p.phase_ticks, p.meter.numerator,
                     p.meter.denominator);
}

// Shows the unit, bar and first-bar values on top of what the MeterPoint text has, so a mismatch
// in one of those three is visible too. Doubled braces print as single ones.
inline void PrintTo(const MeterSegment& s, std::ostream* os) {
  *os << fmt::format(
      "MeterSegment {{ groups: {}, start_tick: {}, phase_ticks: {}, meter: {}/{}, unit: {}, "
      "bar: {}, first_bar: {} }}",
      fmt::join(s.groups, " "), s.start_tick, s.phase_ticks, s.meter.numerator,
      s.meter.denominator, s.unit_ticks, s.bar_ticks, s.first_bar);
}

inline void PrintTo(const ClockPiece& p, std::ostream* os) {
  *os << fmt::format("ClockPiece {{ {}..{}, offset {}, bar {}, meter {}/{} }}", p.start_tick,
                     p.end_tick, p.offset_ticks, p.bar, p.meter.numerator, p.meter.denominator);
}

inline void PrintTo(const MeterMapError& e, std::ostream* os) { *os << e.debug(); }

inline void PrintTo(const PlaybackInstruction& i, std::ostream* os) {
  *os << fmt::format("{{ {}..{}, kind {}, part {} }}", i.start_tick, i.end_tick, i.kind, i.part);
}

inline void PrintTo(const PlaybackInstructionError& e, std::ostream* os) { *os << e.display(); }

}  // namespace velloran::sequencer
