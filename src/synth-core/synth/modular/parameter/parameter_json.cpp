/*
 * Writes parameter identities to JSON as a string, as an object key, or paired with a node number
 * in an object. Each writer checks the index bound before its first output, so a refused identity
 * leaves nothing half written.
 */
#include "synth-core/synth/modular/parameter/parameter_json.hpp"

namespace velloran::synth {
namespace {

base::Result<void, JsonError> check_bound(ParameterId id) {
  if (!is_within_bound(id)) return base::unexpected(JsonError{"indexed parameter exceeds its bound", std::nullopt});
  return {};
}

}  // namespace

base::Result<void, JsonError> write_parameter_id(base::json::JsonWriter& w, ParameterId id) {
  VL_TRY(check_bound(id));
  w.string(parameter_identity_name(id));
  return {};
}

// Only the key is written, so the caller must supply its value next.
base::Result<void, JsonError> write_parameter_id_key(base::json::JsonWriter& w, ParameterId id) {
  VL_TRY(check_bound(id));
  w.key(parameter_identity_name(id));
  return {};
}

base::Result<void, JsonError> write_parameter_key(base::json::JsonWriter& w, const ParameterKey& key) {
  VL_TRY(check_bound(key.parameter));
  w.begin_object();
  w.key("node");
  w.unsigned_integer(key.node);
  w.key("parameter");
  w.string(parameter_identity_name(key.parameter));
  w.end_object();
  return {};
}

}  // namespace velloran::synth
