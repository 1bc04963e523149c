/*
 * Tests how a mixture is integrated over 32 sub-intervals by splitting panels until the error
 * fits. The tolerance is first divided into a stable and a boundary share; a coarsely read
 * boundary panel must then be admitted to a limited budget, or it is halved until the depth limit
 * ends the run. The small helpers for shares, admission and bound excess are tested alone, then
 * whole partitions are run with limits that force one particular failure. Sub-intervals and panels
 * are handled left to right, so the exact counters and the reported position identify where a run
 * stopped.
 */
#include "synth-core/synth/phase_reconstruction/integration/mixture/partition/mixture_partition.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "mixture_fixture.hpp"

namespace velloran::synth {
namespace {

using mixture_test::MixtureFixture;
using mixture_test::TrajectoryShape;
using F = PhaseMixtureFailure;
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// One set of limits and whether it can be split into usable shares.
struct ShareCase {
  const char* name;
  double tolerance;
  double fraction;
  std::uint32_t boundary_panels;
  bool present;
};

class ToleranceShares : public ::testing::TestWithParam<ShareCase> {};

// The row Quarter splits 1e-6 into 7.5e-7 for stable panels and 2.5e-7 for boundary panels, the
// latter over 16 panels as 1.5625e-8 each. A share that is zero, negative or NaN, or a panel count
// of zero, leaves no result at all.
TEST_P(ToleranceShares, ArePresentOnlyWhenAllThreeArePositive) {
  const ShareCase& c = GetParam();
  PartitionLimits limits;
  limits.tolerance = c.tolerance;
  limits.boundary_fraction = c.fraction;
  limits.max_boundary_panels = c.boundary_panels;
  const auto shares = split_integration_tolerance(limits);
  ASSERT_EQ(shares.has_value(), c.present);
  if (!shares) return;
  // Lower ends: at or just below the exact shares.
  const double stable = c.tolerance * (1.0 - c.fraction);
  const double boundary = c.tolerance * c.fraction;
  EXPECT_LE(shares->stable, stable);
  EXPECT_GT(shares->stable, stable * (1.0 - 1e-15));
  EXPECT_LE(shares->boundary, boundary);
  EXPECT_GT(shares->boundary, boundary * (1.0 - 1e-15));
  // Compared with the returned boundary share, which may itself be rounded down, so the permitted
  // number of panels cannot together exceed it. The next check keeps the value from falling
  // noticeably below the exact quotient.
  EXPECT_LE(shares->per_boundary_panel, shares->boundary / c.boundary_panels);
  EXPECT_GT(shares->per_boundary_panel, boundary / c.boundary_panels * (1.0 - 1e-15));
}

INSTANTIATE_TEST_SUITE_P(
    Limits, ToleranceShares,
    ::testing::Values(ShareCase{"Quarter", 1e-6, 0.25, 16, true}, ShareCase{"Half", 3.0, 0.5, 3, true},
                      ShareCase{"NoBoundaryShare", 1e-6, 0.0, 16, false},
                      ShareCase{"NoStableShare", 1e-6, 1.0, 16, false},
                      ShareCase{"NoBoundaryPanels", 1e-6, 0.25, 0, false},
                      ShareCase{"NegativeFraction", 1e-6, -0.5, 16, false},
                      ShareCase{"NanTolerance", kNan, 0.25, 16, false},
                      ShareCase{"NanFraction", 1e-6, kNan, 16, false},
                      ShareCase{"ZeroTolerance", 0.0, 0.25, 16, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A budget state and one panel, with the expected decision. The same radius and running total are
// used for all eight moments.
struct AdmissionCase {
  const char* name;
  double radius;       // of every moment
  double total;        // already admitted, per moment
  std::uint32_t admitted;
  bool finite;
  bool admitted_now;
};

class BoundaryAdmission : public ::testing::TestWithParam<AdmissionCase> {};

TEST_P(BoundaryAdmission, UpdatesTheBudgetOnlyWhenAdmitted) {
  const AdmissionCase& c = GetParam();
  BoundaryBudget budget;
  // Against these limits, 0.5 + 0.125 = 0.625 fits and takes the second and last place, while
  // 0.9375 + 0.125 = 1.0625 exceeds the cumulative limit although the panel's own radius is within
  // 0.25.
  budget.limit = 1.0;
  budget.per_panel_limit = 0.25;
  budget.capacity = 2;
  budget.admitted = c.admitted;
  budget.totals.fill(c.total);
  MomentVector moments;
  moments.fill({0.5 - c.radius, 0.5 + c.radius});
  // A single infinite end among the eight moments is enough to refuse the whole panel.
  if (!c.finite) moments[6].hi = kInf;
  const BoundaryBudget before = budget;
  EXPECT_EQ(admit_boundary_panel(budget, moments), c.admitted_now);
  if (c.admitted_now) {
    EXPECT_EQ(budget.admitted, before.admitted + 1);
    for (std::size_t m = 0; m < 8; ++m) {
      // The running total may be rounded up but never down, since a total that is too small would
      // admit more error than the limit allows.
      EXPECT_GE(budget.totals[m], c.total + c.radius);
      EXPECT_LE(budget.totals[m], (c.total + c.radius) * (1.0 + 1e-15));
    }
  } else {
    // A refused panel leaves no trace: neither the place nor a part of the totals may be taken,
    // because the panel is then split and its halves come back to the same budget.
    EXPECT_EQ(budget.admitted, before.admitted);
    EXPECT_EQ(budget.totals, before.totals);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Budgets, BoundaryAdmission,
    ::testing::Values(AdmissionCase{"Admits", 0.125, 0.0, 0, true, true},
                      AdmissionCase{"AdmitsTheLastPlace", 0.125, 0.5, 1, true, true},
                      AdmissionCase{"CapacityReached", 0.125, 0.0, 2, true, false},
                      AdmissionCase{"NonFiniteEnd", 0.125, 0.0, 0, false, false},
                      AdmissionCase{"PanelRadiusAboveItsLimit", 0.375, 0.0, 0, true, false},
                      AdmissionCase{"CumulativeLimitReached", 0.125, 0.9375, 1, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Only what a mixture bound adds beyond the harmonic bound perturbs an
// evaluation.
TEST(MixtureBoundExcess, IsWhatLiesBeyondTheHarmonicBound) {
  MixtureFixture fixture({3, 1}, {mixture_test::kSine});
  const double u = fixture.plan().mixture->harmonic_bound;
  // The checks below need a clearly positive bound; with u = 0 half of it would not lie below it.
  ASSERT_GT(u, 0.9);
  // At equality the result is the smallest positive double and not zero: the difference is rounded
  // upward so that it stays an upper bound. A mixture bound clearly below the harmonic bound gives
  // exactly zero.
  EXPECT_EQ(mixture_bound_excess(fixture.plan(), u), 0x1p-1074);
  EXPECT_EQ(mixture_bound_excess(fixture.plan(), 0.5 * u), 0.0);
  const double excess = mixture_bound_excess(fixture.plan(), u + 0.25);
  EXPECT_GE(excess, 0.25 - 1e-15);
  EXPECT_LE(excess, 0.25 + 1e-15);
}

// A sine mixture along a curved phase, partitioned directly (no carrier).
class Partition : public ::testing::Test {
 protected:
  Partition() : fixture_({3, 1}, {mixture_test::kSine}), nodes_(mixture_test::trajectory(TrajectoryShape{})) {}

  // Fatal assertions cannot be used in a constructor, so the fallible steps are here. If one
  // fails, the test body is skipped, which is why run() may dereference controls_ without a check.
  void SetUp() override {
    summary_ = summarize_phase_trajectory(nodes_);
    ASSERT_TRUE(summary_.has_value());
    controls_ = validate_phase_controls(*summary_);
    ASSERT_TRUE(controls_.has_value());
  }

  // Hands over the stored controls and nodes with the caller's limits. The counters belong to the
  // caller, who can preset them and read them after a failure.
  PartitionOutcome run(const PartitionLimits& limits, PhaseMixtureWork& work) {
    MixturePartitionInputs inputs{&fixture_.entry(), &work, &nodes_, limits};
    return run_mixture_partition(*controls_, {}, fixture_.entry().components[0], false, inputs);
  }

  static PartitionLimits limits() { return mixture_test::request().limits; }
  // No panel can meet a tolerance of 1e-300, so the run halves its first panel until the given
  // depth stops it.
  static PartitionLimits unreachable(std::uint8_t depth) {
    PartitionLimits l = limits();
    l.tolerance = 1e-300;
    l.max_depth = depth;
    return l;
  }

  MixtureFixture fixture_;
  NodeChannels5 nodes_;
  std::optional<TrajectorySummary> summary_;
  std::optional<ValidatedControls> controls_;
};

TEST_F(Partition, CertifiesEverySubIntervalWithinTheTolerance) {
  PhaseMixtureWork work;
  const PartitionOutcome r = run(limits(), work);
  ASSERT_TRUE(r.has_value()) << debug_text(r.error());
  std::uint64_t panels = 0;
  for (const SubIntervalResult& s : r->intervals) {
    for (std::size_t m = 0; m < 8; ++m) {
      EXPECT_LE(s.radii[m], limits().tolerance);
      EXPECT_GE(s.midpoints[m], s.moments[m].lo);
      EXPECT_LE(s.midpoints[m], s.moments[m].hi);
      // The radius must cover half the width of the enclosure; the factor allows for rounding in
      // this check.
      EXPECT_GE(2.0 * s.radii[m] * (1.0 + 1e-15), s.moments[m].hi - s.moments[m].lo);
    }
    EXPECT_GE(s.candidate_panels, 1u);
    panels += s.candidate_panels;
  }
  // The per-interval counts add up to the total here because the counters started at zero; the
  // next test shows what an earlier count changes.
  EXPECT_EQ(panels, r->candidate_panels);
  EXPECT_EQ(work.candidate_panels, r->candidate_panels);
  EXPECT_GT(work.stable_panels, 0u);
  EXPECT_GT(work.component_attempts, 0u);
}

TEST_F(Partition, EachResultCountsAThirtySecondOfTheCandidatesAtEntry) {
  PhaseMixtureWork fresh;
  const PartitionOutcome base = run(limits(), fresh);
  ASSERT_TRUE(base.has_value());
  PhaseMixtureWork work;
  work.candidate_panels = 95;  // 95 / 32 = 2
  const PartitionOutcome shifted = run(limits(), work);
  ASSERT_TRUE(shifted.has_value());
  for (std::size_t n = 0; n < 32; ++n) {
    EXPECT_EQ(shifted->intervals[n].candidate_panels, base->intervals[n].candidate_panels + 2) << n;
  }
  // The total carries all 95 earlier candidates, while the sub-intervals carry 2 each, 64
  // together. The remainder of 31 appears in the total alone.
  EXPECT_EQ(shifted->candidate_panels, base->candidate_panels + 95);
}

TEST_F(Partition, AFailureInSubIntervalFiveRunsNoLaterSubInterval) {
  PhaseMixtureWork fresh;
  const PartitionOutcome full = run(limits(), fresh);
  ASSERT_TRUE(full.has_value());
  std::uint32_t through_four = 0;
  for (std::size_t n = 0; n < 5; ++n) through_four += full->intervals[n].candidate_panels;
  PartitionLimits l = limits();
  // The limit is exactly what sub-intervals 0 to 4 use, so the first candidate of sub-interval 5
  // is the one that no longer fits.
  l.max_candidate_panels = through_four;
  PhaseMixtureWork work;
  const PartitionOutcome r = run(l, work);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().failure, F::WorkBudgetExceeded);
  EXPECT_EQ(r.error().interval_index, 5u);
  EXPECT_EQ(r.error().begin, 0.0);
  EXPECT_EQ(r.error().end, 1.0);
  // Nothing was counted past sub-interval 4.
  EXPECT_EQ(r.error().work.candidate_panels, through_four);
  // The error holds a copy of the counters as they stood at the failure, and the caller's counters
  // have not moved since.
  EXPECT_EQ(r.error().work, work);
}

struct ShareFailureCase {
  const char* name;
  double fraction;
  std::uint32_t boundary_panels;
};

class PartitionShares : public Partition, public ::testing::WithParamInterface<ShareFailureCase> {};

// Unusable shares end the run before any sub-interval is started. The error is therefore compared
// as a whole: sub-interval 0, its full range and untouched counters.
TEST_P(PartitionShares, FailBeforeAnyPanelIsCounted) {
  PartitionLimits l = limits();
  l.boundary_fraction = GetParam().fraction;
  l.max_boundary_panels = GetParam().boundary_panels;
  PhaseMixtureWork work;
  const PartitionOutcome r = run(l, work);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), (PhaseMixtureIntegrationError{F::AccuracyNotMet, 0, 0.0, 1.0, PhaseMixtureWork{}}));
  EXPECT_EQ(work, PhaseMixtureWork{});
}

INSTANTIATE_TEST_SUITE_P(Limits, PartitionShares,
                         ::testing::Values(ShareFailureCase{"NoBoundaryShare", 0.0, 16},
                                           ShareFailureCase{"NoStableShare", 1.0, 16},
                                           ShareFailureCase{"NoBoundaryPanels", 0.25, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// With depth 0 the whole sub-interval is the only panel: it is counted, read coarsely once, not
// admitted, and cannot be halved.
TEST_F(Partition, WithoutSplittingAnUnadmittedBoundaryPanelIsTheDepthLimit) {
  PhaseMixtureWork work;
  const PartitionOutcome r = run(unreachable(0), work);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().failure, F::DepthLimit);
  EXPECT_EQ(r.error().interval_index, 0u);
  EXPECT_EQ(r.error().begin, 0.0);
  EXPECT_EQ(r.error().end, 1.0);
  EXPECT_EQ(work.candidate_panels, 1u);
  EXPECT_EQ(work.reader_hull_calls, 1u);
  EXPECT_EQ(work.boundary_admitted_panels, 0u);
}

// The whole panel and its left half are the two candidates. The left half fails at depth 1, so the
// right half is never counted.
TEST_F(Partition, TheLeftHalfIsTriedFirst) {
  PhaseMixtureWork work;
  const PartitionOutcome r = run(unreachable(1), work);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().failure, F::DepthLimit);
  EXPECT_EQ(r.error().begin, 0.0);
  EXPECT_EQ(r.error().end, 0.5);
  EXPECT_EQ(work.candidate_panels, 2u);
}

// A depth limit beyond what the panel stack holds ends at depth 52 like a
// limit of 52, never by stopping the program.
TEST_F(Partition, DepthLimitsBeyondTheStackEndAtDepthFiftyTwo) {
  PhaseMixtureWork work;
  const PartitionOutcome r = run(unreachable(255), work);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().failure, F::DepthLimit);
  EXPECT_EQ(r.error().begin, 0.0);
  EXPECT_EQ(r.error().end, std::ldexp(1.0, -52));
  // One panel per depth from 0 to 52 makes 53 candidates. Each halving keeps the left end at 0, so
  // the last panel ends at 2^-52.
  EXPECT_EQ(work.candidate_panels, 53u);
}

// A plan without a usable rate reads nothing coarsely: with the tolerance out
// of the series routes' reach the panel cannot be bounded at all.
TEST(PartitionBoundaryPanels, AnUnreadablePanelAtTheDepthLimitIsNonfiniteEnclosure) {
  MixtureFixture fixture({3, 1}, {mixture_test::kSine});
  // The source entry points at this plan, so the change reaches the integrator without rebuilding
  // the fixture.
  fixture.plan().rate = kNan;
  const NodeChannels5 nodes = mixture_test::trajectory(TrajectoryShape{});
  SourceRequest request = mixture_test::request(1e-300);
  request.limits.max_depth = 0;
  PhaseMixtureWork work;
  const PartitionOutcome r = integrate_phase_mixture(request, nodes, fixture.source(), work);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().failure, F::NonfiniteEnclosure) << debug_text(r.error());
  EXPECT_EQ(r.error().interval_index, 0u);
  EXPECT_EQ(r.error().begin, 0.0);
  EXPECT_EQ(r.error().end, 1.0);
  EXPECT_EQ(work.reader_hull_calls, 1u);
  EXPECT_EQ(work.boundary_admitted_panels, 0u);
}

// The budget is checked before a component is evaluated, so with a budget of 0 neither an attempt
// nor a coarse reading is counted.
TEST_F(Partition, AnExhaustedComponentBudgetFailsBeforeTheFirstAttempt) {
  PartitionLimits l = limits();
  l.component_budget = 0;
  PhaseMixtureWork work;
  const PartitionOutcome r = run(l, work);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().failure, F::ComponentBudgetExceeded);
  EXPECT_EQ(r.error().interval_index, 0u);
  EXPECT_EQ(r.error().end, 1.0);
  EXPECT_EQ(work.component_attempts, 0u);
  EXPECT_EQ(work.reader_hull_calls, 0u);
}

TEST_F(Partition, CandidatesAtTheirLimitFailSubIntervalZero) {
  PartitionLimits l = limits();
  l.max_candidate_panels = 40;
  PhaseMixtureWork work;
  // The counter already equals the limit on entry. That is enough to fail, and the refused panel
  // is not added, so the count stays at 40.
  work.candidate_panels = 40;
  const PartitionOutcome r = run(l, work);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().failure, F::WorkBudgetExceeded);
  EXPECT_EQ(r.error().interval_index, 0u);
  EXPECT_EQ(r.error().begin, 0.0);
  EXPECT_EQ(r.error().end, 1.0);
  EXPECT_EQ(work.candidate_panels, 40u);
}

TEST(PartitionSilentFrames, CountZeroComponentsAndGiveMomentsAroundZero) {
  // An empty shape has no harmonics, so the frame is silent.
  MixtureFixture fixture({3, 1}, {mixture_test::FrameShape{}});
  const NodeChannels5 nodes = mixture_test::trajectory(TrajectoryShape{});
  PhaseMixtureWork work;
  const PartitionOutcome r = integrate_phase_mixture(mixture_test::request(), nodes, fixture.source(), work);
  ASSERT_TRUE(r.has_value()) << debug_text(r.error());
  for (const SubIntervalResult& s : r->intervals) {
    for (const Enclosure& m : s.moments) {
      EXPECT_LE(m.lo, 0.0);
      EXPECT_GE(m.hi, 0.0);
    }
  }
  // At least one silent component is counted for each of the 32 sub-intervals, and none of them
  // reaches an evaluation attempt.
  EXPECT_GE(work.zero_components, 32u);
  EXPECT_EQ(work.component_attempts, 0u);
}

}  // namespace
}  // namespace velloran::synth
