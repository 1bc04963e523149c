/*
 * Evaluates x0 + f * time as an enclosure, shifts it by the cell index into that cell's own
 * coordinate and clamps both ends to [0, 1].
 */
#include "synth-core/synth/phase_reconstruction/integration/reader/cell_position.hpp"

#include <algorithm>
#include <cmath>

namespace velloran::synth {

std::optional<Enclosure> local_cell_position(double x0, double f, std::int64_t cell, const Enclosure& time) {
  Enclosure x = add_enclosure({x0, x0}, multiply_enclosure({f, f}, time));
  if (cell != 0) {
    const double l = static_cast<double>(cell);
    x = dsp::subtract_intervals(x, {l, l});
  }
  // Tested before the clamp, which would turn an infinite end into a plausible 0 or 1.
  if (!std::isfinite(x.lo) || !std::isfinite(x.hi)) return std::nullopt;
  return Enclosure{std::clamp(x.lo, 0.0, 1.0), std::clamp(x.hi, 0.0, 1.0)};
}

}  // namespace velloran::synth
