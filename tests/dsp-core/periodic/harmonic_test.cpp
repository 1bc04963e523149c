/*
 * Turns synthetic periodic frames into harmonic pairs and certificates, and holds both against
 * known amplitudes, FFTW and MPFR. Pairs are read from split real and imaginary arrays after an
 * in-place forward FFT. Certificates start from the cells of build_periodic_entry_table:
 * certify_harmonic_table returns coefficients together with error bounds, or nothing when the
 * count or a cell is unusable. The final test reaches the same results through a grid of frames,
 * where an index past the end stops the process.
 */
#include "dsp-core/periodic/harmonic.hpp"

#include <fftw3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "dsp-core/periodic/entry.hpp"
#include "fft-core/prepared_fft.hpp"
#include "test-support/mpfr_reference.hpp"

namespace velloran::dsp {
namespace {

using testing::Mp;

constexpr double kEta = 4.9406564584124654e-324;

// The signs make a term equal 2 Re((a + ib) e^(i phase)), so a forward transform divided by n
// returns a and b directly, provided harmonics < n / 2. The offset adds a mean, which no harmonic
// with k >= 1 can represent.
std::vector<double> series_samples(std::size_t n, std::size_t harmonics, double offset = 0.0) {
  std::vector<double> s(n, offset);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t k = 1; k <= harmonics; ++k) {
      const double a = 0.3 / static_cast<double>(k);
      const double b = -0.2 / static_cast<double>(k * k);
      const double phase = 2.0 * M_PI * static_cast<double>(k * i) / static_cast<double>(n);
      s[i] += 2.0 * (a * std::cos(phase) - b * std::sin(phase));
    }
  }
  return s;
}

TEST(HarmonicConstantsTest, LebesgueBoundAndFactorsEncloseTheirExactValues) {
  EXPECT_EQ(LAGRANGE_LEBESGUE_BOUND.lo, 1.5650793650793648);
  EXPECT_EQ(LAGRANGE_LEBESGUE_BOUND.hi, 1.5650793650793653);
  EXPECT_LT(LAGRANGE_LEBESGUE_BOUND.lo, 493.0 / 315.0);
  EXPECT_GT(LAGRANGE_LEBESGUE_BOUND.hi, 493.0 / 315.0);
  EXPECT_LT(INTERPOLATION_REMAINDER_FACTOR.lo, 35.0 / 32768.0);
  EXPECT_GT(INTERPOLATION_REMAINDER_FACTOR.hi, 35.0 / 32768.0);
  // Horner on a degree-seven polynomial rounds 14 times, in 7 products and 7 sums. The usual
  // factor 14u / (1 - 14u) with u = 2^-53 exceeds 14u by a relative 1.6e-15, which fits below the
  // 1e-14 slack.
  const F64Interval gamma = horner_rounding_factor();
  EXPECT_GT(gamma.lo, 14.0 * 0x1p-53);
  EXPECT_LT(gamma.hi, 14.0 * 0x1p-53 * (1 + 1e-14));
}

TEST(HarmonicPairsTest, CosineAndSineFramesGiveTheirFirstPair) {
  const std::size_t n = 16;
  std::vector<double> re(n);
  std::vector<double> im(n, 0.0);
  for (bool sine : {false, true}) {
    for (std::size_t i = 0; i < n; ++i) {
      const double phase = 2.0 * M_PI * static_cast<double>(i) / static_cast<double>(n);
      re[i] = sine ? std::sin(phase) : std::cos(phase);
      // The transform overwrites both arrays, so im still holds the cosine spectrum when the sine
      // pass begins.
      im[i] = 0.0;
    }
    const auto plan = fft::prepare_fft<double>(n);
    fft::forward_fft<double>(plan, re, im);
    const auto pairs = extract_harmonic_pairs(1, 3, re, im, n);
    ASSERT_EQ(pairs.size(), 3u);
    EXPECT_NEAR(pairs[0].a, sine ? 0.0 : 0.5, 1e-15);
    EXPECT_NEAR(pairs[0].b, sine ? -0.5 : 0.0, 1e-15);
    EXPECT_NEAR(pairs[1].a, 0.0, 1e-15);
  }
  // The range is inclusive (1 to 3 gave three pairs), so a first index above the last is an empty
  // range, not an error.
  EXPECT_TRUE(extract_harmonic_pairs(4, 3, re, im, n).empty());
}

TEST(HarmonicPairsTest, AgreeWithFftw) {
  const std::size_t n = 256;
  std::vector<double> frame(n);
  for (std::size_t i = 0; i < n; ++i) frame[i] = std::sin(0.37 * static_cast<double>(i * i) + 1.0) * 0.8;
  std::vector<double> re = frame;
  std::vector<double> im(n, 0.0);
  const auto plan = fft::prepare_fft<double>(n);
  fft::forward_fft<double>(plan, re, im);
  const auto pairs = extract_harmonic_pairs(1, n / 2 - 1, re, im, n);

  std::vector<double> in = frame;
  fftw_complex* out = fftw_alloc_complex(n / 2 + 1);
  // FFTW_ESTIMATE plans without touching the arrays; a measuring plan would overwrite the input
  // filled just before.
  fftw_plan p = fftw_plan_dft_r2c_1d(static_cast<int>(n), in.data(), out, FFTW_ESTIMATE);
  fftw_execute(p);
  for (std::size_t k = 1; k < n / 2; ++k) {
    EXPECT_NEAR(pairs[k - 1].a, out[k][0] / static_cast<double>(n), 1e-15) << k;
    EXPECT_NEAR(pairs[k - 1].b, out[k][1] / static_cast<double>(n), 1e-15) << k;
  }
  fftw_destroy_plan(p);
  fftw_free(out);
}

TEST(HarmonicPairsDeathTest, IndexOutsideTheTransformStops) {
  const std::vector<double> re(8, 0.0);
  EXPECT_DEATH(extract_harmonic_pairs(1, 9, re, re, 8), "harmonic index");
}

class HarmonicCountTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(HarmonicCountTest, CountsOutsideTheOpenHalfBandGiveNone) {
  // With 64 samples the usable counts are 1 to 31. At 32 the sine is zero at every sample, so its
  // coefficient cannot be determined.
  const auto cells = build_periodic_entry_table(64, series_samples(64, 2));
  EXPECT_FALSE(certify_harmonic_table(cells, GetParam()).has_value());
}

INSTANTIATE_TEST_SUITE_P(Counts, HarmonicCountTest, ::testing::Values(0, 32, 33, 1000));

TEST(HarmonicCertificateTest, LargestCountBelowNyquistIsAccepted) {
  const auto cells = build_periodic_entry_table(64, series_samples(64, 2));
  const auto cert = certify_harmonic_table(cells, 31);
  ASSERT_TRUE(cert.has_value());
  EXPECT_EQ(cert->coefficients.size(), 31u);
}

TEST(HarmonicCertificateTest, ZeroFrameIsAcceptedWithBoundsOfAFewSubnormals) {
  const auto cells = build_periodic_entry_table(64, std::vector<double>(64, 0.0));
  const auto cert = certify_harmonic_table(cells, 5);
  ASSERT_TRUE(cert.has_value());
  for (const HarmonicPair& p : cert->coefficients) {
    EXPECT_EQ(p.a, 0.0);
    EXPECT_EQ(p.b, 0.0);
  }
  // Outward rounding may turn an exact zero into a few subnormals, but a bound must not fall below
  // zero; total has to stay above it even here.
  for (double bound : {cert->residual, cert->cell_deviation, cert->interpolation_remainder,
                       cert->evaluation_rounding, cert->phase_rounding, cert->total, cert->amplitude_bound}) {
    EXPECT_GE(bound, 0.0);
    EXPECT_LE(bound, 4096 * kEta);
  }
  EXPECT_GT(cert->total, 0.0);
}

TEST(HarmonicCertificateTest, BandLimitedFrameFitsToRoundingAndRecoversItsPairs) {
  const std::size_t n = 256;
  const std::size_t harmonics = 4;
  const auto cells = build_periodic_entry_table(n, series_samples(n, harmonics));
  const auto cert = certify_harmonic_table(cells, harmonics);
  ASSERT_TRUE(cert.has_value());
  for (std::size_t k = 1; k <= harmonics; ++k) {
    EXPECT_NEAR(cert->coefficients[k - 1].a, 0.3 / static_cast<double>(k), 1e-15);
    EXPECT_NEAR(cert->coefficients[k - 1].b, -0.2 / static_cast<double>(k * k), 1e-15);
  }
  EXPECT_LT(cert->residual, 1e-13);
  EXPECT_LT(cert->cell_deviation, 1e-13);
  EXPECT_GT(cert->interpolation_remainder, cert->residual);
  EXPECT_GE(cert->total, cert->interpolation_remainder);
  EXPECT_LT(cert->total, 1e-6);
  // Sum of 2 (|a_k| + |b_k|) bounds the series.
  double amplitude = 0.0;
  // For four harmonics this is 1 + 0.4 + 0.2444 + 0.175 = 1.8194. The recovered coefficients
  // differ from these by rounding, hence the slack above.
  for (std::size_t k = 1; k <= harmonics; ++k) amplitude += 2.0 * (0.3 / k + 0.2 / (k * k));
  EXPECT_GE(cert->amplitude_bound, amplitude);
  EXPECT_LT(cert->amplitude_bound, amplitude * (1 + 1e-14));
}

// What the certificate promises: the series and the cells evaluated by
// double Horner at a rounded phase differ by at most the total.
TEST(HarmonicCertificateTest, TotalBoundsTheDistanceBetweenSeriesAndCells) {
  // The highest harmonic has 64 samples per cycle in the first case and about 5.3 in the second,
  // where the interpolation error is far larger.
  for (auto [n, harmonics] : {std::pair{std::size_t{256}, std::size_t{4}}, std::pair{std::size_t{64}, std::size_t{12}}}) {
    const auto cells = build_periodic_entry_table(n, series_samples(n, harmonics));
    const auto cert = certify_harmonic_table(cells, harmonics);
    ASSERT_TRUE(cert.has_value());
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    double worst = 0.0;
    for (int trial = 0; trial < 2000; ++trial) {
      const double theta = unit(rng);
      // n is a power of two, so position and t carry no rounding of their own: theta = 0.3 with n
      // = 64 gives position 19.2, cell 19 and t = 0.2.
      const double position = theta * static_cast<double>(n);
      const auto d = static_cast<std::size_t>(position);
      const double t = position - static_cast<double>(d);
      double value = 0.0;
      for (std::size_t m = 8; m-- > 0;) value = value * t + cells[d].c[m];
      Mp series(0.0);
      // Uses the certified coefficients, not those that generated the samples, because the promise
      // is about the former. MPFR keeps the reference's own error out of the gap.
      for (std::size_t k = 1; k <= harmonics; ++k) {
        const HarmonicPair& p = cert->coefficients[k - 1];
        const Mp angle = Mp(2.0) * Mp::pi() * Mp(static_cast<double>(k)) * Mp(theta);
        series += Mp(2.0) * (Mp(p.a) * Mp::cos(angle) - Mp(p.b) * Mp::sin(angle));
      }
      worst = std::max(worst, std::fabs((series - Mp(value)).to_double()));
    }
    EXPECT_LE(worst, cert->total) << n;
    EXPECT_GT(worst, 0.0);
  }
}

TEST(HarmonicCertificateTest, ConstantOffsetShowsInTheResidual) {
  const std::size_t n = 128;
  const auto plain = certify_harmonic_table(build_periodic_entry_table(n, series_samples(n, 3)), 3);
  const auto offset = certify_harmonic_table(build_periodic_entry_table(n, series_samples(n, 3, 0.25)), 3);
  ASSERT_TRUE(plain && offset);
  EXPECT_GE(offset->residual, 0.25 - 1e-12);
  // With a residual of 0.25 and a factor of 1.565 the total is at least 0.391: an error at the
  // samples can grow between them.
  EXPECT_GE(offset->total, 0.25 * LAGRANGE_LEBESGUE_BOUND.lo);
  EXPECT_LT(plain->residual, 1e-13);
}

TEST(HarmonicCertificateTest, ChangedHigherCoefficientShowsInTheCellDeviationOnly) {
  const std::size_t n = 64;
  const auto samples = series_samples(n, 2);
  auto cells = build_periodic_entry_table(n, samples);
  const auto before = certify_harmonic_table(cells, 2);
  // A cell equals c[0] at t = 0, so c[5] leaves the sample values alone and shifts the cell by at
  // most 1e-6, at t = 1.
  cells[10].c[5] += 1e-6;
  const auto after = certify_harmonic_table(cells, 2);
  ASSERT_TRUE(before && after);
  EXPECT_GE(after->cell_deviation, 1e-6 * (1 - 1e-9));
  EXPECT_EQ(after->residual, before->residual);
}

TEST(HarmonicCertificateTest, NaNHigherCoefficientGivesNone) {
  auto cells = build_periodic_entry_table(64, series_samples(64, 2));
  cells[3].c[2] = std::nan("");
  EXPECT_FALSE(certify_harmonic_table(cells, 2).has_value());
}

TEST(FrameGridTest, AccessorsForwardToTheFrameAndCheckTheIndex) {
  const auto a = build_periodic_entry_table(64, series_samples(64, 2));
  const auto b = build_periodic_entry_table(64, std::vector<double>(64, 0.5));
  const std::vector<Frame> frames{a, b};
  const FrameGrid grid(frames);
  const auto cert = certify_frame_grid_entry(grid, 0, 2);
  ASSERT_TRUE(cert.has_value());
  EXPECT_EQ(cert->total, certify_harmonic_table(a, 2)->total);
  const F64Interval hull = read_frame_grid_entry(grid, 1);
  EXPECT_LE(hull.lo, 0.5);
  EXPECT_GE(hull.hi, 0.5);
  EXPECT_LT(hull.hi - hull.lo, 1e-12);
  const F64Interval fallback{-7.0, 7.0};
  // A window 2.2 periods long yields the fallback itself; ends of -7 and 7 cannot be mistaken for
  // the hull of a frame held at 0.5.
  EXPECT_EQ(query_frame_grid_bound(grid, 1, 0.1, 2.3, fallback), fallback);
  const F64Interval window = query_frame_grid_bound(grid, 1, 0.1, 0.11, fallback);
  EXPECT_LE(window.lo, 0.5);
  EXPECT_GE(window.hi, 0.5);
  EXPECT_LT(window.hi - window.lo, 1e-12);
  EXPECT_DEATH(read_frame_grid_entry(grid, 2), "frame grid index");
  EXPECT_DEATH(certify_frame_grid_entry(grid, 2, 1), "frame grid index");
  EXPECT_DEATH(query_frame_grid_bound(grid, 5, 0.0, 0.0, fallback), "frame grid index");
}

}  // namespace
}  // namespace velloran::dsp
