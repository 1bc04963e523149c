/*
 * Checks the tanh and the accurate ladder solver against the stage equations written out with
 * std::tanh, within error limits and not bit for bit. Both solvers share one signature, so the
 * same tests run on each through a function pointer, and the stages a solve returns are put back
 * into the equations to see how well they fit. Further tests take the parts by themselves: the
 * difference of two tangents, the relative residual, the Jacobian entries and the accurate
 * solver's own verdict. Each test builds its own input, so their order does not matter.
 */
#include "filter-core/ladder_solvers.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "reference.hpp"

namespace velloran::filter {
namespace {

using Stages = std::array<double, 4>;
using Solver = LadderSolveResult (*)(const LadderSolveInput&, const Stages&);

// The four stage equations written out directly, with the plain tanh.
Stages plain_residuals(const LadderSolveInput& in, const Stages& y) {
  // Blends tanh with a straight line: saturation 0 gives v itself, 1 gives tanh(v), and 0.7 at v =
  // -1.5 gives about -1.084.
  auto t = [&](double v) { return in.saturation * std::tanh(v) + (1 - in.saturation) * v; };
  const double x = in.u - in.k * y[3];
  const auto& s = in.integrators;
  return {y[0] - s[0] - in.g * (t(x) - t(y[0])), y[1] - s[1] - in.g * (t(y[0]) - t(y[1])),
          y[2] - s[2] - in.g * (t(y[1]) - t(y[2])), y[3] - s[3] - in.g * (t(y[2]) - t(y[3]))};
}

double worst(const Stages& r) {
  double m = 0;
  for (double v : r) m = std::max(m, std::fabs(v));
  return m;
}

// Names one solver for the parameterized tests; any function with the Solver signature can be
// added to the list below and must then meet the same expectations.
struct SolverCase {
  std::string name;
  Solver solve;
};

class LadderSolver : public ::testing::TestWithParam<SolverCase> {};

TEST_P(LadderSolver, LinearStagesAreSolvedInClosedForm) {
  const LadderSolveInput in{{0.3, -0.2, 0.1, 0.05}, 0.2, 2.4, 0.0, 0.7};
  // The start is far from the solution on purpose: a closed form must not be drawn towards it or
  // count a step.
  const LadderSolveResult r = GetParam().solve(in, {5, 5, 5, 5});
  EXPECT_EQ(r.iterations, 0);
  EXPECT_LT(worst(plain_residuals(in, r.stages)), 1e-15);
  EXPECT_LT(r.residual, 1e-15);
  // The closed form ignores the starting point.
  const LadderSolveResult again = GetParam().solve(in, {0, 0, 0, 0});
  EXPECT_EQ(again.stages, r.stages);
}

TEST_P(LadderSolver, SilenceIsAlreadySolved) {
  // Saturation is 1 here, so the linear closed form does not apply. tanh(0) is 0 and each residual
  // is exactly zero at the start, which is why the checks can be exact.
  const LadderSolveInput in{{0, 0, 0, 0}, 0.1, 3.0, 1.0, 0.0};
  const LadderSolveResult r = GetParam().solve(in, {0, 0, 0, 0});
  EXPECT_EQ(r.iterations, 0);
  EXPECT_EQ(r.residual, 0.0);
  EXPECT_EQ(r.stages, (Stages{0, 0, 0, 0}));
}

TEST_P(LadderSolver, SaturatedStagesConvergeFromAColdStart) {
  const LadderSolveInput in{{0.8, 0.5, -0.3, 0.2}, 0.6, 3.6, 1.0, 2.5};
  const LadderSolveResult r = GetParam().solve(in, {0, 0, 0, 0});
  // At the zero start the first residual is about -0.8 - 0.6 * tanh(2.5) = -1.39, so at least one
  // step is needed. Staying under the step limit shows that the solve ended because it converged.
  EXPECT_GE(r.iterations, 1);
  EXPECT_LT(r.iterations, kLadderMaxNewtonSteps);
  EXPECT_LT(worst(plain_residuals(in, r.stages)), 1e-9);
  // Started at its own solution the solve takes no step.
  const LadderSolveResult warm = GetParam().solve(in, r.stages);
  EXPECT_EQ(warm.iterations, 0);
  EXPECT_EQ(warm.stages, r.stages);
}

// Comparisons with NaN are false, so no convergence test can end the solve early; the step limit
// is what makes it return.
TEST_P(LadderSolver, ANaNInputEndsAfterSixteenSteps) {
  const LadderSolveInput in{{0.1, 0, 0, 0}, 0.3, 1.0, 0.5,
                            std::numeric_limits<double>::quiet_NaN()};
  const LadderSolveResult r = GetParam().solve(in, {0, 0, 0, 0});
  EXPECT_EQ(r.iterations, kLadderMaxNewtonSteps);
  // Accepts NaN as well as infinity, since a solver may report a failed residual as either.
  EXPECT_FALSE(std::isfinite(r.residual));
}

INSTANTIATE_TEST_SUITE_P(Solvers, LadderSolver,
                         ::testing::Values(SolverCase{"Tanh", solve_ladder_tanh},
                                           SolverCase{"Accurate", solve_ladder_accurate}),
                         [](const auto& info) { return info.param.name; });

TEST(LadderSolvers, BothSolversAgreeOnASaturatedSolve) {
  const LadderSolveInput in{{0.4, 0.1, -0.6, 0.9}, 1.3, 4.8, 0.7, -1.5};
  const LadderSolveResult a = solve_ladder_tanh(in, {0, 0, 0, 0});
  const LadderSolveResult b = solve_ladder_accurate(in, {0, 0, 0, 0});
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(a.stages[i], b.stages[i], 1e-9) << i;
  EXPECT_TRUE(ladder_accurate_converged(in, b.stages));
  // The check must also be able to reject: with all stages at zero the first residual is -0.4 +
  // 1.3 * 1.084, about 1.01.
  EXPECT_FALSE(ladder_accurate_converged(in, {0, 0, 0, 0}));
}

TEST(LadderSolvers, AccurateSolverMeetsItsRelativeTolerance) {
  // With signals near 1e-3 an absolute limit of 1e-10 would allow an error of one part in 1e7, so
  // the residuals are judged against the scale of their stage.
  const LadderSolveInput in{{1e-3, 2e-3, -1e-3, 5e-4}, 0.05, 1.0, 1.0, 1e-3};
  const LadderSolveResult r = solve_ladder_accurate(in, {0, 0, 0, 0});
  EXPECT_LE(ladder_relative_residual(ladder_accurate_system(in, r.stages)),
            kLadderRelativeTolerance);
}

// The expected value is tanh(a) - tanh(b), so swapping a and b flips its sign.
struct DifferenceCase {
  std::string name;
  double a;
  double b;
};

class TanhDifference : public ::testing::TestWithParam<DifferenceCase> {};

// mpmath at 80 digits is the reference; the direct difference of two
// tangents loses most digits where both are near 1.
TEST_P(TanhDifference, AgreesWithMpmath) {
  const DifferenceCase& c = GetParam();
  const std::vector<double> want =
      testing::run_reference("tanhdiff", fmt::format("{} {}\n", c.a, c.b));
  ASSERT_EQ(want.size(), 1u);
  const double got = tanh_difference(c.a, c.b);
  // The limit scales with the expected value because that can be tiny: for 20 and 19 it is about
  // 5.4e-17, which a fixed limit near 1e-15 would not tell from zero.
  EXPECT_NEAR(got, want[0], 4 * std::numeric_limits<double>::epsilon() * std::fabs(want[0]))
      << fmt::format("{} vs {}", got, want[0]);
}

INSTANTIATE_TEST_SUITE_P(Pairs, TanhDifference,
                         ::testing::Values(DifferenceCase{"TwentyNineteen", 20, 19},
                                           DifferenceCase{"NineteenTwenty", 19, 20},
                                           DifferenceCase{"NegativeTwentyNineteen", -20, -19},
                                           DifferenceCase{"CloseSmall", 0.5, 0.4999},
                                           DifferenceCase{"MixedSigns", -2, 1},
                                           DifferenceCase{"ZeroAndTwo", 0, 2}),
                         [](const auto& info) { return info.param.name; });

TEST(TanhDifference, EqualArgumentsGiveZero) { EXPECT_EQ(tanh_difference(3, 3), 0.0); }

TEST(TanhDifference, TwentyNineteenMatchesTheClosedExpression) {
  // With p = exp(-2a) and q = exp(-2b), tanh(a) - tanh(b) equals 2 * (q - p) / ((1 + p) * (1 +
  // q)). Here p = exp(-40) and q = exp(-38), and no two nearly equal numbers are subtracted.
  const double want = 2 * (std::exp(-38.0) - std::exp(-40.0)) /
                      ((1 + std::exp(-40.0)) * (1 + std::exp(-38.0)));
  EXPECT_NEAR(tanh_difference(20, 19), want, 1e-15 * want);
  // The direct difference is off by far more.
  EXPECT_GT(std::fabs((std::tanh(20.0) - std::tanh(19.0)) - want), 1e-3 * want);
}

TEST(TanhDifference, MixedSignsAreTheDirectDifference) {
  // Opposite signs add the magnitudes, about -0.964 - 0.762, so no digits cancel. Exact equality
  // requires this very subtraction for such arguments.
  EXPECT_EQ(tanh_difference(-2, 1), std::tanh(-2.0) - std::tanh(1.0));
}

TEST(LadderRelativeResidual, ZeroScaleCountsZeroOnlyForAZeroResidual) {
  LadderSystem sys;
  sys.residuals = {0, 1e-20, 0, 0};
  // Stage 0 has residual and scale both zero and must count as zero, leaving 1e-20 / 1 from stage
  // 1 as the largest ratio.
  sys.scales = {0, 1, 1, 1};
  EXPECT_EQ(ladder_relative_residual(sys), 1e-20);
  // Now the zero scale falls on the nonzero residual, where no finite ratio exists, so the result
  // must be infinity.
  sys.scales = {1, 0, 1, 1};
  EXPECT_EQ(ladder_relative_residual(sys), std::numeric_limits<double>::infinity());
  // Scales of 1 rule out the zero-scale case, so the infinity below can come only from the NaN.
  sys.scales = {1, 1, 1, 1};
  sys.residuals[2] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(ladder_relative_residual(sys), std::numeric_limits<double>::infinity());
}

TEST(LadderRelativeResidual, AQuietStageHasScaleAndResidualZero) {
  // Stage 4 with its state, output and neighbour stage 3 all zero.
  const LadderSolveInput in{{0.5, 0.1, 0, 0}, 0.2, 0.0, 1.0, 0.0};
  const LadderSystem sys = ladder_accurate_system(in, {0.3, 0.1, 0, 0});
  EXPECT_EQ(sys.scales[3], 0.0);
  EXPECT_EQ(sys.residuals[3], 0.0);
  // Dividing the quiet stage's residual by its scale would give 0 / 0, a NaN, so a finite result
  // shows that the stage is counted as zero.
  EXPECT_TRUE(std::isfinite(ladder_relative_residual(sys)));
}

TEST(LadderSystems, JacobiansMatchFiniteDifferences) {
  const LadderSolveInput in{{0.2, -0.1, 0.4, 0.3}, 0.7, 2.0, 0.8, 0.9};
  const Stages y = {0.25, -0.15, 0.35, 0.2};
  for (auto system : {ladder_tanh_system, ladder_accurate_system}) {
    const LadderSystem sys = system(in, y);
    // Central differences with this step carry a rounding error near 1e-16 / 1e-7 = 1e-9 and a
    // smaller truncation error, both well inside the 1e-6 allowed below.
    const double h = 1e-7;
    auto derivative = [&](int row, int column) {
      Stages up = y;
      Stages down = y;
      up[column] += h;
      down[column] -= h;
      return (system(in, up).residuals[row] - system(in, down).residuals[row]) / (2 * h);
    };
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(sys.diagonal[i], derivative(i, i), 1e-6);
    // Couplings are stored without the minus sign they have in the Jacobian, so they are negated
    // here; the corner below is stored with its own sign.
    for (int i = 1; i < 4; ++i) EXPECT_NEAR(-sys.couplings[i - 1], derivative(i, i - 1), 1e-6);
    EXPECT_NEAR(sys.corner, derivative(0, 3), 1e-6);
  }
}

}  // namespace
}  // namespace velloran::filter

namespace velloran::filter {
namespace {

struct VerdictCase {
  const char* name;
  LadderSolveInput input;
};

class AccurateVerdict : public ::testing::TestWithParam<VerdictCase> {};

// The solver's own verdict is the one a fresh evaluation of the equations at
// its stages gives, so callers need not evaluate them again.
TEST_P(AccurateVerdict, MatchesAFreshEvaluation) {
  const LadderSolveInput& in = GetParam().input;
  const LadderSolveResult r = solve_ladder_accurate(in, {0, 0, 0, 0});
  // Compares the two verdicts with each other and does not demand convergence, so inputs that
  // cannot be solved belong in the list as well.
  EXPECT_EQ(r.converged, ladder_accurate_converged(in, r.stages));
}

// ClosedForm and InfiniteDrive have saturation 0 and the others do not, so the verdicts of both
// ways of solving are covered. 1e308 * 10.0 overflows to infinity.
INSTANTIATE_TEST_SUITE_P(
    Inputs, AccurateVerdict,
    ::testing::Values(VerdictCase{"ClosedForm", {{0.4, 0.1, -0.6, 0.9}, 1.3, 4.8, 0.0, -1.5}},
                      VerdictCase{"Saturated", {{0.4, 0.1, -0.6, 0.9}, 1.3, 4.8, 0.7, -1.5}},
                      VerdictCase{"Small", {{1e-3, 2e-3, -1e-3, 5e-4}, 0.05, 1.0, 1.0, 1e-3}},
                      VerdictCase{"HugeDrive", {{0.0, 0.0, 0.0, 0.0}, 40.0, 3.99, 1.0, 1e12}},
                      VerdictCase{"InfiniteDrive", {{0.0, 0.0, 0.0, 0.0}, 1.3, 4.8, 0.0, 1e308 * 10.0}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velloran::filter
