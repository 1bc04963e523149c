/*
 * Checks interval evaluation of polynomial channels with up to 20 coefficients: Taylor
 * coefficients about a point, values, first derivatives and values on a panel. A view joins the
 * coefficients and a degree to a store of binomial products, which evaluation fills as it needs
 * them and later calls read again. Most checks ask that an interval holds a reference value
 * computed in multiple precision. Bit equality is kept for results that must repeat, agree between
 * two paths or stay exactly zero.
 */
#include "synth-core/synth/phase_reconstruction/channels/control_channels.hpp"

#include <cmath>
#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "base/float_bits.hpp"
#include "test-support/counting_allocator.hpp"
#include "test-support/mpfr_reference.hpp"

namespace velloran::synth {
namespace {

using dsp::testing::contains;
using dsp::testing::Mp;

constexpr double kInf = std::numeric_limits<double>::infinity();

// Compares bits, so an end of -0.0 does not pass for 0.0.
bool same(const Enclosure& a, const Enclosure& b) {
  return base::same_bits(a.lo, b.lo) && base::same_bits(a.hi, b.hi);
}

std::size_t filled_cells(const ChannelProductTable& table) {
  std::size_t n = 0;
  for (const auto& cell : table.cells) n += cell.filled() ? 1 : 0;
  return n;
}

// p(x) = 1 + 2x + 3x^2 over a full product table.
struct Quadratic : testing::Test {
  ChannelCoefficients20 c{};
  ChannelProductTable table;
  ChannelView view;
  Quadratic() {
    c[0] = {1, 1};
    c[1] = {2, 2};
    c[2] = {3, 3};
    view = full_channel_view(c, table, 2);
  }
};

TEST_F(Quadratic, TaylorCoefficientsAtAPointEncloseTheReexpansion) {
  const Enclosure x{0.5, 0.5};
  // At 0.5 the value is 1 + 1 + 0.75 = 2.75, the first-order coefficient 2 + 6 * 0.5 = 5, and the
  // second-order one is 3 everywhere.
  EXPECT_TRUE(contains(evaluate_channel_taylor(view, 0, x), Mp(2.75)));
  EXPECT_TRUE(contains(evaluate_channel_taylor(view, 1, x), Mp(5.0)));
  EXPECT_TRUE(contains(evaluate_channel_taylor(view, 2, x), Mp(3.0)));
  const std::size_t before = filled_cells(table);
  for (std::size_t j = 3; j < 20; ++j) {
    EXPECT_TRUE(same(evaluate_channel_taylor(view, j, x), {0, 0})) << "order " << j;
  }
  EXPECT_EQ(filled_cells(table), before) << "orders above the degree fill no cell";
  // Only the cells (k, j) with j <= k <= 2 were ever filled.
  EXPECT_EQ(before, 6u);
}

TEST_F(Quadratic, ProductsAreComputedOnceAndReused) {
  const Enclosure x{-0.25, 0.125};
  const Enclosure first = evaluate_channel_taylor(view, 1, x);
  // Cells form a triangle in which row k starts at k (k + 1) / 2, so cell (2, 1) has index 3 + 1 =
  // 4.
  ASSERT_TRUE(table.cells[1 + 2 * 3 / 2].filled());  // cell (2, 1)
  // A copy, so a later call that overwrites the cell with other bits is noticed.
  const Enclosure stored = *table.cells[1 + 2 * 3 / 2].get();
  EXPECT_TRUE(same(evaluate_channel_taylor(view, 1, x), first));
  EXPECT_TRUE(same(*table.cells[1 + 2 * 3 / 2].get(), stored));
  // The product is the binomial 2 over 1 times c[2], so 2 * 3; it does not depend on x.
  EXPECT_TRUE(contains(stored, Mp(6.0)));
}

TEST_F(Quadratic, ValueAndDerivativeOverAnIntervalHoldEveryPoint) {
  const Enclosure x{-0.5, 0.5};
  const Enclosure v = enclose_channel_value(view, x);
  const Enclosure d = evaluate_channel_derivative(view, 1, x);
  // The point -1/3 matters most: the polynomial has its minimum there, about 0.667, below its
  // value of 0.75 at -0.5. Checking the two ends alone would miss an enclosure that cuts it off.
  for (double t : {-0.5, -1.0 / 3.0, 0.0, 0.25, 0.5}) {
    const Mp mt(t);
    EXPECT_TRUE(contains(v, Mp(1.0) + Mp(2.0) * mt + Mp(3.0) * mt * mt)) << t;
    EXPECT_TRUE(contains(d, Mp(2.0) + Mp(6.0) * mt)) << t;
  }
}

TEST_F(Quadratic, OnlyTheFirstOrderDerivativeExists) {
  EXPECT_DEATH(evaluate_channel_derivative(view, 2, {0, 0}), "order 2");
}

// Rounding outward would turn a zero into a tiny interval around it. All evaluation paths, packed
// and scalar, must keep exact zeros instead.
TEST(ControlChannel, AnAllZeroChannelStaysExactlyZero) {
  ChannelCoefficients20 c{};
  ChannelProductTable table;
  const ChannelView view = full_channel_view(c, table, 0);
  const Enclosure x{-0.5, 0.5};
  EXPECT_TRUE(same(enclose_channel_value(view, x), {0, 0}));
  for (std::size_t j = 0; j < 20; ++j) EXPECT_TRUE(same(evaluate_channel_taylor(view, j, x), {0, 0}));
  for (bool packed : {false, true}) {
    for (const Enclosure& e : scaled_channel_taylor(view, packed, x, {3, 3})) EXPECT_TRUE(same(e, {0, 0}));
    for (const Enclosure& e : reexpand_channel(view, packed, x)) EXPECT_TRUE(same(e, {0, 0}));
  }
}

TEST(ControlChannel, DegreeZeroSeriesTermGivesTheCoefficientThenZerosWhileThePowerAdvances) {
  ChannelCoefficients20 c{};
  c[0] = {0.25, 0.75};
  DerivativeCells cells{};
  const ChannelView view = derivative_channel_view(c, cells, 0);
  // Passed by reference: each call multiplies it by step, so it goes 1, 2, 4, also when the order
  // lies above the degree and the term itself is zero.
  Enclosure power{1, 1};
  const Enclosure step{2, 2};
  EXPECT_TRUE(same(channel_series_term(view, {0, 0}, power, step, 0), c[0]));
  EXPECT_TRUE(contains(power, Mp(2.0)));
  EXPECT_TRUE(same(channel_series_term(view, {0, 0}, power, step, 1), {0, 0}));
  EXPECT_TRUE(contains(power, Mp(4.0)));
  // Shows that the power has moved on to 4 and was not just widened to hold both values.
  EXPECT_FALSE(contains(power, Mp(2.0)));
}

// A degree-19 channel with random coefficients, and its exact re-expansion.
struct RandomChannel : testing::Test {
  ChannelCoefficients20 c{};
  std::array<double, 20> mid{};
  RandomChannel() {
    std::mt19937_64 rng(29);
    std::uniform_real_distribution<double> u(-2.0, 2.0);
    for (std::size_t k = 0; k < 20; ++k) {
      mid[k] = u(rng);
      c[k] = {mid[k], mid[k]};
    }
  }
  // T_j(x) = sum_k C(k, j) c_k x^(k - j), exactly.
  Mp exact_taylor(std::size_t j, double x) const {
    Mp sum(0.0);
    for (std::size_t k = j; k < 20; ++k) {
      Mp term(static_cast<double>(dsp::binomial_table()[k][j]));
      term = term * Mp(mid[k]);
      for (std::size_t p = j; p < k; ++p) term = term * Mp(x);
      sum += term;
    }
    return sum;
  }
};

TEST_F(RandomChannel, PackedAndScalarReexpansionsAgreeAndHoldTheExactCoefficients) {
  // Each path gets its own table; with a shared one the packed run would read the products stored
  // by the scalar run, and the comparison would say little.
  ChannelProductTable scalar_table;
  ChannelProductTable packed_table;
  // 0.3125 is 5/16, exact in binary, so the reference is evaluated at the very same point.
  const Enclosure x{0.3125, 0.3125};
  const auto scalar = reexpand_channel(full_channel_view(c, scalar_table, 19), false, x);
  const auto packed = reexpand_channel(full_channel_view(c, packed_table, 19), true, x);
  for (std::size_t j = 0; j < 20; ++j) {
    EXPECT_TRUE(same(scalar[j], packed[j])) << "order " << j;
    EXPECT_TRUE(contains(scalar[j], exact_taylor(j, 0.3125))) << "order " << j;
  }
}

TEST_F(RandomChannel, ScalingByOneHoldsThePlainReexpansion) {
  for (bool packed : {false, true}) {
    ChannelProductTable table;
    const ChannelView view = full_channel_view(c, table, 19);
    const Enclosure x{-0.125, -0.125};
    const auto plain = reexpand_channel(view, packed, x);
    const auto scaled = scaled_channel_taylor(view, packed, x, {1, 1});
    for (std::size_t j = 0; j < 20; ++j) {
      // Multiplying by one may round the ends outward but must never pull them in.
      EXPECT_LE(scaled[j].lo, plain[j].lo) << j;
      EXPECT_GE(scaled[j].hi, plain[j].hi) << j;
    }
  }
}

TEST_F(RandomChannel, PanelValueHoldsThePolynomialAtThePanelsCentredPosition) {
  ChannelProductTable table;
  const ChannelView view = full_channel_view(c, table, 19);
  // Sub-interval 20, range [0.5, 0.5]: x = (20.5) / 32 - 0.5.
  const std::optional<Enclosure> v = enclose_channel_on_panel(view, 20, 0.5, 0.5);
  ASSERT_TRUE(v);
  // The position is 20.5 / 32 - 0.5 = 0.140625, and order 0 of the re-expansion is the
  // polynomial's value there.
  EXPECT_TRUE(contains(*v, exact_taylor(0, 20.5 / 32.0 - 0.5)));
}

struct PanelRangeCase {
  std::string name;
  std::uint64_t n;
  double b;
  double c;
};

class UnusablePanel : public testing::TestWithParam<PanelRangeCase> {};

TEST_P(UnusablePanel, GivesNoValue) {
  ChannelCoefficients20 c{};
  // A constant finite channel, so only the panel arguments can be the reason for no value.
  c[0] = {1, 1};
  ChannelProductTable table;
  const PanelRangeCase& p = GetParam();
  EXPECT_FALSE(enclose_channel_on_panel(full_channel_view(c, table, 0), p.n, p.b, p.c));
}

// Index 32 is one past the last of 32 sub-intervals. NaN compares false with everything, so the
// range check must be written to refuse it.
INSTANTIATE_TEST_SUITE_P(ControlChannel, UnusablePanel,
                         testing::Values(PanelRangeCase{"SubIntervalThirtyTwo", 32, 0.0, 1.0},
                                         PanelRangeCase{"EndAboveOne", 3, 0.0, 1.5},
                                         PanelRangeCase{"EndBeforeBegin", 3, 0.5, 0.25},
                                         PanelRangeCase{"NaNEnd", 3, 0.0, std::nan("")}),
                         [](const auto& info) { return info.param.name; });

TEST(ControlChannel, NonFinitePanelValueGivesNothing) {
  ChannelCoefficients20 c{};
  // One infinite end is enough to give no value at all, not a half-open enclosure.
  c[0] = {-kInf, 1};
  ChannelProductTable table;
  EXPECT_FALSE(enclose_channel_on_panel(full_channel_view(c, table, 0), 3, 0.0, 1.0));
}

TEST(ControlChannel, SeedingFillsKnownCellsAndASecondSeedingStops) {
  std::array<ChannelProductTable, 4> tables;
  std::array<ControlChannel, 4> channels{};
  channels[2].degree = 2;
  // Entry i of the derivative products belongs to cell (i + 1, 1), and known[k] to cell (k, 0) of
  // table 1.
  channels[2].derivative_products[0] = {7, 7};
  channels[2].derivative_products[1] = {8, 9};
  std::array<std::optional<Enclosure>, 20> known{};
  known[4] = Enclosure{0.5, 0.625};
  seed_channel_products(tables, channels, known);
  EXPECT_TRUE(same(*tables[2].cells[1 + 1].get(), {7, 7}));      // (1, 1)
  EXPECT_TRUE(same(*tables[2].cells[1 + 3].get(), {8, 9}));      // (2, 1)
  EXPECT_TRUE(same(*tables[1].cells[0 + 10].get(), {0.5, 0.625}));  // (4, 0)
  EXPECT_EQ(filled_cells(tables[0]), 0u);
  // The seeded first-order products are read, not recomputed, by the evaluation.
  ChannelCoefficients20 c{};
  // These coefficients contradict the seeded cells on purpose. At zero the first-order coefficient
  // is the product in cell (1, 1) alone: 7 if it is read, 100 if it is computed again.
  c[1] = {100, 100};
  c[2] = {100, 100};
  const ChannelView view = full_channel_view(c, tables[2], 2);
  EXPECT_TRUE(contains(evaluate_channel_taylor(view, 1, {0, 0}), Mp(7.0)));
  // The cells are already filled, so seeding the same tables again must stop the process.
  EXPECT_DEATH(seed_channel_products(tables, channels, known), "initialised twice");
}

TEST(ControlChannel, RoundedValuesLieAtOrAboveTheirValues) {
  ChannelCoefficients20 c{};
  c[0] = {0.0, 0.0};
  c[1] = {-4.0, -4.0};
  std::array<DerivativeCells, 4> cells{};
  std::array<ChannelView, 4> views;
  for (std::size_t t = 0; t < 4; ++t) views[t] = derivative_channel_view(c, cells[t], 1);
  const auto r = enclose_rounded_values({1e-10, 2e-10, 3e-10, 4e-10}, views[0], views[1], views[2],
                                        views[3], {-0.5, 0.5});
  // |p'| = 4, so each value grows by about 4 u.
  const Mp slack = Mp(4.0) * Mp(0x1p-53);
  EXPECT_TRUE(contains(r[0], Mp(1e-10) + slack));
  // The two middle results come back swapped: r[1] belongs to 3e-10 and r[2] to 2e-10.
  EXPECT_TRUE(contains(r[1], Mp(3e-10) + slack));
  EXPECT_TRUE(contains(r[2], Mp(2e-10) + slack));
  EXPECT_TRUE(contains(r[3], Mp(4e-10) + slack));
  // The growth of about 4.4e-16 must be a shift. An interval reaching from the old value to the
  // new one would be that wide and fail here.
  for (const Enclosure& e : r) EXPECT_LT(e.hi - e.lo, 1e-24);
  const auto nan = enclose_rounded_values({std::nan(""), 0, 0, 0}, views[0], views[1], views[2],
                                          views[3], {-0.5, 0.5});
  // A NaN cannot be enclosed, so the result is the whole line and not an interval with NaN ends.
  EXPECT_TRUE(same(nan[0], dsp::kWholeLine));
}

TEST(ControlChannel, EvaluationsDoNotAllocate) {
  ChannelCoefficients20 c{};
  for (std::size_t k = 0; k < 20; ++k) c[k] = {0.5 / (k + 1.0), 1.0 / (k + 1.0)};
  ChannelProductTable table;
  const ChannelView view = full_channel_view(c, table, 19);
  // Opened once the table and view exist, so only the evaluations count. They cover the packed
  // path, the scalar path and the panel, and start from a table with no filled cells.
  test::AllocationScope scope;
  Enclosure sink = reexpand_channel(view, true, {0.1, 0.2})[3];
  sink = add_enclosure(sink, scaled_channel_taylor(view, false, {0.1, 0.2}, {0.5, 0.5})[7]);
  sink = add_enclosure(sink, *enclose_channel_on_panel(view, 7, 0.25, 0.5));
  EXPECT_EQ(scope.allocations(), 0u);
  EXPECT_TRUE(std::isfinite(sink.hi));
}

}  // namespace
}  // namespace velloran::synth
