#pragma once

// Steady-state gain of a filter at one frequency: a unit sine runs through
// it for a second to settle, then the response is correlated with the sine
// and the cosine over a whole number of periods.

#include <cmath>
#include <numbers>

namespace velloran::filter::testing {

template <class Step>
double sine_amplitude(double frequency, double sample_rate, Step step) {
  const double w = 2.0 * std::numbers::pi * frequency / sample_rate;
  const long settle = static_cast<long>(sample_rate);
  const double periods = std::max(20.0, std::round(frequency * 0.25));
  const long measure = std::lround(periods * sample_rate / frequency);
  double in_phase = 0.0;
  double quadrature = 0.0;
  for (long n = 0; n < settle + measure; ++n) {
    const double y = step(std::sin(w * static_cast<double>(n)));
    if (n >= settle) {
      in_phase += y * std::sin(w * static_cast<double>(n));
      quadrature += y * std::cos(w * static_cast<double>(n));
    }
  }
  return 2.0 * std::hypot(in_phase, quadrature) / static_cast<double>(measure);
}

}  // namespace velloran::filter::testing
