/*
 * Drives the polynomial completion of a reader panel over a small sine table and checks its
 * outcomes: completed with moment enclosures, declined, or failed on a spent counter. A fixture
 * ties a plan to a panel partition, a helper supplies the classification, basis integrals, error
 * and tolerances, and the work counters passed by reference show how far a call got. The closing
 * tests cover the separate predicate that holds eight moments against their tolerances.
 */
#include "synth-core/synth/phase_reconstruction/integration/reader/reader_polynomial_completion.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "../panel_fixture.hpp"
#include "synth-core/synth/phase_reconstruction/panels/bernstein_integrals.hpp"
#include "test-support/counting_allocator.hpp"
#include "test-support/mpfr_reference.hpp"

namespace velloran::synth {
namespace {

using dsp::testing::Mp;
using panel_test::PanelPartition;
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::size_t kCells = 32;

// One level, one frame: a sine table of 32 cells.
WavetableMixturePlan sine_plan(double storage_bound) {
  auto storage = std::make_shared<ReconstructionStorage>();
  storage->level_list = dsp::ExactArray<ReconstructionLevel>(1);
  std::vector<double> samples(kCells);
  // Sample i is sin(2 pi i / 32), so the table holds exactly one period and the periodic builder
  // can join the last cell to the first.
  for (std::size_t i = 0; i < kCells; ++i) samples[i] = std::sin(6.283185307179586 * double(i) / double(kCells));
  const std::vector<SpanPolynomial> cells = dsp::build_periodic_entry_table(kCells, samples);
  ReconstructionLevel& level = storage->level_list[0];
  level.harmonic_count = 1;
  level.frames = dsp::ExactArray<ReconstructionFrameTable>(1);
  level.frames[0].cells = dsp::ExactArray<SpanPolynomial>(kCells);
  // The destination was sized to kCells just above and std::copy does not check it, so the builder
  // must return no more than 32 cells.
  std::copy(cells.begin(), cells.end(), level.frames[0].cells.begin());
  auto mixture = std::make_shared<PreparedWavetableMixture>();
  mixture->storage = std::move(storage);
  mixture->storage_bound = storage_bound;
  WavetableMixturePlan plan;
  plan.mixture = std::move(mixture);
  plan.rate = 48000.0;
  return plan;
}

// The first enclosure of each weight stays zero and the second is a point, which makes the weight
// constant: weights 0.5 and 1.5 scale the component by 0.75 over the whole panel.
MixtureClassification one_component(double frame_weight, double level_weight) {
  MixtureClassification c;
  c.count = 1;
  c.components[0].frame_weight = {{0.0, 0.0}, {frame_weight, frame_weight}};
  c.components[0].level_weight = {{0.0, 0.0}, {level_weight, level_weight}};
  return c;
}

ReaderCompletionInput input_for(const MixtureClassification& c, double error, double tolerance) {
  ReaderCompletionInput in;
  // Only the address is kept, so the classification must outlive the returned input. The tests
  // hold it in a local or pass it within the same full expression.
  in.classification = &c;
  // A degree 7 Bernstein polynomial integrates to 1/8 over [0, 1], which is why the same point
  // value serves all eight moments.
  in.basis_integrals.fill({0.125, 0.125});
  in.tolerances.fill(tolerance);
  in.evaluation_error = error;
  in.amplitude = {0.8, 0.8};
  return in;
}

// Owns the plan and the partition that points to it. The partition keeps the address of this
// object's own plan member, so a copied or moved SinePanel would still point into the old one.
struct SinePanel {
  PanelPartition partition;
  WavetableMixturePlan plan;
  SinePanel(double phase, double storage_bound) : partition(phase, 0.0, 0.8, false), plan(sine_plan(storage_bound)) {
    partition.partition.plan = &plan;
  }
};

TEST(ReaderPolynomialCompletion, ExhaustedAttemptsFailBeforeAnythingElse) {
  SinePanel s(0.26, 0.0);
  const SubIntervalContext context = s.partition.context(3, 0.0, 1.0);
  const MixtureClassification c = one_component(1.0, 1.0);
  PhaseMixtureWork work;
  // This is the largest 32-bit count, so one more attempt could not be recorded without wrapping
  // to zero. The whole work record is compared afterwards, so the failure may not touch any other
  // counter either.
  work.reader_polynomial_attempts = 4294967295u;
  const PhaseMixtureWork before = work;
  const ReaderCompletion r = complete_reader_polynomial(s.partition.partition, context, input_for(c, 0.0, 1.0), work);
  EXPECT_EQ(r.kind, ReaderCompletionKind::Failed);
  EXPECT_EQ(r.failure, PhaseMixtureFailure::WorkBudgetExceeded);
  EXPECT_EQ(work, before);
}

// A constant phase inside cell 8 of the sine table: the component is the
// constant cell value v, so moment m of the panel [0, 1] is 0.8 w v / 8.
TEST(ReaderPolynomialCompletion, ConstantPhaseInsideACellHoldsTheExactMoments) {
  SinePanel s(0.26, 0.0);
  const SubIntervalContext context = s.partition.context(3, 0.0, 1.0);
  const MixtureClassification c = one_component(0.5, 1.5);
  PhaseMixtureWork work;
  const ReaderCompletion r = complete_reader_polynomial(s.partition.partition, context, input_for(c, 0.0, 1e-9), work);
  ASSERT_EQ(r.kind, ReaderCompletionKind::Completed);
  const auto& cell = s.plan.mixture->storage->levels()[0].frame_tables()[0].spans()[8];
  // The position is 0.26 x 32 - 8 = 0.32 in cell 8. MPFR takes the binary64 value of 0.26, the one
  // the code under test receives, and not the decimal.
  const Mp t = Mp(0.26) * Mp(double(kCells)) - Mp(8.0);
  Mp v;
  // Horner's scheme from the degree 7 coefficient down to the constant term.
  for (int k = 7; k >= 0; --k) v = v * t + Mp(cell.c[static_cast<std::size_t>(k)]);
  const Mp exact = Mp(0.8) * Mp(0.5) * Mp(1.5) * v / Mp(8.0);
  for (std::size_t m = 0; m < 8; ++m) {
    EXPECT_TRUE(dsp::testing::contains(r.moments[m], exact)) << m << " [" << r.moments[m].lo << ", "
                                                              << r.moments[m].hi << "] vs " << exact.to_double();
    // Containment alone would also pass for a uselessly wide interval, so the width is bounded as
    // well.
    EXPECT_LT(r.moments[m].hi - r.moments[m].lo, 1e-12);
  }
  EXPECT_EQ(work.reader_polynomial_attempts, 1u);
  EXPECT_EQ(work.reader_polynomial_component_evaluations, 1u);
  EXPECT_EQ(work.reader_polynomial_admitted_panels, 1u);
}

// One input that must be declined, and how many component evaluations happen before that. Zero
// means it was turned away before the component was evaluated; one means the evaluation ran and
// its result was then refused.
struct DeclineCase {
  const char* name;
  double phase;
  double error;
  double storage_bound;
  double tolerance;
  std::uint32_t evaluations;  // component evaluations reached
};

class ReaderPolynomialDeclines : public ::testing::TestWithParam<DeclineCase> {};

// A decline still counts as an attempt but never as an admitted panel, which keeps the counters
// usable for telling how often the reader was tried and how often it was used.
TEST_P(ReaderPolynomialDeclines, WithoutCountingAnAdmission) {
  const DeclineCase& d = GetParam();
  SinePanel s(d.phase, d.storage_bound);
  const SubIntervalContext context = s.partition.context(3, 0.0, 1.0);
  const MixtureClassification c = one_component(1.0, 1.0);
  PhaseMixtureWork work;
  const ReaderCompletion r =
      complete_reader_polynomial(s.partition.partition, context, input_for(c, d.error, d.tolerance), work);
  EXPECT_EQ(r.kind, ReaderCompletionKind::Declined);
  EXPECT_EQ(work.reader_polynomial_attempts, 1u);
  EXPECT_EQ(work.reader_polynomial_component_evaluations, d.evaluations);
  EXPECT_EQ(work.reader_polynomial_admitted_panels, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReaderPolynomialDeclines,
    ::testing::Values(
        // 0.25 x 32 = 8 exactly: on the boundary of cells 7 and 8.
        DeclineCase{"PhaseOnACellBoundary", 0.25, 0.0, 0.0, 1.0, 0},
        DeclineCase{"NegativeErrorBound", 0.26, -1e-9, 0.0, 1.0, 0},
        DeclineCase{"InfiniteErrorBound", 0.26, kInf, 0.0, 1.0, 0},
        DeclineCase{"InfiniteStorageBound", 0.26, 0.0, kInf, 1.0, 0},
        DeclineCase{"NegativeStorageBound", 0.26, 0.0, -1.0, 1.0, 0},
        // A radius of 0.125 x 0.8 x 0.1 = 0.01 exceeds a 1e-3 tolerance.
        DeclineCase{"ToleranceNotMet", 0.26, 0.0, 0.1, 1e-3, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReaderPolynomialCompletion, NoComponentsGiveTheBareErrorIntervals) {
  SinePanel s(0.26, 0.25);
  const SubIntervalContext context = s.partition.context(3, 0.0, 1.0);
  MixtureClassification none;
  ReaderCompletionInput in = input_for(none, 1e-6, 1.0);
  // Each basis integral differs, from 0.01 up to 0.08, so a moment paired with the wrong integral
  // would show.
  for (std::size_t m = 0; m < 8; ++m) in.basis_integrals[m] = {0.01 * double(m + 1), 0.01 * double(m + 1)};
  PhaseMixtureWork work;
  const ReaderCompletion r = complete_reader_polynomial(s.partition.partition, context, in, work);
  ASSERT_EQ(r.kind, ReaderCompletionKind::Completed);
  // F = 1e-6 + 0.8 x 0.25, each rounded outward.
  const double f = add_enclosure({1e-6, 1e-6}, multiply_enclosure({0.8, 0.8}, {0.25, 0.25})).hi;
  EXPECT_GE(f, 0.200001);
  for (std::size_t m = 0; m < 8; ++m) {
    // With no component the centre is zero and the moment is plus or minus the integral times F,
    // about 0.002 for m = 0. The ends are compared exactly, so this must round in the same order
    // as the code under test.
    const double e = multiply_enclosure(in.basis_integrals[m], {f, f}).hi;
    EXPECT_EQ(r.moments[m].lo, -e);
    EXPECT_EQ(r.moments[m].hi, e);
  }
  EXPECT_EQ(work.reader_polynomial_component_evaluations, 0u);
}

TEST(ReaderPolynomialCompletion, ExhaustedEvaluationCounterFailsAndStays) {
  SinePanel s(0.26, 0.0);
  const SubIntervalContext context = s.partition.context(3, 0.0, 1.0);
  const MixtureClassification c = one_component(1.0, 1.0);
  PhaseMixtureWork work;
  // The attempt counter still has room here, so the call gets past the first check and fails only
  // when it has to count the single component.
  work.reader_polynomial_component_evaluations = 4294967295u;
  const ReaderCompletion r = complete_reader_polynomial(s.partition.partition, context, input_for(c, 0.0, 1.0), work);
  EXPECT_EQ(r.kind, ReaderCompletionKind::Failed);
  EXPECT_EQ(work.reader_polynomial_component_evaluations, 4294967295u);
  EXPECT_EQ(work.reader_polynomial_admitted_panels, 0u);
}

TEST(ReaderPolynomialCompletion, DoesNotAllocate) {
  SinePanel s(0.26, 0.0);
  const SubIntervalContext context = s.partition.context(3, 0.0, 1.0);
  const MixtureClassification c = one_component(1.0, 1.0);
  const ReaderCompletionInput in = input_for(c, 0.0, 1e-9);
  PhaseMixtureWork work;
  // The scope opens after the plan, the partition and the input are built, because the sine table
  // itself allocates.
  velloran::test::AllocationScope scope;
  const ReaderCompletion r = complete_reader_polynomial(s.partition.partition, context, in, work);
  EXPECT_EQ(scope.allocations(), 0u);
  EXPECT_EQ(r.kind, ReaderCompletionKind::Completed);
}

struct ToleranceCase {
  const char* name;
  Enclosure value;
  double tolerance;
  bool within;
};

class MomentTolerances : public ::testing::TestWithParam<ToleranceCase> {};

// Only slot 5 varies; the others are zero-width values with tolerance 1, so the answer depends on
// that slot and shows that the check looks past the first moment.
TEST_P(MomentTolerances, EveryValueFiniteWithinItsTolerance) {
  const ToleranceCase& c = GetParam();
  MomentVector values;
  values.fill({0.0, 0.0});
  std::array<double, 8> tolerances;
  tolerances.fill(1.0);
  values[5] = c.value;
  tolerances[5] = c.tolerance;
  EXPECT_EQ(within_moment_tolerances(values, tolerances), c.within);
}

// [1, 2] has half-width 0.5, which fits in 0.75 but not in 0.4999999. The NaN row has a zero-width
// value, so a comparison that is false for NaN must count as not within.
INSTANTIATE_TEST_SUITE_P(Cases, MomentTolerances,
                         ::testing::Values(ToleranceCase{"WellWithin", {1.0, 2.0}, 0.75, true},
                                           ToleranceCase{"HalfWidthBelowTolerance", {1.0, 2.0}, 0.4999999, false},
                                           ToleranceCase{"InfiniteEnd", {1.0, kInf}, 1e300, false},
                                           ToleranceCase{"NanTolerance", {1.0, 1.0},
                                                         std::numeric_limits<double>::quiet_NaN(), false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MomentTolerancesEdge, ARadiusExactlyAtItsToleranceIsWithin) {
  MomentVector values;
  values.fill({0.0, 0.0});
  values[2] = {1.0, 1.0 + 0x1p-30};
  std::array<double, 8> tolerances;
  tolerances.fill(1.0);
  // The radius comes from the midpoint helper and not from halving the width by hand, so the
  // tolerance is the exact rounded number. One representable step below it must already fail,
  // which fixes the comparison as inclusive.
  const double radius = dsp::midpoint_enclosure(values[2].lo, values[2].hi).radius;
  tolerances[2] = radius;
  EXPECT_TRUE(within_moment_tolerances(values, tolerances));
  tolerances[2] = dsp::next_down(radius);
  EXPECT_FALSE(within_moment_tolerances(values, tolerances));
}

}  // namespace
}  // namespace velloran::synth
