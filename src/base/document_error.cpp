/*
 * Words the list of accepted names and the unknown-variant message that embeds it.
 */
#include "base/document_error.hpp"

#include <fmt/format.h>

namespace velloran::base {

std::string expected_names(std::span<const std::string_view> names) {
  switch (names.size()) {
    case 0:
      return {};
    case 1:
      return fmt::format("`{}`", names[0]);
    case 2:
      return fmt::format("`{}` or `{}`", names[0], names[1]);
    default:
      break;
  }
  std::string text = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The separator goes before each name but the first, so none trails.
    if (i > 0) text += ", ";
    text += fmt::format("`{}`", names[i]);
  }
  return text;
}

DocumentError unknown_variant_error(std::string_view variant,
                                    std::span<const std::string_view> expected) {
  // Handled apart because expected_names gives an empty string here, which would leave the message
  // ending after "expected".
  if (expected.empty()) {
    return {fmt::format("unknown variant `{}`, there are no variants", variant)};
  }
  return {fmt::format("unknown variant `{}`, expected {}", variant, expected_names(expected))};
}

}  // namespace velloran::base
