/*
 * Checks the phase mixture integrator's contract: it returns 32 sub-intervals of eight moment
 * enclosures, or an error value, and it restarts the caller's counters on each call. Most tests
 * build a fixture and a node trajectory, spoil one input or limit, run the integrator on a counter
 * block that may already hold values, then compare the outcome and the counters. Numerical truth
 * comes from an external mpmath script fed one text line per case. The second half compares runs
 * that build their own kernel tables with runs handed prebuilt ones, and asserts first which route
 * the sample took, because a comparison on the wrong route would prove nothing. Helpers and
 * constants live in an unnamed namespace that is reopened halfway down.
 */
#include "synth-core/synth/phase_reconstruction/integration/mixture/integrator/phase_mixture_integrator.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>

#include "base/float_bits.hpp"
#include "mixture_fixture.hpp"
#include "synth-core/synth/phase_reconstruction/integration/moment_kernel_tables.hpp"
#include "synth-core/synth/phase_reconstruction/reconstruction_routines.hpp"
#include "test-support/counting_allocator.hpp"
#include "test-support/mpfr_reference.hpp"
#include "test-support/reference_program.hpp"

namespace velloran::synth {
namespace {

using dsp::testing::Mp;
using mixture_test::MixtureFixture;
using mixture_test::TrajectoryShape;
using F = PhaseMixtureFailure;
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Non-zero start values for the caller's counter block. A call that forgot to reset it would leave
// 7, 9 and 3 behind, which the comparisons with an empty PhaseMixtureWork would catch.
PhaseMixtureWork busy_counters() {
  PhaseMixtureWork w;
  w.candidate_panels = 7;
  w.zero_components = 9;
  w.reader_moment_fallbacks = 3;
  return w;
}

// The error expected for any refused input: index 0, the span 0.0 to 1.0 and counters at zero,
// since the refusal comes before any work is counted.
const PhaseMixtureIntegrationError kInvalid{F::InvalidTrajectory, 0, 0.0, 1.0, PhaseMixtureWork{}};

// One slot of the node array to overwrite. The 100 values are 20 nodes of five channels, so the
// index is 5 * node + channel; 5 * 12 + 2 = 62 is channel 2 of node 12.
struct NodeCase {
  const char* name;
  std::size_t index;  // into the 100 node values
  double value;
};

class UnusableNodes : public ::testing::TestWithParam<NodeCase> {
 protected:
  MixtureFixture fixture_{{3, 1}, {mixture_test::kSine}};
};

TEST_P(UnusableNodes, GiveInvalidTrajectoryWithZeroCounters) {
  NodeChannels5 nodes = mixture_test::trajectory(TrajectoryShape{});
  // A single bad value among 100 must be enough to refuse the whole sample, so the rest of the
  // trajectory stays usable.
  nodes.values[GetParam().index] = GetParam().value;
  PhaseMixtureWork work = busy_counters();
  const PartitionOutcome r = integrate_phase_mixture(mixture_test::request(), nodes, fixture_.source(), work);
  ASSERT_FALSE(r.has_value());
  // The error carries its own copy of the counters, so the copy and the caller's block are checked
  // separately.
  EXPECT_EQ(r.error(), kInvalid);
  EXPECT_EQ(work, PhaseMixtureWork{});
}

// The cases cover all five channels and reach both end nodes, 0 and 19, so a check that skipped a
// channel or stopped one node early would let a case through.
INSTANTIATE_TEST_SUITE_P(Nodes, UnusableNodes,
                         ::testing::Values(NodeCase{"NanPhase", 5 * 3 + 0, kNan},
                                           NodeCase{"InfiniteAmplitude", 5 * 12 + 2, kInf},
                                           NodeCase{"NegativeInfiniteFrequency", 5 * 0 + 4, -kInf},
                                           NodeCase{"NanMorphAtTheCurrentSample", 5 * 9 + 3, kNan},
                                           NodeCase{"NanPhaseOffset", 5 * 19 + 1, kNan}),
                         [](const auto& info) { return std::string(info.param.name); });

// The order indexes the component's bounds array, and the value replaces the bound found there.
struct BoundCase {
  const char* name;
  std::size_t order;
  double value;
};

class UnusableBounds : public ::testing::TestWithParam<BoundCase> {
 protected:
  MixtureFixture fixture_{{3, 1}, {mixture_test::kSine}};
};

// The first component's bounds are checked after the controls.
TEST_P(UnusableBounds, GiveInvalidTrajectoryWithZeroCounters) {
  // The bound is changed in place before source() is called. Googletest builds a new fixture for
  // each parameter, so the change does not reach the next case.
  fixture_.components()[0].bounds[GetParam().order] = GetParam().value;
  PhaseMixtureWork work = busy_counters();
  const NodeChannels5 nodes = mixture_test::trajectory(TrajectoryShape{});
  const PartitionOutcome r = integrate_phase_mixture(mixture_test::request(), nodes, fixture_.source(), work);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), kInvalid);
  EXPECT_EQ(work, PhaseMixtureWork{});
}

// NaN and infinity fail as non-finite, while -1.0 is finite and must be refused for its sign. The
// orders are spread out so that a check of just the first bound would not pass.
INSTANTIATE_TEST_SUITE_P(Bounds, UnusableBounds,
                         ::testing::Values(BoundCase{"NanOrderZero", 0, kNan}, BoundCase{"NegativeOrderSeven", 7, -1.0},
                                           BoundCase{"InfiniteOrderTwentyFour", 24, kInf}),
                         [](const auto& info) { return std::string(info.param.name); });

// -0 counts as 0: a silent frame whose bounds are all -0 integrates.
TEST(PhaseMixtureIntegrator, NegativeZeroBoundsAreUsable) {
  MixtureFixture fixture({3, 1}, {mixture_test::FrameShape{}});
  // The comparison -0.0 < 0.0 is false, so a test for negative bounds by value accepts these,
  // while one that looked at the sign bit would refuse them.
  fixture.components()[0].bounds.fill(-0.0);
  PhaseMixtureWork work;
  const NodeChannels5 nodes = mixture_test::trajectory(TrajectoryShape{});
  const PartitionOutcome r = integrate_phase_mixture(mixture_test::request(), nodes, fixture.source(), work);
  // The message is evaluated only when the check fails, so error() is not read on an outcome that
  // holds a value.
  EXPECT_TRUE(r.has_value()) << debug_text(r.error());
}

// Counters of a failure inside the partition are those of this call only.
TEST(PhaseMixtureIntegrator, CountersOfAPartitionFailureStartFromZero) {
  MixtureFixture fixture({3, 1}, {mixture_test::kSine});
  SourceRequest request = mixture_test::request();
  // Three panels cannot cover 32 sub-intervals, so the call gets past the input checks and then
  // runs out inside the partition.
  request.limits.max_candidate_panels = 3;
  PhaseMixtureWork work = busy_counters();
  // Starts above the limit of 3. Without a reset the budget would look spent from the outset, and
  // the reported count could not be 3.
  work.candidate_panels = 100;
  const NodeChannels5 nodes = mixture_test::trajectory(TrajectoryShape{});
  const PartitionOutcome r = integrate_phase_mixture(request, nodes, fixture.source(), work);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().failure, F::WorkBudgetExceeded);
  // Exactly the limit: the budget is used in full, and the panel that would exceed it is not
  // counted.
  EXPECT_EQ(r.error().work.candidate_panels, 3u);
  EXPECT_EQ(r.error().work.zero_components, 0u);
  EXPECT_EQ(r.error().work.reader_moment_fallbacks, 0u);
  // The counters inside the error and those in the caller's block must tell the same story after a
  // failure.
  EXPECT_EQ(r.error().work, work);
}

// The tolerance split fails before the carrier or the partition counts
// anything.
TEST(PhaseMixtureIntegrator, AnUnsplittableToleranceIsAccuracyNotMetForTheWholeSample) {
  MixtureFixture fixture({3, 1}, {mixture_test::kSine});
  TrajectoryShape affine;
  affine.curve = 0.0;
  affine.linear = true;
  // Curved and affine samples can take different routes through the integrator, so both are tried;
  // the failure has to be the same because it comes before the routes part.
  for (const TrajectoryShape& shape : {TrajectoryShape{}, affine}) {
    SourceRequest request = mixture_test::request();
    // A fraction of 1.0 gives one share the whole tolerance and leaves 1 - 1.0 = 0 for the other,
    // which no enclosure with a width can meet.
    request.limits.boundary_fraction = 1.0;
    PhaseMixtureWork work = busy_counters();
    const PartitionOutcome r =
        integrate_phase_mixture(request, mixture_test::trajectory(shape), fixture.source(), work);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), (PhaseMixtureIntegrationError{F::AccuracyNotMet, 0, 0.0, 1.0, PhaseMixtureWork{}}));
  }
}

// A trajectory with the frames it reads. The weights run parallel to the frames and are written by
// hand, so they must be changed together with the shape's position.
struct ReferenceCase {
  const char* name;
  std::vector<mixture_test::FrameShape> frames;
  TrajectoryShape shape;
  // Frame weights at the constant morph position.
  std::vector<double> weights;
};

// Writes one case as a line for the reference script: 20 values of channel 0, 20 of channel 2,
// then for each frame its weight, its pair count and its pairs. Hex floats carry each double
// without rounding, so the script integrates the same input as the integrator. The count is
// written as a hex float too, so every word parses alike; a count of 2 becomes 0x1p+1.
std::string reference_line(const MixtureFixture& fixture, const ReferenceCase& c, const NodeChannels5& nodes) {
  std::string line;
  // Channel 3, the morph position, is not sent: it is constant in these cases and reaches the
  // script through the frame weights.
  for (std::size_t channel : {0u, 2u}) {
    for (std::size_t r = 0; r < 20; ++r) line += fmt::format("{:a} ", nodes.values[5 * r + channel]);
  }
  for (std::size_t f = 0; f < c.frames.size(); ++f) {
    const auto& pairs = fixture.pairs(0, f);
    line += fmt::format("{:a} {:a}", c.weights[f], static_cast<double>(pairs.size()));
    for (const dsp::HarmonicPair& p : pairs) line += fmt::format(" {:a} {:a}", p.a, p.b);
    line += ' ';
  }
  line += '\n';
  return line;
}

// Single-harmonic and two-frame mixtures along curved phases, and a
// two-frame mixture along an affine one: every sub-interval moment encloses
// mpmath's integral of the harmonic mixture along the interpolated
// trajectory.
TEST(PhaseMixtureIntegrator, SubIntervalMomentsHoldTheMpmathIntegrals) {
  TrajectoryShape single;
  single.amp_slope = 0.02;
  TrajectoryShape two_frames;
  two_frames.p0 = 0.37;
  two_frames.slope = 0.21;
  two_frames.curve = -0.004;
  two_frames.position = 0.25;
  TrajectoryShape affine;
  // 13/16, and the slope below is 5/32. Both are exact in binary, so p0 plus a small whole
  // multiple of the slope has no rounding error and the phases can lie exactly on a line.
  affine.p0 = 0.8125;
  affine.slope = 0.15625;
  affine.curve = 0.0;
  affine.amp = 0.5;
  affine.position = 0.5;
  affine.linear = true;
  // With two frames the weights are 1 - position and position: 0.25 gives 0.75 and 0.25, and 0.5
  // gives equal halves.
  const std::vector<ReferenceCase> cases{
      {"SingleHarmonic", {mixture_test::kSine}, single, {1.0}},
      {"TwoFrames", {mixture_test::kSine, mixture_test::kTwoHarmonics}, two_frames, {0.75, 0.25}},
      {"TwoFramesAffine", {mixture_test::kSine, mixture_test::kTwoHarmonics}, affine, {0.5, 0.5}},
  };
  // Held by pointer, so a fixture keeps its address when the vector grows.
  std::vector<std::unique_ptr<MixtureFixture>> fixtures;
  // Per case: the plain and the packed enclosure kernels.
  std::vector<std::array<PartitionResult, 2>> results;
  std::string input;
  for (const ReferenceCase& c : cases) {
    fixtures.push_back(std::make_unique<MixtureFixture>(std::vector<std::uint64_t>{3, 1}, c.frames));
    const NodeChannels5 nodes = mixture_test::trajectory(c.shape);
    results.emplace_back();
    for (bool packed : {false, true}) {
      SourceRequest request = mixture_test::request();
      request.packed_kernels = packed;
      PhaseMixtureWork work;
      const PartitionOutcome r = integrate_phase_mixture(request, nodes, fixtures.back()->source(), work);
      ASSERT_TRUE(r.has_value()) << c.name << " packed " << packed << ": " << debug_text(r.error());
      results.back()[packed ? 1 : 0] = *r;
    }
    input += reference_line(*fixtures.back(), c, nodes);
  }
  // The script runs once for all cases, since starting an interpreter and loading mpmath per case
  // would be slow. It must answer in the order read below, by case, sub-interval and moment: 3 *
  // 32 * 8 = 768 words.
  const test::ProgramRun run = test::run_program(
      test::shell_quote(VELLORAN_SYSTEM_PYTHON) + " " + test::shell_quote(VELLORAN_PARTITION_REFERENCE_SCRIPT), input);
  ASSERT_TRUE(run.succeeded()) << run.output;
  std::istringstream words(run.output);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    for (std::size_t n = 0; n < 32; ++n) {
      for (std::size_t m = 0; m < 8; ++m) {
        std::string w;
        // Output that is too short ends the test here instead of comparing against an empty word.
        ASSERT_TRUE(static_cast<bool>(words >> w));
        for (const PartitionResult& result : results[i]) {
          const Enclosure& e = result.intervals[n].moments[m];
          // The word goes to Mp as text and not through a double, whose rounding could move the
          // reference across the edge of a narrow enclosure.
          EXPECT_TRUE(dsp::testing::contains(e, Mp(w)))
              << cases[i].name << " sub-interval " << n << " moment " << m << ": [" << e.lo << ", " << e.hi
              << "] vs " << w;
          // Containment alone would also pass for a uselessly wide enclosure, so the radius is
          // limited as well.
          EXPECT_LE(result.intervals[n].radii[m], 1e-6);
        }
      }
    }
  }
}

TEST(PhaseMixtureIntegrator, DoesNotAllocate) {
  MixtureFixture fixture({3, 1}, {mixture_test::kSine, mixture_test::kTwoHarmonics});
  TrajectoryShape curved;
  curved.position = 0.4;
  TrajectoryShape affine = curved;
  affine.curve = 0.0;
  affine.linear = true;
  const SourceRequest request = mixture_test::request();
  for (const TrajectoryShape& shape : {curved, affine}) {
    const NodeChannels5 nodes = mixture_test::trajectory(shape);
    PhaseMixtureWork work;
    // Process-wide constants are built on first use.
    ASSERT_TRUE(integrate_phase_mixture(request, nodes, fixture.source(), work).has_value());
    // Counting starts after the warm-up call. fixture.source() runs inside the scope too, so it
    // must not allocate either if the count is to stay at 0.
    test::AllocationScope scope;
    const PartitionOutcome r = integrate_phase_mixture(request, nodes, fixture.source(), work);
    EXPECT_EQ(scope.allocations(), 0u) << shape.linear;
    EXPECT_TRUE(r.has_value());
  }
}

// Random and adversarial trajectories and limits: every outcome is a result
// within the tolerance or an error value.
TEST(PhaseMixtureIntegrator, AdversarialTrajectoriesGiveAResultOrAnError) {
  MixtureFixture fixture({3, 1}, {mixture_test::kSine, mixture_test::kTwoHarmonics});
  const double specials[] = {kNan, kInf, -kInf, 1e300, -1e300, 5e-324, 0.0, 1e15};
  const double tolerances[] = {1e-6, 1e-300, 1.0, kInf, kNan};
  const double fractions[] = {0.25, 0.0, 1.0, -1.0, kNan};
  const std::uint8_t depths[] = {0, 1, 6, 255};
  // A fixed seed makes each trial repeatable from the number printed on failure. It must not be
  // zero, because the xorshift steps below map 0 to 0. Adding or moving a draw changes all the
  // values drawn after it.
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  const auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  std::size_t results = 0;
  for (int trial = 0; trial < 48; ++trial) {
    TrajectoryShape shape;
    shape.slope = static_cast<double>(next() % 2000) / 1000.0 - 1.0;
    shape.curve = static_cast<double>(next() % 200) / 1000.0 - 0.1;
    // Runs from -0.2 to 1.199, so some positions fall outside 0 to 1 on either side; a draw of 100
    // gives -0.1.
    shape.position = static_cast<double>(next() % 1400) / 1000.0 - 0.2;
    shape.frequency = static_cast<double>(next() % 2000000) - 50000.0;
    NodeChannels5 nodes = mixture_test::trajectory(shape);
    const std::size_t spoiled = next() % 4;
    // Spoils up to three slots, and two draws may hit the same one. With no spoiled slot a trial
    // can still fail through its slope or its limits.
    for (std::size_t s = 0; s < spoiled; ++s) nodes.values[next() % 100] = specials[next() % 8];
    // Drawn independently of the curve, so the flag may claim a linear phase for nodes that bend.
    // The slope below can disagree with the nodes in the same way.
    nodes.linear_phase = next() % 2;
    nodes.phase_slope = next() % 3 == 0 ? specials[next() % 8] : shape.slope;
    SourceRequest request = mixture_test::request();
    request.limits.tolerance = tolerances[next() % 5];
    request.limits.boundary_fraction = fractions[next() % 5];
    request.limits.max_candidate_panels = static_cast<std::uint32_t>(next() % 600);
    request.limits.component_budget = static_cast<std::uint32_t>(next() % 600);
    request.limits.max_boundary_panels = static_cast<std::uint32_t>(next() % 20);
    request.limits.max_depth = depths[next() % 4];
    request.packed_kernels = next() % 2 == 1;
    PhaseMixtureWork work = busy_counters();
    const PartitionOutcome r = integrate_phase_mixture(request, nodes, fixture.source(), work);
    if (r.has_value()) {
      ++results;
      for (const SubIntervalResult& s : r->intervals) {
        for (std::size_t m = 0; m < 8; ++m) {
          EXPECT_TRUE(std::isfinite(s.moments[m].lo) && std::isfinite(s.moments[m].hi)) << trial;
          // For a NaN tolerance this comparison is false, so returning a result there fails the
          // test; with an infinite tolerance any finite radius passes.
          EXPECT_LE(s.radii[m], request.limits.tolerance) << trial;
        }
      }
    } else {
      EXPECT_LE(static_cast<int>(r.error().failure), 8) << trial;
      // Sub-intervals are numbered 0 to 31, so 32 is one past the last and is still accepted here.
      EXPECT_LE(r.error().interval_index, 32u) << trial;
      if (r.error().failure == F::InvalidTrajectory) {
        EXPECT_EQ(r.error().work, PhaseMixtureWork{}) << trial;
      }
    }
  }
  // The number of successes goes to the test report for information; the test sets no minimum.
  RecordProperty("results", static_cast<int>(results));
}

TEST(CheckedMixture, RefusesNonFiniteCoefficientsBeforeAnyWork) {
  MixtureFixture fixture({3, 1}, {mixture_test::kSine});
  const NodeChannels5 nodes = mixture_test::trajectory(TrajectoryShape{});
  for (double bad : {kNan, kInf, -kInf}) {
    // Each round overwrites the same bound, so exactly one coefficient is bad at a time.
    fixture.components()[0].bounds[11] = bad;
    PhaseMixtureWork work = busy_counters();
    const PartitionOutcome r = integrate_checked_mixture(mixture_test::request(), nodes, fixture.source(), work);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), kInvalid);
    EXPECT_EQ(work, PhaseMixtureWork{});
  }
}

TEST(CheckedMixture, ForwardsOnePassUnchanged) {
  MixtureFixture fixture({3, 1}, {mixture_test::kSine});
  const NodeChannels5 nodes = mixture_test::trajectory(TrajectoryShape{});
  PhaseMixtureWork direct_work;
  const PartitionOutcome direct = integrate_phase_mixture(mixture_test::request(), nodes, fixture.source(), direct_work);
  PhaseMixtureWork checked_work;
  const PartitionOutcome checked =
      integrate_checked_mixture(mixture_test::request(), nodes, fixture.source(), checked_work);
  ASSERT_TRUE(direct.has_value());
  ASSERT_TRUE(checked.has_value());
  EXPECT_EQ(checked_work, direct_work);
  EXPECT_EQ(checked->candidate_panels, direct->candidate_panels);
  for (std::size_t n = 0; n < 32; ++n) {
    // Compares raw bytes, so 0.0 and -0.0 count as different and any padding takes part. The
    // checked entry point must hand the result on without recomputing or rounding it.
    EXPECT_EQ(std::memcmp(&checked->intervals[n], &direct->intervals[n], sizeof(SubIntervalResult)), 0) << n;
  }
  // A failing pass comes back as the same error.
  SourceRequest starved = mixture_test::request();
  starved.limits.component_budget = 0;
  const PartitionOutcome a = integrate_phase_mixture(starved, nodes, fixture.source(), direct_work);
  const PartitionOutcome b = integrate_checked_mixture(starved, nodes, fixture.source(), checked_work);
  ASSERT_FALSE(a.has_value());
  ASSERT_FALSE(b.has_value());
  EXPECT_EQ(a.error(), b.error());
}

}  // namespace
}  // namespace velloran::synth

namespace velloran::synth {
namespace {

// Compares bit patterns instead of values, since == would treat 0.0 and -0.0 as equal and a NaN as
// different from itself.
bool same_enclosure(const Enclosure& a, const Enclosure& b) {
  return base::same_bits(a.lo, b.lo) && base::same_bits(a.hi, b.hi);
}

// Midpoints and radii are stored beside the enclosures and could drift on their own, so they are
// compared too, along with the sub-interval's own panel count.
bool same_sub_interval(const SubIntervalResult& a, const SubIntervalResult& b) {
  for (std::size_t m = 0; m < 8; ++m) {
    if (!same_enclosure(a.moments[m], b.moments[m]) || !base::same_bits(a.midpoints[m], b.midpoints[m]) ||
        !base::same_bits(a.radii[m], b.radii[m])) {
      return false;
    }
  }
  return a.candidate_panels == b.candidate_panels;
}

// The fixture's source entry, reading the given kernel tables.
std::array<PhaseMixtureSourceEntry, 1> with_tables(const MixtureFixture& fixture, const MomentKernelTables& tables) {
  PhaseMixtureSourceEntry entry = fixture.entry();
  // The entry keeps a pointer, so the tables must outlive every call that uses the returned array.
  entry.kernel_tables = &tables;
  return {entry};
}

// Told apart by the admission counter: Reader means all 32 sub-intervals were admitted by the
// affine reader, Partition means none were.
enum class Route : std::uint8_t { Reader, Partition };

struct SharedTablesCase {
  const char* name;
  TrajectoryShape shape;
  // Helps decide the route: the affine shape at position 0.4 goes to the reader at 1.0 but to the
  // partition at 1e-6.
  double tolerance;
  // The route the sample must take, so the comparison reads the tables.
  Route route;
};

// Googletest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. Without it a failing parameter would be printed as raw bytes.
void PrintTo(const SharedTablesCase& c, std::ostream* os) { *os << c.name; }

// Sets both the zero curve and the linear flag, because the flag is separate from the node values
// and is not derived from them.
TrajectoryShape affine_shape(double position, double frequency) {
  TrajectoryShape s;
  s.curve = 0.0;
  s.linear = true;
  s.position = position;
  s.frequency = frequency;
  return s;
}

TrajectoryShape curved_shape(double position, double frequency) {
  TrajectoryShape s;
  s.position = position;
  s.frequency = frequency;
  return s;
}

class SharedKernelTables : public ::testing::TestWithParam<SharedTablesCase> {
 protected:
  // Two frames let the position choose the mixture: 0.0 puts all the weight on the first, while
  // 0.4 mixes them 0.6 to 0.4.
  MixtureFixture fixture_{{3, 1}, {mixture_test::kSine, mixture_test::kTwoHarmonics}};
};

// Tables built once for an instrument hold the values each call would build
// for itself: every bit of the outcome and every counter agree.
TEST_P(SharedKernelTables, GiveTheOutcomeOfTablesBuiltPerCall) {
  // Filled once and used for both kernel settings, so the second pass also shows that the first
  // left the tables fit for reuse.
  MomentKernelTables tables;
  fill_moment_kernel_tables(tables);
  const std::array<PhaseMixtureSourceEntry, 1> shared = with_tables(fixture_, tables);
  const NodeChannels5 nodes = mixture_test::trajectory(GetParam().shape);
  for (const bool packed : {false, true}) {
    SourceRequest request = mixture_test::request(GetParam().tolerance);
    request.packed_kernels = packed;
    PhaseMixtureWork own_work;
    const PartitionOutcome own = integrate_phase_mixture(request, nodes, fixture_.source(), own_work);
    PhaseMixtureWork shared_work;
    const PartitionOutcome with_shared = integrate_phase_mixture(request, nodes, shared, shared_work);
    ASSERT_TRUE(own.has_value()) << debug_text(own.error());
    ASSERT_TRUE(with_shared.has_value()) << debug_text(with_shared.error());
    // Guards the comparison below: if a change in admission sent the sample down the other route,
    // the two runs could agree without reading the tables this case is meant to cover.
    if (GetParam().route == Route::Reader) {
      EXPECT_EQ(own_work.reader_affine_admitted_intervals, 32u);
    } else {
      EXPECT_EQ(own_work.reader_affine_admitted_intervals, 0u);
      EXPECT_GE(own_work.candidate_panels, 32u);
    }
    EXPECT_EQ(shared_work, own_work) << packed;
    EXPECT_EQ(with_shared->candidate_panels, own->candidate_panels);
    for (std::size_t n = 0; n < 32; ++n) {
      EXPECT_TRUE(same_sub_interval(with_shared->intervals[n], own->intervals[n])) << packed << " " << n;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Samples, SharedKernelTables,
    // The cell reader admits only a loose tolerance over this mixture; at a
    // tight one the affine sample goes to the partition too.
    ::testing::Values(SharedTablesCase{"AffineOneComponent", affine_shape(0.0, 440.0), 1.0, Route::Reader},
                      SharedTablesCase{"AffineBetweenFrames", affine_shape(0.4, 440.0), 1.0, Route::Reader},
                      SharedTablesCase{"AffineTight", affine_shape(0.4, 440.0), 1e-6, Route::Partition},
                      SharedTablesCase{"CurvedOneComponent", curved_shape(0.0, 440.0), 1e-6, Route::Partition},
                      SharedTablesCase{"CurvedBetweenFrames", curved_shape(0.4, 440.0), 1e-6, Route::Partition}),
    [](const auto& info) { return std::string(info.param.name); });

// Handed tables are read, not rebuilt: a whole-span table that failed to
// build leaves every sub-interval to be split, and Gauss rows without weight
// change what the cell reader reads on a cell's exact retry (rows an
// instrument built read there as the call's own).
TEST(SharedKernelTablesRead, TheIntegrationReadsTheTablesItIsHanded) {
  MixtureFixture fixture({3, 1}, {mixture_test::kSine});

  MomentKernelTables weightless;
  fill_moment_kernel_tables(weightless);
  // Must follow the fill, which would otherwise overwrite the zeros. The rest of the tables stays
  // as built, so a difference in the outcome can come only from the weights.
  weightless.gauss_rows.rule->weights.fill({0.0, 0.0});
  const NodeChannels5 affine = mixture_test::trajectory(affine_shape(0.0, 440.0));
  // Just above the admission radius of this sample: the plain-double cells
  // miss it by their quadrature error, so half the sub-intervals are read
  // again with the Gauss rows.
  const SourceRequest edge = mixture_test::request(0x1.9999999999e21p-4);
  PhaseMixtureWork work;
  const PartitionOutcome own = integrate_phase_mixture(edge, affine, fixture.source(), work);
  ASSERT_TRUE(own.has_value());
  ASSERT_EQ(work.reader_affine_admitted_intervals, 32u);
  ASSERT_GT(work.reader_moment_fallbacks, 0u) << "no cell was read with the Gauss rows";
  // Those reads agree bit for bit with rows the instrument built.
  MomentKernelTables built;
  fill_moment_kernel_tables(built);
  PhaseMixtureWork built_work;
  const PartitionOutcome same = integrate_phase_mixture(edge, affine, with_tables(fixture, built), built_work);
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(built_work, work);
  for (std::size_t n = 0; n < 32; ++n) EXPECT_TRUE(same_sub_interval(same->intervals[n], own->intervals[n])) << n;
  const PartitionOutcome read = integrate_phase_mixture(edge, affine, with_tables(fixture, weightless), work);
  std::size_t changed = 0;
  if (read) {
    for (std::size_t n = 0; n < 32; ++n) changed += same_sub_interval(read->intervals[n], own->intervals[n]) ? 0 : 1;
  }
  // Either a failure or one changed sub-interval proves that the zeroed weights were read. An
  // identical outcome would mean the call had built rows of its own.
  EXPECT_TRUE(!read || changed > 0);

  MomentKernelTables failed;
  // Using up the once flag here makes a later call_once on it skip its build, so the failed state
  // stays in place. Setting the state alone would let that build replace it.
  std::call_once(failed.projection.once, [&] {
    failed.projection.state = kTableFailed;
    failed.projection.failure = F::NonfiniteEnclosure;
  });
  const NodeChannels5 curved = mixture_test::trajectory(curved_shape(0.0, 440.0));
  const SourceRequest tight = mixture_test::request();
  PhaseMixtureWork own_work;
  ASSERT_TRUE(integrate_phase_mixture(tight, curved, fixture.source(), own_work).has_value());
  // One panel for each of the 32 sub-intervals: with a working table none has to be split, which
  // gives the baseline for the comparison below.
  EXPECT_EQ(own_work.candidate_panels, 32u);
  // The outcome of this run is dropped because the counters are enough: whether it succeeds or
  // fails, splitting must push the panel count above 32.
  PhaseMixtureWork failed_work;
  (void)integrate_phase_mixture(tight, curved, with_tables(fixture, failed), failed_work);
  EXPECT_GT(failed_work.candidate_panels, own_work.candidate_panels);
}

}  // namespace
}  // namespace velloran::synth
