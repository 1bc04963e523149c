/*
 * Checks certify_affine_cell, which widens eight coefficient intervals by a half width and accepts
 * the cell if the resulting radii are finite and within a tolerance. One parameterized test pairs
 * accepted and refused inputs with the properties an accepted cell must have, and a final test
 * pins down the stored values. Its interval helpers build a uniform set of coefficients and then
 * disturb a single one, so a refusal can be traced to that position.
 */
#include "synth-core/synth/phase_reconstruction/integration/affine/affine_cell_certification.hpp"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace velloran::synth {
namespace {

using dsp::F64Interval;
using Coefficients = std::array<F64Interval, 8>;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kMax = std::numeric_limits<double>::max();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

Coefficients all(F64Interval c) {
  Coefficients out;
  out.fill(c);
  return out;
}

// Takes the base by value, so the shared kUnitSpans stays unchanged between cases.
Coefficients with(Coefficients base, std::size_t at, F64Interval c) {
  base[at] = c;
  return base;
}

struct CertifyCase {
  std::string name;
  Coefficients coefficients;
  double half_width;
  double tolerance;
  bool certified;
};

class AffineCellCertification : public testing::TestWithParam<CertifyCase> {};

TEST_P(AffineCellCertification, AcceptsOnlyNarrowFiniteCells) {
  const CertifyCase& c = GetParam();
  const auto cell = certify_affine_cell(c.coefficients, c.half_width, c.tolerance);
  ASSERT_EQ(cell.has_value(), c.certified);
  if (!cell) return;
  EXPECT_TRUE(cell->present);
  for (std::size_t i = 0; i < 8; ++i) {
    const F64Interval& in = c.coefficients[i];
    const F64Interval& w = cell->widened[i];
    // The widened interval holds every value within h of the coefficient.
    EXPECT_LE(w.lo, in.lo - c.half_width) << i;
    EXPECT_GE(w.hi, in.hi + c.half_width) << i;
    // Halving before adding keeps the sum from overflowing for ends near the largest double. The
    // stored midpoint is compared exactly below, so both sides must round alike.
    const double mid = 0.5 * w.hi + 0.5 * w.lo;
    EXPECT_GE(cell->radii[i], mid - w.lo) << i;
    EXPECT_GE(cell->radii[i], w.hi - mid) << i;
    EXPECT_LE(cell->radii[i], c.tolerance) << i;
    // Midpoints are kept for the first four coefficients, while radii exist for all eight.
    if (i < 4) {
      EXPECT_EQ(cell->midpoints[i], mid) << i;
    }
  }
}

const Coefficients kUnitSpans = all({1.0, 2.0});

// Widening [1, 2] by 0.25 gives [0.75, 2.25] with midpoint 1.5 and half width 0.75. Several
// refusals use an infinite tolerance, so comparing the radius with it would not be enough and
// finiteness has to be tested separately.
INSTANTIATE_TEST_SUITE_P(
    Cells, AffineCellCertification,
    testing::Values(
        // [1, 2] widened by 0.25 has a radius just above 0.75.
        CertifyCase{"WithinTolerance", kUnitSpans, 0.25, 0.8, true},
        CertifyCase{"RadiusAboveTolerance", kUnitSpans, 0.25, 0.7, false},
        CertifyCase{"ExactRadiusIsRoundedOutward", kUnitSpans, 0.25, 0.75, false},
        CertifyCase{"ZeroHalfWidthKeepsTheIntervals", kUnitSpans, 0.0, 0.5000001, true},
        // Even a point interval has a radius of one step after outward rounding.
        CertifyCase{"PointsFailAZeroTolerance", all({3.0, 3.0}), 0.0, 0.0, false},
        CertifyCase{"PointsPassATinyTolerance", all({3.0, 3.0}), 0.0, 1e-300, true},
        CertifyCase{"NegativeHalfWidth", kUnitSpans, -0.25, 10.0, false},
        CertifyCase{"NaNHalfWidth", kUnitSpans, kNaN, 10.0, false},
        CertifyCase{"InfiniteHalfWidth", kUnitSpans, kInf, kInf, false},
        CertifyCase{"NaNTolerance", kUnitSpans, 0.25, kNaN, false},
        CertifyCase{"NaNInTheSixthCoefficient", with(kUnitSpans, 5, {kNaN, 1.0}), 0.25, 10.0, false},
        CertifyCase{"NaNWithZeroHalfWidth", with(kUnitSpans, 7, {1.0, kNaN}), 0.0, 10.0, false},
        CertifyCase{"InfiniteEnd", with(kUnitSpans, 2, {1.0, kInf}), 0.0, kInf, false},
        // The widening itself overflows.
        CertifyCase{"WideningOverflows", with(kUnitSpans, 6, {-1.7e308, 1.7e308}), 1e308, kInf, false},
        // The ends stay finite but the outward-rounded radius does not.
        CertifyCase{"RadiusOverflows", with(kUnitSpans, 1, {-kMax, kMax}), 0.0, kInf, false}),
    [](const auto& info) { return info.param.name; });

TEST(AffineCellCertification, StoresTheFirstFourMidpointsAndEveryRadius) {
  Coefficients c;
  for (std::size_t i = 0; i < 8; ++i) c[i] = {static_cast<double>(i), static_cast<double>(i) + 0.5};
  const auto cell = certify_affine_cell(c, 0.125, 1.0);
  ASSERT_TRUE(cell.has_value());
  for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(cell->midpoints[i], static_cast<double>(i) + 0.25, 1e-15);
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_GT(cell->radii[i], 0.375);
    EXPECT_LT(cell->radii[i], 0.375 + 1e-14);
  }
}

}  // namespace
}  // namespace velloran::synth
