/*
 * Reads, measures and copies lists whose numbers are held in one variant as either floats or
 * doubles, and panics on a mismatched width, count or index instead of converting or truncating.
 */
#include "synth-core/synth/modular/nodes/stored_values.hpp"

#include <algorithm>

#include "base/result.hpp"

namespace velloran::synth {

float require_binary32_value(const MappingValue& value) {
  if (value.is_binary64()) base::panic("assertion `left == right` failed: binary32 value list takes binary32 values");
  return std::get<0>(value.value);
}

void require_planned_value_count(std::size_t planned, std::size_t count) {
  if (planned != count) base::panic("assertion `left == right` failed: value list count matches its plan");
}

std::size_t StoredValueList::size() const {
  return std::visit([](const auto& v) { return v.size(); }, values);
}

MappingValue read_stored_mapping_value(const StoredValueList& list, std::size_t index) {
  // Vector indexing below does no bounds check of its own: a list of 4 takes 0 to 3, an empty list
  // no index.
  if (index >= list.size()) base::panic("stored value index lies inside its list");
  if (const auto* wide = std::get_if<std::vector<double>>(&list.values)) return MappingValue::binary64((*wide)[index]);
  return MappingValue::binary32(std::get<std::vector<float>>(list.values)[index]);
}

void copy_value_list(StoredValueList& destination, const StoredValueList& source) {
  // Equal alternatives let the std::get below, typed by the destination, succeed on the source.
  if (destination.values.index() != source.values.index()) {
    base::panic("internal error: entered unreachable code: admitted parameter domain");
  }
  // std::copy overwrites existing elements and never grows the destination; two empty lists pass
  // and copy nothing.
  if (destination.size() != source.size()) base::panic("stored value lists have equal lengths");
  std::visit(
      [&](auto& d) {
        const auto& s = std::get<std::decay_t<decltype(d)>>(source.values);
        std::copy(s.begin(), s.end(), d.begin());
      },
      destination.values);
}

}  // namespace velloran::synth
