#pragma once

// A node's stored value list: all binary32 or all binary64, never mixed. A
// single value that leaves the list travels as a MappingValue.

#include <cstddef>
#include <utility>
#include <variant>
#include <vector>

#include "synth-core/synth/modular/patch/patch_values.hpp"

namespace velloran::synth {

// The value of a Binary32; a Binary64 stops the program (a binary32 list
// planned for a binary64 value is a broken compiler invariant).
float require_binary32_value(const MappingValue& value);
void require_planned_value_count(std::size_t planned, std::size_t count);

struct StoredValueList {
  std::variant<std::vector<float>, std::vector<double>> values;

  bool binary64() const { return values.index() == 1; }
  std::size_t size() const;

  friend bool operator==(const StoredValueList&, const StoredValueList&) = default;
};

// Binary64 for a binary64 list, else Binary32; the index must be in range.
MappingValue read_stored_mapping_value(const StoredValueList& list, std::size_t index);
// Same precision and count; copied bit for bit.
void copy_value_list(StoredValueList& destination, const StoredValueList& source);

// A list of exactly `count` values of the precision, value i from fill(i)
// (a MappingValue): a binary64 list widens a Binary32 value exactly; a
// binary32 list takes only Binary32 values (a broken invariant otherwise).
template <class Fill>
StoredValueList build_value_list(std::size_t count, bool binary64, Fill&& fill) {
  StoredValueList list;
  if (binary64) {
    std::vector<double> values;
    values.reserve(count);
    for (std::size_t i = 0; i < count; ++i) values.push_back(MappingValue(fill(i)).widened());
    list.values = std::move(values);
  } else {
    std::vector<float> values;
    values.reserve(count);
    for (std::size_t i = 0; i < count; ++i) values.push_back(require_binary32_value(MappingValue(fill(i))));
    list.values = std::move(values);
  }
  return list;
}

// The same, for a caller that passes its own count beside the plan's: the
// two must be equal.
template <class Fill>
StoredValueList build_value_list(std::size_t planned_count, std::size_t count, bool binary64, Fill&& fill) {
  require_planned_value_count(planned_count, count);
  return build_value_list(planned_count, binary64, std::forward<Fill>(fill));
}

}  // namespace velloran::synth
