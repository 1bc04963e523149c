// The moment form of the wavetable node: construction from the prepared
// resources, the checked step's refusals (no mixture, rate mismatch,
// flush-to-zero or denormals-are-zero) as values that leave the node alone,
// the dispatcher's checked path (failure returned, outputs untouched), the
// plain step's refusal, restarts, checkpoint twins and work totals.

#include <array>
#include <vector>

#include <gtest/gtest.h>

#include "base/float_bits.hpp"
#include "support/moment_fixture.hpp"
#include "synth-core/synth/modular/nodes/node_checkpoint.hpp"
#include "synth-core/synth/modular/nodes/node_runtime.hpp"
#include "synth-core/synth/modular/parameter/parameter_catalogue.hpp"
#include "test-support/counting_allocator.hpp"
#include "test-support/scoped_mxcsr.hpp"

namespace velloran::synth {
namespace {

using test::moment_fixture;

// Starts from the catalogue defaults and fixes the three values the tests count on: the level
// scales the output, the position adds to input 4 (0.25 + 0.5 = 0.75), and the start phase becomes
// the first running phase.
std::vector<float> wavetable_controls() {
  std::vector<float> c;
  for (const ParameterDescriptor& d : list_node_parameters(NodeKind::wavetable(3))) c.push_back(d.default_value);
  c[3] = 0.8f;   // level
  c[4] = 0.25f;  // frame position
  c[5] = 0.5f;   // start phase
  return c;
}

// Law 2 selects the moment form. Law 1 is refused for this kind of node, and a node that leaves
// the field alone gets a different form whose state can't be exchanged with this one.
CompiledNode moment_node(const std::vector<float>& c) {
  CompiledNode node;
  node.kind = NodeKind::wavetable(3);
  node.phase_source_law = 2;
  node.controls.values = c;
  return node;
}

// The default bank rate is 32 times 48000, or 1536000, which is what the step expects when it runs
// at 48000. Neither another rate nor a missing mixture stops the construction; both show up when a
// sample is asked for.
NodeRuntime build(const std::vector<float>& c, double bank_rate = 32.0 * 48000.0, bool with_mixture = true) {
  MomentNodeResources r{1, test::shared_phase_tables(), test::moment_data(bank_rate)};
  // Rebinds the same tables with a null mixture, so that the mixture is the one thing absent.
  if (!with_mixture) r.data = bind_moment_data(r.data.tables, nullptr);
  NodeRuntime n = construct_node_state(moment_node(c), c, {}, 1, 48000.0f, NodeStepKind::Wavetable, nullptr, nullptr,
                                       nullptr, nullptr, &r);
  // The node's plan is set to the one the checked context carries, so both sides of a step name
  // the same plan.
  std::get<WavetableNodeState>(n.state).plan = test::kFixturePlan;
  return n;
}

// Holds one set of inputs, controls and work totals for the direct calls of the checked step.
// Tests that go through the dispatcher copy the inputs and read the totals kept in the node
// instead.
class MomentSourceNode : public ::testing::Test {
 protected:
  void SetUp() override {
    // The integration fixture is shared by all tests, so a failure flag, scale or panel count set
    // by one would leak into the next without this reset.
    moment_fixture() = test::FixtureIntegration{};
    in[0] = 440.0f;
    in[4] = 0.5f;  // position offset
  }
  std::vector<float> c = wavetable_controls();
  std::array<float, kWavetableInputs> in{};
  // The context below keeps a pointer to this total, so it grows over all steps of a test,
  // whichever node takes them.
  RenderWork work;
  CheckedSourceContext context{test::kFixturePlan, &work};

  // Dereferences the moment state without a check, so it may be used just on nodes built in the
  // moment form.
  static const MomentPhaseSource& source_of(const NodeRuntime& n) {
    return *std::get<WavetableNodeState>(n.state).moment;
  }
  // Calls the checked step directly, past the dispatcher, and hands back either the sample or the
  // error as a value.
  CheckedSourceOutcome step(NodeRuntime& n) {
    return process_checked_moment_source(std::get<WavetableNodeState>(n.state), in, c, 48000.0f, context);
  }
};

TEST_F(MomentSourceNode, BuildsTheMomentStateFromThePreparedResources) {
  const NodeRuntime n = build(c);
  EXPECT_EQ(n.step, NodeStepKind::Wavetable);
  const MomentPhaseSource& s = source_of(n);
  EXPECT_EQ(s.kind, 1);
  // The trajectory begins at the start phase in control 5.
  EXPECT_EQ(s.trajectory.running_phase, 0.5);
  EXPECT_EQ(s.settings.limits.tolerance, 3.75e-7);
  EXPECT_EQ(s.settings.limits.max_depth, 32u);
  EXPECT_EQ(s.settings.packed_kernels, initial_moment_settings().packed_kernels);
}

// Resources are taken away one at a time to reach each check in turn: none at all, tables without
// the prefilter data, then full data without kernels. The last case passes no resources either but
// stops with another message, so the law is checked before the resources.
TEST_F(MomentSourceNode, MissingResourcesAndTheReconstructedLawAreBrokenInvariants) {
  CompiledNode node = moment_node(c);
  EXPECT_DEATH(construct_node_state(node, c, {}, 1, 48000.0f, NodeStepKind::Wavetable), "prepared source reconstruction");
  MomentNodeResources no_prefilter{0, test::shared_phase_tables(), {}};
  EXPECT_DEATH(construct_node_state(node, c, {}, 1, 48000.0f, NodeStepKind::Wavetable, nullptr, nullptr, nullptr,
                                    nullptr, &no_prefilter),
               "prepared moment prefilter");
  MomentNodeResources no_kernels{0, test::shared_phase_tables(), test::moment_data()};
  // Only the kernels are dropped; the other data stays bound, so construction gets past the
  // prefilter check and stops at the bank.
  no_kernels.data.tables.kernels.reset();
  EXPECT_DEATH(construct_node_state(node, c, {}, 1, 48000.0f, NodeStepKind::Wavetable, nullptr, nullptr, nullptr,
                                    nullptr, &no_kernels),
               "compiled moment bank");
  node.phase_source_law = 1;
  EXPECT_DEATH(construct_node_state(node, c, {}, 1, 48000.0f, NodeStepKind::Wavetable),
               "compiler restricts Reconstructed20 to FM");
}

TEST_F(MomentSourceNode, ASuccessfulSampleCommitsTheStepAndAddsItsWork) {
  moment_fixture().panels = 2;
  NodeRuntime n = build(c);
  // The output passes through a decimator with history, so it needs a run of samples to settle
  // before its value can be compared closely.
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(step(n).has_value()) << i;
  const auto v = step(n);
  ASSERT_TRUE(v.has_value());
  EXPECT_NEAR(*v, 0.4f, 1e-6f);
  // The position is control 4 plus input 4, handed on as channel 3.
  EXPECT_EQ(moment_fixture().seen.values[5 * 9 + 3], 0.75);
  EXPECT_EQ(work.records, 301u);
  // 301 samples of 2 panels each give 602.
  EXPECT_EQ(work.counters[0], 602u);
  EXPECT_TRUE(source_of(n).trajectory.initialised);
}

TEST_F(MomentSourceNode, FlushToZeroOrDenormalsAreZeroIsRefusedAsAValue) {
  NodeRuntime n = build(c);
  for (unsigned mode : {test::kFlushToZero, test::kDenormalsAreZero}) {
    {
      // The inner block ends the changed floating point mode before the checks that follow and
      // before the next mode is set.
      test::ScopedMxcsr scoped(mode);
      const auto r = step(n);
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(debug_text(r.error()), "Phase(UnsupportedArithmetic)");
    }
    EXPECT_FALSE(source_of(n).trajectory.initialised) << mode;
  }
  // No integration call was made, so the refusal comes before any numerical work and has nothing
  // to undo.
  EXPECT_EQ(moment_fixture().calls, 0);
  // Restored: the same node renders.
  EXPECT_TRUE(step(n).has_value());
}

TEST_F(MomentSourceNode, ABankBoundAtAnotherRateIsAMismatch) {
  NodeRuntime n = build(c, 44100.0 * 32.0);
  const auto r = step(n);
  ASSERT_FALSE(r.has_value());
  const auto* phase = std::get_if<SourcePreparationError::Phase>(&r.error().value);
  ASSERT_NE(phase, nullptr);
  // The error carries the expected rate first, 32 x 48000 = 1536000, then the bound one, 32 x
  // 44100 = 1411200.
  EXPECT_EQ(phase->error, (PhaseReconstructionError{PhaseReconstructionError::LookupRateMismatch{1536000.0, 1411200.0}}));
  EXPECT_FALSE(source_of(n).trajectory.initialised);
}

// The answer is a rejected source and not a rate mismatch, although build is given a rate of 0
// here.
TEST_F(MomentSourceNode, WithoutAMixtureBindingTheSourceIsRejected) {
  NodeRuntime n = build(c, 0.0, false);
  const auto r = step(n);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), SourcePreparationError{SourcePreparationError::SourceRejected{}});
}

TEST_F(MomentSourceNode, AReconstructorFailureLeavesTheNodeAndCountsTheWorkDone) {
  NodeRuntime n = build(c);
  // Some good samples first give the node a history, so that a failure which altered it would
  // show.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(step(n).has_value());
  const PhaseTrajectory before = source_of(n).trajectory;
  const double phase = std::get<WavetableNodeState>(n.state).phase;
  moment_fixture().fail = true;
  moment_fixture().panels = 5;
  const auto r = step(n);
  ASSERT_FALSE(r.has_value());
  // Searching backwards from position 0 makes this a test of the prefix; the details after it are
  // left open.
  EXPECT_EQ(debug_text(r.error()).rfind("Phase(Integration(", 0), 0u) << debug_text(r.error());
  EXPECT_EQ(source_of(n).trajectory.nodes, before.nodes);
  EXPECT_EQ(std::get<WavetableNodeState>(n.state).phase, phase);
  EXPECT_EQ(work.records, 4u);
  // The three good samples report no panels, so the 5 come from the failed one. Its record is
  // counted too, making 4.
  EXPECT_EQ(work.counters[0], 5u);
}

// A staged frame's total takes every sample's counters beside the node's
// own total, a failed sample's work done so far included.
TEST_F(MomentSourceNode, AFrameTotalTakesWhatTheNodeTotalTakes) {
  NodeRuntime n = build(c);
  std::vector<float> inputs(in.begin(), in.end());
  std::vector<float> out(n.output_count, 0.0f);
  RenderWork frame;
  for (int i = 0; i < 3; ++i) {
    // The dispatcher returns a failure if there is one, so an empty result means success.
    ASSERT_FALSE(render_node_binary32(n, inputs, false, VoicePerformanceContext{}, 48000.0f, false, out, &frame));
  }
  moment_fixture().fail = true;
  moment_fixture().panels = 5;
  ASSERT_TRUE(render_node_binary32(n, inputs, false, VoicePerformanceContext{}, 48000.0f, false, out, &frame));
  EXPECT_EQ(frame.records, 4u);
  EXPECT_EQ(frame.counters[0], 5u) << "the failing sample's panels";
  EXPECT_EQ(frame, std::get<WavetableNodeState>(n.state).work);
}

// The value is finite in binary64 but far beyond the binary32 maximum of about 3.4e38. That is
// found after the trajectory has been committed, so unlike an integration failure this one leaves
// the node moved on.
TEST_F(MomentSourceNode, AHugeSampleIsNonFiniteAfterTheStateMovedOn) {
  moment_fixture().scale = 1e300;
  NodeRuntime n = build(c);
  const auto r = step(n);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), SourcePreparationError{SourcePreparationError::NonfiniteSample{}});
  EXPECT_TRUE(source_of(n).trajectory.initialised);
}

TEST_F(MomentSourceNode, TheDispatcherReturnsAFailureAndLeavesTheOutputsAlone) {
  NodeRuntime n = build(c);
  std::vector<float> inputs(in.begin(), in.end());
  // The 7s are a marker: any write to the outputs on the failing path would replace them.
  std::vector<float> out(n.output_count, 7.0f);
  moment_fixture().fail = true;
  moment_fixture().panels = 4;
  const NodeStepOutcome failure = render_node_binary32(n, inputs, false, VoicePerformanceContext{}, 48000.0f, false, out);
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(debug_text(failure->cause).rfind("Phase(Integration(", 0), 0u);
  EXPECT_EQ(out, std::vector<float>(n.output_count, 7.0f));
  // The node's own totals took the failed sample's work.
  EXPECT_EQ(std::get<WavetableNodeState>(n.state).work.counters[0], 4u);
  moment_fixture().fail = false;
  moment_fixture().scale = 2e6;  // 1.6e6 at level 0.8: clamped on the way out
  // The same node goes on after its failure, and 300 samples let the decimator reach the full
  // value before the clamp is checked.
  for (int i = 0; i < 300; ++i) {
    ASSERT_FALSE(render_node_binary32(n, inputs, false, VoicePerformanceContext{}, 48000.0f, false, out));
  }
  EXPECT_EQ(out[0], 1e6f);
}

TEST_F(MomentSourceNode, TheWidePathReturnsACheckedFailureOnlyOnTheCheckedRoute) {
  NodeRuntime n = build(c);
  std::vector<double> inputs(in.begin(), in.end());
  std::vector<double> out(n.output_count, 0.0);
  // The wide call is given binary32 scratch of the same lengths as its binary64 inputs and
  // outputs.
  std::vector<float> input_scratch(inputs.size());
  std::vector<float> output_scratch(out.size());
  const WideVoicePerformanceContext signals{};
  moment_fixture().fail = true;
  const NodeStepOutcome failure =
      render_wide_node(n, inputs, false, signals, 48000.0f, false, out, input_scratch, output_scratch, true);
  ASSERT_TRUE(failure.has_value());
  EXPECT_FALSE(source_of(n).trajectory.initialised);
  // The last argument selects the checked route; without it the failure stops the process. The
  // statement runs in a child process, so the node here is unchanged and can still render below.
  EXPECT_DEATH(render_wide_node(n, inputs, false, signals, 48000.0f, false, out, input_scratch, output_scratch, false),
               "ordinary graphs contain no checked source");
  moment_fixture().fail = false;
  EXPECT_FALSE(render_wide_node(n, inputs, false, signals, 48000.0f, false, out, input_scratch, output_scratch, true));
  EXPECT_TRUE(source_of(n).trajectory.initialised);
}

TEST_F(MomentSourceNode, ANoteRestartClearsTheMomentHistory) {
  NodeRuntime n = build(c);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(step(n).has_value());
  // A start phase of -0.25 wraps to 0.75. The five samples before it fill the history, so
  // comparing the ring and the prefilter rows with fresh ones shows a real clearing.
  retrigger_moment_source_phase(std::get<WavetableNodeState>(n.state), -0.25);
  const MomentPhaseSource& s = source_of(n);
  EXPECT_EQ(s.trajectory.running_phase, 0.75);
  EXPECT_FALSE(s.trajectory.initialised);
  EXPECT_EQ(s.decimator.workspace->current().fir_ring, DecimatorWorkspace{}.fir_ring);
  EXPECT_EQ(s.integration.prefilter.rows, PrefilterState{}.rows);
}

// Only the first node is stepped before the copy, so the second can match it only by what the copy
// brings over. Equality is by bits, as even a tiny difference would mean some history was left
// behind.
TEST_F(MomentSourceNode, ACheckpointTwinContinuesBitForBitWithoutAllocating) {
  NodeRuntime a = build(c);
  NodeRuntime b = build(c);
  for (int i = 0; i < 9; ++i) ASSERT_TRUE(step(a).has_value());
  {
    // The copy has to write into storage the target already owns; the scope counts allocations
    // made while it lives.
    velloran::test::AllocationScope scope;
    copy_node_checkpoint_state(b, a);
    EXPECT_EQ(scope.allocations(), 0u);
  }
  for (int i = 0; i < 20; ++i) {
    const auto x = step(a);
    const auto y = step(b);
    ASSERT_TRUE(x && y);
    ASSERT_TRUE(base::same_bits(*x, *y)) << i;
  }
}

// Both nodes hold the same wavetable state type, so comparing the variants would not tell them
// apart; the source law has to be checked as well.
TEST_F(MomentSourceNode, TwinsOfDifferentFormsAreABrokenInvariant) {
  NodeRuntime a = build(c);
  CompiledNode point;
  point.kind = NodeKind::wavetable(3);
  point.controls.values = c;
  NodeRuntime b = construct_node_state(point, c, {}, 1, 48000.0f, NodeStepKind::Wavetable);
  EXPECT_DEATH(copy_node_checkpoint_state(b, a), "checkpoint program binds source law");
}

TEST_F(MomentSourceNode, CheckedSamplesDoNotAllocate) {
  NodeRuntime n = build(c);
  // One sample is taken before counting starts, so anything set up on first use is left out. The
  // failing sample further down is counted, which means the error value must not allocate either.
  ASSERT_TRUE(step(n).has_value());
  velloran::test::AllocationScope scope;
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(step(n).has_value());
  moment_fixture().fail = true;
  EXPECT_FALSE(step(n).has_value());
  EXPECT_EQ(scope.allocations(), 0u);
}

}  // namespace
}  // namespace velloran::synth
