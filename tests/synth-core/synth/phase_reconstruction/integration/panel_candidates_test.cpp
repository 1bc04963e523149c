/*
 * Checks complete_panel_candidate, which turns the component records of one panel into eight
 * moment enclosures, against exact values from a reference program and against the work counters.
 * The fixture builds a context for a panel, then one record per component with rounded-up radius
 * sums, and hands both to the call together with a cache. While cache.valid holds, the derivative
 * anchor route is taken and its anchors are reused by later panels; clearing it forces the plain
 * route, which is also the fallback. Counters in work persist between calls, so expected counts
 * are running totals.
 */
#include "synth-core/synth/phase_reconstruction/integration/mixture/completion/candidates/panel_candidates.hpp"

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "panel_fixture.hpp"
#include "test-support/counting_allocator.hpp"
#include "test-support/mpfr_reference.hpp"

namespace velloran::synth {
namespace {

using dsp::testing::contains;
using dsp::testing::Mp;
using panel_test::OwnedComponent;
using panel_test::PanelPartition;

// The largest 32-bit unsigned value, 2^32 - 1. Presetting a counter to it, or just below it, shows
// that counting stops there and does not wrap to zero.
constexpr std::uint32_t kMax = 4294967295u;
constexpr double kP0 = 0.1;
constexpr double kSlope = 0.02;
constexpr double kAmplitude = 0.8;

// Up to four weighted components over one partition, with a record per
// component for every panel asked for.
struct Mixture : ::testing::Test {
  PanelPartition p{kP0, kSlope, kAmplitude, false};
  // Entry j of owned, weights and components describes the same component, so the three grow,
  // shrink and are cleared together. The raw pointers in components point into owned.
  std::vector<std::unique_ptr<OwnedComponent>> owned;
  std::vector<double> weights;
  std::vector<const HarmonicComponent*> components;
  // Records keep the address of their context. Holding each context behind its own pointer keeps
  // that address fixed when this vector grows.
  std::vector<std::unique_ptr<SubIntervalContext>> contexts;
  CompletionCache cache;
  PhaseMixtureWork work;
  MomentTolerances tolerances{};

  Mixture() { tolerances.fill(1e-6); }

  void add(double weight, std::vector<dsp::HarmonicPair> pairs) {
    owned.push_back(std::make_unique<OwnedComponent>(std::move(pairs)));
    weights.push_back(weight);
    components.push_back(&owned.back()->component);
  }
  void add_four() {
    add(0.5, {{0.5, 0.0}, {0.0, 0.25}});
    add(0.25, {{0.0, 0.5}});
    add(0.125, {{0.25, 0.25}, {0.125, 0.0}, {0.0, 0.0625}});
    add(0.125, {{-0.5, 0.125}});
  }

  const SubIntervalContext& context(std::uint64_t n, double begin, double end) {
    contexts.push_back(std::make_unique<SubIntervalContext>(p.context(n, begin, end)));
    return *contexts.back();
  }

  std::vector<PanelComponentRecord> records(const SubIntervalContext& c, PanelRadii& radii) {
    std::vector<PanelComponentRecord> out;
    radii.fill(0.0);
    for (std::size_t j = 0; j < components.size(); ++j) {
      // A zero multiplier on the source series and a constant of weights[j] make the factor that
      // constant, whatever series the selector 0 names.
      const std::array<AffineSeriesFactor, 1> weight{
          AffineSeriesFactor{{0, 0}, {weights[j], weights[j]}, 0}};
      // The phase series has to be the context's own object: an equal copy is refused as a
      // mismatch.
      const auto r = prepare_panel_component(p.partition, c, *components[j], weight, {}, c.local_series[0]);
      EXPECT_TRUE(std::holds_alternative<PanelComponentRecord>(r)) << "component " << j;
      out.push_back(std::get<PanelComponentRecord>(r));
      // Each sum is rounded up, so radii[k] is never below the true sum of the components' radii
      // for moment k.
      for (std::size_t k = 0; k < 8; ++k) radii[k] = dsp::add_up(radii[k], out.back().radii[k]);
    }
    return out;
  }

  PanelCompletion complete(const SubIntervalContext& c) {
    PanelRadii radii;
    const std::vector<PanelComponentRecord> r = records(c, radii);
    return complete_panel_candidate(p.partition, &c, r, components, radii, tolerances, cache, work);
  }

  // The exact moments of the panels, from mpmath in one run.
  std::vector<std::array<Mp, 8>> reference(const std::vector<std::array<double, 3>>& panels) {
    std::string input;
    for (const auto& [n, b, e] : panels) {
      // Hexadecimal floats carry each double exactly, so the reference integrates the very same
      // inputs.
      input += fmt::format("{} {:a} {:a} {:a} {:a} {:a}", static_cast<int>(n), b, e, kP0, kSlope, kAmplitude);
      for (std::size_t j = 0; j < owned.size(); ++j) {
        input += fmt::format(" {:a} {}", weights[j], owned[j]->pairs.size());
        for (const auto& pr : owned[j]->pairs) input += fmt::format(" {:a} {:a}", pr.a, pr.b);
      }
      input += "\n";
    }
    return panel_test::reference_panel_moments(input, panels.size());
  }
};

TEST_F(Mixture, BothRoutesHoldTheExactMomentsWithOneAndFourComponents) {
  // Each entry is a sub-interval number and a begin and end within it: {20, 0.25, 0.625} covers
  // the positions from 20.25/32 to 20.625/32 of the partition.
  const std::vector<std::array<double, 3>> panels{{5, 0.0, 1.0}, {20, 0.25, 0.625}, {31, 0.5, 1.0}};
  for (std::size_t count : {1u, 4u}) {
    owned.clear();
    weights.clear();
    components.clear();
    if (count == 1) {
      add(1.0, {{0.5, 0.0}, {0.0, 0.25}});
    } else {
      add_four();
    }
    const auto exact = reference(panels);
    for (bool anchored : {true, false}) {
      // Set up again for each route, because the second pass leaves valid cleared and the
      // four-component round must start on the anchor route.
      new_completion_cache(p.partition, cache);
      ASSERT_TRUE(cache.valid);
      // The anchor is the lower end of the phase enclosure at the centre.
      EXPECT_EQ(cache.anchor_point.lo, cache.anchor_point.hi);
      EXPECT_LE(cache.anchor_point.lo, kP0);
      EXPECT_GT(cache.anchor_point.lo, kP0 - 1e-15);
      if (!anchored) cache.valid = false;
      for (std::size_t i = 0; i < panels.size(); ++i) {
        const auto& [n, b, e] = panels[i];
        const PanelCompletion got = complete(context(static_cast<std::uint64_t>(n), b, e));
        ASSERT_EQ(got.kind, PanelCompletion::Kind::Completed)
            << count << " components, anchored " << anchored << ", panel " << i;
        for (std::size_t m = 0; m < 8; ++m) {
          EXPECT_TRUE(contains(got.enclosure[m], exact[i][m]))
              << count << " components, anchored " << anchored << ", panel " << i << ", moment " << m;
          EXPECT_LT(got.enclosure[m].hi - got.enclosure[m].lo, 1e-9);
        }
      }
    }
  }
}

TEST_F(Mixture, ALaterPanelWithTheSameComponentsBuildsNoNewAnchors) {
  add_four();
  new_completion_cache(p.partition, cache);
  ASSERT_EQ(complete(context(3, 0.0, 1.0)).kind, PanelCompletion::Kind::Completed);
  EXPECT_EQ(work.derivative_anchor_builds, 4u);
  EXPECT_EQ(work.derivative_anchor_shifts, 4u);
  EXPECT_EQ(work.taylor_completion_attempts, 4u);
  ASSERT_EQ(complete(context(3, 0.5, 0.75)).kind, PanelCompletion::Kind::Completed);
  ASSERT_EQ(complete(context(27, 0.0, 1.0)).kind, PanelCompletion::Kind::Completed);
  EXPECT_EQ(work.derivative_anchor_builds, 4u);
  // Three panels of four components give 3 x 4 = 12 shifts, while the builds stay at 4 because the
  // anchors of the first panel are reused.
  EXPECT_EQ(work.derivative_anchor_shifts, 12u);
  EXPECT_EQ(work.derivative_anchor_completion_attempts, 12u);
  EXPECT_EQ(work.derivative_anchor_fallbacks, 0u);
  // A component that is not in the slots brings a rebuild of all of them.
  // Components are told apart by identity: the replaced one stays alive so
  // that the new one cannot take its address.
  const std::unique_ptr<OwnedComponent> replaced = std::move(owned.back());
  owned.pop_back();
  weights.pop_back();
  components.pop_back();
  add(0.125, {{0.0, -0.25}});
  ASSERT_EQ(complete(context(9, 0.0, 1.0)).kind, PanelCompletion::Kind::Completed);
  // 4 from the first panel and 4 more here. Building only for the newcomer would give 5.
  EXPECT_EQ(work.derivative_anchor_builds, 8u);
}

TEST_F(Mixture, AFailureAtTheThirdOfFourOnThePlainRouteCountsThreeAttempts) {
  add_four();
  new_completion_cache(p.partition, cache);
  cache.valid = false;
  const SubIntervalContext& c = context(12, 0.0, 1.0);
  PanelRadii radii;
  std::vector<PanelComponentRecord> r = records(c, radii);
  // Only the record is changed. The summed radii keep their valid values, so the refusal has to
  // come from completing this component.
  r[2].radii[0] = -1.0;  // the third component's completion fails
  const PanelCompletion got = complete_panel_candidate(p.partition, &c, r, components, radii, tolerances, cache, work);
  EXPECT_EQ(got.kind, PanelCompletion::Kind::NotCompleted);
  EXPECT_EQ(work.taylor_completion_attempts, 3u);
  EXPECT_EQ(work.taylor_completion_failures, 1u);
  // The component left unattempted is counted here: 4 components less 3 attempts.
  EXPECT_EQ(work.taylor_preflight_refinements, 1u);
  EXPECT_EQ(work.derivative_anchor_builds, 0u);
}

TEST_F(Mixture, AnAnchorRouteFailureWithTheFallbacksSpentFailsTheIntegration) {
  add_four();
  new_completion_cache(p.partition, cache);
  tolerances.fill(0.0);  // no panel passes the tolerance test
  // The same zero tolerances end in a completed plain route when fallbacks remain. With the
  // counter already at its limit no further fallback can be recorded, and the call fails instead.
  work.derivative_anchor_fallbacks = kMax;
  // A start value other than zero shows that the four components are added to it: 7 + 4 = 11.
  work.taylor_preflight_refinements = 7;
  const PanelCompletion got = complete(context(12, 0.0, 1.0));
  EXPECT_EQ(got.kind, PanelCompletion::Kind::Failed);
  EXPECT_EQ(got.failure, PhaseMixtureFailure::WorkBudgetExceeded);
  EXPECT_EQ(work.taylor_preflight_refinements, 11u);
  EXPECT_EQ(work.derivative_anchor_fallbacks, kMax);
}

TEST_F(Mixture, ASaturatedAnchorBuildCounterFailsTheIntegration) {
  add_four();
  new_completion_cache(p.partition, cache);
  // Four builds are needed but the counter has room for two. It must stop at kMax; plain 32-bit
  // addition would wrap round to 1.
  work.derivative_anchor_builds = kMax - 2;
  const PanelCompletion got = complete(context(12, 0.0, 1.0));
  EXPECT_EQ(got.kind, PanelCompletion::Kind::Failed);
  EXPECT_EQ(work.derivative_anchor_builds, kMax);
  EXPECT_EQ(work.taylor_preflight_refinements, 4u);
}

TEST_F(Mixture, AnAnchorRouteFailureFallsBackToThePlainRoute) {
  add_four();
  new_completion_cache(p.partition, cache);
  tolerances.fill(0.0);
  const PanelCompletion got = complete(context(12, 0.0, 1.0));
  // The plain route has no tolerance test.
  EXPECT_EQ(got.kind, PanelCompletion::Kind::Completed);
  EXPECT_EQ(work.derivative_anchor_fallbacks, 1u);
  EXPECT_EQ(work.taylor_completion_attempts, 4u);
}

TEST_F(Mixture, AFailedPreflightIsNotCompleted) {
  add_four();
  new_completion_cache(p.partition, cache);
  // The shared table of the whole span has recorded a failure.
  std::call_once(p.shared.once, [] {});
  // The flag was spent on an empty function above, so no build will run and overwrite this state.
  // The panel below must be [0, 1], since that span reads the shared table.
  p.shared.state = kTableFailed;
  const PanelCompletion got = complete(context(12, 0.0, 1.0));
  EXPECT_EQ(got.kind, PanelCompletion::Kind::NotCompleted);
  EXPECT_EQ(work.taylor_completion_attempts, 1u);
  EXPECT_EQ(work.taylor_completion_failures, 1u);
  EXPECT_EQ(work.taylor_preflight_refinements, 3u);
  EXPECT_EQ(work.derivative_anchor_builds, 0u);
}

struct RadiiCase {
  std::string name;
  double radius;
  PanelCompletion::Kind kind;
};

class NoComponents : public ::testing::TestWithParam<RadiiCase> {};

// With no components the context may be null. The moments are zero, so each enclosure is [-radius,
// radius]: 0.25 gives [-0.25, 0.25]. Moment 6 takes the radius under test.
TEST_P(NoComponents, WidenZeroMomentsByTheRadii) {
  PanelPartition p(kP0, kSlope, kAmplitude, false);
  CompletionCache cache;
  new_completion_cache(p.partition, cache);
  PhaseMixtureWork work;
  PanelRadii radii;
  radii.fill(0.25);
  radii[6] = GetParam().radius;
  const PanelCompletion got = complete_panel_candidate(p.partition, nullptr, {}, {}, radii, {}, cache, work);
  EXPECT_EQ(got.kind, GetParam().kind);
  if (got.kind == PanelCompletion::Kind::Completed) {
    EXPECT_EQ(got.enclosure[0], (Enclosure{-0.25, 0.25}));
    EXPECT_EQ(got.enclosure[6], (Enclosure{-GetParam().radius, GetParam().radius}));
  }
  EXPECT_EQ(work, PhaseMixtureWork{});
}

// Negative zero counts as a zero radius and completes. A negative, NaN or infinite value in one
// moment is enough to refuse the panel.
INSTANTIATE_TEST_SUITE_P(PanelCandidates, NoComponents,
                         testing::Values(RadiiCase{"Finite", 0.5, PanelCompletion::Kind::Completed},
                                         RadiiCase{"NegativeZero", -0.0, PanelCompletion::Kind::Completed},
                                         RadiiCase{"Negative", -0.5, PanelCompletion::Kind::NotCompleted},
                                         RadiiCase{"NaN", std::nan(""), PanelCompletion::Kind::NotCompleted},
                                         RadiiCase{"Infinite", std::numeric_limits<double>::infinity(),
                                                   PanelCompletion::Kind::NotCompleted}),
                         [](const auto& info) { return info.param.name; });

TEST_F(Mixture, ComponentsWithoutAPanelStopTheProgram) {
  add(1.0, {{0.5, 0.0}});
  new_completion_cache(p.partition, cache);
  EXPECT_DEATH(complete_panel_candidate(p.partition, nullptr, {}, components, {}, tolerances, cache, work),
               "without a panel context");
}

TEST_F(Mixture, SilentComponentsGiveZeroBatchesAndUnusableSpansInvalidOnes) {
  add(1.0, {{0.5, 0.0}});
  // The component keeps its non-zero pair, so the zero batch below can come only from the flag.
  owned.back()->component.silent = true;
  add(1.0, {{0.5, 0.0}});
  const TaylorBatchSet batches = build_component_taylor_batches(components, 2, 0.1, 0.1);
  EXPECT_TRUE(batches[0].valid);
  for (const Enclosure& e : batches[0].coefficients) EXPECT_EQ(e, (Enclosure{0, 0}));
  ASSERT_TRUE(batches[1].valid);
  // Order 0 of 2 a cos(2 pi phi), order 1 of its derivative.
  EXPECT_TRUE(contains(batches[1].coefficients[0], Mp::cos(Mp(2.0) * Mp::pi() * Mp(0.1))));
  EXPECT_TRUE(contains(batches[1].coefficients[1],
                       Mp(-2.0) * Mp::pi() * Mp::sin(Mp(2.0) * Mp::pi() * Mp(0.1))));
  // One NaN end spoils the span for both components, the silent one included.
  const TaylorBatchSet unusable = build_component_taylor_batches(components, 2, 0.1, std::nan(""));
  EXPECT_FALSE(unusable[0].valid);
  EXPECT_FALSE(unusable[1].valid);
}

TEST_F(Mixture, CompletingAPanelDoesNotAllocate) {
  add_four();
  new_completion_cache(p.partition, cache);
  const SubIntervalContext& first = context(4, 0.0, 1.0);
  const SubIntervalContext& second = context(5, 0.25, 0.5);
  PanelRadii radii_a, radii_b;
  const auto ra = records(first, radii_a);
  const auto rb = records(second, radii_b);
  // Contexts and records are made before the scope opens, because the fixture's vectors allocate.
  // The three calls cover a panel that builds anchors, one that reuses them, and the plain route.
  test::AllocationScope scope;
  const PanelCompletion a = complete_panel_candidate(p.partition, &first, ra, components, radii_a, tolerances, cache, work);
  const PanelCompletion b = complete_panel_candidate(p.partition, &second, rb, components, radii_b, tolerances, cache, work);
  cache.valid = false;
  const PanelCompletion c = complete_panel_candidate(p.partition, &second, rb, components, radii_b, tolerances, cache, work);
  EXPECT_EQ(scope.allocations(), 0u);
  EXPECT_EQ(a.kind, PanelCompletion::Kind::Completed);
  EXPECT_EQ(b.kind, PanelCompletion::Kind::Completed);
  EXPECT_EQ(c.kind, PanelCompletion::Kind::Completed);
}

}  // namespace
}  // namespace velloran::synth
