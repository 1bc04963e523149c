// Several ladders solved side by side, one per vector lane: each must come
// out as its own solve alone, whatever its neighbours do (converging sooner
// or later, damping, running out of steps, taking the closed form), in
// whichever lane and group it lands, at every kernel body.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dsp-core/cpu/cpu_features.hpp"
#include "filter-core/ladder_filter.hpp"
#include "filter-core/ladder_kept_lanes.hpp"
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
      // Line searches that run out of halvings with finite residuals.
      {{{-0x1.ba9e090b0d759p+17, 0x1.1c46f5028d13p+17, 0x1.73a70733b8f3p+14, -0x1.25db2955771a1p+16},
        0x1.7de1cca171938p+16, 0x1.80388da18770fp+1, 1.0, -0x1.c24c3443258a6p+19},
       {0x1.92a97f2a443a8p+17, -0x1.bbed1d3fbf24ap+16, -0x1.12121419e72f1p+17, 0x1.7d2fc4bef1387p+14}},
      {{{-0x1.8f580e3e000d7p+9, -0x1.42e50c3a17d52p+9, -0x1.522799e99baa7p+10, -0x1.3af765215ba1bp+9},
        0x1.e908ca3b4558fp+14, 0x1.d824c53a25638p-1, 1.0, 0x1.371f2f31191b1p+13},
       {0x1.a2895efcfbb96p+7, -0x1.42c486e4651b4p+9, -0x1.0039e910613b5p+9, -0x1.04875fd89799fp+7}},
      {{{0x1.87f815eb95296p+1, 0x1.4b4a1db1357c9p+2, -0x1.1c5ff919e8045p+1, 0x1.8081825f946dcp+2},
        0x1.426e49a0f4b89p+12, 0x1.267b64c75890ep+2, 1.0, 0x1.31b661144f8afp+6},
       {-0x1.9f08e9aab8e87p+2, 0x1.2c83e4146286cp+2, -0x1.a20c5144916e6p+1, -0x1.65d2aa597938cp+1}},
      // The second ladder saturated just short of 1: two steps too, and
      // close enough that steps taken as at saturation 1 would close in two
      // as well, on other stages. The lanes' path must tell it from 1.
      {{{0.31, 0.29, 0.27, 0.22}, 0.013, 2.8, 0.9999, 0.9}, {0.3, 0.28, 0.26, 0.21}},
  };
  return ladders;
}

// Reruns the scalar loop's line search to see what each pool ladder takes:
// whether any step was damped, and whether a search with a finite residual
// ran out of halvings.
struct Damping {
  bool damped = false;
  bool exhausted = false;
};

Damping damping_of(const Ladder& l) {
  Damping found;
  if (l.input.saturation == 0.0) return found;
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
    if (n <= tolerance) return found;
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
    LadderSystem next;
    double lambda = 1.0;
    int attempt = 0;
    for (; attempt < 9; ++attempt, lambda *= 0.5) {
      for (int i = 0; i < 4; ++i) trial[i] = y[i] + lambda * delta[i];
      next = ladder_tanh_system(l.input, trial);
      if (measure(next) < n) break;
    }
    if (std::isfinite(n) && attempt > 0) found.damped = true;
    if (std::isfinite(n) && attempt == 9) found.exhausted = true;
    y = trial;
    sys = next;
  }
  return found;
}

TEST(LaddersAcross, ThePoolReachesEveryPathOfTheLoop) {
  std::set<int> converged_counts;
  bool closed = false;
  bool limit = false;
  bool damped = false;
  bool exhausted = false;
  for (const Ladder& l : pool()) {
    const LadderSolveResult r = solve_ladder_tanh(l.input, l.start);
    if (l.input.saturation == 0.0) closed = true;
    if (r.converged && l.input.saturation != 0.0) converged_counts.insert(r.iterations);
    if (r.iterations == kLadderMaxNewtonSteps) limit = true;
    const Damping d = damping_of(l);
    damped = damped || d.damped;
    exhausted = exhausted || d.exhausted;
  }
  EXPECT_GE(converged_counts.size(), 4u);
  EXPECT_TRUE(closed);
  EXPECT_TRUE(limit);
  EXPECT_TRUE(damped);
  EXPECT_TRUE(exhausted);
}

// Whether this processor runs the ladder body `kernel` (ladder_kernel_for).
bool has_body(std::uint8_t kernel) {
  const dsp::CpuFeatures f = dsp::detected_cpu_features();
  return kernel == kLadderAvxKernel ? f.avx : kernel <= lane_tanh_kernel_for(f);
}

struct KernelCase {
  std::string name;
  std::uint8_t kernel;
  // The level held while the case runs, so that the solves left to the
  // level in effect take the same body.
  std::optional<dsp::KernelLevel> level = std::nullopt;
};

class LaddersAcross : public ::testing::TestWithParam<KernelCase> {
 protected:
  void SetUp() override {
    const std::optional<dsp::KernelLevel> level = GetParam().level;
    if (!level) return;
    if (!dsp::cpu_supports(*level)) GTEST_SKIP() << "this processor lacks level " << dsp::kernel_level_name(*level);
    held_.emplace(*level);
  }

 private:
  std::optional<dsp::ScopedKernelLevel> held_;
};

TEST_P(LaddersAcross, EachLadderComesOutAsItsOwnSolve) {
  const std::uint8_t kernel = GetParam().kernel;
  if (!has_body(kernel)) {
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

// Sixteen ladders are solved as two groups of eight whose rounds run
// interleaved (at AVX2, pairs of groups of four): a group with nothing to
// do (its ladders linear, or converged at their start) goes through the
// other group's rounds, and a group that ends early waits through them,
// each unmoved.
TEST_P(LaddersAcross, AGroupWithNothingLeftToDoWaitsUnmoved) {
  const std::uint8_t kernel = GetParam().kernel;
  if (!has_body(kernel)) {
    GTEST_SKIP() << "this processor lacks tanh solver body " << int(kernel);
  }
  const auto& ladders = pool();
  // Idle: linear (4, 10), converged at the start (6, 13). Long: damped,
  // stuck at the step limit, line searches running out (3, 11, 16, 20, 21).
  const std::vector<std::size_t> idle = {4, 6, 10, 13, 4, 10, 6, 13};
  const std::vector<std::size_t> busy = {3, 11, 16, 20, 21, 0, 12, 2};
  const std::vector<std::size_t> quick = {1, 15, 6, 13, 0, 1, 15, 6};
  const std::vector<std::vector<std::size_t>> orders = {
      [&] { auto o = idle; o.insert(o.end(), busy.begin(), busy.end()); return o; }(),
      [&] { auto o = busy; o.insert(o.end(), idle.begin(), idle.end()); return o; }(),
      [&] { auto o = quick; o.insert(o.end(), busy.begin(), busy.end()); return o; }(),
      [&] { auto o = busy; o.insert(o.end(), quick.begin(), quick.end()); return o; }(),
      [&] { auto o = busy; o.insert(o.end(), idle.begin(), idle.begin() + 3); return o; }(),
      // Groups of four beside each other, and a pair whose second group
      // holds fewer ladders than lanes.
      [&] {
        std::vector<std::size_t> o(idle.begin(), idle.begin() + 4);
        o.insert(o.end(), busy.begin(), busy.begin() + 4);
        o.insert(o.end(), busy.begin() + 4, busy.end());
        o.insert(o.end(), quick.begin(), quick.begin() + 4);
        return o;
      }(),
      [&] {
        std::vector<std::size_t> o(busy.begin(), busy.begin() + 4);
        o.insert(o.end(), idle.begin(), idle.begin() + 2);
        return o;
      }(),
      [&] {
        std::vector<std::size_t> o(idle.begin(), idle.begin() + 4);
        o.insert(o.end(), busy.begin(), busy.begin() + 2);
        return o;
      }(),
  };
  // The premise: the idle ladders take no step, the busy ones many.
  int longest = 0;
  for (std::size_t w : idle) EXPECT_EQ(solve_ladder_tanh(ladders[w].input, ladders[w].start, kernel).iterations, 0) << w;
  for (std::size_t w : busy) {
    longest = std::max<int>(longest, solve_ladder_tanh(ladders[w].input, ladders[w].start, kernel).iterations);
  }
  EXPECT_GE(longest, 8);
  for (std::size_t k = 0; k < orders.size(); ++k) {
    const auto& order = orders[k];
    std::vector<LadderSolveInput> inputs;
    std::vector<Stages> starts;
    for (std::size_t w : order) {
      inputs.push_back(ladders[w].input);
      starts.push_back(ladders[w].start);
    }
    std::vector<LadderSolveResult> got(order.size());
    solve_ladders_tanh(inputs, starts, got, kernel);
    for (std::size_t i = 0; i < order.size(); ++i) {
      const LadderSolveResult want = solve_ladder_tanh(ladders[order[i]].input, ladders[order[i]].start, kernel);
      const std::string where = "order " + std::to_string(k) + " lane " + std::to_string(i);
      for (int s = 0; s < 4; ++s) ASSERT_EQ(bits(got[i].stages[s]), bits(want.stages[s])) << where << " stage " << s;
      ASSERT_EQ(got[i].iterations, want.iterations) << where;
      ASSERT_EQ(bits(got[i].residual), bits(want.residual)) << where;
      ASSERT_EQ(got[i].converged, want.converged) << where;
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

// A ladder made at each level takes that level's body, and keeps it.
TEST(LadderKernels, AFilterTakesTheBodyOfTheLevelItIsMadeAt) {
  const std::pair<dsp::KernelLevel, std::uint8_t> levels[] = {{dsp::KernelLevel::Sse2, 0},
                                                              {dsp::KernelLevel::Avx, kLadderAvxKernel},
                                                              {dsp::KernelLevel::Avx2, 1},
                                                              {dsp::KernelLevel::Avx512f, 2}};
  for (const auto& [level, kernel] : levels) {
    if (!dsp::cpu_supports(level)) continue;
    LadderFilterState state;
    {
      const dsp::ScopedKernelLevel held(level);
      EXPECT_EQ(ladder_kernel_for(dsp::effective_cpu_features()), kernel) << dsp::kernel_level_name(level);
      state = new_ladder_filter(48000.0f);
    }
    EXPECT_EQ(state.kernel, kernel) << dsp::kernel_level_name(level);
  }
}

INSTANTIATE_TEST_SUITE_P(Bodies, LaddersAcross,
                         ::testing::Values(KernelCase{"Sse2", 0, dsp::KernelLevel::Sse2},
                                           KernelCase{"FourLanesAtAvx", kLadderAvxKernel, dsp::KernelLevel::Avx},
                                           KernelCase{"Avx2", 1}, KernelCase{"Avx512f", 2}),
                         [](const auto& info) { return info.param.name; });

// The sample stores its solved stages cleaned (not finite: 0; tiny: 0;
// beyond a million: a million) and counts each stage whose value or new
// integrator ran away; its taps are computed from the clean stages. The
// pool's degenerate ladders put every branch of that rule in some stage.
struct StoreCase {
  std::string name;
  Stages integrators;
  Stages stages;
  float input;
};

class LadderSampleStore : public ::testing::TestWithParam<StoreCase> {};

double plain_clean(double v) {
  if (!std::isfinite(v)) return 0.0;
  if (std::fabs(v) < 1e-30) return 0.0;
  return std::clamp(v, -1e6, 1e6);
}

bool plain_runaway(double v) { return !std::isfinite(v) || std::fabs(v) > 1e6; }

TEST_P(LadderSampleStore, CleansAndCountsAsThePlainRule) {
  const StoreCase& c = GetParam();
  LadderFilterState s = new_ladder_filter(48000.0f);
  update_ladder_filter_f32(s, {9000.0f, 1.1f, 30.0f, 1.0f, 0.5f});
  s.integrators = c.integrators;
  s.stages = c.stages;
  s.clamped_values = 5;
  const double u = static_cast<double>(c.input) * s.input_gain;
  const LadderSolveResult solved = solve_ladder_tanh({s.integrators, s.g, s.feedback, 1.0, u}, s.stages, s.kernel);
  std::uint64_t ran = 5;
  Stages want_stages{};
  Stages want_integrators{};
  for (int i = 0; i < 4; ++i) {
    const double next = 2.0 * solved.stages[i] - s.integrators[i];
    if (plain_runaway(solved.stages[i]) || plain_runaway(next)) ++ran;
    want_stages[i] = plain_clean(solved.stages[i]);
    want_integrators[i] = plain_clean(next);
  }
  const LadderOutputsF32 out = process_ladder_sample_f32(s, c.input);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(bits(s.stages[i]), bits(want_stages[i])) << i;
    EXPECT_EQ(bits(s.integrators[i]), bits(want_integrators[i])) << i;
    EXPECT_EQ(std::bit_cast<std::uint32_t>(out.lowpass[i]),
              std::bit_cast<std::uint32_t>(static_cast<float>(want_stages[i])))
        << i;
  }
  EXPECT_EQ(s.clamped_values, ran);
}

INSTANTIATE_TEST_SUITE_P(
    States, LadderSampleStore,
    ::testing::Values(StoreCase{"Ordinary", {0.2, 0.1, -0.1, 0.05}, {0.1, 0.05, 0, 0}, 0.7f},
                      StoreCase{"NaNAndHuge", {kNaN, 1e300, -1e300, 0}, {0, 0, 0, 0}, 0.5f},
                      StoreCase{"PastAMillion", {3e6, -2e6, 9e5, -1.5e6}, {1e6, -1e6, 1e6, -1e6}, 1e5f},
                      StoreCase{"Tiny", {1e-31, -1e-300, 5e-324, -0.0}, {-0.0, 1e-40, 0, 0}, 1e-35f},
                      StoreCase{"Infinite", {kInf, -kInf, 0.5, 0.5}, {0, 0, 0, 0}, 2.0f}),
    [](const auto& info) { return info.param.name; });


// Whole samples of several ladders side by side (solve, then the stored
// stages' cleaning and counting and the taps, all in lanes) against each
// ladder's own sample, over a few samples so that the states move on: the
// degenerate states above mixed with ordinary and linear ladders, in groups
// that fill, part-fill and overflow the lanes.
struct GroupLadder {
  LadderControlsF32 controls;
  Stages integrators;
  Stages stages;
  float input;
};

const std::vector<GroupLadder>& group_pool() {
  static const std::vector<GroupLadder> ladders = {
      {{180.0f, 0.7f, 6.0f, 1.0f, 0.5f}, {0.2, 0.1, -0.1, 0.05}, {0.1, 0.05, 0, 0}, 0.7f},
      {{9000.0f, 1.1f, 30.0f, 1.0f, 0.5f}, {kNaN, 1e300, -1e300, 0}, {0, 0, 0, 0}, 0.5f},
      {{9000.0f, 1.1f, 30.0f, 1.0f, 0.5f}, {3e6, -2e6, 9e5, -1.5e6}, {1e6, -1e6, 1e6, -1e6}, 1e5f},
      {{1200.0f, 0.2f, 0.0f, 1.0f, 0.0f}, {1e-31, -1e-300, 5e-324, -0.0}, {-0.0, 1e-40, 0, 0}, 1e-35f},
      {{9000.0f, 1.1f, 30.0f, 1.0f, 0.5f}, {kInf, -kInf, 0.5, 0.5}, {0, 0, 0, 0}, 2.0f},
      {{800.0f, 1.25f, 12.0f, 0.0f, 1.0f}, {0.4, -0.2, 0.1, 0.3}, {0.3, -0.1, 0.1, 0.2}, -0.9f},
      {{2400.0f, 0.9f, 36.0f, 0.4f, 0.0f}, {1.5, -0.5, 0.25, -0.125}, {1, 0, 0, 0}, 4.0f},
      {{60.0f, 0.0f, -24.0f, 1.0f, 0.0f}, {0, 0, 0, 0}, {0, 0, 0, 0}, kNaN},
      {{20000.0f, 1.2f, 24.0f, 1.0f, 1.0f}, {5.0, -5.0, 5.0, -5.0}, {2, -2, 2, -2}, -1e4f},
      {{300.0f, 0.5f, 3.0f, -0.0f, 0.5f}, {0.01, 0.02, 0.03, 0.04}, {0, 0, 0, 0}, 0.25f},
  };
  return ladders;
}

std::uint32_t bits(float v) { return std::isnan(v) ? 0x7fc00000u : std::bit_cast<std::uint32_t>(v); }

struct GroupCase {
  std::string name;
  std::size_t ladders;
  std::uint8_t kernel;
  // Some ladders' stages set from outside between samples (as a note that
  // starts from silence clears them), so that the stages a solve left are
  // not where the next starts.
  bool set_between = false;
};

class LadderSamplesSideBySide : public ::testing::TestWithParam<GroupCase> {};

TEST_P(LadderSamplesSideBySide, EachLadderIsWhereItsOwnSampleLeavesIt) {
  const GroupCase& c = GetParam();
  if (!has_body(c.kernel)) {
    GTEST_SKIP() << "this processor lacks tanh solver body " << int(c.kernel);
  }
  const auto& source = group_pool();
  std::vector<LadderFilterState> alone;
  std::vector<float> inputs;
  for (std::size_t i = 0; i < c.ladders; ++i) {
    const GroupLadder& l = source[(i * 3) % source.size()];
    LadderFilterState s = new_ladder_filter(48000.0f);
    s.kernel = c.kernel;
    update_ladder_filter_f32(s, l.controls);
    s.integrators = l.integrators;
    s.stages = l.stages;
    s.clamped_values = i;
    s.unconverged_samples = i == 0 ? ~std::uint64_t{0} : 2 * i;
    alone.push_back(s);
    inputs.push_back(l.input);
  }
  std::vector<LadderFilterState> together = alone;
  std::vector<LadderFilterState*> pointers;
  for (LadderFilterState& s : together) pointers.push_back(&s);
  std::vector<LadderOutputsF32> got(c.ladders);
  for (int n = 0; n < 6; ++n) {
    if (c.set_between && n > 0) {
      // All four stages cleared, or one stage moved, the others left.
      for (std::size_t i = n % 3; i < c.ladders; i += 3) {
        if (n % 2 == 0) {
          alone[i].stages = Stages{0, 0, 0, 0};
        } else {
          alone[i].stages[(i + static_cast<std::size_t>(n)) % 4] += 0.25;
        }
        together[i].stages = alone[i].stages;
      }
    }
    std::vector<float> now = inputs;
    for (std::size_t i = 0; i < now.size(); ++i) now[i] = (n % 2 == 0 ? 1.0f : -0.5f) * inputs[i];
    process_ladder_samples_f32(pointers, now, got);
    for (std::size_t i = 0; i < c.ladders; ++i) {
      const LadderOutputsF32 want = process_ladder_sample_f32(alone[i], now[i]);
      const std::string where = "sample " + std::to_string(n) + " ladder " + std::to_string(i);
      for (int t = 0; t < 4; ++t) {
        ASSERT_EQ(bits(got[i].lowpass[t]), bits(want.lowpass[t])) << where << " lowpass " << t;
        ASSERT_EQ(bits(got[i].highpass[t]), bits(want.highpass[t])) << where << " highpass " << t;
      }
      for (int t = 0; t < 2; ++t) ASSERT_EQ(bits(got[i].bandpass[t]), bits(want.bandpass[t])) << where << " bandpass " << t;
      const LadderFilterState& a = alone[i];
      const LadderFilterState& b = together[i];
      for (int s = 0; s < 4; ++s) {
        ASSERT_EQ(bits(b.stages[s]), bits(a.stages[s])) << where << " stage " << s;
        ASSERT_EQ(bits(b.integrators[s]), bits(a.integrators[s])) << where << " integrator " << s;
      }
      ASSERT_EQ(bits(b.last_residual), bits(a.last_residual)) << where;
      ASSERT_EQ(b.last_iterations, a.last_iterations) << where;
      ASSERT_EQ(b.unconverged_samples, a.unconverged_samples) << where;
      ASSERT_EQ(b.clamped_values, a.clamped_values) << where;
    }
  }
}

std::vector<GroupCase> group_cases() {
  std::vector<GroupCase> cases;
  const std::pair<const char*, std::uint8_t> bodies[] = {
      {"Sse2", 0}, {"Avx", kLadderAvxKernel}, {"Avx2", 1}, {"Avx512f", 2}};
  const std::pair<const char*, std::size_t> sizes[] = {
      {"One", 1}, {"Three", 3}, {"Eight", 8}, {"Nine", 9}, {"Sixteen", 16}, {"Seventeen", 17}, {"Forty", 40}};
  for (const auto& [body, kernel] : bodies) {
    for (const auto& [size, ladders] : sizes) cases.push_back({std::string(size) + body, ladders, kernel});
    for (const auto& [size, ladders] : sizes) {
      if (ladders > 1) cases.push_back({std::string(size) + "SetBetween" + body, ladders, kernel, true});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Groups, LadderSamplesSideBySide, ::testing::ValuesIn(group_cases()),
                         [](const auto& info) { return info.param.name; });

// Ladders kept in lanes across samples (loaded once, stored after a few
// samples, stepped on, stored again) against each ladder's own samples:
// the taps on every sample, and at each store every state's stages,
// integrators, last steps and residual, and its counts added to what it
// held (one of them saturated). Between the stores one ladder's controls
// move and its coefficients are taken again, as a voice whose cutoff
// moves does.
class LadderKeptLanesAcrossSamples : public ::testing::TestWithParam<GroupCase> {};

TEST_P(LadderKeptLanesAcrossSamples, EachLadderIsWhereItsOwnSamplesLeaveIt) {
  const GroupCase& c = GetParam();
  if (!has_body(c.kernel)) {
    GTEST_SKIP() << "this processor lacks tanh solver body " << int(c.kernel);
  }
  const auto& source = group_pool();
  std::vector<LadderFilterState> alone;
  std::vector<float> inputs;
  for (std::size_t i = 0; i < c.ladders; ++i) {
    const GroupLadder& l = source[(i * 3) % source.size()];
    LadderFilterState s = new_ladder_filter(48000.0f);
    s.kernel = c.kernel;
    update_ladder_filter_f32(s, l.controls);
    s.integrators = l.integrators;
    s.stages = l.stages;
    s.clamped_values = i == 1 ? ~std::uint64_t{0} - 1 : i;
    s.unconverged_samples = i == 0 ? ~std::uint64_t{0} : 2 * i;
    alone.push_back(s);
    inputs.push_back(l.input);
  }
  std::vector<LadderFilterState> together = alone;
  std::vector<LadderFilterState*> pointers;
  for (LadderFilterState& s : together) pointers.push_back(&s);
  LadderKeptLanes kept;
  load_ladder_lanes(kept, pointers);
  ASSERT_EQ(kept.count, c.ladders);
  LadderTapLanes taps;
  constexpr int kSamples = 8;
  for (int n = 0; n < kSamples; ++n) {
    if (n == kSamples / 2) {
      const std::size_t moved = c.ladders / 2;
      const LadderControlsF32 next{2500.0f, 1.0f, 18.0f, 0.7f, 0.25f};
      update_ladder_filter_f32(alone[moved], next);
      update_ladder_filter_f32(together[moved], next);
      take_ladder_coefficients(kept, moved, together[moved]);
    }
    for (std::size_t i = 0; i < c.ladders; ++i) {
      kept.inputs[i] = (n % 3 == 0 ? 1.0f : -0.75f) * inputs[i] + 0.125f * static_cast<float>(n);
    }
    process_kept_ladder_samples_f32(kept, taps);
    for (std::size_t i = 0; i < c.ladders; ++i) {
      const LadderOutputsF32 want = process_ladder_sample_f32(alone[i], kept.inputs[i]);
      const std::string where = "sample " + std::to_string(n) + " ladder " + std::to_string(i);
      for (int t = 0; t < 4; ++t) {
        ASSERT_EQ(bits(taps.taps[t][i]), bits(want.lowpass[t])) << where << " lowpass " << t;
        ASSERT_EQ(bits(taps.taps[4 + t][i]), bits(want.highpass[t])) << where << " highpass " << t;
      }
      for (int t = 0; t < 2; ++t) ASSERT_EQ(bits(taps.taps[8 + t][i]), bits(want.bandpass[t])) << where << " bandpass " << t;
    }
    if (n == 2 || n == kSamples - 1) {
      store_ladder_lanes(kept, pointers);
      for (std::size_t i = 0; i < c.ladders; ++i) {
        const std::string where = "store after sample " + std::to_string(n) + " ladder " + std::to_string(i);
        const LadderFilterState& a = alone[i];
        const LadderFilterState& b = together[i];
        for (int s = 0; s < 4; ++s) {
          ASSERT_EQ(bits(b.stages[s]), bits(a.stages[s])) << where << " stage " << s;
          ASSERT_EQ(bits(b.integrators[s]), bits(a.integrators[s])) << where << " integrator " << s;
        }
        ASSERT_EQ(bits(b.last_residual), bits(a.last_residual)) << where;
        ASSERT_EQ(b.last_iterations, a.last_iterations) << where;
        ASSERT_EQ(b.unconverged_samples, a.unconverged_samples) << where;
        ASSERT_EQ(b.clamped_values, a.clamped_values) << where;
      }
    }
  }
}

std::vector<GroupCase> kept_cases() {
  std::vector<GroupCase> cases;
  const std::pair<const char*, std::uint8_t> bodies[] = {
      {"Sse2", 0}, {"Avx", kLadderAvxKernel}, {"Avx2", 1}, {"Avx512f", 2}};
  const std::pair<const char*, std::size_t> sizes[] = {
      {"One", 1}, {"Three", 3}, {"Eight", 8}, {"Nine", 9}, {"Sixteen", 16}};
  for (const auto& [body, kernel] : bodies) {
    for (const auto& [size, ladders] : sizes) cases.push_back({std::string(size) + body, ladders, kernel});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Groups, LadderKeptLanesAcrossSamples, ::testing::ValuesIn(kept_cases()),
                         [](const auto& info) { return info.param.name; });

// Ladders playing sawtooths through a driven lowpass, as a preset's voices
// do, kept in lanes across the samples: nearly every solve then takes two
// whole steps, the path the lane solves try first. Now and then one
// ladder's stages are jolted (cleared, as a note from silence clears them,
// or pushed far off), so that its solve leaves that path, starting from
// stages whose tanh is not kept, while its neighbours keep to it. Each
// ladder must be where its own samples leave it, every sample.
struct PlayingCase {
  std::string name;
  std::size_t ladders;
  std::uint8_t kernel;
  bool jolted;
};

class LaddersPlaying : public ::testing::TestWithParam<PlayingCase> {};

TEST_P(LaddersPlaying, EachLadderIsWhereItsOwnSamplesLeaveIt) {
  const PlayingCase& c = GetParam();
  if (!has_body(c.kernel)) {
    GTEST_SKIP() << "this processor lacks tanh solver body " << int(c.kernel);
  }
  constexpr float kRate = 192000.0f;
  std::vector<LadderFilterState> alone;
  for (std::size_t i = 0; i < c.ladders; ++i) {
    LadderFilterState s = new_ladder_filter(kRate);
    s.kernel = c.kernel;
    const float cutoff = 180.0f * (1.0f + 0.6f * static_cast<float>(i));
    update_ladder_filter_f32(s, {cutoff, 0.7f, 6.0f + static_cast<float>(i % 3), 1.0f, 0.5f});
    alone.push_back(s);
  }
  // A while of sawtooth alone first, so that the lanes load playing states.
  auto input = [&](std::size_t i, int n) {
    const double period = 180.0 + 37.0 * static_cast<double>(i);
    const double phase = std::fmod(static_cast<double>(n), period) / period;
    return static_cast<float>(1.5 * (2.0 * phase - 1.0));
  };
  constexpr int kWarm = 400;
  for (int n = 0; n < kWarm; ++n) {
    for (std::size_t i = 0; i < c.ladders; ++i) process_ladder_sample_f32(alone[i], input(i, n));
  }
  std::vector<LadderFilterState> together = alone;
  std::vector<LadderFilterState*> pointers;
  for (LadderFilterState& s : together) pointers.push_back(&s);
  LadderKeptLanes kept;
  load_ladder_lanes(kept, pointers);
  LadderTapLanes taps;
  int two_steps = 0;
  int other = 0;
  constexpr int kSamples = 300;
  for (int n = kWarm; n < kWarm + kSamples; ++n) {
    if (c.jolted && n % 23 == 0) {
      const std::size_t j = static_cast<std::size_t>(n / 23) % c.ladders;
      for (int s = 0; s < 4; ++s) {
        const double to = (n / 23) % 2 == 0 ? 0.0 : (s % 2 == 0 ? 3.0 : -3.0);
        alone[j].stages[s] = to;
        kept.solve.stages[s][j] = to;
      }
    }
    for (std::size_t i = 0; i < c.ladders; ++i) kept.inputs[i] = input(i, n);
    process_kept_ladder_samples_f32(kept, taps);
    for (std::size_t i = 0; i < c.ladders; ++i) {
      const LadderOutputsF32 want = process_ladder_sample_f32(alone[i], kept.inputs[i]);
      (alone[i].last_iterations == 2 ? two_steps : other) += 1;
      const std::string where = "sample " + std::to_string(n) + " ladder " + std::to_string(i);
      for (int t = 0; t < 4; ++t) {
        ASSERT_EQ(bits(taps.taps[t][i]), bits(want.lowpass[t])) << where << " lowpass " << t;
        ASSERT_EQ(bits(taps.taps[4 + t][i]), bits(want.highpass[t])) << where << " highpass " << t;
      }
      for (int t = 0; t < 2; ++t) ASSERT_EQ(bits(taps.taps[8 + t][i]), bits(want.bandpass[t])) << where << " bandpass " << t;
      ASSERT_EQ(kept.solve.iterations[i], alone[i].last_iterations) << where;
      ASSERT_EQ(bits(kept.solve.residual[i]), bits(alone[i].last_residual)) << where;
    }
  }
  store_ladder_lanes(kept, pointers);
  for (std::size_t i = 0; i < c.ladders; ++i) {
    const std::string where = "ladder " + std::to_string(i);
    for (int s = 0; s < 4; ++s) {
      ASSERT_EQ(bits(together[i].stages[s]), bits(alone[i].stages[s])) << where << " stage " << s;
      ASSERT_EQ(bits(together[i].integrators[s]), bits(alone[i].integrators[s])) << where << " integrator " << s;
    }
    ASSERT_EQ(together[i].unconverged_samples, alone[i].unconverged_samples) << where;
  }
  // The premise: the two-step path is the rule, and a jolt leaves it.
  EXPECT_GE(two_steps, 9 * (two_steps + other) / 10);
  if (c.jolted) {
    EXPECT_GT(other, 0);
  }
}

std::vector<PlayingCase> playing_cases() {
  std::vector<PlayingCase> cases;
  const std::pair<const char*, std::uint8_t> bodies[] = {
      {"Sse2", 0}, {"Avx", kLadderAvxKernel}, {"Avx2", 1}, {"Avx512f", 2}};
  const std::pair<const char*, std::size_t> sizes[] = {{"One", 1},  {"Four", 4},      {"Five", 5},
                                                       {"Eight", 8}, {"Thirteen", 13}, {"Sixteen", 16}};
  for (const auto& [body, kernel] : bodies) {
    for (const auto& [size, ladders] : sizes) {
      cases.push_back({std::string(size) + body, ladders, kernel, false});
      cases.push_back({std::string(size) + "Jolted" + body, ladders, kernel, true});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Groups, LaddersPlaying, ::testing::ValuesIn(playing_cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace velloran::filter
