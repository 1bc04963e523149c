/*
 * Checks how periodic samples become cells of eight polynomial coefficients, and the interval
 * helpers for Bernstein terms. Lagrange rows turn eight neighbouring samples into one cell, so the
 * tests first check the plain and enclosed rows, then evaluate finished cells at their nodes,
 * including across the period boundary. The Bernstein tests use small hand-made inputs whose
 * results can be worked out by hand, along with clamping, NaN and index limits.
 */
#include "dsp-core/periodic/entry.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "test-support/mpfr_reference.hpp"

namespace velloran::dsp {
namespace {

std::vector<double> ramp_samples(std::size_t n) {
  std::vector<double> s(n);
  // The values are whole numbers from -50 to 50 and therefore exact in double. They start -39, -2,
  // 35 and then jump down to -29, so a cell built from wrongly shifted samples gives clearly
  // different values.
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<double>((i * 37 + 11) % 101) - 50.0;
  return s;
}

TEST(LagrangeRowTest, EachBasisIsOneAtItsNodeAndZeroAtTheOthers) {
  for (std::size_t k = 0; k < 8; ++k) {
    const auto c = lagrange_row(k);
    for (std::size_t j = 0; j < 8; ++j) {
      // The eight nodes lie at -3 to 4 relative to the cell's own sample, so basis 3 is the one
      // that belongs to x = 0.
      const double x = static_cast<double>(j) - 3.0;
      double v = 0.0;
      for (std::size_t m = 8; m-- > 0;) v = v * x + c[m];
      EXPECT_NEAR(v, j == k ? 1.0 : 0.0, 1e-12) << k << " at " << j;
    }
  }
}

TEST(LagrangeRowTest, EnclosuresContainTheExactRationalCoefficients) {
  // Node 0 is x3: only L3 has a constant term, and the bases sum to 1.
  for (std::size_t m = 0; m < 8; ++m) {
    F64Interval sum{0.0, 0.0};
    for (std::size_t k = 0; k < 8; ++k) sum = add_intervals(sum, enclose_lagrange_row(k)[m]);
    // The bases add up to the constant polynomial 1, so their constant terms sum to 1 and the
    // coefficients of every higher power cancel to 0.
    const double target = m == 0 ? 1.0 : 0.0;
    EXPECT_LE(sum.lo, target) << m;
    EXPECT_GE(sum.hi, target) << m;
  }
  for (std::size_t k = 0; k < 8; ++k) {
    const F64Interval c0 = enclose_lagrange_row(k)[0];
    EXPECT_LE(c0.lo, k == 3 ? 1.0 : 0.0);
    EXPECT_GE(c0.hi, k == 3 ? 1.0 : 0.0);
    // The plain row lies inside its enclosure.
    const auto plain = lagrange_row(k);
    for (std::size_t m = 0; m < 8; ++m) {
      const F64Interval e = enclose_lagrange_row(k)[m];
      EXPECT_LE(e.lo, plain[m]);
      EXPECT_GE(e.hi, plain[m]);
      // The width limit keeps an enclosure from passing the containment checks merely by being
      // loose.
      EXPECT_LE(testing::ulps_wide(e), 2);
    }
  }
}

TEST(PeriodicEntryTest, ConstantFrameHasOnlyRoundingResidueAboveC0) {
  const std::vector<double> samples(64, 0.3);
  const auto cells = build_periodic_entry_table(64, samples);
  ASSERT_EQ(cells.size(), 64u);
  for (const PeriodicCell& cell : cells) {
    EXPECT_EQ(cell.c[0], 0.3);
    // The higher coefficients are weighted sums of equal samples. The weights cancel only up to
    // rounding, so a small residue is allowed, while c[0] must be the sample itself.
    for (std::size_t j = 1; j < 8; ++j) EXPECT_LE(std::fabs(cell.c[j]), 1e-14);
  }
}

TEST(PeriodicEntryTest, CellsAreOneCacheLineEachAndKeepTheSample) {
  const auto samples = ramp_samples(256);
  const auto cells = build_periodic_entry_table(256, samples);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(cells.data()) % 64, 0u);
  // The capacity must equal the length, so the table holds no spare cells.
  EXPECT_EQ(cells.capacity(), 256u);
  for (std::size_t d = 0; d < 256; ++d) EXPECT_EQ(cells[d].c[0], samples[d]);
}

// Cell d interpolates samples d-3..d+4 around the period: evaluating it at the
// eight nodes gives back exactly those samples (up to rounding).
TEST(PeriodicEntryTest, LastAndFirstCellsWrapAroundThePeriod) {
  const std::size_t n = 32;
  const auto samples = ramp_samples(n);
  const auto cells = build_periodic_entry_table(n, samples);
  // Cell 0 reads samples 29, 30, 31 and 0 to 4, and cell 31 reads 28 to 31 and 0 to 3, so the wrap
  // is tested at both ends of the period.
  for (std::size_t d : {std::size_t{0}, std::size_t{1}, n - 1}) {
    for (int node = -3; node <= 4; ++node) {
      double v = 0.0;
      for (std::size_t m = 8; m-- > 0;) v = v * node + cells[d].c[m];
      // Adding 8 makes the node non-negative before the cast, and adding n first keeps the
      // unsigned sum from dropping below zero. For d = 0 and node = -3 this is (32 + 5 - 8) % 32 =
      // 29.
      const double expected = samples[(d + n + static_cast<std::size_t>(node + 8) - 8) % n];
      EXPECT_NEAR(v, expected, 1e-9) << "cell " << d << " node " << node;
    }
  }
}

TEST(PeriodicEntryTest, PolynomialWindowGivesItsTaylorCoefficients) {
  // p(x) = 1 + 2x - x^3 / 8 + x^5 / 64 on sample indices; cell 20's window 17..24
  // lies inside the frame, so its cell is p's Taylor expansion at 20.
  std::vector<double> samples(64);
  // The fifth-power term is centred on 20, so it adds to coefficient 5 alone there. The degree
  // stays below 8, so eight nodes reproduce p up to rounding.
  auto p = [](double x) { return 1.0 + 2.0 * x - x * x * x / 8.0 + std::pow(x - 20, 5) / 64.0; };
  for (std::size_t i = 0; i < 64; ++i) samples[i] = p(static_cast<double>(i));
  const auto cells = build_periodic_entry_table(64, samples);
  const double x = 20.0;
  // Entry j is the j-th derivative of p at 20 divided by j!, which gives -959, -148, -7.5, -0.125,
  // 0, 1/64, 0, 0.
  const double expected[8] = {p(x), 2.0 - 3.0 * x * x / 8.0, -3.0 * x / 8.0, -1.0 / 8.0, 0.0, 1.0 / 64.0, 0.0, 0.0};
  for (std::size_t j = 0; j < 8; ++j) EXPECT_NEAR(cells[20].c[j], expected[j], 1e-9) << j;
}

TEST(PeriodicEntryDeathTest, SampleCountMustMatchTheLength) {
  const std::vector<double> samples(7, 1.0);
  EXPECT_DEATH(build_periodic_entry_table(8, samples), "sample count");
}

TEST(BernsteinElementTest, MidpointAverageAndRowDot) {
  IntervalOctet p{};
  IntervalOctet q{};
  // Zero inputs must give exactly the zero interval, without the outward rounding that other
  // values may receive.
  EXPECT_EQ(bernstein_midpoint_average(p, q, 3), kZeroInterval);
  p[2] = {1.0, 1.0};
  q[2] = {3.0, 3.0};
  const F64Interval avg = bernstein_midpoint_average(p, q, 2);
  EXPECT_LE(avg.lo, 2.0);
  EXPECT_GE(avg.hi, 2.0);
  std::array<IntervalOctet, 8> rows{};
  rows[1][0] = {0.5, 0.5};
  rows[1][4] = {0.25, 0.25};
  // The coefficients pair with the entries of row 1: 2 * 0.5 + 4 * 0.25 = 2.
  const F64Interval dot = bernstein_row_dot({2, 0, 0, 0, 4, 0, 0, 0}, rows, 1);
  EXPECT_LE(dot.lo, 2.0);
  EXPECT_GE(dot.hi, 2.0);
  EXPECT_EQ(bernstein_row_dot({0, 0, 0, 0, 0, 0, 0, 0}, rows, 1), kZeroInterval);
}

TEST(BernsteinElementTest, TermIsClampedIntoUnitAndNaNCoefficientIsTheWholeRange) {
  IntervalOctet p{};
  IntervalOctet q{};
  // The inputs reach up to 2, beyond the unit range, so the unclamped term would exceed 1 and the
  // clamp decides the result.
  for (std::size_t j = 0; j < 8; ++j) p[j] = q[j] = {0.0, 2.0};
  const std::array<double, 8> row{1, 7, 21, 35, 35, 21, 7, 1};
  EXPECT_EQ(enclose_bernstein_term(row, p, q, 4), (F64Interval{0.0, 1.0}));
  std::array<double, 8> nan_row = row;
  // The NaN sits at index 2, the same term that is requested next. The answer must be the full
  // unit range, not an interval with NaN ends.
  nan_row[2] = std::nan("");
  EXPECT_EQ(enclose_bernstein_term(nan_row, p, q, 2), (F64Interval{0.0, 1.0}));
}

TEST(BernsteinElementDeathTest, IndexBeyondSevenStops) {
  IntervalOctet p{};
  // Index 8 is the first one past the end of the eight entries, so this pins the exact limit of
  // the index check.
  EXPECT_DEATH(bernstein_midpoint_average(p, p, 8), "index");
}

}  // namespace
}  // namespace velloran::dsp
