/*
 * Checks the functions that bound a periodic frame's values over a phase window, a single cell or
 * the whole frame, and the Taylor helpers that re-expand a cell, centre a rotation and tabulate
 * series ratios. The window tests fill cells with known constants and compare the result with the
 * hull of the cells that the window should touch. The other tests compare enclosures with values
 * computed directly in double precision, and check which inputs give an empty result, the whole
 * line or a stop.
 */
#include "dsp-core/periodic/enclosure.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <vector>

#include "dsp-core/periodic/cell_taylor.hpp"

namespace velloran::dsp {
namespace {

// Constant cells with distinct values show exactly which cells a range took.
std::vector<PeriodicCell> constant_cells(std::size_t n) {
  std::vector<PeriodicCell> cells(n);
  // The factor 37 is odd and the lengths used here are powers of two, so the values are a
  // permutation of 0 to n - 1. A length divisible by 37 would repeat values.
  for (std::size_t i = 0; i < n; ++i) cells[i].c[0] = static_cast<double>((i * 37 + 5) % n);
  return cells;
}

F64Interval hull_of(const std::vector<PeriodicCell>& cells, std::initializer_list<std::size_t> indices) {
  // Starting from reversed infinities lets the first cell set both ends. An empty index list would
  // return that reversed interval, so callers name at least one cell.
  double lo = INFINITY;
  double hi = -INFINITY;
  for (std::size_t i : indices) {
    lo = std::min(lo, cells[i].c[0]);
    hi = std::max(hi, cells[i].c[0]);
  }
  return {lo, hi};
}

void expect_hull(const std::optional<F64Interval>& got, F64Interval expected) {
  ASSERT_TRUE(got.has_value());
  // Horner on a constant cell widens each end by a few steps only.
  EXPECT_LE(got->lo, expected.lo);
  EXPECT_GE(got->hi, expected.hi);
  // Cell values differ by at least 1, so this tolerance exposes a missing or extra cell that moves
  // the minimum or maximum. An extra cell whose value lies between them goes unnoticed.
  EXPECT_NEAR(got->lo, expected.lo, 1e-12);
  EXPECT_NEAR(got->hi, expected.hi, 1e-12);
}

TEST(PhaseRangeTest, MidPeriodPointTouchesBothNeighbouringCells) {
  const auto cells = constant_cells(256);
  // 0.5 * 256 = 128 is the border of cells 127 and 128, which hold 96 and 133, so the expected
  // hull is [96, 133].
  expect_hull(enclose_phase_range(cells, 0.5, 0.5), hull_of(cells, {127, 128}));
}

TEST(PhaseRangeTest, WindowAcrossThePeriodBoundaryJoinsEndAndStart) {
  const auto cells = constant_cells(256);
  // The window runs from 253.44 to 258.56 in cell units. Indices 256 to 258 wrap to 0 to 2, giving
  // three cells on each side of the boundary.
  expect_hull(enclose_phase_range(cells, 0.99, 1.01), hull_of(cells, {253, 254, 255, 0, 1, 2}));
}

TEST(PhaseRangeTest, WindowEndingAtThePeriodEndIncludesTheFirstSample) {
  const auto cells = constant_cells(256);
  // 0.995 * 256 = 254.72, and the end 1.0 lands on index 256, which is cell 0 of the next period.
  // Leaving that cell out would lose the value at the end point.
  expect_hull(enclose_phase_range(cells, 0.995, 1.0), hull_of(cells, {254, 255, 0}));
  expect_hull(enclose_window_range(cells, 0.995, 1.0, 0.0), hull_of(cells, {254, 255, 0}));
}

TEST(PhaseRangeTest, WholeCyclesAreRemoved) {
  const auto cells = constant_cells(64);
  // Both windows reduce to 0.3 to 0.31, that is 19.2 to 19.84 in cells of 1/64, so they stay
  // inside cell 19. The negative phase must be shifted up by one, not mirrored.
  const auto a = enclose_phase_range(cells, 3.3, 3.31);
  const auto b = enclose_phase_range(cells, -0.7, -0.69);
  expect_hull(a, hull_of(cells, {19}));
  expect_hull(b, hull_of(cells, {19}));
}

struct NoneCase {
  const char* name;
  double lo;
  double hi;
};

class PhaseRangeNoneTest : public ::testing::TestWithParam<NoneCase> {};

TEST_P(PhaseRangeNoneTest, GivesNone) {
  const auto cells = constant_cells(256);
  EXPECT_FALSE(enclose_phase_range(cells, GetParam().lo, GetParam().hi).has_value());
}

// The first window spans 51.2 to 64 in cell units, and the second crosses the boundaries at 1 and
// 2. The remaining rows have a NaN, infinite or reversed end.
INSTANTIATE_TEST_SUITE_P(Windows, PhaseRangeNoneTest,
                         ::testing::Values(NoneCase{"MoreThanFourCells", 0.2, 0.25},
                                           NoneCase{"TwoBoundaries", 0.1, 2.3}, NoneCase{"NaNEnd", NAN, 0.5},
                                           NoneCase{"InfiniteEnd", 0.0, INFINITY},
                                           NoneCase{"Reversed", 0.5, 0.3}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CellRangeTest, EnclosesThePolynomialOverTheAbscissaInterval) {
  PeriodicCell cell;
  cell.c = {0.5, -1.0, 2.0, 0.0, -0.25, 0.0, 0.0, 0.125};
  const F64Interval t{0.2, 0.6};
  const F64Interval range = enclose_cell_range(cell, t);
  for (int i = 0; i <= 100; ++i) {
    const double x = 0.2 + 0.4 * i / 100.0;
    double v = 0.0;
    // The condition tests m before decrementing it, so the body sees 7 down to 0 although the
    // index is unsigned.
    for (std::size_t m = 8; m-- > 0;) v = v * x + cell.c[m];
    EXPECT_LE(range.lo, v);
    EXPECT_GE(range.hi, v);
  }
  PeriodicCell nan_cell;
  nan_cell.c[3] = NAN;
  // This function returns a plain interval and has no empty result, so a NaN coefficient shows up
  // as the whole line.
  EXPECT_EQ(enclose_cell_range(nan_cell, t), kWholeLine);
}

TEST(FrameRangeTest, HullOfEveryCellOverItsWholeInterval) {
  const auto cells = constant_cells(32);
  const F64Interval r = enclose_frame_range(cells);
  // The 32 cells hold each of 0 to 31 once, so skipping the cell with the least or greatest value
  // would fail here.
  EXPECT_NEAR(r.lo, 0.0, 1e-12);
  EXPECT_NEAR(r.hi, 31.0, 1e-12);
  EXPECT_LE(r.lo, 0.0);
  EXPECT_GE(r.hi, 31.0);
}

TEST(FrameRangeDeathTest, EmptyFrameStops) {
  EXPECT_DEATH(enclose_frame_range(Frame{}), "empty");
}

TEST(CellTaylorTest, PointAbscissaeGiveTheCellAndItsRightEndExpansion) {
  PeriodicCell cell;
  cell.c = {0.5, -1.0, 2.0, 0.0, -0.25, 0.0, 0.0, 0.125};
  const auto at_zero = bound_cell_taylor(cell, 0.0, 0.0);
  ASSERT_TRUE(at_zero.has_value());
  // Expanding about 0 changes nothing, so the coefficients must come back as exact points without
  // any widening.
  for (std::size_t j = 0; j < 8; ++j) EXPECT_EQ((*at_zero)[j], (F64Interval{cell.c[j], cell.c[j]})) << j;
  const auto at_one = bound_cell_taylor(cell, 1.0, 1.0);
  ASSERT_TRUE(at_one.has_value());
  // q_j = sum_k C(k, j) c_k at t = 1.
  const double binomial[8][8] = {{1}, {1, 1}, {1, 2, 1}, {1, 3, 3, 1}, {1, 4, 6, 4, 1}, {1, 5, 10, 10, 5, 1},
                                 {1, 6, 15, 20, 15, 6, 1}, {1, 7, 21, 35, 35, 21, 7, 1}};
  for (std::size_t j = 0; j < 8; ++j) {
    double q = 0.0;
    // The coefficients are short binary fractions, so q is computed without rounding and the
    // containment checks need no slack. For j = 0 the sum is 0.5 - 1 + 2 - 0.25 + 0.125 = 1.375.
    for (std::size_t k = j; k < 8; ++k) q += binomial[k][j] * cell.c[k];
    EXPECT_LE((*at_one)[j].lo, q) << j;
    EXPECT_GE((*at_one)[j].hi, q) << j;
    EXPECT_LT((*at_one)[j].hi - (*at_one)[j].lo, 1e-13) << j;
  }
}

TEST(CellTaylorTest, AbscissaeOutsideTheCellOrNonFiniteCoefficientsGiveNone) {
  PeriodicCell cell;
  cell.c[1] = 1.0;
  EXPECT_FALSE(bound_cell_taylor(cell, -0.01, 0.5).has_value());
  EXPECT_FALSE(bound_cell_taylor(cell, 0.2, 1.01).has_value());
  cell.c[6] = INFINITY;
  EXPECT_FALSE(bound_cell_taylor(cell, 0.2, 0.3).has_value());
}

TEST(CellTaylorTest, QuarterTurnCentreIsExactWithASubnormalRadius) {
  const auto c = center_taylor_cell(0.0, 0.0, 0.25, 0.25);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->cos, 0.0);
  EXPECT_EQ(c->sin, 1.0);
  EXPECT_GT(c->error, 0.0);
  // The literal is the smallest positive double, so the radius may be at most 16 such steps, yet
  // it must not be zero.
  EXPECT_LE(c->error, 16 * 4.9406564584124654e-324);
  EXPECT_FALSE(center_taylor_cell(0.0, 0.0, 0.25, INFINITY).has_value());
}

TEST(CellTaylorTest, LipschitzTermGrowsTheRadiusUpToFour) {
  const auto base = center_taylor_cell(0.0, 0.0, 0.1, 0.2);
  const auto rated = center_taylor_cell(2.0, 3.0, 0.1, 0.2);
  const auto unbounded = center_taylor_cell(1e300, 0.0, 0.1, 0.2);
  ASSERT_TRUE(base && rated && unbounded);
  // The window 0.1 to 0.2 has half-width 0.05. With rates 2 and 3 the larger one counts, so the
  // radius must grow by at least 0.15.
  EXPECT_GE(rated->error, base->error + 3.0 * 0.05);
  // A huge rate must end at exactly 4 instead of growing with the rate.
  EXPECT_EQ(unbounded->error, 4.0);
}

TEST(HarmonicRatioTableTest, EntriesHoldThePhaseAndTheSeriesRatios) {
  EXPECT_TRUE(build_harmonic_ratio_table(0, {0.1, 0.1}).empty());
  const auto table = build_harmonic_ratio_table(3, {0.1, 0.1});
  ASSERT_EQ(table.size(), 3u);
  // Row index 2 belongs to harmonic 3: entry 0 encloses 3 * 0.1 = 0.3, and entry 23 encloses 0.3^2
  // / (23 * 24) = 0.09 / 552. Entry 1 of the first row follows the same pattern with 0.1^2 / (1 *
  // 2).
  EXPECT_LE(table[2][0].lo, 0.3);
  EXPECT_GE(table[2][0].hi, 0.3);
  EXPECT_LT(table[2][0].hi - table[2][0].lo, 1e-15);
  EXPECT_LE(table[2][23].lo, 0.09 / 552);
  EXPECT_GE(table[2][23].hi, 0.09 / 552);
  EXPECT_LE(table[0][1].lo, 0.01 / 2);
  EXPECT_GE(table[0][1].hi, 0.01 / 2);
}

TEST(TaylorHelpersTest, CopyAndMidpoint) {
  const std::vector<F64Interval> values{{1, 2}, {3, 4}, {5, 6}};
  const auto copy = copy_taylor_derivatives(2, values);
  ASSERT_EQ(copy.size(), 2u);
  EXPECT_EQ(copy[1], (F64Interval{3, 4}));
  EXPECT_DEATH(copy_taylor_derivatives(4, values), "beyond");
  const MidpointRadius m = measure_interval_midpoint(1.0, 3.0);
  EXPECT_EQ(m.midpoint, 2.0);
  // Half the width of [1, 3] is 1, and the radius is rounded up one step so that midpoint and
  // radius still cover both ends.
  EXPECT_EQ(m.radius, next_up(1.0));
  EXPECT_EQ(measure_interval_midpoint(NAN, 1.0).radius, INFINITY);
}

}  // namespace
}  // namespace velloran::dsp
