/*
 * Tests products of a binomial coefficient and an interval, the Pascal table behind them and the
 * cells that keep them. A cell is looked up by index and order, checked with filled(), and filled
 * once by init_channel_view_entry; later reads take the stored value. The death tests require that
 * a bad index, a bad order or a second fill ends the process.
 */
#include "dsp-core/enclosure/channel_products.hpp"

#include <gtest/gtest.h>

#include <array>

namespace velloran::dsp {
namespace {

struct ProductCase {
  const char* name;
  std::size_t n;
  std::size_t k;
  F64Interval coefficient;
  F64Interval expected;
};

class ChannelProductTest : public ::testing::TestWithParam<ProductCase> {};

TEST_P(ChannelProductTest, BinomialTimesCoefficientRoundedOutward) {
  const ProductCase& c = GetParam();
  std::array<F64Interval, 20> coefficients{};
  // Only entry n is set, so reading a neighbouring entry would not give the expected nonzero
  // products.
  coefficients[c.n] = c.coefficient;
  ProductCell cell;
  const F64Interval got = init_channel_view_entry(cell, {coefficients, c.n, c.k});
  EXPECT_EQ(got, c.expected);
  ASSERT_TRUE(cell.filled());
  EXPECT_EQ(*cell.get(), c.expected);
}

// FirstOrder is C(3,1) * 2 = 6, moved one step out at both ends. A factor of one still widens,
// while a zero binomial (order above index) or a zero coefficient gives exactly [0, 0].
INSTANTIATE_TEST_SUITE_P(
    Products, ChannelProductTest,
    ::testing::Values(
        ProductCase{"FirstOrder", 3, 1, {2, 2}, {next_down(6.0), next_up(6.0)}},
        ProductCase{"OrderZeroStillWidens", 3, 0, {2, 2}, {next_down(2.0), next_up(2.0)}},
        ProductCase{"FullOrder", 2, 2, {1, 2}, {next_down(1.0), next_up(2.0)}},
        ProductCase{"OrderAboveIndexIsZero", 2, 5, {1, 2}, {0.0, 0.0}},
        ProductCase{"ZeroCoefficientStaysExact", 7, 3, {0.0, 0.0}, {0.0, 0.0}},
        ProductCase{"LargestBinomial", 19, 9, {1, 1}, {next_down(92378.0), next_up(92378.0)}},
        ProductCase{"NaNEndIsTheWholeLine", 4, 2, {std::numeric_limits<double>::quiet_NaN(), 1.0}, kWholeLine}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BinomialTableTest, PascalRowsWithZerosAboveTheDiagonal) {
  const auto& c = binomial_table();
  EXPECT_EQ(c[19][9], 92378u);
  EXPECT_EQ(c[19][10], 92378u);
  EXPECT_EQ(c[10][3], 120u);
  EXPECT_EQ(c[0][0], 1u);
  EXPECT_EQ(c[3][4], 0u);
  for (std::size_t n = 1; n < 20; ++n) {
    // At k = n the second term lies above the diagonal and must be 0, which leaves 1 on the
    // diagonal.
    for (std::size_t k = 1; k <= n; ++k) EXPECT_EQ(c[n][k], c[n - 1][k - 1] + c[n - 1][k]) << n << "," << k;
  }
}

TEST(ChannelProductLookupTest, FirstOrderTableIsIndexedFromOne) {
  std::array<ProductCell, 19> table{};
  EXPECT_EQ(&get_channel_product(table, 19, 1), &table[18]);
  EXPECT_EQ(&get_channel_product(table, 1, 1), &table[0]);
}

TEST(ChannelProductLookupTest, AFilledCellIsReadNotRecomputed) {
  std::array<ProductCell, 19> table{};
  std::array<F64Interval, 20> coefficients{};
  coefficients[5] = {1.0, 1.0};
  ProductCell& cell = get_channel_product(table, 5, 1);
  ASSERT_FALSE(cell.filled());
  init_channel_view_entry(cell, {coefficients, 5, 1});
  // A recomputed product would now be near 500 instead of 5.
  coefficients[5] = {100.0, 100.0};
  ProductCell& again = get_channel_product(table, 5, 1);
  ASSERT_TRUE(again.filled());
  EXPECT_EQ(*again.get(), (F64Interval{next_down(5.0), next_up(5.0)}));
}

using ChannelProductDeathTest = ::testing::Test;

TEST(ChannelProductDeathTest, OutOfRangeLookupsStop) {
  std::array<ProductCell, 19> table{};
  EXPECT_DEATH(get_channel_product(table, 0, 1), "index");
  EXPECT_DEATH(get_channel_product(table, 20, 1), "index");
  // The table holds first-order products only, so order 2 is refused even for a valid index.
  EXPECT_DEATH(get_channel_product(table, 3, 2), "order");
}

TEST(ChannelProductDeathTest, RequestsBeyondTheTableOrASecondFillStop) {
  std::array<F64Interval, 20> coefficients{};
  ProductCell cell;
  EXPECT_DEATH(init_channel_view_entry(cell, {coefficients, 20, 0}), "index");
  EXPECT_DEATH(init_channel_view_entry(cell, {coefficients, 3, 20}), "binomial");
  // EXPECT_DEATH runs its statement in a child process, so the cell is still empty here and this
  // first fill succeeds.
  init_channel_view_entry(cell, {coefficients, 3, 1});
  EXPECT_DEATH(init_channel_view_entry(cell, {coefficients, 3, 1}), "twice");
}

}  // namespace
}  // namespace velloran::dsp
