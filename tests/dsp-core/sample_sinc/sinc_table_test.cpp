/*
 * Checks a table of Kaiser-windowed sinc coefficients kept as one flat run of floats, with
 * bandwidth step outermost, then phase row, then 64 taps. Layout, row sums, symmetry and
 * repeatability are read from the shared table, while the window, its Bessel normaliser and single
 * coefficients are also computed directly. The last test compares window and normaliser with
 * numbers printed by an external Python script, so it needs a configured interpreter.
 */
#include "dsp-core/sample_sinc/sinc_table.hpp"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test-support/reference_program.hpp"

namespace velloran::dsp {
namespace {

TEST(SincTable, HoldsEveryRowAtItsOffset) {
  const SincCoefficientTable& table = sinc_coefficient_table();
  // 33 bandwidth steps x 513 phase rows x 64 taps = 1,083,456 floats. Rows run from 0 to 512
  // inclusive, so each row n has a mirror row 512 - n.
  EXPECT_EQ(table.values().size(), 1083456u);
  EXPECT_EQ(SincCoefficientTable::row_offset(0, 0), 0u);
  EXPECT_EQ(SincCoefficientTable::row_offset(0, 1), 64u);
  EXPECT_EQ(SincCoefficientTable::row_offset(1, 0), 513u * 64u);
  EXPECT_EQ(SincCoefficientTable::row_offset(32, 512), 1083456u - 64u);
  // Byte offset s * 131,328 + n * 256.
  EXPECT_EQ(reinterpret_cast<const char*>(table.row(3, 7)) -
                reinterpret_cast<const char*>(table.values().data()),
            3 * 131328 + 7 * 256);
  EXPECT_EQ(&sinc_coefficient_table(), &table);
}

TEST(SincTable, EveryRowHasUnitGainWithinAFewUlps) {
  const SincCoefficientTable& table = sinc_coefficient_table();
  double worst = 0;
  for (std::size_t s = 0; s < kSincBandwidthSteps; ++s) {
    for (std::size_t n = 0; n < kSincPhaseRows; ++n) {
      const float* row = table.row(s, n);
      // Summing in double keeps the test's own rounding far below the float rounding it measures.
      double sum = 0;
      for (std::size_t k = 0; k < kSincTaps; ++k) sum += row[k];
      worst = std::max(worst, std::fabs(sum - 1.0));
    }
  }
  // Each value rounds to f32 on its own: a few units of 2^-24 in the sum.
  EXPECT_LT(worst, 4 * 0x1p-24) << worst;
}

TEST(SincTable, CentreTapCarriesTwiceTheCutoff) {
  // The series takes half the Bessel argument, so 4.3 yields I0(8.6).
  const double i0 = bessel_i0_series(4.3);
  std::array<double, kSincTaps> window;
  for (std::size_t k = 0; k < kSincTaps; ++k) window[k] = kaiser_window_value(0, k, i0);
  EXPECT_EQ(window[31], 1.0);
  // At phase 0, tap 31 lies at x = 0, where the sinc reaches its limit 2 f: 2 x 0.4 = 0.8, with a
  // window of 1.
  EXPECT_EQ(windowed_sinc_coefficient(0, 31, 0.4, window), 0.8);
  // Both ends of the window equal 1 / I0(8.6), never zero.
  EXPECT_EQ(kaiser_window_value(0, 63, i0), 1.0 / i0);
  const float* row = sinc_coefficient_table().row(0, 0);
  for (std::size_t k = 0; k < kSincTaps; ++k) {
    if (k != 31) {
      EXPECT_LT(row[k], row[31]) << k;
    }
  }
}

TEST(SincTable, WidestStepHasHalfTheCutoff) {
  // The first zero of the sinc lies at 1 / (2 f): 1.25 frames at f = 0.4,
  // 2.5 frames at f = 0.2.
  const float* narrow = sinc_coefficient_table().row(0, 0);
  const float* wide = sinc_coefficient_table().row(32, 0);
  EXPECT_GT(narrow[32], 0.0f);
  EXPECT_LT(narrow[33], 0.0f);
  EXPECT_GT(wide[32], 0.0f);
  EXPECT_GT(wide[33], 0.0f);
  EXPECT_LT(wide[34], 0.0f);
  // The centre values before normalisation are 0.4 and 0.8. Scaling each row to unit sum shifts
  // them slightly, hence the 0.01 margin.
  EXPECT_NEAR(wide[31] / narrow[31], 0.5, 0.01);
}

TEST(SincTable, MirroredRowsAgree) {
  // Row n tap k sits at -x of row 512 - n tap 63 - k; only the order of the
  // normalising sum differs.
  const SincCoefficientTable& table = sinc_coefficient_table();
  // Tap k of row n lies at k - 31 - n / 512. For example, row 100 tap 31 is at -100/512 and row
  // 412 tap 32 is at 1 - 412/512 = +100/512.
  for (std::size_t s : {0u, 17u, 32u}) {
    for (std::size_t n : {1u, 100u, 256u, 511u}) {
      for (std::size_t k = 0; k < kSincTaps; ++k) {
        const float a = table.row(s, n)[k];
        const float b = table.row(s, 512 - n)[63 - k];
        ASSERT_NEAR(a, b, std::fabs(a) * 0x1p-22 + 1e-12) << s << " " << n << " " << k;
      }
    }
  }
}

TEST(SincTable, TwoBuildsAreBitIdentical) {
  const SincCoefficientTable again = build_sinc_coefficient_table();
  const auto a = again.values();
  const auto b = sinc_coefficient_table().values();
  ASSERT_EQ(a.size(), b.size());
  // Comparing bytes is stricter than comparing floats, since it also tells -0.0 from 0.0.
  EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0);
}

TEST(SincTableDeathTest, TapBeyondTheRowStops) {
  std::array<double, kSincTaps> window{};
  EXPECT_DEATH(windowed_sinc_coefficient(0, 64, 0.4, window), "beyond 63");
}

std::vector<double> python_reference() {
  const velloran::test::ProgramRun run = velloran::test::run_program(
      velloran::test::shell_quote(VELLORAN_SYSTEM_PYTHON) + " " + velloran::test::shell_quote(VELLORAN_KAISER_REFERENCE_SCRIPT));
  return velloran::test::parse_numbers(run.output);
}

TEST(SincTable, WindowAndNormaliserMatchNumpyAndScipy) {
  const std::vector<double> reference = python_reference();
  // One normaliser followed by 64 window values. Fatal here, because the code below indexes up to
  // entry 64.
  ASSERT_EQ(reference.size(), 65u) << "the reference script did not run";
  const double i0 = bessel_i0_series(4.3);
  // The series stops once a term falls below 1e-12 of the sum.
  EXPECT_NEAR(i0, reference[0], reference[0] * 1e-12);
  for (std::size_t k = 0; k < kSincTaps; ++k) {
    EXPECT_NEAR(kaiser_window_value(0, k, i0), reference[k + 1], 2e-12) << "tap " << k;
  }
}

}  // namespace
}  // namespace velloran::dsp
