#pragma once

// Operations the section arrangement shares with the band assembly and its
// neighbouring planners: the planning tempo ceiling, the one-section song,
// a section's drum witness, one section's plan cut out of a whole plan, the
// per-section chart clocks, and small list operations.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "arranger-core/accompaniment/accompaniment.hpp"
#include "arranger-core/accompaniment/generation_error.hpp"
#include "arranger-core/strum/planner/planning/catalog_strum.hpp"
#include "base/result.hpp"
#include "fret-core/octave/physical_voicing.hpp"
#include "sequencer-core/model/song.hpp"
#include "sequencer-core/timing/meter_clock.hpp"
#include "sequencer-core/timing/playback_instruction.hpp"

namespace velloran::arranger {

// The ceiling every section's captured style and ALT TIME rate allow, never
// below the song's own tempo.
float maximum_planning_tempo(const std::map<std::string, Accompaniment>& plans, float song_tempo);

// The points that describe a clock built on its own time signature; none
// for a clock that is that one meter throughout.
std::vector<sequencer::MeterPoint> meter_points_of_clock(const sequencer::MeterClock& clock);

// The section as a song of its own: its chords, its stretch of the song's
// meter clock (the meter it starts in becoming the song's) and of its
// playback instructions.
base::Result<sequencer::Song, GenerationError> slice_song_to_section(const sequencer::Song& song,
                                                                     std::string_view section_id);

// Each section's drums were admitted on their own, so where one section's
// last strokes meet the next section's first hits the laid-out part can ask
// for a third hand. Such a part goes through the admission the drum composer
// runs inside a section (fills and ghosts yield first) and only the strokes
// it drops are taken out; a part that already plays is left as it is.
base::Result<void, GenerationError> admit_section_junctions(const sequencer::Song& performed,
                                                            Accompaniment& plan, float tempo);

// The drummer's recovery witness over the plan's drums at `tempo`.
base::Result<void, GenerationError> check_section_drum_witness(const sequencer::Song& song,
                                                               const Accompaniment& plan,
                                                               float tempo);

// A stretch [start, end) of a plan's timeline played as `section`.
struct ArrangementSegment {
  std::string section;
  std::uint64_t start = 0;
  std::uint64_t end = 0;

  friend bool operator==(const ArrangementSegment&, const ArrangementSegment&) = default;
};

// The plan of one segment on its own timeline, with the section's own
// style, options and sampled law.
base::Result<Accompaniment, GenerationError> extract_section_accompaniment(
    const Accompaniment& plan, const ArrangementSegment& segment);

struct ExtractedSection {
  std::string source;
  Accompaniment plan;

  friend bool operator==(const ExtractedSection&, const ExtractedSection&) = default;
};

// One plan per distinct source in play order, cut at the source's first
// occurrence; the first failure's text is the error.
base::Result<std::vector<ExtractedSection>, std::string> extract_distinct_sections(
    const Accompaniment& plan);

// The clock of every performed section (by id, each with its pulse
// setting) on the canonical source timeline.
base::Result<std::map<std::string, ChartSourceClock>, GenerationError> capture_section_meters(
    const sequencer::Song& song,
    const std::map<std::string, std::optional<ChartMeterSetting>>& pulses);

// The sounding notes of each shape over the tuning raised by the capo; the
// first shape that fails decides the error.
base::Result<std::vector<fret::PhysicalVoicing>, fret::PhysicalVoicingError>
fretted_shape_voicings(std::span<const fret::StringStates> shapes,
                       const fret::OpenPitches& tuning, std::uint8_t capo);

// Copies of the events that start in [start, end).
std::vector<BassEvent> bass_notes_in_span(std::span<const BassEvent> events, std::uint64_t start,
                                          std::uint64_t end);
std::vector<DrumEvent> drum_events_in_span(std::span<const DrumEvent> events, std::uint64_t start,
                                           std::uint64_t end);

// For the `count` notes of `line` from `first` on: an approach note that
// leads into a root, looking past the slice into the whole line.
std::vector<bool> approach_into_root_flags(std::span<const BassEvent> line, std::size_t first,
                                           std::size_t count);

// Copies of the items whose tick lies in none of the spans (sorted by start
// and disjoint).
std::vector<OptionalOmission> notes_outside_spans(
    std::span<const OptionalOmission> items, std::span<const sequencer::PlaybackInstruction> spans);

// True when an index points at a cleared flag; an index past the table
// points at none.
bool has_unset_entry(std::span<const std::uint8_t> flags, std::span<const std::size_t> indices);

// A picked strum figure cell: the sixteenth step in the bar and the string
// kind it plucks (6 marks the bass-string pick).
struct FigureCell {
  std::uint8_t step = 0;
  std::uint8_t kind = 0;

  friend bool operator==(const FigureCell&, const FigureCell&) = default;
};

// A cell's packed code: `marks` holds, from the low byte up, the up flag
// (bit 1 of the step), the accent and strong marks (both set on a step that
// is a multiple of 8) and the stroke code (4 for kind 6, else 3);
// `placement` is step x 256 + kind.
struct FigureCellCode {
  std::uint32_t marks = 0;
  std::uint16_t placement = 0;

  friend bool operator==(const FigureCellCode&, const FigureCellCode&) = default;
};

std::vector<FigureCellCode> figure_cell_codes(std::span<const FigureCell> cells);

}  // namespace velloran::arranger
