/*
 * Computes low-pass FIR taps as a sinc shaped by a Kaiser window, with the window's Bessel
 * function summed as a power series.
 */
#include "fx-core/oversample/fir_designs.hpp"

#include <algorithm>
#include <cmath>

namespace velloran::fx {

// Takes half of the Bessel argument; each term is the previous one times (half / k) squared, and
// the sum stops once a term no longer matters.
double bessel_i0_series(double half_argument) {
  double term = 1.0;
  double sum = 1.0;
  for (int k = 1; k <= 23; ++k) {
    const double ratio = half_argument / static_cast<double>(k);
    term = term * (ratio * ratio);
    sum += term;
    if (term < sum * 1e-12) break;
  }
  return sum;
}

std::array<float, kHalfbandSideTaps> design_halfband_fir() {
  const float norm = static_cast<float>(bessel_i0_series(4.0));
  std::array<float, kHalfbandSideTaps> values{};
  for (std::size_t j = 0; j < kHalfbandSideTaps; ++j) {
    // e takes odd offsets only, so it is never 0; a half-band filter's even taps are zero apart
    // from the centre, which is left out here.
    const float e = 2.0f * static_cast<float>(j) - 23.0f;
    const float sinc = std::sin(e * 1.5707964f) / (e * 3.1415927f);
    const float u = e / 23.0f;
    const float r = std::sqrt(std::max(1.0f - u * u, 0.0f)) * 8.0f;
    const float w = static_cast<float>(bessel_i0_series(static_cast<double>(r) * 0.5)) / norm;
    values[j] = sinc * w;
  }
  return values;
}

std::vector<float> design_windowed_sinc_taps(std::size_t tap_count, float centre,
                                             float normaliser) {
  std::vector<float> taps(tap_count);
  for (std::size_t i = 0; i < tap_count; ++i) {
    const float g = static_cast<float>(i) - centre;
    // At the centre the quotient would be 0/0, so its limit 1.3665929 / pi = 0.435 is used.
    const float h = g != 0.0f ? std::sin(1.3665929f * g) / (3.1415927f * g) : 0.435f;
    const float ratio = g / centre;
    const float r = std::sqrt(std::max(0.0f, 1.0f - ratio * ratio)) * 7.0f;
    const double x = static_cast<double>(r) * 0.5;
    taps[i] = h * (static_cast<float>(bessel_i0_series(x)) / normaliser);
  }
  return taps;
}

// Belongs to the 7.0 in design_windowed_sinc_taps: the series takes half of it, so the window
// peaks at 1.
float kaiser7_normaliser() { return static_cast<float>(bessel_i0_series(3.5)); }

std::vector<float> design_kaiser_fir79() {
  return design_windowed_sinc_taps(79, 39.0f, kaiser7_normaliser());
}

}  // namespace velloran::fx
