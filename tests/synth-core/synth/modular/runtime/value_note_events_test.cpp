// Note starts and silencing of the spectral morph node and of the binary64
// value nodes.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "synth-core/synth/modular/nodes/node_runtime.hpp"
#include "synth-core/synth/modular/parameter/node_ports.hpp"
#include "synth-core/synth/modular/parameter/parameter_catalogue.hpp"
#include "synth-core/synth/modular/runtime/node_note_events.hpp"
#include "support/spectra.hpp"

namespace velloran::synth {
namespace {

using velloran::test::two_frame_spectrum;

// Checks which node state survives a note start and which is cleared by silencing. The morph tests
// render a node through this fixture, send it one event, render one more sample and compare its
// phases with those of a new node that has rendered a single sample. The binary64 tests render
// nothing: they write a node's state directly, send the event and read the state back. In the
// cases here silencing always resets, while a note start resets the morph phases or the
// sample-hold bank only when a control asks for it.
struct Morph {
  CompiledNode compiled;
  NodeRuntime node;
  std::vector<float> inputs;
  std::vector<float> outputs;

  // The controls start from the catalogue defaults, and indices 5 and 6 follow the order of
  // list_node_parameters, so reordering that list would make these two lines set other parameters.
  explicit Morph(float retrigger) {
    compiled.kind = NodeKind::spectral_morph(2, 1, SpectralInterpolation::Polar);
    std::vector<float> controls;
    for (const ParameterDescriptor& d : list_node_parameters(compiled.kind)) controls.push_back(d.default_value);
    controls[5] = 0.25f;  // note start phase
    controls[6] = retrigger;
    compiled.controls.values = controls;
    node = construct_node_state(compiled, controls, ControlStorageShape{}, 1, 48000.0f, NodeStepKind::SpectralMorph,
                                two_frame_spectrum());
    // The buffers are sized from the constructed node, so this has to follow construction.
    inputs.assign(node.input_count, 0.0f);
    inputs[0] = 330.0f;
    outputs.assign(node.output_count, 0.0f);
  }
  void render(int samples) {
    for (int i = 0; i < samples; ++i) {
      render_node_binary32(node, inputs, false, VoicePerformanceContext{}, 48000.0f, false, outputs);
    }
  }
  // Throws std::bad_variant_access if the node was built with another state type. The reference
  // points into the node and is valid only as long as its state is.
  const PartialBank& bank() const { return std::get<Boxed<SpectralMorphState>>(node.state)->bank; }
};

struct MorphCase {
  std::string name;
  float retrigger;
  bool silence;
  bool restarts;
};

class SpectralMorphRestart : public ::testing::TestWithParam<MorphCase> {};

// Both nodes are compared after one rendered sample, because the fresh node's phases have already
// advanced once from the note start phase. The played node therefore has to restart and then
// advance by the same single step.
TEST_P(SpectralMorphRestart, PhasesStartAgainFromTheNoteStartPhase) {
  const MorphCase& c = GetParam();
  Morph fresh(c.retrigger);
  fresh.render(1);
  Morph played(c.retrigger);
  played.render(40);
  // Without this check the restart cases could pass on a node whose phase never moved during its
  // 40 samples.
  ASSERT_NE(played.bank().lanes.phase[1], fresh.bank().lanes.phase[1]);
  if (c.silence) {
    silence_node(played.node, played.compiled);
  } else {
    start_node_note(played.node, played.compiled);
  }
  played.render(1);
  for (std::size_t k = 0; k < 2; ++k) {
    if (c.restarts) {
      EXPECT_EQ(played.bank().lanes.phase[k], fresh.bank().lanes.phase[k]) << k;
    } else {
      EXPECT_NE(played.bank().lanes.phase[k], fresh.bank().lanes.phase[k]) << k;
    }
  }
}

// The silence case runs with retrigger at 0, which shows that silencing does not depend on that
// control.
INSTANTIATE_TEST_SUITE_P(Events, SpectralMorphRestart,
                         ::testing::Values(MorphCase{"note_with_retrigger", 1.0f, false, true},
                                           MorphCase{"note_without_retrigger", 0.0f, false, false},
                                           MorphCase{"silence_always", 0.0f, true, true}),
                         [](const auto& info) { return info.param.name; });

// Builds a node with binary64 value state from the default controls. Each edit is an (index,
// value) pair written over a default, with no range check, so an index must lie inside the kind's
// parameter list. The node gets one unconnected port for each input its kind declares.
NodeRuntime wide_value(NodeKind kind, std::vector<std::pair<std::size_t, float>> edits = {}) {
  CompiledNode compiled;
  compiled.kind = kind;
  compiled.laws.wide_value = true;
  std::vector<float> controls;
  for (const ParameterDescriptor& d : list_node_parameters(kind)) controls.push_back(d.default_value);
  for (auto [i, v] : edits) controls[i] = v;
  compiled.controls.values = controls;
  for (std::size_t i = 0; i < list_input_ports(kind).size(); ++i) compiled.ports.push_back(InputPort{});
  return construct_wide_node_state(compiled, controls, ControlStorageShape{}, 1, 48000.0f);
}

TEST(WideValueEvents, AUnitDelayForgetsItsValueOnlyWhenSilenced) {
  NodeRuntime n = wide_value(NodeKind::unit(NodeKindCode::UnitDelay));
  // The events receive a default CompiledNode rather than the one the node was built from, so the
  // outcome rests on what the runtime node itself holds.
  const CompiledNode compiled{};
  // The nested std::get throws if construction chose another state type, so this line also checks
  // that the kind got its binary64 form.
  std::get<WideUnitDelay>(std::get<WideValue>(n.state)).value = 0.5;
  start_node_note(n, compiled);
  EXPECT_EQ(std::get<WideUnitDelay>(std::get<WideValue>(n.state)).value, 0.5);
  silence_node(n, compiled);
  EXPECT_EQ(std::get<WideUnitDelay>(std::get<WideValue>(n.state)).value, 0.0);
}

TEST(WideValueEvents, ASampleHoldClearsOnlyWhenSilenced) {
  NodeRuntime n = wide_value(NodeKind::unit(NodeKindCode::SampleHold));
  const CompiledNode compiled{};
  // Both fields are set away from their cleared values, so clearing only one of them would be
  // noticed.
  std::get<WideSampleHold>(std::get<WideValue>(n.state)) = WideSampleHold{0.7, true};
  start_node_note(n, compiled);
  EXPECT_EQ(std::get<WideSampleHold>(std::get<WideValue>(n.state)).held, 0.7);
  silence_node(n, compiled);
  const WideSampleHold& h = std::get<WideSampleHold>(std::get<WideValue>(n.state));
  EXPECT_EQ(h.held, 0.0);
  EXPECT_FALSE(h.trigger_high);
}

struct BankCase {
  std::string name;
  float reset_on_note;
  bool silence;
  bool reloads;
};

class WideBankEvents : public ::testing::TestWithParam<BankCase> {};

TEST_P(WideBankEvents, TheBankReloadsWhenAskedOrSilenced) {
  const BankCase& c = GetParam();
  // Control 0 is set only on the built node. The CompiledNode passed to the event is a default
  // one, so the reset choice has to come from the runtime node.
  NodeRuntime n = wide_value(NodeKind::sample_hold_bank(2), {{0, c.reset_on_note}});
  const CompiledNode compiled{};
  auto& bank = *std::get<Boxed<WideSampleHoldBank>>(std::get<WideValue>(n.state));
  // The flags are raised by hand because nothing renders here. A reload must drop both; a note
  // without reset must leave both raised.
  bank.bank.initialised = true;
  bank.bank.clock_high[1] = true;
  if (c.silence) {
    silence_node(n, compiled);
  } else {
    start_node_note(n, compiled);
  }
  EXPECT_EQ(bank.bank.initialised, !c.reloads);
  EXPECT_EQ(bank.bank.clock_high[1], !c.reloads);
}

INSTANTIATE_TEST_SUITE_P(Events, WideBankEvents,
                         ::testing::Values(BankCase{"note_with_reset", 1.0f, false, true},
                                           BankCase{"note_without_reset", 0.0f, false, false},
                                           BankCase{"silence_always", 0.0f, true, true}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace velloran::synth
