#include "arranger-core/accompaniment/section_arrangement/register_graph.hpp"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <optional>

#include <fmt/format.h>

namespace velloran::arranger {

namespace {

const BassEvent& written_note(const SourceBassMap& sources, const MappedNote& note) {
  return source_of(sources, note.source).written.at(note.index);
}

int written_pitch(const BassEvent& note) { return note.pitched ? note.pitch : 0; }

struct Range {
  int lowest;
  int highest;
};

// The realized intervals allowed between two consecutive written notes.
Range allowed_interval(BassRole prev, BassRole cur, int w) {
  const int h = std::abs(w);
  const Range exact{w, w};
  const Range wide{-12, 12};
  const Range fallback = h < 8 ? Range{-7, 7} : wide;
  const bool cur_octave = cur == BassRole::Octave;
  switch (prev) {
    case BassRole::Octave:
      if (h == 12) return exact;
      return cur == BassRole::PassingTone ? fallback : wide;
    case BassRole::PassingTone:
      return cur_octave && h == 12 ? exact : fallback;
    case BassRole::Approach:
      return cur_octave && h == 12 ? exact : Range{-2, 2};
    default:
      if (cur_octave) return h == 12 ? exact : wide;
      return cur == BassRole::PassingTone ? fallback : wide;
  }
}

GenerationError revision_error() {
  return GenerationError::options(fmt::format(
      "source-canonical register graph exceeded {} edge revisions; no playability witness was "
      "committed",
      kRegisterRevisionBudget));
}

bool is_supported(std::int16_t x, const RegisterDomain& other, const RegisterEdge& edge,
                  bool revising_first) {
  return std::ranges::any_of(other, [&](std::int16_t d) {
    const int realized = revising_first ? edge.written + d - x : edge.written + x - d;
    return edge.lowest <= realized && realized <= edge.highest;
  });
}

// The values of `revised` that some value of `other` supports; none when
// every value is (most revisions change nothing).
std::optional<RegisterDomain> supported_values(const RegisterDomain& revised,
                                               const RegisterDomain& other,
                                               const RegisterEdge& edge, bool revising_first) {
  const auto first_unsupported = std::ranges::find_if(revised, [&](std::int16_t x) {
    return !is_supported(x, other, edge, revising_first);
  });
  if (first_unsupported == revised.end()) return std::nullopt;
  RegisterDomain kept(revised.begin(), first_unsupported);
  for (auto it = std::next(first_unsupported); it != revised.end(); ++it) {
    if (is_supported(*it, other, edge, revising_first)) kept.push_back(*it);
  }
  return kept;
}

// Arc consistency with the caller's queued flags, which are all clear on
// entry and on return.
bool propagate_with_flags(std::vector<RegisterDomain>& domains, std::span<const RegisterEdge> edges,
                          const std::vector<std::vector<std::size_t>>& adjacency,
                          std::deque<std::size_t>& queue, RegisterTrail& trail,
                          std::uint64_t& budget, std::vector<bool>& queued) {
  for (const std::size_t e : queue) queued[e] = true;
  const auto stop = [&] {
    for (const std::size_t e : queue) queued[e] = false;
    return false;
  };

  while (!queue.empty()) {
    const std::size_t e = queue.front();
    queue.pop_front();
    queued[e] = false;
    if (budget == 0) return stop();
    --budget;

    const RegisterEdge& edge = edges[e];
    if (edge.first == edge.second) {
      if (edge.lowest > edge.written || edge.written > edge.highest) return stop();
      continue;
    }
    for (const bool revising_first : {true, false}) {
      const std::size_t revised = revising_first ? edge.first : edge.second;
      const std::size_t other = revising_first ? edge.second : edge.first;
      std::optional<RegisterDomain> kept =
          supported_values(domains[revised], domains[other], edge, revising_first);
      if (!kept) continue;
      if (kept->empty()) return stop();
      trail.emplace_back(revised, std::move(domains[revised]));
      domains[revised] = std::move(*kept);
      for (const std::size_t adjacent : adjacency[revised]) {
        if (queued[adjacent]) continue;
        queued[adjacent] = true;
        queue.push_back(adjacent);
      }
    }
  }
  return true;
}

}  // namespace

std::size_t union_find_root(std::vector<std::size_t>& parent, std::size_t node) {
  while (parent[node] != node) {
    parent[node] = parent[parent[node]];
    node = parent[node];
  }
  return node;
}

namespace {

std::vector<const BassEvent*> written_of_notes(std::span<const MappedNote> notes,
                                               std::span<const std::optional<std::size_t>> node_of_note,
                                               const SourceBassMap& sources) {
  std::vector<const BassEvent*> written(notes.size(), nullptr);
  for (std::size_t n = 0; n < notes.size(); ++n) {
    if (node_of_note[n]) written[n] = &written_note(sources, notes[n]);
  }
  return written;
}

}  // namespace

RegisterComponents register_components(std::size_t node_count,
                                       std::span<const TechniqueSegment> segments,
                                       std::span<const MappedNote> notes,
                                       std::span<const std::optional<std::size_t>> node_of_note,
                                       const SourceBassMap& sources,
                                       const std::set<CanonicalNote>& omit) {
  const auto omitted = std::make_unique<bool[]>(notes.size());
  if (!omit.empty()) {
    for (std::size_t n = 0; n < notes.size(); ++n) omitted[n] = omit.contains(notes[n].canonical());
  }
  const auto written = written_of_notes(notes, node_of_note, sources);
  return register_components(node_count, segments, node_of_note, written,
                             std::span<const bool>(omitted.get(), notes.size()));
}

RegisterComponents register_components(std::size_t node_count,
                                       std::span<const TechniqueSegment> segments,
                                       std::span<const std::optional<std::size_t>> node_of_note,
                                       std::span<const BassEvent* const> written_of_note,
                                       std::span<const bool> omitted_note) {
  std::vector<std::size_t> parent(node_count);
  for (std::size_t i = 0; i < node_count; ++i) parent[i] = i;

  for (const auto& segment : segments) {
    for (std::size_t k = 1; k < segment.notes.size(); ++k) {
      const std::size_t a = segment.notes[k - 1];
      const std::size_t b = segment.notes[k];
      if (!node_of_note[a] || !node_of_note[b]) continue;
      if (omitted_note[a] || omitted_note[b]) continue;
      const BassEvent& prev = *written_of_note[a];
      const BassEvent& cur = *written_of_note[b];
      const int h = std::abs(written_pitch(cur) - written_pitch(prev));
      const bool merge = prev.role == BassRole::Octave
                             ? h == 12
                             : (cur.role == BassRole::Octave && h == 12) ||
                                   (prev.role == BassRole::Approach && h <= 2);
      if (!merge) continue;
      const std::size_t first = union_find_root(parent, *node_of_note[a]);
      const std::size_t second = union_find_root(parent, *node_of_note[b]);
      if (first != second) parent[second] = first;
    }
  }

  // Components are numbered in the order of their roots.
  constexpr std::size_t kUnnumbered = std::numeric_limits<std::size_t>::max();
  std::vector<std::size_t> component_of_root(node_count, kUnnumbered);
  for (std::size_t node = 0; node < node_count; ++node) {
    component_of_root[union_find_root(parent, node)] = 0;
  }
  std::size_t number = 0;
  for (auto& component : component_of_root) {
    if (component != kUnnumbered) component = number++;
  }
  RegisterComponents result;
  result.component_of_node.resize(node_count);
  result.components.resize(number);
  for (std::size_t node = 0; node < node_count; ++node) {
    const std::size_t component = component_of_root[union_find_root(parent, node)];
    result.components[component].nodes.push_back(node);
    result.component_of_node[node] = component;
  }
  return result;
}

std::vector<RegisterEdge> register_edges(std::span<const TechniqueSegment> segments,
                                         std::span<const MappedNote> notes,
                                         std::span<const std::optional<std::size_t>> node_of_note,
                                         std::span<const std::size_t> component_of_node,
                                         const SourceBassMap& sources) {
  const auto written = written_of_notes(notes, node_of_note, sources);
  return register_edges(segments, node_of_note, component_of_node, written);
}

std::vector<RegisterEdge> register_edges(std::span<const TechniqueSegment> segments,
                                         std::span<const std::optional<std::size_t>> node_of_note,
                                         std::span<const std::size_t> component_of_node,
                                         std::span<const BassEvent* const> written_of_note) {
  std::vector<RegisterEdge> edges;
  for (const auto& segment : segments) {
    std::optional<std::size_t> prev;
    for (const std::size_t n : segment.notes) {
      if (!node_of_note[n]) continue;
      if (prev) {
        const BassEvent& a = *written_of_note[*prev];
        const BassEvent& b = *written_of_note[n];
        const int w = written_pitch(b) - written_pitch(a);
        const Range range = allowed_interval(a.role, b.role, w);
        edges.push_back(RegisterEdge{
            .first = component_of_node[*node_of_note[*prev]],
            .second = component_of_node[*node_of_note[n]],
            .written = static_cast<std::int16_t>(w),
            .lowest = static_cast<std::int16_t>(range.lowest),
            .highest = static_cast<std::int16_t>(range.highest),
        });
      }
      prev = n;
    }
  }
  return edges;
}

bool propagate_register_domains(std::vector<RegisterDomain>& domains,
                                std::span<const RegisterEdge> edges,
                                const std::vector<std::vector<std::size_t>>& adjacency,
                                std::deque<std::size_t>& queue, RegisterTrail& trail,
                                std::uint64_t& budget) {
  std::vector<bool> queued(edges.size(), false);
  return propagate_with_flags(domains, edges, adjacency, queue, trail, budget, queued);
}

std::vector<std::vector<std::size_t>> register_adjacency(std::size_t component_count,
                                                         std::span<const RegisterEdge> edges) {
  std::vector<std::vector<std::size_t>> adjacency(component_count);
  for (std::size_t e = 0; e < edges.size(); ++e) {
    adjacency[edges[e].first].push_back(e);
    if (edges[e].second != edges[e].first) adjacency[edges[e].second].push_back(e);
  }
  return adjacency;
}

base::Result<bool, GenerationError> solve_register_graph(std::vector<RegisterDomain>& domains,
                                                         std::span<const RegisterEdge> edges,
                                                         const RegisterOrder& order) {
  return solve_register_graph(domains, edges, register_adjacency(domains.size(), edges), order);
}

base::Result<bool, GenerationError> solve_register_graph(
    std::vector<RegisterDomain>& domains, std::span<const RegisterEdge> edges,
    const std::vector<std::vector<std::size_t>>& adjacency, const RegisterOrder& order) {
  std::uint64_t budget = kRegisterRevisionBudget;
  RegisterTrail trail;
  std::deque<std::size_t> queue;
  std::vector<bool> queued(edges.size(), false);
  for (std::size_t e = 0; e < edges.size(); ++e) queue.push_back(e);
  if (!propagate_with_flags(domains, edges, adjacency, queue, trail, budget, queued)) {
    if (budget == 0) return base::unexpected(revision_error());
    return false;
  }
  trail.clear();

  for (const auto& [priority, component] : order) {
    if (domains[component].size() == 1) continue;
    // The values are tried from this saved list; a failed trial undoes the
    // other domains it narrowed and the next trial sets this one again, so
    // the domain itself needs no copy on the trail.
    const RegisterDomain values = std::move(domains[component]);
    bool assigned = false;
    for (const std::int16_t v : values) {
      domains[component].assign(1, v);
      queue.assign(adjacency[component].begin(), adjacency[component].end());
      if (propagate_with_flags(domains, edges, adjacency, queue, trail, budget, queued)) {
        trail.clear();
        assigned = true;
        break;
      }
      while (!trail.empty()) {
        domains[trail.back().first] = std::move(trail.back().second);
        trail.pop_back();
      }
      if (budget == 0) {
        domains[component] = values;
        return base::unexpected(revision_error());
      }
    }
    if (!assigned) {
      domains[component] = values;
      return false;
    }
  }
  return true;
}

}  // namespace velloran::arranger
