/*
 * Checks the affine harmonic integrator against high-precision reference integrals and against its
 * own rules for declining, failing and counting work. An AffineCase gives the phase, the harmonic
 * pairs and the gains; CarrierRun turns it into the integrator's input, while reference() writes
 * the same numbers as text for the reference run. The answer is Computed, Declined or Failed, with
 * eight moment enclosures per sub-interval, and the call adds to the PhaseMixtureWork it is
 * handed. Those counters are checked too, so a run starts from fresh ones unless a test presets
 * them.
 */
#include "synth-core/synth/phase_reconstruction/integration/affine/affine_harmonics.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "../panel_fixture.hpp"
#include "test-support/counting_allocator.hpp"
#include "test-support/mpfr_reference.hpp"

namespace velloran::synth {
namespace {

using dsp::testing::Mp;
using panel_test::OwnedComponent;
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// One affine read: the phase at sub-interval p, position x, is
// u + slope (p + x) / 32 = p0 + slope ((p + x) / 32 - 1/2) with p0 = u + slope / 2.
struct AffineCase {
  double p0;
  double slope;
  std::vector<std::vector<dsp::HarmonicPair>> components;
  std::vector<double> gains;
};

// Owns what the input refers to, so it has to outlive the integrate call. The components sit
// behind unique_ptr because the carrier entries hold their addresses: when owned grows, the
// pointers move but the objects stay where they are.
struct CarrierRun {
  std::vector<std::unique_ptr<OwnedComponent>> owned;
  std::vector<CarrierComponent> components;
  AffineHarmonicsInput input;

  CarrierRun(const AffineCase& c, double tolerance, std::uint64_t begin = 0, std::uint64_t end = 32) {
    for (std::size_t j = 0; j < c.components.size(); ++j) {
      owned.push_back(std::make_unique<OwnedComponent>(c.components[j]));
      components.push_back({&owned.back()->component, {c.gains[j], c.gains[j]}});
    }
    input.tolerance = tolerance;
    input.mixture_bound = 1.0;
    // Steps back from the mid-interval phase to the phase at p = 0, x = 0. For kTwoFrames this is
    // 0.125 - 1.5 = -1.375, and adding slope / 2 gives 0.125 again.
    const double u = c.p0 - 0.5 * c.slope;  // exact for the cases below
    input.carrier = {{u, u}, c.slope, 1.0};
    input.components = components;
    input.begin = begin;
    input.end = end;
  }
};

// The exact moments of the listed sub-intervals of every case, one mpmath run.
std::vector<std::array<Mp, 8>> reference(const std::vector<std::pair<const AffineCase*, std::uint64_t>>& rows) {
  std::string input;
  for (const auto& [c, p] : rows) {
    // Hexadecimal floats carry the doubles over bit for bit; a shortened decimal text could shift
    // the reference integral. A row is one line: this head, then for each component its gain, its
    // pair count and its pairs.
    input += fmt::format("{} {:a} {:a} {:a} {:a} {:a}", p, 0.0, 1.0, c->p0, c->slope, 1.0);
    for (std::size_t j = 0; j < c->components.size(); ++j) {
      input += fmt::format(" {:a} {}", c->gains[j], c->components[j].size());
      for (const auto& pr : c->components[j]) input += fmt::format(" {:a} {:a}", pr.a, pr.b);
    }
    input += "\n";
  }
  return panel_test::reference_panel_moments(input, rows.size());
}

const AffineCase kSingleHarmonic{0.3, 0.5, {{{0.5, -0.25}}}, {0.8}};
// Two frames of one level crossfaded: two components with their gains.
const AffineCase kTwoFrames{0.125, 3.0, {{{0.4, 0.1}, {0.0, 0.2}, {-0.1, 0.05}}, {{0.3, -0.2}, {0.1, 0.0}}}, {0.25, 0.75}};
// With slope 0 the start phase equals p0, so the phase stays at 0.7 across the whole sample
// interval.
const AffineCase kStill{0.7, 0.0, {{{0.25, 0.5}, {0.125, 0.0}}}, {1.0}};

TEST(AffineHarmonics, SubIntervalMomentsContainMpmathIntegrals) {
  const std::vector<const AffineCase*> cases{&kSingleHarmonic, &kTwoFrames, &kStill};
  const std::uint64_t picks[] = {0, 5, 31};
  std::vector<std::pair<const AffineCase*, std::uint64_t>> rows;
  for (const AffineCase* c : cases) {
    // Rows go in by case, then by pick. The checking loops below walk in the same order and
    // advance row once per pick, so exact[row] belongs to the enclosure at hand; three cases with
    // three picks give nine rows.
    for (std::uint64_t p : picks) rows.emplace_back(c, p);
  }
  const auto exact = reference(rows);
  std::size_t row = 0;
  for (const AffineCase* c : cases) {
    CarrierRun run(*c, 1e-9);
    PhaseMixtureWork work;
    const AffineHarmonicsAnswer a = integrate_affine_harmonics(run.input, work);
    ASSERT_EQ(a.kind, AffineHarmonicsKind::Computed);
    for (std::uint64_t p : picks) {
      for (std::size_t m = 0; m < 8; ++m) {
        const Enclosure& got = a.moments[p][m];
        EXPECT_TRUE(dsp::testing::contains(got, exact[row][m]))
            << "slope " << c->slope << " sub-interval " << p << " moment " << m << ": [" << got.lo << ", " << got.hi
            << "] vs " << exact[row][m].to_double();
        // Containment alone would also accept a uselessly wide enclosure, so the width is held to
        // the tolerance given to the run.
        EXPECT_LT(got.hi - got.lo, 1e-9);
      }
      ++row;
    }
    EXPECT_GT(work.affine_harmonics, 0u);
    // A still phase needs no series: its kernel is exact.
    if (c->slope != 0.0) {
      EXPECT_GT(work.affine_series_terms, 0u);
    }
  }
}

TEST(AffineHarmonics, StillPhaseGivesEverySubIntervalTheSameContribution) {
  CarrierRun run(kStill, 1e-9);
  PhaseMixtureWork work;
  const AffineHarmonicsAnswer a = integrate_affine_harmonics(run.input, work);
  ASSERT_EQ(a.kind, AffineHarmonicsKind::Computed);
  for (std::size_t p = 1; p < 32; ++p) {
    for (std::size_t m = 0; m < 8; ++m) {
      // The rotation by (1, 0) only grows the radius by rounding.
      EXPECT_NEAR(a.moments[p][m].lo, a.moments[0][m].lo, 1e-12);
      EXPECT_NEAR(a.moments[p][m].hi, a.moments[0][m].hi, 1e-12);
    }
  }
}

// The comparison from sub-interval 5 on is exact, without a margin. It needs the late run to carry
// its rotation through sub-intervals 0 to 4 with the same rounding as the whole run; a direct jump
// to 5 could differ in the last bits. The phase moves by 3 / 32 = 0.09375 cycles per sub-interval.
TEST(AffineHarmonics, LaterBeginLeavesEarlierSubIntervalsZeroButStillRotates) {
  CarrierRun whole(kTwoFrames, 1e-9);
  CarrierRun late(kTwoFrames, 1e-9, 5, 32);
  PhaseMixtureWork w1, w2;
  const AffineHarmonicsAnswer a = integrate_affine_harmonics(whole.input, w1);
  const AffineHarmonicsAnswer b = integrate_affine_harmonics(late.input, w2);
  ASSERT_EQ(a.kind, AffineHarmonicsKind::Computed);
  ASSERT_EQ(b.kind, AffineHarmonicsKind::Computed);
  for (std::size_t p = 0; p < 5; ++p) {
    for (std::size_t m = 0; m < 8; ++m) {
      EXPECT_EQ(b.moments[p][m].lo, 0.0);
      EXPECT_EQ(b.moments[p][m].hi, 0.0);
    }
  }
  for (std::size_t p = 5; p < 32; ++p) {
    for (std::size_t m = 0; m < 8; ++m) {
      EXPECT_EQ(b.moments[p][m].lo, a.moments[p][m].lo);
      EXPECT_EQ(b.moments[p][m].hi, a.moments[p][m].hi);
    }
  }
}

// With both gains at zero the ends must be exactly 0.0, not a tiny interval around it, and the
// counters must still equal default-constructed ones.
TEST(AffineHarmonics, ZeroAmplitudeCountsNoHarmonic) {
  AffineCase silent = kTwoFrames;
  silent.gains = {0.0, 0.0};
  CarrierRun run(silent, 1e-9);
  PhaseMixtureWork work;
  const AffineHarmonicsAnswer a = integrate_affine_harmonics(run.input, work);
  ASSERT_EQ(a.kind, AffineHarmonicsKind::Computed);
  for (const MomentVector& m : a.moments) {
    for (const Enclosure& e : m) {
      EXPECT_EQ(e.lo, 0.0);
      EXPECT_EQ(e.hi, 0.0);
    }
  }
  EXPECT_EQ(work, PhaseMixtureWork{});
}

struct DeclineCase {
  const char* name;
  double tolerance;
  double slope;
  double amplitude;
  double mixture_bound;
};

class AffineHarmonicsDeclines : public ::testing::TestWithParam<DeclineCase> {};

TEST_P(AffineHarmonicsDeclines, BeforeAnyHarmonic) {
  const DeclineCase& d = GetParam();
  CarrierRun run(kSingleHarmonic, d.tolerance);
  // CarrierRun has already derived the start phase from the finite slope, 0.3 - 0.25 = 0.05.
  // Replacing the slope here therefore keeps the start phase finite, and a bad slope is the sole
  // reason to decline.
  run.input.carrier.phase_slope = d.slope;
  run.input.carrier.amplitude = d.amplitude;
  run.input.mixture_bound = d.mixture_bound;
  PhaseMixtureWork work;
  EXPECT_EQ(integrate_affine_harmonics(run.input, work).kind, AffineHarmonicsKind::Declined);
  EXPECT_EQ(work.affine_harmonics, 0u);
}

// The product 1e308 * 10.0 leaves the double range and becomes infinity.
INSTANTIATE_TEST_SUITE_P(Cases, AffineHarmonicsDeclines,
                         ::testing::Values(DeclineCase{"ZeroTolerance", 0.0, 0.5, 1.0, 1.0},
                                           DeclineCase{"NanTolerance", kNan, 0.5, 1.0, 1.0},
                                           DeclineCase{"InfiniteSlope", 1e-9, 1e308 * 10.0, 1.0, 1.0},
                                           DeclineCase{"NanSlope", 1e-9, kNan, 1.0, 1.0},
                                           DeclineCase{"InfiniteMixtureBound", 1e-9, 0.5, 1.0, 1e308 * 10.0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AffineHarmonics, ExhaustedCountersFailAtBegin) {
  // One counter at a time is preset to the largest 32-bit value, so nothing more can be added to
  // it without wrapping. Beginning at 3 lets the reported index be told apart from a default 0;
  // the ends 0 and 1 stand for the whole sub-interval.
  for (const bool terms : {false, true}) {
    CarrierRun run(kTwoFrames, 1e-9, 3, 32);
    PhaseMixtureWork work;
    (terms ? work.affine_series_terms : work.affine_harmonics) = 4294967295u;
    const AffineHarmonicsAnswer a = integrate_affine_harmonics(run.input, work);
    ASSERT_EQ(a.kind, AffineHarmonicsKind::Failed) << terms;
    EXPECT_EQ(a.error.failure, PhaseMixtureFailure::WorkBudgetExceeded);
    EXPECT_EQ(a.error.interval_index, 3u);
    EXPECT_EQ(a.error.begin, 0.0);
    EXPECT_EQ(a.error.end, 1.0);
    EXPECT_EQ(a.error.work, work);
  }
}

TEST(AffineHarmonics, HugePhasesNeverStopAndDoNotAllocate) {
  CarrierRun run(kTwoFrames, 1e-9);
  // Doubles from 2^52 = 4503599627370496 upward are whole numbers, so the third phase has no
  // fraction left once stored. Computed and Declined are both accepted for these phases.
  const double phases[] = {1e300, -1e300, 4503599627370497.5, kNan};
  // Opened after run has filled its vectors, so the fixture's own allocations are not counted.
  velloran::test::AllocationScope scope;
  for (const double u : phases) {
    run.input.carrier.start_phase = {u, u};
    PhaseMixtureWork work;
    const AffineHarmonicsAnswer a = integrate_affine_harmonics(run.input, work);
    EXPECT_NE(a.kind, AffineHarmonicsKind::Failed) << u;
  }
  EXPECT_EQ(scope.allocations(), 0u);
}

TEST(DistanceBound, SumsTheFarthestEnds) {
  // From 0.75 the farthest end of [0.5, 1] is 0.25 away, and from 0 the farthest end of [-0.25, 0]
  // is also 0.25 away, which sums to 0.5. The bound may be rounded up but must not fall below that
  // sum.
  const DistanceBound d = distance_bound({0.5, 1.0}, {-0.25, 0.0}, 0.75, 0.0);
  EXPECT_TRUE(d.ok);
  EXPECT_GE(d.bound, 0.5);
  EXPECT_LT(d.bound, 0.5 + 1e-15);
  EXPECT_FALSE(distance_bound({0.5, 1.0}, {0.0, 0.0}, kNan, 0.0).ok);
}

}  // namespace
}  // namespace velloran::synth
