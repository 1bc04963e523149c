/*
 * Builds filter cascades whose second-order sections share one cutoff and differ only in Q, one
 * section per entry of the Q table. At 12 dB per octave each, six sections reach 72 and four reach
 * 48.
 */
#include "fx-core/resonance/butterworth_cascade.hpp"

namespace velloran::fx {
namespace {

template <std::size_t N>
ButterworthCascade<N> build(const std::array<double, N>& qs, double cutoff_hz, float sample_rate) {
  ButterworthCascade<N> cascade;
  for (std::size_t i = 0; i < N; ++i) {
    cascade.sections[i] = filter::new_svf_filter(sample_rate);
    filter::update_svf_coefficients(cascade.sections[i], cutoff_hz, qs[i]);
  }
  return cascade;
}

}  // namespace

ButterworthCascade<6> new_butterworth_72(double cutoff_hz, float sample_rate) {
  return build(kButterworth72Q, cutoff_hz, sample_rate);
}

ButterworthCascade<4> new_butterworth_48(double cutoff_hz, float sample_rate) {
  return build(kButterworth48Q, cutoff_hz, sample_rate);
}

}  // namespace velloran::fx
