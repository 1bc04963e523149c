/*
 * Builds the constant tables that phase reconstruction reads: interpolation weights, cubic sine
 * segments and decimator taps. build_phase_source_tables fills all three and returns them behind a
 * shared pointer to const. Each table also records a kernel level chosen from the CPU features at
 * build time, so evaluation can select its instruction set without querying them again.
 */
#include "synth-core/synth/phase_reconstruction/kernel_tables.hpp"

#include <cmath>

namespace velloran::synth {

KernelLevel kernel_level(const dsp::CpuFeatures& features) {
  if (features.avx512f) return KernelLevel::EightLane;
  if (features.avx) return KernelLevel::FourLane;
  return KernelLevel::Scalar;
}

// The sine kernel's eight-lane form gathers with AVX2 instructions too.
KernelLevel sine_kernel_level(const dsp::CpuFeatures& features) {
  if (features.avx2 && features.avx512f) return KernelLevel::EightLane;
  if (features.avx) return KernelLevel::FourLane;
  return KernelLevel::Scalar;
}

KernelLevel kernel_level() { return kernel_level(dsp::effective_cpu_features()); }
KernelLevel sine_kernel_level() { return sine_kernel_level(dsp::effective_cpu_features()); }

KernelWeightTable build_kernel_weight_table() {
  KernelWeightTable table;
  // Row r is the Lagrange basis polynomial that is 1 at node r - 9 and 0 at the other nodes from
  // -9 to 10. The columns sample it at 1/32 up to 1, so the last column is 1 in row 10 and 0
  // elsewhere.
  for (int r = 0; r < 20; ++r) {
    const double d = r - 9;
    for (int i = 0; i < 32; ++i) {
      const double x = static_cast<double>(i + 1) / 32.0;
      double product = 1.0;
      for (int m = -9; m <= 10; ++m) {
        if (m == r - 9) continue;
        product *= (x - m) / (d - m);
      }
      table.weights[r][i] = product;
    }
  }
  table.level = kernel_level();
  return table;
}

SineCubicTable build_sine_cubic_table() {
  constexpr double kTwoPi = 6.283185307179586;
  std::array<double, 1024> s;
  for (int k = 0; k < 1024; ++k) s[k] = std::sin(k * 0x1p-10 * kTwoPi);
  SineCubicTable table;
  // Each segment is the cubic through four neighbouring samples, constant term first. It gives y0
  // at t = 0 and its coefficients sum to y1 at t = 1, so adjacent segments meet; the modulo closes
  // the period.
  for (int i = 0; i < 1024; ++i) {
    const double ym1 = s[(i + 1023) % 1024];
    const double y0 = s[i];
    const double y1 = s[(i + 1) % 1024];
    const double y2 = s[(i + 2) % 1024];
    table.segments[i] = {y0, -ym1 / 3.0 + y1 - y0 / 2.0 - y2 / 6.0, (ym1 + y1) / 2.0 - y0,
                         (y0 - y1) / 2.0 + (y2 - ym1) / 6.0};
  }
  table.level = sine_kernel_level();
  return table;
}

double kaiser_bessel_i0(double x) {
  const double q = (x / 2.0) * (x / 2.0);
  double sum = 1.0;
  double term = 1.0;
  for (int k = 1; k <= 63; ++k) {
    term = (q / (static_cast<double>(k) * k)) * term;
    sum += term;
    if (term < 0x1p-52 * sum) break;
  }
  return sum;
}

namespace {

double kaiser_window(double ratio) {
  constexpr double kBeta = 10.0;
  const double r = std::sqrt(std::fmax(0.0, 1.0 - ratio * ratio));
  return kaiser_bessel_i0(kBeta * r) / kaiser_bessel_i0(kBeta);
}

}  // namespace

DecimatorCoefficients design_decimator_coefficients() {
  DecimatorCoefficients c;
  double halfband_sum = 0.0;
  for (int k = 0; k < 16; ++k) {
    // Covers the odd offsets -31 to -1, one side of the filter, so t is never zero in the
    // division.
    const double t = 2 * k - 31;
    c.halfband[k] = kaiser_window(t / 32.0) * std::sin(t * 1.5707963267948966) /
                    (t * 3.141592653589793);
    halfband_sum += c.halfband[k];
  }
  const double halfband_scale = 0.25 / halfband_sum;
  for (double& tap : c.halfband) tap *= halfband_scale;

  for (int j = 0; j < 64; ++j) {
    const double u = j - 64;
    c.final_fir[j] = std::sin(u * 1.36659280431156) / (u * 3.141592653589793) *
                     kaiser_window(u / 64.0);
  }
  // The sinc formula would be zero over zero here; its limit is 1.36659280431156 / pi = 0.435.
  c.final_fir[64] = 0.435 * kaiser_window(0.0);
  double off_centre = 0.0;
  for (int j = 0; j < 64; ++j) off_centre += c.final_fir[j];
  // Off-centre taps count twice, so the full symmetric filter sums to 1 after the division.
  const double gain = 2.0 * off_centre + c.final_fir[64];
  for (double& tap : c.final_fir) tap /= gain;

  const dsp::CpuFeatures features = dsp::effective_cpu_features();
  c.level = kernel_level(features);
  c.wide_interval_kernels = features.avx2 ? 1 : 0;
  return c;
}

std::shared_ptr<const PhaseSourceTables> build_phase_source_tables() {
  auto tables = std::make_shared<PhaseSourceTables>();
  tables->kernel_weights = build_kernel_weight_table();
  tables->sine = build_sine_cubic_table();
  tables->decimator = design_decimator_coefficients();
  return tables;
}

}  // namespace velloran::synth
