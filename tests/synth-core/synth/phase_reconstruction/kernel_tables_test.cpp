/*
 * Checks how processor features select the kernel levels, and the numbers in the weight, sine and
 * decimator tables. The tables are rebuilt in the tests that use them and held against properties
 * they must have, such as weights that sum to one, or against stored values. The decimator taps
 * are also compared with a scipy script, whose output is read as one flat list: 16 halfband taps,
 * 65 final taps, then eight responses of each filter. Both filters are symmetric and stored as one
 * half, so the tests mirror the taps before computing a response.
 */
#include "synth-core/synth/phase_reconstruction/kernel_tables.hpp"

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test-support/reference_program.hpp"

namespace velloran::synth {
namespace {

dsp::CpuFeatures features(bool avx, bool avx2, bool avx512f) {
  dsp::CpuFeatures f;
  f.avx = avx;
  f.avx2 = avx2;
  f.avx512f = avx512f;
  return f;
}

// The two expected levels are separate because the weight and sine kernels need different
// features.
struct LevelCase {
  std::string name;
  dsp::CpuFeatures cpu;
  KernelLevel weights;
  KernelLevel sine;
};

class KernelLevels : public testing::TestWithParam<LevelCase> {};

TEST_P(KernelLevels, FollowTheProcessorFeatures) {
  const LevelCase& c = GetParam();
  EXPECT_EQ(kernel_level(c.cpu), c.weights);
  EXPECT_EQ(sine_kernel_level(c.cpu), c.sine);
}

// AVX-512F alone is enough for eight-lane weights, but the sine kernel also needs AVX2. Without it
// the sine drops to four lanes while the weights stay at eight.
INSTANTIATE_TEST_SUITE_P(
    Features, KernelLevels,
    testing::Values(
        LevelCase{"NoAvx", features(false, false, false), KernelLevel::Scalar, KernelLevel::Scalar},
        LevelCase{"AvxOnly", features(true, false, false), KernelLevel::FourLane,
                  KernelLevel::FourLane},
        LevelCase{"Avx2", features(true, true, false), KernelLevel::FourLane, KernelLevel::FourLane},
        LevelCase{"Avx512WithoutAvx2", features(true, false, true), KernelLevel::EightLane,
                  KernelLevel::FourLane},
        LevelCase{"Avx512WithAvx2", features(true, true, true), KernelLevel::EightLane,
                  KernelLevel::EightLane}),
    [](const auto& info) { return info.param.name; });

TEST(KernelLevels, ACappedProcessorBuildsScalarTables) {
  // The cap lasts as long as this object, so it has to be alive while the three tables are built.
  const dsp::ScopedKernelLevel cap(dsp::KernelLevel::Sse2);
  EXPECT_EQ(build_kernel_weight_table().level, KernelLevel::Scalar);
  EXPECT_EQ(build_sine_cubic_table().level, KernelLevel::Scalar);
  const DecimatorCoefficients c = design_decimator_coefficients();
  EXPECT_EQ(c.level, KernelLevel::Scalar);
  EXPECT_EQ(c.wide_interval_kernels, 0);
}

TEST(KernelWeightTable, TheLastColumnIsTheNodeAtOffsetOne) {
  const KernelWeightTable t = build_kernel_weight_table();
  // Node r lies at offset r - 9, so node 10 is at offset one. Column 31 stands for (31 + 1) / 32 =
  // 1 and must pick that node exactly, without rounding residue.
  for (std::size_t r = 0; r < 20; ++r) EXPECT_EQ(t.weights[r][31], r == 10 ? 1.0 : 0.0) << r;
}

TEST(KernelWeightTable, ColumnsSumToOneAndReproduceCubics) {
  const KernelWeightTable t = build_kernel_weight_table();
  for (std::size_t i = 0; i < 32; ++i) {
    const double x = (i + 1) / 32.0;
    double sum = 0.0;
    double cubic = 0.0;
    for (std::size_t r = 0; r < 20; ++r) {
      const double d = static_cast<double>(r) - 9.0;
      sum += t.weights[r][i];
      // Interpolating samples of d^3 - 2d must return the same cubic at x. For column 15, x is 0.5
      // and the result should be 0.125 - 1 = -0.875.
      cubic += t.weights[r][i] * (d * d * d - 2.0 * d);
    }
    EXPECT_NEAR(sum, 1.0, 1e-12) << i;
    EXPECT_NEAR(cubic, x * x * x - 2.0 * x, 1e-9) << i;
  }
}

// Evaluates one segment by Horner's scheme, with the constant term in c[0] and u running from 0 to
// 1 across the segment.
double eval_segment(const SineCubicTable& t, std::size_t s, double u) {
  const auto& c = t.segments[s];
  return ((c[3] * u + c[2]) * u + c[1]) * u + c[0];
}

TEST(SineCubicTable, SegmentsJoinTheSineSamples) {
  const SineCubicTable t = build_sine_cubic_table();
  EXPECT_EQ(eval_segment(t, 0, 0.0), 0.0);
  EXPECT_NEAR(eval_segment(t, 0, 1.0), std::sin(6.283185307179586 / 1024), 1e-16);
  // A turn has 1024 segments, so the end of segment 1023 is a full turn, where the sine is zero
  // again. The start of segment 256 is a quarter turn, where it is exactly one.
  EXPECT_NEAR(eval_segment(t, 1023, 1.0), 0.0, 1e-15);
  EXPECT_EQ(eval_segment(t, 256, 0.0), 1.0);
  // The cubic through four samples stays within a small fraction of the
  // sampling error between them.
  double worst = 0.0;
  for (std::size_t s = 0; s < 1024; s += 7) {
    for (double u : {0.25, 0.5, 0.75}) {
      worst = std::max(worst, std::fabs(eval_segment(t, s, u) -
                                        std::sin(6.283185307179586 * (s + u) / 1024)));
    }
  }
  EXPECT_LT(worst, 1e-10);
}

TEST(DecimatorCoefficients, TellingValues) {
  const DecimatorCoefficients c = design_decimator_coefficients();
  struct Tap {
    double got;
    double expected;
  };
  for (const Tap& t : {Tap{c.halfband[15], 0.3168395}, Tap{c.halfband[14], -0.1017626},
                       Tap{c.halfband[13], 0.05666288}, Tap{c.halfband[0], -1.181871e-5},
                       Tap{c.final_fir[64], 0.4350007}, Tap{c.final_fir[63], 0.3113360},
                       Tap{c.final_fir[62], 0.06291599}, Tap{c.final_fir[0], -8.509556e-7}}) {
    // The tolerance is relative because the taps range from about 0.4 down to below 1e-6, where
    // one absolute limit would be too loose.
    EXPECT_NEAR(t.got, t.expected, std::fabs(t.expected) * 5e-7);
  }
}

TEST(DecimatorCoefficients, HalfbandAlternatesAndBothFiltersHaveUnitGain) {
  const DecimatorCoefficients c = design_decimator_coefficients();
  double halfband = 0.0;
  for (std::size_t k = 0; k < 16; ++k) {
    EXPECT_EQ(c.halfband[k] < 0.0, k % 2 == 0) << k;
    halfband += c.halfband[k];
  }
  // Only 16 taps are stored. Mirrored they count twice, giving 0.5, and the centre tap of 0.5
  // brings the gain at zero frequency to one.
  EXPECT_NEAR(halfband, 0.25, 1e-16);
  // The centre tap occurs once in the full filter, while each of the other 64 stands for a
  // mirrored pair.
  double final_sum = c.final_fir[64];
  for (std::size_t j = 0; j < 64; ++j) final_sum += 2.0 * c.final_fir[j];
  EXPECT_NEAR(final_sum, 1.0, 1e-15);
}

TEST(DecimatorCoefficients, TheBesselSeriesStopsAtItsPrecision) {
  EXPECT_EQ(kaiser_bessel_i0(0.0), 1.0);
  // I0(10) = 2815.716628466254...
  EXPECT_NEAR(kaiser_bessel_i0(10.0), 2815.716628466254, 1e-9);
}

std::vector<double> scipy_reference() {
  const velloran::test::ProgramRun run = velloran::test::run_program(
      velloran::test::shell_quote(VELLORAN_SYSTEM_PYTHON) + " " + velloran::test::shell_quote(VELLORAN_DECIMATOR_REFERENCE_SCRIPT));
  return velloran::test::parse_numbers(run.output);
}

// Magnitude of the filter's frequency response at f, in cycles per sample, summed directly from
// the full set of taps.
double response(const std::vector<double>& taps, double f) {
  std::complex<double> sum = 0.0;
  for (std::size_t n = 0; n < taps.size(); ++n) {
    sum += taps[n] * std::polar(1.0, -2.0 * M_PI * f * static_cast<double>(n));
  }
  return std::abs(sum);
}

TEST(DecimatorCoefficients, TapsAndResponsesMatchScipy) {
  const std::vector<double> ref = scipy_reference();
  // Without this check a failed script, which yields too few numbers, would lead to reads past the
  // end of the list below.
  ASSERT_EQ(ref.size(), 16u + 65u + 16u) << "the scipy reference script did not run";
  const DecimatorCoefficients c = design_decimator_coefficients();
  for (std::size_t k = 0; k < 16; ++k) EXPECT_NEAR(c.halfband[k], ref[k], 1e-15) << "h" << k;
  for (std::size_t j = 0; j < 65; ++j) EXPECT_NEAR(c.final_fir[j], ref[16 + j], 1e-15) << "g" << j;

  std::vector<double> halfband(63, 0.0);
  // Stored tap k goes to positions 2k and 62 - 2k, so tap 15 lands at 30 and 32, beside the centre
  // at 31. The other odd positions stay zero, as a halfband filter requires.
  for (std::size_t k = 0; k < 16; ++k) halfband[2 * k] = halfband[62 - 2 * k] = c.halfband[k];
  halfband[31] = 0.5;
  std::vector<double> final_fir(129);
  for (std::size_t j = 0; j < 65; ++j) final_fir[j] = final_fir[128 - j] = c.final_fir[j];
  const double freqs[8] = {0.0, 0.05, 0.1, 0.2, 0.3, 0.35, 0.4, 0.45};
  for (std::size_t i = 0; i < 8; ++i) {
    // The responses start after the 16 + 65 = 81 taps: eight for the halfband, then eight for the
    // final filter from 89.
    EXPECT_NEAR(response(halfband, freqs[i]), ref[81 + i], 1e-12) << "halfband at " << freqs[i];
    EXPECT_NEAR(response(final_fir, freqs[i]), ref[89 + i], 1e-12) << "final at " << freqs[i];
  }
  // The halfband stops above a quarter of its input rate by about 100 dB.
  EXPECT_LT(ref[81 + 4], 1e-5);
}

}  // namespace
}  // namespace velloran::synth
