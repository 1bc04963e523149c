#pragma once

// The read-only tables of phase-reconstructed sources, built once per
// program off the audio thread: the 20-point Lagrange weights at 32 sub-step
// positions, a 1024-segment cubic sine, and the decimator's halfband and
// final taps. Each carries the kernel level its consumers run at.

#include <array>
#include <cstdint>
#include <memory>

#include "dsp-core/cpu/cpu_features.hpp"

namespace velloran::synth {

// 0 scalar, 1 four-lane (AVX), 2 eight-lane (AVX-512F).
enum class KernelLevel : std::uint8_t { Scalar = 0, FourLane = 1, EightLane = 2 };

inline constexpr std::size_t kKernelNodes = 20;
inline constexpr std::size_t kSubSteps = 32;

struct KernelWeightTable {
  // Row r is node offset r - 9; column i is x = (i + 1) / 32.
  std::array<std::array<double, kSubSteps>, kKernelNodes> weights{};
  KernelLevel level = KernelLevel::Scalar;
};

struct SineCubicTable {
  std::array<std::array<double, 4>, 1024> segments{};
  KernelLevel level = KernelLevel::Scalar;
};

struct DecimatorCoefficients {
  // h_k weighs offsets +-(31 - 2k) of the 63-tap halfband.
  std::array<double, 16> halfband{};
  // g_j weighs offsets +-(64 - j) of the 129-tap final filter; g64 the centre.
  std::array<double, 65> final_fir{};
  KernelLevel level = KernelLevel::Scalar;
  std::uint8_t wide_interval_kernels = 0;
};

struct PhaseSourceTables {
  KernelWeightTable kernel_weights;
  SineCubicTable sine;
  DecimatorCoefficients decimator;
};

KernelLevel kernel_level(const dsp::CpuFeatures& features);
KernelLevel sine_kernel_level(const dsp::CpuFeatures& features);
// Of the effective (possibly capped) processor features.
KernelLevel kernel_level();
KernelLevel sine_kernel_level();

KernelWeightTable build_kernel_weight_table();
SineCubicTable build_sine_cubic_table();
DecimatorCoefficients design_decimator_coefficients();

// The truncated Bessel series of the Kaiser window.
double kaiser_bessel_i0(double x);

// All three tables in one record, shared by every source of the program.
std::shared_ptr<const PhaseSourceTables> build_phase_source_tables();

}  // namespace velloran::synth
