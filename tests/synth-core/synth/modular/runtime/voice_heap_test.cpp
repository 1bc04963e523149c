// A built voice keeps exactly the heap its storage shape plans: the blocks
// and bytes that stay live after construction are the shape's totals.

#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "../compile/compile_fixture.hpp"
#include "synth-core/synth/modular/compile/compile_patch.hpp"
#include "synth-core/synth/modular/runtime/modular_voice.hpp"
#include "synth-core/synth/modular/storage/voice_storage.hpp"
#include "test-support/counting_allocator.hpp"

namespace velloran::synth {
namespace {

using test::cable;
using test::node_spec;
using test::output_only_patch;

constexpr float kRate = 48000.0f;

// Output (1) fed by a saw (2) through a filter (3), with an LFO (4) and a
// mixer (5): five nodes of inline state.
Patch five_nodes() {
  Patch p = output_only_patch();
  p.nodes.push_back(node_spec(2, NodeKind::oscillator(Waveform::Saw)));
  p.nodes.push_back(node_spec(3, NodeKind::filter(FilterMode::Lowpass)));
  p.nodes.push_back(node_spec(4, NodeKind::lfo(LfoShape::Sine)));
  p.nodes.push_back(node_spec(5, NodeKind::unit(NodeKindCode::Mixer)));
  p.cables = {cable(2, 0, 3, 0), cable(3, 0, 5, 0), cable(5, 0, 1, 0), cable(5, 0, 1, 1)};
  return p;
}

// States the runtime keeps in their own blocks.
Patch boxed_states() {
  Patch p = five_nodes();
  p.nodes.push_back(node_spec(6, NodeKind::sample_hold_bank(4)));
  p.nodes.push_back(node_spec(7, NodeKind::additive(3)));
  p.nodes.push_back(node_spec(8, NodeKind::comb_resonator(40, CombMode::Feedback)));
  p.nodes.push_back(node_spec(9, NodeKind::control_sequencer(8)));
  p.cables.push_back(cable(7, 0, 8, 0));
  p.cables.push_back(cable(8, 0, 5, 1));
  return p;
}

// The five nodes with `source` (node 6) into the mixer's second input.
Patch five_nodes_and(NodeSpec source) {
  Patch p = five_nodes();
  p.nodes.push_back(source);
  p.cables.push_back(cable(6, 0, 5, 1));
  return p;
}

// A cubic sync source arrives late: the voice records a history.
Patch timed() {
  NodeSpec sync = node_spec(6, NodeKind::sync_oscillator(Waveform::Saw));
  sync.sync_filter = SourceFilterLaw::Cubic;
  return five_nodes_and(sync);
}

// A granular node over a sample asset: a boxed state with its grain bank.
Patch granular() {
  Patch p = output_only_patch();
  SampleSpec sample;
  sample.id = 9;
  sample.sample_rate = 48000;
  sample.root_frequency = 440.0f;
  sample.channels = 1;
  sample.pcm.assign(4800, 0.25f);
  p.samples = {sample};
  p.nodes.push_back(node_spec(2, NodeKind::granular(9, 16)));
  p.cables = {cable(2, 0, 1, 0), cable(2, 1, 1, 1)};
  return p;
}

// A reconstructed FM source arrives late and makes the output return
// precise.
Patch reconstructed() {
  NodeSpec fm = node_spec(6, NodeKind::unit(NodeKindCode::FmOperator));
  fm.phase_source_law = PhaseSourceLaw::Reconstructed20;
  return five_nodes_and(fm);
}

Patch mono(Patch p) {
  MonoConfig config;
  config.glide = LinearGlideControls{24.0f, 48.0f};
  p.play_mode = PlayMode::monophonic(config);
  return p;
}

Patch wide(Patch p) {
  p.signal_precision = Precision::Binary64;
  return p;
}

struct HeapCase {
  const char* name;
  std::function<Patch()> patch;
  // The instrument hands the voice its generator return plan.
  bool precise_return = false;
};

class VoiceHeap : public ::testing::TestWithParam<HeapCase> {};

TEST_P(VoiceHeap, ABuiltVoiceHoldsExactlyItsShapesTotals) {
  const auto program = compile_patch(GetParam().patch());
  ASSERT_TRUE(program) << program.error().display();
  const auto shape = build_voice_storage(**program, kRate);
  ASSERT_TRUE(shape.has_value()) << shape.error().display();
  ASSERT_EQ(shape->precise_output, GetParam().precise_return);
  const std::size_t delay = (*program)->timing ? (*program)->timing->output_latency : 0;
  VoiceProgram view = GetParam().precise_return
                          ? voice_program(*program, std::make_shared<GeneratorReturnPlan>(plan_generator_return()), delay)
                          : voice_program(*program);
  velloran::test::LiveAllocationScope live;
  {
    const ModularVoice voice = new_modular_voice(view, 0, kRate, kRate);
    EXPECT_EQ(voice.wide_carrier != nullptr, shape->wide);
    EXPECT_EQ(voice.node_runtimes.size(), shape->node_count);
    EXPECT_EQ(voice.output_return.wide(), shape->precise_output);
    EXPECT_EQ(live.allocations(), static_cast<std::int64_t>(shape->totals.allocations));
    EXPECT_EQ(live.bytes(), static_cast<std::int64_t>(shape->totals.bytes));
  }
  EXPECT_EQ(live.allocations(), 0);
}

INSTANTIATE_TEST_SUITE_P(Programs, VoiceHeap,
                         ::testing::Values(HeapCase{"FiveNodes", five_nodes}, HeapCase{"BoxedStates", boxed_states},
                                           HeapCase{"Timed", timed},
                                           HeapCase{"WideFiveNodes", [] { return wide(five_nodes()); }},
                                           HeapCase{"WideBoxedStates", [] { return wide(boxed_states()); }},
                                           HeapCase{"WideTimed", [] { return wide(timed()); }},
                                           HeapCase{"GranularAsset", granular},
                                           HeapCase{"WideGranularAsset", [] { return wide(granular()); }},
                                           HeapCase{"PreciseReturn", reconstructed, true},
                                           HeapCase{"WidePreciseReturn", [] { return wide(reconstructed()); }, true},
                                           HeapCase{"Mono", [] { return mono(five_nodes()); }},
                                           HeapCase{"WideMono", [] { return wide(mono(timed())); }}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velloran::synth
