/*
 * Binds macros to node parameters at compile time and applies them whenever a control value is
 * read. Binding resolves each route to a node position and a parameter slot, sorts the routes by
 * target and numbers the macros by id; that number is the macro's index into the value store.
 * Reading a control adds macro value times depth for each matching route to the stored value, then
 * clamps the sum to the parameter's physical range. The mapping precision decides whether the sum
 * is exact or rounds at each step.
 */
#include "synth-core/synth/modular/compile/macro_binding.hpp"

#include "synth-core/synth/modular/compile/patch_checks.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

#include "synth-core/synth/modular/parameter/parameter_catalogue.hpp"
#include "synth-core/synth/modular/patch/mapping_value_order.hpp"
#include "synth-core/synth/modular/runtime/exact_cable_sum.hpp"
#include "synth-core/synth/sample/physical_clamp.hpp"

namespace velloran::synth {
namespace {

SynthError refuse(std::string message) { return SynthError::invalid_patch(std::move(message)); }

// Ids are compared with the macros before this one, so of two equal ids the second is refused. The
// value must lie in 0 to 1, both ends included, and the name limit counts bytes.
bool valid_macro(const MacroSpec& macro, std::span<const MacroSpec> earlier) {
  for (const MacroSpec& other : earlier) {
    if (other.id == macro.id) return false;
  }
  if (macro.name.size() > kMaxMacroNameBytes) return false;
  const double value = macro.value.widened();
  return std::isfinite(value) && value >= 0.0 && value <= 1.0;
}

// Ordering by node and slot puts the routes of one target side by side, which routes_to needs for
// its binary search. Depth orders routes to the same target, so the rounding of the plain sum does
// not follow their order in the patch.
bool route_order(const CompiledMacroRoute& a, const CompiledMacroRoute& b) {
  if (a.node != b.node) return a.node < b.node;
  if (a.slot != b.slot) return a.slot < b.slot;
  return compare_mapping_values(a.depth, b.depth) < 0;
}

// Binary search, so nodes must be sorted by identity. position is written on success and left
// alone otherwise.
const CompiledNode* find_node(std::span<const CompiledNode> nodes, NodeId id, std::size_t& position) {
  const auto it = std::lower_bound(nodes.begin(), nodes.end(), id,
                                   [](const CompiledNode& n, NodeId key) { return n.identity < key; });
  if (it == nodes.end() || it->identity != id) return nullptr;
  position = static_cast<std::size_t>(it - nodes.begin());
  return &*it;
}

base::Result<CompiledMacroRoute, SynthError> bind_route(const MacroRoute& route,
                                                        std::span<const CompiledNode> nodes) {
  std::size_t position = 0;
  const CompiledNode* node = find_node(nodes, route.target.node, position);
  // An unknown node and a parameter the node lacks both end in the same error, which names the
  // target.
  const auto slot = node ? find_parameter_slot(node->kind, route.target.parameter) : std::nullopt;
  if (!slot) return base::unexpected(refuse(fmt::format("invalid macro target {}", render_parameter_key(route.target))));
  const ParameterDescriptor& descriptor = list_node_parameters(node->kind)[*slot];
  const double depth = route.depth.widened();
  // A depth may be negative, and exactly one million either way is accepted. Discrete parameters
  // are refused because a route adds a continuous offset.
  if (!std::isfinite(depth) || std::fabs(depth) > 1000000.0 || descriptor.scale == ParameterScale::Discrete) {
    return base::unexpected(refuse("macro depth must be finite, bounded and target a continuous parameter"));
  }
  if (is_note_start_parameter(route.target.parameter)) {
    return base::unexpected(refuse("note-start phase cannot be a continuous macro target"));
  }
  return CompiledMacroRoute{route.depth, position, *slot};
}

// The routes of one macro that reach (node, slot): one contiguous run.
std::span<const CompiledMacroRoute> routes_to(const CompiledMacro& macro, std::size_t node, std::size_t slot) {
  const std::span<const CompiledMacroRoute> routes(macro.routes);
  const auto target_of = [](const CompiledMacroRoute& r) { return MacroRouteTarget{r.node, r.slot}; };
  const MacroRouteTarget key{node, slot};
  // The two bounds give a half-open range, which is empty when the macro does not reach this
  // target.
  const std::size_t begin = macro_routes_lower_bound(routes, key, target_of);
  const std::size_t end = macro_routes_upper_bound(routes, key, target_of);
  return routes.subspan(begin, end - begin);
}

// The flag tells which of the two arrays holds the values; the other must not be read.
double macro_value_wide(const MacroValueStore& values, std::size_t position) {
  return values.binary64 ? values.wide[position] : static_cast<double>(values.narrow[position]);
}

float macro_value_narrow(const MacroValueStore& values, std::size_t position) {
  return values.binary64 ? static_cast<float>(values.wide[position]) : values.narrow[position];
}

// Widening keeps the value, while narrowing rounds it. A binary64 0.1 that goes to binary32 and
// back becomes about 0.1000000015, so the round trip does not restore the original.
void restore(MappingValue& value, bool binary64) {
  value = binary64 ? MappingValue::binary64(value.widened())
                   : MappingValue::binary32(value.is_binary64() ? static_cast<float>(std::get<1>(value.value))
                                                                : std::get<0>(value.value));
}

}  // namespace

base::Result<std::vector<CompiledMacro>, SynthError> bind_macros(std::span<const MacroSpec> macros,
                                                                 std::span<const CompiledNode> nodes) {
  std::vector<CompiledMacro> compiled;
  compiled.reserve(macros.size());
  std::size_t total_routes = 0;
  for (std::size_t m = 0; m < macros.size(); ++m) {
    const MacroSpec& macro = macros[m];
    if (!valid_macro(macro, macros.first(m))) {
      return base::unexpected(refuse(fmt::format("invalid or duplicate macro {}", macro.id)));
    }
    // The limit applies to all macros together and is tested before this macro's routes are bound.
    total_routes += macro.routes.size();
    if (total_routes > kMaxMacroRoutes) return base::unexpected(refuse("at most 512 macro routes in total"));
    CompiledMacro out{.routes = {}, .value = macro.value, .position = 0, .identity = macro.id};
    out.routes.reserve(macro.routes.size());
    for (const MacroRoute& route : macro.routes) out.routes.push_back(VL_TRY(bind_route(route, nodes)));
    std::stable_sort(out.routes.begin(), out.routes.end(), route_order);
    compiled.push_back(std::move(out));
  }
  std::stable_sort(compiled.begin(), compiled.end(),
                   [](const CompiledMacro& a, const CompiledMacro& b) { return a.identity < b.identity; });
  // Positions follow the sorted ids: macros 9 and 3 get positions 1 and 0. They must be set after
  // the sort, and apply_macro_routes panics on a position of kMacroSlots or more.
  for (std::size_t p = 0; p < compiled.size(); ++p) compiled[p].position = static_cast<std::uint8_t>(p);
  return compiled;
}

// A stored 200 with a macro at 0.5 and a depth of 100 gives 250 before clamping. An out-of-range
// node or slot is a programming error and panics.
MappingValue apply_macro_routes(const MacroContext& context, const MappingValue& stored,
                                const MacroValueStore& values, std::size_t node, std::size_t slot,
                                float sample_rate) {
  if (node >= context.nodes.size()) base::panic("macro route node lies inside the compiled node list");
  const auto descriptors = list_node_parameters(context.nodes[node].kind);
  if (slot >= descriptors.size()) base::panic("macro route slot lies inside the node's catalogue");
  double sum = 0.0;
  if (context.binary64_mapping) {
    // Starts from the stored value and carries the rounding error along, so rounding is left to
    // the final exact_sum_value.
    ExactSum exact{stored.widened(), 0.0};
    for (const CompiledMacro& macro : context.macros) {
      if (macro.position >= kMacroSlots) base::panic("macro position lies below eight");
      const double v = macro_value_wide(values, macro.position);
      for (const CompiledMacroRoute& route : routes_to(macro, node, slot)) {
        exact = accumulate_exact_product(exact, v, route.depth.widened());
      }
    }
    sum = exact_sum_value(exact);
  } else {
    sum = stored.widened();
    for (const CompiledMacro& macro : context.macros) {
      if (macro.position >= kMacroSlots) base::panic("macro position lies below eight");
      const double v = static_cast<double>(macro_value_narrow(values, macro.position));
      // Linear scan: the same routes in the same order as the binary search.
      for (const CompiledMacroRoute& route : macro.routes) {
        if (route.node != node || route.slot != slot) continue;
        // Depth and macro value are both reduced to float first. Their product fits a double
        // exactly, so in this branch rounding comes from the additions.
        const float depth = route.depth.is_binary64() ? static_cast<float>(std::get<1>(route.depth.value))
                                                      : std::get<0>(route.depth.value);
        sum += static_cast<double>(depth) * v;
      }
    }
  }
  // The width of the result follows the stored value and not the mapping precision.
  const MappingValue effective =
      stored.is_binary64() ? MappingValue::binary64(sum) : MappingValue::binary32(static_cast<float>(sum));
  // Clamping once at the end lets opposing routes cancel. With an upper limit of 100, a stored 90
  // with +20 and -15 gives 95, where clamping after each step would give 85.
  return clamp_physical_value(descriptors[slot], effective, sample_rate);
}

// Takes the stored control unclamped, so the one clamp falls after the macros have been added.
MappingValue resolve_effective_control(const MacroContext& context, std::size_t node,
                                       const MacroValueStore& values, std::size_t slot, float sample_rate) {
  if (node >= context.nodes.size()) base::panic("effective control node lies inside the compiled node list");
  const MappingValue stored = read_stored_mapping_value(context.nodes[node].controls, slot);
  return apply_macro_routes(context, stored, values, node, slot, sample_rate);
}

float construction_parameter_value(const MacroContext& context, float sample_rate, const MacroValueStore& values,
                                   std::size_t node, std::size_t slot) {
  if (node >= context.nodes.size()) base::panic("construction parameter node lies inside the compiled node list");
  const auto descriptors = list_node_parameters(context.nodes[node].kind);
  if (slot >= descriptors.size()) base::panic("construction parameter slot lies inside the node's catalogue");
  const MappingValue stored = read_stored_mapping_value(context.nodes[node].controls, slot);
  // Here the stored value is clamped before the macros as well as after. With an upper limit of
  // 100, a stored 120 and a macro share of -30 give 70, while resolve_effective_control gives 90.
  const MappingValue clamped = clamp_physical_value(descriptors[slot], stored, sample_rate);
  const MappingValue effective = apply_macro_routes(context, clamped, values, node, slot, sample_rate);
  return effective.is_binary64() ? static_cast<float>(std::get<1>(effective.value)) : std::get<0>(effective.value);
}

MacroValueStore initial_macro_values(std::span<const CompiledMacro> macros, bool binary64_mapping) {
  MacroValueStore store;
  store.binary64 = binary64_mapping;
  for (const CompiledMacro& macro : macros) {
    MappingValue value = macro.value;
    // A store in single precision needs values narrowed first; in binary64 mode the macro's value
    // is handed on as it is.
    if (!binary64_mapping) restore(value, false);
    store_macro_mapping_value(store, macro.position, value);
  }
  return store;
}

// Changes the precision flag together with macro values, route depths, and the scale and offset of
// cables and modulations, so that the patch agrees with its flag. The patch is altered in place,
// and digits lost in narrowing are gone.
void convert_macro_values_precision(Patch& patch, bool binary64) {
  patch.mapping_precision = binary64 ? Precision::Binary64 : Precision::LegacyF32;
  for (MacroSpec& macro : patch.macros) {
    restore(macro.value, binary64);
    for (MacroRoute& route : macro.routes) restore(route.depth, binary64);
  }
  for (Cable& cable : patch.cables) {
    restore(cable.scale, binary64);
    restore(cable.offset, binary64);
  }
  for (ParameterModulation& modulation : patch.modulations) {
    restore(modulation.scale, binary64);
    restore(modulation.offset, binary64);
  }
}

}  // namespace velloran::synth
