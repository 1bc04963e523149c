#pragma once

// The arithmetic of the 32-to-1 decimator: halfband kernels with 16, 8, 4 and
// 2 outputs and the final 129-tap symmetric FIR, each in a scalar, a
// four-lane and an eight-lane form. Every form keeps the same partial sums
// per output, so the levels agree bit for bit.

#include <span>

#include "synth-core/synth/phase_reconstruction/kernel_tables.hpp"

namespace velloran::synth {

struct HalfbandWindow {
  // 31 + N branch samples, oldest first.
  const double* branch = nullptr;
  std::size_t length = 0;
  // N centre samples, centre[j] at the middle of output j's window.
  const double* centre = nullptr;
};

// Each writes N outputs; the window must hold 31 + N branch samples.
void halfband_decimate_16(const DecimatorCoefficients& c, const HalfbandWindow& w,
                          std::span<double, 16> out);
void halfband_decimate_8(const DecimatorCoefficients& c, const HalfbandWindow& w,
                         std::span<double, 8> out);
void halfband_decimate_4(const DecimatorCoefficients& c, const HalfbandWindow& w,
                         std::span<double, 4> out);
void halfband_decimate_2(const DecimatorCoefficients& c, const HalfbandWindow& w,
                         std::span<double, 2> out);

// 129 samples, oldest first.
double evaluate_symmetric_fir(const DecimatorCoefficients& c, std::span<const double, 129> window);

}  // namespace velloran::synth
