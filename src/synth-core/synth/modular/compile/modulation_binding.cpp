/*
 * Resolves the cables and parameter modulation routes of a patch against its compiled nodes and
 * works out the order in which the nodes can be evaluated. Positions in the node vector serve as
 * indices throughout, and the vector must be sorted by ascending identity because the lookups
 * bisect it. Cables are bound first and routes second; both add edges to one dependency graph,
 * which is then sorted topologically. Sorting cables and routes before binding makes the result
 * independent of their order in the patch, ties aside. A refusal can come after some nodes have
 * already been written.
 */
#include "synth-core/synth/modular/compile/modulation_binding.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>

#include <fmt/format.h>

#include "synth-core/synth/modular/patch/mapping_value_order.hpp"
#include "synth-core/synth/modular/parameter/parameter_catalogue.hpp"

namespace velloran::synth {

// The limit is inclusive, so exactly 1000000 passes, and NaN or an infinity fails in either width.
bool is_bounded_mapping(const MappingValue& value) {
  if (value.is_binary64()) {
    const double x = std::get<1>(value.value);
    return std::isfinite(x) && std::fabs(x) <= 1000000.0;
  }
  const float x = std::get<0>(value.value);
  return std::isfinite(x) && std::fabs(x) <= 1000000.0f;
}

namespace {

using K = NodeKindCode;

base::Unexpected<SynthError> refuse(std::string message) {
  return base::unexpected(SynthError::invalid_patch(std::move(message)));
}

// Needs nodes in ascending identity order. An identity that is absent gives nullopt, which callers
// turn into a refusal.
std::optional<std::uint32_t> find_position(const std::vector<CompiledNode>& nodes, NodeId id) {
  const auto at = std::lower_bound(nodes.begin(), nodes.end(), id,
                                   [](const CompiledNode& node, NodeId key) { return node.identity < key; });
  if (at == nodes.end() || at->identity != id) return std::nullopt;
  return static_cast<std::uint32_t>(at - nodes.begin());
}

// A cable with both ends resolved to node positions. The pointer refers into the patch's own cable
// list, so it is valid only while the patch is alive and unchanged.
struct CompiledCable {
  std::uint32_t source = 0;
  std::uint32_t target = 0;
  const Cable* cable = nullptr;
};

struct CompiledRoute {
  std::uint32_t target = 0;
  std::uint64_t slot = 0;
  std::uint32_t source = 0;
  const ParameterModulation* route = nullptr;
};

std::strong_ordering compare_mappings(const MappingValue& scale_a, const MappingValue& offset_a,
                                      const MappingValue& scale_b, const MappingValue& offset_b) {
  if (auto c = compare_mapping_values(scale_a, scale_b); c != 0) return c;
  return compare_mapping_values(offset_a, offset_b);
}

// Target and input port come first, so all cables of one port are adjacent. Source, output port
// and mapping then settle the order within the port.
bool cable_before(const CompiledCable& a, const CompiledCable& b) {
  if (auto c = a.target <=> b.target; c != 0) return c < 0;
  if (auto c = a.cable->to.port <=> b.cable->to.port; c != 0) return c < 0;
  if (auto c = a.source <=> b.source; c != 0) return c < 0;
  if (auto c = a.cable->from.port <=> b.cable->from.port; c != 0) return c < 0;
  return compare_mappings(a.cable->scale, a.cable->offset, b.cable->scale, b.cable->offset) < 0;
}

// The grouping loop below relies on target and slot being the leading keys, because it compares a
// route only with the last group it made.
bool route_before(const CompiledRoute& a, const CompiledRoute& b) {
  if (auto c = a.target <=> b.target; c != 0) return c < 0;
  if (auto c = a.slot <=> b.slot; c != 0) return c < 0;
  if (auto c = a.source <=> b.source; c != 0) return c < 0;
  if (auto c = a.route->from.port <=> b.route->from.port; c != 0) return c < 0;
  return compare_mappings(a.route->scale, a.route->offset, b.route->scale, b.route->offset) < 0;
}

// Lexicographic order on scale, offset and source, with a shorter list before a longer one that it
// begins. Two lists count as the same key only when they have equal length and no term differs.
struct TermsLess {
  bool operator()(const std::vector<ModulationTerm>& a, const std::vector<ModulationTerm>& b) const {
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
      if (auto c = compare_mappings(a[i].scale, a[i].offset, b[i].scale, b[i].offset); c != 0) return c < 0;
      if (a[i].source != b[i].source) return a[i].source < b[i].source;
    }
    return a.size() < b.size();
  }
};

// Edges are counted, not distinct sources. Two cables from A to B give pending[B] = 2 and list B
// twice under A, so placing A lowers the count twice and it still reaches zero.
struct DependencyGraph {
  std::vector<std::uint32_t> pending;
  std::vector<std::vector<std::uint32_t>> successors;

  explicit DependencyGraph(std::size_t count) : pending(count, 0), successors(count) {}
  void add_edge(std::uint32_t source, std::uint32_t target) {
    ++pending[target];
    successors[source].push_back(target);
  }
};

void mark_auxiliary_clock(CompiledNode& source, std::uint32_t port) {
  if (source.kind.code() == K::MusicalClock && (port == 2 || port == 3)) source.auxiliary_clock_output = true;
}

// One slot's terms, in sorted order.
struct SlotGroup {
  std::uint64_t slot = 0;
  std::vector<ModulationTerm> terms;
};

// Builds one node's plan, letting slots with identical term lists share one expression. Groups
// must arrive in ascending slot order for the run detection to work, and their term lists may be
// moved out, so callers must not read them afterwards.
ModulationPlan build_plan(std::vector<SlotGroup>& groups, bool exact_mapping) {
  ModulationPlan plan;
  plan.exact_mapping = exact_mapping;
  std::map<std::vector<ModulationTerm>, std::uint64_t, TermsLess> known;
  std::vector<ScatteredTarget> pairs;
  pairs.reserve(groups.size());
  for (SlotGroup& group : groups) {
    // The map takes its own copy of the terms, so moving them out below leaves the key intact. The
    // size passed here is the index that the new expression gets when it is appended.
    auto [at, inserted] = known.try_emplace(group.terms, plan.expressions.size());
    if (inserted) {
      if (group.terms.size() == 1) {
        plan.expressions.emplace_back(group.terms.front());
      } else {
        plan.expressions.emplace_back(std::move(group.terms));
      }
    }
    pairs.push_back({group.slot, at->second});
  }
  // A run is a stretch of consecutive slots: 3, 4, 5, 9 makes two runs.
  std::size_t runs = 0;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i == 0 || pairs[i].parameter != pairs[i - 1].parameter + 1) ++runs;
  }
  // Runs are used only when they average at least four slots. Slots 0 to 7 form one run, and 4 <=
  // 8 selects runs; slots 3, 4, 5, 9 form two, and 8 <= 4 fails, so they stay scattered.
  if (!pairs.empty() && 4 * runs <= pairs.size()) {
    plan.runs.reserve(runs);
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      // Testing i == 0 first guards the look back at i - 1 and ensures a run exists before back()
      // is used.
      if (i == 0 || pairs[i].parameter != pairs[i - 1].parameter + 1) plan.runs.push_back({{}, pairs[i].parameter});
      plan.runs.back().expression_indices.push_back(pairs[i].expression);
    }
  } else {
    plan.scattered = std::move(pairs);
  }
  return plan;
}

bool is_note_start_or_latched(const ParameterDescriptor& descriptor) {
  return descriptor.scale == ParameterScale::Discrete || is_note_start_parameter(descriptor.identity);
}

}  // namespace

// Expects identity, kind, output base, output count and ports to be filled in already. Cable
// bindings are appended to the ports, so a second call on the same nodes would add them again,
// while the modulation plan is replaced.
base::Result<NodeWiring, SynthError> bind_modulation_and_wiring(const Patch& patch, std::vector<CompiledNode>& nodes) {
  // Cables.
  std::vector<CompiledCable> cables;
  cables.reserve(patch.cables.size());
  for (const Cable& cable : patch.cables) {
    if (!is_bounded_mapping(cable.scale) || !is_bounded_mapping(cable.offset)) {
      return refuse("cable scale/offset must be finite and within +/-1000000");
    }
    const auto source = find_position(nodes, cable.from.node);
    if (!source) return refuse(fmt::format("missing node {}", cable.from.node));
    const auto target = find_position(nodes, cable.to.node);
    if (!target) return refuse(fmt::format("missing node {}", cable.to.node));
    // Checking both ports here keeps the indexing into ports in range when the bindings are
    // written below.
    if (cable.from.port >= nodes[*source].output_count || cable.to.port >= nodes[*target].ports.size()) {
      return refuse(fmt::format("invalid cable port: {}", render_cable(cable)));
    }
    cables.push_back({*source, *target, &cable});
  }
  std::stable_sort(cables.begin(), cables.end(), cable_before);

  DependencyGraph graph(nodes.size());
  for (const CompiledCable& c : cables) {
    CompiledNode& source = nodes[c.source];
    mark_auxiliary_clock(source, c.cable->from.port);
    // A binding names its source by global signal index: output base 10 and output port 2 give
    // signal 12.
    nodes[c.target].ports[c.cable->to.port].cables.push_back(
        CableBinding{c.cable->scale, c.cable->offset, source.output_base + c.cable->from.port});
    // A cable into a UnitDelay adds no edge, which is what lets a loop through one be ordered. The
    // delay's outgoing cables still count.
    if (nodes[c.target].kind.code() != K::UnitDelay) graph.add_edge(c.source, c.target);
  }
  for (CompiledNode& node : nodes) {
    node.clock_input_wired =
        node.kind.code() == K::StepSequencer && !node.ports.empty() && !node.ports[0].cables.empty();
  }

  // Parameter modulation routes.
  if (patch.modulations.size() > kMaxModulationRoutes) return refuse("at most 2048 parameter modulation routes");
  std::vector<CompiledRoute> routes;
  routes.reserve(patch.modulations.size());
  for (const ParameterModulation& route : patch.modulations) {
    const auto source = find_position(nodes, route.from.node);
    const auto target = source ? find_position(nodes, route.target.node) : std::nullopt;
    if (!source || !target) return refuse("unknown parameter modulation node");
    if (route.from.port >= nodes[*source].output_count) return refuse("unknown parameter modulation source port");
    const NodeKind& kind = nodes[*target].kind;
    const auto slot = find_parameter_slot(kind, route.target.parameter);
    if (!slot) return refuse("unknown parameter modulation target");
    const auto descriptors = list_node_parameters(kind);
    // A slot beyond the list means the catalogue lookups disagree with each other, which no patch
    // can cause, hence a panic and not a refusal.
    if (*slot >= descriptors.size()) base::panic("parameter slot outside its descriptor list");
    if (is_note_start_or_latched(descriptors[*slot])) {
      return refuse("parameter modulation requires a continuous, non-latched target");
    }
    if (!is_bounded_mapping(route.scale) || !is_bounded_mapping(route.offset)) {
      return refuse("parameter modulation mapping must be finite and within +/-1000000");
    }
    routes.push_back({*target, *slot, *source, &route});
  }
  std::stable_sort(routes.begin(), routes.end(), route_before);

  std::vector<std::vector<SlotGroup>> groups(nodes.size());
  for (const CompiledRoute& r : routes) {
    CompiledNode& source = nodes[r.source];
    mark_auxiliary_clock(source, r.route->from.port);
    const ModulationTerm term{r.route->scale, r.route->offset, source.output_base + r.route->from.port};
    std::vector<SlotGroup>& node_groups = groups[r.target];
    if (!node_groups.empty() && node_groups.back().slot == r.slot) {
      node_groups.back().terms.push_back(term);
    } else {
      node_groups.push_back({r.slot, {term}});
    }
    // Unlike cables, routes always add an edge, even when the target is a UnitDelay, so a loop
    // closed by a route into a delay is still refused.
    graph.add_edge(r.source, r.target);
  }
  const bool exact_mapping = patch.mapping_precision == Precision::Binary64;
  // Nodes without routes get an empty plan that still carries the precision flag.
  for (std::size_t i = 0; i < nodes.size(); ++i) nodes[i].modulation = build_plan(groups[i], exact_mapping);

  // Evaluation order: Kahn's algorithm, lowest ready position first.
  NodeWiring wiring;
  std::vector<std::uint32_t> order;
  order.reserve(nodes.size());
  std::vector<bool> placed(nodes.size(), false);
  while (order.size() < nodes.size()) {
    // The scan restarts at zero each time, so the lowest ready position wins and the order is
    // deterministic. With three nodes and a single edge 2 to 0, the order is 1, 2, 0.
    std::optional<std::uint32_t> next;
    for (std::uint32_t i = 0; i < nodes.size(); ++i) {
      if (!placed[i] && graph.pending[i] == 0) {
        next = i;
        break;
      }
    }
    // Nodes remain but none is ready, so at least one cycle is left. A node wired to itself ends
    // here too, since its own edge is never released.
    if (!next) return refuse("zero-delay feedback; insert UnitDelay in every feedback cycle");
    placed[*next] = true;
    order.push_back(*next);
    for (const std::uint32_t successor : graph.successors[*next]) --graph.pending[successor];
  }
  // Delays take part in the sort but are then split off; both lists keep the sorted relative
  // order.
  for (const std::uint32_t position : order) {
    if (nodes[position].kind.code() == K::UnitDelay) {
      wiring.unit_delays.push_back(position);
    } else {
      wiring.evaluation_order.push_back(position);
    }
  }
  return wiring;
}

}  // namespace velloran::synth
