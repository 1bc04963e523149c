#pragma once

// Errors of reading a saved document: a record or enumeration in the
// document that the reader cannot accept. Every document reader of the
// system words these the same way, so they live here.

#include <span>
#include <string>
#include <string_view>

namespace velloran::base {

struct DocumentError {
  std::string message;

  std::string display() const { return message; }
  friend bool operator==(const DocumentError&, const DocumentError&) = default;
};

// The list of accepted names in a reader's message, in the order given:
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string expected_names(std::span<const std::string_view> names);

// "unknown variant `{}`, expected {}", or "unknown variant `{}`, there are
// no variants" when nothing is accepted.
DocumentError unknown_variant_error(std::string_view variant,
                                    std::span<const std::string_view> expected);

}  // namespace velloran::base
