#pragma once

// Section bass admission: every performed copy of a canonical source plays
// the same bass notes, so one choice of pitch, gate and presence for every
// source note must be fingered continuously through the whole performed
// song, first at the maximum planning tempo, then at the song's own tempo.
// Where that fails, a bounded depth-first search repairs the editable
// sources by dropping weak ornaments, moving register components by octaves
// and shortening gates.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "arranger-core/accompaniment/accompaniment.hpp"
#include "arranger-core/accompaniment/generation_error.hpp"
#include "arranger-core/accompaniment/section_arrangement/bass_repair.hpp"
#include "arranger-core/accompaniment/section_arrangement/performed_bass.hpp"
#include "base/result.hpp"
#include "sequencer-core/model/performance.hpp"
#include "sequencer-core/model/song.hpp"

namespace velloran::arranger {

inline constexpr std::uint64_t kBassRepairEvaluationLimit = 128;
inline constexpr std::size_t kBassRepairFrontier = 32;

// How one realized slot is played.
struct RepairChoice {
  std::uint8_t tag = 0;  // 0 kept without pitch, 1 kept with pitch, 2 omitted
  std::uint8_t pitch = 0;
  std::uint64_t gate = 0;

  friend auto operator<=>(const RepairChoice&, const RepairChoice&) = default;
  friend bool operator==(const RepairChoice&, const RepairChoice&) = default;
};

inline constexpr std::uint8_t kRepairKeptUnpitched = 0;
inline constexpr std::uint8_t kRepairKeptPitched = 1;
inline constexpr std::uint8_t kRepairOmitted = 2;

// Every slot of every source, sources in key order.
using RepairStateVector = std::vector<RepairChoice>;

// A state told by the slots where it differs from another state's vector.
struct RepairStateEdit {
  const RepairStateVector* base = nullptr;
  std::span<const std::pair<std::size_t, RepairChoice>> changes{};  // by slot, each once
  std::size_t hash = 0;  // RepairStateHash of the edited vector
};

// A sum of one term per slot, so that an edit's hash follows from the
// changed slots alone.
struct RepairStateHash {
  using is_transparent = void;
  static std::size_t slot_term(std::size_t slot, const RepairChoice& choice) noexcept;
  // Not noexcept: libstdc++'s set then keeps each state's hash beside it
  // and compares whole vectors only where the hashes agree.
  std::size_t operator()(const RepairStateVector& state) const;
  std::size_t operator()(const RepairStateEdit& edit) const { return edit.hash; }
};

struct RepairStateEqual {
  using is_transparent = void;
  bool operator()(const RepairStateVector& a, const RepairStateVector& b) const { return a == b; }
  bool operator()(const RepairStateEdit& a, const RepairStateVector& b) const;
  bool operator()(const RepairStateVector& a, const RepairStateEdit& b) const {
    return (*this)(b, a);
  }
};

// The search asks only whether a state was visited and how many were: a
// hashed set spares the long common prefixes an ordered set compares.
using VisitedRepairStates =
    std::unordered_set<RepairStateVector, RepairStateHash, RepairStateEqual>;

struct RepairState {
  RepairStateVector choices{};
  std::uint64_t omitted = 0;
  std::uint64_t failure_position = 0;
  std::uint64_t cost = 0;
  std::size_t hash = 0;  // RepairStateHash of `choices`

  friend bool operator==(const RepairState&, const RepairState&) = default;
};

RepairStateVector capture_repair_state(const SourceBassMap& sources);

// Omitted slots are emptied; kept slots become their written note with the
// choice's pitch and gate.
void apply_repair_state(SourceBassMap& sources, const RepairStateVector& state);

// What the realization costs against the written notes.
std::uint64_t repair_cost(const SourceBassMap& sources);

// Pushes the current realization unless it was visited or is stacked (a
// stacked state carries its vector's omitted count, repair cost and hash).
// The search pushes through RepairStateTracker; this whole computation is
// what the tracker must equal.
void push_repair_state(const SourceBassMap& sources, std::uint64_t failure_position,
                       const VisitedRepairStates& visited,
                       std::vector<RepairState>& stack);

// The search's state bookkeeping at the cost of what changed: applies each
// popped state over the last one, and pushes a successor from the popped
// state and the slots its repair call logged. It numbers the slots once, so
// the sources' keys and slot counts stay as they are while it serves them,
// and nothing but `apply` and logged repairs changes their slots.
class RepairStateTracker {
 public:
  explicit RepairStateTracker(SourceBassMap& sources);

  // apply_repair_state; after the first call only the slots that differ
  // from the state applied last are written.
  void apply(const RepairStateVector& state);
  // push_repair_state for the realization that the applied state becomes
  // through the changes `undo` logged.
  void push(const RepairUndo& undo, std::uint64_t failure_position,
            const VisitedRepairStates& visited, std::vector<RepairState>& stack);

 private:
  struct Slot {
    std::optional<BassEvent>* slot = nullptr;
    const BassEvent* written = nullptr;  // none past the source's written notes
  };
  std::uint64_t slot_cost(std::size_t k) const;  // of the slot as it stands
  void check_shapes() const;

  SourceBassMap& sources_;
  // Each source's slots (address, count) in key order, as numbered.
  std::vector<std::pair<const std::optional<BassEvent>*, std::size_t>> shapes_;
  std::vector<Slot> slots_;
  // Each source's slots and the state index of its first, by address.
  struct SourceSlots {
    const std::optional<BassEvent>* begin = nullptr;
    std::size_t count = 0;
    std::size_t first_index = 0;
  };
  std::vector<SourceSlots> starts_;
  // A state's hash, omitted count and unsaturated cost, moved slot by slot.
  struct Totals {
    std::size_t hash = 0;
    std::uint64_t omitted = 0;
    unsigned __int128 cost = 0;
    void change(std::size_t k, const RepairChoice& before, const RepairChoice& after,
                std::uint64_t before_cost, std::uint64_t after_cost);
  };
  bool applied_ = false;
  RepairStateVector state_;  // applied last
  Totals totals_;
  std::vector<std::uint64_t> slot_costs_;
  std::vector<std::pair<std::size_t, RepairChoice>> changes_;
};

// Orders the stack so that its back pops next: fewest omitted notes, then
// the latest failure, then the lowest cost, then the latest push; keeps the
// frontier that would pop first.
void trim_repair_stack(std::vector<RepairState>& stack);

// Cuts each segment where two or more notes of preserved sources run
// between editable notes; segments without editable notes are dropped.
std::vector<TechniqueSegment> cut_at_preserved_runs(std::span<const TechniqueSegment> segments,
                                                    std::span<const MappedNote> notes,
                                                    const SourceBassMap& sources);

// The section's own notes with the pitches the maximum-clock pass chose,
// empty where it omitted the note.
std::vector<std::optional<BassEvent>> native_candidate_notes(const std::vector<BassEvent>& own,
                                                             const SourceBass& first_pass);

struct CommonBassWitness {
  std::vector<std::string> notes{};  // technique-change notes
  HandPositionMap positions{};

  friend bool operator==(const CommonBassWitness&, const CommonBassWitness&) = default;
};

// On success the sources hold the admitted realization.
base::Result<CommonBassWitness, GenerationError> search_common_bass_witness(
    const sequencer::Song& song, std::span<const sequencer::PerformedPart> occurrences,
    bool copy_ids, SourceBassMap& sources, bool first_pass);

// (source key, note index) -> ticks the hand needs after that note.
using BassSpacingMap = std::map<CanonicalNote, std::uint64_t>;

// For each performed note followed by a note of the same fingered source:
// the hand's shift to that next note, the largest over every occurrence.
// A note or its successor without a hand position needs the largest time.
BassSpacingMap touch_spacing_map(const sequencer::Song& song, std::span<const MappedNote> notes,
                                 const SourceBassMap& sources, const HandPositionMap& positions);

// The touch of each section that asks for it, applied to its realized notes
// as they sit at the source's first occurrence.
void apply_section_touch(const sequencer::Song& song,
                         std::span<const sequencer::PerformedPart> occurrences,
                         const std::map<std::string, Accompaniment>& plans,
                         SourceBassMap& sources, const BassSpacingMap& spacing);

struct SectionBassAdmission {
  std::vector<BassEvent> performed{};  // in performed-tick order
  std::vector<std::string> notes{};

  friend bool operator==(const SectionBassAdmission&, const SectionBassAdmission&) = default;
};

// On success every section plan's bass is replaced by its admitted notes.
base::Result<SectionBassAdmission, GenerationError> admit_section_bass(
    const sequencer::Song& song, std::span<const sequencer::PerformedPart> occurrences,
    bool copy_ids, std::map<std::string, Accompaniment>& plans, float maximum_tempo,
    const std::map<std::string, std::vector<BassEvent>>& references);

}  // namespace velloran::arranger
