#include "synth-core/synth/modular/nodes/wavetable_node.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "synth-core/synth/modular/nodes/node_checkpoint.hpp"
#include "synth-core/synth/modular/nodes/node_runtime.hpp"
#include "synth-core/synth/modular/parameter/parameter_catalogue.hpp"
#include "synth-core/synth/wavetable/wavetable_bank.hpp"

namespace velloran::synth {
namespace {

constexpr double kTwoPi = 6.283185307179586;

// Two frames: a sine, then a sine a quarter cycle later (a cosine).
std::shared_ptr<const WavetableBank> sine_bank() {
  std::vector<std::vector<float>> frames(2, std::vector<float>(256));
  for (std::size_t i = 0; i < 256; ++i) {
    frames[0][i] = static_cast<float>(std::sin(kTwoPi * static_cast<double>(i) / 256.0));
    frames[1][i] = static_cast<float>(std::cos(kTwoPi * static_cast<double>(i) / 256.0));
  }
  return std::make_shared<const WavetableBank>(build_wavetable_bank(WavetableSpec{3, frames}));
}

std::vector<float> controls(float phase, float index) {
  std::vector<float> c;
  for (const ParameterDescriptor& d : list_node_parameters(NodeKind::wavetable(3))) c.push_back(d.default_value);
  c[3] = 0.5f;  // level
  c[5] = phase;
  c[7] = index;
  return c;
}

TEST(WavetableNode, ReadsTheBankAtThePhaseBeforeItsStep) {
  const auto bank = sine_bank();
  const std::vector<float> c = controls(0.25f, 0.0f);
  WavetableNodeState s = new_wavetable_node(bank, c);
  const std::array<float, 5> in{480.0f, 0.0f, 0.0f, 0.0f, 0.0f};
  const float first = process_moment_source(s, in, c, 48000.0f);
  EXPECT_EQ(first, read_wavetable_bank(bank->levels, 0.25, 0.0f, 480.0f, 48000.0f) * 0.5f);
  EXPECT_NEAR(first, 0.5f, 1e-4f);
  EXPECT_DOUBLE_EQ(s.phase, 0.26);
}

TEST(WavetableNode, PhaseModulationAndPositionOffsetMoveTheRead) {
  const auto bank = sine_bank();
  const std::vector<float> c = controls(0.0f, 2.0f);
  WavetableNodeState s = new_wavetable_node(bank, c);
  // A quarter cycle of modulation (index 2 x pi / 4 radians) on the second
  // frame: cos at a quarter cycle.
  const std::array<float, 5> in{480.0f, 0.0f, 0.0f, static_cast<float>(kTwoPi / 8.0), 1.0f};
  const float v = process_moment_source(s, in, c, 48000.0f);
  const double read = 0.0 + 2.0 * static_cast<double>(in[3]) / kTwoPi;
  EXPECT_EQ(v, read_wavetable_bank(bank->levels, read, 1.0f, 480.0f, 48000.0f) * 0.5f);
  EXPECT_NEAR(v, 0.0f, 1e-3f);
}

TEST(WavetableNode, WithoutABankItIsSilentButKeepsItsPhase) {
  const std::vector<float> c = controls(0.5f, 0.0f);
  WavetableNodeState s = new_wavetable_node(nullptr, c);
  const std::array<float, 5> in{30000.0f, 0.0f, 0.0f, 0.0f, 0.0f};
  EXPECT_EQ(process_moment_source(s, in, c, 48000.0f), 0.0f);
  // 30000 Hz is held at 21600 Hz: 0.45 of a cycle per sample.
  EXPECT_DOUBLE_EQ(s.phase, 0.95);
}

TEST(WavetableNode, RestartWrapsTheStartPhase) {
  WavetableNodeState s = new_wavetable_node(nullptr, controls(0.0f, 0.0f));
  retrigger_moment_source_phase(s, -0.25);
  EXPECT_EQ(s.phase, 0.75);
  retrigger_moment_source_phase(s, 1.0);
  EXPECT_EQ(s.phase, 0.0);
}

TEST(WavetableNode, TheMomentFormSharesTheStepKindButHasNoPointStep) {
  CompiledNode node;
  node.kind = NodeKind::wavetable(3);
  EXPECT_EQ(binary32_step_kind(node), NodeStepKind::Wavetable);
  node.phase_source_law = 2;
  EXPECT_EQ(binary32_step_kind(node), NodeStepKind::Wavetable);
  WavetableNodeState s = new_wavetable_node(nullptr, controls(0.0f, 0.0f));
  s.moment = MomentSourceBox(std::make_unique<MomentPhaseSource>());
  const std::array<float, 5> in{440.0f, 0.0f, 0.0f, 0.0f, 0.0f};
  EXPECT_DEATH(process_moment_source(s, in, controls(0.0f, 0.0f), 48000.0f), "Moment20 uses checked graph rendering");
}

TEST(WavetableNode, ACheckpointTwinSharesTheBankAndContinuesThePhase) {
  CompiledNode node;
  node.kind = NodeKind::wavetable(3);
  const std::vector<float> c = controls(0.1f, 0.0f);
  node.controls.values = c;
  const auto bank = sine_bank();
  NodeRuntime source = construct_node_state(node, c, {}, 1, 48000.0f, NodeStepKind::Wavetable, nullptr, nullptr, bank);
  NodeRuntime twin = construct_node_state(node, c, {}, 1, 48000.0f, NodeStepKind::Wavetable, nullptr, nullptr, bank);
  std::vector<float> in(source.input_count, 0.0f);
  std::vector<float> a(source.output_count, 0.0f);
  std::vector<float> b(source.output_count, 0.0f);
  in[0] = 311.0f;
  for (int i = 0; i < 37; ++i) render_node_binary32(source, in, false, VoicePerformanceContext{}, 48000.0f, false, a);
  copy_node_checkpoint_state(twin, source);
  for (int i = 0; i < 50; ++i) {
    render_node_binary32(source, in, false, VoicePerformanceContext{}, 48000.0f, false, a);
    render_node_binary32(twin, in, false, VoicePerformanceContext{}, 48000.0f, false, b);
    ASSERT_EQ(a[0], b[0]) << i;
  }
  EXPECT_NE(a[0], 0.0f);
}

TEST(WavetableNode, TheDispatcherTakesTheBankGivenAtConstruction) {
  CompiledNode node;
  node.kind = NodeKind::wavetable(3);
  const std::vector<float> c = controls(0.25f, 0.0f);
  node.controls.values = c;
  NodeRuntime n = construct_node_state(node, c, {}, 1, 48000.0f, NodeStepKind::Wavetable, nullptr, nullptr, sine_bank());
  std::vector<float> in(n.input_count, 0.0f);
  std::vector<float> out(n.output_count, 0.0f);
  in[0] = 440.0f;
  render_node_binary32(n, in, false, VoicePerformanceContext{}, 48000.0f, false, out);
  EXPECT_NEAR(out[0], 0.5f, 1e-4f);
}

}  // namespace
}  // namespace velloran::synth
