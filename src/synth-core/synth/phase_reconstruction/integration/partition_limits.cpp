/*
 * Divides a tolerance between stable and boundary panels, taking lower interval ends so that
 * rounding does not hand out more than there is.
 */
#include "synth-core/synth/phase_reconstruction/integration/partition_limits.hpp"

namespace velloran::synth {

std::optional<ToleranceShares> split_integration_tolerance(const PartitionLimits& limits) {
  const Enclosure tolerance{limits.tolerance, limits.tolerance};
  const Enclosure fraction{limits.boundary_fraction, limits.boundary_fraction};
  const Enclosure stable_fraction = dsp::subtract_intervals({1.0, 1.0}, fraction);
  const double count = static_cast<double>(limits.max_boundary_panels);
  ToleranceShares shares;
  // Tolerance 0.001, fraction 0.25 and 10 panels give about 0.00075, 0.00025 and 0.000025. A
  // fraction of 0 or 1 leaves one share without a positive value and is refused.
  shares.stable = dsp::multiply_intervals(tolerance, stable_fraction).lo;
  shares.boundary = dsp::multiply_intervals(tolerance, fraction).lo;
  shares.per_boundary_panel =
      dsp::divide_intervals({shares.boundary, shares.boundary}, {count, count}).lo;
  // Written so that NaN shares are refused too.
  if (!(shares.stable > 0.0) || !(shares.boundary > 0.0) || !(shares.per_boundary_panel > 0.0)) {
    return std::nullopt;
  }
  return shares;
}

}  // namespace velloran::synth
