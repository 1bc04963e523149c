#pragma once

// Octave moves of canonical source notes that keep the written contour in
// every linked copy at once. Notes that must move together form register
// components; consecutive performed notes bound the difference of their
// components' transpositions; one transposition per component is chosen by
// arc consistency and ordered value trials within a fixed revision budget.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "arranger-core/accompaniment/generation_error.hpp"
#include "arranger-core/accompaniment/section_arrangement/performed_bass.hpp"
#include "base/result.hpp"

namespace velloran::arranger {

// Edge revisions one solve may spend.
inline constexpr std::uint64_t kRegisterRevisionBudget = 65536;

// Nodes are canonical notes, numbered in ascending canonical order.
struct RegisterComponent {
  std::vector<std::size_t> nodes;  // ascending

  friend bool operator==(const RegisterComponent&, const RegisterComponent&) = default;
};

struct RegisterComponents {
  std::vector<RegisterComponent> components;  // in ascending order of their root node
  std::vector<std::size_t> component_of_node;

  friend bool operator==(const RegisterComponents&, const RegisterComponents&) = default;
};

// The realized interval w + t(second) - t(first) must lie in [lowest, highest].
struct RegisterEdge {
  std::uint64_t first = 0;
  std::uint64_t second = 0;  // may equal `first`
  std::int16_t written = 0;  // second written pitch - first written pitch
  std::int16_t lowest = 0;
  std::int16_t highest = 0;

  friend bool operator==(const RegisterEdge&, const RegisterEdge&) = default;
};

// Still-possible transpositions of one component, in trial order.
using RegisterDomain = std::vector<std::int16_t>;
// (component, domain before a change), to undo a failed trial.
using RegisterTrail = std::vector<std::pair<std::size_t, RegisterDomain>>;
// (priority, component), sorted.
using RegisterOrder = std::vector<std::pair<std::uint64_t, std::size_t>>;

// Root of `node` with path halving.
std::size_t union_find_root(std::vector<std::size_t>& parent, std::size_t node);

// Merges the nodes of consecutive performed notes that an octave or a
// resolving approach ties together. `node_of_note` has one entry per
// performed note (none for notes that are not nodes).
RegisterComponents register_components(std::size_t node_count,
                                       std::span<const TechniqueSegment> segments,
                                       std::span<const MappedNote> notes,
                                       std::span<const std::optional<std::size_t>> node_of_note,
                                       const SourceBassMap& sources,
                                       const std::set<CanonicalNote>& omit);

// One edge per pair of consecutive nodes within a segment.
std::vector<RegisterEdge> register_edges(std::span<const TechniqueSegment> segments,
                                         std::span<const MappedNote> notes,
                                         std::span<const std::optional<std::size_t>> node_of_note,
                                         std::span<const std::size_t> component_of_node,
                                         const SourceBassMap& sources);

// The same two, with the written note of every performed note (null where
// the note is no node) looked up once by the caller.
RegisterComponents register_components(std::size_t node_count,
                                       std::span<const TechniqueSegment> segments,
                                       std::span<const std::optional<std::size_t>> node_of_note,
                                       std::span<const BassEvent* const> written_of_note,
                                       std::span<const bool> omitted_note);
std::vector<RegisterEdge> register_edges(std::span<const TechniqueSegment> segments,
                                         std::span<const std::optional<std::size_t>> node_of_note,
                                         std::span<const std::size_t> component_of_node,
                                         std::span<const BassEvent* const> written_of_note);

// Arc consistency over the queued edges (first in, first out); false when a
// domain empties, a self edge is violated or the budget runs out.
bool propagate_register_domains(std::vector<RegisterDomain>& domains,
                                std::span<const RegisterEdge> edges,
                                const std::vector<std::vector<std::size_t>>& adjacency,
                                std::deque<std::size_t>& queue, RegisterTrail& trail,
                                std::uint64_t& budget);

// True with every domain reduced to one value, false when no assignment was
// found; an assigned component is never revisited.
base::Result<bool, GenerationError> solve_register_graph(std::vector<RegisterDomain>& domains,
                                                         std::span<const RegisterEdge> edges,
                                                         const RegisterOrder& order);

// The edges of each component, as the solver walks them.
std::vector<std::vector<std::size_t>> register_adjacency(std::size_t component_count,
                                                         std::span<const RegisterEdge> edges);

// The same with the adjacency built by the caller.
base::Result<bool, GenerationError> solve_register_graph(
    std::vector<RegisterDomain>& domains, std::span<const RegisterEdge> edges,
    const std::vector<std::vector<std::size_t>>& adjacency, const RegisterOrder& order);

}  // namespace velloran::arranger
