/*
 * Checks a decimator that turns 32 samples, and an interval for each, into one output sample and
 * an enclosure of it. A step only stages its result; installing it makes the new point state and
 * bounds state current. A step that fails leaves both states as they were and has nothing to
 * install. The fixture keeps the two states together, since they must advance in step. The last
 * tests run the point cascade directly and pin the text of its failure records.
 */
#include "synth-core/synth/phase_reconstruction/bounded_decimation.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "base/float_bits.hpp"
#include "test-support/counting_allocator.hpp"

namespace velloran::synth {
namespace {

using dsp::F64Interval;
constexpr double kInf = std::numeric_limits<double>::infinity();

using Samples = std::array<double, 32>;
using Bounds = std::array<F64Interval, 32>;

// Gives each sample an interval of zero width, so any width in the output enclosure comes from
// rounding inside the cascade.
Bounds point_bounds(const Samples& s) {
  Bounds b;
  for (std::size_t i = 0; i < 32; ++i) b[i] = {s[i], s[i]};
  return b;
}

template <class V>
bool same_state(const CascadeState<V>& a, const CascadeState<V>& b) {
  // Compares the raw bytes, so ring positions, the sign of a zero and slots that no output has
  // used yet count as well.
  return std::memcmp(&a, &b, sizeof a) == 0;
}

class BoundedDecimator : public testing::Test {
 protected:
  // Members are built in the order written, and handle takes tables, so tables must stay first.
  std::shared_ptr<const PhaseSourceTables> tables = build_phase_source_tables();
  DecimatorHandle handle = alloc_source_workspace(tables);
  std::unique_ptr<DecimatorBounds> bounds = alloc_bounds_state();

  // Stages a step without making it current; a test that wants to go on from it must install it.
  base::Result<BoundedDecimation, BoundedDecimationError> step(const Samples& s, const Bounds& b) {
    return advance_bounded_decimator(handle, *bounds, s, b);
  }
  // One successful step, installed.
  BoundedDecimation commit(const Samples& s, const Bounds& b) {
    auto r = step(s, b);
    // The message is built only when the check fails, so error() is not asked of a successful
    // result.
    EXPECT_TRUE(r.has_value()) << debug_text(r.error());
    const BoundedDecimation d = *r;
    install_bounded_decimation(handle, *bounds);
    return d;
  }
};

TEST_F(BoundedDecimator, SilenceStaysExactlyZero) {
  for (int i = 0; i < 40; ++i) {
    const BoundedDecimation d = commit(Samples{}, Bounds{});
    EXPECT_EQ(d.sample, 0.0);
    // Bits are compared because -0.0 equals 0.0 and would pass a plain check.
    EXPECT_TRUE(base::same_bits(d.enclosure.lo, 0.0) && base::same_bits(d.enclosure.hi, 0.0))
        << "[" << d.enclosure.lo << ", " << d.enclosure.hi << "]";
  }
  // Zero intervals are carried without widening, so no ring holds a
  // subnormal end.
  const auto zero_bits = [](const F64Interval& e) {
    return base::same_bits(e.lo, 0.0) && base::same_bits(e.hi, 0.0);
  };
  const DecimatorBoundsState& state = bounds->current();
  EXPECT_TRUE(std::all_of(state.fir_ring.begin(), state.fir_ring.end(), zero_bits));
  for (const auto& stage : state.stages) {
    EXPECT_TRUE(std::all_of(stage.branch_ring.begin(), stage.branch_ring.end(), zero_bits));
    EXPECT_TRUE(std::all_of(stage.centre_ring.begin(), stage.centre_ring.end(), zero_bits));
  }
}

TEST_F(BoundedDecimator, ConstantOneSettlesToOne) {
  Samples ones;
  ones.fill(1.0);
  BoundedDecimation d;
  // The final filter spans 129 of its inputs, two per step.
  for (int i = 0; i < 200; ++i) d = commit(ones, point_bounds(ones));
  EXPECT_NEAR(d.sample, 1.0, 1e-12);
  EXPECT_LE(d.enclosure.lo, d.sample);
  EXPECT_GE(d.enclosure.hi, d.sample);
  // Both ends must lie near 1, so an enclosure that holds the sample only by being wide fails.
  EXPECT_NEAR(d.enclosure.lo, 1.0, 1e-12);
  EXPECT_NEAR(d.enclosure.hi, 1.0, 1e-12);
}

TEST_F(BoundedDecimator, TheEnclosureHoldsThePointOutputOfRandomInput) {
  std::mt19937_64 rng(23);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  for (int i = 0; i < 30; ++i) {
    Samples s;
    for (double& v : s) v = value(rng);
    const BoundedDecimation d = commit(s, point_bounds(s));
    ASSERT_LE(d.enclosure.lo, d.sample) << i;
    ASSERT_GE(d.enclosure.hi, d.sample) << i;
    // Containment alone would also pass for a huge interval; the width limit keeps the enclosure
    // useful.
    ASSERT_LT(d.enclosure.hi - d.enclosure.lo, 1e-12) << i;
  }
}

// Only the given lane is spoiled, with both its sample and its bound replaced; the other 31 stay
// valid.
struct FailureCase {
  std::string name;
  std::size_t lane;
  double sample;
  F64Interval bound;
  BoundedDecimationError expected;
};

class BoundedDecimatorFailures : public BoundedDecimator,
                                 public testing::WithParamInterface<FailureCase> {};

TEST_P(BoundedDecimatorFailures, ReportTheFirstOffenderAndLeaveTheStatesAlone) {
  const FailureCase& c = GetParam();
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  // Sets 0 to 2 are committed first, set 3 is the one spoiled, and 4 and 5 follow the failure.
  std::vector<Samples> history(6);
  for (Samples& s : history) for (double& v : s) v = value(rng);
  for (int i = 0; i < 3; ++i) commit(history[i], point_bounds(history[i]));
  // These are copies, taken once the rings hold non-zero data, so a partial write by the failed
  // step would show.
  const DecimatorWorkspace workspace_before = handle.workspace->current();
  const DecimatorBoundsState bounds_before = bounds->current();

  Samples bad = history[3];
  Bounds bad_bounds = point_bounds(bad);
  bad[c.lane] = c.sample;
  bad_bounds[c.lane] = c.bound;
  auto failed = step(bad, bad_bounds);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), c.expected) << debug_text(failed.error());
  EXPECT_TRUE(same_state(handle.workspace->current(), workspace_before));
  EXPECT_TRUE(same_state(bounds->current(), bounds_before));

  // The next steps continue as if the failed one had never run.
  DecimatorHandle reference = alloc_source_workspace(tables);
  auto reference_bounds = alloc_bounds_state();
  for (std::size_t i = 0; i < 6; ++i) {
    // The reference never sees set 3. It repeats sets 0 to 2 alone to catch up; from set 4 on both
    // decimators run and must agree bit for bit.
    if (i == 3) continue;
    auto r = advance_bounded_decimator(reference, *reference_bounds, history[i],
                                       point_bounds(history[i]));
    ASSERT_TRUE(r.has_value());
    install_bounded_decimation(reference, *reference_bounds);
    if (i > 3) {
      const BoundedDecimation d = commit(history[i], point_bounds(history[i]));
      EXPECT_TRUE(base::same_bits(d.sample, r->sample)) << i;
      EXPECT_TRUE(base::same_bits(d.enclosure.lo, r->enclosure.lo)) << i;
      EXPECT_TRUE(base::same_bits(d.enclosure.hi, r->enclosure.hi)) << i;
    }
  }
  EXPECT_TRUE(same_state(handle.workspace->current(), reference.workspace->current()));
  EXPECT_TRUE(same_state(bounds->current(), reference_bounds->current()));
}

using Kind = BoundedDecimationError::Kind;
// Cases with a bad sample carry a valid bound and the others a finite sample, so each error kind
// can come from one cause only. A reversed interval is refused at the input although both its ends
// are finite.
INSTANTIATE_TEST_SUITE_P(
    Steps, BoundedDecimatorFailures,
    testing::Values(
        FailureCase{"NanSample", 7, std::nan(""), {0, 0},
                    {Kind::PointCascade, {DecimationStage::Input, 7}}},
        FailureCase{"InfiniteSample", 30, -kInf, {0, 0},
                    {Kind::PointCascade, {DecimationStage::Input, 30}}},
        FailureCase{"InfiniteBound", 3, 0.5, {0, kInf},
                    {Kind::Bounds, {DecimationStage::Input, 3}}},
        FailureCase{"ReversedBound", 12, 0.5, {1.0, 0.0},
                    {Kind::Bounds, {DecimationStage::Input, 12}}}),
    [](const auto& info) { return info.param.name; });

TEST_F(BoundedDecimator, AnOverflowInsideTheCascadeNamesItsStage) {
  // After one step of huge bounds the first stage's tap pairs still meet a
  // zero history; after two, both members of a pair hold such bounds and
  // their sum overflows.
  Samples zeros{};
  Bounds huge;
  huge.fill({-1e308, 1e308});
  // This first step must succeed, or commit reports a failure. In the second, 1e308 + 1e308 passes
  // the largest double, about 1.8e308. The point samples stay zero, so only the bounds can fail.
  commit(zeros, huge);
  const DecimatorWorkspace workspace_before = handle.workspace->current();
  const DecimatorBoundsState bounds_before = bounds->current();
  auto r = step(zeros, huge);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, Kind::Bounds);
  EXPECT_EQ(r.error().failure.stage, DecimationStage::Halfband1) << debug_text(r.error());
  EXPECT_TRUE(same_state(handle.workspace->current(), workspace_before));
  EXPECT_TRUE(same_state(bounds->current(), bounds_before));
}

TEST_F(BoundedDecimator, AStepAllocatesNothing) {
  Samples s;
  s.fill(0.25);
  const Bounds b = point_bounds(s);
  commit(s, b);
  // Opened after the set-up and one whole step, so it counts only what the eight repeated steps
  // and their installs allocate.
  test::AllocationScope scope;
  for (int i = 0; i < 8; ++i) {
    auto r = step(s, b);
    ASSERT_TRUE(r.has_value());
    install_bounded_decimation(handle, *bounds);
  }
  EXPECT_EQ(scope.allocations(), 0u);
}

TEST_F(BoundedDecimator, AFailedStepCannotBeInstalled) {
  Samples s{};
  s[2] = std::nan("");
  // The failed step stages nothing, so the install below has to stop the process and not put
  // half-made states in place.
  ASSERT_FALSE(step(s, point_bounds(s)).has_value());
  EXPECT_DEATH(install_bounded_decimation(handle, *bounds), "without a staged step");
}

// The same input goes through both entries. The plain one replaces the NaN in lane 9 by zero and
// must match a true zero bit for bit, while the guarded one reports that stage and lane.
TEST(DecimationCascade, ThePlainEntryTreatsNonFiniteSamplesAsZero) {
  const DecimatorCoefficients c = design_decimator_coefficients();
  DecimatorWorkspace with_nan;
  DecimatorWorkspace with_zero;
  Samples a;
  a.fill(0.5);
  Samples b = a;
  a[9] = std::nan("");
  b[9] = 0.0;
  for (int i = 0; i < 5; ++i) {
    const double x = run_oversampling_cascade(with_nan, c, a);
    const double y = run_oversampling_cascade(with_zero, c, b);
    EXPECT_TRUE(std::isfinite(x));
    EXPECT_TRUE(base::same_bits(x, y)) << i;
  }
  const CascadeOutcome guarded = run_guarded_oversampling_cascade(with_nan, c, a);
  ASSERT_TRUE(guarded.fault.has_value());
  EXPECT_EQ(*guarded.fault, (PhaseReturnFailure{DecimationStage::Input, 9}));
}

TEST(DecimationCascade, EachCallAdvancesEveryRingByItsOutputs) {
  const DecimatorCoefficients c = design_decimator_coefficients();
  DecimatorWorkspace w;
  Samples s{};
  for (int call = 1; call <= 3; ++call) {
    (void)run_oversampling_cascade(w, c, s);
    // Each stage halves the count: 32 samples become 16, 8, 4 and 2, and the final filter takes
    // those last two. After three calls the indices checked here are 48, 6 and 6.
    EXPECT_EQ(w.stages[0].write_index, (16u * call) % 64);
    EXPECT_EQ(w.stages[3].write_index, (2u * call) % 64);
    EXPECT_EQ(w.fir_index, 2u * call);
  }
}

TEST(PhaseReturnFailure, DebugFormNamesTheRecordAndFields) {
  EXPECT_EQ(debug_text(PhaseReturnFailure{DecimationStage::Halfband3, 2}),
            "PhaseReturnFailure { stage: Halfband3, lane: 2 }");
  EXPECT_STREQ(fmt_phase_return_stage(DecimationStage::FinalReturn), "FinalReturn");
  EXPECT_EQ(debug_text(BoundedDecimationError{Kind::Bounds, {DecimationStage::Input, 3}}),
            "Bounds(PhaseReturnFailure { stage: Input, lane: 3 })");
}

}  // namespace
}  // namespace velloran::synth
