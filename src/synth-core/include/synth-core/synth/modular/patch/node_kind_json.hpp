#pragma once

// A node's `kind` in the patch document: an object whose `type` member names
// the kind (members after it, in any order, are the kind's fields), or an
// array whose first element is the name and the rest the fields in
// declaration order. The writer always produces the object form with every
// field.

#include "base/json/json_reader.hpp"
#include "base/json/json_record.hpp"
#include "base/json/json_value.hpp"
#include "base/json/json_writer.hpp"
#include "base/result.hpp"
#include "synth-core/synth/modular/patch/node_kind.hpp"

namespace velloran::synth {

// Reads a kind from a value taken in whole.
base::Result<NodeKind, base::json::JsonError> read_node_kind_value(base::json::ValueReader& r);

template <class Reader>
base::Result<NodeKind, base::json::JsonError> read_node_kind(Reader& r) {
  if constexpr (Reader::kHoldsWholeValue) {
    return read_node_kind_value(r);
  } else {
    return base::json::read_buffered(
        r, [](base::json::ValueReader& held) { return read_node_kind_value(held); });
  }
}

void write_node_kind(base::json::JsonWriter& w, const NodeKind& kind);

}  // namespace velloran::synth
