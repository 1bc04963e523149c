/*
 * Widens eight coefficient intervals by a symmetric half-width and accepts the cell only if each
 * widened interval has a radius within the tolerance. All are widened first, then measured, and
 * one refusal rejects the cell.
 */
#include "synth-core/synth/phase_reconstruction/integration/affine/affine_cell_certification.hpp"

#include <algorithm>
#include <cmath>

namespace velloran::synth {

std::optional<CertifiedAffineCell> certify_affine_cell(const std::array<dsp::F64Interval, 8>& coefficients,
                                                       double half_width, double tolerance) {
  if (!std::isfinite(half_width) || half_width < 0.0) return std::nullopt;
  CertifiedAffineCell cell;
  const dsp::F64Interval spread{-half_width, half_width};
  for (std::size_t i = 0; i < coefficients.size(); ++i) {
    const dsp::F64Interval w = dsp::add_intervals_skip_zero(coefficients[i], spread);
    if (!std::isfinite(w.lo) || !std::isfinite(w.hi)) return std::nullopt;
    cell.widened[i] = w;
  }
  for (std::size_t i = 0; i < coefficients.size(); ++i) {
    const dsp::F64Interval& w = cell.widened[i];
    // Halving before adding avoids overflow when both ends are near the largest double.
    const double mid = 0.5 * w.hi + 0.5 * w.lo;
    // The midpoint may be rounded, so both distances are taken as upper bounds and the larger one
    // wins: {1, 3} has midpoint 2 and a radius of about 1, which a tolerance of 0.5 refuses.
    const double below = dsp::subtract_intervals({mid, mid}, {w.lo, w.lo}).hi;
    const double above = dsp::subtract_intervals({w.hi, w.hi}, {mid, mid}).hi;
    const double radius = std::max(below, above);
    // A NaN radius fails the comparison and is refused with the rest.
    if (!std::isfinite(radius) || !(radius <= tolerance)) return std::nullopt;
    cell.radii[i] = radius;
    if (i < cell.midpoints.size()) {
      if (!std::isfinite(mid)) return std::nullopt;
      cell.midpoints[i] = mid;
    }
  }
  cell.present = true;
  return cell;
}

}  // namespace velloran::synth
