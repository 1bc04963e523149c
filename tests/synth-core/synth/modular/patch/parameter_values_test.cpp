/*
 * Checks the parameter map that a node carries: entries stay in identity order however they are
 * written, a write hands back the value it replaced, and one binary64 value turns the whole map to
 * binary64. The tests fill a map through write_parameter_value or with_node_parameter and inspect
 * it through read_parameter_value and identity_at. Equality is held to bits and lookup to zero
 * allocations.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "synth-core/synth/modular/patch/node_spec.hpp"
#include "test-support/counting_allocator.hpp"

namespace velloran::synth {
namespace {

std::vector<ParameterId> identities(const ParameterValues& values) {
  std::vector<ParameterId> ids;
  for (std::size_t i = 0; i < values.size(); ++i) ids.push_back(values.identity_at(i));
  return ids;
}

// Six writes in scrambled order must leave five entries, since Cutoff is written twice and the
// later 200 wins. The expected order puts fixed parameters before families, and PartialRatio 63
// before PartialLevel 0, so the family ranks ahead of the index.
TEST(ParameterValues, WithNodeParameterKeepsIdentityOrder) {
  NodeSpec node;
  node = with_node_parameter(node, ParameterId(ParameterFamily::PartialLevel, 2), 0.5f);
  node = with_node_parameter(node, FixedParameter::Resonance, 0.25f);
  node = with_node_parameter(node, ParameterId(ParameterFamily::PartialLevel, 0), 1.0f);
  node = with_node_parameter(node, FixedParameter::Cutoff, 100.0f);
  node = with_node_parameter(node, ParameterId(ParameterFamily::PartialRatio, 63), 2.0f);
  node = with_node_parameter(node, FixedParameter::Cutoff, 200.0f);
  const std::vector<ParameterId> expected{FixedParameter::Cutoff, FixedParameter::Resonance,
                                          ParameterId(ParameterFamily::PartialRatio, 63),
                                          ParameterId(ParameterFamily::PartialLevel, 0),
                                          ParameterId(ParameterFamily::PartialLevel, 2)};
  EXPECT_EQ(identities(node.parameters), expected);
  EXPECT_EQ(read_parameter_value(node.parameters, FixedParameter::Cutoff), MappingValue::binary32(200.0f));
  // A parameter that was never written reads as an empty result, not as zero.
  EXPECT_FALSE(read_parameter_value(node.parameters, FixedParameter::Gain));
}

TEST(ParameterValues, ReplacedValueIsReturned) {
  ParameterValues values;
  EXPECT_FALSE(write_parameter_value(values, FixedParameter::Cutoff, MappingValue::binary32(1.0f)));
  EXPECT_EQ(write_parameter_value(values, FixedParameter::Cutoff, MappingValue::binary32(2.0f)),
            MappingValue::binary32(1.0f));
  EXPECT_EQ(values.size(), 1u);
}

TEST(ParameterValues, Binary64ValueWidensTheWholeMap) {
  ParameterValues values;
  // 0.1f is not exactly 0.1, so the checks below can tell a widened float from a fresh binary64
  // 0.1.
  for (const ParameterId id : {ParameterId(FixedParameter::Cutoff), ParameterId(FixedParameter::Gain),
                               ParameterId(FixedParameter::Resonance)}) {
    write_parameter_value(values, id, MappingValue::binary32(0.1f));
  }
  EXPECT_FALSE(write_parameter_value(values, FixedParameter::Ratio, MappingValue::binary64(0.1)));
  ASSERT_TRUE(values.is_binary64());
  EXPECT_EQ(values.size(), 4u);
  EXPECT_EQ(read_parameter_value(values, FixedParameter::Gain), MappingValue::binary64(static_cast<double>(0.1f)));
  // A binary32 value offered to a binary64 map is stored widened.
  EXPECT_EQ(write_parameter_value(values, FixedParameter::Gain, MappingValue::binary32(0.5f)),
            MappingValue::binary64(static_cast<double>(0.1f)));
  EXPECT_EQ(read_parameter_value(values, FixedParameter::Gain), MappingValue::binary64(0.5));
}

TEST(ParameterValues, EqualityComparesBits) {
  ParameterValues a;
  ParameterValues b;
  write_parameter_value(a, FixedParameter::Gain, MappingValue::binary32(0.0f));
  // The two zeros compare equal as numbers, so the maps differ here through the sign bit alone.
  write_parameter_value(b, FixedParameter::Gain, MappingValue::binary32(-0.0f));
  EXPECT_NE(a, b);
  // Two empty maps still differ when their storage forms differ.
  EXPECT_NE(ParameterValues(), ParameterValues::empty_binary64());
}

TEST(ParameterValues, LookupAllocatesNothing) {
  ParameterValues values;
  for (std::uint8_t i = 0; i < 64; ++i) {
    write_parameter_value(values, ParameterId(ParameterFamily::PartialLevel, i), MappingValue::binary32(i));
  }
  // Opened after the map is filled, so that its growth is not counted.
  velloran::test::AllocationScope scope;
  const auto found = read_parameter_value(values, ParameterId(ParameterFamily::PartialLevel, 41));
  EXPECT_EQ(scope.allocations(), 0u);
  EXPECT_EQ(found, MappingValue::binary32(41.0f));
}

}  // namespace
}  // namespace velloran::synth
