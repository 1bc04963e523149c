/*
 * Pins the node kind catalogue and the grain bank planner to fixed values. The first tests walk
 * the catalogue table and look its names up again, so table order, names and field lists are
 * checked together. Later ones build NodeKind values through their factories and compare, query or
 * print them. The grain tests feed counts to plan_grain_bank_layout and check exact rows, then a
 * size rule across the accepted range, then refusals. The tests share no mutable state, so their
 * order does not matter.
 */
#include "synth-core/synth/modular/patch/node_kind.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velloran::synth {
namespace {

using C = NodeKindCode;

TEST(NodeKindTable, CodesNamesAndFieldDeclarations) {
  const auto table = node_kind_table();
  // Fatal on mismatch, because the checks below index rows up to 37 directly and would read past
  // the end of a shorter table.
  ASSERT_EQ(table.size(), 38u);
  std::size_t units = 0;
  std::size_t with_fields = 0;
  std::size_t empty_lists = 0;
  for (const NodeKindInfo& info : table) {
    // Each row lands in one of three groups, and the expected totals account for the whole table:
    // 15 + 21 + 2 = 38. A new kind must raise the size and one of these totals.
    if (info.unit) {
      ++units;
    } else if (info.fields.empty()) {
      // Not a unit, yet it declares no fields: a state kept distinct from the unit flag.
      ++empty_lists;
    } else {
      ++with_fields;
    }
    // The round trip also catches a name used by two codes, since the lookup can return only one
    // of them.
    EXPECT_EQ(find_node_kind(info.json_name), info.code) << info.json_name;
  }
  EXPECT_EQ(units, 15u);
  EXPECT_EQ(with_fields, 21u);
  EXPECT_EQ(empty_lists, 2u);
  EXPECT_EQ(table[35].json_name, "spectral_morph");
  // Fatal, so that fields 1 and 2 are not read from a shorter list.
  ASSERT_EQ(table[35].fields.size(), 3u);
  EXPECT_EQ(table[35].fields[1].name, "bank");
  EXPECT_EQ(table[35].fields[2].name, "interpolation");
  EXPECT_EQ(table[5].fields[0].name, "minimum_frequency_hz");
  EXPECT_EQ(table[5].fields[0].type, KindFieldType::U16);
  EXPECT_EQ(table[37].variant, "Granular");
  EXPECT_EQ(table[3].json_name, "multi_wave_oscillator");
  // The flag is false here although the equality cases below build this kind through
  // NodeKind::unit, so that factory is not limited to rows flagged as units.
  EXPECT_FALSE(table[3].unit);
  // Lookup goes by json_name and is exact about case: a capitalised spelling yields no value.
  EXPECT_FALSE(find_node_kind("Oscillator").has_value());
}

TEST(NodeKindTable, EnumerationNamesInIndexOrder) {
  EXPECT_EQ(kind_enum_names(KindFieldType::LadderMode).size(), 2u);
  EXPECT_EQ(kind_enum_names(KindFieldType::FilterMode)[1], "bandpass");
  EXPECT_EQ(kind_enum_names(KindFieldType::MathOperation).size(), 7u);
  EXPECT_EQ(kind_enum_names(KindFieldType::MathOperation)[6], "clamp");
  EXPECT_EQ(kind_enum_names(KindFieldType::CombMode)[2], "decay_negative");
  EXPECT_EQ(kind_enum_names(KindFieldType::FunctionMode)[0], "one_shot");
  // A plain number type has no names to list and gives an empty result.
  EXPECT_TRUE(kind_enum_names(KindFieldType::U16).empty());
}

struct EqualityCase {
  const char* name;
  NodeKind a;
  NodeKind b;
  bool equal;
};

class NodeKindEquality : public ::testing::TestWithParam<EqualityCase> {};

TEST_P(NodeKindEquality, ComparesCodeAndEveryField) {
  const EqualityCase& c = GetParam();
  EXPECT_EQ(compare_node_kinds(c.a, c.b), c.equal);
  // Swapped operands must agree, so a comparison that inspects only one side's fields is caught.
  EXPECT_EQ(compare_node_kinds(c.b, c.a), c.equal);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NodeKindEquality,
    ::testing::Values(
        EqualityCase{"unison_oscillators_differ", NodeKind::unison(Waveform::Saw, 3),
                     NodeKind::unison(Waveform::Saw, 4), false},
        EqualityCase{"unison_waveform_differs", NodeKind::unison(Waveform::Saw, 3),
                     NodeKind::unison(Waveform::Sine, 3), false},
        EqualityCase{"two_vcas", NodeKind::unit(C::Vca), NodeKind::unit(C::Vca), true},
        EqualityCase{"granular_vs_sample_player", NodeKind::granular(5, 1),
                     NodeKind::sample_player(5), false},
        EqualityCase{"same_spectral_morph", NodeKind::spectral_morph(8, 2, SpectralInterpolation::Polar),
                     NodeKind::spectral_morph(8, 2, SpectralInterpolation::Polar), true},
        EqualityCase{"spectral_interpolation_differs",
                     NodeKind::spectral_morph(8, 2, SpectralInterpolation::Polar),
                     NodeKind::spectral_morph(8, 2, SpectralInterpolation::Cartesian), false},
        EqualityCase{"comb_frequency_differs", NodeKind::comb_resonator(200, CombMode::Feedback),
                     NodeKind::comb_resonator(201, CombMode::Feedback), false},
        EqualityCase{"wavefolder_vs_multi_wave", NodeKind::unit(C::Wavefolder),
                     NodeKind::unit(C::MultiWaveOscillator), false}),
    [](const auto& info) { return std::string(info.param.name); });

// The two arguments differ in each two-number kind, so swapped storage shows: granular takes the
// asset first (9, then count 16), spectral_morph the count first (12, then asset 40).
TEST(NodeKindFields, CountModeAndAssetAccessors) {
  EXPECT_EQ(NodeKind::unison(Waveform::Pulse, 7).count(), 7);
  EXPECT_EQ(NodeKind::granular(9, 16).count(), 16);
  EXPECT_EQ(NodeKind::granular(9, 16).asset(), 9u);
  EXPECT_EQ(NodeKind::spectral_morph(12, 40, SpectralInterpolation::Cartesian).count(), 12);
  EXPECT_EQ(NodeKind::spectral_morph(12, 40, SpectralInterpolation::Cartesian).asset(), 40u);
  EXPECT_EQ(NodeKind::function_generator(4, FunctionMode::Gated).count(), 4);
  EXPECT_FALSE(NodeKind::oscillator(Waveform::Saw).count().has_value());
  // The 30 is a frequency, so it must not surface as a count.
  EXPECT_FALSE(NodeKind::comb_resonator(30, CombMode::Feedback).count().has_value());
  EXPECT_EQ(NodeKind::comb_resonator(30, CombMode::DecayNegative).comb_mode(),
            CombMode::DecayNegative);
  EXPECT_EQ(NodeKind::comb_resonator(30, CombMode::DecayNegative).minimum_frequency_hz(), 30);
  EXPECT_EQ(NodeKind::slew(SlewMode::Exponential).slew_mode(), SlewMode::Exponential);
  EXPECT_FALSE(NodeKind::filter(FilterMode::Lowpass).comb_mode().has_value());
  EXPECT_FALSE(NodeKind::filter(FilterMode::Lowpass).asset().has_value());
}

TEST(NodeKindFields, RecordRendering) {
  EXPECT_EQ(debug_node_kind(NodeKind::comb_resonator(200, CombMode::Feedback)),
            "CombResonator { minimum_frequency_hz: 200, mode: Feedback }");
  EXPECT_EQ(debug_node_kind(NodeKind::unit(C::Vca)), "Vca");
  EXPECT_EQ(debug_node_kind(NodeKind::function_generator(3, FunctionMode::OneShot)),
            "FunctionGenerator { segments: 3, mode: OneShot }");
}

struct GrainCase {
  std::size_t n;
  GrainBankLayout layout;
};

class GrainBank : public ::testing::TestWithParam<GrainCase> {};

TEST_P(GrainBank, LayoutRow) {
  const GrainCase& c = GetParam();
  const auto layout = plan_grain_bank_layout(c.n);
  // Stops before the dereference below, which needs a value.
  ASSERT_TRUE(layout.has_value());
  EXPECT_EQ(*layout, c.layout);
}

// grain_count, record bytes, slots, slot bytes, entries, entry bytes, mask, index.
INSTANTIATE_TEST_SUITE_P(
    Rows, GrainBank,
    ::testing::Values(GrainCase{1, {1, 152, 0, 0, 0, 0, 0, 0}},
                      GrainCase{3, {3, 456, 0, 0, 0, 0, 0, 0}},
                      GrainCase{4, {4, 608, 4, 128, 632, 10112, 511, 512}},
                      GrainCase{5, {5, 760, 5, 160, 1270, 20320, 1023, 1024}},
                      GrainCase{16, {16, 2432, 16, 512, 2528, 40448, 2047, 2048}},
                      GrainCase{17, {17, 2584, 17, 544, 5086, 81376, 4095, 4096}},
                      GrainCase{64, {64, 9728, 64, 2048, 10112, 161792, 8191, 8192}}),
    [](const auto& info) { return "grains_" + std::to_string(info.param.n); });

// Ties the index to p, the smallest power of two not below 64 * n. For n = 5, 320 rounds up to p =
// 512: the index is 1024, and slots plus entries take 160 + 20320 = 20480 = 40 * 512 bytes.
TEST(GrainBank, IndexIsTwiceTheRegionPowerFromFourGrains) {
  for (std::size_t n = 4; n <= 64; ++n) {
    std::size_t p = 1;
    while (p < 64 * n) p *= 2;
    const auto layout = plan_grain_bank_layout(n);
    ASSERT_TRUE(layout.has_value());
    EXPECT_EQ(layout->index_size, 2 * p) << n;
    EXPECT_EQ(layout->slot_bytes + layout->entry_bytes, 40 * p) << n;
  }
}

// Covers zero, the first count past the upper bound, and one far beyond it.
TEST(GrainBank, CountsOutsideOneToSixtyFourAreRefused) {
  for (const std::size_t n : {std::size_t{0}, std::size_t{65}, std::size_t{255}}) {
    const auto layout = plan_grain_bank_layout(n);
    ASSERT_FALSE(layout.has_value()) << n;
    EXPECT_EQ(layout.error(), GrainBankLayoutError::InvalidCount);
  }
}

}  // namespace
}  // namespace velloran::synth
