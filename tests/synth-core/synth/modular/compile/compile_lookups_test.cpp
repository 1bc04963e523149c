// Compile-time lookups: index runs and the spectral morph slot layout, the
// latter checked against the parameter catalogue's own morph layout.

#include "synth-core/synth/modular/compile/compile_lookups.hpp"

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "synth-core/synth/modular/parameter/parameter_catalogue.hpp"
#include "synth-core/synth/modular/patch/node_kind.hpp"

namespace velloran::synth {
namespace {

// Each expected run is a first index and a length. An empty list means that compression was not
// worth it, or that there was no input.
struct RunCase {
  std::string name;
  std::vector<std::uint64_t> indices;
  std::vector<IndexRun> expected;
};

class IndexRuns : public ::testing::TestWithParam<RunCase> {};

TEST_P(IndexRuns, CompressOnlyWhenWorthIt) {
  EXPECT_EQ(compress_index_runs(GetParam().indices), GetParam().expected);
}

constexpr std::uint64_t kTop = std::numeric_limits<std::uint64_t>::max();

// Runs are kept only when the entries number at least four per run: eight entries in two runs
// pass, seven in two runs give an empty result. A run grows only while the next index is one
// higher, so the 2 after 9 opens a new one.
INSTANTIATE_TEST_SUITE_P(
    Table, IndexRuns,
    ::testing::Values(RunCase{"OneRun", {4, 5, 6, 7}, {{4, 4}}},
                      RunCase{"TwoRunsForThreeEntries", {4, 5, 9}, {}},
                      RunCase{"Empty", {}, {}},
                      RunCase{"ExactlyFourPerRun", {0, 1, 2, 3, 10, 11, 12, 13}, {{0, 4}, {10, 4}}},
                      RunCase{"OneShortOfFourPerRun", {0, 1, 2, 3, 10, 11, 12}, {}},
                      RunCase{"OutOfOrderStartsARun", {3, 4, 5, 6, 7, 8, 9, 2}, {{3, 7}, {2, 1}}},
                      // A run ending at the top cannot grow past it.
                      RunCase{"NoWrapAtTheTop", {kTop - 3, kTop - 2, kTop - 1, kTop, 0, 1, 2, 3},
                              {{kTop - 3, 4}, {0, 4}}}),
    [](const auto& info) { return info.param.name; });

TEST(IndexRuns, ReadTheFirstMemberOfEntries) {
  // The projection picks the index out of each pair, and the floats play no part: 8, 9, 10, 11
  // become one run of four.
  const std::vector<std::pair<std::uint64_t, float>> entries = {{8, 0.5f}, {9, 0.1f}, {10, 0.2f}, {11, 0.0f}};
  const auto runs = compress_index_runs(std::span<const std::pair<std::uint64_t, float>>(entries),
                                        [](const auto& e) { return e.first; });
  EXPECT_EQ(runs, (std::vector<IndexRun>{{8, 4}}));
}

TEST(SpectralMorphSlots, QuotedSlots) {
  EXPECT_EQ(spectral_morph_parameter_slot(8, static_cast<std::uint8_t>(FixedParameter::MorphEnd), 0),
            std::optional<std::size_t>(10));
  EXPECT_EQ(spectral_morph_parameter_slot(8, static_cast<std::uint8_t>(FixedParameter::MorphPosition), 0),
            std::optional<std::size_t>(7));
  // The first per-partial slot of the additive layout.
  const auto additive = list_node_parameters(NodeKind::additive(8));
  // Fatal, because the next line reads entry 7.
  ASSERT_GT(additive.size(), 7u);
  const ParameterId first_partial = additive[7].identity;
  EXPECT_EQ(spectral_morph_parameter_slot(8, first_partial.code(), first_partial.index()),
            std::optional<std::size_t>(11));
  // Counts of 65 and 0 lie outside the accepted range, which the layout test below probes at 1, 8
  // and 64.
  EXPECT_EQ(spectral_morph_parameter_slot(65, first_partial.code(), first_partial.index()), std::nullopt);
  EXPECT_EQ(spectral_morph_parameter_slot(0, static_cast<std::uint8_t>(FixedParameter::MorphEnd), 0), std::nullopt);
  // A partial beyond the count is not found.
  EXPECT_EQ(spectral_morph_parameter_slot(8, first_partial.code(), 8), std::nullopt);
}

class SpectralMorphLayout : public ::testing::TestWithParam<std::uint8_t> {};

// Walks the catalogue's list and asks for each identity's slot back, so a parameter added or moved
// on one side alone fails here with its label.
TEST_P(SpectralMorphLayout, AgreesWithTheCatalogue) {
  const std::uint8_t partials = GetParam();
  const auto morph = list_node_parameters(NodeKind::spectral_morph(partials, 1, SpectralInterpolation::Polar));
  // Eleven shared slots and fourteen per partial: 25 for one partial, 123 for 8 and 907 for 64.
  ASSERT_EQ(morph.size(), 11u + 14u * partials);
  for (std::size_t slot = 0; slot < morph.size(); ++slot) {
    const ParameterId id = morph[slot].identity;
    EXPECT_EQ(spectral_morph_parameter_slot(partials, id.code(), id.index()), std::optional<std::size_t>(slot))
        << morph[slot].label << " at " << slot;
  }
}

INSTANTIATE_TEST_SUITE_P(Counts, SpectralMorphLayout, ::testing::Values(1, 8, 64));

}  // namespace
}  // namespace velloran::synth
