/*
 * Converts cables, parameter modulations and macros between JSON and their structs, and renders a
 * cable as debug text. The readers hand a shape table and a callback to read_record, which reports
 * each field by its position in that table; nested values go through read_endpoint,
 * read_parameter_key or read_mapping_value. The writers emit the same keys in table order and pass
 * on the first failure, so a failed write leaves unfinished JSON in the writer.
 */
#include "synth-core/synth/modular/patch/routing.hpp"

#include <fmt/format.h>

#include "base/json/json_record.hpp"
#include "base/text.hpp"
#include "synth-core/synth/modular/parameter/parameter_json.hpp"

namespace velloran::synth {
namespace json = base::json;
using Done = base::Result<void, JsonError>;
using Reader = json::JsonReader;

namespace {

// The callbacks below pick a member by its index in these tables, so reordering or inserting an
// entry means changing the matching branch too. In kCableFields, for example, "scale" sits at
// index 2 and is handled by case 2, while the last entry falls to the default branch.
constexpr json::FieldShape kEndpointFields[] = {{"node"}, {"port"}};
constexpr json::RecordShape kEndpointShape{"struct Endpoint", kEndpointFields};
constexpr json::FieldShape kCableFields[] = {{"from"}, {"to"}, {"scale"}, {"offset"}};
constexpr json::RecordShape kCableShape{"struct Cable", kCableFields};
constexpr json::FieldShape kModulationFields[] = {{"from"}, {"target"}, {"scale"}, {"offset"}};
constexpr json::RecordShape kModulationShape{"struct ParameterModulation", kModulationFields};
constexpr json::FieldShape kMacroFields[] = {{"id"}, {"name"}, {"value"}, {"routes"}};
constexpr json::RecordShape kMacroShape{"struct MacroSpec", kMacroFields};
constexpr json::FieldShape kRouteFields[] = {{"target"}, {"depth"}};
constexpr json::RecordShape kRouteShape{"struct MacroRoute", kRouteFields};

// The lambda spells out its return type because a bare `return {}` gives the compiler nothing to
// deduce. A number that fails to read leaves the lambda first, and the outer VL_TRY then hands
// that error to the caller.
base::Result<Endpoint, JsonError> read_endpoint(Reader& r) {
  Endpoint endpoint;
  VL_TRY(json::read_record(r, kEndpointShape, [&](Reader& f, std::size_t field) -> Done {
    if (field == 0) {
      endpoint.node = VL_TRY(json::read_u32(f));
    } else {
      endpoint.port = VL_TRY(json::read_u8(f));
    }
    return {};
  }));
  return endpoint;
}

// Has no result to check: both members are integers, so the non-finite case that the mapping
// values must guard against cannot arise.
void write_endpoint(json::JsonWriter& w, std::string_view key, const Endpoint& endpoint) {
  w.key(key);
  w.begin_object();
  w.key("node");
  w.unsigned_integer(endpoint.node);
  w.key("port");
  w.unsigned_integer(endpoint.port);
  w.end_object();
}

Done write_target(json::JsonWriter& w, const ParameterKey& key) {
  w.key("target");
  return write_parameter_key(w, key);
}

std::string render_endpoint(const Endpoint& endpoint) {
  return base::DebugStruct("Endpoint").field("node", render_node_id(endpoint.node)).field("port", endpoint.port).finish();
}

// The slot must agree with is_binary64(): slot 1 when it is true, slot 0 otherwise. std::get
// throws if the variant holds the other alternative.
std::string render_mapping_value(const MappingValue& value) {
  if (value.is_binary64()) return fmt::format("Binary64({})", base::debug_float(std::get<1>(value.value)));
  return fmt::format("Binary32({})", base::debug_float(std::get<0>(value.value)));
}

}  // namespace

std::string render_cable(const Cable& cable) {
  return base::DebugStruct("Cable")
      .field("from", render_endpoint(cable.from))
      .field("to", render_endpoint(cable.to))
      .field("scale", render_mapping_value(cable.scale))
      .field("offset", render_mapping_value(cable.offset))
      .finish();
}

base::Result<Cable, JsonError> read_cable(Reader& r) {
  Cable cable;
  VL_TRY(json::read_record(r, kCableShape, [&](Reader& f, std::size_t field) -> Done {
    switch (field) {
      case 0: cable.from = VL_TRY(read_endpoint(f)); break;
      case 1: cable.to = VL_TRY(read_endpoint(f)); break;
      case 2: cable.scale = VL_TRY(read_mapping_value(f)); break;
      default: cable.offset = VL_TRY(read_mapping_value(f)); break;
    }
    return {};
  }));
  return cable;
}

base::Result<ParameterModulation, JsonError> read_parameter_modulation(Reader& r) {
  ParameterModulation modulation;
  VL_TRY(json::read_record(r, kModulationShape, [&](Reader& f, std::size_t field) -> Done {
    switch (field) {
      case 0: modulation.from = VL_TRY(read_endpoint(f)); break;
      case 1: modulation.target = VL_TRY(read_parameter_key(f)); break;
      case 2: modulation.scale = VL_TRY(read_mapping_value(f)); break;
      default: modulation.offset = VL_TRY(read_mapping_value(f)); break;
    }
    return {};
  }));
  return modulation;
}

// Fills a local macro and returns it only when the whole record has been read, so a bad route deep
// in the list yields an error and no partial macro.
base::Result<MacroSpec, JsonError> read_macro_spec(Reader& r) {
  MacroSpec macro;
  VL_TRY(json::read_record(r, kMacroShape, [&](Reader& f, std::size_t field) -> Done {
    switch (field) {
      case 0: macro.id = VL_TRY(json::read_u32(f)); break;
      case 1: macro.name = std::string(VL_TRY(f.read_string("a string"))); break;
      case 2: macro.value = VL_TRY(read_mapping_value(f)); break;
      default:
        return json::read_sequence(f, [&](Reader& e) -> Done {
          // A fresh route for each array element keeps values of one element out of the next; it
          // joins the list only after its own record has succeeded.
          MacroRoute route;
          VL_TRY(json::read_record(e, kRouteShape, [&](Reader& rf, std::size_t route_field) -> Done {
            if (route_field == 0) {
              route.target = VL_TRY(read_parameter_key(rf));
            } else {
              route.depth = VL_TRY(read_mapping_value(rf));
            }
            return {};
          }));
          macro.routes.push_back(route);
          return {};
        });
    }
    return {};
  }));
  return macro;
}

// With node 1 port 0 feeding node 2 port 1, the text starts
// {"from":{"node":1,"port":0},"to":{"node":2,"port":1} and goes on with scale and offset.
Done write_cable(json::JsonWriter& w, const Cable& cable) {
  w.begin_object();
  write_endpoint(w, "from", cable.from);
  write_endpoint(w, "to", cable.to);
  VL_TRY(write_finite_mapping_value(w, "scale", cable.scale));
  VL_TRY(write_finite_mapping_value(w, "offset", cable.offset));
  w.end_object();
  return {};
}

Done write_parameter_modulation(json::JsonWriter& w, const ParameterModulation& m) {
  w.begin_object();
  write_endpoint(w, "from", m.from);
  VL_TRY(write_target(w, m.target));
  VL_TRY(write_finite_mapping_value(w, "scale", m.scale));
  VL_TRY(write_finite_mapping_value(w, "offset", m.offset));
  w.end_object();
  return {};
}

// Routes keep their list order, and a macro without routes still gets the key, with an empty
// array.
Done write_macro_spec(json::JsonWriter& w, const MacroSpec& macro) {
  w.begin_object();
  w.key("id");
  w.unsigned_integer(macro.id);
  w.key("name");
  w.string(macro.name);
  VL_TRY(write_finite_mapping_value(w, "value", macro.value));
  w.key("routes");
  w.begin_array();
  for (const MacroRoute& route : macro.routes) {
    w.begin_object();
    VL_TRY(write_target(w, route.target));
    VL_TRY(write_finite_mapping_value(w, "depth", route.depth));
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return {};
}

}  // namespace velloran::synth
