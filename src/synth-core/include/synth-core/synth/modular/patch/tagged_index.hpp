#pragma once

// Where a tagged union is read from a value taken in whole, some of the
// document's unions also accept the kind's index in place of its tag name
// (as "type": 2 or as the first element of the array form). The index is
// turned into the name before the union is read; an index beyond the kinds
// is "invalid value: integer `{}`, expected variant index 0 <= i < {count}".

#include <span>
#include <string_view>

#include "base/json/json_error.hpp"
#include "base/json/json_value.hpp"
#include "base/result.hpp"

namespace velloran::synth {

base::Result<void, base::json::JsonError> replace_tag_index(base::json::JsonValue& value,
                                                            std::span<const std::string_view> names,
                                                            std::string_view tag);

}  // namespace velloran::synth
