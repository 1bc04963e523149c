/*
 * Checks the taps of the oversampling filters in two ways: against SciPy, whose numbers come from
 * a Python script run as a separate process, and by properties that need no reference, such as
 * mirror symmetry, tap sums and bit-for-bit repeatability. The 79-tap filter is also rebuilt
 * through the general windowed-sinc design. The SciPy comparisons need the interpreter and the
 * script named by two macros.
 */
#include "fx-core/oversample/fir_designs.hpp"

#include <cmath>
#include <cstdio>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "test-support/reference_program.hpp"

namespace velloran::fx {
namespace {

std::vector<double> scipy_taps(const std::string& mode) {
  const std::string command = fmt::format("{} {} {}", test::shell_quote(VELLORAN_SYSTEM_PYTHON),
                                          test::shell_quote(VELLORAN_FIR_REFERENCE_SCRIPT), mode);
  const test::ProgramRun run = test::run_program(command);
  // A failed run is recorded but does not stop the test here, so the callers assert the number of
  // values before indexing them.
  EXPECT_TRUE(run.succeeded()) << command;
  return test::parse_numbers(run.output);
}

TEST(KaiserFir79, MatchesScipyFirwin) {
  const std::vector<float> taps = design_kaiser_fir79();
  const std::vector<double> want = scipy_taps("lowpass");
  ASSERT_EQ(taps.size(), 79u);
  ASSERT_EQ(want.size(), 79u);
  for (std::size_t i = 0; i < 79; ++i) EXPECT_NEAR(taps[i], want[i], 2e-7) << i;
}

TEST(KaiserFir79, SymmetricWithTheExactCentreTap) {
  const std::vector<float> taps = design_kaiser_fir79();
  for (std::size_t i = 0; i < 79; ++i) EXPECT_EQ(taps[i], taps[78 - i]) << i;
  EXPECT_EQ(taps[39], 0.435f);
  EXPECT_NEAR(taps[0], 5.31e-6, 0.01e-6);
  const double sum = std::accumulate(taps.begin(), taps.end(), 0.0);
  EXPECT_NEAR(sum, 1.00005, 1e-5);
}

TEST(KaiserFir79, IsTheWindowedSincAtCentre39) {
  const std::vector<float> a = design_kaiser_fir79();
  const std::vector<float> b = design_windowed_sinc_taps(79, 39.0f, kaiser7_normaliser());
  EXPECT_EQ(a, b);
  EXPECT_EQ(design_kaiser_fir79(), a);  // repeatable bit for bit
  EXPECT_NEAR(kaiser7_normaliser(), 168.594f, 1e-3f);
}

TEST(HalfbandFir, MatchesScipyFirwin) {
  const auto values = design_halfband_fir();
  const std::vector<double> want = scipy_taps("halfband");
  ASSERT_EQ(want.size(), 24u);
  for (std::size_t j = 0; j < 24; ++j) EXPECT_NEAR(values[j], want[j], 1e-7) << j;
}

TEST(HalfbandFir, SymmetricWithTheQuotedValues) {
  const auto values = design_halfband_fir();
  for (std::size_t j = 0; j < 24; ++j) EXPECT_EQ(values[j], values[23 - j]) << j;
  EXPECT_NEAR(values[11], 0.3160658f, 1e-7f);
  EXPECT_NEAR(values[0], -0.0000324f, 5e-8f);
  // The sum starts at 0.5 for the centre tap, which the 24 values leave out.
  const double sum = std::accumulate(values.begin(), values.end(), 0.5);
  EXPECT_NEAR(sum, 1.0000092, 1e-6);
  EXPECT_EQ(design_halfband_fir(), values);
}

// The series takes half the Bessel argument, so passing 4.0 gives I0(8).
TEST(BesselSeries, StopsAtItsTermLimit) {
  // I0(8) = 427.564...; the 23-term cap is far past convergence there.
  EXPECT_NEAR(bessel_i0_series(4.0), 427.56411572180474, 1e-9);
  EXPECT_EQ(bessel_i0_series(0.0), 1.0);
}

}  // namespace
}  // namespace velloran::fx
