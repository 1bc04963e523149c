// Precise curved ramp: exact ends, no overshoot, both curve branches and the
// subnormal range against mpmath.

#include "synth-core/synth/envelope/precise_curve.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/python_reference.hpp"

namespace velloran::synth {
namespace {

// Prepares one segment and collects the level after each step, so element i is the level after i +
// 1 steps. A count of 0 still takes one step, which keeps the result non-empty for callers that
// read back().
std::vector<double> levels(std::uint64_t n, double s, double t, double k) {
  MsegCurveState state = prepare_mseg_segment(n, s, t, k);
  std::vector<double> out;
  for (std::uint64_t j = 0; j < std::max<std::uint64_t>(n, 1); ++j) out.push_back(step_mseg_curve(state));
  return out;
}

TEST(PreciseCurve, OneStepReturnsTheTarget) {
  EXPECT_EQ(levels(1, 0.3, -0.7, 2.0), std::vector<double>{-0.7});
  EXPECT_EQ(levels(0, 0.3, 0.9, 0.0), std::vector<double>{0.9});
}

TEST(PreciseCurve, EqualEndsStayPut) {
  MsegCurveState s = prepare_mseg_segment(10, 0.25, 0.25, 5.0);
  // Twenty steps on a ten-step segment also cover stepping past the end.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(step_mseg_curve(s), 0.25);
  EXPECT_EQ(s.progress.hi, 0.0);
}

TEST(PreciseCurve, StraightThirdsLandExactly) {
  EXPECT_EQ(levels(3, 0.0, 1.0, 0.0), (std::vector<double>{1.0 / 3.0, 2.0 / 3.0, 1.0}));
}

TEST(PreciseCurve, SteepestCurveStartsSlowlyAndStaysInside) {
  const auto out = levels(1000, -1.0, 1.0, 8.0);
  // Adding 1 and halving maps the -1 to 1 range onto 0 to 1, and k j / n is 8 / 1000 = 0.008 at
  // the first step. That fraction is only about 2.7e-6, so dividing by the expected value makes
  // the 1e-9 tolerance relative.
  EXPECT_NEAR((out[0] + 1.0) / 2.0 / (std::expm1(0.008) / std::expm1(8.0)), 1.0, 1e-9);
  EXPECT_EQ(out.back(), 1.0);
  for (std::size_t i = 0; i < out.size(); ++i) {
    ASSERT_GE(out[i], -1.0);
    ASSERT_LE(out[i], 1.0);
    if (i > 0) {
      ASSERT_GE(out[i], out[i - 1]);
    }
  }
}

struct ReferenceCase {
  std::string name;
  std::uint64_t n;
  double s;
  double t;
  double k;
  // Allowed error in spacings of doubles at the expected level; 0 demands equality.
  double ulps;
};

class PreciseCurveReference : public ::testing::TestWithParam<ReferenceCase> {};

TEST_P(PreciseCurveReference, FollowsTheExactCurve) {
  const ReferenceCase& c = GetParam();
  const auto got = levels(c.n, c.s, c.t, c.k);
  std::vector<std::string> requests;
  // Hexadecimal floats carry the ends and curve to the script without rounding. j starts at 1
  // because levels() holds no starting level.
  for (std::uint64_t j = 1; j <= c.n; ++j) requests.push_back(fmt::format("{:a} {:a} {:a} {} {}", c.s, c.t, c.k, c.n, j));
  const auto lines = test::run_python_reference(VELLORAN_CURVE_REFERENCE_SCRIPT, requests);
  ASSERT_EQ(lines.size(), got.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    const double want = test::parse_hex_double(lines[i]);
    // Stepping up from the magnitude gives a positive spacing even when want is 0.
    const double ulp = std::nextafter(std::fabs(want), INFINITY) - std::fabs(want);
    ASSERT_LE(std::fabs(got[i] - want), c.ulps * ulp) << "step " << i + 1 << " got " << got[i] << " want " << want;
  }
  EXPECT_EQ(got.back(), c.t);
}

// The 1e-310 targets lie below the smallest normal double, about 2.2e-308, so one ulp there is a
// fixed absolute step.
INSTANTIATE_TEST_SUITE_P(
    Table, PreciseCurveReference,
    ::testing::Values(ReferenceCase{"SeriesBranch", 700, 0.2, -0.9, 1e-3, 1.0},
                      ReferenceCase{"RecurrenceBranch", 700, 0.2, -0.9, 1e-2, 1.0},
                      ReferenceCase{"Straight", 999, -3.0, 7.0, 0.0, 0.0},
                      ReferenceCase{"NegativeCurve", 500, 0.0, 1.0, -6.5, 1.0},
                      ReferenceCase{"Subnormal", 7, 0.0, 1e-310, 0.0, 0.0},
                      ReferenceCase{"SubnormalCurved", 9, 0.0, 1e-310, 2.0, 1.0}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace velloran::synth
