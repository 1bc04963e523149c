#pragma once

// The wiring step's pick of the unit_delay nodes: the only nodes that may
// close a feedback loop, named in the order the program evaluates them.

#include <cstddef>
#include <span>
#include <vector>

#include "base/result.hpp"
#include "synth-core/synth/modular/patch/node_kind.hpp"

namespace velloran::synth {

// Nodes are the patch's validated node records (anything with a `kind`
// member of type NodeKind), in the compiler's order.
template <class Node>
bool is_unit_delay_node(std::span<const Node> nodes, std::size_t position) {
  if (position >= nodes.size()) base::panic("node position out of bounds");
  return compare_node_kinds(nodes[position].kind, NodeKind::unit(NodeKindCode::UnitDelay));
}

// The positions of the unit delays along the evaluation order, in that
// order. Empty, and without an allocation, when there is none; otherwise the
// list starts with room for four.
template <class Node>
std::vector<std::size_t> select_unit_delay_positions(std::span<const Node> nodes,
                                                     std::span<const std::size_t> order) {
  std::vector<std::size_t> positions;
  for (std::size_t position : order) {
    if (!is_unit_delay_node(nodes, position)) continue;
    if (positions.capacity() == 0) positions.reserve(4);
    positions.push_back(position);
  }
  return positions;
}

}  // namespace velloran::synth
