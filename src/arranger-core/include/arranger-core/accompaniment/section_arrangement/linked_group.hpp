#pragma once

// The fingering oracle of the section bass repair search. One segment piece
// is one continuous line a single hand must finger through every linked
// copy. The catalog bass realiser says whether the line plays unchanged,
// where it first breaks, what a relaxed line needs and which fingering the
// repair step should follow; the witness is then turned into facts about
// canonical notes.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "arranger-core/accompaniment/playability/bass_fretboard.hpp"
#include "arranger-core/accompaniment/section_arrangement/bass_repair.hpp"
#include "arranger-core/accompaniment/section_arrangement/performed_bass.hpp"
#include "sequencer-core/model/song.hpp"

namespace velloran::arranger {

// How the realiser played one line: the kept events as played, in order,
// each with its line index and hand position, and the omitted line indices.
struct LineRealization {
  std::vector<BassEvent> played{};
  std::vector<std::size_t> kept{};
  std::vector<BassHandPosition> positions{};
  std::vector<std::size_t> omitted{};

  friend bool operator==(const LineRealization&, const LineRealization&) = default;
};

struct GroupWitness {
  std::vector<BassEvent> line{};  // the line that was solved
  LineRealization realization{};

  friend bool operator==(const GroupWitness&, const GroupWitness&) = default;
};

// Why the realiser refused a line: the event it names, if any, and its text.
struct LineFailure {
  std::optional<std::size_t> event{};
  std::string text{};

  friend bool operator==(const LineFailure&, const LineFailure&) = default;
};

struct GroupVerdict {
  std::optional<std::size_t> strict_failure{};   // performed note index
  std::optional<std::size_t> relaxed_failure{};  // performed note index
  std::optional<GroupWitness> witness{};
  std::optional<std::string> message{};
  bool admitted = false;  // the line plays with every note kept as it is

  friend bool operator==(const GroupVerdict&, const GroupVerdict&) = default;
};

struct WitnessProjection {
  std::vector<std::pair<CanonicalNote, ProjectedNote>> projected{};
  std::vector<CanonicalNote> omitted_editable{};
  std::set<std::string> altered_preserved{};
  HandPositionMap positions{};

  friend bool operator==(const WitnessProjection&, const WitnessProjection&) = default;
};

// The last solves of one kind of line (exact registers, octave moves), kept
// across the evaluations of one repair search.
struct LineMemo {
  BassFretboardMemo exact{};
  BassFretboardMemo octave{};
};

// The lines of one group check, kept so that the next check reuses their
// storage, or, told which notes changed, rewrites only those.
struct PieceBuffers {
  std::vector<BassEvent> strict{};
  std::vector<BassEvent> relaxed{};
  std::vector<const SourceBass*> sources{};  // of each note of the piece
  bool built = false;      // the lines of the last check's notes
  bool ascending = false;  // the piece's notes, so that a note is found by halving
  bool relaxed_made = false;  // `relaxed` relaxed as below, else as written
  bool relaxed_pass = false;
  std::uint64_t relaxed_budget = 0;
};

// The strict and the relaxed line of one segment piece.
struct GroupMemo {
  LineMemo strict{};
  LineMemo relaxed{};
  PieceBuffers piece{};
  // A song one of the line memos validated: a check compares the song with
  // it once for all of its solves.
  std::shared_ptr<const sequencer::Song> song{};
};

// Fingers a line on the bass fretboard under the arrangement's fixed hand
// limits at the planning song's tempo, written motion preserved and nothing
// released; with `mode` set, notes may move by octaves when the exact
// registers do not play.
base::Result<GroupWitness, LineFailure> realize_group_line(const sequencer::Song& song,
                                                           BassTimbreKind technique,
                                                           const std::vector<BassEvent>& line,
                                                           bool mode);

// `first_pass` is set in the maximum-clock pass. With a memo, `changed` may
// list the performed notes whose pitch or gate differ from the last check
// with that memo, everything else being as it was then: the notes' presence
// and ticks, their sources, the piece, the metrical set, the song and the
// pass. Null, anything may differ.
GroupVerdict check_linked_group(const sequencer::Song& song, const TechniqueSegment& segment,
                                std::span<const MappedNote> notes, const SourceBassMap& sources,
                                const std::set<CanonicalNote>& metrical, bool first_pass,
                                GroupMemo* memo = nullptr,
                                const std::vector<std::size_t>* changed = nullptr);

WitnessProjection project_group_witness(const sequencer::Song& song,
                                        const TechniqueSegment& segment,
                                        const GroupWitness& witness,
                                        std::span<const MappedNote> notes,
                                        const SourceBassMap& sources, bool admitted);

// Up to 11 performed notes from five before the failing one, "; "-joined.
std::string describe_mapped_window(std::span<const MappedNote> notes,
                                   const SourceBassMap& sources, std::size_t failing);

std::string describe_mapped_note(const MappedNote& note, const SourceBassMap& sources,
                                 bool failing);

}  // namespace velloran::arranger
