#pragma once

// The effect document: numbered effect nodes with their parameters and
// weighted input connections, and the id of the node whose signal is the
// graph's output. Read from and written to compact JSON; both directions
// check the document with validate_effect_document.
//
//   {"schema_version":1,"nodes":[{"id":0,"kind":"input","parameters":{},"inputs":[]}],"output":0}

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json_error.hpp"
#include "base/json/json_reader.hpp"
#include "base/json/json_writer.hpp"
#include "base/result.hpp"
#include "fx-core/graph/effect_graph_error.hpp"
#include "fx-core/graph/effect_kind.hpp"
#include "fx-core/graph/effect_parameter.hpp"

namespace velloran::fx {

inline constexpr std::size_t kMaximumEffectDocumentBytes = 1'048'576;

struct EffectConnection {
  std::uint32_t source = 0;  // id of the feeding node
  double gain = 0;
  friend bool operator==(const EffectConnection&, const EffectConnection&) = default;
};

// Kept and iterated in ascending key index order; at most one value per key.
using EffectParameterMap = std::map<EffectParameterKey, double>;

struct EffectNodeSpec {
  std::uint32_t id = 0;
  EffectKind kind;
  EffectParameterMap parameters;
  std::vector<EffectConnection> inputs;
  friend bool operator==(const EffectNodeSpec&, const EffectNodeSpec&) = default;
};

struct EffectDocument {
  std::uint32_t schema_version = 0;
  std::vector<EffectNodeSpec> nodes;  // document order
  std::uint32_t output = 0;           // a node id
  friend bool operator==(const EffectDocument&, const EffectDocument&) = default;
};

// More than 1 MiB: LimitExceeded, unread. A refused read: Invalid with the
// JSON reader's text. Then the validation's error, unchanged.
base::Result<EffectDocument, EffectGraphError> parse_effect_document(std::string_view bytes);
base::Result<EffectDocument, EffectGraphError> parse_effect_document(std::span<const std::byte> bytes);

// Validates, then writes the compact JSON text: members in declaration order,
// parameters in key order, `parameters` and `inputs` always written. A text
// over 1 MiB is dropped for LimitExceeded.
base::Result<std::string, EffectGraphError> write_effect_document_json(const EffectDocument& document);

// Schema 1, one `input` node with id 0, output 0: passes audio through.
EffectDocument default_effect_document();

// The lowest schema_version under which the node is valid: the largest of
// its kind's minimum and those of the keys it sets.
std::uint32_t minimum_schema_for_node(const EffectNodeSpec& node);
// The minimum schema of a kind alone.
std::uint32_t effect_kind_minimum_schema(EffectKindTag tag);

// The record readers and writer, for documents that embed an effect
// document: no size limit and no validation here.
base::Result<EffectDocument, base::json::JsonError> read_effect_document(base::json::JsonReader& r);
void write_effect_document(base::json::JsonWriter& w, const EffectDocument& document);

}  // namespace velloran::fx
