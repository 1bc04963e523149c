// Several ladders solved side by side, one per vector lane: each must come
// out as its own solve alone, whatever its neighbours do (converging sooner
// or later, damping, running out of steps, taking the closed form), in
// whichever lane and group it lands, at every kernel body.

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dsp-core/cpu/cpu_features.hpp"
#include "filter-core/ladder_solvers.hpp"
#include "filter-core/lane_tanh.hpp"

namespace velloran::filter {
namespace {

using Stages = std::array<double, 4>;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

std::uint64_t bits(double v) { return std::isnan(v) ? 0x7ff8000000000000ull : std::bit_cast<std::uint64_t>(v); }

struct Ladder {
  LadderSolveInput input;
  Stages start;
};

// Ordinary, damped, stuck, linear and degenerate ladders.
const std::vector<Ladder>& pool() {
  static const std::vector<Ladder> ladders = {
      {{{0.8, 0.5, -0.3, 0.2}, 0.6, 3.6, 1.0, 2.5}, {0, 0, 0, 0}},
      {{{0.31, 0.29, 0.27, 0.22}, 0.013, 2.8, 1.0, 0.9}, {0.3, 0.28, 0.26, 0.21}},
      {{{0.4, 0.1, -0.6, 0.9}, 1.3, 4.8, 0.7, -1.5}, {0.1, 0.1, 0.1, 0.1}},
      {{{3.0, -2.0, 1.5, 0.5}, 0.9, 4.99, 1.0, 60.0}, {0, 0, 0, 0}},
      {{{0.4, 0.1, -0.6, 0.9}, 1.3, 4.8, 0.0, -1.5}, {0.1, 0.1, 0.1, 0.1}},
      {{{1e-300, -3e-310, 0.0, 5e-320}, 0.05, 1.0, 1.0, 1e-305}, {0, 0, 0, 0}},
      {{{0.0, 0.0, 0.0, 0.0}, 0.2, 0.8, 1.0, -0.0}, {-0.0, 0.0, -0.0, 0.0}},
      {{{0.1, 0, 0, 0}, 0.3, 1.0, 0.5, kNaN}, {0, 0, 0, 0}},
      {{{0.1, 0.2, 0.3, 0.4}, 0.3, 1.0, 1.0, kInf}, {0, 0, 0, 0}},
      {{{1e6, -1e6, 1e6, -1e6}, 1e5, 5.0, 1.0, 1e6}, {1e6, 1e6, -1e6, 1e6}},
      {{{0.2, -0.1, 0.0, 0.3}, 0.4, 2.0, -0.0, 0.5}, {0, 0, 0, 0}},
      {{{20.0, -20.0, 20.0, -20.0}, 8.0, 4.9, 1.0, -300.0}, {5, -5, 5, -5}},
      {{{0.05, 0.04, 0.03, 0.02}, 2.4, 4.5, 0.9, 4.0}, {-0.8, 0.8, -0.8, 0.8}},
      {{{0.0, 0.0, 0.0, 0.0}, 0.1, 3.0, 1.0, 0.0}, {0, 0, 0, 0}},
      {{{0.1, 0.2, 0.3, 0.4}, kInf, 1.0, 1.0, 0.5}, {0, 0, 0, 0}},
      {{{0.3, 0.3, 0.3, 0.3}, 0.02, 1.2, 0.35, 0.31}, {0.3, 0.3, 0.3, 0.3}},
      {{{2.0, 1.0, -1.0, 0.5}, 40.0, 4.99, 1.0, 3e3}, {0, 0, 0, 0}},
      // Far starts at high cutoffs, whose first full steps overshoot.
      {{{0x1.816efaa07e575p-8, -0x1.083a1a7d79879p-8, -0x1.eb8f22d37778dp-7, 0x1.647bc48740d2dp-5},
        0x1.6efeb7849fd4p+5, 0x1.d8ed5a21f5e36p+0, 1.0, -0x1.53d53be32ab49p-7},
       {0x1.e0d6a828f283ep-6, 0x1.bfb7f2829a9aap-4, 0x1.d30259152da3cp-3, 0x1.d06ecb78e6d26p+1}},
      {{{0x1.6ce67a4a672d5p+1, -0x1.d192c8734b5d9p+3, -0x1.cd2793a09024bp-4, -0x1.6a6ecffbe1066p-14},
        0x1.3bb3b0f6748cbp+6, 0x1.5b95dbebb7036p+1, 1.0, -0x1.5d47883a78a68p-2},
       {0x1.ab823bbb43981p-12, -0x1.5c78652cf09a1p+1, -0x1.d2c94fe2e6818p-2, 0x1.e719027637365p-5}},
      {{{0x1.2d8dbaa27f34p-5, -0x1.53019e2c7ca0cp-4, 0x1.64a12dc8da87bp+4, 0x1.0b7a16aa7d76bp+3},
        0x1.26f8782064dcp+6, 0x1.26072f7e260a1p+2, 1.0, -0x1.5977aed02d7b3p-2},
       {0x1.45021ee017177p+1, -0x1.687ded356f4c8p-4, 0x1.09324e1633539p-4, -0x1.4af521522c727p+0}},
  };
  return ladders;
}

// Reruns the scalar loop's line search to see what each pool ladder takes:
// whether any step was damped.
bool takes_damping(const Ladder& l) {
  if (l.input.saturation == 0.0) return false;
  const double tolerance = [&] {
    double m = 0.0;
    for (double v : l.input.integrators) {
      const double a = std::fabs(v);
      if (a > m || std::isnan(a)) m = a;
      if (std::isnan(m)) break;
    }
    return (m + 1.0) * 1e-10;
  }();
  auto measure = [](const LadderSystem& s) {
    double m = 0.0;
    for (double v : s.residuals) {
      const double a = std::fabs(v);
      if (a > m || std::isnan(a)) m = a;
      if (std::isnan(m)) break;
    }
    return m;
  };
  Stages y = l.start;
  LadderSystem sys = ladder_tanh_system(l.input, y);
  for (int steps = 0; steps < kLadderMaxNewtonSteps; ++steps) {
    const double n = measure(sys);
    if (n <= tolerance) return false;
    const auto& r = sys.residuals;
    const auto& j = sys.diagonal;
    const auto& c = sys.couplings;
    const double corner = sys.corner / j[0];
    const double a1 = -r[0] / j[0];
    const double a2 = (c[0] * a1 - r[1]) / j[1];
    const double a3 = (c[1] * a2 - r[2]) / j[2];
    const double a4 = (c[2] * a3 - r[3]) / j[3];
    const double e2 = c[0] * corner / j[1];
    const double e3 = c[1] * e2 / j[2];
    const double e4 = c[2] * e3 / j[3];
    const double d4 = a4 / (1.0 + e4);
    const Stages delta = {a1 - corner * d4, a2 - e2 * d4, a3 - e3 * d4, d4};
    Stages trial{};
    for (int i = 0; i < 4; ++i) trial[i] = y[i] + delta[i];
    LadderSystem next = ladder_tanh_system(l.input, trial);
    if (!(measure(next) < n) && std::isfinite(n)) return true;
    y = trial;
    sys = next;
  }
  return false;
}

TEST(LaddersAcross, ThePoolReachesEveryPathOfTheLoop) {
  std::set<int> converged_counts;
  bool closed = false;
  bool limit = false;
  bool damped = false;
  for (const Ladder& l : pool()) {
    const LadderSolveResult r = solve_ladder_tanh(l.input, l.start);
    if (l.input.saturation == 0.0) closed = true;
    if (r.converged && l.input.saturation != 0.0) converged_counts.insert(r.iterations);
    if (r.iterations == kLadderMaxNewtonSteps) limit = true;
    if (takes_damping(l)) damped = true;
  }
  EXPECT_GE(converged_counts.size(), 4u);
  EXPECT_TRUE(closed);
  EXPECT_TRUE(limit);
  EXPECT_TRUE(damped);
}

struct KernelCase {
  std::string name;
  std::uint8_t kernel;
};

class LaddersAcross : public ::testing::TestWithParam<KernelCase> {};

TEST_P(LaddersAcross, EachLadderComesOutAsItsOwnSolve) {
  const std::uint8_t kernel = GetParam().kernel;
  if (kernel > lane_tanh_kernel_for(dsp::detected_cpu_features())) {
    GTEST_SKIP() << "this processor lacks tanh solver body " << int(kernel);
  }
  const auto& ladders = pool();
  std::vector<LadderSolveResult> alone;
  for (const Ladder& l : ladders) alone.push_back(solve_ladder_tanh(l.input, l.start, kernel));
  for (std::size_t n = 1; n <= 17; ++n) {
    // Every rotation, so each ladder meets other neighbours in other lanes.
    for (std::size_t offset = 0; offset < ladders.size(); ++offset) {
      std::vector<LadderSolveInput> inputs;
      std::vector<Stages> starts;
      std::vector<std::size_t> which;
      for (std::size_t i = 0; i < n; ++i) {
        const std::size_t w = (offset + i * 5) % ladders.size();
        which.push_back(w);
        inputs.push_back(ladders[w].input);
        starts.push_back(ladders[w].start);
      }
      std::vector<LadderSolveResult> got(n);
      solve_ladders_tanh(inputs, starts, got, kernel);
      for (std::size_t i = 0; i < n; ++i) {
        const LadderSolveResult& want = alone[which[i]];
        const std::string where = "n " + std::to_string(n) + " offset " + std::to_string(offset) + " lane " +
                                  std::to_string(i) + " ladder " + std::to_string(which[i]);
        for (int s = 0; s < 4; ++s) ASSERT_EQ(bits(got[i].stages[s]), bits(want.stages[s])) << where << " stage " << s;
        ASSERT_EQ(got[i].iterations, want.iterations) << where;
        ASSERT_EQ(bits(got[i].residual), bits(want.residual)) << where;
        ASSERT_EQ(got[i].converged, want.converged) << where;
      }
    }
  }
}

// The level in effect picks the same bodies as the explicit choice.
TEST_P(LaddersAcross, TheDispatchedSolveMatchesTheSingleSolve) {
  const auto& ladders = pool();
  std::vector<LadderSolveInput> inputs;
  std::vector<Stages> starts;
  for (const Ladder& l : ladders) {
    inputs.push_back(l.input);
    starts.push_back(l.start);
  }
  std::vector<LadderSolveResult> got(ladders.size());
  solve_ladders_tanh(inputs, starts, got);
  for (std::size_t i = 0; i < ladders.size(); ++i) {
    const LadderSolveResult want = solve_ladder_tanh(ladders[i].input, ladders[i].start);
    for (int s = 0; s < 4; ++s) EXPECT_EQ(bits(got[i].stages[s]), bits(want.stages[s])) << i;
    EXPECT_EQ(got[i].iterations, want.iterations) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Bodies, LaddersAcross,
                         ::testing::Values(KernelCase{"Sse2", 0}, KernelCase{"Avx2", 1}, KernelCase{"Avx512f", 2}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace velloran::filter
