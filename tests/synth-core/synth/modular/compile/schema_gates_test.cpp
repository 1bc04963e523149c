/*
 * Checks which features each saved schema version may contain, and that an accepted old patch is
 * raised to version 27. Two tables drive check_legacy_patch_schema from opposite ends: one starts
 * with the binary64 laws switched on at version 46 and breaks a single condition, the other starts
 * with a plain patch of a given version and adds a feature. Rows with two faults fix the order of
 * the gates. Two closing tests call the ladder directly and compare an upgraded patch with its
 * source.
 */
#include "synth-core/synth/modular/compile/schema_gates.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace velloran::synth {
namespace {

using K = NodeKindCode;

// Leaves everything but the id and kind at its default, so a row has to set each law that it wants
// to test.
NodeSpec node_of(NodeKind kind, NodeId id = 1) {
  NodeSpec node;
  node.id = id;
  node.kind = kind;
  return node;
}

// A patch whose every binary64 law is on, which the gates accept at 46.
Patch all_binary64() {
  Patch patch;
  patch.schema_version = 46;
  patch.control_precision = ControlPrecision::Precise;
  patch.signal_precision = Precision::Binary64;
  patch.parameter_precision = Precision::Binary64;
  patch.target_precision = Precision::Binary64;
  patch.mapping_precision = Precision::Binary64;
  NodeSpec osc = node_of(NodeKind::oscillator(Waveform::Sine), 1);
  // These three belong together: binary64 oscillator precision is refused without the Accurate
  // phase law and binary64 tuning, as the row oscillator_precision_without_tuning shows.
  osc.oscillator_precision = NumericsLaw::Binary64;
  osc.oscillator_phase_law = PhaseLaw::Accurate;
  osc.oscillator_tuning_law = Precision::Binary64;
  NodeSpec ladder = node_of(NodeKind::ladder_filter(LadderMode::Lowpass), 2);
  ladder.filter_numerics = NumericsLaw::Binary64;
  NodeSpec fm = node_of(NodeKind::unit(K::FmOperator), 3);
  fm.fm_numerics = NumericsLaw::Binary64;
  NodeSpec function = node_of(NodeKind::function_generator(4, FunctionMode::OneShot), 4);
  function.function_numerics = NumericsLaw::Binary64;
  // The maps are changed before the push, which copies the node; a later change to the local would
  // be lost. The order also fixes the positions the rows use: 0 oscillator, 1 ladder filter, 2 FM
  // operator, 3 function generator.
  for (NodeSpec* n : {&osc, &ladder, &fm, &function}) {
    n->parameters = ParameterValues::empty_binary64();
    patch.nodes.push_back(*n);
  }
  // Under the binary64 mapping law the scalars of cables and macros must be binary64 too, so a row
  // that turns this law off has to remove or replace them.
  patch.cables.push_back({{1, 0}, {2, 0}, MappingValue::binary64(1.0), MappingValue::binary64(0.0)});
  // A depth of -1e6 lies on the accepted limit. The row depth_beyond_a_million goes to -1000000.5
  // and is refused.
  patch.macros.push_back({1, "m", MappingValue::binary64(1.0), {{{2, FixedParameter::Cutoff}, MappingValue::binary64(-1e6)}}});
  return patch;
}

// The message is stored without the common prefix, which invalid_patch supplies when the expected
// error is built.
struct GateCase {
  const char* name;
  std::function<void(Patch&)> change;
  const char* message;  // nullptr: the patch passes
};

class LegacySchemaCheck : public ::testing::TestWithParam<GateCase> {};

// Begins with a patch that passes, so the refusal is due to the row's edit. Comparing error values
// checks the kind of error together with its text.
TEST_P(LegacySchemaCheck, FirstRefusal) {
  Patch patch = all_binary64();
  GetParam().change(patch);
  const auto result = check_legacy_patch_schema(patch);
  if (GetParam().message) {
    ASSERT_FALSE(result) << "passed";
    EXPECT_EQ(result.error(), SynthError::invalid_patch(GetParam().message)) << result.error().display();
  } else {
    EXPECT_TRUE(result) << result.error().display();
  }
}

// Lowering the version can trip several gates at once. The rows therefore switch off the laws that
// would be refused earlier, or expect the message of the gate that comes first.
INSTANTIATE_TEST_SUITE_P(
    Binary64Gates, LegacySchemaCheck,
    ::testing::Values(
        GateCase{"all_laws_at_46", [](Patch&) {}, nullptr},
        GateCase{"targets_without_precise_controls",
                 [](Patch& p) { p.control_precision = ControlPrecision::LegacyF32; },
                 "binary64 targets require schema 41, precise controls, binary64 parameters and signals"},
        GateCase{"targets_at_40", [](Patch& p) { p.schema_version = 40; },
                 "binary64 targets require schema 41, precise controls, binary64 parameters and signals"},
        GateCase{"binary32_map_with_binary64_targets",
                 [](Patch& p) { p.nodes[2].parameters = ParameterValues(); },
                 "parameter map precision does not match saved target precision"},
        GateCase{"mappings_at_43_before_filters",
                 [](Patch& p) {
                   // The FM law is too new at 43 as well, since it is refused even at 45.
                   // Expecting the mapping text shows that the mapping gate comes before the FM
                   // one.
                   p.schema_version = 43;
                   p.target_precision = Precision::LegacyF32;
                   // With the target law back at binary32 the parameter maps have to follow,
                   // otherwise the mismatch between map and law would be reported instead.
                   for (NodeSpec& n : p.nodes) n.parameters = ParameterValues();
                 },
                 "binary64 mappings require schema 44, binary64 signals and parameters"},
        GateCase{"binary32_macro_value_under_binary64_law",
                 [](Patch& p) { p.macros[0].value = MappingValue::binary32(0.5f); },
                 "mapping scalar precision must match its saved mapping law"},
        GateCase{"depth_beyond_a_million",
                 [](Patch& p) { p.macros[0].routes[0].depth = MappingValue::binary64(-1000000.5); },
                 "mapping scalar precision must match its saved mapping law"},
        GateCase{"filter_law_on_a_filter",
                 [](Patch& p) { p.nodes[0].filter_numerics = NumericsLaw::Binary64; },
                 "binary64 filter numerics require LadderFilter or StateVariableFilter"},
        GateCase{"filter_law_at_41",
                 [](Patch& p) {
                   // Binary64 targets are allowed from 41 on, so only the mapping law needs
                   // turning off. Its cables and macros go too, because their binary64 scalars
                   // would no longer match the law.
                   p.schema_version = 41;
                   p.mapping_precision = Precision::LegacyF32;
                   p.cables.clear();
                   p.macros.clear();
                 },
                 "patch schema predates binary64 resonant filtering"},
        GateCase{"filter_law_with_legacy_signals",
                 [](Patch& p) {
                   // Targets and mappings both require binary64 signals, so they are switched off
                   // along with them; otherwise their gates would speak before the filter's.
                   p.mapping_precision = Precision::LegacyF32;
                   p.target_precision = Precision::LegacyF32;
                   p.signal_precision = Precision::LegacyF32;
                   p.cables.clear();
                   p.macros.clear();
                   for (NodeSpec& n : p.nodes) n.parameters = ParameterValues();
                 },
                 "binary64 filter numerics require binary64 graph and parameter laws"},
        GateCase{"function_law_on_an_oscillator",
                 [](Patch& p) { p.nodes[0].function_numerics = NumericsLaw::Binary64; },
                 "binary64 function numerics require FunctionGenerator"},
        GateCase{"fm_law_at_45", [](Patch& p) { p.schema_version = 45; },
                 "patch schema predates binary64 FM operation"},
        GateCase{"fm_law_on_a_filter", [](Patch& p) { p.nodes[1].fm_numerics = NumericsLaw::Binary64; },
                 "binary64 FM numerics require FmOperator"},
        GateCase{"oscillator_precision_without_tuning",
                 [](Patch& p) { p.nodes[0].oscillator_tuning_law = Precision::LegacyF32; },
                 "binary64 oscillator precision requires Accurate phase and binary64 tuning"},
        GateCase{"oscillator_precision_on_fm", [](Patch& p) { p.nodes[2].oscillator_precision = NumericsLaw::Binary64; },
                 "binary64 oscillator precision requires an ordinary Oscillator"}),
    [](const auto& info) { return std::string(info.param.name); });

// Legacy patches: every binary64 law off, one feature at a time.
Patch legacy(std::uint32_t version) {
  Patch patch;
  patch.schema_version = version;
  return patch;
}

// Holds the version apart from the edit, so the same edit can stand on both sides of a threshold,
// as with unison at 9 and at 10.
struct LadderCase {
  const char* name;
  std::uint32_t version;
  std::function<void(Patch&)> change;
  const char* message;  // nullptr: passes
};

class SchemaLadder : public ::testing::TestWithParam<LadderCase> {};

// Compares the display text here, so the prefix is added by hand. For a row that passes, the
// returned patch is checked as well.
TEST_P(SchemaLadder, FirstRefusal) {
  const LadderCase& c = GetParam();
  Patch patch = legacy(c.version);
  c.change(patch);
  const auto result = check_legacy_patch_schema(patch);
  if (c.message) {
    ASSERT_FALSE(result) << "passed";
    EXPECT_EQ(result.error().display(), std::string("invalid modular patch: ") + c.message);
  } else {
    ASSERT_TRUE(result) << result.error().display();
    // An accepted version below 27 comes back as 27 and a later one is kept: 10 becomes 27, while
    // 34 and 46 stay as they are.
    EXPECT_EQ(result->schema_version, std::max<std::uint32_t>(c.version, 27));
  }
}

// The id is the position plus one, so the first node added has id 1. The rows with cables into
// node 1 depend on this.
void add_kind(Patch& p, NodeKind kind) { p.nodes.push_back(node_of(kind, static_cast<NodeId>(p.nodes.size() + 1))); }

// Many features appear twice, at the first version that admits them and one below. Versions 0 and
// 47 fall outside the range altogether, and 46 is the last one accepted.
INSTANTIATE_TEST_SUITE_P(
    Rows, SchemaLadder,
    ::testing::Values(
        LadderCase{"unison_at_10", 10, [](Patch& p) { add_kind(p, NodeKind::unison(Waveform::Saw, 3)); }, nullptr},
        LadderCase{"unison_at_9", 9, [](Patch& p) { add_kind(p, NodeKind::unison(Waveform::Saw, 3)); },
                   "schema before 10 cannot contain unison semantics"},
        LadderCase{"x2_at_1", 1, [](Patch& p) { p.quality = RenderQuality::X2; },
                   "schema 1 cannot contain newer nodes, assets or render quality"},
        LadderCase{"ladder_at_2", 2, [](Patch& p) { add_kind(p, NodeKind::ladder_filter(LadderMode::Lowpass)); },
                   "schema 2 cannot contain newer ladder filters or filter banks"},
        LadderCase{"ladder_at_3", 3, [](Patch& p) { add_kind(p, NodeKind::ladder_filter(LadderMode::Lowpass)); },
                   nullptr},
        LadderCase{"filter_bank_at_3", 3, [](Patch& p) { add_kind(p, NodeKind::unit(K::FilterBank)); },
                   "schema 3 cannot contain schema 4 filter banks"},
        LadderCase{"filter_bank_at_4", 4, [](Patch& p) { add_kind(p, NodeKind::unit(K::FilterBank)); }, nullptr},
        LadderCase{"tuning_at_4", 4, [](Patch& p) { p.tuning = KeyFrequencies{}; },
                   "schema before 5 cannot contain tuning semantics"},
        LadderCase{"fine_at_4", 4, [](Patch& p) { p.tuning_controls.fine_cents = 1.0f; },
                   "schema before 5 cannot contain tuning semantics"},
        LadderCase{"partial_envelope_parameter_at_6", 6,
                   [](Patch& p) {
                     // An additive node alone passes at 6, as the fourth-input row shows, so it is
                     // the stored partial-hold parameter that makes this patch too new.
                     p.nodes.push_back(with_node_parameter(node_of(NodeKind::additive(4)),
                                                           ParameterId(ParameterFamily::PartialHold, 2), 1.0f));
                   },
                   "schema before 7 cannot contain DAHDSR contour semantics"},
        LadderCase{"additive_fifth_input_at_6", 6,
                   [](Patch& p) {
                     add_kind(p, NodeKind::additive(4));
                     // Inputs count from 0, so port 4 is the fifth. Source node 9 does not exist
                     // in the patch; the row below passes with the same source, so this check does
                     // not look cable ends up.
                     p.cables.push_back({{9, 0}, {1, 4}, MappingValue::binary32(1.0f), MappingValue::binary32(0.0f)});
                   },
                   "schema before 7 cannot contain DAHDSR contour semantics"},
        LadderCase{"additive_fourth_input_at_6", 6,
                   [](Patch& p) {
                     add_kind(p, NodeKind::additive(4));
                     p.cables.push_back({{9, 0}, {1, 3}, MappingValue::binary32(1.0f), MappingValue::binary32(0.0f)});
                   },
                   nullptr},
        LadderCase{"samples_before_spectra_at_7", 7,
                   [](Patch& p) {
                     // A default entry in each list is enough. With both present the
                     // sampled-source text is expected, which places that gate before the one for
                     // spectra.
                     p.samples.emplace_back();
                     p.spectra.emplace_back();
                   },
                   "schema before 9 cannot contain sampled-source semantics"},
        LadderCase{"monophonic_at_13", 13, [](Patch& p) { p.play_mode = PlayMode::monophonic({}); },
                   "schema before 14 cannot contain monophonic performance semantics"},
        LadderCase{"monophonic_at_14", 14, [](Patch& p) { p.play_mode = PlayMode::monophonic({}); }, nullptr},
        LadderCase{"memory_at_33", 33, [](Patch& p) { p.control_memory = ControlMemory{}; },
                   "schema before 34 cannot contain global control memory"},
        LadderCase{"memory_at_34", 34, [](Patch& p) { p.control_memory = ControlMemory{}; }, nullptr},
        LadderCase{"moment_at_20", 20,
                   [](Patch& p) {
                     add_kind(p, NodeKind::wavetable(1));
                     // The kind alone is not what is refused: the message names the moment source,
                     // so the law set on the node decides.
                     p.nodes[0].phase_source_law = PhaseSourceLaw::Moment20;
                   },
                   "schema before 33 cannot contain moment-source semantics"},
        LadderCase{"voice_law_before_nodes_at_35", 35,
                   [](Patch& p) {
                     // The voice envelope law and the node's LFO phase law are both set, and the
                     // voice text wins, so the voice is examined before the nodes.
                     p.voice_envelope_law = VoiceEnvelopeLaw::Accurate;
                     add_kind(p, NodeKind::lfo(LfoShape::Sine));
                     p.nodes[0].lfo_phase_law = PhaseLaw::Accurate;
                   },
                   "schema before 36 cannot contain accurate ADSR envelope semantics"},
        LadderCase{"signals_at_38", 38, [](Patch& p) { p.signal_precision = Precision::Binary64; },
                   "schema before 39 cannot contain binary64 graph signal semantics"},
        LadderCase{"parameters_at_39", 39,
                   [](Patch& p) {
                     // Binary64 parameters need binary64 signals, which 39 already admits. Setting
                     // both leaves the version as the only reason to refuse.
                     p.signal_precision = Precision::Binary64;
                     p.parameter_precision = Precision::Binary64;
                   },
                   "schema before 40 cannot contain binary64 parameter semantics"},
        LadderCase{"parameters_without_signals", 40, [](Patch& p) { p.parameter_precision = Precision::Binary64; },
                   "binary64 parameter precision requires binary64 graph signals"},
        LadderCase{"wide_macro_at_28", 28, [](Patch& p) { p.macros.push_back({8, "m", MappingValue::binary32(0.0f), {}}); },
                   "schema before 29 cannot contain wide macro identities"},
        LadderCase{"version_0", 0, [](Patch&) {}, "unsupported schema 0"},
        LadderCase{"version_47", 47, [](Patch&) {}, "unsupported schema 47"},
        LadderCase{"version_46", 46, [](Patch&) {}, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// Calls the ladder without the range check and the upgrade around it. The same patch passes at 39
// and is refused at 26, where the comb resonator is one version too new while the monophonic mode
// has been allowed since 14.
TEST(SchemaLadderCheck, NothingAtThirtyNineAndAbove) {
  Patch patch = legacy(39);
  patch.play_mode = PlayMode::monophonic({});
  add_kind(patch, NodeKind::comb_resonator(200, CombMode::Feedback));
  EXPECT_TRUE(check_schema_ladder(patch));
  patch.schema_version = 26;
  const auto refused = check_schema_ladder(patch);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "invalid modular patch: schema before 27 cannot contain comb-resonator semantics");
}

TEST(SchemaLadderCheck, UpgradeChangesOnlyTheVersion) {
  Patch patch = legacy(4);
  add_kind(patch, NodeKind::unit(K::FilterBank));
  patch.name = "bank";
  const auto result = check_legacy_patch_schema(patch);
  ASSERT_TRUE(result);
  Patch expected = patch;
  // The expected patch is a copy with only the version replaced, so the comparison of whole
  // patches fails if the upgrade alters the name, the nodes or anything else that equality covers.
  expected.schema_version = 27;
  EXPECT_EQ(*result, expected);
}

}  // namespace
}  // namespace velloran::synth
