#pragma once

// The performed view of the section arrangement's bass: every realized note
// of a canonical source placed at each performed occurrence of its source,
// split into the runs one hand must play continuously. The written contour
// rules, the technique-change notes for the user and the conversion back
// into a bass-line note for the fretboard all work on this view.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "arranger-core/accompaniment/generate/engine/bass_drum_records.hpp"
#include "arranger-core/accompaniment/generation_error.hpp"
#include "arranger-core/style/assembly/style_manifest.hpp"
#include "base/result.hpp"
#include "sequencer-core/model/performance.hpp"
#include "sequencer-core/model/song.hpp"

namespace velloran::arranger {

// One written note of one canonical source section; ordered by source key
// (byte order), then index.
struct CanonicalNote {
  std::string source;
  std::uint64_t index = 0;

  friend auto operator<=>(const CanonicalNote&, const CanonicalNote&) = default;
  friend bool operator==(const CanonicalNote&, const CanonicalNote&) = default;
};

// The bass of one canonical source section.
struct SourceBass {
  std::vector<BassEvent> written;
  // One slot per written note; empty where the note is omitted.
  std::vector<std::optional<BassEvent>> realized;
  // Only notes of editable sources may be moved, shortened or omitted.
  bool editable = false;
  // 1 lets a Finger source pick single notes by their pick articulation.
  std::uint8_t technique_change_policy = 0;
  // Synth sources take no part in the fingering checks.
  BassTimbreKind technique = BassTimbreKind::Finger;

  friend bool operator==(const SourceBass&, const SourceBass&) = default;
};

// Keyed by source key; every walk over sources runs in key order.
using SourceBassMap = std::map<std::string, SourceBass>;

// One performed copy of one canonical note.
struct MappedNote {
  std::string source;
  std::uint64_t index = 0;
  // Starts at the performed tick; its texts name the occurrence.
  BassEvent note;

  CanonicalNote canonical() const { return {source, index}; }

  friend bool operator==(const MappedNote&, const MappedNote&) = default;
};

// Performed notes (indices into the performed list) one hand plays with one
// technique: Acoustic, Finger or Pick.
struct TechniqueSegment {
  std::vector<std::size_t> notes;
  BassTimbreKind technique = BassTimbreKind::Finger;

  friend bool operator==(const TechniqueSegment&, const TechniqueSegment&) = default;
};

// The last note of one run and the first note of the next.
struct TechniqueChange {
  std::size_t from = 0;
  std::size_t to = 0;

  friend bool operator==(const TechniqueChange&, const TechniqueChange&) = default;
};

struct TechniqueSplit {
  std::vector<TechniqueSegment> segments;  // in creation order
  std::vector<TechniqueChange> changes;

  friend bool operator==(const TechniqueSplit&, const TechniqueSplit&) = default;
};

// Where the fretting hand plays one performed note.
struct BassHandPosition {
  // The fretboard's hand position: the fret under the first finger. A shift
  // of the hand is measured between these, not between the frets played.
  std::uint32_t lead = 0;
  std::uint8_t string = 0;
  bool held = false;  // the fret is held into the next note
  std::uint8_t fret = 0;

  friend bool operator==(const BassHandPosition&, const BassHandPosition&) = default;
};

// Performed note index -> hand position.
using HandPositionMap = std::map<std::size_t, BassHandPosition>;

// Milliseconds per fret of hand shift: an acoustic hand moves slower.
std::uint16_t hand_shift_ms_per_fret(BassTimbreKind technique);

// Ticks the hand needs at the song's tempo to shift from one note's hand
// position to the next's, measured as the fretboard measures a shift: frets
// played under one position cost nothing.
std::uint64_t hand_shift_ticks(const sequencer::Song& song, std::uint16_t ms_per_fret,
                               const BassHandPosition& from, const BassHandPosition& to);

// The source of a note; every performed note's source is in the map.
const SourceBass& source_of(const SourceBassMap& sources, const std::string& key);

// Every present realized note at every occurrence (identity = step id,
// source = section id, tick offset = performance start, ordinal =
// repetition), sorted stably by performed tick. With `copy_ids` the texts
// stay as written; otherwise they name the occurrence.
base::Result<std::vector<MappedNote>, GenerationError> map_occurrence_notes(
    const SourceBassMap& sources, std::span<const sequencer::PerformedPart> occurrences,
    bool copy_ids);

// Skips unpitched and silent notes and Synth sources. Acoustic notes share
// one segment; the others form runs of equal technique.
TechniqueSplit technique_segments(std::span<const MappedNote> notes,
                                  const SourceBassMap& sources);

// The written approach, octave and passing-motion intervals hold between
// two consecutive kept notes (written and realized of each).
bool keeps_contour(const BassEvent& prev_written, const BassEvent& prev_realized,
                   const BassEvent& cur_written, const BassEvent& cur_realized);

// The same between consecutive kept notes of every segment.
bool contour_preserved(const SourceBassMap& sources, std::span<const MappedNote> notes,
                       std::span<const TechniqueSegment> segments);

// One note for the user per technique change.
std::vector<std::string> technique_change_notes(const sequencer::Song& song,
                                                std::span<const TechniqueChange> changes,
                                                std::span<const MappedNote> notes,
                                                const HandPositionMap& positions);

// The articulation a written one is played with under the segment's
// technique.
BassArticulation played_articulation(BassArticulation written, const SourceBass& source,
                                     BassTimbreKind technique);

// The note as the fretboard plays it under the segment's technique.
BassEvent bass_note_from_mapped_note(const MappedNote& note, const SourceBass& source,
                                     BassTimbreKind technique);

// Ticks of `ms` milliseconds at the song's tempo, rounded up.
std::uint64_t ms_to_ticks(const sequencer::Song& song, double ms);

// Ticks a repaired note may lose from its written gate: 32 ms at the planning
// song's tempo, rounded down.
std::uint64_t bass_gate_budget(const sequencer::Song& song);

// The shortest gate a note written with `written` ticks may keep: it loses
// at most the budget and keeps at least half.
std::uint64_t shortest_admitted_gate(std::uint64_t written, std::uint64_t budget);

}  // namespace velloran::arranger
