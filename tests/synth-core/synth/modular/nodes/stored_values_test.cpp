/*
 * Checks that a value list is built in a single allocation and widens narrow values exactly, that
 * mismatched lengths or widths end the program, and that parameter keys sort into one fixed order.
 */
#include "synth-core/synth/modular/nodes/stored_values.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "synth-core/synth/modular/parameter/parameter_key.hpp"
#include "test-support/counting_allocator.hpp"

namespace velloran::synth {
namespace {

TEST(StoredValues, BuildWidensIntoBinary64AndAllocatesOnce) {
  velloran::test::AllocationScope scope;
  const StoredValueList list = build_value_list(3, true, [](std::size_t i) {
    // Item 1 comes in as binary32 while the list is binary64, so the build has to convert it
    // instead of taking each value in the list's own width.
    return i == 1 ? MappingValue::binary32(0.1f) : MappingValue::binary64(static_cast<double>(i));
  });
  EXPECT_EQ(scope.allocations(), 1u);
  ASSERT_TRUE(list.binary64());
  // Widening is exact: the stored number is 0.1f as a double, about 0.1000000015, not the nearest
  // double to 0.1.
  EXPECT_EQ(read_stored_mapping_value(list, 1), MappingValue::binary64(static_cast<double>(0.1f)));
  EXPECT_EQ(read_stored_mapping_value(list, 2), MappingValue::binary64(2.0));
  velloran::test::AllocationScope empty_scope;
  const StoredValueList empty = build_value_list(0, false, [](std::size_t) { return MappingValue::binary32(0); });
  EXPECT_EQ(empty_scope.allocations(), 0u);
  EXPECT_EQ(empty.size(), 0u);
}

TEST(StoredValuesDeathTest, BrokenPlansStopTheProgram) {
  StoredValueList narrow{std::vector<float>{1.0f}};
  StoredValueList longer{std::vector<float>{1.0f, 2.0f}};
  EXPECT_DEATH(copy_value_list(narrow, longer), "equal lengths");
  // The other direction would lose bits, so a binary32 list refuses a binary64 value instead of
  // rounding it.
  EXPECT_DEATH(build_value_list(1, false, [](std::size_t) { return MappingValue::binary64(1.0); }), "left == right");
  // Here the two counts differ, 2 against 3, which must stop the build.
  EXPECT_DEATH(build_value_list(2, 3, false, [](std::size_t) { return MappingValue::binary32(1.0f); }),
               "left == right");
}

TEST(ParameterKeyOrder, NodeThenCodeThenFamilyIndex) {
  std::vector<ParameterKey> keys{{2, FixedParameter::Ratio},
                                 {1, FixedParameter::Level},
                                 {1, ParameterId(ParameterFamily::PartialRatio, 3)},
                                 {1, ParameterId(ParameterFamily::PartialRatio, 1)}};
  // Sorting by the sign of the comparison puts Level before the PartialRatio family within node 1,
  // then index 1 before index 3, and node 2 last.
  std::sort(keys.begin(), keys.end(),
            [](const ParameterKey& a, const ParameterKey& b) { return compare_parameter_key(a, b) < 0; });
  const std::vector<ParameterKey> expected{{1, FixedParameter::Level},
                                           {1, ParameterId(ParameterFamily::PartialRatio, 1)},
                                           {1, ParameterId(ParameterFamily::PartialRatio, 3)},
                                           {2, FixedParameter::Ratio}};
  EXPECT_EQ(keys, expected);
}

}  // namespace
}  // namespace velloran::synth
