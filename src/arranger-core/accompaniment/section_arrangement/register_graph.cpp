#include "arranger-core/accompaniment/section_arrangement/register_graph.hpp"

#include <algorithm>
#include <bit>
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
  RegisterSolver solver;
  solver.prepare(edges, adjacency);
  solver.clear_domains();
  const bool packed = std::ranges::all_of(
      domains, [&](const RegisterDomain& domain) { return solver.add_domain(domain); });
  if (!packed) {
    std::uint64_t revisions = 0;
    return solve_register_lists(domains, edges, adjacency, order, kRegisterRevisionBudget,
                                revisions);
  }
  const auto solved = solver.solve(order);
  for (std::size_t c = 0; c < domains.size(); ++c) domains[c] = solver.domain(c);
  return solved;
}

base::Result<bool, GenerationError> solve_register_lists(
    std::vector<RegisterDomain>& domains, std::span<const RegisterEdge> edges,
    const std::vector<std::vector<std::size_t>>& adjacency, const RegisterOrder& order,
    std::uint64_t budget, std::uint64_t& revisions) {
  // Records the revisions spent and gives the budget left.
  const std::uint64_t granted = budget;
  const auto settle = [&] {
    revisions = granted - budget;
    return budget;
  };
  RegisterTrail trail;
  std::deque<std::size_t> queue;
  std::vector<bool> queued(edges.size(), false);
  for (std::size_t e = 0; e < edges.size(); ++e) queue.push_back(e);
  if (!propagate_with_flags(domains, edges, adjacency, queue, trail, budget, queued)) {
    if (settle() == 0) return base::unexpected(revision_error());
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
        settle();
        return base::unexpected(revision_error());
      }
    }
    if (!assigned) {
      domains[component] = values;
      settle();
      return false;
    }
  }
  settle();
  return true;
}

namespace {

constexpr std::uint64_t bit_of(std::int32_t offset) { return std::uint64_t{1} << offset; }

// The bits lowest..=highest that lie within 0..=63.
constexpr std::uint64_t bit_span(std::int64_t lowest, std::int64_t highest) {
  lowest = std::max<std::int64_t>(lowest, 0);
  highest = std::min<std::int64_t>(highest, 63);
  if (lowest > highest) return 0;
  return (~std::uint64_t{0} >> (63 - highest)) & (~std::uint64_t{0} << lowest);
}

constexpr bool holds_at_most_one(std::uint64_t mask) { return (mask & (mask - 1)) == 0; }

}  // namespace

void RegisterSolver::prepare(std::span<const RegisterEdge> edges,
                             const std::vector<std::vector<std::size_t>>& adjacency) {
  if (edges.size() > std::numeric_limits<std::uint32_t>::max() ||
      adjacency.size() >= std::numeric_limits<std::uint32_t>::max()) {
    base::panic("a register graph fits 32-bit numbers");
  }
  edges_.clear();
  component_bound_ = 0;
  for (const RegisterEdge& edge : edges) {
    if (std::max(edge.first, edge.second) >= adjacency.size()) {
      base::panic("a register edge joins components of the graph");
    }
    edges_.push_back({static_cast<std::uint32_t>(edge.first),
                      static_cast<std::uint32_t>(edge.second), edge.written, edge.lowest,
                      edge.highest});
    component_bound_ = std::max(
        component_bound_, static_cast<std::uint32_t>(std::max(edge.first, edge.second) + 1));
  }
  adjacency_start_.assign(1, 0);
  adjacency_.clear();
  for (const auto& list : adjacency) {
    for (const std::size_t e : list) {
      if (e >= edges.size()) base::panic("a component's edge is an edge of the graph");
      adjacency_.push_back(static_cast<std::uint32_t>(e));
    }
    adjacency_start_.push_back(static_cast<std::uint32_t>(adjacency_.size()));
  }
  queued_.assign(edges.size(), 0);
}

void RegisterSolver::clear_domains() {
  bases_.clear();
  masks_.clear();
  values_start_.assign(1, 0);
  values_.clear();
}

bool RegisterSolver::add_domain(std::span<const std::int16_t> values) {
  const std::int16_t base = values.empty() ? 0 : std::ranges::min(values);
  std::uint64_t mask = 0;
  for (const std::int16_t v : values) {
    const std::int32_t offset = v - base;
    if (offset >= 64 || (mask & bit_of(offset)) != 0) return false;
    mask |= bit_of(offset);
  }
  bases_.push_back(base);
  masks_.push_back(mask);
  values_.insert(values_.end(), values.begin(), values.end());
  values_start_.push_back(static_cast<std::uint32_t>(values_.size()));
  return true;
}

RegisterDomain RegisterSolver::domain(std::size_t component) const {
  RegisterDomain kept;
  for (std::uint32_t i = values_start_[component]; i < values_start_[component + 1]; ++i) {
    if ((masks_[component] & bit_of(values_[i] - bases_[component])) != 0) {
      kept.push_back(values_[i]);
    }
  }
  return kept;
}

std::int16_t RegisterSolver::assigned_value(std::size_t component) const {
  const std::uint64_t mask = masks_[component];
  if (std::popcount(mask) != 1) base::panic("an assigned register domain holds one value");
  return static_cast<std::int16_t>(bases_[component] + std::countr_zero(mask));
}

// Keeps the values of `revised` that lie within [d + from, d + to] for some
// value d of `other`; false when none is left of a domain that had some.
bool RegisterSolver::revise(std::uint32_t revised, std::uint32_t other, std::int32_t from,
                            std::int32_t to) {
  const std::uint64_t mask = masks_[revised];
  if (mask == 0) return true;
  const std::uint64_t others = masks_[other];
  // Bit b of `others` supports the bits b + offset ..= b + offset + width.
  const std::int64_t offset = std::int64_t{bases_[other]} - bases_[revised] + from;
  const std::int64_t width = std::int64_t{to} - from;
  std::uint64_t support = 0;
  // After the first trials most domains hold one value: one span decides.
  if (holds_at_most_one(others)) {
    if (others != 0) {
      const std::int64_t b = std::countr_zero(others);
      support = bit_span(b + offset, b + offset + width);
    }
  } else if (holds_at_most_one(mask)) {
    const std::int64_t x = std::countr_zero(mask);
    if ((others & bit_span(x - offset - width, x - offset)) != 0) support = mask;
  } else {
    for (std::uint64_t rest = others; rest != 0 && (mask & ~support) != 0; rest &= rest - 1) {
      const std::int64_t b = std::countr_zero(rest);
      support |= bit_span(b + offset, b + offset + width);
    }
  }
  const std::uint64_t kept = mask & support;
  if (kept == mask) return true;
  if (kept == 0) return false;
  trail_.push_back({revised, mask});
  masks_[revised] = kept;
  for (std::uint32_t i = adjacency_start_[revised]; i < adjacency_start_[revised + 1]; ++i) {
    const std::uint32_t adjacent = adjacency_[i];
    if (queued_[adjacent] != 0) continue;
    queued_[adjacent] = 1;
    queue_.push_back(adjacent);
  }
  return true;
}

bool RegisterSolver::stop() {
  for (std::size_t i = head_; i < queue_.size(); ++i) queued_[queue_[i]] = 0;
  queue_.clear();
  head_ = 0;
  return false;
}

bool RegisterSolver::propagate() {
  for (std::size_t i = head_; i < queue_.size(); ++i) queued_[queue_[i]] = 1;
  while (head_ < queue_.size()) {
    const std::uint32_t e = queue_[head_++];
    queued_[e] = 0;
    if (budget_ == 0) return stop();
    --budget_;
    const Edge& edge = edges_[e];
    if (edge.first == edge.second) {
      if (edge.lowest > edge.written || edge.written > edge.highest) return stop();
      continue;
    }
    // The realized interval w + t(second) - t(first) lies in [lowest, highest].
    if (!revise(edge.first, edge.second, edge.written - edge.highest,
                edge.written - edge.lowest) ||
        !revise(edge.second, edge.first, edge.lowest - edge.written,
                edge.highest - edge.written)) {
      return stop();
    }
  }
  queue_.clear();
  head_ = 0;
  return true;
}

base::Result<bool, GenerationError> RegisterSolver::solve(const RegisterOrder& order,
                                                          std::uint64_t budget) {
  if (bases_.size() + 1 != adjacency_start_.size() || component_bound_ > bases_.size()) {
    base::panic("a register solve has one domain per component");
  }
  budget_ = budget;
  const auto settle = [&] {
    spent_ = budget - budget_;
    return budget_;
  };
  trail_.clear();
  queue_.resize(edges_.size());
  for (std::uint32_t e = 0; e < edges_.size(); ++e) queue_[e] = e;
  head_ = 0;
  if (!propagate()) {
    if (settle() == 0) return base::unexpected(revision_error());
    return false;
  }
  trail_.clear();

  for (const auto& [priority, component] : order) {
    if (component >= bases_.size()) base::panic("the assignment order names components");
    const std::uint64_t values = masks_[component];
    if (std::popcount(values) == 1) continue;
    bool assigned = false;
    for (std::uint32_t i = values_start_[component]; i < values_start_[component + 1]; ++i) {
      const std::uint64_t value = bit_of(values_[i] - bases_[component]);
      if ((values & value) == 0) continue;
      masks_[component] = value;
      queue_.assign(adjacency_.begin() + adjacency_start_[component],
                    adjacency_.begin() + adjacency_start_[component + 1]);
      head_ = 0;
      if (propagate()) {
        trail_.clear();
        assigned = true;
        break;
      }
      while (!trail_.empty()) {
        masks_[trail_.back().component] = trail_.back().mask;
        trail_.pop_back();
      }
      if (budget_ == 0) {
        masks_[component] = values;
        settle();
        return base::unexpected(revision_error());
      }
    }
    if (!assigned) {
      masks_[component] = values;
      settle();
      return false;
    }
  }
  settle();
  return true;
}

}  // namespace velloran::arranger
