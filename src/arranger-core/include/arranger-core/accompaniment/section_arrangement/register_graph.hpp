#pragma once

// Octave moves of canonical source notes that keep the written contour in
// every linked copy at once. Notes that must move together form register
// components; consecutive performed notes bound the difference of their
// components' transpositions; one transposition per component is chosen by
// arc consistency and ordered value trials within a fixed revision budget.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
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

// The same with the adjacency built by the caller. Domains of distinct
// values within 64 consecutive shifts are solved packed (RegisterSolver),
// any others as lists; both give the same domains, result and revisions.
base::Result<bool, GenerationError> solve_register_graph(
    std::vector<RegisterDomain>& domains, std::span<const RegisterEdge> edges,
    const std::vector<std::vector<std::size_t>>& adjacency, const RegisterOrder& order);

// The list form, for any domains (repeated values, any spread), with the
// budget given; `revisions` receives the revisions spent.
base::Result<bool, GenerationError> solve_register_lists(
    std::vector<RegisterDomain>& domains, std::span<const RegisterEdge> edges,
    const std::vector<std::vector<std::size_t>>& adjacency, const RegisterOrder& order,
    std::uint64_t budget, std::uint64_t& revisions);

// The solver over packed domains: each domain holds distinct values within
// 64 consecutive shifts, so it is a bit mask over its lowest value and a
// revision is a few mask operations. Same queue order, revisions and
// results as the list form. Its buffers outlive a solve, so solving one
// graph again with other domains allocates nothing.
//
// Solving one graph again with a few domains changed replays the last
// recorded solve where nothing it read has changed. The full run is
// deterministic: an entry of the assignment order reads only the domains
// of its component and of the ends of the edges its trials take (failed
// trials included), so with those domains as recorded (and the budget left
// for its revisions) it takes the same edges and leaves the same domains.
// Such an entry is replayed by writing its recorded changes and counting
// its recorded revisions; the entries that read a component whose domain
// differs from the recorded one run in full, found through the recorded
// readers of each differing component, and the stretches between them are
// replayed in one go (where the budget cannot cover a stretch, the entry at
// which it runs out runs in full). When the recorded first propagation
// changed nothing, every edge was consistent with the recorded domains, so
// in the pass over all edges only the edges at a changed or narrowed
// component are revised and the others counted; edges queued again are
// then taken in full. Anything else (another order, many changed domains,
// no record, an adjacency other than register_adjacency's) runs in full and
// is recorded.
class RegisterSolver {
 public:
  // The graph: its edges and each component's edges; only an adjacency
  // equal to register_adjacency's lets a later solve replay.
  void prepare(std::span<const RegisterEdge> edges,
               const std::vector<std::vector<std::size_t>>& adjacency);
  // The same with register_adjacency built here.
  void prepare(std::span<const RegisterEdge> edges, std::size_t component_count);

  // Domains, one per component in component order, values in trial order.
  void clear_domains();
  // False, adding nothing, when the values repeat or spread over 64 or more.
  bool add_domain(std::span<const std::int16_t> values);
  std::size_t domain_count() const { return bases_.size(); }
  // Solves that follow start from the domains as added, except that
  // `narrow_domain` leaves one of its values to a component (false, changing
  // nothing, when its list lacks the value) until `restore_domains`.
  bool narrow_domain(std::size_t component, std::int16_t value);
  void restore_domains();

  base::Result<bool, GenerationError> solve(const RegisterOrder& order,
                                            std::uint64_t budget = kRegisterRevisionBudget);

  // The component's domain as it stands, in trial order.
  RegisterDomain domain(std::size_t component) const;
  // The one value of a domain that holds exactly one (every domain after a
  // successful solve).
  std::int16_t assigned_value(std::size_t component) const {
    const std::uint64_t mask = masks_[component];
    if (!std::has_single_bit(mask)) base::panic("an assigned register domain holds one value");
    return static_cast<std::int16_t>(bases_[component] + std::countr_zero(mask));
  }
  // Revisions the last solve spent, and how many of them were replayed.
  std::uint64_t revisions() const { return spent_; }
  std::uint64_t replayed_revisions() const { return replayed_; }

 private:
  struct Edge {
    std::uint32_t first = 0;
    std::uint32_t second = 0;
    std::int16_t written = 0;
    std::int16_t lowest = 0;
    std::int16_t highest = 0;
  };
  struct Saved {
    std::uint32_t component = 0;
    std::uint64_t mask = 0;
  };
  enum class Ending : std::uint8_t { Assigned, Unassignable, Exhausted };

  void lay_out(std::span<const RegisterEdge> edges,
               const std::vector<std::vector<std::size_t>>& adjacency);
  bool take_edge(const Edge& edge);
  template <bool kCollect>
  bool propagate_queue();
  bool propagate() { return propagate_queue<false>(); }
  bool revise(std::uint32_t revised, std::uint32_t other, std::int32_t from, std::int32_t to);
  std::uint64_t supported(std::uint32_t revised, std::uint32_t other, std::int32_t from,
                          std::int32_t to) const;
  bool stop();
  std::uint32_t degree(std::size_t component) const {
    return adjacency_start_[component + 1] - adjacency_start_[component];
  }
  std::uint32_t component_at(const RegisterOrder& order, std::size_t step) const;
  template <bool kCollect>
  Ending run_step(std::uint32_t component);
  bool can_replay(const RegisterOrder& order);
  bool propagate_from_changes();
  void record_start(const RegisterOrder& order);
  Ending record_steps(const RegisterOrder& order);
  void record_readers();
  void start_shadow();
  void refresh_dirty(std::uint32_t component, std::uint32_t from_step);
  void watch(std::uint32_t component, std::uint32_t from_step);
  std::uint32_t next_affected(std::uint32_t from_step);
  std::uint32_t replay_stretch(std::uint32_t from_step, std::uint32_t to_step);
  Ending replay_steps(const RegisterOrder& order);

  std::vector<Edge> edges_;
  std::vector<std::uint32_t> adjacency_start_;
  std::vector<std::uint32_t> adjacency_;
  std::vector<std::int16_t> bases_;
  std::vector<std::uint64_t> masks_;          // during a solve
  std::vector<std::uint64_t> added_masks_;    // every value of each list
  std::vector<std::uint64_t> initial_masks_;  // where the next solve starts
  std::vector<std::uint32_t> values_start_;
  std::vector<std::int16_t> values_;
  // Components narrowed since the domains were added or restored.
  std::vector<std::uint32_t> narrowed_;
  // Set while the domains added since clear_domains were compared with the
  // recorded ones as they came; `differing_` lists those that differ.
  bool compared_ = false;
  std::vector<std::uint32_t> differing_;
  std::vector<std::uint32_t> queue_;
  std::size_t head_ = 0;
  std::vector<std::uint8_t> queued_;
  std::vector<Saved> trail_;
  std::uint64_t budget_ = 0;
  std::uint64_t spent_ = 0;
  std::uint64_t replayed_ = 0;

  // The recorded solve: its domains, order, first propagation and, per
  // entry of the order up to where it ended, the domains it left changed
  // (`log_`), the components it read and the revisions it spent (as
  // running totals); per component the entries that read it, ascending.
  bool replayable_ = false;
  bool recorded_ = false;
  bool recorded_first_unchanged_ = false;
  std::vector<std::int16_t> recorded_bases_;
  std::vector<std::uint64_t> recorded_initial_masks_;
  std::vector<std::uint32_t> recorded_values_start_;
  std::vector<std::int16_t> recorded_values_;
  std::vector<std::uint32_t> recorded_narrowed_;
  RegisterOrder recorded_order_;
  std::vector<std::uint64_t> recorded_after_first_;
  std::vector<std::uint32_t> log_start_;
  std::vector<Saved> log_;
  std::vector<std::uint32_t> reads_start_;
  std::vector<std::uint32_t> reads_;
  std::vector<std::uint64_t> spent_before_;
  std::vector<std::uint32_t> readers_start_;
  std::vector<std::uint32_t> readers_;
  // While recording: the edges the entry's trials took, and which
  // components its read list holds already.
  std::vector<std::uint32_t> step_edges_;
  std::vector<std::uint32_t> read_stamp_;
  // Replay: the recorded domains at the current entry, the components whose
  // values differ from the record, those whose domain differs now, and one
  // pending event per differing component at its next reader.
  std::vector<std::uint64_t> shadow_;
  std::vector<std::uint8_t> other_values_;
  std::vector<std::uint32_t> other_list_;
  std::vector<std::uint8_t> dirty_;
  std::vector<std::uint8_t> watched_;
  // A component's next edge (first pass) or next reading entry (replay),
  // `cursor` indexing adjacency_ or readers_; kept in heaps, earliest first.
  struct Event {
    std::uint32_t at = 0;
    std::uint32_t component = 0;
    std::uint32_t cursor = 0;
    static bool later(const Event& a, const Event& b) { return a.at > b.at; }
  };
  std::vector<Event> watches_;
  // The first pass from changes: its events, the components it narrowed.
  std::vector<Event> events_;
  std::vector<std::uint8_t> reduced_;
  std::vector<std::uint32_t> reduced_list_;
  // During the first pass from changes, edges after this one are still
  // queued by the pass itself.
  std::uint32_t swept_ = std::numeric_limits<std::uint32_t>::max();
};

}  // namespace velloran::arranger
