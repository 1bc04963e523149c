/*
 * Renders single nodes of a binary64 graph sample by sample and checks them against closed-form
 * values, binary32 counterparts or a second wide node. WideNode fills a CompiledNode, builds the
 * runtime node from it and owns the buffers; a test writes `inputs`, calls render() and reads
 * `outputs`. Node state carries over from one render to the next, so the order of the input writes
 * is part of each test. Several tests first assert the chosen step kind, because the laws in
 * NodeLaws decide which implementation runs.
 */
#include "synth-core/synth/modular/nodes/wide_dispatch.hpp"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "synth-core/synth/modular/nodes/node_checkpoint.hpp"
#include "synth-core/synth/modular/nodes/node_runtime.hpp"
#include "synth-core/synth/modular/parameter/node_ports.hpp"
#include "synth-core/synth/modular/parameter/parameter_catalogue.hpp"
#include "test-support/counting_allocator.hpp"

namespace velloran::synth {
namespace {

// One node of a binary64 graph with the catalogue's defaults.
struct WideNode {
  CompiledNode compiled;
  NodeRuntime node;
  std::vector<double> inputs;
  std::vector<double> outputs;
  std::vector<float> input_scratch;
  std::vector<float> output_scratch;
  WideVoicePerformanceContext signals;

  // `edits` holds (control index, value) pairs laid over the catalogue defaults, and `wired` lists
  // input ports to mark as connected. Indices are not checked, so they must lie inside the kind's
  // control and port lists.
  WideNode(NodeKind kind, NodeLaws laws, std::vector<std::pair<std::size_t, float>> edits = {},
           bool wide_controls = true, std::vector<std::size_t> wired = {}) {
    compiled.kind = kind;
    compiled.laws = laws;
    std::vector<float> controls;
    for (const ParameterDescriptor& d : list_node_parameters(kind)) controls.push_back(d.default_value);
    for (auto [i, v] : edits) controls[i] = v;
    compiled.controls.values = controls;
    compiled.ports.resize(list_input_ports(kind).size());
    // A default binding is enough to make the port count as cabled. The signal itself still comes
    // from `inputs`, which the test writes by hand.
    for (std::size_t p : wired) compiled.ports[p].cables.push_back(CableBinding{});
    node = construct_wide_node_state(compiled, controls, ControlStorageShape{wide_controls, 0, 0}, 1, 48000.0f);
    // The counts come from the constructed node, so these buffers can be sized no earlier. Sizing
    // them once here also keeps render() free of allocations by the fixture, which the allocation
    // test at the end depends on.
    inputs.assign(node.input_count, 0.0);
    outputs.assign(node.output_count, 0.0);
    input_scratch.assign(node.input_count, 0.0f);
    output_scratch.assign(node.output_count, 0.0f);
  }
  void render() {
    render_wide_node(node, inputs, false, signals, 48000.0f, false, outputs, input_scratch, output_scratch);
  }
};

NodeLaws oscillator_law(std::uint8_t law) {
  NodeLaws l;
  l.oscillator_law = law;
  return l;
}

NodeLaws wide_value() {
  NodeLaws l;
  l.wide_value = true;
  return l;
}

class WideOscillatorLawTest : public ::testing::TestWithParam<float> {};

// Control 3 is the level. The `unit` node runs law 3 at level 1 and so yields the bare sample from
// which both expected values are derived. The three nodes share one frequency and are rendered in
// lockstep, which keeps their phases equal.
TEST_P(WideOscillatorLawTest, LawTwoRoundsTheLawThreeSample) {
  const float level = GetParam();
  for (bool wide_controls : {true, false}) {
    WideNode two(NodeKind::oscillator(Waveform::Saw), oscillator_law(2), {{3, level}}, wide_controls);
    WideNode three(NodeKind::oscillator(Waveform::Saw), oscillator_law(3), {{3, level}}, wide_controls);
    WideNode unit(NodeKind::oscillator(Waveform::Saw), oscillator_law(3), {{3, 1.0f}}, wide_controls);
    for (WideNode* n : {&two, &three, &unit}) n->inputs[0] = 261.6255653005986;
    int differ = 0;
    for (int i = 0; i < 500; ++i) {
      two.render();
      three.render();
      unit.render();
      const double sample = unit.outputs[0];
      EXPECT_EQ(three.outputs[0], sample * static_cast<double>(level)) << i;
      // Law 2 rounds the sample to binary32 before the level is applied, and the product is again
      // binary64. Rounding after the multiplication would give other values at level 0.3f.
      EXPECT_EQ(two.outputs[0], static_cast<double>(static_cast<float>(sample)) * static_cast<double>(level)) << i;
      differ += two.outputs[0] != three.outputs[0];
    }
    // The two equalities above would also hold if each sample happened to fit binary32. Requiring
    // more than 400 differing samples out of 500 shows that the laws really diverge.
    EXPECT_GT(differ, 400) << "law 3 keeps binary64 samples";
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, WideOscillatorLawTest, ::testing::Values(1.0f, 0.5f, 0.3f));

TEST(WideDispatch, NodesWithoutANativePathMatchTheBinary32Graph) {
  const std::vector<NodeKind> kinds = {NodeKind::lfo(LfoShape::Sine), NodeKind::filter(FilterMode::Lowpass),
                                       NodeKind::unit(NodeKindCode::Envelope), NodeKind::oscillator(Waveform::Pulse)};
  for (const NodeKind& kind : kinds) {
    // Binary32 controls are used here so that both graphs start from identical control values; the
    // narrow node below is built from the list this node stores.
    WideNode wide(kind, NodeLaws{}, {}, false);
    CompiledNode compiled = wide.compiled;
    std::vector<float> controls(wide.node.controls.controls);
    NodeRuntime narrow =
        construct_node_state(compiled, controls, ControlStorageShape{}, 1, 48000.0f, *binary32_step_kind(compiled));
    std::vector<float> in(narrow.input_count, 0.0f);
    std::vector<float> out(narrow.output_count, 0.0f);
    VoicePerformanceContext signals;
    for (int i = 0; i < 300; ++i) {
      const double x = std::sin(0.05 * i) * 3.0;
      for (std::size_t k = 0; k < in.size(); ++k) {
        // The offset of 0.1 per port gives each input its own signal, so a mix-up of ports would
        // show. The narrow input is the rounded wide input, the same conversion the wide graph has
        // to make for such a node.
        wide.inputs[k] = x + 0.1 * static_cast<double>(k);
        in[k] = static_cast<float>(wide.inputs[k]);
      }
      wide.render();
      render_node_binary32(narrow, in, false, signals, 48000.0f, false, out);
      for (std::size_t k = 0; k < out.size(); ++k) {
        // Exact equality is right here: the wide output must be the binary32 result widened, with
        // no arithmetic of its own.
        ASSERT_EQ(wide.outputs[k], static_cast<double>(out[k])) << debug_node_kind(kind) << " " << i;
      }
    }
  }
}

// Input 0 is the signal and input 1 the trigger. The trigger returns to 0 between captures so that
// the next 1.0 is a new rising edge. A held 1e300 is limited to 1e6 at the output.
TEST(WideDispatch, OutputsAreSanitised) {
  WideNode n(NodeKind::unit(NodeKindCode::SampleHold), wide_value());
  ASSERT_EQ(n.node.step, NodeStepKind::WideValue);
  n.inputs = {1e300, 1.0};
  n.render();
  EXPECT_EQ(n.outputs[0], 1e6);
  n.inputs = {NAN, 0.0};
  n.render();
  n.inputs = {NAN, 1.0};
  n.render();
  EXPECT_EQ(n.outputs[0], 0.0);
  n.inputs = {0.1, 0.0};
  n.render();
  EXPECT_EQ(n.outputs[0], 0.0) << "NaN stays held, shown as 0";
  n.inputs = {0.1, 1.0};
  n.render();
  EXPECT_EQ(n.outputs[0], 0.1) << "binary64 value kept";
}

// The channel count taken from the kind is limited to 1 to 32: 0 gives 1 and 40 gives 32, while 5
// and 32 pass unchanged.
TEST(WideDispatch, BankChannelCountIsLimited) {
  const std::vector<std::pair<std::uint8_t, std::size_t>> cases = {{0, 1}, {5, 5}, {32, 32}, {40, 32}};
  for (auto [document, runs] : cases) {
    const std::array<std::uint32_t, 1> fields{document};
    const WideValue v = construct_wide_value(NodeKind::make(NodeKindCode::SampleHoldBank, fields), {}, {});
    // The cast to int makes a failure print the number; a std::uint8_t would be streamed as a
    // character.
    EXPECT_EQ(std::get<Boxed<WideSampleHoldBank>>(v)->bank.channel_count, runs) << int(document);
  }
}

TEST(WideDispatch, WideBankMatchesTheNarrowBankAndResets) {
  std::vector<std::pair<std::size_t, float>> edits;
  // One head control is followed by six per channel, so channel 3 has its mode at 19, gain at 22
  // and reset value at 24. The four channels cover modes 0 to 3 and gains 0, -0.5, -1 and -1.5.
  for (std::size_t c = 0; c < 4; ++c) {
    edits.emplace_back(1 + 6 * c, static_cast<float>(c));       // capture mode
    edits.emplace_back(4 + 6 * c, -0.5f * static_cast<float>(c));  // gain
    edits.emplace_back(6 + 6 * c, 3.0f);                           // reset value
  }
  WideNode wide(NodeKind::sample_hold_bank(4), wide_value(), edits, true, {1, 4});
  CompiledNode narrow_compiled = wide.compiled;
  // The laws are cleared so that the copy describes a plain binary32 node, while kind, cables and
  // controls stay those of the wide one.
  narrow_compiled.laws = NodeLaws{};
  NodeRuntime narrow = construct_node_state(narrow_compiled, wide.node.controls.controls, ControlStorageShape{}, 1,
                                            48000.0f, NodeStepKind::SampleHoldBank);
  std::vector<float> in(narrow.input_count, 0.0f);
  std::vector<float> out(narrow.output_count, 0.0f);
  VoicePerformanceContext signals;
  for (int i = 0; i < 200; ++i) {
    for (std::size_t k = 0; k < in.size(); ++k) {
      // A square wave with five samples per level, each input leading the previous one by three
      // samples. At i = 5 input 1 reads (8 / 5) % 2 = 1, hence 0.75 + 0.125 = 0.875. The values
      // are multiples of 1/8, which binary32 holds exactly, so the outputs can be compared for
      // equality.
      in[k] = static_cast<float>(((i + 3 * static_cast<int>(k)) / 5) % 2) * 0.75f + 0.125f * static_cast<float>(k);
      wide.inputs[k] = in[k];
    }
    in[2] = 1.0f;
    wide.inputs[2] = 1.0;
    wide.render();
    render_node_binary32(narrow, in, false, signals, 48000.0f, false, out);
    for (std::size_t k = 0; k < out.size(); ++k) ASSERT_EQ(wide.outputs[k], static_cast<double>(out[k])) << i;
  }
  auto& bank = *std::get<Boxed<WideSampleHoldBank>>(std::get<WideValue>(wide.node.state));
  reset_channel_bank_state(bank);
  // Inputs go to 0 after the reset so that no channel captures a new value and hides the reset
  // one. Channel 0 has gain 0 and still reads 3.0, so the gain does not scale this output.
  std::fill(wide.inputs.begin(), wide.inputs.end(), 0.0);
  wide.inputs[2] = 1.0;
  wide.render();
  for (std::size_t c = 0; c < 4; ++c) EXPECT_EQ(wide.outputs[2 + 4 * c], 3.0) << c;
}

// Input 0 advances, input 2 activates, and inputs 4 to 7 feed the four stages. Output 0 is the
// selected value, output 1 the index from zero, and outputs 4 to 7 flag the selected stage.
// Control 2 at 1 selects reverse, so the first rising edge goes from 0 to 3.
TEST(WideDispatch, SwitchReportsItsIndexWhileInactive) {
  WideNode n(NodeKind::sequential_switch(4), wide_value(), {{2, 1.0f}}, true, {0});
  ASSERT_EQ(n.node.step, NodeStepKind::WideValue);
  n.inputs[2] = 1.0;
  n.inputs[4] = 0.1;  // stage 1, kept in binary64
  n.render();
  EXPECT_EQ(n.outputs[1], 0.0);
  n.inputs[0] = 1.0;
  n.render();
  EXPECT_EQ(n.outputs[1], 3.0) << "reverse wraps to the last stage";
  EXPECT_EQ(n.outputs[3], 1.0);
  n.inputs[7] = 0.1;
  n.inputs[0] = 0.0;
  n.render();
  EXPECT_EQ(n.outputs[0], 0.1);
  EXPECT_EQ(n.outputs[4 + 3], 1.0);
  // Deactivating clears the value and the stage flags but keeps the index, so the position
  // survives until the switch is active again.
  n.inputs[2] = 0.0;
  n.render();
  EXPECT_EQ(n.outputs[0], 0.0);
  EXPECT_EQ(n.outputs[1], 3.0);
  for (std::size_t k = 4; k < n.outputs.size(); ++k) EXPECT_EQ(n.outputs[k], 0.0) << k;
  // A note start with "Reset on note" at 1 returns it to the reset stage.
  start_wide_value_note(std::get<WideValue>(n.node.state), *n.node.controls.wide_controls);
  n.inputs[2] = 1.0;
  n.render();
  EXPECT_EQ(n.outputs[1], 0.0);
}

TEST(WideDispatch, CheckpointTwinOfAWideBankRendersTheSameWithoutAllocating) {
  WideNode source(NodeKind::sample_hold_bank(8), wide_value(), {{1, 3.0f}}, true, {1});
  // The twin is built with the same kind, controls and cables as the source, so its storage
  // already has the right size and the copy needs no allocation.
  WideNode twin(NodeKind::sample_hold_bank(8), wide_value(), {{1, 3.0f}}, true, {1});
  for (int i = 0; i < 20; ++i) {
    for (std::size_t k = 0; k < source.inputs.size(); ++k) source.inputs[k] = std::sin(0.3 * (i + static_cast<int>(k)));
    source.render();
  }
  {
    velloran::test::AllocationScope scope;
    copy_node_checkpoint_state(twin.node, source.node);
    EXPECT_EQ(scope.allocations(), 0u);
  }
  for (int i = 20; i < 60; ++i) {
    for (std::size_t k = 0; k < source.inputs.size(); ++k) {
      source.inputs[k] = twin.inputs[k] = std::sin(0.3 * (i + static_cast<int>(k)));
    }
    source.render();
    twin.render();
    // Both nodes get the same inputs from here on, so a piece of state left out of the copy would
    // show as a difference in some later sample.
    ASSERT_EQ(source.outputs, twin.outputs) << i;
  }
}

// `inputs` replaces the node's whole input vector and must therefore have one entry per input
// port. `outputs` may be shorter than the node's outputs; just the listed ones are compared.
// `name` becomes part of the test name, so it may hold letters, digits and underscores.
struct WideUtilityCase {
  const char* name;
  NodeKind kind;
  std::vector<std::pair<std::size_t, float>> controls;
  std::vector<double> inputs;
  std::vector<double> outputs;
};

class WideUtilityLaws : public ::testing::TestWithParam<WideUtilityCase> {};

// The control values in the cases are exact in binary32, so one expected result serves both
// control precisions.
TEST_P(WideUtilityLaws, RunInBinary64WithEitherControlPrecision) {
  const WideUtilityCase& c = GetParam();
  for (const bool wide_controls : {true, false}) {
    WideNode n(c.kind, NodeLaws{}, c.controls, wide_controls);
    ASSERT_EQ(n.node.step, NodeStepKind::Utility);
    n.inputs = c.inputs;
    n.render();
    for (std::size_t k = 0; k < c.outputs.size(); ++k) {
      EXPECT_DOUBLE_EQ(n.outputs[k], c.outputs[k]) << k << (wide_controls ? " binary64" : " binary32");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, WideUtilityLaws,
    ::testing::Values(
        WideUtilityCase{"vca_linear_passes_the_bias", NodeKind::unit(NodeKindCode::Vca), {{1, 0.5f}}, {0.3, 0.0},
                        {0.15}},
        WideUtilityCase{"vca_response_8", NodeKind::unit(NodeKindCode::Vca), {{1, 0.5f}, {2, 8.0f}}, {1.0, 0.0},
                        {std::expm1(4.0) / std::expm1(8.0)}},
        WideUtilityCase{"vca_negative_amount_is_silent", NodeKind::unit(NodeKindCode::Vca), {}, {1.0, -0.5}, {0.0}},
        WideUtilityCase{"output_balance_right", NodeKind::unit(NodeKindCode::Output), {{0, 0.5f}, {1, 1.0f}},
                        {0.8, 0.6}, {0.0, 0.5 * 0.6 * std::sqrt(2.0)}},
        WideUtilityCase{"math_minimum_skips_nan", NodeKind::math(MathOperation::Minimum), {}, {NAN, 0.25}, {0.25}},
        WideUtilityCase{"math_clamp_to_the_second_magnitude", NodeKind::math(MathOperation::Clamp),
                        {{0, 2.0f}, {1, 0.5f}}, {3.0, -0.125}, {0.75}},
        WideUtilityCase{"mixer_sums_in_order", NodeKind::unit(NodeKindCode::Mixer),
                        {{0, 0.5f}, {1, 0.25f}, {2, -1.0f}, {3, 2.0f}}, {0.1, 0.2, 0.3, 0.4}, {0.05 + 0.05 - 0.3 + 0.8}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WideDispatch, UtilityKeepsBinary64InputsThatBinary32WouldRound) {
  WideNode m(NodeKind::math(MathOperation::Add), NodeLaws{});
  // Neighbouring binary32 values near 0.1 lie about 7.5e-9 apart, so a binary32 sum would lose the
  // 1e-12 entirely.
  m.inputs = {0.1, 1e-12};
  m.render();
  EXPECT_EQ(m.outputs[0], 0.1 + 1e-12);
}

TEST(WideDispatch, NativeFmOperatorFollowsTheBinary32Operator) {
  NodeLaws laws;
  laws.binary64_fm = true;
  WideNode wide(NodeKind::unit(NodeKindCode::FmOperator), laws);
  ASSERT_EQ(wide.node.step, NodeStepKind::NativeFmOperator);
  // Default laws and binary32 controls select the binary32 operator inside the same wide graph, so
  // the two nodes differ in numerics and not in the harness. The results agree within rounding and
  // not bit for bit, hence the tolerance.
  WideNode narrow(NodeKind::unit(NodeKindCode::FmOperator), NodeLaws{}, {}, false);
  ASSERT_EQ(narrow.node.step, NodeStepKind::FmOperator);
  for (int i = 0; i < 200; ++i) {
    wide.inputs = {330.0, 0.0, 0.0, 0.5 * std::sin(0.02 * i)};
    narrow.inputs = wide.inputs;
    wide.render();
    narrow.render();
    ASSERT_NEAR(wide.outputs[0], narrow.outputs[0], 2e-6) << i;
  }
}

TEST(WideDispatch, RendersWithoutAllocating) {
  std::vector<WideNode> nodes;
  nodes.emplace_back(NodeKind::oscillator(Waveform::Saw), oscillator_law(3));
  nodes.emplace_back(NodeKind::lfo(LfoShape::Triangle), NodeLaws{});
  nodes.emplace_back(NodeKind::sample_hold_bank(32), wide_value());
  nodes.emplace_back(NodeKind::unit(NodeKindCode::UnitDelay), wide_value());
  // emplace_back cannot deduce a type from a bare {}, so the empty edit list is spelled out.
  nodes.emplace_back(NodeKind::sequential_switch(16), wide_value(), std::vector<std::pair<std::size_t, float>>{},
                     true, std::vector<std::size_t>{0, 1});
  NodeLaws binary64_numerics;
  binary64_numerics.binary64_fm = true;
  binary64_numerics.binary64_filter = true;
  nodes.emplace_back(NodeKind::unit(NodeKindCode::FmOperator), binary64_numerics);
  nodes.emplace_back(NodeKind::unit(NodeKindCode::StateVariableFilter), binary64_numerics);
  nodes.emplace_back(NodeKind::ladder_filter(LadderMode::Lowpass), binary64_numerics);
  nodes.emplace_back(NodeKind::unit(NodeKindCode::Vca), NodeLaws{});
  nodes.emplace_back(NodeKind::math(MathOperation::Minimum), NodeLaws{});
  nodes.emplace_back(NodeKind::unit(NodeKindCode::Output), NodeLaws{}, std::vector<std::pair<std::size_t, float>>{},
                     false);
  // Counting starts after the nodes are built, since construction and the growth of the vector do
  // allocate.
  velloran::test::AllocationScope scope;
  for (int i = 0; i < 3000; ++i) {
    for (WideNode& n : nodes) {
      // 3000 steps of 0.01 rad are nearly five sine periods, so trigger and gate inputs rise and
      // fall repeatedly within the counted span.
      for (std::size_t k = 0; k < n.inputs.size(); ++k) n.inputs[k] = std::sin(0.01 * (i + static_cast<int>(k)));
      n.render();
    }
  }
  EXPECT_EQ(scope.allocations(), 0u);
}

}  // namespace
}  // namespace velloran::synth
