#pragma once

// Butterworth low-pass cascades of trapezoidal state-variable sections at
// one cutoff: four sections (48 dB per octave) and six (72 dB per octave),
// Q values of the Butterworth polynomial in increasing order.

#include <array>

#include "filter-core/svf_filter.hpp"

namespace velloran::fx {

inline constexpr std::array<double, 4> kButterworth48Q = {0.5097955791041592, 0.6013448869350453,
                                                          0.8999762231364156, 2.5629154477415055};
inline constexpr std::array<double, 6> kButterworth72Q = {0.5043144802900764, 0.541196100146197,
                                                          0.6302362070051323, 0.8213398158522908,
                                                          1.3065629648763764, 3.830648787770191};

std::array<filter::SvfFilter, 4> new_butterworth_48(double cutoff_hz, float sample_rate);
std::array<filter::SvfFilter, 6> new_butterworth_72(double cutoff_hz, float sample_rate);

// One sample through the sections in order, each passing on its low
// output; subnormal states are stored as 0.
template <std::size_t N>
double run_butterworth_lowpass(std::array<filter::SvfFilter, N>& sections, double x);
// The integrator states become 0; coefficients stay.
template <std::size_t N>
void clear_butterworth(std::array<filter::SvfFilter, N>& sections);

// One step of a section with its subnormal states flushed.
filter::SvfOutputs<double> step_svf_flushing(filter::SvfFilter& section, double x);

}  // namespace velloran::fx
