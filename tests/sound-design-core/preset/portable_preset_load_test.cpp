/*
 * Loads whole presets from text, through reading, patch compilation and effect parsing, and checks
 * the resulting document and the refusal of each stage. The preset texts start from one patch that
 * compiles, so a test can vary the effects alone or break a single stage. Refusals are compared
 * with what the reader, the patch compiler or the effect parser reports when called directly,
 * which pins both the error kind and its wording. The effect cases also fix when effects count as
 * custom and how documents that differ only in the sign of a zero compare.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "fx-core/graph/effect_document.hpp"
#include "preset/preset_texts.hpp"
#include "sound-design-core/preset/portable_preset.hpp"
#include "synth-core/synth/instruments/patch_entry_points.hpp"

namespace velloran::sound_design {
namespace {

using test::PresetText;

// Gives a preset that loads unless the effects are at fault. The version has to follow the
// effects: version 1 refuses a preset that has them, and version 2 without effects or a recipe is
// refused as well.
PresetText compilable(std::optional<std::string> effects) {
  PresetText p;
  p.version = effects ? "2" : "1";
  p.patch = test::warm_poly_text();
  p.effects = std::move(effects);
  return p;
}

// GAIN is a bare word, so this is not valid JSON until gain_document has replaced it.
const char* kGainDocument =
    R"({"schema_version":1,"nodes":[{"id":0,"kind":"input"},)"
    R"({"id":1,"kind":"gain","parameters":{"level":0.5},"inputs":[{"source":0,"gain":GAIN}]}],"output":1})";

std::string gain_document(const char* gain) {
  std::string text = kGainDocument;
  // The search is case-sensitive and passes over the lowercase "gain" keys. Inserting text rather
  // than a formatted number keeps spellings such as "-0.0" intact.
  text.replace(text.find("GAIN"), 4, gain);
  return text;
}

struct FlagCase {
  const char* label;
  std::optional<std::string> effects;
  // Expected flag: false also requires the loaded effects to equal the default document.
  bool custom;
};

class PresetCustomEffects : public ::testing::TestWithParam<FlagCase> {};

TEST_P(PresetCustomEffects, SetOnlyForEffectsOtherThanPassThrough) {
  auto loaded = load_portable_preset(compilable(GetParam().effects).text());
  ASSERT_TRUE(loaded.has_value()) << loaded.error().display();
  EXPECT_EQ(loaded->document.custom_effects, GetParam().custom);
  // The effects pointer is set even when the preset has no effects, so users of the document need
  // not handle a missing one.
  ASSERT_NE(loaded->document.effects, nullptr);
  if (!GetParam().custom) {
    EXPECT_EQ(*loaded->document.effects, fx::default_effect_document());
  }
  EXPECT_EQ(loaded->metadata.title, "Warm pad");
  ASSERT_NE(loaded->document.program, nullptr);
  // A count of one means the loaded document is the sole owner of its program; a loader that kept
  // another reference would fail here.
  EXPECT_EQ(loaded->document.program.use_count(), 1);
}

// The spelled-out default reorders its keys and writes empty inputs and parameters, so the
// decision must rest on the parsed document and not on its text. A different schema version alone
// is enough to count as custom.
INSTANTIATE_TEST_SUITE_P(
    Table, PresetCustomEffects,
    ::testing::Values(
        FlagCase{"Absent", std::nullopt, false},
        FlagCase{"Default", std::string(R"({"schema_version":1,"nodes":[{"id":0,"kind":"input"}],"output":0})"),
                 false},
        FlagCase{"DefaultSpelledOut",
                 std::string(R"( { "output" : 0, "nodes" : [ { "inputs" : [], "parameters" : {}, "kind" : "input",)"
                             R"( "id" : 0 } ], "schema_version" : 1 } )"),
                 false},
        FlagCase{"OtherSchema", std::string(R"({"schema_version":2,"nodes":[{"id":0,"kind":"input"}],"output":0})"),
                 true},
        FlagCase{"OneGain", gain_document("1.0"), true}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(PresetCustomEffects, SignedZeroGainsLoadEqualDocuments) {
  auto positive = load_portable_preset(compilable(gain_document("0.0")).text());
  auto negative = load_portable_preset(compilable(gain_document("-0.0")).text());
  ASSERT_TRUE(positive.has_value()) << positive.error().display();
  ASSERT_TRUE(negative.has_value()) << negative.error().display();
  EXPECT_TRUE(same_effect_document(*positive->document.effects, *negative->document.effects));
  // The sign survives loading, so the equality above comes from the comparison itself and not from
  // a loader that turns -0.0 into 0.0.
  EXPECT_TRUE(std::signbit(negative->document.effects->nodes[1].inputs[0].gain));
  // A gain of 0.25 must still differ; otherwise a comparison that ignored gains would pass.
  auto other = load_portable_preset(compilable(gain_document("0.25")).text());
  ASSERT_TRUE(other.has_value());
  EXPECT_FALSE(same_effect_document(*positive->document.effects, *other->document.effects));
}

TEST(PresetLoadRefusals, EachStageKeepsItsErrorKind) {
  // The reader's refusal comes first and unchanged.
  PresetText unread = compilable(std::nullopt);
  unread.title = test::quoted("");
  auto read_refusal = load_portable_preset(unread.text());
  ASSERT_FALSE(read_refusal.has_value());
  EXPECT_EQ(read_refusal.error(), read_portable_preset(unread.text()).error());

  // A patch that does not compile: Synth with the compiler's own text.
  PresetText uncompiled = compilable(std::nullopt);
  // Well-formed JSON, so the reader lets it through as raw text and the refusal comes from the
  // patch compiler.
  uncompiled.patch = "{\"schema_version\": 27}";
  auto synth_refusal = load_portable_preset(uncompiled.text());
  ASSERT_FALSE(synth_refusal.has_value());
  ASSERT_TRUE(std::holds_alternative<SoundDesignError::Synth>(synth_refusal.error().value));
  auto direct = synth::compile_patch_json(std::string_view("{\"schema_version\": 27}"));
  ASSERT_FALSE(direct.has_value());
  EXPECT_EQ(synth_refusal.error().display(), direct.error().display());

  // An effect document that does not validate: Effects with its own text.
  const std::string dangling = R"({"schema_version":1,"nodes":[{"id":0,"kind":"input"}],"output":4})";
  auto effects_refusal = load_portable_preset(compilable(dangling).text());
  ASSERT_FALSE(effects_refusal.has_value());
  ASSERT_TRUE(std::holds_alternative<SoundDesignError::Effects>(effects_refusal.error().value));
  auto parsed = fx::parse_effect_document(dangling);
  ASSERT_FALSE(parsed.has_value());
  EXPECT_EQ(effects_refusal.error().display(), parsed.error().display());
  EXPECT_EQ(effects_refusal.error().display().rfind("invalid effect graph: ", 0), 0u);

  // An effects value that is no effect document at all.
  auto shape_refusal = load_portable_preset(compilable("[]").text());
  ASSERT_FALSE(shape_refusal.has_value());
  EXPECT_TRUE(std::holds_alternative<SoundDesignError::Effects>(shape_refusal.error().value));
}

}  // namespace
}  // namespace velloran::sound_design
