#pragma once

// Steep Butterworth low-passes as cascades of state-variable sections at one
// cutoff, the sections' Q values those of the Butterworth polynomial in
// increasing order.

#include <array>
#include <cstddef>

#include "filter-core/svf_filter.hpp"

namespace velloran::fx {

// 72 dB per octave (order 12), the resonance analyser's.
inline constexpr std::array<double, 6> kButterworth72Q = {0.5043144802900764, 0.541196100146197,
                                                          0.6302362070051323, 0.8213398158522908,
                                                          1.3065629648763764, 3.830648787770191};
// 48 dB per octave (order 8), the octave tracker's.
inline constexpr std::array<double, 4> kButterworth48Q = {0.5097955791041592, 0.6013448869350453,
                                                          0.8999762231364156, 2.5629154477415055};

template <std::size_t N>
struct ButterworthCascade {
  std::array<filter::SvfFilter, N> sections;
};

ButterworthCascade<6> new_butterworth_72(double cutoff_hz, float sample_rate);
ButterworthCascade<4> new_butterworth_48(double cutoff_hz, float sample_rate);

// The low-pass output of the last section; states that become subnormal
// are stored as 0.
template <std::size_t N>
double step_butterworth_low(ButterworthCascade<N>& cascade, double x) {
  double v = x;
  for (filter::SvfFilter& section : cascade.sections) v = filter::step_svf_flushed(section, v).low;
  return v;
}

}  // namespace velloran::fx
