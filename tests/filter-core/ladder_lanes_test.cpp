// The tanh solver keeps its four stages in vector lanes and evaluates the
// accurate closed form without exponentials; both must give what the plain
// statements give, at every kernel body, for inputs no preset reaches.

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "dsp-core/cpu/cpu_features.hpp"
#include "filter-core/ladder_solvers.hpp"
#include "filter-core/lane_tanh.hpp"

namespace velloran::filter {
namespace {

using Stages = std::array<double, 4>;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The bits of a number; any NaN as one value, since which operand's NaN an
// operation passes on (and its sign) follows the compiler's operand order.
std::uint64_t bits(double v) { return std::isnan(v) ? 0x7ff8000000000000ull : std::bit_cast<std::uint64_t>(v); }

// Gives the largest absolute value of the four, or NaN once one is met. A NaN fails a > m, so the
// isnan test is what lets it through; plain_solve needs that, or a NaN residual could pass for a
// small one.
double plain_max_magnitude(const Stages& values) {
  double m = 0.0;
  for (double v : values) {
    const double a = std::fabs(v);
    if (a > m || std::isnan(a)) m = a;
    if (std::isnan(m)) break;
  }
  return m;
}

// The residuals r and the nonzero entries of their Jacobian: j is the diagonal, c the entries just
// below it with their minus sign dropped, and corner the entry in row 0, column 3 that feedback
// through y[3] adds.
struct PlainSystem {
  Stages r{};
  Stages j{};
  std::array<double, 3> c{};
  double corner = 0;
};

// The tanh system and damped Newton loop one statement per stage, with the
// scalar lane tanh.
PlainSystem plain_system(const LadderSolveInput& in, const Stages& y) {
  const double sat = in.saturation;
  Stages t{};
  Stages slope{};
  for (int i = 0; i < 4; ++i) {
    // One tanh serves both the curve and its slope, because the derivative of tanh is 1 - h * h.
    // Saturation 0 leaves t = y with slope 1, and saturation 1 leaves the pure tanh.
    const double h = lane_tanh(y[i]);
    t[i] = sat * h + y[i] * (1.0 - sat);
    slope[i] = (1.0 - h * h) * sat + (1.0 - sat);
  }
  const double x = in.u - in.k * y[3];
  const double h = lane_tanh(x);
  const double t0 = x * (1.0 - sat) + sat * h;
  const double d0 = (1.0 - h * h) * sat + (1.0 - sat);
  const auto& s = in.integrators;
  PlainSystem sys;
  sys.r = {y[0] - s[0] - (t0 - t[0]) * in.g, y[1] - s[1] - (t[0] - t[1]) * in.g,
           y[2] - s[2] - (t[1] - t[2]) * in.g, y[3] - s[3] - (t[2] - t[3]) * in.g};
  for (int i = 0; i < 4; ++i) sys.j[i] = 1.0 + slope[i] * in.g;
  for (int i = 0; i < 3; ++i) sys.c[i] = slope[i] * in.g;
  // x falls by k per unit of y[3], and t0 enters r[0] with a minus sign, so the two signs cancel
  // and the corner is stored as it stands in the matrix, unlike c.
  sys.corner = in.k * in.g * d0;
  return sys;
}

LadderSolveResult plain_solve(const LadderSolveInput& in, Stages y) {
  // The limit grows with the integrators: for 0.8, 0.5, -0.3, 0.2 it is 1.8e-10. The added 1 keeps
  // it above zero when they are all zero.
  const double tolerance = (plain_max_magnitude(in.integrators) + 1.0) * 1e-10;
  PlainSystem sys = plain_system(in, y);
  for (int steps = 0;; ++steps) {
    const double n = plain_max_magnitude(sys.r);
    // Tested before a step is taken, so a start that already fits returns with 0 steps. A NaN
    // residual fails n <= tolerance each time, so such a solve runs to the step limit and reports
    // no convergence.
    if (steps == kLadderMaxNewtonSteps || n <= tolerance) {
      return {y, static_cast<std::uint8_t>(steps), n, n <= tolerance};
    }
    const auto& r = sys.r;
    const auto& j = sys.j;
    // Solves J * delta = -r by running down the rows with the last unknown d4 left open: each
    // delta is a minus e times d4. Row 3 then reads d4 = a4 - e4 * d4, which gives the division by
    // 1 + e4.
    const double corner = sys.corner / j[0];
    const double a1 = -r[0] / j[0];
    const double a2 = (sys.c[0] * a1 - r[1]) / j[1];
    const double a3 = (sys.c[1] * a2 - r[2]) / j[2];
    const double a4 = (sys.c[2] * a3 - r[3]) / j[3];
    const double e2 = sys.c[0] * corner / j[1];
    const double e3 = sys.c[1] * e2 / j[2];
    const double e4 = sys.c[2] * e3 / j[3];
    const double d4 = a4 / (1.0 + e4);
    const Stages delta = {a1 - corner * d4, a2 - e2 * d4, a3 - e3 * d4, d4};
    double lambda = 1.0;
    Stages trial{};
    PlainSystem trial_sys;
    // Tries the full step, then halves it down to 1/256 until the largest residual drops below n.
    // If no trial improves, or NaN makes the comparison false, the ninth trial is taken anyway.
    for (int attempt = 0; attempt < 9; ++attempt, lambda *= 0.5) {
      for (int i = 0; i < 4; ++i) trial[i] = y[i] + lambda * delta[i];
      trial_sys = plain_system(in, trial);
      if (plain_max_magnitude(trial_sys.r) < n) break;
    }
    // Stages and system move together, so the next pass tests and solves with the system already
    // evaluated at y.
    y = trial;
    sys = trial_sys;
  }
}

struct SolveCase {
  std::string name;
  LadderSolveInput input;
  Stages start;
};

class TanhSolverLanes : public ::testing::TestWithParam<SolveCase> {};

TEST_P(TanhSolverLanes, EveryBodyGivesThePlainSolve) {
  const SolveCase& c = GetParam();
  const LadderSolveResult want = plain_solve(c.input, c.start);
  const dsp::CpuFeatures features = dsp::detected_cpu_features();
  const std::uint8_t best = lane_tanh_kernel_for(features);
  for (const std::uint8_t kernel : {std::uint8_t{0}, kLadderAvxKernel, std::uint8_t{1}, std::uint8_t{2}}) {
    // The AVX body is judged by its own processor flag; the other kernel numbers are ordered and
    // compared with the best one this processor can run.
    if (kernel == kLadderAvxKernel ? !features.avx : kernel > best) {
      std::printf("tanh solver body %d: this processor lacks it; not compared\n", kernel);
      continue;
    }
    const LadderSolveResult got = solve_ladder_tanh(c.input, c.start, kernel);
    // Comparing bits tells -0.0 from 0.0, which == does not, and lets two NaNs match, which ==
    // never does.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(bits(got.stages[i]), bits(want.stages[i])) << int(kernel) << " stage " << i;
    EXPECT_EQ(got.iterations, want.iterations) << int(kernel);
    EXPECT_EQ(bits(got.residual), bits(want.residual)) << int(kernel);
    EXPECT_EQ(got.converged, want.converged) << int(kernel);
  }
  // The public system is the solver's own.
  const LadderSystem sys = ladder_tanh_system(c.input, want.stages);
  // Both systems are evaluated at the same stages, those of the plain solve, so a mismatch here
  // points at the system and not at the Newton loop.
  const PlainSystem plain = plain_system(c.input, want.stages);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(bits(sys.residuals[i]), bits(plain.r[i])) << i;
    EXPECT_EQ(bits(sys.diagonal[i]), bits(plain.j[i])) << i;
  }
  for (int i = 0; i < 3; ++i) EXPECT_EQ(bits(sys.couplings[i]), bits(plain.c[i])) << i;
  EXPECT_EQ(bits(sys.corner), bits(plain.corner));
}

// TinyStates and NegativeZeroStart begin within the tolerance, so they compare subnormals and zero
// signs after no step. InfiniteInput has saturation 1, so x * (1 - sat) is infinity times 0 and
// the solve carries NaN from there on.
INSTANTIATE_TEST_SUITE_P(
    Inputs, TanhSolverLanes,
    ::testing::Values(
        SolveCase{"ColdStart", {{0.8, 0.5, -0.3, 0.2}, 0.6, 3.6, 1.0, 2.5}, {0, 0, 0, 0}},
        SolveCase{"WarmStart", {{0.31, 0.29, 0.27, 0.22}, 0.013, 2.8, 1.0, 0.9}, {0.3, 0.28, 0.26, 0.21}},
        SolveCase{"PartSaturated", {{0.4, 0.1, -0.6, 0.9}, 1.3, 4.8, 0.7, -1.5}, {0.1, 0.1, 0.1, 0.1}},
        SolveCase{"HardDrive", {{3.0, -2.0, 1.5, 0.5}, 0.9, 4.99, 1.0, 60.0}, {0, 0, 0, 0}},
        SolveCase{"TinyStates", {{1e-300, -3e-310, 0.0, 5e-320}, 0.05, 1.0, 1.0, 1e-305}, {0, 0, 0, 0}},
        SolveCase{"NegativeZeroStart", {{0.0, 0.0, 0.0, 0.0}, 0.2, 0.8, 1.0, -0.0}, {-0.0, 0.0, -0.0, 0.0}},
        SolveCase{"NaNInput", {{0.1, 0, 0, 0}, 0.3, 1.0, 0.5, kNaN}, {0, 0, 0, 0}},
        SolveCase{"InfiniteInput", {{0.1, 0.2, 0.3, 0.4}, 0.3, 1.0, 1.0, kInf}, {0, 0, 0, 0}},
        SolveCase{"HugeCutoff", {{1e6, -1e6, 1e6, -1e6}, 1e5, 5.0, 1.0, 1e6}, {1e6, 1e6, -1e6, 1e6}}),
    [](const auto& info) { return info.param.name; });

// The accurate closed form measures its linear residuals directly: the
// reported residual and the verdict are those of the full system.
class AccurateClosedForm : public ::testing::TestWithParam<SolveCase> {};

TEST_P(AccurateClosedForm, MeasuresAsTheFullSystem) {
  const LadderSolveInput& in = GetParam().input;
  const LadderSolveResult r = solve_ladder_accurate(in, GetParam().start);
  const LadderSystem sys = ladder_accurate_system(in, r.stages);
  double worst = 0.0;
  for (double v : sys.residuals) {
    // A NaN or infinite residual counts as infinity, so the expected residual is never NaN, unlike
    // the one plain_solve returns.
    if (!std::isfinite(v)) {
      worst = kInf;
      break;
    }
    worst = std::max(worst, std::fabs(v));
  }
  EXPECT_EQ(r.iterations, 0);
  EXPECT_EQ(bits(r.residual), bits(worst)) << fmt::format("{} vs {}", r.residual, worst);
  // The verdict rests on residuals measured against their scales, not on the absolute value
  // checked above, which may be large for states near 1e300.
  EXPECT_EQ(r.converged, ladder_relative_residual(sys) <= kLadderRelativeTolerance);
}

// Saturation is zero in each case, which is what selects the closed form and its 0 iterations;
// -0.0 must select it too.
INSTANTIATE_TEST_SUITE_P(
    Inputs, AccurateClosedForm,
    ::testing::Values(SolveCase{"Ordinary", {{0.4, 0.1, -0.6, 0.9}, 1.3, 4.8, 0.0, -1.5}, {0, 0, 0, 0}},
                      SolveCase{"Silence", {{0, 0, 0, 0}, 0.1, 3.0, 0.0, 0.0}, {0, 0, 0, 0}},
                      SolveCase{"NegativeZeroSaturation", {{0.2, -0.1, 0.0, 0.3}, 0.4, 2.0, -0.0, 0.5}, {0, 0, 0, 0}},
                      SolveCase{"NegativeZeros", {{-0.0, -0.0, -0.0, -0.0}, 0.1, 3.0, 0.0, -0.0}, {0, 0, 0, 0}},
                      SolveCase{"NaNInput", {{0.1, 0.2, 0.3, 0.4}, 0.3, 1.0, 0.0, kNaN}, {0, 0, 0, 0}},
                      SolveCase{"InfiniteInput", {{0.0, 0.0, 0.0, 0.0}, 1.3, 4.8, 0.0, kInf}, {0, 0, 0, 0}},
                      SolveCase{"InfiniteCutoff", {{0.1, 0.2, 0.3, 0.4}, kInf, 1.0, 0.0, 0.5}, {0, 0, 0, 0}},
                      SolveCase{"HugeStates", {{1e300, -1e300, 1e300, -1e300}, 40.0, 3.99, 0.0, 1e300}, {0, 0, 0, 0}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace velloran::filter
