/*
 * Checks the enclosure of many polynomials over one shared argument interval. falling_rows builds
 * the coefficients; the scalar form is held against sums computed with MPFR, and the packed form
 * is then held to the scalar one bit for bit. Correctness of the packed form thus rests on the
 * first test as well as the second.
 */
#include "dsp-core/enclosure/packed/symmetric_rows.hpp"

#include <bit>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "dsp-core/cpu/cpu_features.hpp"
#include "test-support/kernel_levels.hpp"
#include "test-support/mpfr_reference.hpp"

namespace velloran::dsp {
namespace {

using testing::contains;
using testing::Mp;

// Bitwise, so zeros of different sign count as different.
bool same(const F64Interval& a, const F64Interval& b) {
  return std::bit_cast<std::uint64_t>(a.lo) == std::bit_cast<std::uint64_t>(b.lo) &&
         std::bit_cast<std::uint64_t>(a.hi) == std::bit_cast<std::uint64_t>(b.hi);
}

// Rows of falling length with interval coefficients, as a channel's
// re-expansion hands them over.
std::vector<SymmetricRow> falling_rows(std::size_t count) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<SymmetricRow> rows(count);
  for (std::size_t r = 0; r < count; ++r) {
    // Row r fills count - r entries: with 20 rows, row 0 gets 20 and row 19 gets one. The others
    // keep their value-initialised state.
    for (std::size_t i = 0; i + r < count; ++i) {
      const double v = u(rng);
      // v is below 1, so stepping towards 2 always moves up and the ends stay ordered, one double
      // apart.
      rows[r][i] = {v, std::nextafter(v, 2.0)};
    }
  }
  return rows;
}

TEST(SymmetricPackedEnclosure, EveryRowHoldsItsPolynomialAtEveryPointOfTheArgument) {
  const std::vector<SymmetricRow> rows = falling_rows(20);
  std::array<F64Interval, 20> out{};
  evaluate_symmetric_packed_enclosure(false, rows, 20, out, 20, -0.5, 0.25);
  for (std::size_t r = 0; r < 20; ++r) {
    // Both ends of the argument and its midpoint.
    for (double x : {-0.5, -0.125, 0.25}) {
      Mp low(0.0);
      Mp high(0.0);
      Mp power(1.0);
      for (std::size_t i = 0; i < 20; ++i) {
        // The extremes over the coefficient intervals at this x: lower ends
        // where x^i >= 0 (upper ends elsewhere) give the smallest sum.
        const bool positive = mpfr_sgn(power.get()) >= 0;
        // At x = -0.5 the power for i = 1 is negative, so the upper coefficient end gives the
        // smaller term.
        low += power * Mp(positive ? rows[r][i].lo : rows[r][i].hi);
        high += power * Mp(positive ? rows[r][i].hi : rows[r][i].lo);
        power = power * Mp(x);
      }
      // Holding both extremes means holding every value between them, since the enclosure is an
      // interval.
      EXPECT_TRUE(contains(out[r], low)) << "row " << r << " at " << x;
      EXPECT_TRUE(contains(out[r], high)) << "row " << r << " at " << x;
    }
  }
}

TEST(SymmetricPackedEnclosure, ThePackedFormGivesTheScalarEnclosures) {
  VL_SKIP_UNLESS_CPU_HAS(KernelLevel::Avx2);
  // The counts fall below, on and between multiples of four, the number of doubles in an AVX2
  // register.
  for (std::size_t count : {1u, 3u, 4u, 7u, 20u}) {
    const std::vector<SymmetricRow> rows = falling_rows(count);
    std::array<F64Interval, 20> scalar{};
    std::array<F64Interval, 20> packed{};
    evaluate_symmetric_packed_enclosure(false, rows, count, scalar, 20, 0.125, 0.375);
    evaluate_symmetric_packed_enclosure(true, rows, count, packed, 20, 0.125, 0.375);
    for (std::size_t r = 0; r < count; ++r) EXPECT_TRUE(same(scalar[r], packed[r])) << count << " rows, row " << r;
  }
}

TEST(SymmetricPackedEnclosure, ANaNArgumentEndReadsAsTheWholeLine) {
  std::vector<SymmetricRow> rows(1);
  // A nonzero coefficient beyond the constant one makes the result depend on the argument.
  rows[0][1] = {1, 1};
  std::array<F64Interval, 1> out{};
  evaluate_symmetric_packed_enclosure(false, rows, 1, out, 1, std::nan(""), 0.5);
  EXPECT_EQ(out[0].lo, -kInfinity);
  // Two rows are asked for, but only one row and one output exist.
  EXPECT_DEATH(evaluate_symmetric_packed_enclosure(false, rows, 2, out, 1, 0, 0), "2 rows");
}

}  // namespace
}  // namespace velloran::dsp
