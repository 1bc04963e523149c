#pragma once

// Certified sine and cosine of 2*pi*theta, for a phase given as an exact
// fraction of a turn or as an interval of turns.

#include <cstdint>
#include <optional>

#include "dsp-core/enclosure/interval_groups.hpp"

namespace velloran::dsp {

struct RotationEnclosure {
  F64Interval sin;
  F64Interval cos;
};

// x is a reduced angle in radians within [-pi/4, pi/4].
RotationEnclosure enclose_sin_cos_series(F64Interval x);
// Turns r by q quarter turns (q taken modulo 4).
RotationEnclosure rotate_quadrant(const RotationEnclosure& r, std::int64_t q);
// The angle 2*pi*n/d; none when d is 0.
std::optional<RotationEnclosure> enclose_turn_fraction_trig(std::int64_t n, std::uint64_t d);
// Every angle 2*pi*theta with theta in [a, b] turns; none for a non-finite end.
std::optional<RotationEnclosure> enclose_phase_rotation(double a, double b);

}  // namespace velloran::dsp
