/*
 * Checks the wording of the unknown-variant error for different numbers of accepted names and for
 * unusual rejected text.
 */
#include "base/document_error.hpp"

#include <array>
#include <vector>

#include <gtest/gtest.h>

namespace velloran::base {
namespace {

TEST(UnknownVariantError, ListsTheAcceptedNamesByCount) {
  struct Case {
    std::vector<std::string_view> names;
    const char* message;
  };
  // No names, one, two, and three or more each get their own phrasing; "or" joins exactly two, and
  // longer lists use commas.
  const Case cases[] = {
      {{}, "unknown variant `x`, there are no variants"},
      {{"precise"}, "unknown variant `x`, expected `precise`"},
      {{"legacy_f32", "precise"}, "unknown variant `x`, expected `legacy_f32` or `precise`"},
      {{"x1", "x2", "x4"}, "unknown variant `x`, expected one of `x1`, `x2`, `x4`"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unknown_variant_error("x", c.names).display(), c.message) << c.names.size();
  }
}

TEST(UnknownVariantError, KeepsTheRejectedTextAsWritten) {
  const std::array<std::string_view, 2> names = {"a", "b"};
  EXPECT_EQ(unknown_variant_error("Modern Pop ", names).message,
            "unknown variant `Modern Pop `, expected `a` or `b`");
  // Empty text still gets its pair of backquotes.
  EXPECT_EQ(unknown_variant_error("", names).message, "unknown variant ``, expected `a` or `b`");
}

}  // namespace
}  // namespace velloran::base
