#pragma once

// The groove feel applied to time: the second half of every beat moves, on
// integer ticks and on fractional beat positions. Compound meters (3/8, 6/8,
// 12/8, 6/16, ...) are never swung. A feel of code None, or a code the
// stored data does not define, leaves positions where they are.

#include <cstdint>

#include "base/result.hpp"
#include "rhythm-core/feel/groove_feel.hpp"
#include "sequencer-core/model/time_signature.hpp"

namespace velloran::rhythm {

enum class SwingDirection : std::uint8_t {
  ToSwung,     // straight position -> swung position
  ToStraight,  // swung position -> straight position
};

// Denominator 8 or more, numerator 3 or more and divisible by 3.
bool is_compound_meter(sequencer::TimeSignature meter);

// The share of a beat taken by its first half: 1/2, r / (1 + r) or 2/3.
double groove_first_half_share(GrooveFeel feel);

// The tick moved within its beat unit (a quarter times 4 / denominator).
base::Result<std::uint64_t, GrooveError> apply_groove_to_tick(GrooveFeel feel, std::uint64_t tick,
                                                              std::uint64_t ticks_per_quarter,
                                                              sequencer::TimeSignature meter);

// The tick moved within its unit of `unit_ticks` ticks, with exact integer
// rounding.
base::Result<std::uint64_t, GrooveError> groove_offset_at(GrooveFeel feel, std::uint64_t tick,
                                                          std::uint64_t unit_ticks);

// Per-beat maps on a position measured in beats; each inverts the other.
base::Result<double, GrooveError> swing_position(GrooveFeel feel, double beats);
base::Result<double, GrooveError> unswing_position(GrooveFeel feel, double beats);

// A position in quarter notes mapped beat unit by beat unit within its bar.
base::Result<double, GrooveError> swing_tick_position(GrooveFeel feel, sequencer::TimeSignature meter,
                                                      SwingDirection direction, double quarters);

}  // namespace velloran::rhythm
