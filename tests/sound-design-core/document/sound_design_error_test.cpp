/*
 * Checks the text and the variant index of each kind of sound design error. The index is tested
 * beside the text because two kinds can read alike: a synth error gives the same wording directly
 * and wrapped in an authoring error. Reordering the variant's alternatives would therefore fail
 * these rows even with the texts unchanged.
 */
#include <gtest/gtest.h>

#include <string>

#include "sound-design-core/document/sound_design_error.hpp"

namespace velloran::sound_design {
namespace {

struct TextCase {
  const char* label;
  SoundDesignError error;
  std::size_t variant;
  const char* text;
};

class SoundDesignErrorText : public ::testing::TestWithParam<TextCase> {};

TEST_P(SoundDesignErrorText, Display) {
  EXPECT_EQ(GetParam().error.value.index(), GetParam().variant);
  EXPECT_EQ(GetParam().error.display(), GetParam().text);
}

const base::json::JsonError kJson{"trailing characters", base::json::JsonPosition{3, 14}};

INSTANTIATE_TEST_SUITE_P(
    Table, SoundDesignErrorText,
    ::testing::Values(
        TextCase{"Preset", SoundDesignError::preset("unsupported preset version"), 0,
                 "preset: unsupported preset version"},
        TextCase{"PresetBraces", SoundDesignError::preset("{} kept"), 0, "preset: {} kept"},
        TextCase{"Synth", SoundDesignError::synth(synth::SynthError::invalid_patch("no output node")), 1,
                 "invalid modular patch: no output node"},
        TextCase{"Json", SoundDesignError::json(kJson), 2, "trailing characters at line 3 column 14"},
        TextCase{"JsonWithoutPosition", SoundDesignError::json({"missing field `patch`", std::nullopt}), 2,
                 "missing field `patch`"},
        TextCase{"AuthoringSynth",
                 SoundDesignError::authoring(AuthoringError::synth(synth::SynthError::invalid_patch("x"))), 3,
                 "invalid modular patch: x"},
        TextCase{"AuthoringEffects",
                 SoundDesignError::authoring(AuthoringError::effects(fx::invalid_effect_graph("graph contains a cycle"))),
                 3, "invalid effect graph: graph contains a cycle"},
        TextCase{"Effects", SoundDesignError::effects(fx::EffectGraphError::invalid_sample_rate()), 4,
                 "effect graph sample rate must be finite8..=384kHz"}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace velloran::sound_design
