/*
 * Runs a control sequencer node sample by sample and checks which step it stands on, its gate and
 * its event outputs. Sequencer builds the node from the default parameters plus edits and connects
 * the listed ports; after that a test sets inputs, calls render() and reads outputs. Which ports
 * are connected matters: with a cable on the clock, for example, the steps follow its edges.
 * fast() gives eight samples a step, and walk() moves on by whole steps and returns the index seen
 * in each.
 */
#include "synth-core/synth/modular/nodes/control_sequencer_node.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "synth-core/synth/modular/nodes/node_runtime.hpp"
#include "synth-core/synth/modular/parameter/node_ports.hpp"
#include "synth-core/synth/modular/parameter/parameter_catalogue.hpp"
#include "test-support/counting_allocator.hpp"

namespace velloran::synth {
namespace {

// Inputs: clock, reset, enable, address, rate offset, start, stop, then one
// trigger per step. Outputs: row1..3, index, gate, entered, wrapped,
// stopped, phase, ended, then one stage per step.
enum Port : std::size_t { kClock = 0, kReset = 1, kEnable = 2, kAddress = 3, kStart = 5, kStop = 6 };
enum Out : std::size_t { kRow1 = 0, kIndex = 3, kGate = 4, kEntered = 5, kWrapped = 6, kStopped = 7, kEnded = 9 };
constexpr std::size_t kDirection = 3;
constexpr std::size_t kTraversal = 7;
// Inputs 0 to 6 are shared by the whole sequencer, so the trigger of step s, counted from zero,
// follows at 7 + s.
std::size_t trigger(std::size_t s) { return 7 + s; }
// Each step has six controls, starting after the 14 shared ones. The length multiplier of the
// second step is step_control(1, 3) = 14 + 6 + 3 = 23.
std::size_t step_control(std::size_t s, std::size_t k) { return 14 + 6 * s + k; }

struct Sequencer {
  CompiledNode compiled;
  NodeRuntime node;
  std::vector<float> inputs;
  std::vector<float> outputs;
  VoicePerformanceContext signals;

  Sequencer(std::uint8_t steps, std::vector<std::size_t> wired, std::vector<std::pair<std::size_t, float>> edits,
            float sample_rate) {
    compiled.kind = NodeKind::control_sequencer(steps);
    std::vector<float> controls;
    for (const ParameterDescriptor& d : list_node_parameters(compiled.kind)) controls.push_back(d.default_value);
    for (auto [i, v] : edits) controls[i] = v;
    compiled.controls.values = controls;
    compiled.ports.resize(list_input_ports(compiled.kind).size());
    // A single default binding is enough to make the port count as connected.
    for (std::size_t p : wired) compiled.ports[p].cables.push_back(CableBinding{});
    // The controls and cables must be in place first, because the node is built from them. The
    // buffers come after, since their sizes are read from the finished node.
    node = construct_node_state(compiled, controls, {}, 1, sample_rate, NodeStepKind::ControlSequencer);
    inputs.assign(node.input_count, 0.0f);
    outputs.assign(node.output_count, 0.0f);
    // The buffer starts at zero, which would leave enable low.
    inputs[kEnable] = 1.0f;
  }
  void render() { render_node_binary32(node, inputs, false, signals, 48000.0f, false, outputs); }
  float index() const { return outputs[kIndex]; }
  std::vector<float>& controls() { return node.controls.controls; }
};

// 1000 Hz at 8000 Hz: eight samples a step.
Sequencer fast(std::uint8_t steps, std::vector<std::pair<std::size_t, float>> edits = {},
               std::vector<std::size_t> wired = {}) {
  // Added last, so the rate wins over an edit of control 0.
  edits.emplace_back(0, 1000.0f);
  return Sequencer(steps, std::move(wired), std::move(edits), 8000.0f);
}

// The index at the first sample of each step.
std::vector<float> walk(Sequencer& s, int steps) {
  // Call this at a step boundary, or the noted samples are not the first of their steps. It ends
  // on the last sample of a step, so the next render enters a new one: after walk(s, 2) from step
  // 0, one more render shows step 2.
  std::vector<float> seen;
  for (int i = 0; i < steps * 8; ++i) {
    s.render();
    if (i % 8 == 0) seen.push_back(s.index());
  }
  return seen;
}

TEST(ControlSequencerNode, StepsAndGateAtFourHertz) {
  Sequencer s(4, {}, {}, 48000.0f);
  int gate = 0;
  std::vector<int> changes;
  float last = 0.0f;
  for (int i = 0; i < 48000; ++i) {
    s.render();
    // At 4 Hz a step lasts 48000 / 4 = 12000 samples. Only the first step is counted, and its gate
    // is high for half of it, 6000 samples.
    if (i < 12000) gate += s.outputs[kGate] == 1.0f;
    if (s.index() != last) changes.push_back(i);
    last = s.index();
  }
  EXPECT_EQ(gate, 6000);
  EXPECT_EQ(changes, (std::vector<int>{12000, 24000, 36000}));
}

struct DirectionCase {
  const char* name;
  float direction;
  std::vector<float> indices;
};

class ControlSequencerDirectionTest : public ::testing::TestWithParam<DirectionCase> {};

TEST_P(ControlSequencerDirectionTest, Walks) {
  Sequencer s = fast(4, {{kDirection, GetParam().direction}});
  EXPECT_EQ(walk(s, static_cast<int>(GetParam().indices.size())), GetParam().indices);
}

// Reverse also starts at 0 and then wraps to 3. Ping-pong plays each end once per turn, as in 2,
// 3, 2, without repeating it.
INSTANTIATE_TEST_SUITE_P(Table, ControlSequencerDirectionTest,
                         ::testing::Values(DirectionCase{"Forward", 0.0f, {0, 1, 2, 3, 0, 1}},
                                           DirectionCase{"Reverse", 1.0f, {0, 3, 2, 1, 0}},
                                           DirectionCase{"PingPong", 2.0f, {0, 1, 2, 3, 2, 1, 0, 1}},
                                           DirectionCase{"UnknownCodeIsForward", 7.0f, {0, 1, 2, 3, 0}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ControlSequencerNode, OnceModeEndsForOneSample) {
  Sequencer s = fast(4, {{kTraversal, 0.0f}});
  walk(s, 4);
  int ended = 0;
  for (int i = 0; i < 40; ++i) {
    s.render();
    ended += s.outputs[kEnded] == 1.0f;
    // The first sample is left out because the sequence ends there; the gate and stopped checks
    // apply from the next one on.
    if (i > 0) {
      EXPECT_EQ(s.outputs[kGate], 0.0f) << i;
      EXPECT_EQ(s.outputs[kStopped], 1.0f) << i;
    }
  }
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(s.index(), 3.0f);
}

TEST(ControlSequencerNode, StopFreezesAndStartContinues) {
  Sequencer s = fast(4, {}, {kStart, kStop});
  walk(s, 2);
  s.render();
  ASSERT_EQ(s.index(), 2.0f);
  s.inputs[kStop] = 1.0f;
  for (int i = 0; i < 30; ++i) {
    s.render();
    EXPECT_EQ(s.index(), 2.0f);
    EXPECT_EQ(s.outputs[kStopped], 1.0f);
    EXPECT_EQ(s.outputs[kGate], 0.0f);
  }
  // Stop is still high here. Its held level must not keep the sequencer stopped once start rises,
  // and the step must not restart from the beginning.
  s.inputs[kStart] = 1.0f;
  s.render();
  EXPECT_EQ(s.outputs[kStopped], 0.0f);
  EXPECT_EQ(s.index(), 2.0f);
}

TEST(ControlSequencerNode, TwoTriggersJumpToTheHigherStep) {
  Sequencer s = fast(8, {}, {trigger(2), trigger(5)});
  // Renders once with both triggers low, so that the next sample is a rising edge.
  s.render();
  s.inputs[trigger(2)] = 1.0f;
  s.inputs[trigger(5)] = 1.0f;
  s.render();
  EXPECT_EQ(s.index(), 5.0f);
  EXPECT_EQ(s.outputs[kEntered], 1.0f);
  // The stage outputs follow the ten shared ones, so step 5 is at 15.
  EXPECT_EQ(s.outputs[10 + 5], 1.0f);
}

TEST(ControlSequencerNode, ResetEdgeReturnsToTheResetStep) {
  Sequencer s = fast(4, {{2, 1.0f}}, {kReset});
  walk(s, 3);
  s.render();
  // Control 2 sets the reset step, and the run also began there: three steps cover 1, 2 and 3, and
  // the fourth wraps to 0.
  ASSERT_EQ(s.index(), 0.0f);
  s.inputs[kReset] = 1.0f;
  s.render();
  EXPECT_EQ(s.index(), 1.0f);
}

TEST(ControlSequencerNode, AddressSelectsAndHoldsTheStep) {
  Sequencer s = fast(4, {}, {kAddress});
  s.inputs[kAddress] = 2.5f;  // rounds away from zero, limited to 3
  // 50 samples span more than six steps of the internal rate, so a step that was not held by the
  // address would move.
  for (int i = 0; i < 50; ++i) {
    s.render();
    EXPECT_EQ(s.index(), 3.0f) << i;
  }
  s.inputs[kAddress] = -4.0f;
  s.render();
  EXPECT_EQ(s.index(), 0.0f);
}

TEST(ControlSequencerNode, ExternalClockAdvancesOnEdges) {
  Sequencer s = fast(4, {}, {kClock});
  const std::vector<float> clock = {1, 0, 1, 0, 1, 1, 0};
  // The first edge plays step 0 and does not advance. The edges at samples 2 and 4 do, while the
  // clock held high at sample 5 changes nothing.
  const std::vector<float> index = {0, 0, 1, 1, 2, 2, 2};
  for (std::size_t i = 0; i < clock.size(); ++i) {
    s.inputs[kClock] = clock[i];
    s.render();
    EXPECT_EQ(s.index(), index[i]) << i;
    EXPECT_EQ(s.outputs[kGate], clock[i]) << i;
  }
}

TEST(ControlSequencerNode, FewerActiveStepsWrapTheIndexAtOnce) {
  Sequencer s = fast(8);
  walk(s, 6);
  s.render();
  ASSERT_EQ(s.index(), 6.0f);
  // Control 1 is the number of active steps. The change acts on the next sample, not at the next
  // step: 6 modulo 4 is 2.
  s.controls()[1] = 4.0f;
  s.render();
  EXPECT_EQ(s.index(), 2.0f);
}

TEST(ControlSequencerNode, RowsAreScaledAndOffset) {
  Sequencer s = fast(2, {{step_control(0, 0), 3.0f}, {8, -2.0f}, {11, 0.5f}});
  s.render();
  // The step value is scaled first and offset afterwards: 3 * -2 + 0.5 = -5.5.
  EXPECT_EQ(s.outputs[kRow1], -5.5f);
}

TEST(ControlSequencerNode, HalfMultiplierHalvesTheStep) {
  Sequencer s = fast(3, {{step_control(1, 3), 0.5f}});
  std::vector<int> changes;
  float last = 0.0f;
  for (int i = 0; i < 24; ++i) {
    s.render();
    if (s.index() != last) changes.push_back(i);
    last = s.index();
  }
  // Step 1 lasts four samples instead of eight, from 8 to 12. Step 2 has its full eight again, and
  // the wrap to step 0 comes at 20.
  EXPECT_EQ(changes, (std::vector<int>{8, 12, 20}));
}

TEST(ControlSequencerNode, NoteStartReturnsToTheResetStep) {
  Sequencer s = fast(4, {{2, 2.0f}, {kTraversal, 0.0f}});
  // Starting from step 2, once mode runs out after two steps, so the six steps walked here go well
  // past the end.
  walk(s, 6);
  s.render();
  ASSERT_EQ(s.outputs[kStopped], 1.0f) << "ended";
  auto& node = *std::get<Boxed<ControlSequencer>>(s.node.state);
  reset_control_sequencer(node, s.controls());
  // The reset moves the cursor at once, but the outputs show it only after the next render.
  EXPECT_EQ(node.state.cursor.index, 2);
  s.render();
  EXPECT_EQ(s.index(), 2.0f);
  EXPECT_EQ(s.outputs[kStopped], 0.0f);
  EXPECT_EQ(s.outputs[kEntered], 1.0f);
}

TEST(ControlSequencerNode, RendersWithoutAllocating) {
  std::vector<std::size_t> wired = {kClock, kReset, kStart, kStop};
  for (std::size_t t = 0; t < 32; ++t) wired.push_back(trigger(t));
  Sequencer s(32, wired, {}, 48000.0f);
  // Opened after construction, which allocates, so that only the renders count.
  velloran::test::AllocationScope scope;
  for (int i = 0; i < 5000; ++i) {
    s.inputs[kClock] = (i / 10) % 2 ? 1.0f : 0.0f;
    // The trigger input changes with every sample and its level every seven, so jumps to many
    // steps mix with the clock edges.
    s.inputs[trigger(static_cast<std::size_t>(i % 32))] = (i / 7) % 2 ? 1.0f : 0.0f;
    s.render();
  }
  EXPECT_EQ(scope.allocations(), 0u);
}

}  // namespace
}  // namespace velloran::synth
