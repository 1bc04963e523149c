/*
 * Builds readable text for node ids and parameter keys, nesting the node's NodeId(n) form and the
 * parameter's variant spelling as fields of one debug structure.
 */
#include "synth-core/synth/modular/parameter/parameter_key.hpp"

#include <fmt/format.h>

#include "base/text.hpp"

namespace velloran::synth {

std::string render_node_id(NodeId node) { return fmt::format("NodeId({})", node); }

std::string render_parameter_key(const ParameterKey& key) {
  return base::DebugStruct("ParameterKey")
      .field("node", render_node_id(key.node))
      .field("parameter", render_parameter_identity(key.parameter))
      .finish();
}

}  // namespace velloran::synth
