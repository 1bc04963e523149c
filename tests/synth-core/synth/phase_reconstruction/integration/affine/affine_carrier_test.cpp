/*
 * Checks integrate_affine_carrier, which integrates a mixture along a straight phase line over a
 * half-open range of 32 sub-intervals and gives eight moments each. A Trajectory passes through
 * CarrierSetup into a context and nodes; the call returns Admitted, NotApplicable or Failed and
 * updates the caller's PhaseMixtureWork, so the tests read outcome and counters together. Several
 * tests preload counters to reach a limit. Others run the stages by themselves: classify_mixture
 * feeds select_affine_components, whose components go to the cell reader or the harmonic sum. Both
 * routes are compared with mpmath integrals, and randomly spoiled input must end in a defined
 * outcome.
 */
#include "synth-core/synth/phase_reconstruction/integration/affine/affine_carrier.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "carrier_fixture.hpp"
#include "synth-core/synth/phase_reconstruction/integration/reader/affine_reader.hpp"
#include "test-support/counting_allocator.hpp"
#include "test-support/mpfr_reference.hpp"
#include "test-support/reference_program.hpp"

namespace velloran::synth {
namespace {

using carrier_test::CarrierSetup;
using carrier_test::MixtureFixture;
using carrier_test::Trajectory;
using dsp::testing::Mp;
using K = CarrierOutcomeKind;
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Counters that start at nonzero values let a whole-struct comparison catch a reset as well as an
// increment; from a zeroed struct a reset would go unseen.
PhaseMixtureWork busy_work() {
  PhaseMixtureWork w;
  w.candidate_panels = 3;
  w.component_attempts = 2;
  w.affine_attempts = 1;
  w.zero_components = 9;
  w.reader_cell_pieces = 4;
  return w;
}

// ---------------------------------------------------------------------------
// Interval checks come first and change nothing.

struct RangeCase {
  const char* name;
  // The range is half-open, so begin == end is empty and end may be at most 32.
  std::uint64_t begin;
  std::uint64_t end;
};

class CarrierRange : public ::testing::TestWithParam<RangeCase> {};

TEST_P(CarrierRange, RefusesTheRangeWithCountersUnchanged) {
  const MixtureFixture m = carrier_test::single_harmonic();
  CarrierSetup s(m, Trajectory{});
  PhaseMixtureWork work = busy_work();
  const PhaseMixtureWork before = work;
  const CarrierOutcome o = integrate_affine_carrier(s.context, s.nodes, GetParam().begin, GetParam().end, work);
  ASSERT_EQ(o.kind, K::Failed);
  EXPECT_EQ(o.error.failure, PhaseMixtureFailure::InvalidInterval);
  // The error names the begin that was passed in, even for a reversed range: {7, 3} reports 7. Its
  // begin and end fields stay 0.0 and 1.0 in all three cases, so they are not sub-interval
  // indexes.
  EXPECT_EQ(o.error.interval_index, GetParam().begin);
  EXPECT_EQ(o.error.begin, 0.0);
  EXPECT_EQ(o.error.end, 1.0);
  EXPECT_EQ(o.error.work, before);
  EXPECT_EQ(work, before);
}

INSTANTIATE_TEST_SUITE_P(Cases, CarrierRange,
                         ::testing::Values(RangeCase{"EmptyRange", 5, 5}, RangeCase{"PastTheLastSubInterval", 0, 33},
                                           RangeCase{"Reversed", 7, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Not applicable before anything is counted.

struct DeclineCase {
  const char* name;
  // Runs after CarrierSetup has been built from a usable trajectory, so one change to the nodes or
  // limits is the sole reason for the refusal.
  std::function<void(NodeChannels5&, PartitionLimits&)> spoil;
};

class CarrierDecline : public ::testing::TestWithParam<DeclineCase> {};

// A decline must leave no trace in the counters, unlike a Failed outcome from a budget, which
// keeps what was counted up to that point.
TEST_P(CarrierDecline, IsNotApplicableAndCountsNothing) {
  const MixtureFixture m = carrier_test::single_harmonic();
  CarrierSetup s(m, Trajectory{});
  GetParam().spoil(s.nodes, s.context.limits);
  PhaseMixtureWork work = busy_work();
  const PhaseMixtureWork before = work;
  const CarrierOutcome o = integrate_affine_carrier(s.context, s.nodes, 0, 32, work);
  EXPECT_EQ(o.kind, K::NotApplicable);
  EXPECT_EQ(work, before);
}

// Node values are interleaved, five channels to a node, at index 5 * node + channel: 5 * 4 + 2 =
// 22 is channel 2 of node 4. Changing one entry breaks the constancy or finiteness of a single
// channel, which must be noticed wherever the node lies.
INSTANTIATE_TEST_SUITE_P(
    Cases, CarrierDecline,
    ::testing::Values(
        DeclineCase{"AmplitudeMovesAtOneNode", [](NodeChannels5& n, PartitionLimits&) { n.values[5 * 4 + 2] = 0.9; }},
        DeclineCase{"FrequencyMovesAtTheLastNode",
                    [](NodeChannels5& n, PartitionLimits&) { n.values[5 * 19 + 4] = 441.0; }},
        DeclineCase{"NanPosition", [](NodeChannels5& n, PartitionLimits&) { n.values[5 * 9 + 3] = kNan; }},
        DeclineCase{"InfinitePhaseNode", [](NodeChannels5& n, PartitionLimits&) { n.values[5 * 2] = kInf; }},
        DeclineCase{"PhaseNotLinear", [](NodeChannels5& n, PartitionLimits&) { n.linear_phase = 0x100; }},
        DeclineCase{"InfiniteSlope", [](NodeChannels5& n, PartitionLimits&) { n.phase_slope = kInf; }},
        DeclineCase{"NoBoundaryShare", [](NodeChannels5&, PartitionLimits& l) { l.boundary_fraction = 0.0; }},
        DeclineCase{"WholeToleranceForBoundaries", [](NodeChannels5&, PartitionLimits& l) { l.boundary_fraction = 1.0; }},
        DeclineCase{"NoBoundaryPanels", [](NodeChannels5&, PartitionLimits& l) { l.max_boundary_panels = 0; }},
        DeclineCase{"NanTolerance", [](NodeChannels5&, PartitionLimits& l) { l.tolerance = kNan; }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Budgets.

TEST(AffineCarrier, CandidateBudgetFailsAtTheTenthSubInterval) {
  const MixtureFixture m = carrier_test::single_harmonic();
  PartitionLimits limits = carrier_test::loose_limits();
  // Sub-intervals 0 to 9 use up the ten panels, so the failure names index 10. The affine attempt
  // is already counted by then, and component selection has not begun.
  limits.max_candidate_panels = 10;
  CarrierSetup s(m, Trajectory{}, limits);
  PhaseMixtureWork work;
  const CarrierOutcome o = integrate_affine_carrier(s.context, s.nodes, 0, 32, work);
  ASSERT_EQ(o.kind, K::Failed);
  EXPECT_EQ(o.error.failure, PhaseMixtureFailure::WorkBudgetExceeded);
  EXPECT_EQ(o.error.interval_index, 10u);
  EXPECT_EQ(o.error.work, work);
  EXPECT_EQ(work.candidate_panels, 10u);
  EXPECT_EQ(work.stable_panels, 10u);
  EXPECT_EQ(work.affine_attempts, 1u);
  // Nothing past the panel count ran.
  EXPECT_EQ(work.component_attempts, 0u);
}

TEST(AffineCarrier, CandidateCountAboveTheLimitAtEntryRaisesTheCeiling) {
  const MixtureFixture m = carrier_test::single_harmonic();
  PartitionLimits limits = carrier_test::loose_limits();
  limits.max_candidate_panels = 10;
  CarrierSetup s(m, Trajectory{}, limits);
  PhaseMixtureWork work;
  // With a limit of 10 and 40 panels already counted, the ceiling is max(10, 40) = 40. The earlier
  // count is kept, no further panel fits, and the failure names begin, here 2.
  work.candidate_panels = 40;
  // The ceiling is the count at entry: the first sub-interval already meets it.
  const CarrierOutcome o = integrate_affine_carrier(s.context, s.nodes, 2, 32, work);
  ASSERT_EQ(o.kind, K::Failed);
  EXPECT_EQ(o.error.interval_index, 2u);
  EXPECT_EQ(work.candidate_panels, 40u);
}

TEST(AffineCarrier, AttemptCounterAtItsMaximumFailsAtBegin) {
  const MixtureFixture m = carrier_test::single_harmonic();
  CarrierSetup s(m, Trajectory{});
  PhaseMixtureWork work;
  // One more attempt would wrap the 32-bit counter to 0. The failure comes before the panel count,
  // which is why candidate_panels stays at 0.
  work.affine_attempts = std::numeric_limits<std::uint32_t>::max();
  const CarrierOutcome o = integrate_affine_carrier(s.context, s.nodes, 4, 9, work);
  ASSERT_EQ(o.kind, K::Failed);
  EXPECT_EQ(o.error.failure, PhaseMixtureFailure::WorkBudgetExceeded);
  EXPECT_EQ(o.error.interval_index, 4u);
  EXPECT_EQ(work.candidate_panels, 0u);
}

TEST(AffineCarrier, ComponentBudgetCountsReaderHullCalls) {
  const MixtureFixture m = carrier_test::single_harmonic();
  PartitionLimits limits = carrier_test::loose_limits();
  limits.component_budget = 5;
  CarrierSetup s(m, Trajectory{}, limits);
  PhaseMixtureWork work;
  // Hull calls and component attempts draw on one budget: the 5 calls preloaded here spend the
  // limit of 5 before any component is tried. The panels were counted first, 32 - 3 = 29 of them,
  // so the panel count precedes component selection.
  work.reader_hull_calls = 5;
  const CarrierOutcome o = integrate_affine_carrier(s.context, s.nodes, 3, 32, work);
  ASSERT_EQ(o.kind, K::Failed);
  EXPECT_EQ(o.error.failure, PhaseMixtureFailure::ComponentBudgetExceeded);
  EXPECT_EQ(o.error.interval_index, 3u);
  EXPECT_EQ(work.component_attempts, 0u);
  EXPECT_EQ(work.candidate_panels, 29u);
}

// ---------------------------------------------------------------------------
// Component selection against the real mixture.

TEST(AffineCarrier, SilentComponentOnlyCountsAsZero) {
  // Frame 0 is silent and frame 1 is a sine, so at position 0.25 the classification still holds
  // two components but the selection keeps one. Frame 1 has weight 0.25 there.
  const MixtureFixture m(3, {[](double) { return 0.0; }, [](double x) { return 0.5 * std::sin(carrier_test::kTwoPi * x); }});
  ASSERT_EQ(m.component(0).bounds[0], 0.0);
  ASSERT_GT(m.component(1).bounds[0], 0.0);
  Trajectory t;
  t.position = 0.25;
  t.amplitude = 0.5;
  CarrierSetup s(m, t);
  const auto classification = classify_mixture(m.plan, true, true, {0.25, 0.25}, {440.0, 440.0}, {440.0, 440.0}, 0.25, 440.0);
  ASSERT_TRUE(classification.has_value());
  ASSERT_EQ(classification->count, 2);
  PhaseMixtureWork work;
  const auto selected = select_affine_components(s.context, *classification, 0, work, 0.5);
  ASSERT_TRUE(selected.has_value());
  ASSERT_EQ(selected->count, 1);
  // Items are packed: the surviving component 1 sits in slot 0, so an item has to be identified by
  // its component pointer and not by its index.
  EXPECT_EQ(selected->items[0].component, &m.component(1));
  // 0.5 x 0.25 x 1, widened by the weight's rounding only.
  EXPECT_LE(selected->items[0].gain.lo, 0.125);
  EXPECT_GE(selected->items[0].gain.hi, 0.125);
  EXPECT_LT(selected->items[0].gain.hi - selected->items[0].gain.lo, 1e-15);
  // A silent component goes into zero_components and is not charged as an attempt, so it uses none
  // of the component budget.
  EXPECT_EQ(work.zero_components, 1u);
  EXPECT_EQ(work.component_attempts, 1u);
  EXPECT_EQ(work.affine_component_attempts, 1u);

  // At the silent frame alone nothing is tried at all.
  Trajectory silent;
  silent.position = 0.0;
  CarrierSetup quiet(m, silent);
  PhaseMixtureWork none;
  // The comparison covers the whole struct: even affine_attempts and candidate_panels, which rise
  // early in the budget tests, remain 0. A mixture with nothing to read is declined ahead of them.
  EXPECT_EQ(integrate_affine_carrier(quiet.context, quiet.nodes, 0, 32, none).kind, K::NotApplicable);
  EXPECT_EQ(none, PhaseMixtureWork{});
}

TEST(AffineCarrier, InfiniteGainAbandonsTheSelection) {
  const MixtureFixture m = carrier_test::single_harmonic();
  CarrierSetup s(m, Trajectory{});
  const auto classification = classify_mixture(m.plan, true, true, {0.0, 0.0}, {440.0, 440.0}, {440.0, 440.0}, 0.0, 440.0);
  ASSERT_TRUE(classification.has_value());
  PhaseMixtureWork work;
  // The product overflows to infinity, which makes the gain unusable. The selection still returns
  // a value, with abandoned set, so callers must look at that flag before using the items. The
  // attempt is counted before the gain is judged.
  const auto selected = select_affine_components(s.context, *classification, 0, work, 1e308 * 10.0);
  ASSERT_TRUE(selected.has_value());
  EXPECT_TRUE(selected->abandoned);
  EXPECT_EQ(work.component_attempts, 1u);
}

// ---------------------------------------------------------------------------
// Zero amplitude through both routes.

TEST(AffineCarrier, ZeroAmplitudeGivesZeroMomentsOnBothRoutes) {
  const MixtureFixture m = carrier_test::two_frames();
  Trajectory t;
  t.amplitude = 0.0;
  t.position = 0.5;
  CarrierSetup s(m, t);
  PhaseMixtureWork work;
  const CarrierOutcome o = integrate_affine_carrier(s.context, s.nodes, 0, 32, work);
  ASSERT_EQ(o.kind, K::Admitted);
  const auto classification = classify_mixture(m.plan, true, true, {0.5, 0.5}, {440.0, 440.0}, {440.0, 440.0}, 0.5, 440.0);
  ASSERT_TRUE(classification.has_value());
  // Repeats the admission bound from the same context and classification, so the expected moments
  // can be compared exactly with -r and r instead of within a margin.
  const double r = admission_radius(admit_affine_reader(s.context, *classification).bound)->hi;
  EXPECT_LT(r, 1e-12);
  // The reader reads nothing: zero moments widened by the radius alone.
  for (const SubIntervalResult& sub : o.result.intervals) {
    for (std::size_t k = 0; k < 8; ++k) {
      EXPECT_EQ(sub.moments[k].lo, -r);
      EXPECT_EQ(sub.moments[k].hi, r);
      EXPECT_EQ(sub.midpoints[k], 0.0);
    }
    EXPECT_EQ(sub.candidate_panels, 1u);
  }
  EXPECT_EQ(o.result.candidate_panels, 32u);
  EXPECT_EQ(work.reader_affine_admitted_intervals, 32u);
  // No cell piece is read when the amplitude is zero, yet the 32 sub-intervals are still counted
  // as admitted by the reader.
  EXPECT_EQ(work.reader_cell_pieces, 0u);

  // The harmonic route with the same zero gains sums nothing.
  PhaseMixtureWork scratch;
  const auto selected = select_affine_components(s.context, *classification, 0, scratch, 0.0);
  ASSERT_TRUE(selected.has_value());
  // A zero gain does not remove a component; being silent does. Both frames therefore stay in the
  // selection here with the exact gain [0, 0], and it is the harmonic sum that has to skip them.
  ASSERT_EQ(selected->count, 2);
  for (std::size_t j = 0; j < 2; ++j) {
    EXPECT_EQ(selected->items[j].gain.lo, 0.0);
    EXPECT_EQ(selected->items[j].gain.hi, 0.0);
  }
  AffineHarmonicsInput input;
  input.tolerance = 1.0;
  input.mixture_bound = m.mixture->harmonic_bound;
  input.carrier = {{t.c0, t.c0}, t.slope, 0.0};
  input.components = std::span<const CarrierComponent>(selected->items.data(), 2);
  const AffineHarmonicsAnswer h = integrate_affine_harmonics(input, scratch);
  ASSERT_EQ(h.kind, AffineHarmonicsKind::Computed);
  // The counter shows that the zero result comes from skipping the terms and not from summing
  // terms that happen to cancel.
  EXPECT_EQ(scratch.affine_harmonics, 0u);
  for (const MomentVector& v : h.moments) {
    for (const Enclosure& e : v) {
      EXPECT_EQ(e.lo, 0.0);
      EXPECT_EQ(e.hi, 0.0);
    }
  }
}

// ---------------------------------------------------------------------------
// Admission of computed moments.

SubIntervalMoments ramp_moments() {
  SubIntervalMoments m{};
  for (std::size_t i = 0; i < 32; ++i) {
    for (std::size_t k = 0; k < 8; ++k) {
      const double v = 0.01 * static_cast<double>(i) - 0.003 * static_cast<double>(k);
      m[i][k] = {v - 1e-4, v + 1e-4};
    }
  }
  return m;
}

TEST(AffineCarrier, ZeroRadiusAdmitsTheMomentsAsComputed) {
  const SubIntervalMoments moments = ramp_moments();
  PhaseMixtureWork work;
  work.candidate_panels = 17;
  // The moments are indexed by absolute sub-interval, not relative to begin: result 4 comes from
  // moments[4]. The range [4, 20) admits 16 sub-intervals.
  const CarrierOutcome o = admit_affine_sub_intervals(1e-3, moments, 4, 20, work, {0.0, 0.0});
  ASSERT_EQ(o.kind, K::Admitted);
  EXPECT_EQ(work.affine_admitted_intervals, 16u);
  // The result takes its panel total from the work counter, preloaded with 17, and not from the 16
  // sub-intervals admitted.
  EXPECT_EQ(o.result.candidate_panels, 17u);
  for (std::size_t i = 0; i < 32; ++i) {
    const SubIntervalResult& sub = o.result.intervals[i];
    const bool inside = i >= 4 && i < 20;
    EXPECT_EQ(sub.candidate_panels, inside ? 1u : 0u) << i;
    for (std::size_t k = 0; k < 8; ++k) {
      if (inside) {
        // Adding a zero radius must not round outward, so the ends are compared exactly. A step of
        // widening here would loosen moments that needed none.
        EXPECT_EQ(sub.moments[k].lo, moments[i][k].lo);
        EXPECT_EQ(sub.moments[k].hi, moments[i][k].hi);
        EXPECT_NEAR(sub.midpoints[k], 0.5 * (moments[i][k].lo + moments[i][k].hi), 1e-17);
        // The stored ends are v -/+ 1e-4 rounded, so the half width may fall
        // a few ulps short of 1e-4: the midpoint and radius must cover them.
        EXPECT_LE(sub.midpoints[k] - sub.radii[k], moments[i][k].lo);
        EXPECT_GE(sub.midpoints[k] + sub.radii[k], moments[i][k].hi);
        EXPECT_LE(sub.radii[k], 1.0001e-4);
      } else {
        // Sub-intervals outside the range are zero-filled although moments holds nonzero values
        // for them.
        EXPECT_EQ(sub.moments[k].lo, 0.0);
        EXPECT_EQ(sub.moments[k].hi, 0.0);
      }
    }
  }
}

struct AdmissionCase {
  const char* name;
  double tolerance;
  Enclosure radius;
  std::uint32_t admitted_before;
  K kind;
};

class Admission : public ::testing::TestWithParam<AdmissionCase> {};

TEST_P(Admission, RefusesWhatTheToleranceOrTheCounterCannotTake) {
  const AdmissionCase& c = GetParam();
  PhaseMixtureWork work;
  work.affine_admitted_intervals = c.admitted_before;
  // Five sub-intervals are offered in one call, and they are admitted together or not at all: a
  // refusal leaves the counter where it was.
  const CarrierOutcome o = admit_affine_sub_intervals(c.tolerance, ramp_moments(), 0, 5, work, c.radius);
  EXPECT_EQ(o.kind, c.kind);
  if (c.kind == K::Failed) {
    EXPECT_EQ(o.error.failure, PhaseMixtureFailure::WorkBudgetExceeded);
    EXPECT_EQ(o.error.interval_index, 0u);
  }
  EXPECT_EQ(work.affine_admitted_intervals, c.admitted_before + (c.kind == K::Admitted ? 5u : 0u));
}

// The ramp's half width of 1e-4 plus a radius of 1e-3 makes 1.1e-3, which fits 0.01 but not 1e-3.
// An infinite radius must be refused even though it does not exceed the infinite tolerance.
// 0xFFFFFFFC leaves room for 3 more admissions, and 5 are asked for.
INSTANTIATE_TEST_SUITE_P(
    Cases, Admission,
    ::testing::Values(AdmissionCase{"RadiusWithinTolerance", 0.01, {-1e-3, 1e-3}, 0, K::Admitted},
                      AdmissionCase{"RadiusAboveTolerance", 1e-3, {-1e-3, 1e-3}, 0, K::NotApplicable},
                      AdmissionCase{"NanTolerance", kNan, {0.0, 0.0}, 0, K::NotApplicable},
                      AdmissionCase{"InfiniteRadius", kInf, {-kInf, kInf}, 0, K::NotApplicable},
                      AdmissionCase{"CounterWouldOverflow", 1.0, {0.0, 0.0}, 0xFFFFFFFCu, K::Failed}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Moments against mpmath.

struct ReadCase {
  const char* name;
  bool two;  // the two-frame mixture, else the single harmonic
  Trajectory trajectory;
  // The products are exact in binary, so the reference needs no allowance for rounded gains. At
  // position 0.375 and amplitude 0.75 the two frames get 0.75 x 0.625 = 0.46875 and 0.75 x 0.375 =
  // 0.28125.
  std::vector<double> gains;  // exact amplitude x weight per component
};

const std::vector<ReadCase>& read_cases() {
  static const std::vector<ReadCase> cases{
      {"SingleHarmonicExactPhase", false, {0.25, 0.0, 0.5, 1.0, 0.0, 440.0}, {1.0}},
      {"SingleHarmonicPhaseOffset", false, {0.125, 0.3, 1.5, 0.75, 0.0, 440.0}, {0.75}},
      {"SingleHarmonicBackwards", false, {0.9, 0.0, -1.75, 1.0, 0.0, 440.0}, {1.0}},
      {"TwoFramesCrossfaded", true, {0.0625, 0.0, 2.5, 0.75, 0.375, 440.0}, {0.46875, 0.28125}},
      {"TwoFramesOffsetAndSlowPhase", true, {0.7, -1.1, 0.1, 0.5, 0.5, 440.0}, {0.25, 0.25}},
  };
  return cases;
}

// Both end sub-intervals and one between them. The input lines, the parsed rows and the final
// comparison rely on the same nesting, cases outside and picks inside, so 5 cases give 15 rows.
constexpr std::uint64_t kPicks[] = {0, 13, 31};

// Sends one text line per case and pick: the pick, c0, c1 and slope, then for each component its
// gain, harmonic count and coefficient pairs. Eight numbers come back for each line. Doubles are
// printed in hexadecimal, so the script receives the same bits and not a decimal rounding.
std::vector<std::array<Mp, 8>> mpmath_moments(const std::vector<const MixtureFixture*>& mixtures) {
  std::string input;
  const auto& cases = read_cases();
  for (std::size_t c = 0; c < cases.size(); ++c) {
    const ReadCase& rc = cases[c];
    for (std::uint64_t p : kPicks) {
      input += fmt::format("{} {:a} {:a} {:a}", p, rc.trajectory.c0, rc.trajectory.c1, rc.trajectory.slope);
      for (std::size_t j = 0; j < rc.gains.size(); ++j) {
        const HarmonicComponent& hc = mixtures[c]->component(rc.two ? j : 0);
        input += fmt::format(" {:a} {}", rc.gains[j], hc.harmonic_count());
        for (const auto& pr : hc.harmonics) input += fmt::format(" {:a} {:a}", pr.a, pr.b);
      }
      input += "\n";
    }
  }
  const test::ProgramRun run = test::run_program(
      test::shell_quote(VELLORAN_SYSTEM_PYTHON) + " " + test::shell_quote(VELLORAN_AFFINE_READ_REFERENCE_SCRIPT), input);
  // An ASSERT macro needs a function returning void, so a failed run is recorded here along with
  // its output and execution continues.
  EXPECT_TRUE(run.succeeded()) << run.output;
  std::istringstream words(run.output);
  std::vector<std::array<Mp, 8>> out(cases.size() * std::size(kPicks));
  for (auto& moments : out) {
    for (Mp& m : moments) {
      std::string w;
      words >> w;
      m = Mp(w);
    }
  }
  return out;
}

// The subtraction and addition round to nearest, which could lose part of r; one step outward on
// each side restores the enclosure.
Enclosure widen(const Enclosure& e, double r) { return {dsp::next_down(e.lo - r), dsp::next_up(e.hi + r)}; }

TEST(AffineCarrier, SubIntervalMomentsContainMpmathIntegrals) {
  const MixtureFixture single = carrier_test::single_harmonic();
  const MixtureFixture two = carrier_test::two_frames();
  std::vector<const MixtureFixture*> mixtures;
  for (const ReadCase& c : read_cases()) mixtures.push_back(c.two ? &two : &single);
  const auto exact = mpmath_moments(mixtures);

  std::size_t row = 0;
  for (std::size_t c = 0; c < read_cases().size(); ++c) {
    const ReadCase& rc = read_cases()[c];
    SCOPED_TRACE(rc.name);
    CarrierSetup s(*mixtures[c], rc.trajectory);

    // The whole carrier: admitted, widened by its admission radius.
    PhaseMixtureWork work;
    const CarrierOutcome o = integrate_affine_carrier(s.context, s.nodes, 0, 32, work);
    ASSERT_EQ(o.kind, K::Admitted);
    EXPECT_EQ(work.reader_affine_admitted_intervals, 32u);

    // Each route alone with no admission radius: tight, and still enclosing
    // (the cell reader up to the table's certified distance from its series).
    const Trajectory& t = rc.trajectory;
    const auto classification = classify_mixture(mixtures[c]->plan, true, true, {t.position, t.position},
                                                 {t.frequency, t.frequency}, {t.frequency, t.frequency}, t.position,
                                                 t.frequency);
    ASSERT_TRUE(classification.has_value());
    PhaseMixtureWork scratch;
    const auto selected = select_affine_components(s.context, *classification, 0, scratch, t.amplitude);
    ASSERT_TRUE(selected.has_value());
    ASSERT_EQ(selected->count, rc.gains.size());
    const std::span<const CarrierComponent> components(selected->items.data(), selected->count);
    // Dividing c1 by 2 pi converts radians into the turns in which c0 is given: 0.3 becomes about
    // 0.0477. Interval division carries the rounding of the quotient. A zero c1 bypasses it, so an
    // exact phase gains no width from the division.
    const Enclosure offset = t.c1 == 0.0 ? Enclosure{0.0, 0.0} : dsp::divide_intervals({t.c1, t.c1}, {carrier_test::kTwoPi, carrier_test::kTwoPi});
    const AffineCarrierData carrier{add_enclosure({t.c0, t.c0}, offset), t.slope, t.amplitude};
    const CarrierOutcome cells = integrate_affine_reader_cells(0.0, s.context, carrier, components, 0, 32, scratch);
    ASSERT_EQ(cells.kind, K::Admitted);
    // The reader integrates table cells while the reference sums the series, so the two may
    // differ. The difference grows with the gain, and the components' shares add up.
    double deviation = 0.0;
    for (const CarrierComponent& cc : components) {
      deviation += std::fabs(cc.gain.hi) * cc.component->table_deviation * 0.125;
    }
    AffineHarmonicsInput input;
    input.tolerance = 1e-9;
    input.mixture_bound = mixtures[c]->mixture->harmonic_bound;
    input.carrier = carrier;
    input.components = components;
    const AffineHarmonicsAnswer harmonics = integrate_affine_harmonics(input, scratch);
    ASSERT_EQ(harmonics.kind, AffineHarmonicsKind::Computed);

    for (std::uint64_t p : kPicks) {
      for (std::size_t k = 0; k < 8; ++k) {
        const Mp& x = exact[row][k];
        const Enclosure& admitted = o.result.intervals[p].moments[k];
        const Enclosure& read = cells.result.intervals[p].moments[k];
        const Enclosure& summed = harmonics.moments[p][k];
        EXPECT_TRUE(dsp::testing::contains(admitted, x)) << "sub-interval " << p << " moment " << k;
        EXPECT_TRUE(dsp::testing::contains(widen(read, deviation), x))
            << "sub-interval " << p << " moment " << k << ": [" << read.lo << ", " << read.hi << "] vs "
            << x.to_double();
        EXPECT_TRUE(dsp::testing::contains(summed, x)) << "sub-interval " << p << " moment " << k;
        // Containment alone would also pass for a uselessly wide interval. The width limits make
        // the check meaningful, and they apply to the separate routes because the admitted moments
        // include the admission radius.
        EXPECT_LT(read.hi - read.lo, 1e-9);
        EXPECT_LT(summed.hi - summed.lo, 1e-9);
      }
      // Advances once for each pick, in step with the order in which the reference rows were
      // requested.
      ++row;
    }
  }
}

// ---------------------------------------------------------------------------
// Adversarial trajectories and allocation.

TEST(AffineCarrier, AdversarialTrajectoriesEndInAnOutcome) {
  const MixtureFixture m = carrier_test::two_frames();
  // NaN, infinities, near-overflow values, the smallest subnormal, negative zero, values at the
  // edge of the unit interval and a magnitude where doubles are spaced about 1 apart.
  const double specials[] = {kNan, kInf, -kInf, 1e308, -1e308, 0x1p-1074, -0.0, 0.999999999, 1.0, 7e15};
  // The fixed seed makes the engine repeat its sequence, but the standard does not fix how the
  // distributions map it, so another standard library may draw different trials.
  std::mt19937_64 rng(20261219);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(specials) - 1);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::size_t admitted = 0;
  for (int trial = 0; trial < 300; ++trial) {
    Trajectory t{unit(rng), unit(rng) * 4.0 - 2.0, unit(rng) * 8.0 - 4.0, unit(rng), unit(rng), 440.0};
    double* fields[] = {&t.c0, &t.c1, &t.slope, &t.amplitude, &t.position, &t.frequency};
    if (trial % 3 != 0) *fields[trial % 6] = specials[pick(rng)];
    CarrierSetup s(m, Trajectory{});  // controls of a usable trajectory
    s.nodes = carrier_test::nodes_of(t);
    // A reference, so the edits below reach the limits that the call uses, and the radius check
    // further down compares against the same tolerance.
    PartitionLimits& l = s.context.limits;
    if (trial % 5 == 1) l.tolerance = specials[pick(rng)];
    if (trial % 7 == 2) l.max_candidate_panels = static_cast<std::uint32_t>(rng() % 40);
    PhaseMixtureWork work;
    // Leaves room for one more piece before the 32-bit counter overflows.
    if (trial % 11 == 3) work.reader_cell_pieces = std::numeric_limits<std::uint32_t>::max() - 1;
    // begin is at most 31 and end is 32, so the range is never empty or reversed. An
    // InvalidInterval failure would therefore be wrong, and just the two budget failures are
    // accepted.
    const std::uint64_t begin = rng() % 32;
    const CarrierOutcome o = integrate_affine_carrier(s.context, s.nodes, begin, 32, work);
    switch (o.kind) {
      case K::NotApplicable:
        break;
      case K::Failed:
        EXPECT_TRUE(o.error.failure == PhaseMixtureFailure::WorkBudgetExceeded ||
                    o.error.failure == PhaseMixtureFailure::ComponentBudgetExceeded)
            << phase_mixture_failure_name(o.error.failure);
        EXPECT_GE(o.error.interval_index, begin);
        break;
      case K::Admitted:
        ++admitted;
        for (std::uint64_t i = begin; i < 32; ++i) {
          for (std::size_t k = 0; k < 8; ++k) {
            EXPECT_TRUE(std::isfinite(o.result.intervals[i].moments[k].lo));
            EXPECT_TRUE(std::isfinite(o.result.intervals[i].moments[k].hi));
            // This comparison is false for a NaN tolerance, so admitting anything under one fails
            // the test as well.
            EXPECT_LE(o.result.intervals[i].radii[k], l.tolerance);
          }
        }
        break;
    }
  }
  // The untouched third of the trials is ordinary input.
  EXPECT_GT(admitted, 50u);
}

TEST(AffineCarrier, DoesNotAllocate) {
  const MixtureFixture m = carrier_test::two_frames();
  for (double slope : {0.5, 40.0}) {
    Trajectory t;
    t.slope = slope;
    t.position = 0.5;
    t.c1 = 0.2;
    CarrierSetup s(m, t);
    PhaseMixtureWork warm;
    // A first run outside the counted scope absorbs any one-time setup and confirms that this
    // trajectory is admitted. An early refusal could pass the allocation check without doing the
    // work.
    ASSERT_EQ(integrate_affine_carrier(s.context, s.nodes, 0, 32, warm).kind, K::Admitted);
    PhaseMixtureWork work;
    test::AllocationScope scope;
    const CarrierOutcome o = integrate_affine_carrier(s.context, s.nodes, 0, 32, work);
    EXPECT_EQ(scope.allocations(), 0u) << "slope " << slope;
    EXPECT_EQ(o.kind, K::Admitted);
  }
}

// ---------------------------------------------------------------------------
// The prepared mixture's components.

TEST(MixtureComponents, EachFrameBorrowsItsOwnTables) {
  const MixtureFixture m(3, {[](double) { return 0.0; }, [](double x) { return 0.5 * std::sin(carrier_test::kTwoPi * x); }});
  const PreparedWavetableMixture& mixture = *m.mixture;
  const ReconstructionLevel& level = mixture.storage->levels()[0];
  for (std::size_t f = 0; f < 2; ++f) {
    const HarmonicComponent& c = m.component(f);
    // Comparing addresses shows that the component views the storage instead of holding a copy, so
    // the mixture has to outlive it.
    EXPECT_EQ(c.cells.data(), level.frame_tables()[f].spans().data());
    EXPECT_EQ(c.cells.size(), 128u);
    EXPECT_EQ(c.moment_tree, &mixture.moment_trees[0][f]);
    EXPECT_EQ(c.harmonic_count(), 3u);
    // Both frames start their series at the same entry: the derivative series is shared, while
    // cells, moment tree and bounds belong to one frame.
    EXPECT_EQ(c.series.data(), mixture.taylor.derivatives->entries.data());
    EXPECT_EQ(c.series.size(), 3u);
    for (std::size_t k = 0; k < 25; ++k) EXPECT_EQ(c.bounds[k], taylor_bound(mixture.taylor.levels[0].records[f], k));
    EXPECT_GE(c.table_deviation, 0.0);
    EXPECT_TRUE(std::isfinite(c.table_deviation));
  }
  EXPECT_NE(&m.component(0), &m.component(1));
  EXPECT_TRUE(m.component(0).silent);
  EXPECT_FALSE(m.component(1).silent);
  // 0.5 sin(2 pi x) is the first harmonic with a = 0, b = -1/4.
  const dsp::HarmonicPair first = m.component(1).harmonics[0];
  EXPECT_NEAR(first.a, 0.0, 1e-12);
  // The pair is a complex Fourier coefficient: 0.5 sin(2 pi x) has 0.5 / (2i) = -i/4 at the first
  // harmonic, and its conjugate supplies the other half of the sine.
  EXPECT_NEAR(first.b, -0.25, 1e-12);
  EXPECT_NEAR(m.component(1).harmonics[1].b, 0.0, 1e-12);
  // The reader widens an inexact phase by B1 as the series' slope: at least
  // the 0.5 * 2 pi of this frame.
  EXPECT_GE(m.component(1).bounds[1], 0.5 * carrier_test::kTwoPi);
}

}  // namespace
}  // namespace velloran::synth
