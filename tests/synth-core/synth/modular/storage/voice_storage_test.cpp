/*
 * Checks the storage shape that build_voice_storage derives from a compiled program and a sample
 * rate. Most tests assemble a CompiledGraph by hand and turn it into a VoiceStorageProgram with
 * program_of, while one goes through compile_patch to show that real compiler results fit as well.
 * Refused programs are compared by their error text. Accepted ones are examined row by row, one
 * row per node, and through the arrays and totals of the voice. The last tests cover the range
 * checks of the row accessor and the choice of step kind.
 */
#include "synth-core/synth/modular/storage/voice_storage.hpp"

#include <gtest/gtest.h>

#include "../compile/compiled_fixture.hpp"
#include "synth-core/synth/modular/compile/compile_patch.hpp"

namespace velloran::synth {
namespace {

using test::CompiledGraph;

constexpr float kRate = 96000.0f;
// The refusals tested here share this one text, so a test cannot tell from it which rule was
// broken. Each refused program should therefore break a single rule.
const std::string kShapeError = "synthesis storage does not match a valid construction shape";

VoiceStorageProgram program_of(const CompiledGraph& g, bool precise_controls = false) {
  VoiceStorageProgram p;
  p.nodes = g.nodes;
  p.signal_count = g.signals;
  // The input count is the largest port count of any one node, not the sum over the nodes.
  for (const CompiledNode& n : g.nodes) p.input_count = std::max<std::uint64_t>(p.input_count, n.ports.size());
  p.precise_controls = precise_controls;
  // One prepared wavetable bank makes asset index 0 valid and index 1 too high. No count is set
  // for the banks or samples of other kinds, and the refusals in the shape table depend on that.
  p.wavetables = 1;
  return p;
}

// Turns success into a word too, so that comparing with kShapeError fails with a readable message
// instead of asking an accepted result for its error.
std::string refusal(const base::Result<VoiceStorageShape, SynthError>& r) {
  return r.has_value() ? "accepted" : r.error().display();
}

CompiledGraph constants(std::size_t count) {
  CompiledGraph g;
  for (std::uint32_t i = 0; i < count; ++i) g.add(i + 1, NodeKind::unit(NodeKindCode::Constant));
  return g;
}

TEST(VoiceStorage, AtMost128Nodes) {
  const CompiledGraph fits = constants(128);
  const auto shape = build_voice_storage(program_of(fits), kRate);
  ASSERT_TRUE(shape.has_value()) << shape.error().display();
  // Rows are numbered from 0, so 127 is the last of the 128 and must be filled.
  EXPECT_TRUE(compiled_node_storage_row(*shape, 127).present);
  const CompiledGraph too_many = constants(129);
  EXPECT_EQ(refusal(build_voice_storage(program_of(too_many), kRate)), kShapeError);
}

struct ShapeCase {
  const char* name;
  NodeKind kind;
  bool accepted;
};

class VoiceStorageShapeCheck : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(VoiceStorageShapeCheck, CountsAndAssets) {
  CompiledGraph g;
  g.add(1, GetParam().kind);
  VoiceStorageProgram p = program_of(g);
  const auto result = build_voice_storage(p, kRate);
  EXPECT_EQ(result.has_value(), GetParam().accepted) << refusal(result);
  if (!GetParam().accepted) {
    EXPECT_EQ(refusal(result), kShapeError);
  }
}

// The unison pair marks the edge between 16 and 17 voices. The spectral morph is refused although
// program_of prepares a wavetable bank, so that count does not stand in for its own.
INSTANTIATE_TEST_SUITE_P(
    Cases, VoiceStorageShapeCheck,
    ::testing::Values(ShapeCase{"unison_16", NodeKind::unison(Waveform::Saw, 16), true},
                      ShapeCase{"unison_17", NodeKind::unison(Waveform::Saw, 17), false},
                      ShapeCase{"additive_65", NodeKind::additive(65), false},
                      ShapeCase{"wavetable_with_its_bank", NodeKind::wavetable(0), true},
                      ShapeCase{"spectral_morph_without_its_bank",
                                NodeKind::spectral_morph(4, 0, SpectralInterpolation::Polar), false},
                      ShapeCase{"sample_player_without_its_sample", NodeKind::sample_player(0), false},
                      ShapeCase{"granular_without_its_sample", NodeKind::granular(0, 8), false},
                      ShapeCase{"comb_resonator", NodeKind::comb_resonator(40, CombMode::Feedback), true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VoiceStorage, WavetableWithoutItsBankIsRefused) {
  CompiledGraph past;
  past.add(1, NodeKind::wavetable(3)).laws.asset_index = 1;  // one prepared bank
  EXPECT_EQ(refusal(build_voice_storage(program_of(past), kRate)), kShapeError);
  // Here the node has no asset at all, which must be refused as well as an index past the prepared
  // banks.
  CompiledGraph unnamed;
  unnamed.add(1, NodeKind::wavetable(3)).has_asset = false;
  EXPECT_EQ(refusal(build_voice_storage(program_of(unnamed), kRate)), kShapeError);
}

TEST(VoiceStorage, ShapeOfACompiledProgram) {
  Patch p;
  p.schema_version = 46;
  p.voice.envelope = AdsrConfig{5.0f, 100.0f, 0.7f, 200.0f};
  p.voice.gain = 1.0f;
  NodeSpec out;
  out.id = 1;
  out.kind = NodeKind::unit(NodeKindCode::Output);
  NodeSpec osc;
  osc.id = 2;
  osc.kind = NodeKind::oscillator(Waveform::Saw);
  // The output comes first in the list although the oscillator feeds it. The checks below expect
  // the oscillator in row 1, its place in this list.
  p.nodes = {out, osc};
  p.output = 1;
  p.cables = {Cable{{2, 0}, {1, 0}, MappingValue::binary32(1.0f), MappingValue::binary32(0.0f)}};
  const auto program = compile_patch(p);
  ASSERT_TRUE(program) << program.error().display();
  // The first dereference opens the result and the second follows the pointer it holds to the
  // compiled program.
  const auto shape = build_voice_storage(**program, kRate);
  ASSERT_TRUE(shape.has_value()) << shape.error().display();
  EXPECT_EQ(shape->node_count, 2u);
  EXPECT_EQ(shape->signals.count, (*program)->signal_count);
  EXPECT_EQ(shape->inputs.count, (*program)->input_count);
  EXPECT_EQ(compiled_node_storage_row(*shape, 1).step, NodeStepKind::Oscillator);
  EXPECT_EQ(compiled_node_storage_row(*shape, 1).values.count, 7u);
  EXPECT_EQ(shape->history.count, 0u);  // no late source: no history
}

TEST(VoiceStorage, Binary64ParametersChangeTheRowAndNeedPreciseControls) {
  CompiledGraph narrow;
  narrow.add(1, NodeKind::filter(FilterMode::Lowpass));
  CompiledGraph wide;
  wide.add(1, NodeKind::filter(FilterMode::Lowpass), true);
  // A node with binary64 parameters is refused unless the program has precise controls. Below, the
  // same graph is accepted once that flag is set.
  EXPECT_EQ(refusal(build_voice_storage(program_of(wide), kRate)), kShapeError);

  const auto a = build_voice_storage(program_of(narrow, true), kRate);
  const auto b = build_voice_storage(program_of(wide, true), kRate);
  ASSERT_TRUE(a.has_value() && b.has_value());
  const auto& ra = compiled_node_storage_row(*a, 0);
  const auto& rb = compiled_node_storage_row(*b, 0);
  EXPECT_FALSE(ra.values.binary64);
  EXPECT_TRUE(rb.values.binary64);
  // Together with the legacy program below this covers the three smoother forms: narrow without
  // precise controls, narrow with them, and binary64.
  EXPECT_EQ(ra.smoother, SmootherForm::Precise);
  EXPECT_EQ(rb.smoother, SmootherForm::Binary64);
  EXPECT_EQ(ra.values.count, 3u);
  EXPECT_NE(a->totals, b->totals);

  const auto legacy = build_voice_storage(program_of(narrow, false), kRate);
  ASSERT_TRUE(legacy.has_value());
  EXPECT_EQ(compiled_node_storage_row(*legacy, 0).smoother, SmootherForm::LegacyBinary32);
}

TEST(VoiceStorage, TotalsAreRowsPlusVoiceArrays) {
  CompiledGraph g;
  g.add(1, NodeKind::comb_resonator(40, CombMode::Feedback));
  g.add(2, NodeKind::sample_hold_bank(4));
  g.add(3, NodeKind::additive(3));
  g.add(4, NodeKind::unit(NodeKindCode::Output));
  const auto shape = build_voice_storage(program_of(g), kRate);
  ASSERT_TRUE(shape.has_value()) << shape.error().display();
  // The expected total is rebuilt from the parts of the shape. The history and the wide signals
  // are left out of the sum, so they must add nothing for this narrow graph without a timing plan.
  dsp::StorageSize sum;
  for (std::size_t i = 0; i < g.nodes.size(); ++i) {
    sum.bytes += shape->rows[i].total.bytes;
    sum.allocations += shape->rows[i].total.allocations;
  }
  const auto add = [&](const VoiceArray& a, std::uint64_t lists = 1) {
    // An empty array makes no allocation; without this return it would still add one per list.
    if (a.count == 0) return;
    sum.bytes += a.count * a.element_bytes * lists;
    sum.allocations += lists;
  };
  add(shape->signals);
  add(shape->inputs);
  add(shape->output_record);
  add(shape->output_buffers, shape->output_buffer_lists);
  add(shape->output_coefficients, shape->output_coefficient_lists);
  add(shape->node_runtimes);
  EXPECT_EQ(shape->totals, sum);
  EXPECT_EQ(shape->node_runtimes.count, g.nodes.size());
  EXPECT_EQ(shape->signals.count, g.signals);
  // The comb's history: ceil(96000 / 40) + 4 values of 8 bytes.
  EXPECT_EQ(shape->rows[0].owned, (dsp::StorageSize{(2400 + 4) * 8, 1}));
  EXPECT_EQ(shape->rows[1].step, NodeStepKind::SampleHoldBank);
  EXPECT_EQ(shape->rows[1].owned.allocations, 1u);
  // Four nodes fill rows 0 to 3. The row is read directly because the accessor ends the process on
  // an absent one.
  EXPECT_FALSE(shape->rows[4].present);
}

TEST(VoiceStorage, TimingPlanAddsItsHistory) {
  CompiledGraph g;
  g.add(1, NodeKind::unit(NodeKindCode::FmOperator)).phase_source_law = 1;
  g.add(2, NodeKind::unit(NodeKindCode::Output));
  TimingPlan timing;
  timing.recorded_values = 128;
  timing.ring_length = 64;
  timing.output_latency = 56;
  VoiceStorageProgram p = program_of(g);
  // The program keeps a pointer to the plan, so the plan must outlive both builds below.
  p.timing = &timing;
  const auto shape = build_voice_storage(p, kRate);
  ASSERT_TRUE(shape.has_value());
  EXPECT_EQ(shape->history, (VoiceArray{128, sizeof(float)}));
  EXPECT_TRUE(shape->precise_output);
  // The buffer length follows the output latency of 56, not the ring length of 64.
  EXPECT_EQ(shape->output_buffers.count, 56u);
  // Only this flag changes between the two builds. The history keeps its 128 values but doubles in
  // bytes, and the signals move from the narrow array to the wide one.
  p.wide = true;
  const auto wide = build_voice_storage(p, kRate);
  ASSERT_TRUE(wide.has_value());
  EXPECT_EQ(wide->history, (VoiceArray{128, sizeof(double)}));
  EXPECT_EQ(wide->signals.count, 0u);
  EXPECT_EQ(wide->wide_signals.count, g.signals);
}

TEST(VoiceStorageDeathTest, RowAccessorGuardsItsRange) {
  const auto shape = build_voice_storage(program_of(constants(2)), kRate);
  ASSERT_TRUE(shape.has_value());
  // Two different guards are tried: row 2 lies inside the table but has no node, while row 128
  // lies outside the table.
  EXPECT_DEATH(compiled_node_storage_row(*shape, 2), "compiled node storage row");
  EXPECT_DEATH(compiled_node_storage_row(*shape, 128), "below 128");
}

TEST(NodeStepKinds, LawsChooseTheStep) {
  CompiledNode node;
  node.kind = NodeKind::ladder_filter(LadderMode::Lowpass);
  EXPECT_EQ(node_step_kind(node), NodeStepKind::LadderFilter);
  // The node is reused, so laws set here stay set for the kinds that follow. The mixer at the end
  // still has all three flags on and must nevertheless get the plain utility step.
  node.laws.binary64_filter = true;
  EXPECT_EQ(node_step_kind(node), NodeStepKind::WideLadderFilter);
  node.kind = NodeKind::unit(NodeKindCode::FmOperator);
  node.laws.binary64_fm = true;
  EXPECT_EQ(node_step_kind(node), NodeStepKind::NativeFmOperator);
  node.kind = NodeKind::unit(NodeKindCode::UnitDelay);
  node.laws.wide_value = true;
  EXPECT_EQ(node_step_kind(node), NodeStepKind::WideValue);
  node.kind = NodeKind::unit(NodeKindCode::Mixer);
  EXPECT_EQ(node_step_kind(node), NodeStepKind::Utility);
}

}  // namespace
}  // namespace velloran::synth
