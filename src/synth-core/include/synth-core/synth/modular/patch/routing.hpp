#pragma once

// The routing records of a patch: cables from an output port to an input
// port, parameter modulations from an output port to a node's parameter, and
// macros whose value moves parameters through their routes. Every field is
// required; the compiler checks the limits and the references.

#include <cstdint>
#include <string>
#include <vector>

#include "base/json/json_reader.hpp"
#include "base/json/json_writer.hpp"
#include "base/result.hpp"
#include "synth-core/synth/modular/parameter/parameter_key.hpp"
#include "synth-core/synth/modular/patch/patch_values.hpp"

namespace velloran::synth {

struct Endpoint {
  NodeId node = 0;
  std::uint8_t port = 0;
  friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

struct Cable {
  Endpoint from;
  Endpoint to;
  MappingValue scale = MappingValue::binary32(1.0f);
  MappingValue offset = MappingValue::binary32(0.0f);
  friend bool operator==(const Cable&, const Cable&) = default;
};

struct ParameterModulation {
  Endpoint from;
  ParameterKey target;
  MappingValue scale = MappingValue::binary32(1.0f);
  MappingValue offset = MappingValue::binary32(0.0f);
  friend bool operator==(const ParameterModulation&, const ParameterModulation&) = default;
};

struct MacroRoute {
  ParameterKey target;
  MappingValue depth = MappingValue::binary32(0.0f);
  friend bool operator==(const MacroRoute&, const MacroRoute&) = default;
};

struct MacroSpec {
  std::uint32_t id = 0;
  std::string name;
  MappingValue value = MappingValue::binary32(0.0f);
  std::vector<MacroRoute> routes;
  friend bool operator==(const MacroSpec&, const MacroSpec&) = default;
};

// "Cable { from: Endpoint { node: NodeId(1), port: 0 }, to: ..., scale:
// Binary32(1.0), offset: Binary32(0.0) }".
std::string render_cable(const Cable& cable);

base::Result<Cable, JsonError> read_cable(base::json::JsonReader& r);
base::Result<ParameterModulation, JsonError> read_parameter_modulation(base::json::JsonReader& r);
base::Result<MacroSpec, JsonError> read_macro_spec(base::json::JsonReader& r);

// Fail with "indexed parameter exceeds its bound" or "non-finite number in
// field `{}`".
base::Result<void, JsonError> write_cable(base::json::JsonWriter& w, const Cable& cable);
base::Result<void, JsonError> write_parameter_modulation(base::json::JsonWriter& w, const ParameterModulation& m);
base::Result<void, JsonError> write_macro_spec(base::json::JsonWriter& w, const MacroSpec& macro);

}  // namespace velloran::synth
