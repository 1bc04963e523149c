#pragma once

// Parameter identities and keys in the patch document. An identity is the
// JSON string of its name, as a value or as the key of a node's parameters
// object; a key is the record {"node": u32, "parameter": identity}, or the
// array [node, parameter].

#include "base/json/json_reader.hpp"
#include "base/json/json_record.hpp"
#include "base/json/json_writer.hpp"
#include "synth-core/synth/modular/parameter/parameter_key.hpp"
#include "synth-core/synth/modular/patch/patch_values.hpp"

namespace velloran::synth {

// An identity read from a key already taken from the reader (a member name of
// a parameters object): an unknown name is a message error at the reader's
// position.
template <class Reader>
base::Result<ParameterId, JsonError> parameter_id_from_key(Reader& r, std::string_view name) {
  auto parsed = parse_parameter_identity(name);
  if (!parsed) return base::unexpected(r.error(std::move(parsed).error()));
  return *parsed;
}

template <class Reader>
base::Result<ParameterId, JsonError> read_parameter_id(Reader& r) {
  std::string_view name = VL_TRY(r.read_string(kExpectParameterIdentity));
  return parameter_id_from_key(r, name);
}

// Refuses a family member beyond its bound with "indexed parameter exceeds
// its bound" (no position) before writing anything.
base::Result<void, JsonError> write_parameter_id(base::json::JsonWriter& w, ParameterId id);
// The same check for an identity written as an object key.
base::Result<void, JsonError> write_parameter_id_key(base::json::JsonWriter& w, ParameterId id);

inline constexpr base::json::FieldShape kParameterKeyFields[] = {{"node"}, {"parameter"}};
inline constexpr base::json::RecordShape kParameterKeyShape{"struct ParameterKey", kParameterKeyFields};

template <class Reader>
base::Result<ParameterKey, JsonError> read_parameter_key(Reader& r) {
  ParameterKey key;
  VL_TRY(base::json::read_record(r, kParameterKeyShape,
                                 [&](Reader& fields, std::size_t field) -> base::Result<void, JsonError> {
                                   if (field == 0) {
                                     key.node = VL_TRY(base::json::read_u32(fields));
                                   } else {
                                     key.parameter = VL_TRY(read_parameter_id(fields));
                                   }
                                   return {};
                                 }));
  return key;
}

base::Result<void, JsonError> write_parameter_key(base::json::JsonWriter& w, const ParameterKey& key);

}  // namespace velloran::synth
