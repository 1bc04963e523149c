#include "arranger-core/accompaniment/section_arrangement/bass_repair.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <string_view>

#include <fmt/format.h>

#include "arranger-core/accompaniment/playability/bass_fretboard.hpp"
#include "arranger-core/accompaniment/section_arrangement/register_graph.hpp"

namespace velloran::arranger {

namespace {

// Candidate priorities: distances from the failure come first, then each
// note's present shift, then the fixed octave shifts.
constexpr std::uint64_t kCurrentPriority = std::numeric_limits<std::uint64_t>::max() - 1;
constexpr std::uint64_t kFixedPriority = std::numeric_limits<std::uint64_t>::max();
// The fixed octave shifts in candidate order.
constexpr std::array<std::int16_t, 5> kFixedShifts = {0, -12, 12, -24, 24};

struct Candidate {
  std::uint64_t priority = 0;
  std::int16_t shift = 0;
};

bool candidate_before(const Candidate& a, const Candidate& b) {
  if (a.priority != b.priority) return a.priority < b.priority;
  const int a_size = std::abs(a.shift);
  const int b_size = std::abs(b.shift);
  if (a_size != b_size) return a_size < b_size;
  return a.shift < b.shift;
}

int pitch_or_zero(const BassEvent& note) { return note.pitched ? note.pitch : 0; }

bool is_ornament_role(BassRole role) {
  return role == BassRole::PassingTone || role == BassRole::Approach ||
         role == BassRole::GhostNote;
}

std::uint64_t distance(std::size_t a, std::size_t b) { return a > b ? a - b : b - a; }

constexpr std::size_t kNoNode = std::numeric_limits<std::size_t>::max();
// No shift: a component whose editable notes have no one present shift.
constexpr std::int32_t kMixedShift = std::numeric_limits<std::int32_t>::max();

struct Node {
  CanonicalNote canonical;
  SourceBass* source = nullptr;
  const BassEvent* written = nullptr;
  int written_pitch = 0;  // 0 for an unpitched written note
};

// What the shift rules ask of a component's written notes.
struct ComponentFacts {
  int lowest_written = 0;
  int highest_written = 0;
  bool editable = true;  // every note's source is editable
};

// Numbers every slot of every source, sources in key order, so that slot
// order is (source key, note index) order.
struct SlotNumbers {
  // source key -> (its first slot, its slot count)
  std::map<std::string_view, std::pair<std::size_t, std::size_t>> sources;
  std::size_t count = 0;

  explicit SlotNumbers(const SourceBassMap& map) {
    for (const auto& [key, source] : map) {
      sources.emplace(key, std::pair{count, source.written.size()});
      count += source.written.size();
    }
  }
  // Neighbouring notes mostly name one source: the last one found is asked
  // first.
  std::optional<std::size_t> of(const std::string& key, std::uint64_t index) {
    if (last == sources.end() || last->first != key) last = sources.find(key);
    if (last == sources.end() || index >= last->second.second) return std::nullopt;
    return last->second.first + index;
  }

 private:
  using Map = std::map<std::string_view, std::pair<std::size_t, std::size_t>>;
  Map::const_iterator last = sources.end();
};

}  // namespace

struct RepairLayouts::Layout {
  std::vector<Node> nodes;
  std::vector<std::optional<std::size_t>> node_of_note;
  RegisterComponents parts;
  std::vector<ComponentFacts> facts;
  RegisterSolver solver;
  // The written note and realized slot of every note of every piece, pieces
  // ending at `piece_ends`, for the contour check.
  std::vector<std::pair<const BassEvent*, const std::optional<BassEvent>*>> piece_notes;
  std::vector<std::size_t> piece_ends;
  // Each realized slot's places in `piece_notes`, sorted by slot address.
  std::vector<std::pair<const std::optional<BassEvent>*, std::size_t>> places;
  // The unforced domains of the calls without projections, for one
  // realization (tracking generation) and register flag; the components
  // that have no shift.
  bool plain_built = false;
  std::uint64_t plain_generation = 0;
  bool plain_free_register = false;
  RegisterOrder plain_order;  // sorted
  std::vector<std::size_t> plain_empty;
  // Each component's priority and shifts, the shifts of component c at
  // plain_values[plain_starts[c] .. plain_starts[c + 1]).
  std::vector<std::uint64_t> plain_priorities;
  std::vector<std::int16_t> plain_values;
  std::vector<std::size_t> plain_starts;
  bool solver_holds_plain = false;  // the solver's domains are the plain ones
  std::vector<bool> own_domain;     // for a call that lays out its own domains
  // What a call writes back outside its projected components, for one
  // realization (tracking generation) and gate budget: each component's one present
  // shift over its editable notes (kMixedShift where they differ or one is
  // unpitched), and whether the full write-back must run (some editable
  // note's present gate is refused, or its slot is empty).
  bool writeback_known = false;
  std::uint64_t writeback_generation = 0;
  std::uint64_t writeback_budget = 0;
  bool writeback_full = false;
  std::vector<std::int32_t> present_shifts;
  // Reused by every repair call on this layout.
  std::vector<const std::vector<ProjectedNote>*> projections_of_node;
  bool projections_held = false;  // some entry above may be set
  // The components with a node above set, flagged and listed.
  std::vector<std::uint8_t> projected_component;
  std::vector<std::size_t> projected_components;
  std::vector<Candidate> candidates;
  RegisterDomain accepted;
  RegisterOrder order;
};

RepairLayouts::RepairLayouts() = default;
RepairLayouts::~RepairLayouts() = default;

void RepairLayouts::track(std::span<const MappedNote> notes,
                          std::span<const TechniqueSegment> pieces) {
  std::vector<std::string> sources;
  std::vector<Played> played;
  played.reserve(notes.size());
  const std::string* last = nullptr;
  std::size_t number = 0;
  for (const MappedNote& note : notes) {
    if (last == nullptr || *last != note.source) {
      last = &note.source;
      number = static_cast<std::size_t>(std::ranges::find(sources, note.source) - sources.begin());
      if (number == sources.size()) sources.push_back(note.source);
    }
    played.push_back({number, note.index, note.note.pitched && note.note.velocity > 0});
  }
  if (played == played_ && sources == sources_ && std::ranges::equal(pieces, pieces_)) {
    track_unchanged();
    return;
  }
  ++generation_;
  entries.clear();
  sources_ = std::move(sources);
  played_ = std::move(played);
  pieces_.assign(pieces.begin(), pieces.end());
}

void RepairLayouts::track_unchanged() {
  ++generation_;
  // Omit sets seldom recur: keep only the layout without omissions.
  std::erase_if(entries, [](const auto& entry) { return !entry.first.empty(); });
}

namespace {

RepairLayouts::Layout& layout_for(RepairLayouts& layouts, SourceBassMap& sources,
                                  std::span<const MappedNote> notes,
                                  std::span<const TechniqueSegment> segments,
                                  const std::set<CanonicalNote>& omit) {
  for (auto& [key, kept] : layouts.entries) {
    if (key == omit) return *kept;
  }
  auto layout = std::make_unique<RepairLayouts::Layout>();
  // Nodes: the distinct canonical notes the segments perform, numbered in
  // (source key, note index) order.
  SlotNumbers slots(sources);
  std::vector<std::optional<std::size_t>> slot_of_note(notes.size());
  for (std::size_t n = 0; n < notes.size(); ++n) {
    slot_of_note[n] = slots.of(notes[n].source, notes[n].index);
  }
  std::vector<std::pair<const BassEvent*, const std::optional<BassEvent>*>> slot_notes;
  for (const auto& [key, source] : sources) {
    for (std::size_t i = 0; i < source.written.size(); ++i) {
      slot_notes.emplace_back(&source.written[i], &source.realized.at(i));
    }
  }
  for (const auto& segment : segments) {
    for (const std::size_t n : segment.notes) {
      if (!slot_of_note[n]) base::panic("a performed note is a slot of its source");
      layout->piece_notes.push_back(slot_notes[*slot_of_note[n]]);
    }
    layout->piece_ends.push_back(layout->piece_notes.size());
  }
  for (std::size_t i = 0; i < layout->piece_notes.size(); ++i) {
    layout->places.emplace_back(layout->piece_notes[i].second, i);
  }
  std::ranges::sort(layout->places);
  std::vector<bool> omitted_slot(slots.count, false);
  for (const auto& note : omit) {
    if (const auto slot = slots.of(note.source, note.index)) omitted_slot[*slot] = true;
  }
  std::vector<std::size_t> node_of_slot(slots.count, kNoNode);
  for (const auto& segment : segments) {
    for (const std::size_t n : segment.notes) {
      const BassEvent& played = notes[n].note;
      if (!played.pitched || played.velocity == 0) continue;
      if (!slot_of_note[n]) base::panic("a performed note is a slot of its source");
      if (!omitted_slot[*slot_of_note[n]]) node_of_slot[*slot_of_note[n]] = 0;
    }
  }
  std::vector<Node>& nodes = layout->nodes;
  for (std::size_t slot = 0; slot < slots.count; ++slot) {
    if (node_of_slot[slot] == kNoNode) continue;
    node_of_slot[slot] = nodes.size();
    nodes.push_back({});
  }
  std::vector<std::optional<std::size_t>>& node_of_note = layout->node_of_note;
  node_of_note.resize(notes.size());
  for (std::size_t n = 0; n < notes.size(); ++n) {
    if (!slot_of_note[n]) continue;
    const std::size_t node = node_of_slot[*slot_of_note[n]];
    if (node == kNoNode) continue;
    node_of_note[n] = node;
    Node& entry = nodes[node];
    if (entry.source != nullptr) continue;
    SourceBass& source = sources.at(notes[n].source);
    entry.canonical = notes[n].canonical();
    entry.source = &source;
    entry.written = &source.written.at(notes[n].index);
    entry.written_pitch = pitch_or_zero(*entry.written);
  }

  std::vector<const BassEvent*> written_of_note(notes.size(), nullptr);
  const auto omitted_note = std::make_unique<bool[]>(notes.size());
  for (std::size_t n = 0; n < notes.size(); ++n) {
    if (node_of_note[n]) written_of_note[n] = nodes[*node_of_note[n]].written;
    if (slot_of_note[n]) omitted_note[n] = omitted_slot[*slot_of_note[n]];
  }
  layout->parts =
      register_components(nodes.size(), segments, node_of_note, written_of_note,
                          std::span<const bool>(omitted_note.get(), notes.size()));
  const std::vector<RegisterEdge> edges =
      register_edges(segments, node_of_note, layout->parts.component_of_node, written_of_note);
  layout->solver.prepare(edges, layout->parts.components.size());
  for (const RegisterComponent& component : layout->parts.components) {
    ComponentFacts facts{.lowest_written = std::numeric_limits<int>::max(),
                         .highest_written = std::numeric_limits<int>::min()};
    for (const std::size_t m : component.nodes) {
      facts.lowest_written = std::min(facts.lowest_written, nodes[m].written_pitch);
      facts.highest_written = std::max(facts.highest_written, nodes[m].written_pitch);
      facts.editable = facts.editable && nodes[m].source->editable;
    }
    layout->facts.push_back(facts);
  }

  layouts.entries.emplace_back(omit, std::move(layout));
  return *layouts.entries.back().second;
}

// contour_preserved over the layout's pieces, without looking the notes up.
bool pieces_keep_contour(const RepairLayouts::Layout& layout) {
  std::size_t begin = 0;
  for (const std::size_t end : layout.piece_ends) {
    const BassEvent* prev_written = nullptr;
    const BassEvent* prev_realized = nullptr;
    for (std::size_t i = begin; i < end; ++i) {
      const auto& [written, slot] = layout.piece_notes[i];
      if (!*slot) continue;
      if (prev_written != nullptr &&
          !keeps_contour(*prev_written, *prev_realized, *written, **slot)) {
        return false;
      }
      prev_written = written;
      prev_realized = &**slot;
    }
    begin = end;
  }
  return true;
}

// pieces_keep_contour after a call that changed only the undo's slots,
// starting from a realization that keeps the contour: only the neighbour
// pairs with a changed note at either end, or omitted between them, can
// have changed.
bool changed_slots_keep_contour(const RepairLayouts::Layout& layout, const RepairUndo& undo) {
  const auto& notes = layout.piece_notes;
  const auto around = [&](const std::optional<BassEvent>* slot) {
    auto place = std::ranges::lower_bound(layout.places, std::pair(slot, std::size_t{0}));
    for (; place != layout.places.end() && place->first == slot; ++place) {
      const std::size_t at = place->second;
      const auto end_of_piece = std::ranges::upper_bound(layout.piece_ends, at);
      const std::size_t begin =
          end_of_piece == layout.piece_ends.begin() ? 0 : *std::prev(end_of_piece);
      const std::size_t end = *end_of_piece;
      std::optional<std::size_t> prev;
      for (std::size_t i = at; i > begin; --i) {
        if (*notes[i - 1].second) {
          prev = i - 1;
          break;
        }
      }
      std::optional<std::size_t> next;
      for (std::size_t i = at + 1; i < end; ++i) {
        if (*notes[i].second) {
          next = i;
          break;
        }
      }
      const auto keeps = [&](std::size_t a, std::size_t b) {
        return keeps_contour(*notes[a].first, **notes[a].second, *notes[b].first,
                             **notes[b].second);
      };
      if (*notes[at].second) {
        if (prev && !keeps(*prev, at)) return false;
        if (next && !keeps(at, *next)) return false;
      } else if (prev && next && !keeps(*prev, *next)) {
        return false;
      }
    }
    return true;
  };
  for (const auto& note : undo.notes) {
    if (!around(note.slot)) return false;
  }
  for (const auto& [slot, note] : undo.omitted) {
    if (!around(slot)) return false;
  }
  return true;
}

// The write-back facts of the realization as it stands (see Layout).
void learn_plain_writeback(RepairLayouts::Layout& layout, std::uint64_t generation,
                           std::uint64_t budget) {
  layout.writeback_full = false;
  layout.present_shifts.assign(layout.parts.components.size(), 0);
  for (std::size_t c = 0; c < layout.parts.components.size(); ++c) {
    std::optional<std::int32_t> shift;
    for (const std::size_t m : layout.parts.components[c].nodes) {
      const Node& node = layout.nodes[m];
      if (!node.source->editable) continue;
      const auto& slot = node.source->realized.at(node.canonical.index);
      if (!slot || slot->duration < shortest_admitted_gate(node.written->duration, budget)) {
        layout.writeback_full = true;
      }
      const std::int32_t present = slot && slot->pitched
                                       ? std::int32_t{slot->pitch} - node.written_pitch
                                       : kMixedShift;
      if (!shift) shift = present;
      if (*shift != present) shift = kMixedShift;
    }
    layout.present_shifts[c] = shift.value_or(0);
  }
  layout.writeback_known = true;
  layout.writeback_generation = generation;
  layout.writeback_budget = budget;
}

// The first component from `from` on that a call with shared layouts must
// write back: one that moves from its present shift or has projected notes.
// A tight loop of its own: most calls move a handful of components.
std::size_t next_to_write(const RepairLayouts::Layout& layout, std::size_t from) {
  const std::size_t count = layout.parts.components.size();
  for (std::size_t c = from; c < count; ++c) {
    if (layout.present_shifts[c] != layout.solver.assigned_value(c) ||
        layout.projected_component[c] != 0) {
      return c;
    }
  }
  return count;
}

}  // namespace

void RepairUndo::restore() {
  for (auto it = omitted.rbegin(); it != omitted.rend(); ++it) *it->first = std::move(it->second);
  for (auto it = notes.rbegin(); it != notes.rend(); ++it) {
    BassEvent& note = **it->slot;
    note.pitched = it->pitched;
    note.pitch = it->pitch;
    note.duration = it->duration;
  }
  omitted.clear();
  notes.clear();
}

base::Result<sequencer::MeterClock, GenerationError> planning_meter_clock(
    const sequencer::Song& song) {
  auto clock = sequencer::build_meter_clock(song.time_signature, song.ticks_per_quarter,
                                            song.length_ticks, song.meter_points, 0);
  if (!clock) {
    return base::unexpected(GenerationError::options(
        sequencer::SongError::model(clock.error().display()).display()));
  }
  return std::move(clock).value();
}

base::Result<std::set<CanonicalNote>, GenerationError> metrical_note_ids(
    const sequencer::MeterClock& clock, std::span<const MappedNote> notes) {
  std::set<CanonicalNote> metrical;
  for (const auto& note : notes) {
    const auto position = sequencer::locate_clock_position(clock, note.note.start);
    if (!position) return base::unexpected(GenerationError::options(position.error().display()));
    const std::uint64_t beat = position->unit_ticks;
    const std::uint64_t offset = beat == 0 ? 0 : position->offset_ticks % beat;
    if (offset == 0) metrical.insert(note.canonical());
  }
  return metrical;
}

bool is_weak_ornament(const SourceBassMap& sources, const std::set<CanonicalNote>& metrical,
                      const CanonicalNote& note) {
  const SourceBass& source = source_of(sources, note.source);
  if (!source.editable || metrical.contains(note)) return false;
  const BassEvent& written = source.written.at(note.index);
  return !written.required && is_ornament_role(written.role);
}

base::Result<bool, GenerationError> repair_source_bass(const sequencer::Song& song,
                                                       SourceBassMap& sources,
                                                       std::span<const MappedNote> notes,
                                                       const RepairRequest& request) {
  if (!request.omit.empty()) {
    std::set<CanonicalNote> own_metrical;
    if (request.metrical == nullptr) {
      const auto clock = VL_TRY(planning_meter_clock(song));
      own_metrical = VL_TRY(metrical_note_ids(clock, notes));
    }
    const auto& metrical = request.metrical != nullptr ? *request.metrical : own_metrical;
    for (const auto& note : request.omit) {
      if (!is_weak_ornament(sources, metrical, note)) {
        return base::unexpected(GenerationError::options(
            "canonical repair attempted to omit a required or metrical bass attack"));
      }
    }
  }

  RepairLayouts own_layouts;
  RepairLayouts::Layout& layout =
      layout_for(request.layouts != nullptr ? *request.layouts : own_layouts, sources, notes,
                 request.segments, request.omit);
  const std::vector<Node>& nodes = layout.nodes;
  const RegisterComponents& parts = layout.parts;
  // Nodes and the projection map both run in canonical order.
  auto& projections_of_node = layout.projections_of_node;
  auto& projected_component = layout.projected_component;
  if (layout.projections_held || projections_of_node.size() != nodes.size()) {
    projections_of_node.assign(nodes.size(), nullptr);
    layout.projections_held = false;
  }
  for (const std::size_t c : layout.projected_components) projected_component[c] = 0;
  layout.projected_components.clear();
  projected_component.resize(parts.components.size(), 0);
  if (request.projections != nullptr) {
    layout.projections_held = true;
    auto entry = request.projections->begin();
    for (std::size_t m = 0; m < nodes.size() && entry != request.projections->end(); ++m) {
      while (entry != request.projections->end() && entry->first < nodes[m].canonical) ++entry;
      if (entry != request.projections->end() && entry->first == nodes[m].canonical) {
        projections_of_node[m] = &entry->second;
        const std::size_t c = parts.component_of_node[m];
        if (projected_component[c] == 0) {
          projected_component[c] = 1;
          layout.projected_components.push_back(c);
        }
      }
    }
  }
  std::optional<std::size_t> forced_component;
  if (request.forced_note) {
    if (*request.forced_note >= notes.size()) base::panic("a forced note is a performed note");
    if (const auto node = layout.node_of_note[*request.forced_note]) {
      forced_component = parts.component_of_node[*node];
    }
  }

  RegisterSolver& solver = layout.solver;
  std::vector<Candidate>& candidates = layout.candidates;
  RegisterDomain& accepted = layout.accepted;
  // The shifts of component c into `accepted`, the forced shift alone when
  // `forced` is set, the projected ones offered first when `projected` is;
  // gives the priority of its first candidate.
  const auto component_domain = [&](std::size_t c, bool forced, bool projected) {
    const auto& members = parts.components[c].nodes;
    candidates.clear();
    // The one shift that every note's realization already has, if any.
    std::optional<int> present_shift;
    bool one_present_shift = true;
    for (const std::size_t m : members) {
      const int written = nodes[m].written_pitch;
      if (const auto* entries = projected ? projections_of_node[m] : nullptr) {
        for (const auto& entry : *entries) {
          candidates.push_back({distance(entry.performed, request.failure_position),
                                static_cast<std::int16_t>(entry.pitch - written)});
        }
      }
      const auto& realized = nodes[m].source->realized.at(nodes[m].canonical.index);
      if (realized) {
        candidates.push_back(
            {kCurrentPriority, static_cast<std::int16_t>(pitch_or_zero(*realized) - written)});
      }
      if (!realized || !realized->pitched) {
        one_present_shift = false;
      } else if (!present_shift) {
        present_shift = realized->pitch - written;
      } else if (*present_shift != realized->pitch - written) {
        one_present_shift = false;
      }
    }
    // The ordering is total over (priority, shift), so candidates that
    // compare equal are identical and need no stable sort. The fixed shifts
    // sort last and are offered in order after the others.
    std::ranges::sort(candidates, candidate_before);
    const std::uint64_t priority = candidates.empty() ? kFixedPriority : candidates.front().priority;

    // A shift keeps every note within the bass range only within these 28
    // shifts, so a bit per shift marks the ones taken.
    const ComponentFacts& facts = layout.facts[c];
    const int lowest_shift = kLowestBassPitch - facts.lowest_written;
    const int highest_shift = kHighestBassPitch - facts.highest_written;
    std::uint32_t taken = 0;
    accepted.clear();
    const auto offer = [&](std::int16_t s) {
      if (s < lowest_shift || s > highest_shift) return;
      const std::uint32_t bit = std::uint32_t{1} << (s - lowest_shift);
      if ((taken & bit) != 0) return;
      if (s != 0 && !facts.editable) return;
      if (!request.free_register && !(one_present_shift && present_shift == s)) return;
      taken |= bit;
      accepted.push_back(s);
    };
    if (forced) {
      offer(request.forced_shift);
    } else {
      for (const auto& candidate : candidates) offer(candidate.shift);
      for (const auto shift : kFixedShifts) offer(shift);
    }
    return priority;
  };

  // A call without projections depends on the realization only through the
  // present shifts, the same for every call until the layouts are tracked
  // again: the unforced domains are built once, and a forced note narrows
  // its component to the forced shift (which its domain holds when it fits).
  // A call with projections and no forced note differs from those domains
  // only in the components with projected notes (their candidates and
  // priority); it takes the others from the shared layouts' plain domains.
  const bool plain = request.projections == nullptr;
  const bool from_plain = plain || (!request.forced_note && request.layouts != nullptr);
  const std::uint64_t generation =
      request.layouts != nullptr ? request.layouts->generation() : 0;
  if (from_plain && !(layout.plain_built && layout.plain_generation == generation &&
                      layout.plain_free_register == request.free_register)) {
    layout.plain_built = false;
    layout.solver_holds_plain = false;
    layout.plain_order.clear();
    layout.plain_empty.clear();
    layout.plain_priorities.clear();
    layout.plain_values.clear();
    layout.plain_starts.assign(1, 0);
    for (std::size_t c = 0; c < parts.components.size(); ++c) {
      const std::uint64_t priority = component_domain(c, false, false);
      layout.plain_priorities.push_back(priority);
      layout.plain_order.emplace_back(priority, c);
      if (accepted.empty()) layout.plain_empty.push_back(c);
      layout.plain_values.insert(layout.plain_values.end(), accepted.begin(), accepted.end());
      layout.plain_starts.push_back(layout.plain_values.size());
    }
    // Without projections every priority is the same and the order is
    // mostly sorted already. Its (priority, component) pairs are distinct,
    // so it sorts to one order whenever it is sorted.
    if (!std::ranges::is_sorted(layout.plain_order)) std::ranges::sort(layout.plain_order);
    layout.plain_built = true;
    layout.plain_generation = generation;
    layout.plain_free_register = request.free_register;
  }
  const auto plain_domain = [&](std::size_t c) {
    return std::span<const std::int16_t>(layout.plain_values)
        .subspan(layout.plain_starts[c], layout.plain_starts[c + 1] - layout.plain_starts[c]);
  };
  const auto add_domain = [&](std::span<const std::int16_t> values) {
    // Every accepted shift keeps each note within the bass range, so the
    // values lie within 28 of each other.
    if (!solver.add_domain(values)) base::panic("a component's shifts span the bass range");
  };
  bool narrowed = false;
  if (plain) {
    for (const std::size_t c : layout.plain_empty) {
      if (forced_component != c) return false;
    }
    if (!layout.solver_holds_plain) {
      solver.clear_domains();
      for (std::size_t c = 0; c < parts.components.size(); ++c) add_domain(plain_domain(c));
      layout.solver_holds_plain = true;
    }
    solver.restore_domains();
    narrowed = !forced_component;
    if (forced_component) {
      component_domain(*forced_component, true, false);
      if (accepted.empty()) return false;
      narrowed = solver.narrow_domain(*forced_component, request.forced_shift);
    }
  }
  if (!narrowed) {
    // Projections, or a forced shift the unforced domain lacks: the domains
    // are laid out for this call, the plain ones where they serve.
    layout.solver_holds_plain = false;
    solver.clear_domains();
    layout.order.clear();
    auto& own = layout.own_domain;
    own.assign(parts.components.size(), !from_plain);
    if (from_plain) {
      if (forced_component) own[*forced_component] = true;
      for (const std::size_t c : layout.projected_components) own[c] = true;
    }
    for (std::size_t c = 0; c < parts.components.size(); ++c) {
      if (!own[c]) {
        if (plain_domain(c).empty()) return false;
        layout.order.emplace_back(layout.plain_priorities[c], c);
        add_domain(plain_domain(c));
        continue;
      }
      layout.order.emplace_back(component_domain(c, false, true), c);
      if (forced_component == c) component_domain(c, true, true);
      if (accepted.empty()) return false;
      add_domain(accepted);
    }
  }
  RegisterOrder& order = narrowed ? layout.plain_order : layout.order;
  if (!narrowed && !std::ranges::is_sorted(order)) std::ranges::sort(order);
  if (!VL_TRY(solver.solve(order))) return false;

  // The calls of one generation start from one realization: its contour is
  // checked once, so that a call needs to check only what it changed.
  const bool incremental = request.layouts != nullptr && request.undo != nullptr &&
                           request.undo->notes.empty() && request.undo->omitted.empty();
  if (incremental &&
      !(request.layouts->start_contour &&
        request.layouts->start_contour->generation == generation)) {
    request.layouts->start_contour =
        RepairLayouts::StartContour{generation, pieces_keep_contour(layout)};
  }

  bool changed = false;
  const std::uint64_t budget = bass_gate_budget(song);
  // A component without projected notes keeps every gate, so its gate
  // checks pass or fail with the realization alone: where they pass for
  // every component, the calls of one generation write back only the
  // components that move or follow a projection. (A call without shared
  // layouts and an undo log, through which the search puts each call's
  // changes back before the next, walks them all.)
  const bool shared = request.layouts != nullptr && request.undo != nullptr;
  if (shared && !(layout.writeback_known && layout.writeback_generation == generation &&
                  layout.writeback_budget == budget)) {
    learn_plain_writeback(layout, generation, budget);
  }
  const bool fast_writeback = shared && !layout.writeback_full;
  const std::size_t component_count = parts.components.size();
  for (std::size_t c = fast_writeback ? next_to_write(layout, 0) : 0; c < component_count;
       c = fast_writeback ? next_to_write(layout, c + 1) : c + 1) {
    const std::int16_t s = solver.assigned_value(c);
    for (const std::size_t m : parts.components[c].nodes) {
      const Node& node = nodes[m];
      const auto* projections = projections_of_node[m];
      if (!node.source->editable) continue;
      auto& slot = node.source->realized.at(node.canonical.index);
      if (!slot) base::panic("a register node is a performed, present note");
      BassEvent& realized = *slot;
      const auto pitch = static_cast<std::uint8_t>(node.written_pitch + s);
      std::uint64_t gate = realized.duration;
      if (const auto* entries = projections; entries && !entries->empty()) {
        gate = std::ranges::min(*entries, {}, &ProjectedNote::gate).gate;
      }
      if (gate < shortest_admitted_gate(node.written->duration, budget)) {
        return base::unexpected(GenerationError::options(
            fmt::format("source {} note {} would exceed its original active-clock gate budget",
                        node.canonical.source, node.canonical.index)));
      }
      if (!(realized.pitched && realized.pitch == pitch && realized.duration == gate)) {
        changed = true;
        if (request.undo != nullptr) {
          request.undo->notes.push_back(
              {&slot, realized.pitched, realized.pitch, realized.duration});
        }
      }
      realized.pitched = true;
      realized.pitch = pitch;
      realized.duration = gate;
    }
  }

  for (const auto& note : request.omit) {
    auto& slot = sources.at(note.source).realized.at(note.index);
    if (!slot) continue;
    if (slot->required || !is_ornament_role(slot->role)) {
      return base::unexpected(
          GenerationError::options("canonical repair attempted to omit a required note"));
    }
    if (request.undo != nullptr) request.undo->omitted.emplace_back(&slot, std::move(*slot));
    slot.reset();
    changed = true;
  }

  if (!changed) return false;
  if (incremental && request.layouts->start_contour->keeps) {
    return changed_slots_keep_contour(layout, *request.undo);
  }
  return pieces_keep_contour(layout);
}

}  // namespace velloran::arranger
