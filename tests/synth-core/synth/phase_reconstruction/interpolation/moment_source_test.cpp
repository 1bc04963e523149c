// Moment-law phase sources: construction, the trajectory handed to the
// integration, the four stages driven by a fixture integration (a steady
// integral settles through prefilter and decimator), failures of each stage
// leaving the source untouched, the error radius rule, restarts, checkpoint
// copies and no allocation per step.

#include "synth-core/synth/phase_reconstruction/interpolation/moment_source.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/float_bits.hpp"
#include "test-support/counting_allocator.hpp"
#include "test-support/kernel_levels.hpp"
#include "support/moment_fixture.hpp"
#include "test-support/harmonic_mixture.hpp"

namespace velloran::synth {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

using test::FixtureIntegration;
using test::moment_data;
constexpr const MomentPlan& kPlan = test::kFixturePlan;
// One fixture object is shared by the whole test program. Its switches and call count outlive a
// test, so whoever uses it has to reset it first.
FixtureIntegration& fixture = test::moment_fixture();
const std::shared_ptr<const PhaseSourceTables>& tables() { return test::shared_phase_tables(); }

// Holds a source started at phase 0.25 and driven by the fixture integration, so that the stages
// around the integration can be tested with known inputs and provoked failures.
class MomentSource : public ::testing::Test {
 protected:
  void SetUp() override { fixture = FixtureIntegration{}; }
  std::unique_ptr<MomentPhaseSource> source = new_moment_phase_source(0, tables(), moment_data(), 48000.0f, 0.25);
  // The order is phase modulation in cycles, frequency, level and position.
  TrajectoryControls controls{0.0, 440.0f, 0.8f, 0.5f};
  MomentStepResult result;

  // Computes a step into result and then commits it to the source. The assertion returns before
  // the install, because installing a failed step aborts the process.
  void step_and_install() {
    step_moment20(result, *source, controls, kPlan);
    ASSERT_TRUE(result.ok) << debug_text(result.error);
    install_moment_step(*source, result);
  }
};

struct RateCase {
  std::string name;
  float rate;
  float stored;
};

class MomentSourceRate : public ::testing::TestWithParam<RateCase> {};

TEST_P(MomentSourceRate, IsSanitisedOnConstruction) {
  const auto s = new_moment_phase_source(1, tables(), moment_data(), GetParam().rate, 0.0);
  EXPECT_EQ(s->sample_rate, GetParam().stored);
  EXPECT_EQ(s->kind, 1);
}

// NaN falls back to 48000, while finite rates are clamped to the range 8000 to 1536000.
INSTANTIATE_TEST_SUITE_P(Rates, MomentSourceRate,
                         ::testing::Values(RateCase{"NotFinite", std::numeric_limits<float>::quiet_NaN(), 48000.0f},
                                           RateCase{"BelowFloor", 4000.0f, 8000.0f},
                                           RateCase{"AboveCeiling", 2000000.0f, 1536000.0f},
                                           RateCase{"InRange", 96000.0f, 96000.0f}),
                         [](const auto& info) { return info.param.name; });

TEST(MomentSourceConstruction, StartsWithTheReconstructorSettingsAndAnEmptyHistory) {
  // The start phase is reduced to one cycle: -0.25 becomes 0.75 and 1.5 becomes 0.5, while NaN
  // becomes zero. The comparison is by bits, so a negative zero would not pass.
  for (const auto& [start, stored] : std::vector<std::pair<double, double>>{{-0.25, 0.75}, {1.5, 0.5}, {kNaN, 0.0}}) {
    const auto s = new_moment_phase_source(0, tables(), moment_data(), 48000.0f, start);
    EXPECT_TRUE(base::same_bits(s->trajectory.running_phase, stored)) << start;
    EXPECT_FALSE(s->trajectory.initialised);
    const PartitionLimits& l = s->settings.limits;
    EXPECT_EQ(l.tolerance, 3.75e-7);
    EXPECT_EQ(l.boundary_fraction, 0.25);
    EXPECT_EQ(l.max_candidate_panels, 16384u);
    EXPECT_EQ(l.component_budget, 81920u);
    EXPECT_EQ(l.max_boundary_panels, 64u);
    EXPECT_EQ(l.max_depth, 32u);
    EXPECT_EQ(s->work, PhaseMixtureWork{});
  }
}

TEST(MomentSourceConstruction, MissingTablesAreABrokenInvariant) {
  EXPECT_DEATH(new_moment_phase_source(0, nullptr, moment_data(), 48000.0f, 0.0), "prepared source reconstruction");
  EXPECT_DEATH(new_moment_phase_source(0, tables(), MomentSourceData{}, 48000.0f, 0.0), "prepared moment prefilter");
  // Everything but the kernels is present here, so the earlier checks pass and the message must
  // come from the kernel check.
  MomentSourceData without_kernels = moment_data();
  without_kernels.tables.kernels.reset();
  EXPECT_DEATH(new_moment_phase_source(0, tables(), without_kernels, 48000.0f, 0.0), "compiled moment bank");
}

TEST(MomentTrajectoryChannels, CarryPhaseModulationLevelPositionAndFrequency) {
  PhaseTrajectory t;
  t.running_phase = 0.25;
  // A first push fills all 20 nodes with the same controls, which is why every row below is
  // checked against one set of values. The slope is 480 / 48000 = 0.01 cycles per sample.
  push_trajectory_node(t, {0.5, 480.0f, 0.75f, 0.3f}, 48000.0f);
  const NodeChannels5 c = moment_trajectory_channels(t);
  EXPECT_EQ(c.linear_phase, 1u);
  EXPECT_EQ(c.phase_slope, 0.01);
  for (std::size_t k = 0; k < 20; ++k) {
    EXPECT_EQ(c.values[5 * k + 1], 0.5) << k;
    EXPECT_EQ(c.values[5 * k + 2], 0.75) << k;
    EXPECT_EQ(c.values[5 * k + 3], static_cast<double>(0.3f)) << k;
    EXPECT_EQ(c.values[5 * k + 4], 480.0) << k;
  }
  // Channel 0 is the unwrapped phase, anchored at node 9: there it equals the stored phase
  // exactly, and the other rows are counted from it.
  EXPECT_EQ(c.values[5 * 9], t.nodes[9].phase);
}

TEST(MomentTrajectoryChannels, UnwrapsThePhaseEvenWhenTheFrequencyChanged) {
  PhaseTrajectory t;
  t.running_phase = 0.9;
  // 0.05 cycles per sample, so the stored phases wrap within the history.
  push_trajectory_node(t, {0.0, 2400.0f, 1.0f, 0.0f}, 48000.0f);
  // The increment doubles to 0.1 while older nodes still hold 0.05, so no single slope describes
  // the history and linear_phase must be zero.
  for (int i = 0; i < 5; ++i) push_trajectory_node(t, {0.0, 4800.0f, 1.0f, 0.0f}, 48000.0f);
  const NodeChannels5 c = moment_trajectory_channels(t);
  EXPECT_EQ(c.linear_phase, 0u);
  for (std::size_t k = 1; k < 20; ++k) {
    // Neighbouring rows must differ by the earlier node's increment. With wrapped phases a step
    // from 0.95 to 0.05 would show as -0.9 and not 0.1.
    const double step = c.values[5 * k] - c.values[5 * (k - 1)];
    EXPECT_NEAR(step, t.nodes[k - 1].increment, 1e-12) << k;
  }
  EXPECT_EQ(c.values[5 * 9], t.nodes[9].phase);
}

TEST_F(MomentSource, ASteadyIntegralSettlesThroughPrefilterAndDecimator) {
  fixture.panels = 3;
  // A constant input needs many steps before the start-up transient has left the prefilter and the
  // decimator; 300 are enough to reach the 1e-12 checked below.
  for (int i = 0; i < 300; ++i) {
    step_and_install();
    const MomentStepSuccess& r = result.success;
    EXPECT_LE(r.enclosure.lo, r.value);
    EXPECT_GE(r.enclosure.hi, r.value);
    EXPECT_LE(r.enclosure.lo, r.lo);
    EXPECT_GE(r.enclosure.hi, r.hi);
    EXPECT_TRUE(std::isfinite(r.radius));
  }
  const MomentStepSuccess& r = result.success;
  // 0.5 x the level 0.8 (binary32) of the current node.
  EXPECT_NEAR(r.value, 0.5 * static_cast<double>(0.8f), 1e-12);
  EXPECT_LE(r.radius, 1e-6);
  // The count is 3 and not 900, so the source keeps the work of the latest step and does not add
  // it up over steps.
  EXPECT_EQ(source->work.candidate_panels, 3u);
  EXPECT_EQ(fixture.calls, 300);
  // The integration saw the position as channel 3.
  EXPECT_EQ(fixture.seen.values[5 * 9 + 3], static_cast<double>(0.5f));
}

TEST_F(MomentSource, TheStepItselfChangesNothingInTheSource) {
  for (int i = 0; i < 3; ++i) step_and_install();
  // These are copies by value, so the later install cannot change them through a reference.
  const PhaseTrajectory before = source->trajectory;
  const PrefilterState prefilter = source->integration.prefilter;
  const DecimatorWorkspace decimator = source->decimator.workspace->current();
  step_moment20(result, *source, controls, kPlan);
  ASSERT_TRUE(result.ok);
  EXPECT_EQ(source->trajectory.nodes, before.nodes);
  EXPECT_EQ(source->trajectory.running_phase, before.running_phase);
  EXPECT_EQ(source->integration.prefilter.rows, prefilter.rows);
  EXPECT_EQ(source->decimator.workspace->current().fir_ring, decimator.fir_ring);
  // The install is what moves the histories forward. Without the two inequalities after it, the
  // equalities above would also hold for a step that computed nothing.
  install_moment_step(*source, result);
  EXPECT_NE(source->trajectory.nodes, before.nodes);
  EXPECT_NE(source->decimator.workspace->current().fir_ring, decimator.fir_ring);
}

// A way to break one stage through the fixture, and the start of the error text it must give.
struct StageFailureCase {
  std::string name;
  void (*arrange)(FixtureIntegration&);
  std::string expected;
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second Test base
// beside the one inherited from MomentSource.
class MomentStageFailure : public MomentSource, public ::testing::WithParamInterface<StageFailureCase> {};

TEST_P(MomentStageFailure, ReportsTheStageAndLeavesTheSourceAsItWas) {
  // The good steps come first so that the histories hold real data and an unwanted reset would be
  // noticed as well as an unwanted advance.
  for (int i = 0; i < 4; ++i) step_and_install();
  const PhaseTrajectory before = source->trajectory;
  const MomentIntegrationState integration = source->integration;
  const DecimatorWorkspace decimator = source->decimator.workspace->current();
  GetParam().arrange(fixture);
  step_moment20(result, *source, controls, kPlan);
  ASSERT_FALSE(result.ok);
  // Only the prefix is compared, since the rest of the text carries details that the case does not
  // fix.
  EXPECT_EQ(debug_text(result.error).substr(0, GetParam().expected.size()), GetParam().expected)
      << debug_text(result.error);
  EXPECT_EQ(source->trajectory.nodes, before.nodes);
  EXPECT_EQ(source->trajectory.running_phase, before.running_phase);
  EXPECT_EQ(source->integration.prefilter.rows, integration.prefilter.rows);
  EXPECT_EQ(source->integration.prefilter_bounds.slot_index, integration.prefilter_bounds.slot_index);
  EXPECT_EQ(source->decimator.workspace->current().fir_ring, decimator.fir_ring);
  // A death test runs its statement in a child process, so the source in this process is still
  // intact for the next step.
  EXPECT_DEATH(install_moment_step(*source, result), "failed moment step");
  // The next good sample runs as if the failed one had not happened.
  fixture = FixtureIntegration{};
  step_moment20(result, *source, controls, kPlan);
  EXPECT_TRUE(result.ok);
}

// Each case uses its own interval index, 7, 5 or 6, so the reported index shows that the error
// came from the intended stage.
INSTANTIATE_TEST_SUITE_P(
    Stages, MomentStageFailure,
    ::testing::Values(
        StageFailureCase{"Integration", [](FixtureIntegration& f) { f.fail = true; },
                         "Integration(PhaseMixtureIntegrationError { failure: AccuracyNotMet, interval_index: 7"},
        StageFailureCase{"PointPrefilter", [](FixtureIntegration& f) { f.nan_midpoint = 5; },
                         "Prefilter { interval_index: 5"},
        StageFailureCase{"PrefilterBounds", [](FixtureIntegration& f) { f.nan_moment = 6; },
                         "Bounds { failure: Prefilter { interval_index: 6 }"}),
    [](const auto& info) { return info.param.name; });

// A one-harmonic mixture, 0.5 sin(2 pi x), through the real integration.
TEST(MomentSourceIntegration, ASineMixtureComesOutAtItsAmplitudeWithinItsEnclosures) {
  static auto mixture = test::prepare_harmonic_mixture({1}, {{{1, 0.0, -0.25}}});
  ASSERT_TRUE(mixture.has_value());
  // The aliasing constructor with an empty owner gives a shared_ptr that does not own the plan.
  // That works because the mixture is static and outlives every source using it.
  MomentSourceData data = bind_moment_data(test::shared_moment_tables(),
                                           std::shared_ptr<const WavetableMixturePlan>(
                                               std::shared_ptr<const void>(), &mixture->plan));
  data.entry.components = mixture->components;
  auto s = new_moment_phase_source(0, tables(), data, 48000.0f, 0.0);
  MomentStepResult r;
  double peak = 0.0;
  for (int i = 0; i < 240; ++i) {
    step_moment20(r, *s, {0.0, 440.0f, 0.8f, 0.0f}, MomentPlan{});
    ASSERT_TRUE(r.ok) << i << ": " << debug_text(r.error);
    install_moment_step(*s, r);
    EXPECT_LE(r.success.enclosure.lo, r.success.value);
    EXPECT_GE(r.success.enclosure.hi, r.success.value);
    // The first 120 samples are left out while the filters settle. A cycle is 48000 / 440, about
    // 109 samples, so some sample lies within half a step, 0.029 rad, of the crest and loses less
    // than 0.0002 of 0.4.
    if (i >= 120) peak = std::max(peak, std::abs(r.success.value));
  }
  // 0.5 x level 0.8; 120 samples cover more than a cycle at 440 Hz.
  EXPECT_NEAR(peak, 0.4, 0.01);
  EXPECT_LT(r.success.radius, 1e-4);
}

struct SharedRenderCase {
  const char* name;
  // Loose enough for the cell reader, or the source's own.
  std::optional<double> tolerance;
  int samples;
  // From this sample on the pitch glides and the phase is modulated.
  int modulated_from;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in place of the raw
// bytes of the struct.
void PrintTo(const SharedRenderCase& c, std::ostream* os) { *os << c.name; }

class MomentSourceSharedTables : public ::testing::TestWithParam<SharedRenderCase> {};

// The instrument's kernel tables give the samples of tables built per call,
// bit for bit: along a steady pitch at a loose tolerance (the affine cell
// reader reads the Gauss rows) and along a modulated one at the source's
// own (the panel partition reads the whole-span projection table).
TEST_P(MomentSourceSharedTables, RenderThePerCallSamplesBitForBit) {
  static auto mixture = test::prepare_harmonic_mixture({3, 1}, {{{1, 0.0, -0.5}}, {{1, 0.1, -0.3}, {2, 0.2, 0.05}}});
  ASSERT_TRUE(mixture.has_value());
  const SharedRenderCase& c = GetParam();
  MomentSourceData shared = bind_moment_data(test::shared_moment_tables(),
                                             std::shared_ptr<const WavetableMixturePlan>(
                                                 std::shared_ptr<const void>(), &mixture->plan));
  shared.entry.components = mixture->components;
  // Makes sure the shared tables really are bound; otherwise both sources would build their own
  // and the comparison would prove nothing.
  ASSERT_EQ(shared.entry.kernel_tables, test::shared_moment_tables().kernels.get());
  MomentSourceData per_call = shared;
  // A null table pointer selects the tables built per call. Everything else in the two data sets
  // is the same.
  per_call.entry.kernel_tables = nullptr;
  auto with_shared = new_moment_phase_source(0, tables(), shared, 48000.0f, 0.1);
  auto with_own = new_moment_phase_source(0, tables(), per_call, 48000.0f, 0.1);
  if (c.tolerance) {
    with_shared->settings.limits.tolerance = *c.tolerance;
    with_own->settings.limits.tolerance = *c.tolerance;
  }
  MomentStepResult a;
  MomentStepResult b;
  std::uint64_t read_cells = 0;
  std::uint64_t panels_beyond_one = 0;
  for (int i = 0; i < c.samples; ++i) {
    const double t = static_cast<double>(i);
    const bool steady = i < c.modulated_from;
    // Once modulated, the phase swings by 0.6 cycles either way and the pitch between 380 and 500
    // Hz, which makes the integrand harder and calls for more panels.
    const TrajectoryControls controls{steady ? 0.0 : 0.6 * std::sin(0.4 * t),
                                      steady ? 440.0f : static_cast<float>(440.0 + 60.0 * std::sin(0.3 * t)), 0.8f,
                                      0.4f};
    step_moment20(a, *with_shared, controls, MomentPlan{});
    step_moment20(b, *with_own, controls, MomentPlan{});
    ASSERT_EQ(a.ok, b.ok) << i;
    ASSERT_TRUE(a.ok) << i << ": " << debug_text(a.error);
    // These stop at the first difference, because the histories would drift apart from there on
    // and later mismatches would say nothing new.
    ASSERT_TRUE(base::same_bits(a.success.value, b.success.value)) << i;
    ASSERT_TRUE(base::same_bits(a.success.lo, b.success.lo)) << i;
    ASSERT_TRUE(base::same_bits(a.success.hi, b.success.hi)) << i;
    ASSERT_EQ(a.success.stages.work, b.success.stages.work) << i;
    read_cells += a.success.stages.work.reader_affine_admitted_intervals;
    // Counts samples, not panels: a sample with 33 candidate panels adds one and a sample with 32
    // adds nothing.
    panels_beyond_one += a.success.stages.work.candidate_panels > 32 ? 1 : 0;
    install_moment_step(*with_shared, a);
    install_moment_step(*with_own, b);
  }
  // Shows that the intended path was taken. Equal samples alone would not reveal that a case had
  // never used the cell reader or never needed extra panels.
  if (c.tolerance) {
    EXPECT_GT(read_cells, 0u);
  } else {
    EXPECT_GT(panels_beyond_one, 0u);
  }
}

// SteadyLoose sets modulated_from to its sample count, 28, so it is never modulated. The other
// case is steady for samples 0 to 7 and modulated for 8 to 39.
INSTANTIATE_TEST_SUITE_P(Pitches, MomentSourceSharedTables,
                         ::testing::Values(SharedRenderCase{"SteadyLoose", 1.0, 28, 28},
                                           SharedRenderCase{"ModulatedOwnTolerance", std::nullopt, 40, 8}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MomentSource, TheFailureCarriesTheCountersReached) {
  fixture.fail = true;
  // A distinctive count, so that the 9 read back from the error can only be the work of this
  // failed call and not a default.
  fixture.panels = 9;
  step_moment20(result, *source, controls, kPlan);
  ASSERT_FALSE(result.ok);
  const PhaseMixtureWork* work = reconstruction_error_work(result.error);
  ASSERT_NE(work, nullptr);
  EXPECT_EQ(work->candidate_panels, 9u);
}

struct RadiusCase {
  std::string name;
  double v, lo, hi;
  double radius;
};

class MomentRadius : public ::testing::TestWithParam<RadiusCase> {};

// The radius is the largest distance from the value to either end of the enclosure, rounded up. It
// is compared by bits because a single rounding step is exactly what is being tested.
TEST_P(MomentRadius, FollowsTheOutwardRoundedDifference) {
  const RadiusCase& c = GetParam();
  const double r = moment_error_radius(c.v, c.lo, c.hi);
  EXPECT_TRUE(base::same_bits(r, c.radius)) << r;
}

// A zero difference stays exactly 0.0, while the others move up one step: 3 - [1, 2] = [1, 2]
// gives the number after 2. In the last case 1.7e308 + 1.7e308 exceeds the binary64 range, so the
// radius is infinite.
INSTANTIATE_TEST_SUITE_P(
    Cases, MomentRadius,
    ::testing::Values(RadiusCase{"PointEnclosure", 0.3, 0.3, 0.3, 0.0},
                      // [1, 1] - [0.5, 2] = [-1, 0.5], one step outward.
                      RadiusCase{"Inside", 1.0, 0.5, 2.0, std::nextafter(1.0, 2.0)},
                      RadiusCase{"AboveTheEnclosure", 3.0, 1.0, 2.0, std::nextafter(2.0, 3.0)},
                      RadiusCase{"BelowTheEnclosure", 0.0, 1.0, 2.0, std::nextafter(2.0, 3.0)},
                      RadiusCase{"OnTheLowerEnd", 1.0, 1.0, 2.0, std::nextafter(1.0, 2.0)},
                      RadiusCase{"Overflowing", 1.7e308, -1.7e308, 1.7e308, kInf}),
    [](const auto& info) { return info.param.name; });

TEST_F(MomentSource, ARestartClearsEveryHistory) {
  for (int i = 0; i < 5; ++i) step_and_install();
  // The new start phase is wrapped just as in construction, so -0.25 gives 0.75. The remaining
  // checks compare each history with a default-constructed one.
  restart_moment_phase_source(*source, -0.25);
  EXPECT_EQ(source->trajectory.running_phase, 0.75);
  EXPECT_FALSE(source->trajectory.initialised);
  EXPECT_EQ(source->integration.prefilter.rows, PrefilterState{}.rows);
  EXPECT_EQ(source->decimator.workspace->current().fir_ring, DecimatorWorkspace{}.fir_ring);
  EXPECT_EQ(source->decimator_bounds->current().fir_ring, DecimatorBoundsState{}.fir_ring);
  EXPECT_EQ(source->work, PhaseMixtureWork{});
  EXPECT_EQ(source->scratch.samples, MomentScratch{}.samples);
}

TEST_F(MomentSource, ACheckpointTwinRendersTheSameSamples) {
  for (int i = 0; i < 7; ++i) step_and_install();
  // The twin starts at phase 0.0 and the source at 0.25, so the twin can only match if the copy
  // carries over the trajectory too.
  auto twin = new_moment_phase_source(0, tables(), moment_data(), 48000.0f, 0.0);
  {
    // The inner block limits the count to the copy itself; creating the twin has to allocate.
    velloran::test::AllocationScope scope;
    copy_moment_phase_source(*twin, *source);
    EXPECT_EQ(scope.allocations(), 0u);
  }
  MomentStepResult other;
  // Both sides go on with the same controls, so a history left out of the copy would show up as a
  // difference in one of these samples.
  for (int i = 0; i < 5; ++i) {
    step_and_install();
    step_moment20(other, *twin, controls, kPlan);
    ASSERT_TRUE(other.ok);
    install_moment_step(*twin, other);
    EXPECT_TRUE(base::same_bits(result.success.value, other.success.value)) << i;
    EXPECT_TRUE(base::same_bits(result.success.enclosure.hi, other.success.enclosure.hi)) << i;
  }
}

TEST_F(MomentSource, StepsDoNotAllocate) {
  // One step is taken before counting starts, so that only the running state is measured.
  step_and_install();
  velloran::test::AllocationScope scope;
  for (int i = 0; i < 8; ++i) {
    step_moment20(result, *source, controls, kPlan);
    ASSERT_TRUE(result.ok);
    install_moment_step(*source, result);
  }
  // The failing path is counted as well, so building the error may not allocate either.
  fixture.fail = true;
  step_moment20(result, *source, controls, kPlan);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(scope.allocations(), 0u);
}

// The values and enclosures of 60 samples of a varying level, with every
// table built at one kernel level.
std::vector<double> render_at_level(dsp::KernelLevel level, bool& packed) {
  // The level must be in force before the tables are built and stay so through the steps, as both
  // depend on it.
  dsp::ScopedKernelLevel scoped(level);
  // This suite does not derive from MomentSource and so has no SetUp to reset the fixture, and the
  // function runs twice in one test.
  fixture = FixtureIntegration{};
  fixture.radius = 1e-7;
  // Fresh tables are built here because the shared ones could have been made at another kernel
  // level.
  auto s = new_moment_phase_source(0, build_phase_source_tables(), moment_data(), 48000.0f, 0.1);
  packed = s->settings.packed_kernels;
  std::vector<double> out;
  MomentStepResult r;
  for (int i = 0; i < 60; ++i) {
    const float level = 0.5f + 0.4f * static_cast<float>(std::sin(0.7 * i));
    step_moment20(r, *s, {0.0, 440.0f, level, 0.0f}, kPlan);
    EXPECT_TRUE(r.ok);
    install_moment_step(*s, r);
    // Three numbers per sample, so index i in the comparison belongs to sample i / 3.
    out.insert(out.end(), {r.success.value, r.success.lo, r.success.hi});
  }
  return out;
}

class MomentSourceLevel : public ::testing::TestWithParam<dsp::KernelLevel> {};

TEST_P(MomentSourceLevel, EveryKernelLevelGivesThePortableSamplesBitForBit) {
  VL_SKIP_UNLESS_CPU_HAS(GetParam());
  // Both flags start at the opposite of what the portable run must report or an AVX2 run should
  // report, so a value that was never written would be noticed.
  bool portable_packed = true;
  bool packed = false;
  const std::vector<double> portable = render_at_level(dsp::KernelLevel::Sse2, portable_packed);
  const std::vector<double> levelled = render_at_level(GetParam(), packed);
  EXPECT_FALSE(portable_packed);
  // Relies on the enumerators being ordered by capability: packed kernels are used from Avx2
  // upwards.
  EXPECT_EQ(packed, GetParam() >= dsp::KernelLevel::Avx2);
  ASSERT_EQ(portable.size(), levelled.size());
  for (std::size_t i = 0; i < portable.size(); ++i) {
    ASSERT_TRUE(base::same_bits(portable[i], levelled[i])) << i << ": " << portable[i] << " vs " << levelled[i];
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, MomentSourceLevel, ::testing::ValuesIn(dsp::kAllKernelLevels),
                         dsp::testing::level_test_name);

}  // namespace
}  // namespace velloran::synth
