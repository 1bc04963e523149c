/*
 * Checks how timing is bound over a compiled graph in which some nodes deliver their output late.
 * Where signals of different lateness meet at aligned ports, the earlier ones are read through a
 * delay, which needs a history ring for the delayed source and a record of which output fills it.
 * The lateness that reaches the output node becomes the plan's output latency. Binding ends in a
 * plan, in success without a plan, or in an error, and the small graphs here reach each of these.
 */
#include "synth-core/synth/modular/compile/timing_binding.hpp"

#include <gtest/gtest.h>

#include "compiled_fixture.hpp"

namespace velloran::synth {
namespace {

using test::CompiledGraph;

const NodeKind kMixer = NodeKind::unit(NodeKindCode::Mixer);
const NodeKind kOutput = NodeKind::unit(NodeKindCode::Output);

// Unwraps two layers: the outer result carries an error, the inner optional is empty when nothing
// in the graph is late. Fatal assertions can't be used in a function that returns a value, so a
// failure is recorded and an empty plan returned.
TimingPlan bound_plan(const CompiledGraph& graph, std::size_t output) {
  auto result = bind_source_transport(graph.nodes, graph.signals, output);
  if (!result.has_value()) {
    ADD_FAILURE() << result.error().display();
    return {};
  }
  if (!result->has_value()) {
    ADD_FAILURE() << "no timing plan";
    return {};
  }
  return std::move(**result);
}

// Positions: 0 FM operator (reconstructed20), 1 oscillator, 2 mixer, 3 output.
CompiledGraph fm_and_oscillator_into_mixer() {
  CompiledGraph g;
  g.add(1, NodeKind::unit(NodeKindCode::FmOperator)).phase_source_law = 1;
  g.add(2, NodeKind::oscillator(Waveform::Sine));
  g.add(3, kMixer);
  g.add(4, kOutput);
  // Cables use positions, not ids: source position, source output, target position, target port.
  g.cable(0, 0, 2, 0);
  g.cable(1, 0, 2, 1);
  g.cable(2, 0, 3, 0);
  return g;
}

TEST(SourceTransport, LatentFmOperatorDelaysTheOscillatorBesideIt) {
  const CompiledGraph g = fm_and_oscillator_into_mixer();
  const TimingPlan plan = bound_plan(g, 3);
  ASSERT_EQ(plan.nodes.size(), 4u);
  const auto& mixer = plan.nodes[2].ports;
  ASSERT_EQ(mixer[0].taps.size(), 1u);
  EXPECT_EQ(mixer[0].taps[0].delay, 0);  // the FM operator is the latest source
  ASSERT_EQ(mixer[1].taps.size(), 1u);
  EXPECT_EQ(mixer[1].taps[0].delay, 56);
  EXPECT_EQ(mixer[1].taps[0].history_base, 0u);  // slot 0
  // The ring length is the smallest power of two above the longest delay: 56 gives 64, and in the
  // tests below 1 gives 2 and 0 gives 1.
  EXPECT_EQ(plan.ring_length, 64u);
  EXPECT_EQ(plan.recorded_values, 64u);
  EXPECT_FALSE(plan.gate_history_base.has_value());
  EXPECT_EQ(plan.output_latency, 56u);
  // The oscillator records its one output; nobody else records anything.
  EXPECT_EQ(plan.nodes[1].recorded, (std::vector<RecordedOutput>{{g.nodes[1].output_base, 0}}));
  EXPECT_TRUE(plan.nodes[0].recorded.empty());
  EXPECT_TRUE(plan.nodes[2].recorded.empty());
  EXPECT_TRUE(plan.entries.empty());
}

TEST(SourceTransport, OnlyAlignedPortsAreDelayed) {
  CompiledGraph g;
  g.add(1, NodeKind::unit(NodeKindCode::FmOperator)).phase_source_law = 1;
  g.add(2, NodeKind::oscillator(Waveform::Sine));
  g.add(3, NodeKind::filter(FilterMode::Lowpass));
  g.add(4, kOutput);
  g.cable(1, 0, 2, 0);  // audio into port 0
  g.cable(0, 0, 2, 1);  // the latent FM operator into the cutoff port
  g.cable(2, 0, 3, 0);
  // The cutoff port is not aligned, so the FM operator's 56 frames neither delay the audio nor add
  // to the output latency. A plan still exists because the graph holds a late node.
  const TimingPlan plan = bound_plan(g, 3);
  EXPECT_EQ(plan.nodes[2].ports[0].taps[0].delay, 0);
  EXPECT_EQ(plan.nodes[2].ports[1].taps[0].delay, 0);
  EXPECT_EQ(plan.ring_length, 1u);
  EXPECT_EQ(plan.recorded_values, 0u);
  EXPECT_EQ(plan.output_latency, 0u);
}

TEST(SourceTransport, CubicSyncOscillatorDelaysItsRawOutputOneFrame) {
  CompiledGraph g;
  g.add(1, NodeKind::sync_oscillator(Waveform::Saw)).cubic_source_filter = true;
  g.add(2, kMixer);
  g.add(3, kOutput);
  g.cable(0, 0, 1, 0);
  g.cable(0, 1, 1, 1);
  g.cable(1, 0, 2, 0);
  const TimingPlan plan = bound_plan(g, 2);
  EXPECT_EQ(plan.nodes[1].ports[0].taps[0].delay, 0);
  EXPECT_EQ(plan.nodes[1].ports[1].taps[0].delay, 1);
  EXPECT_EQ(plan.ring_length, 2u);
  EXPECT_EQ(plan.recorded_values, 2u);
  // The raw output is the node's second, hence output_base + 1; it runs one frame ahead of the
  // filtered output and waits in a ring of two values.
  EXPECT_EQ(plan.nodes[0].recorded, (std::vector<RecordedOutput>{{g.nodes[0].output_base + 1, 0}}));
  EXPECT_EQ(plan.output_latency, 1u);
}

TEST(SourceTransport, TwoDelayedSourcesTakeSlotsInOrderOfFirstUse) {
  CompiledGraph g;
  g.add(1, NodeKind::wavetable(1)).phase_source_law = 2;  // 57 frames
  g.add(2, NodeKind::oscillator(Waveform::Sine));
  g.add(3, NodeKind::oscillator(Waveform::Saw));
  g.add(4, kMixer);
  g.add(5, kMixer);
  g.add(6, kOutput);
  g.cable(2, 0, 3, 0);  // saw: slot 0
  g.cable(0, 0, 3, 1);
  g.cable(1, 0, 3, 2);  // sine: slot 1
  g.cable(0, 0, 4, 0);
  g.cable(2, 0, 4, 1);  // saw again: slot 0 reused
  g.cable(3, 0, 5, 0);
  g.cable(4, 0, 5, 1);
  const TimingPlan plan = bound_plan(g, 5);
  EXPECT_EQ(plan.ring_length, 64u);
  // A history base is the slot number times the ring length. The first mixer meets the saw before
  // the sine, so the saw takes slot 0 and the sine slot 1 at 64, although the sine comes earlier
  // in the graph. Two rings make 128 values.
  EXPECT_EQ(plan.nodes[3].ports[0].taps[0].history_base, 0u);
  EXPECT_EQ(plan.nodes[3].ports[2].taps[0].history_base, 64u);
  EXPECT_EQ(plan.nodes[4].ports[1].taps[0].history_base, 0u);
  EXPECT_EQ(plan.nodes[4].ports[1].taps[0].delay, 57);
  EXPECT_EQ(plan.recorded_values, 128u);
  EXPECT_EQ(plan.nodes[1].recorded, (std::vector<RecordedOutput>{{g.nodes[1].output_base, 64}}));
  EXPECT_EQ(plan.nodes[2].recorded, (std::vector<RecordedOutput>{{g.nodes[2].output_base, 0}}));
  EXPECT_EQ(plan.output_latency, 57u);
}

TEST(SourceTransport, UnwiredGatePortOfALateNodeGetsAGateHistory) {
  CompiledGraph g;
  g.add(1, NodeKind::wavetable(1)).phase_source_law = 2;
  g.add(2, NodeKind::oscillator(Waveform::Sine));
  g.add(3, NodeKind::unit(NodeKindCode::SampleHold));
  g.add(4, kMixer);
  g.add(5, kOutput);
  g.cable(0, 0, 2, 0);  // value 57 frames late, trigger falls back to the gate
  g.cable(2, 0, 3, 0);
  g.cable(1, 0, 3, 1);  // the oscillator beside it: slot 0
  g.cable(3, 0, 4, 0);
  const TimingPlan plan = bound_plan(g, 4);
  ASSERT_EQ(g.nodes[2].ports[1].fallback_kind, 2);
  // The value to be held arrives 57 frames late, so the gate that stands in for a trigger has to
  // wait as long. Its history follows the one signal ring, at 1 x 64, and adds another 64 values.
  EXPECT_EQ(plan.nodes[2].ports[1].gate_delay, 57);
  EXPECT_EQ(plan.nodes[2].ports[0].gate_delay, 0);
  EXPECT_EQ(plan.ring_length, 64u);
  EXPECT_EQ(plan.gate_history_base, std::optional<std::uint64_t>(64));  // S x L with S = 1
  EXPECT_EQ(plan.recorded_values, 128u);
}

TEST(SourceTransport, NoLateNodeMeansNoPlan) {
  CompiledGraph g;
  g.add(1, NodeKind::sync_oscillator(Waveform::Saw)).laws.oscillator_law = 1;  // triangle filter: not late
  g.add(2, NodeKind::unit(NodeKindCode::UnitDelay));
  g.add(3, kMixer);
  g.add(4, kOutput);
  g.cable(0, 0, 2, 0);
  // The loop between mixer and unit delay settles here, since no node adds lateness on the way
  // round.
  g.cable(1, 0, 2, 1);
  g.cable(2, 0, 1, 0);
  g.cable(2, 0, 3, 0);
  const auto result = bind_source_transport(g.nodes, g.signals, 3);
  ASSERT_TRUE(result.has_value());
  EXPECT_FALSE(result->has_value());
}

TEST(SourceTransport, LatentLoopThroughAlignedPortsDoesNotConverge) {
  // A mixer that is itself late, fed back to itself through a unit delay:
  // every pass raises its epoch again.
  CompiledGraph g;
  g.add(1, kMixer).phase_source_law = 1;
  g.add(2, NodeKind::unit(NodeKindCode::UnitDelay));
  g.add(3, kOutput);
  g.cable(0, 0, 1, 0);
  g.cable(1, 0, 0, 0);
  g.cable(0, 0, 2, 0);
  // Epochs climb by 56 frames a round, 56, 112, 168, as the mixer waits for its own late output.
  // Binding has to stop with an error rather than keep iterating.
  const auto result = bind_source_transport(g.nodes, g.signals, 2);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().display(), "invalid modular patch: source transport epochs do not converge");
}

TEST(SourceTransport, EpochsBeyondTheFrameCapacityAreRefused) {
  // A chain of latent mixers 1200 deep reaches 1200 x 56 = 67200 frames.
  CompiledGraph g;
  g.add(1, NodeKind::oscillator(Waveform::Sine));
  for (std::uint32_t i = 0; i < 1200; ++i) {
    g.add(2 + i, kMixer).phase_source_law = 1;
    g.cable(i, 0, i + 1, 0);
  }
  // No cable reaches the output, and each mixer has one wired input, so no tap needs a delay. The
  // refusal rests on the epochs themselves.
  g.add(5000, kOutput);
  const auto result = bind_source_transport(g.nodes, g.signals, g.nodes.size() - 1);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().display(), "source transport exceeds the whole-frame runtime capacity");
}

TEST(SourceTransport, IntrinsicEpochTable) {
  CompiledGraph g;
  g.add(1, NodeKind::wavetable(1)).phase_source_law = 2;
  g.add(2, NodeKind::unit(NodeKindCode::FmOperator)).phase_source_law = 1;
  g.add(3, NodeKind::unit(NodeKindCode::MultiWaveOscillator)).cubic_source_filter = true;
  g.add(4, NodeKind::sync_oscillator(Waveform::Sine)).cubic_source_filter = true;
  // Epochs count 32 units to a frame: 1824 is 57 frames, 1792 is 56 and 32 is one. They are kept
  // per output, so one node can be late on output 3 and on time on output 4.
  EXPECT_EQ(intrinsic_epoch(g.nodes[0], 0), 1824u);
  EXPECT_EQ(intrinsic_epoch(g.nodes[1], 0), 1792u);
  EXPECT_EQ(intrinsic_epoch(g.nodes[2], 3), 32u);
  EXPECT_EQ(intrinsic_epoch(g.nodes[2], 4), 0u);
  EXPECT_EQ(intrinsic_epoch(g.nodes[3], 0), 32u);
  EXPECT_EQ(intrinsic_epoch(g.nodes[3], 1), 0u);
  EXPECT_EQ(alignment_class(NodeKindCode::Output), AlignmentClass::AllPorts);
  EXPECT_EQ(alignment_class(NodeKindCode::FilterBank), AlignmentClass::FirstPort);
  EXPECT_EQ(alignment_class(NodeKindCode::Oscillator), AlignmentClass::None);
}

}  // namespace
}  // namespace velloran::synth
