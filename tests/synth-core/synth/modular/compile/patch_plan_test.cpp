/*
 * Checks that validate_patch_plan turns a patch into a plan or refuses it with the expected
 * message. The case table edits an output-only patch and pins the first refusal, so a row that
 * breaks two rules also fixes the order of the checks. The plain tests look inside accepted plans:
 * node order, output bases, controls, asset positions and shared payloads. Plan nodes are sorted
 * by identity, so an index into plan->nodes need not match the place of a node in the patch.
 */
#include "synth-core/synth/modular/compile/patch_plan.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "compile_fixture.hpp"
#include "synth-core/synth/modular/parameter/parameter_catalogue.hpp"

namespace velloran::synth {
namespace {

using test::node_spec;
using test::output_only_patch;

// Takes the node by value and returns the changed copy, so a call can wrap node_spec directly or
// be repeated on one variable to store several parameters.
NodeSpec with_value(NodeSpec node, ParameterId id, MappingValue value) {
  write_parameter_value(node.parameters, id, value);
  return node;
}

struct PlanCase {
  const char* name;
  std::function<void(Patch&)> change;
  // Empty: the plan is built.
  std::string display;
};

class PatchPlanTest : public ::testing::TestWithParam<PlanCase> {};

TEST_P(PatchPlanTest, FirstRefusal) {
  // The OutputOnly row shows that this starting patch is valid, so a refusal in another row comes
  // from that row's own change.
  Patch patch = output_only_patch();
  GetParam().change(patch);
  const auto plan = validate_patch_plan(patch);
  if (GetParam().display.empty()) {
    EXPECT_TRUE(plan) << plan.error().display();
  } else {
    ASSERT_FALSE(plan);
    // Compares the displayed text, prefix included, which also tells an invalid patch from an
    // invalid parameter.
    EXPECT_EQ(plan.error().display(), GetParam().display);
  }
}

// Sets the three laws together because their combination decides whether the node is accepted. The
// case table and the ClockModes table both build their nodes here.
NodeSpec oscillator(NodeId id, NumericsLaw precision, PhaseLaw phase, Precision tuning) {
  NodeSpec node = node_spec(id, NodeKind::oscillator(Waveform::Sine));
  node.oscillator_precision = precision;
  node.oscillator_phase_law = phase;
  node.oscillator_tuning_law = tuning;
  return node;
}

const std::string kSingleOutput = "invalid modular patch: exactly one selected Output node is required";

INSTANTIATE_TEST_SUITE_P(
    Checks, PatchPlanTest,
    ::testing::Values(
        PlanCase{"OutputOnly", [](Patch&) {}, ""},
        PlanCase{"DuplicateBeforeAnyNodeCheck",
                 [](Patch& p) {
                   NodeSpec bad = node_spec(7, NodeKind::unison(Waveform::Sine, 40));
                   p.nodes.push_back(bad);
                   // Goes in front, so the two nodes of identity 7 have the output node between
                   // them. The duplicate must be found although the pair is not adjacent in the
                   // patch, and it must be reported ahead of anything the unison node could raise.
                   p.nodes.insert(p.nodes.begin(), node_spec(7, NodeKind::unit(NodeKindCode::Vca)));
                 },
                 "invalid modular patch: duplicate node identity"},
        PlanCase{"Binary64PrecisionWithOriginalTuning",
                 [](Patch& p) {
                   // This combination is the one that the ClockModes table leaves out.
                   p.nodes.push_back(oscillator(2, NumericsLaw::Binary64, PhaseLaw::Accurate, Precision::LegacyF32));
                 },
                 "invalid modular patch: invalid ordinary oscillator clock, tuning or precision combination"},
        PlanCase{"Binary64TuningWithoutAccuratePhase",
                 [](Patch& p) {
                   // oscillator_clock_mode refuses this combination too. The plan is expected to
                   // give the more exact text about the phase law, so that check has to come
                   // before the general one on combinations.
                   p.nodes.push_back(oscillator(2, NumericsLaw::Original, PhaseLaw::LegacyF32, Precision::Binary64));
                 },
                 "invalid modular patch: binary64 oscillator tuning requires the accurate phase law"},
        PlanCase{"AccuratePhaseOnAnLfoIsNotAnOscillatorLaw",
                 [](Patch& p) {
                   // A NodeSpec has the oscillator law fields whatever its kind, so a law set on
                   // the wrong kind must be refused and not silently ignored. The next two cases
                   // do the same with laws that a plain oscillator does not support.
                   NodeSpec lfo = node_spec(2, NodeKind::lfo(LfoShape::Sine));
                   lfo.oscillator_phase_law = PhaseLaw::Accurate;
                   p.nodes.push_back(lfo);
                 },
                 "invalid modular patch: accurate oscillator phase law requires an ordinary Oscillator module"},
        PlanCase{"MomentSourceOnAnOscillator",
                 [](Patch& p) {
                   NodeSpec osc = node_spec(2, NodeKind::oscillator(Waveform::Saw));
                   osc.phase_source_law = PhaseSourceLaw::Moment20;
                   p.nodes.push_back(osc);
                 },
                 "invalid modular patch: phase-source reconstruction law does not support this module kind"},
        PlanCase{"SourceFilterOnAnOscillator",
                 [](Patch& p) {
                   NodeSpec osc = node_spec(2, NodeKind::oscillator(Waveform::Saw));
                   osc.sync_filter = SourceFilterLaw::Triangle;
                   p.nodes.push_back(osc);
                 },
                 "invalid modular patch: source-filter law requires a Sync or MultiWave oscillator"},
        PlanCase{"NoiseRangeStartAtTheDefaultEnd",
                 [](Patch& p) {
                   // No end is stored, so the start is compared with the default end. Both are
                   // 20000, and an equal pair is refused because the start has to lie before the
                   // end.
                   p.nodes.push_back(with_value(node_spec(2, NodeKind::colored_noise(4)), FixedParameter::LowCutoff,
                                                MappingValue::binary32(20000.0f)));
                 },
                 "invalid modular patch: noise approximation range start must precede end"},
        PlanCase{"FunctionLoopOffIgnoresItsOrder",
                 [](Patch& p) {
                   // LoopMode is not stored, so its default, with the loop off, applies. A start
                   // of 3 after an end of 1 then does no harm.
                   NodeSpec f = node_spec(2, NodeKind::function_generator(4, FunctionMode::OneShot));
                   f = with_value(f, FixedParameter::LoopStart, MappingValue::binary32(3.0f));
                   f = with_value(f, FixedParameter::LoopEnd, MappingValue::binary32(1.0f));
                   p.nodes.push_back(f);
                 },
                 ""},
        PlanCase{"FunctionLoopOnRefusesItsOrder",
                 [](Patch& p) {
                   NodeSpec f = node_spec(2, NodeKind::function_generator(4, FunctionMode::OneShot));
                   // Turning the loop on is the one difference from the case above, and it makes
                   // the same pair of 3 and 1 a refusal.
                   f = with_value(f, FixedParameter::LoopMode, MappingValue::binary32(1.0f));
                   f = with_value(f, FixedParameter::LoopStart, MappingValue::binary32(3.0f));
                   f = with_value(f, FixedParameter::LoopEnd, MappingValue::binary32(1.0f));
                   p.nodes.push_back(f);
                 },
                 "invalid modular patch: function loop start must not follow its end"},
        PlanCase{"LatchedFraction",
                 [](Patch& p) {
                   // SyncMode takes whole numbers, so 1.5 is refused and not rounded, while 2
                   // passes in the next case. The message names the node, the parameter and the
                   // value.
                   p.nodes.push_back(with_value(node_spec(2, NodeKind::sync_oscillator(Waveform::Saw)),
                                                FixedParameter::SyncMode, MappingValue::binary32(1.5f)));
                 },
                 "invalid parameter ParameterKey { node: NodeId(2), parameter: SyncMode }: 1.5"},
        PlanCase{"LatchedWhole",
                 [](Patch& p) {
                   p.nodes.push_back(with_value(node_spec(2, NodeKind::sync_oscillator(Waveform::Saw)),
                                                FixedParameter::SyncMode, MappingValue::binary32(2.0f)));
                 },
                 ""},
        PlanCase{"ValueAboveItsMaximum",
                 [](Patch& p) {
                   // A value above the maximum is refused here, not clamped to it.
                   p.nodes.push_back(with_value(node_spec(2, NodeKind::lfo(LfoShape::Sine)), FixedParameter::Rate,
                                                MappingValue::binary32(40.5f)));
                 },
                 "invalid parameter ParameterKey { node: NodeId(2), parameter: Rate }: 40.5"},
        PlanCase{"ParameterOfAnotherKind",
                 [](Patch& p) {
                   // An lfo has no Cutoff, so the key itself is at fault. The text is therefore
                   // that of an invalid patch and does not mention the value of 100.
                   p.nodes.push_back(with_value(node_spec(2, NodeKind::lfo(LfoShape::Sine)), FixedParameter::Cutoff,
                                                MappingValue::binary32(100.0f)));
                 },
                 "invalid modular patch: unsupported parameter ParameterKey { node: NodeId(2), parameter: Cutoff }"},
        PlanCase{"GranularEmptyRangeBeforeItsBank",
                 [](Patch& p) {
                   // Breaks two rules: the range from 0.5 to 0.5 is empty, and the patch has no
                   // bank 9. The range is reported, so it has to be checked before the bank is
                   // looked up. The next case keeps the default range and gets the message about
                   // the bank.
                   NodeSpec g = node_spec(2, NodeKind::granular(9, 4));
                   g = with_value(g, FixedParameter::SampleStart, MappingValue::binary32(0.5f));
                   g = with_value(g, FixedParameter::SampleEnd, MappingValue::binary32(0.5f));
                   p.nodes.push_back(g);
                 },
                 "invalid modular patch: sample start must precede sample end"},
        PlanCase{"GranularMissingBank", [](Patch& p) { p.nodes.push_back(node_spec(2, NodeKind::granular(9, 4))); },
                 "invalid modular patch: missing sample bank 9"},
        PlanCase{"WavetableMissingBank", [](Patch& p) { p.nodes.push_back(node_spec(2, NodeKind::wavetable(3))); },
                 "invalid modular patch: missing wavetable bank 3"},
        PlanCase{"OutputNamesAMixer",
                 [](Patch& p) {
                   // The patch still holds exactly one Output node, so a count alone would pass.
                   // The refusal comes from p.output naming a Mixer.
                   p.nodes.push_back(node_spec(2, NodeKind::unit(NodeKindCode::Mixer)));
                   p.output = 2;
                 },
                 kSingleOutput},
        PlanCase{"TwoOutputNodes",
                 [](Patch& p) { p.nodes.push_back(node_spec(2, NodeKind::unit(NodeKindCode::Output))); },
                 kSingleOutput},
        PlanCase{"OutputNamesNoNode", [](Patch& p) { p.output = 9; }, "invalid modular patch: missing node 9"},
        PlanCase{"NoNodes",
                 [](Patch& p) {
                   // Without nodes the number of Output nodes is wrong as well. The missing node
                   // is reported, so the selected output is looked up before the Output nodes are
                   // counted.
                   p.nodes.clear();
                   p.output = 9;
                 },
                 "invalid modular patch: missing node 9"}),
    [](const auto& info) { return std::string(info.param.name); });

// The table above runs as Checks/PatchPlanTest, so plain tests can share the PatchPlanTest name
// without a clash.
TEST(PatchPlanTest, ClockModes) {
  struct Row {
    NumericsLaw precision;
    PhaseLaw phase;
    Precision tuning;
    int mode;  // -1 refused
  };
  // Two values for each of three laws make eight combinations, and seven are listed. Binary64
  // precision needs accurate phase and binary64 tuning, which gives mode 3. With original
  // precision, accurate phase gives 1, or 2 when the tuning is binary64 too. Binary64 tuning
  // without accurate phase is refused.
  const Row rows[] = {
      {NumericsLaw::Binary64, PhaseLaw::Accurate, Precision::Binary64, 3},
      {NumericsLaw::Binary64, PhaseLaw::LegacyF32, Precision::Binary64, -1},
      {NumericsLaw::Binary64, PhaseLaw::LegacyF32, Precision::LegacyF32, -1},
      {NumericsLaw::Original, PhaseLaw::Accurate, Precision::LegacyF32, 1},
      {NumericsLaw::Original, PhaseLaw::Accurate, Precision::Binary64, 2},
      {NumericsLaw::Original, PhaseLaw::LegacyF32, Precision::Binary64, -1},
      {NumericsLaw::Original, PhaseLaw::LegacyF32, Precision::LegacyF32, 0},
  };
  for (const Row& row : rows) {
    const auto mode = oscillator_clock_mode(oscillator(1, row.precision, row.phase, row.tuning));
    if (row.mode < 0) {
      EXPECT_FALSE(mode);
    } else {
      ASSERT_TRUE(mode);
      EXPECT_EQ(*mode, row.mode);
    }
  }
}

TEST(PatchPlanTest, NodesSortedWithRunningOutputBases) {
  Patch patch = output_only_patch();
  // The patch order becomes 30, 1, 20, so the plan has to sort the nodes to reach 1, 20, 30.
  patch.nodes.insert(patch.nodes.begin(), node_spec(30, NodeKind::colored_noise(4)));
  patch.nodes.push_back(node_spec(20, NodeKind::unit(NodeKindCode::Vca)));
  // A stochastic identity replaces the node's own identity for seeding: the Vca stays node 20 but
  // gets 77 as its seed identity. The output node has none set and falls back to its identity, 1.
  patch.nodes.back().stochastic_identity = 77;
  const auto plan = validate_patch_plan(patch);
  ASSERT_TRUE(plan) << plan.error().display();
  ASSERT_EQ(plan->nodes.size(), 3u);
  // Identities 1 (output: 2 outputs), 20 (vca: 1), 30 (colored noise: 3).
  EXPECT_EQ(plan->nodes[0].identity, 1u);
  EXPECT_EQ(plan->nodes[1].identity, 20u);
  EXPECT_EQ(plan->nodes[2].identity, 30u);
  // A base is the sum of the output counts of the nodes before it: 0, then 0 + 2 = 2, then 2 + 1 =
  // 3. The three outputs of the last node bring signal_count to 6.
  EXPECT_EQ(plan->nodes[0].output_base, 0u);
  EXPECT_EQ(plan->nodes[1].output_base, 2u);
  EXPECT_EQ(plan->nodes[2].output_base, 3u);
  EXPECT_EQ(plan->signal_count, 6u);
  // An index into the sorted plan nodes, not the identity, which is 1.
  EXPECT_EQ(plan->output_node, 0u);
  EXPECT_EQ(plan->nodes[0].seed_identity, 1u);
  EXPECT_EQ(plan->nodes[1].seed_identity, 77u);
  // The output's right input falls back to its left.
  ASSERT_EQ(plan->nodes[0].ports.size(), 2u);
  EXPECT_EQ(plan->nodes[0].ports[1].fallback_kind, 4);
  EXPECT_EQ(plan->nodes[0].ports[1].fallback_index, 0);
}

TEST(PatchPlanTest, ControlsAreStoredValuesOrDefaultsInTheTargetPrecision) {
  Patch patch = output_only_patch();
  patch.nodes.push_back(with_value(node_spec(2, NodeKind::lfo(LfoShape::Sine)), FixedParameter::Level,
                                   MappingValue::binary32(0.25f)));
  const auto narrow = validate_patch_plan(patch);
  ASSERT_TRUE(narrow) << narrow.error().display();
  const auto& lfo = narrow->nodes[1];
  ASSERT_FALSE(lfo.controls.binary64());
  // Alternative 0 is the binary32 list. std::get throws on the wrong alternative, so the width is
  // asserted first.
  const auto& values = std::get<0>(lfo.controls.values);
  const auto descriptors = list_node_parameters(lfo.kind);
  ASSERT_EQ(values.size(), descriptors.size());
  // Level is slot 1 of the lfo and holds the stored value. Slot 0 was not written, so it takes the
  // default of its descriptor.
  EXPECT_EQ(values[1], 0.25f);
  EXPECT_EQ(values[0], descriptors[0].default_value);

  // Binary64 targets: a whole binary64 document keeps its values unrounded.
  patch.schema_version = 46;
  patch.target_precision = Precision::Binary64;
  // Replaces the parameters of the output node as well, so that no binary32 store remains in the
  // patch. This also drops the 0.25 stored earlier, which is why the new Level is written after
  // the loop.
  for (NodeSpec& node : patch.nodes) node.parameters = ParameterValues::empty_binary64();
  write_parameter_value(patch.nodes[1].parameters, FixedParameter::Level, MappingValue::binary64(0.1));
  const auto wide = validate_patch_plan(patch);
  ASSERT_TRUE(wide) << wide.error().display();
  ASSERT_TRUE(wide->nodes[1].controls.binary64());
  // 0.1 has no exact binary32 form, so an exact match shows that the value was not rounded on its
  // way into the plan.
  EXPECT_EQ(std::get<1>(wide->nodes[1].controls.values)[1], 0.1);
  EXPECT_EQ(std::get<1>(wide->nodes[1].controls.values)[0], static_cast<double>(descriptors[0].default_value));
}

TEST(PatchPlanTest, AssetNodesGetTheirBankPosition) {
  Patch patch = output_only_patch();
  // The banks enter the patch in descending order, 40 and then 10, so that patch order and sorted
  // order differ.
  for (std::uint32_t id : {40u, 10u}) {
    WavetableSpec bank;
    bank.id = id;
    bank.frames.assign(1, std::vector<float>(256, 0.0f));
    patch.wavetables.push_back(bank);
  }
  patch.nodes.push_back(node_spec(2, NodeKind::wavetable(40)));
  const auto plan = validate_patch_plan(patch);
  ASSERT_TRUE(plan) << plan.error().display();
  EXPECT_TRUE(plan->nodes[1].has_asset);
  // The plan sorts banks by identity: 10 at index 0 and 40 at index 1. An index taken from the
  // patch order would be 0.
  EXPECT_EQ(plan->nodes[1].laws.asset_index, 1u);
  ASSERT_EQ(plan->assets.wavetables.size(), 2u);
  EXPECT_EQ(plan->assets.wavetables[1]->id, 40u);
  EXPECT_FALSE(plan->nodes[0].has_asset);
}

TEST(PatchPlanTest, PooledPayloadIsSharedOnlyForBitwiseEqualAssets) {
  WavetableSpec bank;
  bank.id = 5;
  bank.frames.assign(1, std::vector<float>(256, 0.0f));
  SourcePool pool;
  pool.wavetables.push_back(bank);
  auto payload = std::make_shared<const WavetableSpec>(bank);
  // The two pool lists are filled in step, so payload 0 belongs to bank 0.
  pool.wavetable_payloads.push_back(payload);

  Patch patch = output_only_patch();
  // The patch holds its own copy of the bank, so sharing has to be decided by content and not by
  // address.
  patch.wavetables.push_back(bank);
  const auto shared = validate_patch_plan(patch, &pool);
  ASSERT_TRUE(shared) << shared.error().display();
  EXPECT_EQ(shared->assets.wavetables[0], payload);
  // The count holds while the plan in shared is alive. A copied payload would leave it at 2.
  EXPECT_EQ(payload.use_count(), 3);  // here, in the pool, in the plan

  // -0 differs from +0 bit for bit: a fresh payload.
  patch.wavetables[0].frames[0][3] = -0.0f;
  const auto fresh = validate_patch_plan(patch, &pool);
  ASSERT_TRUE(fresh) << fresh.error().display();
  EXPECT_NE(fresh->assets.wavetables[0], payload);
  // The fresh payload must carry the samples of the patch, not those of the pool.
  EXPECT_EQ(*fresh->assets.wavetables[0], patch.wavetables[0]);
}

}  // namespace
}  // namespace velloran::synth
