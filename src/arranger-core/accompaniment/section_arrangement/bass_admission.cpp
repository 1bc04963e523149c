/*
 * Settles which bass notes of each section are kept, at what pitch and gate, so that every
 * performed copy can be fingered, and writes the result back into the plans. A search runs twice,
 * first at the maximum tempo on the reference notes and then at the song's own tempo with the
 * pitches and omissions the first run chose. Each run pops a repair state, writes it into the
 * shared sources, checks the linked pieces and stacks repaired successors until one state passes
 * or a limit is reached. The touch is applied after both runs, and the plans are changed last.
 */
#include "arranger-core/accompaniment/section_arrangement/bass_admission.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <limits>
#include <map>
#include <ranges>
#include <string_view>

#include <fmt/format.h>

#include "arranger-core/accompaniment/generator_services.hpp"
#include "arranger-core/accompaniment/performance/bass_touch.hpp"
#include "arranger-core/accompaniment/performance/measure_plan.hpp"
#include "arranger-core/accompaniment/section_arrangement/bass_repair.hpp"
#include "arranger-core/accompaniment/section_arrangement/linked_group.hpp"
#include "base/text.hpp"
#include "rhythm-core/feel/seeded_noise.hpp"

namespace velloran::arranger {

namespace {

// Serves both as the ceiling for shifted starts and, in touch_spacing_map, as the shift of a note
// pair whose hand positions are not known.
constexpr std::uint64_t kMaxTicks = std::numeric_limits<std::uint64_t>::max();
// The order counts: among successors of equal rank the one pushed last pops first, so a later
// entry here is tried before an earlier one.
constexpr std::array<std::int16_t, 5> kProbeShifts = {-12, 12, -24, 24, 0};
constexpr std::size_t kOmittedIndicesShown = 16;

// Sources that fail this test are preserved. They still bound the pieces cut in
// cut_at_preserved_runs, but the probes pass over their notes.
bool is_editable_plan(const Accompaniment& plan) {
  return !plan.options.lock_bass && plan.style_manifest &&
         plan.style_manifest->catalog_recipe.has_value() &&
         plan.style_manifest->recipe_revision == 4;
}

// Editability is not asked for here: a plan without a style manifest is never repaired as
// editable, yet its bass can still be touched.
bool touches_bass(const Accompaniment& plan) {
  return !plan.options.lock_bass && !plan.options.skip_touch &&
         plan.options.bass_touch_mode != kBassTouchNone;
}

// A plan without a timbre counts as Finger.
BassTimbreKind plan_technique(const Accompaniment& plan) {
  return plan.timbre ? plan.timbre->bass.kind : BassTimbreKind::Finger;
}

bool is_pick(const BassEvent& note) { return note.articulation == BassArticulation::Pick; }

// The written note: onset, texts, pitch, accent, role, pick attack and
// velocity. The gate may differ, and so may the rest of the articulation,
// which the touch sets per clock (a connected Finger note turns Legato).
bool same_written_note(const BassEvent& a, const BassEvent& b) {
  // Pitches are compared only for pitched notes, so a leftover pitch value on two unpitched notes
  // does not make them differ.
  return a.start == b.start && a.chord == b.chord && a.section == b.section &&
         a.pitched == b.pitched && (!a.pitched || a.pitch == b.pitch) &&
         a.required == b.required && a.role == b.role && is_pick(a) == is_pick(b) &&
         a.velocity == b.velocity;
}

// Covers the note fields that a RepairChoice does not carry. apply_kept_choice relies on it to
// skip a slot, so a field left out here could stay stale in a slot from an earlier state.
bool same_but_pitch_and_gate(const BassEvent& a, const BassEvent& b) {
  return a.start == b.start && a.required == b.required && a.role == b.role &&
         a.articulation == b.articulation && a.energy == b.energy && a.velocity == b.velocity &&
         a.chord == b.chord && a.section == b.section;
}

std::uint64_t omitted_count(const RepairStateVector& state) {
  return static_cast<std::uint64_t>(
      std::ranges::count(state, kRepairOmitted, &RepairChoice::tag));
}

// The number of states is that of distinct visited ones, which can be lower than the evaluations
// counted against the limit. The reason is the latest one a failing piece gave.
GenerationError exhaustion(std::size_t states, const std::string& reason) {
  return GenerationError::locked_accompaniment(fmt::format(
      "source-canonical bass admission has no common witness after {} states (limit {}, "
      "frontier {}); {}",
      states, kBassRepairEvaluationLimit, kBassRepairFrontier, reason));
}

std::string quoted_list(const std::set<std::string>& keys) {
  std::vector<std::string> items;
  for (const auto& key : keys) items.push_back(base::debug_string(key));
  return base::debug_list(items);
}

// The performed notes of a state with what follows from them alone. A
// state whose slots keep their presence and pitch presence performs the
// same notes at the same ticks in the same pieces, so only the pitches and
// gates of its changed slots are written into the last state's notes.
struct Performed {
  // False while the members are being replaced, so that same_presence cannot match a half-built
  // set.
  bool built = false;
  RepairStateVector state;  // the state the notes perform
  std::vector<MappedNote> notes;
  std::set<CanonicalNote> metrical;
  TechniqueSplit split;
  std::vector<TechniqueSegment> pieces;
  // The performed copies of each slot of the state vector.
  std::vector<std::size_t> copies_start;
  // Slot k owns copies[copies_start[k]] up to, but not including, copies[copies_start[k + 1]]. An
  // omitted slot has an empty range.
  std::vector<std::size_t> copies;
  // The performed notes the last take_pitches_and_gates rewrote.
  std::vector<std::size_t> changed;

  // A counting sort of the performed notes by slot. With three slots and notes that belong to
  // slots 0, 2, 0, the counts become the starts 0, 2, 2, 3 and copies becomes 0, 2, 1: slot 0 owns
  // notes 0 and 2, slot 1 none, slot 2 note 1.
  void index_copies(const SourceBassMap& sources) {
    std::map<std::string_view, std::size_t> first_slot;
    std::size_t count = 0;
    for (const auto& [key, source] : sources) {
      // Slots are numbered in map order, then by index within the source. capture_repair_state
      // numbers them the same way, and the two must agree or a change would be written into the
      // wrong notes.
      first_slot.emplace(key, count);
      count += source.realized.size();
    }
    std::vector<std::size_t> slot_of(notes.size());
    copies_start.assign(count + 1, 0);
    auto found = first_slot.end();
    for (std::size_t n = 0; n < notes.size(); ++n) {
      // Looks the source up again only when it differs from the previous note's, since neighbours
      // often share one.
      if (found == first_slot.end() || found->first != notes[n].source) {
        found = first_slot.find(notes[n].source);
      }
      slot_of[n] = found->second + notes[n].index;
      // Counted one place to the right, so that the running sum below turns the counts into
      // starts.
      ++copies_start[slot_of[n] + 1];
    }
    for (std::size_t k = 0; k < count; ++k) copies_start[k + 1] += copies_start[k];
    copies.resize(notes.size());
    std::vector<std::size_t> next(copies_start.begin(), copies_start.end() - 1);
    for (std::size_t n = 0; n < notes.size(); ++n) copies[next[slot_of[n]]++] = n;
  }

  // Equal tags mean that each slot is still omitted, pitched or unpitched as before. Pitches and
  // gates may differ, and vectors of different length never match.
  bool same_presence(const RepairStateVector& other) const {
    return built && std::ranges::equal(state, other, {}, &RepairChoice::tag, &RepairChoice::tag);
  }

  // Call this only after same_presence has returned true for the same state. The tags then agree,
  // so the pitched flag needs no update and no note has to appear or vanish; metrical, split,
  // pieces and the copy index stay valid.
  void take_pitches_and_gates(const RepairStateVector& other) {
    changed.clear();
    for (std::size_t k = 0; k < other.size(); ++k) {
      if (state[k] == other[k]) continue;
      for (std::size_t i = copies_start[k]; i < copies_start[k + 1]; ++i) {
        changed.push_back(copies[i]);
        BassEvent& note = notes[copies[i]].note;
        // An unpitched note gets pitch 0, the same form choice_of and apply_kept_choice use.
        note.pitch = other[k].tag == kRepairKeptPitched ? other[k].pitch : 0;
        note.duration = other[k].gate;
      }
    }
    state = other;
  }
};

// What every piece's witness says about the canonical notes of one state.
struct Evaluation {
  // Gathered over all copies: one canonical note can be performed several times, so each key holds
  // a list of projections.
  ProjectionMap projections;
  std::set<CanonicalNote> omitted_editable;
  std::set<std::string> altered_preserved;
  HandPositionMap positions;
  // Both failures are indices into the performed notes, the lowest over all pieces.
  std::optional<std::size_t> strict_failure;
  std::optional<std::size_t> relaxed_failure;
  // One refused piece clears this. With no pieces at all it stays true, so a form without editable
  // notes is admitted at once.
  bool admitted = true;
};

// An empty value never replaces a kept one, so a piece without a failure leaves the minimum alone.
void keep_minimum(std::optional<std::size_t>& kept, const std::optional<std::size_t>& value) {
  if (value && (!kept || *value < *kept)) kept = value;
}

// Preserved notes in the middle of a long run belong to no piece. The probes use this to leave
// them out, as no check would look at them.
bool in_any_piece(const std::vector<TechniqueSegment>& pieces, std::size_t note) {
  return std::ranges::any_of(pieces, [&](const TechniqueSegment& piece) {
    return std::ranges::find(piece.notes, note) != piece.notes.end();
  });
}

}  // namespace

namespace {

// Fields that do not apply are zeroed, so two slots with the same meaning give equal choices and
// equal hashes. An omitted slot always reads as tag omitted, pitch 0, gate 0.
RepairChoice choice_of(const std::optional<BassEvent>& slot) {
  if (!slot) return {kRepairOmitted, 0, 0};
  if (slot->pitched) return {kRepairKeptPitched, slot->pitch, slot->duration};
  return {kRepairKeptUnpitched, 0, slot->duration};
}

void apply_kept_choice(std::optional<BassEvent>& slot, const BassEvent& written,
                       const RepairChoice& choice) {
  // Successive states differ in a few notes: a slot that already holds
  // what the choice makes of its written note is left as it is.
  const bool pitched = choice.tag == kRepairKeptPitched;
  if (slot && slot->pitched == pitched && slot->pitch == (pitched ? choice.pitch : 0) &&
      slot->duration == choice.gate && same_but_pitch_and_gate(*slot, written)) {
    return;
  }
  // Starts from the written note, not from the slot, so that anything else an earlier state left
  // in the slot is dropped.
  BassEvent note = written;
  note.pitched = pitched;
  note.pitch = pitched ? choice.pitch : 0;
  note.duration = choice.gate;
  slot = std::move(note);
}

}  // namespace

// Packs the slot from bit 16 up, the tag from bit 8 up and the pitch below them: slot 3 with pitch
// 40 gives 196608 + 256 times the tag + 40. The gate is added after one mixing round and mixed
// again, so it need not share those bits.
std::size_t RepairStateHash::slot_term(std::size_t slot, const RepairChoice& choice) noexcept {
  const std::uint64_t place = static_cast<std::uint64_t>(slot) << 16 |
                              static_cast<std::uint64_t>(choice.tag) << 8 | choice.pitch;
  return static_cast<std::size_t>(
      rhythm::splitmix64_finalize(rhythm::splitmix64_finalize(place) + choice.gate));
}

// Must stay a plain wrapping sum of slot terms. The tracker replaces one slot's term in it without
// rehashing the rest, and order still counts because each term includes its slot number.
std::size_t RepairStateHash::operator()(const RepairStateVector& state) const {
  std::size_t hash = 0;
  for (std::size_t k = 0; k < state.size(); ++k) hash += slot_term(k, state[k]);
  return hash;
}

// Compares a base state plus a list of edits with a full state, without building the edited
// vector. With five slots and edits at 1 and 3 it checks slot 0 against the base, slot 1 against
// its edit, slot 2 against the base, slot 3 against its edit and slot 4 against the base.
bool RepairStateEqual::operator()(const RepairStateEdit& a, const RepairStateVector& b) const {
  const RepairStateVector& base = *a.base;
  if (base.size() != b.size()) return false;
  std::size_t at = 0;
  for (const auto& [k, choice] : a.changes) {
    // The edits have to be in rising slot order without repeats; a list that breaks this, or runs
    // past the end, compares as unequal.
    if (k < at || k >= b.size()) return false;
    if (!std::equal(base.begin() + static_cast<std::ptrdiff_t>(at),
                    base.begin() + static_cast<std::ptrdiff_t>(k),
                    b.begin() + static_cast<std::ptrdiff_t>(at))) {
      return false;
    }
    if (b[k] != choice) return false;
    at = k + 1;
  }
  return std::equal(base.begin() + static_cast<std::ptrdiff_t>(at), base.end(),
                    b.begin() + static_cast<std::ptrdiff_t>(at));
}

// The vector holds one choice per realized slot, with no keys. It only has meaning for sources
// with the same keys and slot counts.
RepairStateVector capture_repair_state(const SourceBassMap& sources) {
  RepairStateVector state;
  std::size_t slots = 0;
  for (const auto& [key, source] : sources) slots += source.realized.size();
  state.reserve(slots);
  for (const auto& [key, source] : sources) {
    for (const auto& slot : source.realized) state.push_back(choice_of(slot));
  }
  return state;
}

// Inverse of capture_repair_state. A state that is too short throws from at(), one that is too
// long panics after the loop, and a kept choice for a slot without a written note throws as well.
void apply_repair_state(SourceBassMap& sources, const RepairStateVector& state) {
  std::size_t next = 0;
  for (auto& [key, source] : sources) {
    for (std::size_t i = 0; i < source.realized.size(); ++i) {
      const RepairChoice& choice = state.at(next++);
      if (choice.tag == kRepairOmitted) {
        source.realized[i].reset();
      } else {
        apply_kept_choice(source.realized[i], source.written.at(i), choice);
      }
    }
  }
  if (next != state.size()) base::panic("a repair state covers every realized slot");
}

std::uint64_t repair_cost(const SourceBassMap& sources) {
  std::uint64_t cost = 0;
  for (const auto& [key, source] : sources) {
    // Slots beyond the written notes cost nothing, in line with RepairStateTracker::slot_cost.
    const std::size_t pairs = std::min(source.written.size(), source.realized.size());
    for (std::size_t i = 0; i < pairs; ++i) {
      cost = bass_event_change_cost(cost, source.written[i], source.realized[i]);
    }
  }
  return cost;
}

// The form for callers without a tracker: it captures, hashes and costs the whole state, where
// RepairStateTracker::push works out only the changed slots. Both turn away states already visited
// or waiting on the stack.
void push_repair_state(const SourceBassMap& sources, std::uint64_t failure_position,
                       const VisitedRepairStates& visited,
                       std::vector<RepairState>& stack) {
  RepairStateVector choices = capture_repair_state(sources);
  const std::size_t hash = RepairStateHash{}(choices);
  // An edit with no changes stands for the vector itself, so the lookup can reuse the hash just
  // computed.
  if (visited.contains(RepairStateEdit{&choices, {}, hash})) return;
  // Equal vectors have equal counts, costs and hashes, so those are
  // compared first. (The search's first state, stacked with cost 0, is
  // visited before any state is pushed.)
  const std::uint64_t omitted = omitted_count(choices);
  const std::uint64_t cost = repair_cost(sources);
  if (std::ranges::any_of(stack, [&](const RepairState& s) {
        return s.omitted == omitted && s.cost == cost && s.hash == hash && s.choices == choices;
      })) {
    return;
  }
  stack.push_back({std::move(choices), omitted, failure_position, cost, hash});
}

// Swaps one slot's share of the hash, the omitted count and the cost. The cost is kept unsaturated
// here: with a ceiling of 10 and slot costs 8 and 7, a capped total of 10 less 8 would leave 2,
// not 7.
void RepairStateTracker::Totals::change(std::size_t k, const RepairChoice& before,
                                        const RepairChoice& after, std::uint64_t before_cost,
                                        std::uint64_t after_cost) {
  // Unsigned wrap-around cancels: the sums end where a fresh count would.
  hash += RepairStateHash::slot_term(k, after) - RepairStateHash::slot_term(k, before);
  omitted += after.tag == kRepairOmitted ? 1 : 0;
  omitted -= before.tag == kRepairOmitted ? 1 : 0;
  cost += after_cost;
  cost -= before_cost;
}

// Takes the address and written note of every slot once, in the order of the state vector. The
// sources must outlive the tracker and must not gain, lose or move slots while it is in use.
RepairStateTracker::RepairStateTracker(SourceBassMap& sources) : sources_(sources) {
  for (auto& [key, source] : sources) {
    shapes_.emplace_back(source.realized.data(), source.realized.size());
    // An empty source has no slot to find by address, but it stays in shapes_, which check_shapes
    // walks in step with the map.
    if (!source.realized.empty()) {
      starts_.push_back({source.realized.data(), source.realized.size(), slots_.size()});
    }
    for (std::size_t i = 0; i < source.realized.size(); ++i) {
      slots_.push_back(
          {&source.realized[i], i < source.written.size() ? &source.written[i] : nullptr});
    }
  }
  // Sorted by address for the search in push. first_index still leads back to the state vector's
  // order, and std::less gives a total order even for pointers into separate arrays.
  std::ranges::sort(starts_, std::less<>{}, &SourceSlots::begin);
}

std::uint64_t RepairStateTracker::slot_cost(std::size_t k) const {
  return slots_[k].written == nullptr
             ? 0
             : bass_event_change_cost(0, *slots_[k].written, *slots_[k].slot);
}

// The tracker keeps the slots' addresses: a source whose slots moved or
// changed in number would leave them dangling.
void RepairStateTracker::check_shapes() const {
  std::size_t s = 0;
  for (const auto& [key, source] : sources_) {
    const bool same = s < shapes_.size() && shapes_[s].first == source.realized.data() &&
                      shapes_[s].second == source.realized.size();
    if (!same) base::panic("tracked repair sources keep their slots");
    ++s;
  }
  // Fewer sources than at construction end the loop early, which only this count shows.
  if (s != shapes_.size()) base::panic("tracked repair sources keep their slots");
}

// Writes only the slots that differ from the last applied state. This holds only if the sources
// still contain that state, so a repair made in between has to be undone first.
void RepairStateTracker::apply(const RepairStateVector& state) {
  check_shapes();
  // The short path needs an earlier full apply, the right length, and a written note for every
  // changed slot that is to be kept.
  if (applied_ && state.size() == slots_.size() &&
      std::ranges::none_of(std::views::iota(std::size_t{0}, state.size()), [&](std::size_t k) {
        return state[k] != state_[k] && slots_[k].written == nullptr &&
               state[k].tag != kRepairOmitted;
      })) {
    for (std::size_t k = 0; k < state.size(); ++k) {
      if (state[k] == state_[k]) continue;
      if (state[k].tag == kRepairOmitted) {
        slots_[k].slot->reset();
      } else {
        apply_kept_choice(*slots_[k].slot, *slots_[k].written, state[k]);
      }
      const std::uint64_t cost = slot_cost(k);
      // Needs the old choice and the old cost, so both are overwritten only afterwards.
      totals_.change(k, state_[k], state[k], slot_costs_[k], cost);
      slot_costs_[k] = cost;
      state_[k] = state[k];
    }
    return;
  }
  // The first state, or one that the slots cannot take (the whole form
  // reports it).
  apply_repair_state(sources_, state);
  applied_ = true;
  state_ = state;
  // The cost starts at 0 and is summed below, together with the per-slot costs that later changes
  // subtract.
  totals_ = {RepairStateHash{}(state_), omitted_count(state_), 0};
  slot_costs_.resize(slots_.size());
  for (std::size_t k = 0; k < slots_.size(); ++k) {
    slot_costs_[k] = slot_cost(k);
    totals_.cost += slot_costs_[k];
  }
}

// Called while the slots hold the repaired notes and state_ still holds the state they came from.
// Only the slots named in the undo log are read, so a repair that changed a slot without logging
// it would be missed.
void RepairStateTracker::push(const RepairUndo& undo, std::uint64_t failure_position,
                              const VisitedRepairStates& visited,
                              std::vector<RepairState>& stack) {
  if (!applied_) base::panic("a successor follows an applied state");
  check_shapes();
  const auto index_of = [&](const std::optional<BassEvent>* slot) {
    // Finds the first source that begins after the slot, so the one before it is the only
    // candidate. The check below then makes sure that the slot lies inside that source.
    const auto after = std::ranges::upper_bound(starts_, slot, std::less<>{}, &SourceSlots::begin);
    if (after == starts_.begin() ||
        !std::less<>{}(slot, std::prev(after)->begin + std::prev(after)->count)) {
      base::panic("a logged repair changes a tracked slot");
    }
    return std::prev(after)->first_index + static_cast<std::size_t>(slot - std::prev(after)->begin);
  };
  changes_.clear();
  using Change = std::pair<std::size_t, RepairChoice>;
  // Only the indices matter at this point; the choices are filled in once repeats are gone.
  for (const auto& note : undo.notes) changes_.emplace_back(index_of(note.slot), RepairChoice{});
  for (const auto& [slot, note] : undo.omitted) {
    changes_.emplace_back(index_of(slot), RepairChoice{});
  }
  std::ranges::sort(changes_, {}, &Change::first);
  // A repair can log one slot more than once. Each slot must count once, or its hash term and cost
  // would be swapped twice.
  const auto repeated = std::ranges::unique(changes_, {}, &Change::first);
  changes_.erase(repeated.begin(), repeated.end());

  // Works on a copy: the tracker's own totals must keep describing the popped state for the next
  // successor.
  Totals totals = totals_;
  std::erase_if(changes_, [&](std::pair<std::size_t, RepairChoice>& change) {
    const auto k = change.first;
    change.second = choice_of(*slots_[k].slot);
    const RepairChoice& before = state_[k];
    // A slot that was logged but ended as it began is no edit and drops out.
    if (change.second == before) return true;
    totals.change(k, before, change.second, slot_costs_[k], slot_cost(k));
    return false;
  });
  // bass_event_change_cost saturates a running total that only grows, which
  // ends at the least of the sum and the largest value.
  constexpr std::uint64_t kMaxCost = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t saturated =
      totals.cost > kMaxCost ? kMaxCost : static_cast<std::uint64_t>(totals.cost);
  const std::size_t hash = totals.hash;
  const std::uint64_t omitted = totals.omitted;

  const RepairStateEdit edit{&state_, changes_, hash};
  // A repair that ends where it started also stops here, since the search marks a state as visited
  // before it repairs it.
  if (visited.contains(edit)) return;
  if (std::ranges::any_of(stack, [&](const RepairState& s) {
        return s.omitted == omitted && s.cost == saturated && s.hash == hash &&
               RepairStateEqual{}(edit, s.choices);
      })) {
    return;
  }
  // The full vector is copied only now, when the state is known to be new.
  RepairStateVector choices = state_;
  for (const auto& [k, choice] : changes_) choices[k] = choice;
  stack.push_back({std::move(choices), omitted, failure_position, saturated, hash});
}

// Fewer omissions win, then a failure later in the performance, then a lower cost. No omission,
// failure at 7 and cost 9 pops before no omission, failure at 5 and cost 1, and both pop before
// one omission, whatever its other values.
void trim_repair_stack(std::vector<RepairState>& stack) {
  // Worst first, so that the back pops next; a stable sort keeps equal
  // states in push order, the latest nearest the back.
  const auto pops_before = [](const RepairState& a, const RepairState& b) {
    if (a.omitted != b.omitted) return a.omitted < b.omitted;
    if (a.failure_position != b.failure_position) return a.failure_position > b.failure_position;
    return a.cost < b.cost;
  };
  std::ranges::stable_sort(stack, [&](const RepairState& a, const RepairState& b) {
    return pops_before(b, a);
  });
  if (stack.size() > kBassRepairFrontier) {
    // Cuts from the front, where the worst states are. A dropped state was never visited, so a
    // later repair may push it again.
    stack.erase(stack.begin(), stack.end() - static_cast<std::ptrdiff_t>(kBassRepairFrontier));
  }
}

// Keeps each editable note with the preserved notes right next to it. For notes 1 to 10 where 3, 5
// and 8 are editable, the pieces are 2 3 4 5 6 and 7 8 9: the single preserved note 4 joins its
// neighbours, the run 6 7 is cut between its two notes, and 1 and 10 are left out.
std::vector<TechniqueSegment> cut_at_preserved_runs(std::span<const TechniqueSegment> segments,
                                                    std::span<const MappedNote> notes,
                                                    const SourceBassMap& sources) {
  std::vector<TechniqueSegment> pieces;
  // Neighbouring notes mostly come from one source: look it up once per run.
  const std::string* key = nullptr;
  bool key_editable = false;
  const auto editable = [&](std::size_t n) {
    if (key == nullptr || *key != notes[n].source) {
      key = &notes[n].source;
      key_editable = source_of(sources, *key).editable;
    }
    return key_editable;
  };
  for (const auto& segment : segments) {
    // A segment with nothing to edit yields no piece, so it is never checked and cannot fail the
    // search.
    if (std::ranges::none_of(segment.notes, editable)) continue;

    TechniqueSegment piece{{}, segment.technique};
    bool took_editable = false;
    std::vector<std::size_t> held;
    for (const std::size_t n : segment.notes) {
      if (!editable(n)) {
        held.push_back(n);
        continue;
      }
      if (!took_editable) {
        // Of the preserved notes before the first editable one, only the last touches it.
        if (!held.empty()) piece.notes.push_back(held.back());
      } else if (held.size() == 1) {
        piece.notes.push_back(held.front());
      } else if (held.size() >= 2) {
        // The first note of the run closes this piece and the last opens the next; notes between
        // them go into neither.
        piece.notes.push_back(held.front());
        pieces.push_back(std::move(piece));
        piece = TechniqueSegment{{held.back()}, segment.technique};
      }
      held.clear();
      piece.notes.push_back(n);
      took_editable = true;
    }
    // After the last editable note only the nearest preserved one is kept.
    if (!held.empty()) piece.notes.push_back(held.front());
    pieces.push_back(std::move(piece));
  }
  return pieces;
}

// Takes presence, pitched flag and pitch from the first pass, and everything else from the plan's
// own notes. Gates fitted to the maximum tempo are therefore not carried over to the song's tempo.
std::vector<std::optional<BassEvent>> native_candidate_notes(const std::vector<BassEvent>& own,
                                                             const SourceBass& first_pass) {
  std::vector<std::optional<BassEvent>> realized;
  realized.reserve(own.size());
  for (std::size_t i = 0; i < own.size(); ++i) {
    const auto& chosen = first_pass.realized.at(i);
    if (!chosen) {
      realized.emplace_back();
      continue;
    }
    BassEvent note = own[i];
    note.pitched = chosen->pitched;
    note.pitch = chosen->pitch;
    realized.push_back(std::move(note));
  }
  return realized;
}

// On success the sources are left holding the admitted state, and callers read the result from
// there; the returned witness holds only notes and hand positions. After an error the sources may
// hold any state the search had reached.
base::Result<CommonBassWitness, GenerationError> search_common_bass_witness(
    const sequencer::Song& song, std::span<const sequencer::PerformedPart> occurrences,
    bool copy_ids, SourceBassMap& sources, bool first_pass) {
  const sequencer::MeterClock clock = VL_TRY(planning_meter_clock(song));

  std::vector<RepairState> stack;
  {
    RepairStateVector initial = capture_repair_state(sources);
    const std::uint64_t omitted = omitted_count(initial);
    const std::size_t hash = RepairStateHash{}(initial);
    stack.push_back({std::move(initial), omitted, 0, 0, hash});
  }
  VisitedRepairStates visited;
  // Counts every popped state, repeats included, so the loop ends even if it meets no new states.
  std::uint64_t evaluations = 0;
  // Successive states differ in a few notes: each piece's solves follow on
  // from the last evaluation's (pieces matched by their place in the list).
  std::vector<GroupMemo> memos;
  std::string reason;
  Performed performed;
  // The register layouts (and their recorded solves) outlive an evaluation
  // while the performed notes and pieces stay the same. Each successor starts
  // from the popped state: only the slots a repair changed are put back.
  RepairLayouts layouts;
  RepairUndo undo;
  RepairStateTracker tracker(sources);

  while (true) {
    if (stack.empty()) return base::unexpected(exhaustion(visited.size(), reason));
    const RepairState state = std::move(stack.back());
    stack.pop_back();
    tracker.apply(state.choices);
    if (!visited.insert(state.choices).second) {
      if (++evaluations < kBassRepairEvaluationLimit) continue;
      return base::unexpected(exhaustion(visited.size(), reason));
    }

    // Decided before anything is updated, as the memos, the layouts and the list of changed notes
    // all depend on it below.
    const bool rebuilt = !performed.same_presence(state.choices);
    if (!rebuilt) {
      performed.take_pitches_and_gates(state.choices);
    } else {
      performed.built = false;
      // The order is fixed: the metrical set, the segments and the copy index are made from these
      // notes, and the pieces from the segments.
      performed.notes = VL_TRY(map_occurrence_notes(sources, occurrences, copy_ids));
      performed.metrical = VL_TRY(metrical_note_ids(clock, performed.notes));
      performed.split = technique_segments(performed.notes, sources);
      performed.pieces = cut_at_preserved_runs(performed.split.segments, performed.notes, sources);
      performed.index_copies(sources);
      performed.state = state.choices;
      performed.built = true;
    }
    Evaluation eval;
    if (memos.size() < performed.pieces.size()) memos.resize(performed.pieces.size());
    for (std::size_t p = 0; p < performed.pieces.size(); ++p) {
      const TechniqueSegment& piece = performed.pieces[p];
      // Kept presence changes only the pitches and gates the state changed.
      const GroupVerdict verdict =
          check_linked_group(song, piece, performed.notes, sources, performed.metrical, first_pass,
                             &memos[p], rebuilt ? nullptr : &performed.changed);
      keep_minimum(eval.strict_failure, verdict.strict_failure);
      keep_minimum(eval.relaxed_failure, verdict.relaxed_failure);
      // Kept across evaluations, so an exhausted search reports the latest message.
      if (verdict.message) reason = *verdict.message;
      if (!verdict.admitted) eval.admitted = false;
      if (!verdict.witness) continue;
      // The second pass may not lose another note through a witness, because the omissions were
      // chosen in the first. This ends the search instead of leading to a repair.
      if (!first_pass && !verdict.witness->realization.omitted.empty()) {
        return base::unexpected(GenerationError::options(
            "native bass realization would remove a maximum-tempo selected note"));
      }
      WitnessProjection projection = project_group_witness(
          song, piece, *verdict.witness, performed.notes, sources, verdict.admitted);
      for (auto& [canonical, projected] : projection.projected) {
        eval.projections[canonical].push_back(projected);
      }
      eval.omitted_editable.insert(projection.omitted_editable.begin(),
                                   projection.omitted_editable.end());
      eval.altered_preserved.merge(projection.altered_preserved);
      for (const auto& [note, position] : projection.positions) eval.positions[note] = position;
    }

    if (eval.admitted) {
      // A changed contour is an error at once; the states still stacked are not tried.
      if (!contour_preserved(sources, performed.notes, performed.pieces)) {
        return base::unexpected(GenerationError::options(
            "common source bass witness changes the original musical contour"));
      }
      return CommonBassWitness{
          technique_change_notes(song, performed.split.changes, performed.notes, eval.positions),
          std::move(eval.positions)};
    }

    // The relaxed failure comes first, then the strict one, and 0 stands in when neither is known.
    // The probes, the omissions and the ranking of successors all use this one index.
    const std::size_t position = eval.relaxed_failure.value_or(eval.strict_failure.value_or(0));
    // Kept presence keeps the notes, their order and their pieces.
    if (rebuilt) {
      layouts.track(performed.notes, performed.pieces);
    } else {
      layouts.track_unchanged();
    }
    // Repairs the shared sources in place, stacks the outcome and puts the sources back, so that
    // every successor starts from the same popped state.
    const auto successor = [&](RepairRequest request) -> base::Result<void, GenerationError> {
      request.segments = performed.pieces;
      request.failure_position = position;
      request.metrical = &performed.metrical;
      request.layouts = &layouts;
      request.undo = &undo;
      const bool changed = VL_TRY(repair_source_bass(song, sources, performed.notes, request));
      // Has to come before the restore, because push reads the repaired slots.
      if (changed) tracker.push(undo, position, visited, stack);
      undo.restore();
      return {};
    };

    VL_TRY(successor({.projections = &eval.projections, .free_register = first_pass}));
    if (first_pass && !performed.notes.empty()) {
      // The window runs from two notes before the failure to one after, cut to the notes there
      // are: a failure at 5 among 7 notes probes 3 to 6, one at 1 probes 0 to 2. The test for
      // empty notes above keeps the size less one from wrapping.
      const std::size_t low = position > 2 ? position - 2 : 0;
      const std::size_t high = std::min(position + 1, performed.notes.size() - 1);
      for (std::size_t h = low; h <= high; ++h) {
        if (!in_any_piece(performed.pieces, h)) continue;
        if (!source_of(sources, performed.notes[h].source).editable) continue;
        for (const std::int16_t shift : kProbeShifts) {
          VL_TRY(successor({.free_register = true, .forced_note = h, .forced_shift = shift}));
        }
      }
    }
    if (eval.relaxed_failure) {
      // Tries up to three notes before the failure, farthest first, each as a successor of its
      // own. Position 5 gives 2, 3, 4 and position 1 gives only 0, so the subtraction cannot wrap.
      for (std::size_t back = std::min<std::size_t>(position, 3); back > 0; --back) {
        const std::size_t h = position - back;
        if (h >= performed.notes.size()) continue;
        const CanonicalNote canonical = performed.notes[h].canonical();
        if (!is_weak_ornament(sources, performed.metrical, canonical)) continue;
        VL_TRY(successor({.omit = {canonical}, .free_register = true}));
      }
    }
    if (!eval.omitted_editable.empty()) {
      // Drops everything the witnesses left out in one successor, unlike the single omissions
      // above.
      VL_TRY(successor({.omit = eval.omitted_editable, .free_register = first_pass}));
    }

    if (!eval.altered_preserved.empty()) {
      // Puts the preserved sources in front of the message, so that an exhausted search names
      // them.
      reason = fmt::format("preserved/locked sources: {}; {}", quoted_list(eval.altered_preserved),
                           reason);
    }
    // Done once per evaluation, after all successors are pushed, so they compete with each other
    // and with older states for the places left.
    trim_repair_stack(stack);
    if (++evaluations >= kBassRepairEvaluationLimit) {
      return base::unexpected(exhaustion(visited.size(), reason));
    }
  }
}

// Runs the touch at the place where the section is first performed, then stores the outcome in
// section time. Later copies share the source and so take over what was worked out for the first
// one.
void apply_section_touch(const sequencer::Song& song,
                         std::span<const sequencer::PerformedPart> occurrences,
                         const std::map<std::string, Accompaniment>& plans,
                         SourceBassMap& sources, const BassSpacingMap& spacing) {
  for (auto& [key, source] : sources) {
    const auto plan = plans.find(key);
    if (plan == plans.end() || !touches_bass(plan->second)) continue;
    const auto first = std::ranges::find(occurrences, key, &sequencer::PerformedPart::section_id);
    if (first == occurrences.end()) continue;
    const std::uint64_t offset = first->performance_start;

    // Ties each taken note to its slot, since omitted slots are skipped: with slot 1 of 0 to 2
    // omitted, slots holds 0, 2. The write-back relies on the touch keeping the number and order
    // of the notes.
    std::vector<std::size_t> slots;
    std::vector<BassEvent> taken;
    std::vector<std::optional<std::uint64_t>> shifts;
    for (std::size_t i = 0; i < source.realized.size(); ++i) {
      if (!source.realized[i]) continue;
      BassEvent note = *source.realized[i];
      note.start = note.start > kMaxTicks - offset ? kMaxTicks : note.start + offset;
      taken.push_back(std::move(note));
      slots.push_back(i);
      const auto found = spacing.find(CanonicalNote{key, i});
      shifts.push_back(found == spacing.end() ? std::nullopt
                                              : std::optional<std::uint64_t>(found->second));
    }
    // A copy, so that the plan's own drum events stay in section time while these move along with
    // the bass.
    std::vector<DrumEvent> drums = plan->second.drum_events;
    for (auto& hit : drums) hit.start = hit.start > kMaxTicks - offset ? kMaxTicks : hit.start + offset;

    apply_touch_to_events(song, taken, drums, plan->second.options.bass_touch_mode, shifts);
    for (std::size_t j = 0; j < taken.size(); ++j) {
      // Undoes the move into performance time: with an offset of 1920, a note at 480 is touched at
      // 2400 and stored at 480 again, if the touch leaves its start alone.
      taken[j].start -= offset;
      source.realized[slots[j]] = std::move(taken[j]);
    }
  }
}

// Gives each canonical note the time the hand needs to reach the next note, taken over all
// performed copies. The positions are keyed by performed index, so the notes must be in the order
// the search saw them.
BassSpacingMap touch_spacing_map(const sequencer::Song& song, std::span<const MappedNote> notes,
                                 const SourceBassMap& sources, const HandPositionMap& positions) {
  BassSpacingMap spacing;
  for (std::size_t i = 0; i + 1 < notes.size(); ++i) {
    const MappedNote& from = notes[i];
    const MappedNote& to = notes[i + 1];
    const BassTimbreKind technique = source_of(sources, from.source).technique;
    // Synth notes and notes followed by another source add nothing here; a note without an entry
    // reaches the touch with no shift value.
    if (technique == BassTimbreKind::Synth || from.source != to.source) continue;
    const auto a = positions.find(i);
    const auto b = positions.find(i + 1);
    // Stays in force when either position is missing, as for preserved notes outside every piece,
    // and then outweighs any known shift in the maximum below.
    std::uint64_t shift = kMaxTicks;
    if (a != positions.end() && b != positions.end()) {
      // A note that is not held frees the hand at once.
      shift = a->second.held
                  ? hand_shift_ticks(song, hand_shift_ms_per_fret(technique), a->second, b->second)
                  : 0;
    }
    auto [entry, inserted] = spacing.try_emplace(from.canonical(), shift);
    // The slowest copy decides: shifts of 30 and 50 ticks for the same written note give 50.
    if (!inserted) entry->second = std::max(entry->second, shift);
  }
  return spacing;
}

// Needs a reference for every plan with the same written notes, index by index, since the first
// pass's choices are carried over by index.
base::Result<SectionBassAdmission, GenerationError> admit_section_bass(
    const sequencer::Song& song, std::span<const sequencer::PerformedPart> occurrences,
    bool copy_ids, std::map<std::string, Accompaniment>& plans, float maximum_tempo,
    const std::map<std::string, std::vector<BassEvent>>& references) {
  SourceBassMap first_sources;
  for (const auto& [key, plan] : plans) {
    const auto reference = references.find(key);
    if (reference == references.end()) {
      return base::unexpected(GenerationError::options("missing maximum-clock source reference"));
    }
    const auto& written = reference->second;
    if (written.size() != plan.bass_events.size()) {
      return base::unexpected(
          GenerationError::options(fmt::format("source {}: reference changes note count", key)));
    }
    for (std::size_t i = 0; i < written.size(); ++i) {
      if (!same_written_note(written[i], plan.bass_events[i])) {
        return base::unexpected(GenerationError::options(
            fmt::format("source {}: maximum clock changes written note {}", key, i)));
      }
    }
    SourceBass& source = first_sources[key];
    source.written = written;
    // Every written note starts out present; omissions come only from the search.
    source.realized.assign(written.begin(), written.end());
    source.editable = is_editable_plan(plan);
    source.technique = plan_technique(plan);
  }

  // Only the tempo differs, so both passes run over the same occurrences.
  sequencer::Song maximum_song = song;
  maximum_song.tempo_bpm = maximum_tempo;
  // The witness is not used. What counts is the state left in first_sources, from which the second
  // pass is seeded.
  VL_TRY(search_common_bass_witness(maximum_song, occurrences, copy_ids, first_sources, true));

  SourceBassMap sources;
  for (const auto& [key, plan] : plans) {
    const SourceBass& first = first_sources.at(key);
    SourceBass& source = sources[key];
    source.written = plan.bass_events;
    source.realized = native_candidate_notes(plan.bass_events, first);
    source.editable = first.editable;
    source.technique_change_policy = first.technique_change_policy;
    source.technique = first.technique;
  }
  CommonBassWitness native =
      VL_TRY(search_common_bass_witness(song, occurrences, copy_ids, sources, false));

  if (std::ranges::any_of(plans, [](const auto& entry) { return touches_bass(entry.second); })) {
    // The sources have not changed since the search ended, so these notes line up with the indices
    // in native.positions.
    const auto notes = VL_TRY(map_occurrence_notes(sources, occurrences, copy_ids));
    const BassSpacingMap spacing = touch_spacing_map(song, notes, sources, native.positions);
    apply_section_touch(song, occurrences, plans, sources, spacing);
  }

  // Mapped again after the touch, so that the returned performance contains the touched notes.
  const auto performed = VL_TRY(map_occurrence_notes(sources, occurrences, copy_ids));

  SectionBassAdmission admission;
  admission.notes = std::move(native.notes);
  // Nothing after this point can return an error, so a refused admission leaves the plans as they
  // were.
  for (auto& [key, source] : sources) {
    std::vector<std::string> omitted;
    std::vector<BassEvent> kept;
    std::size_t count = 0;
    for (std::size_t i = 0; i < source.realized.size(); ++i) {
      if (source.realized[i]) {
        kept.push_back(*source.realized[i]);
        continue;
      }
      // The count runs over all omissions while the list stops at the limit: 20 omitted notes are
      // reported as 20 with the first 16 indices.
      if (count++ < kOmittedIndicesShown) omitted.push_back(fmt::format("{}", i));
    }
    if (count > 0) {
      admission.notes.push_back(fmt::format(
          "Bass source {}: omitted {} weak source ornaments (first indices [{}]) for a common "
          "linked-copy fingering; required arrivals remain present.",
          key, count, base::join(omitted, ", ")));
    }
    // Closes the gaps left by omitted notes, so a note's index in the plan can be lower than its
    // slot index in the message above.
    plans.at(key).bass_events = std::move(kept);
  }
  admission.performed.reserve(performed.size());
  for (const auto& note : performed) admission.performed.push_back(note.note);
  return admission;
}

}  // namespace velloran::arranger
