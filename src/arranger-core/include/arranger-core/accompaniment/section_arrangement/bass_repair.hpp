#pragma once

// One successor of the section bass repair search: from the sources' current
// realization, optionally omit weak ornaments, choose one octave shift per
// register component that keeps the written contour in every linked copy,
// and take over the gates the latest fingering witness needs within the
// gate budget.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "arranger-core/accompaniment/generation_error.hpp"
#include "arranger-core/accompaniment/section_arrangement/performed_bass.hpp"
#include "base/result.hpp"
#include "sequencer-core/model/song.hpp"
#include "sequencer-core/timing/meter_clock.hpp"

namespace velloran::arranger {

// What a fingering witness needs of one performed copy of a canonical note.
struct ProjectedNote {
  std::size_t performed = 0;  // performed note index
  std::uint64_t gate = 0;
  std::uint8_t pitch = 0;

  friend bool operator==(const ProjectedNote&, const ProjectedNote&) = default;
};

using ProjectionMap = std::map<CanonicalNote, std::vector<ProjectedNote>>;

// The register structure that repair calls share, one per omit set: it
// depends only on the performed notes and pieces and on the written notes,
// never on the realization. It serves one search over one sources map; the
// calls of one evaluation share it, and `track` keeps it for the next
// evaluation when that performs the same notes in the same pieces.
class RepairLayouts {
 public:
  struct Layout;

  RepairLayouts();
  ~RepairLayouts();
  RepairLayouts(const RepairLayouts&) = delete;
  RepairLayouts& operator=(const RepairLayouts&) = delete;

  // Called with each evaluation's notes and pieces before its repair calls:
  // keeps the layout without omissions when both are as before (each node
  // the same canonical note, pitched and sounding as before), forgets every
  // layout otherwise.
  void track(std::span<const MappedNote> notes, std::span<const TechniqueSegment> pieces);
  // `track` for a caller that knows the notes and pieces are as last
  // tracked (same notes in the same order, only pitches and gates changed),
  // which spares comparing the whole line again.
  void track_unchanged();
  // Counts the tracked evaluations: the repair calls between two `track`
  // calls start from one realization.
  std::uint64_t generation() const { return generation_; }

  std::vector<std::pair<std::set<CanonicalNote>, std::unique_ptr<Layout>>> entries;
  // Whether the realization that the calls of one generation start from
  // keeps the contour: every layout of a generation walks the same pieces.
  struct StartContour {
    std::uint64_t generation = 0;
    bool keeps = false;
  };
  std::optional<StartContour> start_contour;

 private:
  struct Played {
    std::size_t source = 0;  // into sources_
    std::uint64_t index = 0;
    bool sounding = false;  // pitched with a velocity above 0

    friend bool operator==(const Played&, const Played&) = default;
  };
  std::vector<std::string> sources_;  // the tracked notes' source keys, as met
  std::vector<Played> played_;
  std::vector<TechniqueSegment> pieces_;
  std::uint64_t generation_ = 0;
};

// What one repair call changed in the realization, so that a caller that
// tries several repairs from one state puts back only those slots.
struct RepairUndo {
  struct Note {
    std::optional<BassEvent>* slot = nullptr;
    bool pitched = false;
    std::uint8_t pitch = 0;
    std::uint64_t duration = 0;
  };
  std::vector<Note> notes;  // pitch and gate before the call
  std::vector<std::pair<std::optional<BassEvent>*, BassEvent>> omitted;

  // Puts every changed slot back as it was before the call, and forgets.
  void restore();
};

struct RepairRequest {
  std::span<const TechniqueSegment> segments{};  // the pieces of the evaluation
  const ProjectionMap* projections = nullptr;  // none: no witness to follow
  std::set<CanonicalNote> omit{};
  std::size_t failure_position = 0;  // performed note index
  // Clear: every component keeps its present shift; only gates and
  // omissions change.
  bool free_register = false;
  std::optional<std::size_t> forced_note{};  // performed note index
  std::int16_t forced_shift = 0;
  // Of the same evaluation, when the caller has them: its metrical set and
  // the layouts tracked for it.
  const std::set<CanonicalNote>* metrical = nullptr;
  RepairLayouts* layouts = nullptr;
  // Receives what the call changes (also after an error or false).
  RepairUndo* undo = nullptr;
};

// The planning song's meter clock; a failure carries the song error's text
// in an Options error.
base::Result<sequencer::MeterClock, GenerationError> planning_meter_clock(
    const sequencer::Song& song);

// Canonical notes with at least one performed copy on a beat of the clock.
base::Result<std::set<CanonicalNote>, GenerationError> metrical_note_ids(
    const sequencer::MeterClock& clock, std::span<const MappedNote> notes);

// An unaccented, off-beat passing tone, approach or ghost note of an
// editable source.
bool is_weak_ornament(const SourceBassMap& sources, const std::set<CanonicalNote>& metrical,
                      const CanonicalNote& note);

// True when the realization changed and still keeps the written contour.
// After an error or false the sources may be partly changed.
base::Result<bool, GenerationError> repair_source_bass(const sequencer::Song& song,
                                                       SourceBassMap& sources,
                                                       std::span<const MappedNote> notes,
                                                       const RepairRequest& request);

}  // namespace velloran::arranger
