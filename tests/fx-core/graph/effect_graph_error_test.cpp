/*
 * Checks the message and the variant number of each kind of effect graph error. The table runs
 * every error through both ways of getting its text, the returned string and the sink, which must
 * agree. A separate test fixes the index of each alternative, so reordering the variant fails even
 * when the messages stay the same.
 */
#include <gtest/gtest.h>

#include <string>

#include "fx-core/graph/effect_graph_error.hpp"

namespace velloran::fx {
namespace {

struct TextCase {
  const char* label;
  EffectGraphError error;
  const char* text;
};

class EffectGraphErrorText : public ::testing::TestWithParam<TextCase> {};

TEST_P(EffectGraphErrorText, Display) {
  EXPECT_EQ(GetParam().error.display(), GetParam().text);
  // The sink form appends.
  std::string sink = "> ";
  // The sink starts with "> " so that a formatter which overwrites it, rather than adding to its
  // end, fails.
  format_effect_graph_error(GetParam().error, sink);
  EXPECT_EQ(sink, std::string("> ") + GetParam().text);
}

const dsp::SynthesisMemoryError kBudget =
    dsp::SynthesisMemoryError::budget_exceeded({1, 1}, {2, 2}, dsp::ResourceLimits{2, 2});

// A storage error wrapped in a memory error must read the same as the bare one, with no prefix of
// its own. The "{} stays" row shows that the message is copied as data: its braces must not be
// taken for a format placeholder.
INSTANTIATE_TEST_SUITE_P(
    Table, EffectGraphErrorText,
    ::testing::Values(
        TextCase{"StorageOverflow", EffectGraphError::storage(dsp::StorageLayoutError::CapacityOverflow),
                 "synthesis storage exceeds an addressable allocation layout"},
        TextCase{"StorageShape", EffectGraphError::storage(dsp::StorageLayoutError::InvalidShape),
                 "synthesis storage does not match a valid construction shape"},
        TextCase{"MemoryBudget", EffectGraphError::memory(kBudget), "synthesis memory budget exceeded"},
        TextCase{"MemoryStorage",
                 EffectGraphError::memory(dsp::SynthesisMemoryError::storage(dsp::StorageLayoutError::InvalidShape)),
                 "synthesis storage does not match a valid construction shape"},
        TextCase{"Invalid", invalid_effect_graph("graph contains a cycle"),
                 "invalid effect graph: graph contains a cycle"},
        TextCase{"InvalidWithBraces", invalid_effect_graph("{} stays"), "invalid effect graph: {} stays"},
        TextCase{"LimitExceeded", EffectGraphError::limit_exceeded(),
                 "effect graph exceeds its document/node/connection/history limit"},
        TextCase{"UnsupportedSchema", EffectGraphError::unsupported_schema(), "unsupported effect graph schema"},
        TextCase{"InvalidSampleRate", EffectGraphError::invalid_sample_rate(),
                 "effect graph sample rate must be finite8..=384kHz"},
        TextCase{"UnequalStereoLengths", EffectGraphError::unequal_stereo_lengths(),
                 "effect block has unequal stereo lengths"}),
    [](const auto& info) { return std::string(info.param.label); });

// Each number is the position of an alternative in the variant. A new alternative placed anywhere
// but at the end shifts the ones after it and breaks these checks.
TEST(EffectGraphError, VariantOrderIsTheVariantNumber) {
  EXPECT_EQ(EffectGraphError::storage(dsp::StorageLayoutError::InvalidShape).value.index(), 0u);
  EXPECT_EQ(EffectGraphError::memory(kBudget).value.index(), 1u);
  EXPECT_EQ(invalid_effect_graph("x").value.index(), 2u);
  EXPECT_EQ(EffectGraphError::limit_exceeded().value.index(), 3u);
  EXPECT_EQ(EffectGraphError::unsupported_schema().value.index(), 4u);
  EXPECT_EQ(EffectGraphError::invalid_sample_rate().value.index(), 5u);
  EXPECT_EQ(EffectGraphError::unequal_stereo_lengths().value.index(), 6u);
}

}  // namespace
}  // namespace velloran::fx
