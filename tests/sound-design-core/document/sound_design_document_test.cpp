/*
 * Compares effect documents, joins a compiled synth program with effects into a sound design
 * document, and checks how failures on either side are reported. Small two-node graphs serve as
 * inputs, and helpers change one field at a time. The comparison matters beyond its own table,
 * since a document is marked as having custom effects when its graph differs from the default one.
 * For most failures the expected text comes from calling the underlying writer or compiler
 * directly, so wording is not repeated here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "fx-core/graph/effect_document.hpp"
#include "sound-design-core/document/sound_design_document.hpp"
#include "synth-core/synth/instruments/patch_entry_points.hpp"
#include "synth-core/synth/modular/presets/builtin_presets.hpp"

namespace velloran::sound_design {
namespace {

// Placed first in the graphs built below, so that the gain or echo node is nodes[1], the index the
// with_ helpers change.
fx::EffectNodeSpec input_node() { return {0, fx::EffectKind::unit(fx::EffectKindTag::Input), {}, {}}; }

// Input 0 feeding a gain node 1 that is the output.
fx::EffectDocument gain_document(double connection_gain, double level) {
  // The two numbers land in different places: connection_gain on the link from node 0, level among
  // the node's own parameters. The table can therefore vary either one alone.
  fx::EffectNodeSpec gain{1, fx::EffectKind::unit(fx::EffectKindTag::Gain), {}, {{0, connection_gain}}};
  gain.parameters[fx::EffectParameterKey::Level] = level;
  return {1, {input_node(), gain}, 1};
}

fx::EffectDocument echo_document(float capacity_ms) {
  fx::EffectNodeSpec echo{1, fx::EffectKind::echo(capacity_ms), {}, {{0, 1.0}}};
  return {1, {input_node(), echo}, 1};
}

synth::SharedProgram warm_poly() {
  auto program = compile_sound_patch(synth::build_modular_warm_poly());
  EXPECT_TRUE(program.has_value()) << program.error().display();
  return std::move(program).value();
}

struct SameDocumentCase {
  const char* label;
  fx::EffectDocument a;
  fx::EffectDocument b;
  bool same;
};

class EffectDocumentsCompared : public ::testing::TestWithParam<SameDocumentCase> {};

TEST_P(EffectDocumentsCompared, NumericallyNodeByNode) {
  EXPECT_EQ(same_effect_document(GetParam().a, GetParam().b), GetParam().same);
  // The swapped call catches a one-sided comparison. In the ExtraParameter row only b has Mix, so
  // a loop over the parameters of a alone would find no difference.
  EXPECT_EQ(same_effect_document(GetParam().b, GetParam().a), GetParam().same);
}

// This helper and the with_ helpers after it take the document by value and change their own copy,
// leaving the caller's untouched. The result need not be a valid graph: with source 1, node 1
// feeds itself, and with node id 2 the output still names node 1. That is fine here because the
// documents are only compared, not built.
fx::EffectDocument with_schema(fx::EffectDocument d, std::uint32_t schema) {
  d.schema_version = schema;
  return d;
}
fx::EffectDocument with_output(fx::EffectDocument d, std::uint32_t output) {
  d.output = output;
  return d;
}
fx::EffectDocument with_second_input(fx::EffectDocument d) {
  d.nodes[1].inputs.push_back({0, 0.5});
  return d;
}
fx::EffectDocument with_source(fx::EffectDocument d, std::uint32_t source) {
  d.nodes[1].inputs[0].source = source;
  return d;
}
fx::EffectDocument with_node_id(fx::EffectDocument d, std::uint32_t id) {
  d.nodes[1].id = id;
  return d;
}
fx::EffectDocument with_extra_parameter(fx::EffectDocument d) {
  d.nodes[1].parameters[fx::EffectParameterKey::Mix] = 0.5;
  return d;
}

// Values are compared as numbers, so 0.0 equals -0.0 although their bits and printed forms differ.
// There is no tolerance wide enough to hide a small edit: gains of 1.0 and 0.999 count as
// different.
INSTANTIATE_TEST_SUITE_P(
    Table, EffectDocumentsCompared,
    ::testing::Values(
        SameDocumentCase{"SignedZeroGains", gain_document(0.0, 0.5), gain_document(-0.0, 0.5), true},
        SameDocumentCase{"SignedZeroLevels", gain_document(1.0, 0.0), gain_document(1.0, -0.0), true},
        SameDocumentCase{"OtherGain", gain_document(1.0, 0.5), gain_document(0.999, 0.5), false},
        SameDocumentCase{"OtherLevel", gain_document(1.0, 0.5), gain_document(1.0, 0.25), false},
        SameDocumentCase{"OtherSchema", gain_document(1.0, 0.5), with_schema(gain_document(1.0, 0.5), 2), false},
        SameDocumentCase{"OtherOutput", gain_document(1.0, 0.5), with_output(gain_document(1.0, 0.5), 0), false},
        SameDocumentCase{"ExtraConnection", gain_document(1.0, 0.5), with_second_input(gain_document(1.0, 0.5)),
                         false},
        SameDocumentCase{"OtherSource", gain_document(1.0, 0.5), with_source(gain_document(1.0, 0.5), 1), false},
        SameDocumentCase{"OtherNodeId", gain_document(1.0, 0.5), with_node_id(gain_document(1.0, 0.5), 2), false},
        SameDocumentCase{"ExtraParameter", gain_document(1.0, 0.5), with_extra_parameter(gain_document(1.0, 0.5)),
                         false},
        SameDocumentCase{"EchoCapacity", echo_document(500.0f), echo_document(750.0f), false},
        SameDocumentCase{"EchoSameCapacity", echo_document(500.0f), echo_document(500.0f), true},
        SameDocumentCase{"ExtraNode", fx::default_effect_document(), gain_document(1.0, 0.5), false},
        SameDocumentCase{"DefaultItself", fx::default_effect_document(), fx::default_effect_document(), true}),
    [](const auto& info) { return std::string(info.param.label); });

struct FlagCase {
  const char* label;
  fx::EffectDocument effects;
  bool custom;
};

class CustomEffectsFlag : public ::testing::TestWithParam<FlagCase> {};

// The flag follows the document and not the sound: the SilentGain row, with a connection gain of
// 0, still counts as custom. The effects and program are checked as well, so a right flag on wrong
// contents would fail.
TEST_P(CustomEffectsFlag, FollowsTheDefaultDocument) {
  auto document = build_sound_design_document(warm_poly(), GetParam().effects);
  ASSERT_TRUE(document.has_value()) << document.error().display();
  EXPECT_EQ(document->custom_effects, GetParam().custom);
  ASSERT_NE(document->effects, nullptr);
  EXPECT_EQ(*document->effects, GetParam().effects);
  ASSERT_NE(document->program, nullptr);
  EXPECT_EQ(document->program->document.name, synth::build_modular_warm_poly().name);
}

INSTANTIATE_TEST_SUITE_P(Table, CustomEffectsFlag,
                         ::testing::Values(FlagCase{"Default", fx::default_effect_document(), false},
                                           FlagCase{"Gain", gain_document(1.0, 0.5), true},
                                           FlagCase{"SilentGain", gain_document(0.0, 0.5), true},
                                           FlagCase{"Echo", echo_document(400.0f), true}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(SoundDesignDocument, HoldsTheOnlyOtherProgramReference) {
  synth::SharedProgram program = warm_poly();
  // Taken before the move, which leaves `program` empty. The same address afterwards shows that
  // the program was handed over and not copied, and a use count of 1 shows that no other owner
  // remains.
  const synth::Program* raw = program.get();
  auto document = build_sound_design_document(std::move(program), fx::default_effect_document());
  ASSERT_TRUE(document.has_value());
  EXPECT_EQ(document->program.get(), raw);
  EXPECT_EQ(document->program.use_count(), 1);
}

TEST(SoundDesignDocument, InvalidEffectsAreAnEffectsErrorAndReleaseTheProgram) {
  synth::SharedProgram program = warm_poly();
  // Watches without owning. Were this a shared pointer, it would itself keep the program alive and
  // hide whether the failed build let go of it.
  std::weak_ptr<const synth::Program> watch = program;
  fx::EffectDocument dangling = gain_document(1.0, 0.5);
  // The graph has only nodes 0 and 1. The writer refuses it too, which supplies the error to
  // compare with.
  dangling.output = 7;  // no such node
  auto expected = fx::write_effect_document_json(dangling);
  ASSERT_FALSE(expected.has_value());

  auto document = build_sound_design_document(std::move(program), dangling);
  ASSERT_FALSE(document.has_value());
  ASSERT_TRUE(std::holds_alternative<AuthoringError::Effects>(document.error().value));
  EXPECT_EQ(std::get<AuthoringError::Effects>(document.error().value).error, expected.error());
  EXPECT_EQ(document.error().display(), expected.error().display());
  EXPECT_TRUE(watch.expired());
}

TEST(SoundDesignDocument, UnwritablePatchIsASynthError) {
  // Assembled by hand, not compiled, so that a document the writer refuses can reach the build:
  // JSON has no number for infinity. The effects passed below are the valid gain graph from the
  // flag table, which leaves the patch as the only cause of failure.
  auto program = std::make_shared<synth::Program>();
  program->document = synth::build_modular_warm_poly();
  program->document.voice.envelope.attack_ms = std::numeric_limits<float>::infinity();
  auto expected = synth::write_patch_json(program->document);
  ASSERT_FALSE(expected.has_value());

  auto document = build_sound_design_document(std::move(program), gain_document(1.0, 0.5));
  ASSERT_FALSE(document.has_value());
  ASSERT_TRUE(std::holds_alternative<AuthoringError::Synth>(document.error().value));
  EXPECT_EQ(document.error().display(), expected.error().display());
}

TEST(SoundDesignPatches, CompileRefusalsAreSynthErrorsWithTheCompilersText) {
  // The text stops before its closing brace. Even such a plain JSON fault must arrive as a Synth
  // error, with the same text that the compiler gives when called directly.
  auto text = compile_preset_patch("{\"schema_version\": 27");
  ASSERT_FALSE(text.has_value());
  ASSERT_TRUE(std::holds_alternative<AuthoringError::Synth>(text.error().value));
  auto direct = synth::compile_patch_json(std::string_view("{\"schema_version\": 27"));
  ASSERT_FALSE(direct.has_value());
  EXPECT_EQ(text.error().display(), direct.error().display());

  synth::Patch broken = synth::build_modular_warm_poly();
  broken.output = 999;
  auto patch = compile_sound_patch(broken);
  ASSERT_FALSE(patch.has_value());
  ASSERT_TRUE(std::holds_alternative<AuthoringError::Synth>(patch.error().value));
  EXPECT_FALSE(patch.error().display().empty());
}

// Goes from patch to text to program and compares the document at the end with a newly built
// patch, so a field lost in writing or reading would show.
TEST(SoundDesignPatches, PatchTextCompilesLikeThePatch) {
  auto text = synth::write_patch_json(synth::build_modular_phase_bell());
  ASSERT_TRUE(text.has_value());
  auto from_text = compile_preset_patch(*text);
  ASSERT_TRUE(from_text.has_value()) << from_text.error().display();
  EXPECT_EQ((*from_text)->document, synth::build_modular_phase_bell());
}

}  // namespace
}  // namespace velloran::sound_design
