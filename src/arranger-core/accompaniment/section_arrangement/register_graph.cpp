/*
 * Chooses one register shift per group of bass notes so that the realized intervals between
 * neighbours stay within their allowed ranges. Notes whose interval must not change are merged
 * into components, neighbouring notes become edges between components, and a solver narrows each
 * component's domain of shifts by arc consistency and then fixes components in a given order. A
 * list solver takes any domains, while RegisterSolver packs them into 64-bit masks and can replay
 * its recorded solve. Its calls run in the order prepare, clear_domains, add_domain per component,
 * optionally narrow_domain, solve, then domain. Both solvers count edge revisions against a
 * budget, and replayed work is charged as if it had been run.
 */
#include "arranger-core/accompaniment/section_arrangement/register_graph.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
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

// The realized interval is the written one plus the second end's shift minus the first end's, so
// the sign of x depends on the end being revised. With 5 written and -7..7 allowed, x = 12 against
// d = 0 gives -7 and is supported at the first end, but gives 17 and is not at the second.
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
  // Everything before the first unsupported value has already passed and is copied without a
  // second test. The order of the values is kept, since it is also the order in which they are
  // tried.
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
  // The flags mirror the queue's contents so that an edge is not queued twice.
  for (const std::size_t e : queue) queued[e] = true;
  // On a conflict or an empty budget the flags are cleared, but the queue keeps its leftovers and
  // the domains stay narrowed. The caller refills the queue and undoes the changes from the trail.
  const auto stop = [&] {
    for (const std::size_t e : queue) queued[e] = false;
    return false;
  };

  while (!queue.empty()) {
    const std::size_t e = queue.front();
    queue.pop_front();
    // Cleared before the revision, because narrowing either end queues this same edge again.
    queued[e] = false;
    // One unit of budget pays for both directions of an edge.
    if (budget == 0) return stop();
    --budget;

    const RegisterEdge& edge = edges[e];
    // Both notes move by the same shift, so the written interval is the realized one and no domain
    // can change it.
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
      // The domain that would become empty is left as it was and gets no trail entry.
      if (kept->empty()) return stop();
      // A component can be saved several times in one propagation, so an undo must go from the
      // newest entry to the oldest.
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

// Each visited node is pointed at its grandparent, which shortens the path for later lookups
// without a second walk. A root is a node that is its own parent.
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
  // Notes without a node stay null, and their source is not looked up.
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
  // A plain bool array, because std::vector<bool> packs its bits and cannot back a span of bool.
  // make_unique zeroes it, so an empty `omit` leaves no note omitted.
  const auto omitted = std::make_unique<bool[]>(notes.size());
  if (!omit.empty()) {
    for (std::size_t n = 0; n < notes.size(); ++n) omitted[n] = omit.contains(notes[n].canonical());
  }
  const auto written = written_of_notes(notes, node_of_note, sources);
  return register_components(node_count, segments, node_of_note, written,
                             std::span<const bool>(omitted.get(), notes.size()));
}

// Merges the nodes of adjacent notes whose interval has to be realized as written. An omitted note
// joins nothing through its own pairs but keeps its node, so it still belongs to a component,
// possibly alone.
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
      // A note without a node separates its neighbours here, whereas register_edges reaches across
      // it.
      if (!node_of_note[a] || !node_of_note[b]) continue;
      if (omitted_note[a] || omitted_note[b]) continue;
      const BassEvent& prev = *written_of_note[a];
      const BassEvent& cur = *written_of_note[b];
      const int h = std::abs(written_pitch(cur) - written_pitch(prev));
      // After an Octave note only a leap of 12 merges; otherwise a leap of 12 onto an Octave note
      // does, or a step of at most 2 after an Approach note. An Approach step of 3 stays an edge
      // between two components.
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
    // Roots are first marked with 0 and then numbered in node order, so the numbering does not
    // depend on how the merges ran. With roots at nodes 0 and 3, their components become 0 and 1.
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

// Links each noted node to the previous one in its segment. Two notes of one component give a
// self-edge, which is kept because its written interval may still break the range.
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

// The lists are ascending and name a self-edge once. RegisterSolver replays only with an adjacency
// equal to this one, and its first pass relies on the ascending order.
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
  // A domain that does not fit a mask sends the whole graph to the list solver; all_of has then
  // stopped early and the half-filled solver is dropped.
  if (!packed) {
    std::uint64_t revisions = 0;
    return solve_register_lists(domains, edges, adjacency, order, kRegisterRevisionBudget,
                                revisions);
  }
  const auto solved = solver.solve(order);
  // Copied back whatever the outcome, so after a failure the caller sees domains that may already
  // be narrowed.
  for (std::size_t c = 0; c < domains.size(); ++c) domains[c] = solver.domain(c);
  return solved;
}

// Propagates over the whole graph once, then goes through the order and commits the first value of
// each component that propagates. Earlier choices are not reopened, so false means that this
// greedy order failed, not that no assignment exists. An exhausted budget is an error instead.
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
    // A conflict found by the very last revision also leaves 0 and is therefore reported as an
    // exhausted budget.
    if (settle() == 0) return base::unexpected(revision_error());
    return false;
  }
  // What the first propagation removed holds for any assignment, so those changes are not kept for
  // undoing.
  trail.clear();

  for (const auto& [priority, component] : order) {
    if (domains[component].size() == 1) continue;
    // The values are tried from this saved list; a failed trial undoes the
    // other domains it narrowed and the next trial sets this one again, so
    // the domain itself needs no copy on the trail.
    const RegisterDomain values = std::move(domains[component]);
    bool assigned = false;
    for (const std::int16_t v : values) {
      // A single value cannot be narrowed further without a conflict, so this component does not
      // get onto the trail during its own trial.
      domains[component].assign(1, v);
      queue.assign(adjacency[component].begin(), adjacency[component].end());
      if (propagate_with_flags(domains, edges, adjacency, queue, trail, budget, queued)) {
        trail.clear();
        assigned = true;
        break;
      }
      // Newest first, so a component saved twice ends with its oldest list.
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
      // Puts back the full list, so the caller does not see the last failed trial as a choice.
      domains[component] = values;
      settle();
      return false;
    }
  }
  settle();
  return true;
}

namespace {

// The offset must lie in 0..63, as a wider shift is undefined; callers test it first.
constexpr std::uint64_t bit_of(std::int32_t offset) { return std::uint64_t{1} << offset; }

// The bits lowest..=highest that lie within 0..=63.
constexpr std::uint64_t bit_span(std::int64_t lowest, std::int64_t highest) {
  // Clamping keeps both shifts below 64. The span -3..2 becomes bits 0..2, and 70..75 becomes
  // empty because its upper end drops to 63.
  lowest = std::max<std::int64_t>(lowest, 0);
  highest = std::min<std::int64_t>(highest, 63);
  if (lowest > highest) return 0;
  return (~std::uint64_t{0} >> (63 - highest)) & (~std::uint64_t{0} << lowest);
}

// Clearing the lowest set bit leaves nothing for a mask of one bit, but also for 0, so an empty
// mask passes here and fails holds_one.
constexpr bool holds_at_most_one(std::uint64_t mask) { return (mask & (mask - 1)) == 0; }
constexpr bool holds_one(std::uint64_t mask) { return std::has_single_bit(mask); }

}  // namespace

void RegisterSolver::prepare(std::span<const RegisterEdge> edges,
                             const std::vector<std::vector<std::size_t>>& adjacency) {
  lay_out(edges, adjacency);
  // A replay reads a trial's edges as the edges at its component, each
  // listed at both of its ends.
  replayable_ = adjacency == register_adjacency(adjacency.size(), edges);
}

void RegisterSolver::prepare(std::span<const RegisterEdge> edges, std::size_t component_count) {
  lay_out(edges, register_adjacency(component_count, edges));
  replayable_ = true;
}

// Flattens the adjacency into one array in which the edges of component c run from
// adjacency_start_[c] up to adjacency_start_[c + 1]. Any earlier record is dropped, since it names
// edges of the previous graph.
void RegisterSolver::lay_out(std::span<const RegisterEdge> edges,
                             const std::vector<std::vector<std::size_t>>& adjacency) {
  if (edges.size() > std::numeric_limits<std::uint32_t>::max() ||
      adjacency.size() >= std::numeric_limits<std::uint32_t>::max()) {
    base::panic("a register graph fits 32-bit numbers");
  }
  edges_.clear();
  for (const RegisterEdge& edge : edges) {
    if (std::max(edge.first, edge.second) >= adjacency.size()) {
      base::panic("a register edge joins components of the graph");
    }
    edges_.push_back({static_cast<std::uint32_t>(edge.first),
                      static_cast<std::uint32_t>(edge.second), edge.written, edge.lowest,
                      edge.highest});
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
  recorded_ = false;
  compared_ = false;
}

void RegisterSolver::clear_domains() {
  bases_.clear();
  masks_.clear();
  added_masks_.clear();
  initial_masks_.clear();
  values_start_.assign(1, 0);
  values_.clear();
  narrowed_.clear();
  differing_.clear();
  // The record outlives the domains, so those added next can be compared with it one by one.
  compared_ = recorded_;
}

namespace {

// Domains hold a handful of shifts: a plain loop beats a library compare
// call per component.
bool same_values(std::span<const std::int16_t> a, std::span<const std::int16_t> b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// One block compare: the entries are two 64-bit numbers without padding.
bool same_order(const RegisterOrder& a, const RegisterOrder& b) {
  static_assert(sizeof(RegisterOrder::value_type) == 2 * sizeof(std::uint64_t));
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(a[0])) == 0);
}

}  // namespace

// Bit i stands for the smallest value plus i, so {-12, 0, 12} has base -12 and bits 0, 12 and 24.
// A spread of 64 or more or a repeated value gives false before anything is stored.
bool RegisterSolver::add_domain(std::span<const std::int16_t> values) {
  const std::int16_t base = values.empty() ? 0 : std::ranges::min(values);
  std::uint64_t mask = 0;
  for (const std::int16_t v : values) {
    const std::int32_t offset = v - base;
    if (offset >= 64 || (mask & bit_of(offset)) != 0) return false;
    mask |= bit_of(offset);
  }
  // Compared as it comes, so that a replay need not walk every domain (the
  // base follows from the values).
  const std::size_t c = bases_.size();
  if (compared_ && c < recorded_bases_.size()) {
    const auto recorded = std::span(recorded_values_)
                              .subspan(recorded_values_start_[c],
                                       recorded_values_start_[c + 1] - recorded_values_start_[c]);
    if (!same_values(values, recorded)) {
      differing_.push_back(static_cast<std::uint32_t>(c));
    }
  }
  bases_.push_back(base);
  masks_.push_back(mask);
  // Three copies with separate roles: masks_ is what a solve works on, added_masks_ is the domain
  // as given, and initial_masks_ is where the next solve starts.
  added_masks_.push_back(mask);
  initial_masks_.push_back(mask);
  values_.insert(values_.end(), values.begin(), values.end());
  values_start_.push_back(static_cast<std::uint32_t>(values_.size()));
  return true;
}

// Tested against the domain as added and not as narrowed, so a component can be moved to another
// of its values without a restore in between. A value outside the domain gives false and changes
// nothing.
bool RegisterSolver::narrow_domain(std::size_t component, std::int16_t value) {
  const std::int32_t offset = value - bases_.at(component);
  if (offset < 0 || offset >= 64 || (added_masks_[component] & bit_of(offset)) == 0) return false;
  initial_masks_[component] = bit_of(offset);
  narrowed_.push_back(static_cast<std::uint32_t>(component));
  return true;
}

void RegisterSolver::restore_domains() {
  for (const std::uint32_t c : narrowed_) initial_masks_[c] = added_masks_[c];
  narrowed_.clear();
}

// Walks the values as they were added, so the survivors keep their trial order and are not sorted.
RegisterDomain RegisterSolver::domain(std::size_t component) const {
  RegisterDomain kept;
  for (std::uint32_t i = values_start_[component]; i < values_start_[component + 1]; ++i) {
    if ((masks_[component] & bit_of(values_[i] - bases_[component])) != 0) {
      kept.push_back(values_[i]);
    }
  }
  return kept;
}

// The values of `revised` that lie within [d + from, d + to] for some value
// d of `other`.
std::uint64_t RegisterSolver::supported(std::uint32_t revised, std::uint32_t other,
                                        std::int32_t from, std::int32_t to) const {
  // Take an edge written 5 with range -7..7, its first end {-12, 0, 12} and its second end {0}.
  // Revising the first end uses from = -2 and to = 12, so offset is 0 + 12 - 2 = 10 and width is
  // 14. Bit 0 supports bits 10..24, which keeps bits 12 and 24, the shifts 0 and 12.
  const std::uint64_t mask = masks_[revised];
  const std::uint64_t others = masks_[other];
  // Bit b of `others` supports the bits b + offset ..= b + offset + width.
  const std::int64_t offset = std::int64_t{bases_[other]} - bases_[revised] + from;
  const std::int64_t width = std::int64_t{to} - from;
  // After the first trials most domains hold one value: one span decides.
  if (holds_at_most_one(others)) {
    if (others == 0) return 0;
    const std::int64_t b = std::countr_zero(others);
    return mask & bit_span(b + offset, b + offset + width);
  }
  // The same relation read backwards: the single bit x is supported when some bit of `others` lies
  // between x - offset - width and x - offset.
  if (holds_at_most_one(mask)) {
    const std::int64_t x = std::countr_zero(mask);
    return (others & bit_span(x - offset - width, x - offset)) != 0 ? mask : 0;
  }
  std::uint64_t support = 0;
  // Stops as soon as the whole mask is supported, as further bits could not change the result.
  for (std::uint64_t rest = others; rest != 0 && (mask & ~support) != 0; rest &= rest - 1) {
    const std::int64_t b = std::countr_zero(rest);
    support |= bit_span(b + offset, b + offset + width);
  }
  return mask & support;
}

// Keeps the supported values of `revised`; false when none is left of a
// domain that had some.
bool RegisterSolver::revise(std::uint32_t revised, std::uint32_t other, std::int32_t from,
                            std::int32_t to) {
  const std::uint64_t mask = masks_[revised];
  // An empty domain counts as unchanged, as it does in the list solver; the conflict shows at its
  // neighbour or when its own turn in the order comes.
  if (mask == 0) return true;
  const std::uint64_t kept = supported(revised, other, from, to);
  if (kept == mask) return true;
  if (kept == 0) return false;
  trail_.push_back({revised, mask});
  masks_[revised] = kept;
  for (std::uint32_t i = adjacency_start_[revised]; i < adjacency_start_[revised + 1]; ++i) {
    const std::uint32_t adjacent = adjacency_[i];
    // During the ordered pass of propagate_from_changes, edges beyond swept_ are still to be taken
    // by the pass itself and must not be queued as well. That pass sets swept_ to the largest
    // value on leaving, which switches the test off.
    if (queued_[adjacent] != 0 || adjacent > swept_) continue;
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

// One revision of an edge: a self-edge only checks its range. False on a
// conflict.
bool RegisterSolver::take_edge(const Edge& edge) {
  if (edge.first == edge.second) return edge.lowest <= edge.written && edge.written <= edge.highest;
  // Solves lowest <= written + second - first <= highest for each end in turn. The second revision
  // sees the first end already narrowed and is skipped after a conflict.
  return revise(edge.first, edge.second, edge.written - edge.highest, edge.written - edge.lowest) &&
         revise(edge.second, edge.first, edge.lowest - edge.written, edge.highest - edge.written);
}

// Arc consistency over the queue; with `kCollect` the edges taken are
// listed for the recording.
template <bool kCollect>
bool RegisterSolver::propagate_queue() {
  for (std::size_t i = head_; i < queue_.size(); ++i) queued_[queue_[i]] = 1;
  while (head_ < queue_.size()) {
    // The head index moves instead of entries being popped, so the queue keeps its storage and is
    // emptied in one go at the end.
    const std::uint32_t e = queue_[head_++];
    queued_[e] = 0;
    if (budget_ == 0) return stop();
    --budget_;
    if constexpr (kCollect) step_edges_.push_back(e);
    if (!take_edge(edges_[e])) return stop();
  }
  queue_.clear();
  head_ = 0;
  return true;
}

std::uint32_t RegisterSolver::component_at(const RegisterOrder& order, std::size_t step) const {
  const std::size_t component = order[step].second;
  if (component >= bases_.size()) base::panic("the assignment order names components");
  return static_cast<std::uint32_t>(component);
}

// One entry of the assignment order, in full: the values in trial order
// until one propagates. On success the trail holds the other domains it
// narrowed; on failure every domain is as before.
template <bool kCollect>
RegisterSolver::Ending RegisterSolver::run_step(std::uint32_t component) {
  // The trail must be empty on entry, because undoing a trial unwinds it completely.
  const std::uint64_t values = masks_[component];
  if (holds_one(values)) return Ending::Assigned;
  for (std::uint32_t i = values_start_[component]; i < values_start_[component + 1]; ++i) {
    const std::uint64_t value = bit_of(values_[i] - bases_[component]);
    // Skips values that earlier propagation has removed; values_ still lists the domain as it was
    // added.
    if ((values & value) == 0) continue;
    masks_[component] = value;
    // The domains were consistent before the trial, so only edges at the changed component can
    // need work.
    queue_.assign(adjacency_.begin() + adjacency_start_[component],
                  adjacency_.begin() + adjacency_start_[component + 1]);
    head_ = 0;
    if (propagate_queue<kCollect>()) return Ending::Assigned;
    while (!trail_.empty()) {
      masks_[trail_.back().component] = trail_.back().mask;
      trail_.pop_back();
    }
    if (budget_ == 0) {
      masks_[component] = values;
      return Ending::Exhausted;
    }
  }
  masks_[component] = values;
  return Ending::Unassignable;
}

// A replay needs the recorded order and the same values for all but a few
// components (more would rarely leave a trial to replay). The domains were
// compared as they were added; initial masks can differ only where this
// solve or the recorded one narrowed.
bool RegisterSolver::can_replay(const RegisterOrder& order) {
  // The marks of the previous call are cleared first, since the early return below would otherwise
  // leave them standing.
  for (const std::uint32_t c : other_list_) other_values_[c] = 0;
  other_list_.clear();
  const std::size_t count = bases_.size();
  if (!replayable_ || !recorded_ || !compared_ || recorded_bases_.size() != count ||
      !same_order(order, recorded_order_)) {
    return false;
  }
  other_values_.resize(count, 0);
  const auto mark = [&](std::uint32_t c) {
    if (other_values_[c] != 0) return;
    other_values_[c] = 1;
    other_list_.push_back(c);
  };
  for (const std::uint32_t c : differing_) mark(c);
  // Both lists matter, because a component that was narrowed in the recorded solve and is not
  // narrowed now has changed too.
  for (const auto* narrowed : {&narrowed_, &recorded_narrowed_}) {
    for (const std::uint32_t c : *narrowed) {
      if (initial_masks_[c] != recorded_initial_masks_[c]) mark(c);
    }
  }
  // Up to 8 components may differ, or an eighth of them in larger graphs: 40 components allow 8
  // and 104 allow 13.
  return other_list_.size() <= std::max<std::size_t>(8, count / 8);
}

void RegisterSolver::record_start(const RegisterOrder& order) {
  recorded_ = true;
  recorded_bases_ = bases_;
  recorded_initial_masks_ = initial_masks_;
  recorded_values_start_ = values_start_;
  recorded_values_ = values_;
  recorded_narrowed_ = narrowed_;
  recorded_order_ = order;
  // The domains as they stand are the recorded ones.
  differing_.clear();
  compared_ = true;
  // The start arrays open with 0, so entry s owns the range from start[s] to start[s + 1]. An
  // entry is closed by pushing the end reached so far.
  log_start_.assign(1, 0);
  log_.clear();
  reads_start_.assign(1, 0);
  reads_.clear();
  spent_before_.assign(1, 0);
}

// The assignment order in full, recording per entry what it changed, read
// and spent.
RegisterSolver::Ending RegisterSolver::record_steps(const RegisterOrder& order) {
  read_stamp_.assign(bases_.size(), 0);
  Ending ending = Ending::Assigned;
  for (std::size_t step = 0; step < order.size(); ++step) {
    const std::uint32_t c = component_at(order, step);
    const std::uint64_t before = budget_;
    step_edges_.clear();
    ending = run_step<true>(c);
    // The failed entry is not recorded, so the record may be shorter than the order; a replay runs
    // whatever lies beyond it in full.
    if (ending != Ending::Assigned) break;
    // Holds the masks as they stand after the entry, which lets a replay write them without
    // knowing which trials failed.
    log_.push_back({c, masks_[c]});
    for (const Saved& saved : trail_) log_.push_back({saved.component, masks_[saved.component]});
    trail_.clear();
    log_start_.push_back(static_cast<std::uint32_t>(log_.size()));
    // Stamps start at 1, since 0 means not read so far. A new stamp per entry saves clearing the
    // array.
    const auto stamp = static_cast<std::uint32_t>(step + 1);
    const auto read = [&](std::uint32_t component) {
      if (read_stamp_[component] == stamp) return;
      read_stamp_[component] = stamp;
      reads_.push_back(component);
    };
    read(c);
    // The list covers the edges of failed trials too. Their domains helped decide which value won,
    // so a change in any of them must make the entry run again.
    for (const std::uint32_t e : step_edges_) {
      read(edges_[e].first);
      read(edges_[e].second);
    }
    reads_start_.push_back(static_cast<std::uint32_t>(reads_.size()));
    // Running totals: entries that spend 4, 0 and 3 revisions give 0, 4, 4, 7, and the cost of any
    // stretch is one subtraction.
    spent_before_.push_back(spent_before_.back() + (before - budget_));
  }
  record_readers();
  return ending;
}

// Per component the recorded entries that read it, ascending.
void RegisterSolver::record_readers() {
  const std::size_t count = bases_.size();
  readers_start_.assign(count + 1, 0);
  // A counting sort: readers are counted one place ahead, summed into start positions and then
  // filled in entry order. That leaves each component's readers ascending, as the binary search in
  // `watch` needs.
  for (const std::uint32_t c : reads_) ++readers_start_[c + 1];
  for (std::size_t c = 0; c < count; ++c) readers_start_[c + 1] += readers_start_[c];
  readers_.resize(reads_.size());
  std::vector<std::uint32_t>& cursor = read_stamp_;  // the stamps are done with
  cursor.assign(readers_start_.begin(), readers_start_.end() - 1);
  for (std::size_t step = 0; step + 1 < reads_start_.size(); ++step) {
    for (std::uint32_t i = reads_start_[step]; i < reads_start_[step + 1]; ++i) {
      readers_[cursor[reads_[i]]++] = static_cast<std::uint32_t>(step);
    }
  }
}

// A component has at most one event on the heap, holding its next reading entry and the position
// in readers_ to go on from. The caller checks watched_ first.
void RegisterSolver::watch(std::uint32_t component, std::uint32_t from_step) {
  const auto begin = readers_.begin() + readers_start_[component];
  const auto end = readers_.begin() + readers_start_[component + 1];
  const auto next = std::lower_bound(begin, end, from_step);
  if (next == end) return;  // nothing reads it any more
  watched_[component] = 1;
  watches_.push_back({*next, component, static_cast<std::uint32_t>(next - readers_.begin())});
  std::ranges::push_heap(watches_, Event::later);
}

// A component differs when its values do or its domain is not the recorded
// one at this point; a differing one is watched from `from_step` on.
void RegisterSolver::refresh_dirty(std::uint32_t component, std::uint32_t from_step) {
  // A component whose values differ stays dirty even when the masks match, because its bits may
  // stand for other shifts. One that becomes clean keeps its event, which next_affected drops when
  // it comes to the top.
  const bool dirty = other_values_[component] != 0 || masks_[component] != shadow_[component];
  dirty_[component] = dirty ? 1 : 0;
  if (dirty && watched_[component] == 0) watch(component, from_step);
}

// After the first propagation: only the changed components and those the
// propagation narrowed can differ when the recorded one changed nothing.
void RegisterSolver::start_shadow() {
  const std::size_t count = bases_.size();
  // shadow_ follows the domains of the recorded solve entry by entry, while masks_ follows the
  // current one.
  shadow_ = recorded_after_first_;
  dirty_.assign(count, 0);
  watched_.assign(count, 0);
  watches_.clear();
  if (recorded_first_unchanged_) {
    for (const std::uint32_t c : other_list_) refresh_dirty(c, 0);
    for (const Saved& saved : trail_) refresh_dirty(saved.component, 0);
  } else {
    for (std::uint32_t c = 0; c < count; ++c) refresh_dirty(c, 0);
  }
}

// The first recorded entry from `from_step` on that reads a differing
// component; the recorded count when there is none.
std::uint32_t RegisterSolver::next_affected(std::uint32_t from_step) {
  // Events are tidied only at the top of the heap. One for a clean component is dropped and its
  // watch released, so that it can be watched again later; one for an entry already passed moves
  // on to its next reader.
  while (!watches_.empty()) {
    const Event& top = watches_.front();
    if (top.at >= from_step && dirty_[top.component] != 0) return top.at;
    std::ranges::pop_heap(watches_, Event::later);
    Event w = watches_.back();
    watches_.pop_back();
    if (dirty_[w.component] == 0) {
      watched_[w.component] = 0;
      continue;
    }
    const std::uint32_t end = readers_start_[w.component + 1];
    while (w.cursor < end && readers_[w.cursor] < from_step) ++w.cursor;
    if (w.cursor == end) {
      watched_[w.component] = 0;
      continue;
    }
    w.at = readers_[w.cursor];
    watches_.push_back(w);
    std::ranges::push_heap(watches_, Event::later);
  }
  return static_cast<std::uint32_t>(log_start_.size() - 1);
}

// Replays the recorded entries from `from_step` up to `to_step`, all of
// whose reads are as recorded: their changes are written and their
// revisions counted. Where the budget left cannot cover them, stops at the
// entry where the full run runs out, which is then to run in full. Gives
// the entry it stopped at.
std::uint32_t RegisterSolver::replay_stretch(std::uint32_t from_step, std::uint32_t to_step) {
  std::uint32_t until = to_step;
  // With totals 0, 4, 4, 7, a start at entry 0 and a budget of 5, the search stops at the 7 and
  // `until` becomes 2. Entries 0 and 1 are replayed for 4 revisions, and entry 2 runs in full with
  // 1 left and exhausts it.
  if (spent_before_[to_step] - spent_before_[from_step] > budget_) {
    const auto first = spent_before_.begin() + from_step + 1;
    const auto last = spent_before_.begin() + to_step + 1;
    until = static_cast<std::uint32_t>(
        std::upper_bound(first, last, spent_before_[from_step] + budget_) - spent_before_.begin() -
        1);
  }
  for (std::uint32_t i = log_start_[from_step]; i < log_start_[until]; ++i) {
    // These components matched the record before the stretch, as an entry also reads what it
    // changes. Writing both sides keeps them matching, so no dirty flag needs an update.
    masks_[log_[i].component] = log_[i].mask;
    shadow_[log_[i].component] = log_[i].mask;
  }
  const std::uint64_t counted = spent_before_[until] - spent_before_[from_step];
  budget_ -= counted;
  replayed_ += counted;
  return until;
}

RegisterSolver::Ending RegisterSolver::replay_steps(const RegisterOrder& order) {
  const auto recorded = static_cast<std::uint32_t>(log_start_.size() - 1);
  std::uint32_t step = 0;
  while (step < recorded) {
    // Alternates between replaying up to the next entry that reads a differing component and
    // running that entry in full. The record itself is not rewritten, so later solves are still
    // compared with the solve that was recorded.
    const std::uint32_t until = replay_stretch(step, next_affected(step));
    step = until;
    if (until == recorded) break;
    const std::uint32_t c = component_at(order, until);
    const Ending ending = run_step<false>(c);
    if (ending != Ending::Assigned) return ending;
    const std::uint32_t next = until + 1;
    // The shadow has to move past this entry before anything is compared, or the components would
    // be measured against the state before it.
    for (std::uint32_t i = log_start_[until]; i < log_start_[next]; ++i) {
      shadow_[log_[i].component] = log_[i].mask;
    }
    refresh_dirty(c, next);
    for (const Saved& saved : trail_) refresh_dirty(saved.component, next);
    trail_.clear();
    // Also covers components that the recorded run narrowed here and this one did not, which do
    // not appear on the trail.
    for (std::uint32_t i = log_start_[until]; i < log_start_[next]; ++i) {
      refresh_dirty(log_[i].component, next);
    }
    step = next;
  }
  // Beyond where the recorded solve ended.
  for (; step < order.size(); ++step) {
    const Ending ending = run_step<false>(component_at(order, step));
    trail_.clear();
    if (ending != Ending::Assigned) return ending;
  }
  return Ending::Assigned;
}

// The first propagation when the recorded one changed nothing: every edge
// was consistent with the recorded domains, so the full run's pass over
// the edges in order changes nothing at an edge whose two ends still hold
// those domains. Only the edges at a changed component are revised, the
// others counted; edges that the changes queue again are then taken in
// full.
bool RegisterSolver::propagate_from_changes() {
  // The heap merges the ascending edge lists of the changed components into one pass by edge
  // number. If such a component has edges 3 and 7 out of 10 and nothing is narrowed, 3 and 7 are
  // revised, the other eight are only counted, and 10 revisions are spent as in a full pass.
  events_.clear();
  const auto follow = [&](std::uint32_t component, std::uint32_t cursor) {
    if (cursor < adjacency_start_[component + 1]) {
      events_.push_back({adjacency_[cursor], component, cursor});
      std::ranges::push_heap(events_, Event::later);
    }
  };
  for (const std::uint32_t c : other_list_) follow(c, adjacency_start_[c]);
  for (const std::uint32_t c : reduced_list_) reduced_[c] = 0;
  reduced_list_.clear();
  reduced_.resize(bases_.size(), 0);
  queue_.clear();
  head_ = 0;
  std::uint32_t next = 0;  // the first edge of the pass not yet taken
  const auto count_untouched = [&](std::uint32_t until) {
    const std::uint64_t untouched = until - next;
    next = until;
    // A full run would have run out somewhere among these edges, so the budget goes to 0 and solve
    // reports exhaustion.
    if (budget_ < untouched) {
      budget_ = 0;
      return false;
    }
    budget_ -= untouched;
    replayed_ += untouched;
    return true;
  };
  const auto fail = [&] {
    swept_ = std::numeric_limits<std::uint32_t>::max();
    return stop();
  };
  while (!events_.empty()) {
    std::ranges::pop_heap(events_, Event::later);
    const Event event = events_.back();
    events_.pop_back();
    follow(event.component, event.cursor + 1);
    if (event.at < next) continue;  // taken for another component
    if (!count_untouched(event.at)) return fail();
    if (budget_ == 0) return fail();
    --budget_;
    next = event.at + 1;
    // Set before the revision, so that narrowing queues the edges up to and including this one
    // again while later ones wait for the pass.
    swept_ = event.at;
    const std::size_t before = trail_.size();
    if (!take_edge(edges_[event.at])) return fail();
    // A component narrowed here differs from its recorded domain from now on.
    for (std::size_t i = before; i < trail_.size(); ++i) {
      const std::uint32_t c = trail_[i].component;
      if (reduced_[c] != 0 || other_values_[c] != 0) continue;
      reduced_[c] = 1;
      reduced_list_.push_back(c);
      const auto edges = std::span(adjacency_).subspan(adjacency_start_[c], degree(c));
      // Edges up to this one were queued again by the revision itself; the pass follows just the
      // later ones, which no longer count as untouched.
      const auto after = std::ranges::upper_bound(edges, event.at);
      follow(c, static_cast<std::uint32_t>(adjacency_start_[c] + (after - edges.begin())));
    }
  }
  // With too little budget the full run stops within the rest of the pass.
  if (!count_untouched(static_cast<std::uint32_t>(edges_.size()))) return fail();
  swept_ = std::numeric_limits<std::uint32_t>::max();
  // Edges queued again are taken after the pass, the same place they have in a full run, whose
  // queue starts with the edges in order.
  return propagate();
}

base::Result<bool, GenerationError> RegisterSolver::solve(const RegisterOrder& order,
                                                          std::uint64_t budget) {
  // Every edge joins components below adjacency_start_.size() - 1 (prepare checks).
  if (bases_.size() + 1 != adjacency_start_.size()) {
    base::panic("a register solve has one domain per component");
  }
  // The record numbers its entries, changes and reads in 32 bits: one of
  // each per entry and at most two per revision.
  constexpr std::uint64_t kMax32 = std::numeric_limits<std::uint32_t>::max();
  if (order.size() >= kMax32 || budget > (kMax32 - order.size()) / 2) {
    base::panic("a register solve's record fits 32-bit numbers");
  }
  // Starts over from the initial masks, so solves can follow one another without the domains being
  // added again.
  masks_ = initial_masks_;
  budget_ = budget;
  replayed_ = 0;
  // Must be decided before record_start, which overwrites the record it compares with.
  const bool replaying = can_replay(order);
  if (!replaying) record_start(order);
  trail_.clear();

  bool consistent = false;
  if (replaying && recorded_first_unchanged_) {
    consistent = propagate_from_changes();
  } else {
    queue_.resize(edges_.size());
    for (std::uint32_t e = 0; e < edges_.size(); ++e) queue_[e] = e;
    head_ = 0;
    consistent = propagate();
  }
  Ending ending = Ending::Assigned;
  if (!consistent) {
    // A record without its entries cannot be replayed, so it is dropped. A failed replay leaves
    // the earlier record in place.
    if (!replaying) recorded_ = false;
    ending = budget_ == 0 ? Ending::Exhausted : Ending::Unassignable;
  } else if (!replaying) {
    // An empty trail means that every edge was consistent with the domains as given, which is what
    // propagate_from_changes builds on.
    recorded_first_unchanged_ = trail_.empty();
    recorded_after_first_ = masks_;
    trail_.clear();
    ending = record_steps(order);
  } else {
    // Reads the trail of the first propagation to find what it narrowed, so the trail is cleared
    // only afterwards.
    start_shadow();
    trail_.clear();
    ending = replay_steps(order);
  }
  // Replayed revisions are included, so the figure does not show how much work was saved;
  // replayed_ holds that part.
  spent_ = budget - budget_;
  if (ending == Ending::Exhausted) return base::unexpected(revision_error());
  return ending == Ending::Assigned;
}

}  // namespace velloran::arranger
