/*
 * Builds the coefficients of a Kaiser-windowed sinc, laid out by bandwidth step, then phase row,
 * then tap. The builder computes one window per phase row and reuses it for each bandwidth step,
 * because the window does not depend on the cutoff. It multiplies the window by the sinc at that
 * step's cutoff and scales each row to unit sum. The shared accessor runs the builder on first use
 * and hands out the same table afterwards.
 */
#include "dsp-core/sample_sinc/sinc_table.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/result.hpp"

namespace velloran::dsp {
namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kPi = 3.141592653589793;

// Distance of tap k from the read position in phase row n, in frames.
double tap_distance(std::size_t phase, std::size_t tap) {
  // The factor is 1/512 of a frame, so phase 256 puts tap 31 at -0.5. The values are exact in
  // binary, which the zero test in windowed_sinc_coefficient relies on.
  return (static_cast<double>(tap) + (-31.0)) + static_cast<double>(phase) * (-0.001953125);
}

}  // namespace

SincCoefficientTable::SincCoefficientTable(std::vector<float> values) : values_(std::move(values)) {
  if (values_.size() != kSincTableValues) base::panic("sinc table must hold 1,083,456 values");
}

double bessel_i0_series(double half_argument) {
  double sum = 1.0;
  double term = 1.0;
  // Each pass multiplies the term by (half_argument / i) squared; a zero argument stops at once
  // with 1.
  for (int i = 1; i <= 23; ++i) {
    double t = half_argument / static_cast<double>(i);
    t = t * t;
    term = t * term;
    sum = sum + term;
    if (term < sum * 1e-12) break;
  }
  return sum;
}

double kaiser_window_value(std::size_t phase, std::size_t tap, double i0_beta) {
  const double u = tap_distance(phase, tap) * 0.03125;
  const double z = std::sqrt(std::max(1.0 - u * u, 0.0)) * 8.6 * 0.5;
  return bessel_i0_series(z) / i0_beta;
}

double windowed_sinc_coefficient(std::size_t phase, std::size_t tap, double cutoff,
                                 std::span<const double, kSincTaps> window) {
  if (tap >= kSincTaps) base::panic("sinc tap index beyond 63");
  const double x = tap_distance(phase, tap);
  // The quotient below would be 0/0 here; its limit is twice the cutoff. Tap 31 of phase 0 lands
  // here.
  if (x == 0.0) return (cutoff + cutoff) * window[tap];
  return (std::sin((cutoff * kTwoPi) * x) / (x * kPi)) * window[tap];
}

SincCoefficientTable build_sinc_coefficient_table() {
  const double i0_beta = bessel_i0_series(4.3);
  std::vector<double> windows(kSincPhaseRows * kSincTaps);
  for (std::size_t n = 0; n < kSincPhaseRows; ++n) {
    for (std::size_t k = 0; k < kSincTaps; ++k) {
      windows[n * kSincTaps + k] = kaiser_window_value(n, k, i0_beta);
    }
  }
  std::vector<float> values;
  values.reserve(kSincTableValues);
  double h[kSincTaps];
  for (std::size_t s = 0; s < kSincBandwidthSteps; ++s) {
    // The cutoff falls from 0.4 at step 0 to 0.2 at step 32.
    const double cutoff = 0.4 / (static_cast<double>(s) * 0.03125 + 1.0);
    for (std::size_t n = 0; n < kSincPhaseRows; ++n) {
      const std::span<const double, kSincTaps> window(windows.data() + n * kSincTaps, kSincTaps);
      for (std::size_t k = 0; k < kSincTaps; ++k) {
        h[k] = windowed_sinc_coefficient(n, k, cutoff, window);
      }
      // Dividing by the sum in double, before narrowing, keeps a constant signal's level equal
      // across rows.
      double sum = h[0];
      for (std::size_t k = 1; k < kSincTaps; ++k) sum = sum + h[k];
      for (std::size_t k = 0; k < kSincTaps; ++k) values.push_back(static_cast<float>(h[k] / sum));
    }
  }
  return SincCoefficientTable(std::move(values));
}

const SincCoefficientTable& sinc_coefficient_table() {
  // A function-local static: one construction, concurrent callers wait.
  static const SincCoefficientTable* table = new SincCoefficientTable(build_sinc_coefficient_table());
  return *table;
}

}  // namespace velloran::dsp
