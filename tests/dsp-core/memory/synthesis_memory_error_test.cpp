/*
 * Fixes the visible forms of the synthesis memory error: the short display text, the numeric tag,
 * the typed accessors and the detailed debug string. The display text stays the same whatever
 * amounts the error carries, while those amounts are reached through as_budget_exceeded() or
 * debug(). An error holds either a storage layout error or the budget data, and the accessor for
 * the other kind returns null.
 */
#include "dsp-core/memory/synthesis_memory_error.hpp"

#include <string>

#include <gtest/gtest.h>

namespace velloran::dsp {
namespace {

struct TextCase {
  const char* name;
  SynthesisMemoryError error;
  std::string_view text;
  std::uint8_t tag;
};

class MemoryErrorText : public ::testing::TestWithParam<TextCase> {};

TEST_P(MemoryErrorText, DisplaysItsFixedText) {
  const TextCase& c = GetParam();
  EXPECT_EQ(c.error.display(), c.text);
  // The free function and the member must agree, so callers may use either.
  EXPECT_EQ(format_synthesis_memory_error(c.error), c.text);
  EXPECT_EQ(c.error.tag(), c.tag);
}

// Both storage errors share tag 0, so the tag tells a storage error from a budget refusal but not
// which layout error it was.
INSTANTIATE_TEST_SUITE_P(
    EveryVariant, MemoryErrorText,
    ::testing::Values(
        TextCase{"BudgetExceeded",
                 SynthesisMemoryError::budget_exceeded({10, 1}, {90, 3}, {100, 4}),
                 "synthesis memory budget exceeded", 1},
        TextCase{"CapacityOverflow",
                 SynthesisMemoryError::storage(StorageLayoutError::CapacityOverflow),
                 "synthesis storage exceeds an addressable allocation layout", 0},
        TextCase{"InvalidShape", SynthesisMemoryError::storage(StorageLayoutError::InvalidShape),
                 "synthesis storage does not match a valid construction shape", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The size and the numeric values are part of the contract here, so reordering the enumerators or
// widening the type breaks this test.
TEST(MemoryError, LayoutErrorIsOneByteInDeclaredOrder) {
  static_assert(sizeof(StorageLayoutError) == 1);
  EXPECT_EQ(static_cast<int>(StorageLayoutError::InvalidShape), 0);
  EXPECT_EQ(static_cast<int>(StorageLayoutError::CapacityOverflow), 1);
}

TEST(MemoryError, BudgetExceededKeepsItsDataOutOfTheText) {
  auto error = SynthesisMemoryError::budget_exceeded({10, 1}, {90, 3}, {100, 4});
  ASSERT_NE(error.as_budget_exceeded(), nullptr);
  EXPECT_EQ(error.as_budget_exceeded()->requested, (StorageSize{10, 1}));
  EXPECT_EQ(error.as_budget_exceeded()->used, (StorageSize{90, 3}));
  EXPECT_EQ(error.as_budget_exceeded()->limits, (ResourceLimits{100, 4}));
  EXPECT_EQ(error.as_storage(), nullptr);
}

// The nested values are printed with their own debug forms, so a change to StorageSize or
// ResourceLimits also changes the text of a budget error.
TEST(MemoryError, DebugFormsNameTheTypeAndEveryField) {
  EXPECT_EQ((StorageSize{5, 2}).debug(), "StorageSize { bytes: 5, allocations: 2 }");
  EXPECT_EQ((ResourceLimits{7, 1}).debug(),
            "ResourceLimits { maximum_bytes: 7, maximum_allocations: 1 }");
  EXPECT_EQ(SynthesisMemoryError::storage(StorageLayoutError::CapacityOverflow).debug(),
            "Storage(CapacityOverflow)");
  EXPECT_EQ(SynthesisMemoryError::budget_exceeded({1, 2}, {3, 4}, {5, 6}).debug(),
            "BudgetExceeded { requested: StorageSize { bytes: 1, allocations: 2 }, used: "
            "StorageSize { bytes: 3, allocations: 4 }, limits: ResourceLimits { maximum_bytes: "
            "5, maximum_allocations: 6 } }");
}

}  // namespace
}  // namespace velloran::dsp
