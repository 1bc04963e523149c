/*
 * Computes one channel of a dynamic equalizer bell: the detector level sets a bounded gain change,
 * the bell filter applies it, and the detector's band can replace the result for listening.
 */
#include "fx-core/loudness/dynamic_eq_law.hpp"

#include <algorithm>
#include <cmath>

#include "base/result.hpp"

namespace velloran::fx {

float apply_dynamic_eq_channel(std::array<filter::SvfFilter, 2>& bells, std::size_t channel,
                               const DynamicEqLaw& law, double envelope, double linked, double x, double band) {
  if (channel > 1) base::panic("dynamic equalizer channel outside the pair");
  filter::SvfFilter& bell = bells[channel];
  const double amount = envelope + (linked - envelope) * law.stereo_link;
  const double limit = std::fabs(law.range_db);
  // A NaN level counts as full range. With range_db -6, a level of 9 gives -6 dB on top of
  // gain_db, and a level of 2 gives -2 dB.
  const double dynamic = std::isnan(amount) ? limit : std::min(limit, amount);
  const double gain_db = law.gain_db + std::copysign(dynamic, law.range_db);
  const double a2_minus_1 = filter::update_svf_gain_coefficients(bell, law.frequency, law.q, gain_db);
  const filter::SvfOutputs<double> out = filter::step_svf(bell, x);
  // On zero input the states decay towards subnormal numbers, which are slow on many processors.
  if (x == 0.0) {
    if (std::fpclassify(bell.ic1eq) == FP_SUBNORMAL) bell.ic1eq = 0.0;
    if (std::fpclassify(bell.ic2eq) == FP_SUBNORMAL) bell.ic2eq = 0.0;
  }
  const double y = x + a2_minus_1 * bell.k * out.band;
  return static_cast<float>(y + (band - y) * law.listen_key);
}

}  // namespace velloran::fx
