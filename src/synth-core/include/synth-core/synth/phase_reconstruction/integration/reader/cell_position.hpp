#pragma once

// Where an affine read x(t) = x0 + f t stands within table cell L at the times
// T of a sub-interval: the local position the cell integrals take.

#include <cstdint>
#include <optional>

#include "synth-core/synth/phase_reconstruction/enclosure_arithmetic.hpp"

namespace velloran::synth {

// x0 + f T - L with each end clamped to [0, 1]; nothing when an end is not
// finite before the clamp.
std::optional<Enclosure> local_cell_position(double x0, double f, std::int64_t cell, const Enclosure& time);

}  // namespace velloran::synth
