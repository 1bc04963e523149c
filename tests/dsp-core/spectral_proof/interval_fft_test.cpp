/*
 * Tests an in-place inverse FFT on complex intervals, whose outputs must enclose the exact
 * transform of the inputs. Expected values come from MPFR arithmetic, and they show that the
 * transform is an unscaled sum with positive angles, with no division by the length. The function
 * reports refusal through its bool result, which covers unsupported lengths, non-finite inputs and
 * overflow on the way. Containment alone would also hold for uselessly wide intervals, so some
 * tests bound the width too.
 */
#include "dsp-core/spectral_proof/interval_fft.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "test-support/mpfr_reference.hpp"

namespace velloran::dsp {
namespace {

using testing::contains;
using testing::Mp;

constexpr ComplexInterval kZero{{0.0, 0.0}, {0.0, 0.0}};

class IntervalFftSizeTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(IntervalFftSizeTest, UnsupportedSizesAreRefused) {
  std::vector<ComplexInterval> values(GetParam(), kZero);
  EXPECT_FALSE(interval_inverse_fft(values));
}

// 0, 3 and 6 are not powers of two. 131072 is one, but it is twice the largest accepted length,
// 65536.
INSTANTIATE_TEST_SUITE_P(Sizes, IntervalFftSizeTest, ::testing::Values(0, 3, 6, 131072));

TEST(IntervalFftTest, SingleValueIsLeftAlone) {
  std::vector<ComplexInterval> values{{{1.0, 2.0}, {-3.0, 4.0}}};
  EXPECT_TRUE(interval_inverse_fft(values));
  EXPECT_EQ(values[0], (ComplexInterval{{1.0, 2.0}, {-3.0, 4.0}}));
}

TEST(IntervalFftTest, AnInfiniteOrNaNEndIsRefusedBeforeAnyWork) {
  for (double bad : {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
    std::vector<ComplexInterval> values(16, kZero);
    values[5].im.hi = bad;
    // A marker for the reordering step: in a 16-point bit reversal, index 2 (0010) would trade
    // places with index 4 (0100).
    values[2].re = {1.0, 1.0};
    EXPECT_FALSE(interval_inverse_fft(values));
    EXPECT_EQ(values[2].re, (F64Interval{1.0, 1.0}));  // not permuted
  }
}

TEST(IntervalFftTest, SymmetricFirstHarmonicGivesNarrowCosineEnclosures) {
  for (std::size_t n : {8u, 64u, 1024u}) {
    std::vector<ComplexInterval> values(n, kZero);
    // Equal halves in bins 1 and n - 1 add up to cos(2 pi i / n), because their imaginary parts
    // cancel.
    values[1] = {{0.5, 0.5}, {0.0, 0.0}};
    values[n - 1] = {{0.5, 0.5}, {0.0, 0.0}};
    ASSERT_TRUE(interval_inverse_fft(values));
    for (std::size_t i = 0; i < n; ++i) {
      // For n = 8, i = 2 is a quarter turn with 4 i / n = 1, odd, so the cosine is zero. At i = 4
      // the quotient is 2, even, and the cosine is -1.
      const Mp angle = Mp(2.0) * Mp::pi() * Mp(static_cast<double>(i)) / Mp(static_cast<double>(n));
      // Quarter turns are exact zeros, which MPFR's rounded pi misses.
      const Mp expected = (4 * i) % n == 0 && (4 * i / n) % 2 == 1 ? Mp(0.0) : Mp::cos(angle);
      EXPECT_TRUE(contains(values[i].re, expected)) << n << ":" << i;
      EXPECT_TRUE(contains(values[i].im, Mp(0.0))) << n << ":" << i;
      // The series twiddles are some tens of ulps wide; the stages add a few each.
      EXPECT_LE(values[i].re.hi - values[i].re.lo, 1e-13) << n << ":" << i;
    }
  }
}

// A general spectrum: every output contains MPFR's exact inverse DFT of the
// point spectrum.
TEST(IntervalFftTest, OutputsContainTheExactInverseTransform) {
  const std::size_t n = 32;
  std::vector<ComplexInterval> values(n);
  std::vector<std::pair<double, double>> spectrum(n);
  for (std::size_t k = 0; k < n; ++k) {
    const double re = std::sin(1.3 * static_cast<double>(k) + 0.2);
    const double im = std::cos(0.7 * static_cast<double>(k * k));
    spectrum[k] = {re, im};
    // Point intervals, so any width in the result comes from the transform itself.
    values[k] = {{re, re}, {im, im}};
  }
  ASSERT_TRUE(interval_inverse_fft(values));
  for (std::size_t t = 0; t < n; ++t) {
    Mp re(0.0);
    Mp im(0.0);
    for (std::size_t k = 0; k < n; ++k) {
      const Mp angle = Mp(2.0) * Mp::pi() * Mp(static_cast<double>(k * t)) / Mp(static_cast<double>(n));
      const Mp c = Mp::cos(angle);
      const Mp s = Mp::sin(angle);
      // Expands (a + ib)(c + is) into ac - bs and as + bc.
      re += Mp(spectrum[k].first) * c - Mp(spectrum[k].second) * s;
      im += Mp(spectrum[k].first) * s + Mp(spectrum[k].second) * c;
    }
    EXPECT_TRUE(contains(values[t].re, re)) << t;
    EXPECT_TRUE(contains(values[t].im, im)) << t;
  }
}

TEST(IntervalFftTest, ZeroSpectrumGivesTinyEnclosuresOfZero) {
  std::vector<ComplexInterval> values(64, kZero);
  ASSERT_TRUE(interval_inverse_fft(values));
  for (const ComplexInterval& v : values) {
    EXPECT_LE(v.re.lo, 0.0);
    EXPECT_GE(v.re.hi, 0.0);
    // The limit is subnormal, about two thousand of the smallest double steps, so enclosures may
    // spread around zero by rounding but no further.
    EXPECT_LE(v.re.hi - v.re.lo, 1e-320);
  }
}

TEST(IntervalFftTest, LargestSizeIsAccepted) {
  std::vector<ComplexInterval> values(65536, kZero);
  values[0] = {{1.0, 1.0}, {0.0, 0.0}};
  ASSERT_TRUE(interval_inverse_fft(values));
  // The odd stride visits 16 outputs, from 0 to 61485, with both even and odd indices.
  for (std::size_t i = 0; i < values.size(); i += 4099) {
    EXPECT_LE(values[i].re.lo, 1.0);
    EXPECT_GE(values[i].re.hi, 1.0);
  }
}

TEST(IntervalFftTest, OverflowingIntermediateIsRefused) {
  // These ends are finite, so they get past the check on the inputs, but 1e308 + 1e308 exceeds the
  // largest double, about 1.8e308.
  std::vector<ComplexInterval> values(8, ComplexInterval{{1e308, 1e308}, {1e308, 1e308}});
  EXPECT_FALSE(interval_inverse_fft(values));
}

}  // namespace
}  // namespace velloran::dsp
