/*
 * Checks the storage laid out for a compiled graph: seeds, the smoother mask, smoother states,
 * control arrays and the matrix of node values. The matrix tests share one small graph from
 * filter_graph, which rows_of turns into row descriptions. build_value_matrix then asks a filler
 * for the value of a row and slot, so clamping, macros and copying differ in the filler alone.
 * Most numbers are compared exactly, so a change in rounding or in the order of operations can
 * make a test fail.
 */
#include "synth-core/synth/modular/compile/node_storage_plan.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <vector>

#include "compiled_fixture.hpp"
#include "test-support/counting_allocator.hpp"

namespace velloran::synth {
namespace {

using test::CompiledGraph;

struct SeedCase {
  const char* name;
  std::uint32_t voice;
  std::uint32_t identity;
  std::uint32_t expected;
};

class NodeSeed : public ::testing::TestWithParam<SeedCase> {};

TEST_P(NodeSeed, WrapsAndIsOdd) {
  EXPECT_EQ(node_seed(GetParam().voice, GetParam().identity), GetParam().expected);
}

// The expected seeds fit ((voice + 1) x 0x9E3779B9) xor (identity x 0x85EBCA6B), wrapped to 32
// bits, with the lowest bit then set. For identity 1 both operands are odd, so the xor is the even
// 0x1BDCB3D2 and the seed becomes 0x1BDCB3D3. Voice 0xFFFFFFFF wraps voice + 1 to 0, and the low
// bit turns that zero into 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, NodeSeed,
    ::testing::Values(SeedCase{"voice_0_identity_0_is_the_first_multiplier", 0, 0, 2654435769u},
                      SeedCase{"voice_1_differs", 1, 0, (2u * 0x9E3779B9u) | 1u},
                      SeedCase{"identity_mixes_in", 0, 1, (0x9E3779B9u ^ 0x85EBCA6Bu) | 1u},
                      SeedCase{"even_product_becomes_odd", 0xFFFFFFFFu, 0, 1u}),
    [](const auto& info) { return std::string(info.param.name); });

struct MaskCase {
  const char* name;
  std::size_t slots;
  // Bit b of word w stands for slot 64 x (w + 1) + b.
  std::vector<std::uint64_t> expected;
};

class SmootherMask : public ::testing::TestWithParam<MaskCase> {};

TEST_P(SmootherMask, CoversTheSlotsBeyondTheFirst64) {
  const std::size_t slots = GetParam().slots;
  EXPECT_EQ(build_smoother_mask_words(smoother_mask_word_count(slots), slots), GetParam().expected);
}

// 130 slots leave 66 beyond the first 64: a full word, then slots 128 and 129 as bits 0 and 1,
// which is 3. 128 slots leave exactly 64, so no empty word may follow the full one.
INSTANTIATE_TEST_SUITE_P(Cases, SmootherMask,
                         ::testing::Values(MaskCase{"none", 0, {}}, MaskCase{"sixty_four", 64, {}},
                                           MaskCase{"sixty_five", 65, {1}},
                                           MaskCase{"one_hundred_thirty", 130, {~std::uint64_t{0}, 3}},
                                           MaskCase{"one_hundred_twenty_eight", 128, {~std::uint64_t{0}}}),
                         [](const auto& info) { return std::string(info.param.name); });

// A descriptor list with the smoothing times under test (control i has
// time times[i]).
std::vector<ParameterDescriptor> descriptors_with(std::vector<float> times) {
  std::vector<ParameterDescriptor> d(times.size());
  for (std::size_t i = 0; i < times.size(); ++i) d[i].smoothing_ms = times[i];
  return d;
}

TEST(SmootherSlots, LegacyBinary32Coefficients) {
  const StoredValueList stored{std::vector<double>{0.1, 2.0, 3.0}};
  const auto slots = build_smoother_slots(SmootherForm::LegacyBinary32, stored,
                                          descriptors_with({5.0f, 0.0f, std::nanf("")}), 48000.0f);
  const auto& s = std::get<std::vector<SmootherF32>>(slots);
  ASSERT_EQ(s.size(), 3u);
  // 5 ms at 48000 Hz is 240 samples. The expectation is worked out in binary32 throughout, because
  // the match has to be exact.
  EXPECT_EQ(s[0].coefficient, 1.0f - std::exp(-1.0f / 240.0f));
  EXPECT_EQ(s[0].current, 0.1f);  // a binary64 value rounded
  EXPECT_EQ(s[0].target, 0.1f);
  EXPECT_EQ(s[1].coefficient, 1.0f);  // time 0 jumps
  EXPECT_EQ(s[2].coefficient, 1.0f);  // a NaN time counts as 0
  // A NaN rate counts as 1: 5 ms at 1 Hz is far below one sample.
  const auto nan_rate =
      build_smoother_slots(SmootherForm::LegacyBinary32, stored, descriptors_with({5.0f, 0.0f, 0.0f}), std::nanf(""));
  // 0.005 samples make the exponent -200, where exp underflows to 0 in binary32 and leaves exactly
  // 1.
  EXPECT_EQ(std::get<std::vector<SmootherF32>>(nan_rate)[0].coefficient, 1.0f);
}

TEST(SmootherSlots, PreciseAndBinary64Forms) {
  // A finite value above the largest binary32 (about 3.4e38), a NaN, and a value that both widths
  // hold exactly.
  const StoredValueList stored{std::vector<double>{1e39, std::nan(""), 0.25}};
  const auto descriptors = descriptors_with({5.0f, 5.0f, 10.0f});
  // 10 ms at 48000 Hz is 480 samples. expm1 keeps digits that 1 - exp(x) loses for a small x.
  const double expected = -std::expm1(-1.0 / (48000.0 * (10.0 * 0.001)));
  const auto precise = std::get<std::vector<SmootherF64>>(
      build_smoother_slots(SmootherForm::Precise, stored, descriptors, 48000.0f));
  EXPECT_EQ(precise[0].current, 1e39);  // only the binary64 form drops it
  EXPECT_EQ(precise[1].current, 0.0);
  EXPECT_EQ(precise[2].coefficient, expected);
  const auto wide = std::get<std::vector<WideSmoother>>(
      build_smoother_slots(SmootherForm::Binary64, stored, descriptors, 48000.0f));
  EXPECT_EQ(wide[0].target, 0.0);  // above the binary32 range: starts at 0
  EXPECT_EQ(wide[0].scaled_high, 0.0);
  // The value is held scaled by 2^512 in a high and a low part: 0.25 becomes 2^510, with nothing
  // left over for the low part.
  EXPECT_EQ(wide[2].scaled_high, std::ldexp(0.25, 512));
  EXPECT_EQ(wide[2].scaled_low, 0.0);
  EXPECT_EQ(wide[2].target, 0.25);
  EXPECT_EQ(wide[2].coefficient, expected);
  const auto infinite_rate = std::get<std::vector<SmootherF64>>(
      build_smoother_slots(SmootherForm::Precise, stored, descriptors, INFINITY));
  // Put straight into the formula, an infinite rate would give a coefficient of 0 and a smoother
  // that stays where it is. The expected 1 makes it jump.
  EXPECT_EQ(infinite_rate[2].coefficient, 1.0);
}

TEST(ControlArrays, RoundAndWidenThePlannedCount) {
  const StoredValueList stored{std::vector<double>{0.1, 2.0, 3.0}};
  EXPECT_EQ(build_control_array(stored, 2), (std::vector<float>{0.1f, 2.0f}));
  const StoredValueList narrow{std::vector<float>{0.1f}};
  // Widening keeps the rounded value, so the result is the cast of 0.1f and not the nearer
  // binary64 literal 0.1.
  EXPECT_EQ(build_wide_control_array(narrow, 1), (std::vector<double>{static_cast<double>(0.1f)}));
}

// Node 0: a filter whose stored cutoff lies above the rate's ceiling.
CompiledGraph filter_graph() {
  CompiledGraph g;
  g.add(1, NodeKind::filter(FilterMode::Lowpass));
  g.add(2, NodeKind::unit(NodeKindCode::Vca), true);
  // std::get throws unless this node stores its controls in binary32.
  std::get<std::vector<float>>(g.nodes[0].controls.values)[0] = 30000.0f;
  return g;
}

std::vector<NodeValueRow> rows_of(const CompiledGraph& g) {
  // Rows past the graph keep their defaults; the row count given to build_value_matrix leaves them
  // out.
  std::vector<NodeValueRow> rows(kMaxNodeStorageRows);
  for (std::size_t r = 0; r < g.nodes.size(); ++r) {
    rows[r] = {true, g.nodes[r].controls.binary64(), g.nodes[r].controls.size()};
  }
  return rows;
}

TEST(ValueMatrix, FillersClampApplyMacrosAndCopy) {
  const CompiledGraph g = filter_graph();
  const auto rows = rows_of(g);
  const NodeValueMatrix clamped = build_value_matrix(
      2, rows, [&](std::size_t r, std::size_t i) { return clamped_value_filler(g.nodes, r, i, 48000.0f); });
  ASSERT_EQ(clamped.size(), 2u);
  EXPECT_EQ(read_stored_mapping_value(clamped[0], 0), MappingValue::binary32(20000.0f));
  EXPECT_TRUE(clamped[1].binary64());

  // The route names node identity 1, which sits at index 0 of the graph, so its effect is read
  // from row 0.
  const std::vector<MacroSpec> specs{
      MacroSpec{0, "m", MappingValue::binary32(0.5f),
                {MacroRoute{{1, FixedParameter::Resonance}, MappingValue::binary32(0.4f)}}}};
  const auto macros = bind_macros(specs, g.nodes);
  ASSERT_TRUE(macros.has_value());
  const MacroContext context{*macros, g.nodes, false};
  const MacroValueStore values = initial_macro_values(*macros, false);
  const NodeValueMatrix effective = build_value_matrix(2, rows, [&](std::size_t r, std::size_t i) {
    return effective_value_filler(context, r, i, values, 48000.0f);
  });
  EXPECT_EQ(read_stored_mapping_value(effective[0], 1), MappingValue::binary32(0.4f));  // 0.2 + 0.5 x 0.4

  // Opened after effective and rows exist, so that the copy alone is counted. The count is read
  // before the comparisons below can add to it.
  velloran::test::AllocationScope scope;
  const NodeValueMatrix copy = build_value_matrix(
      2, rows, [&](std::size_t r, std::size_t i) { return copied_value_filler(effective, rows, r, i); });
  EXPECT_EQ(scope.allocations(), 3u);  // the matrix and its two lists
  for (std::size_t r = 0; r < 2; ++r) {
    for (std::size_t i = 0; i < rows[r].count; ++i) {
      EXPECT_EQ(read_stored_mapping_value(copy[r], i), read_stored_mapping_value(effective[r], i));
    }
  }
}

TEST(ValueMatrixDeathTest, AbsentRowsAndMismatchedCopiesStop) {
  const CompiledGraph g = filter_graph();
  auto rows = rows_of(g);
  // The row count stays 2, so the build reaches this row and has to stop there.
  rows[1].present = false;
  EXPECT_DEATH(build_value_matrix(2, rows, [](std::size_t, std::size_t) { return MappingValue::binary32(0.0f); }),
               "compiled matrix row");
  // One value, while rows[0] counts at least a cutoff and a resonance. Slot 0 exists on both
  // sides, so the differing lengths stop the copy, not the slot that is read.
  const NodeValueMatrix short_source{StoredValueList{std::vector<float>{1.0f}}};
  EXPECT_DEATH(copied_value_filler(short_source, rows, 0, 0), "left == right");
}

}  // namespace
}  // namespace velloran::synth
