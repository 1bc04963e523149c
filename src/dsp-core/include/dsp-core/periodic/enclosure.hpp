#pragma once

// Rigorous ranges of a periodic frame: over a small phase window (at most
// four cells, one period boundary) and over the whole period.

#include <optional>

#include "dsp-core/enclosure/interval_groups.hpp"
#include "dsp-core/periodic/entry.hpp"

namespace velloran::dsp {

// p([a, b]) for the local abscissa interval [a, b] within [0, 1].
F64Interval enclose_cell_range(const PeriodicCell& cell, F64Interval t);
// [lo, hi] in cycles, base a whole number of cycles.
std::optional<F64Interval> enclose_window_range(Frame frame, double lo, double hi, double base);
std::optional<F64Interval> enclose_phase_range(Frame frame, double lo, double hi);
// The frame must not be empty.
F64Interval enclose_frame_range(Frame frame);

}  // namespace velloran::dsp
