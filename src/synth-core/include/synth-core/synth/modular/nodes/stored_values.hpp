#pragma once

// A node's stored value list: all binary32 or all binary64, never mixed. A
// single value that leaves the list travels as a MappingValue.

#include <cstddef>
#include <variant>
#include <vector>

#include "synth-core/synth/modular/patch/patch_values.hpp"

namespace velloran::synth {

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

}  // namespace velloran::synth
