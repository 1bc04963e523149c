// Rendering nodes, refreshing and snapping their controls, and stepping
// envelopes, performance signals and unison banks allocate nothing.

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "synth/modular/nodes/node_fixture.hpp"
#include "test-support/counting_allocator.hpp"

namespace velloran::synth {
namespace {

using test::NodeFixture;

// Builds a spread of node kinds under several laws and control shapes first, then counts
// allocations while they run for 2000 samples. A new kind belongs in the list above the scope,
// since constructing nodes and growing the vector both allocate.
TEST(NodeRenderAllocation, EveryAdapterRendersWithoutAllocating) {
  NodeLaws wide_osc;
  wide_osc.oscillator_law = 2;
  NodeLaws accurate;
  accurate.accurate_envelope = true;
  accurate.accurate_lfo = true;
  const ControlStorageShape smoothed{false, 2, 64};
  std::vector<NodeFixture> nodes;
  const std::vector<std::pair<std::size_t, float>> defaults;
  nodes.emplace_back(NodeKind::oscillator(Waveform::Pulse), NodeLaws{}, 48000.0f, 1, defaults,
                     ControlStorageShape{false, 0, 7});
  nodes.emplace_back(NodeKind::oscillator(Waveform::Triangle), wide_osc);
  nodes.emplace_back(NodeKind::lfo(LfoShape::Sine));
  nodes.emplace_back(NodeKind::lfo(LfoShape::Triangle), accurate);
  // The true in the shape selects binary64 control storage, so this envelope covers the refresh
  // path that also updates the binary32 mirror.
  nodes.emplace_back(NodeKind::unit(NodeKindCode::Envelope), accurate, 48000.0f, 1, defaults,
                     ControlStorageShape{true, 1, 5});
  nodes.emplace_back(NodeKind::unit(NodeKindCode::Envelope));
  nodes.emplace_back(NodeKind::filter(FilterMode::Bandpass));
  nodes.emplace_back(NodeKind::ladder_filter(LadderMode::Highpass), NodeLaws{}, 48000.0f, 1,
                     defaults, smoothed);
  nodes.emplace_back(NodeKind::unit(NodeKindCode::Noise));
  nodes.emplace_back(NodeKind::unit(NodeKindCode::SampleHold));
  nodes.emplace_back(NodeKind::unit(NodeKindCode::UnitDelay));
  for (NodeKindCode k : {NodeKindCode::Performance, NodeKindCode::Mixer, NodeKindCode::Vca, NodeKindCode::Constant,
                         NodeKindCode::Output}) {
    nodes.emplace_back(NodeKind::unit(k));
  }
  nodes.emplace_back(NodeKind::math(MathOperation::Clamp));
  for (NodeKindCode k : {NodeKindCode::FmOperator, NodeKindCode::FilterBank, NodeKindCode::StateVariableFilter,
                         NodeKindCode::Wavefolder, NodeKindCode::MultiWaveOscillator}) {
    nodes.emplace_back(NodeKind::unit(k));
  }
  nodes.emplace_back(NodeKind::comb_resonator(20, CombMode::Feedback));
  nodes.emplace_back(NodeKind::comb_resonator(40, CombMode::DecayNegative));
  nodes.emplace_back(NodeKind::slew(SlewMode::Linear));
  nodes.emplace_back(NodeKind::slew(SlewMode::Exponential));
  // A modulated node (a shared expression: slots) and a checkpoint twin.
  NodeFixture modulated(NodeKind::filter(FilterMode::Lowpass), NodeLaws{}, 48000.0f, 1, defaults,
                        ControlStorageShape{false, 0, 3});
  // Parameters 0 and 1 both point at expression 0, which makes it shared. The overlay below is
  // laid out from these lists and so has to come after them.
  modulated.compiled.modulation.scattered = {{0, 0}, {1, 0}};
  modulated.compiled.modulation.expressions = {ModulationTerm{MappingValue::binary32(100.0f), MappingValue::binary32(0.0f), 0}};
  modulated.node.modulation =
      new_control_overlay(modulated.compiled.modulation, list_node_parameters(modulated.compiled.kind),
                          plan_modulation_storage(modulated.compiled.modulation, false), 48000.0f);
  // Copying the finished fixture gives a twin of the same form, overlay included, which
  // copy_node_runtime needs in the loop.
  NodeFixture twin = modulated;
  const std::vector<float> voice_signals = {0.5f};
  PerformanceSignals performance = new_performance_signals(48000.0f);
  performance.active = true;
  UnisonGlobals globals;
  std::vector<UnisonOscillatorControls> unison_controls(16);
  UnisonBank unison = new_unison_bank(Waveform::Saw, 7, 48000.0f, globals, unison_controls);

  // Counting starts here, once the nodes, overlay, twin, performance signals and unison bank own
  // their storage.
  velloran::test::AllocationScope scope;
  for (NodeFixture& f : nodes) snap_node_controls(f.node.controls);
  for (int n = 0; n < 2000; ++n) {
    for (NodeFixture& f : nodes) {
      for (std::size_t i = 0; i < f.inputs.size(); ++i) f.inputs[i] = std::sin(0.01f * static_cast<float>(n + i));
      // A new target a quarter of the way in makes the refreshes that follow step a moving
      // smoother. Nodes without smoothers have no slot 0 to aim at and are passed over.
      if (n == 500 && f.node.controls.smoother_count() > 0) set_smoother_target(f.node.controls, 0, 0.5, 0.01);
      // The node's own outputs stand in as the signal list, and the returned flag goes to render
      // so that changed controls are acted on.
      const bool changed = refresh_node_controls_binary32(f.node, f.compiled.modulation, f.outputs);
      f.render(changed);
    }
    refresh_node_controls_binary32(modulated.node, modulated.compiled.modulation, voice_signals);
    modulated.inputs[0] = static_cast<float>(n % 5);
    modulated.render(true);
    // Twenty checkpoints are taken along the way, at n = 0, 100 and so on up to 1900, so copying
    // runtime state is held to the same rule.
    if (n % 100 == 0) copy_node_runtime(twin.node, modulated.node);
    smooth_performance_signal(performance, PerformanceSlot::Pressure);
    smooth_performance_signal_single(performance, PerformanceSlot::Timbre);
    // The detune sweeps through 0 to 39 cents, so the unison bank meets changed globals on each
    // sample instead of settling on one tuning.
    globals.detune_cents = static_cast<float>(n % 40);
    render_unison_voices(unison, globals, unison_controls, 220.0f, 0.0f, 0.0f);
  }
  EXPECT_EQ(scope.allocations(), 0u);
}

}  // namespace
}  // namespace velloran::synth
