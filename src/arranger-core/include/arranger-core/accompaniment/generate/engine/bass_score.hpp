#pragma once

// The bass score: the chords of one stretch of the song become the bass
// part, a time-ordered monophonic list of events in song ticks. Catalog
// styles compose from their recipe, the harmonic walking feel walks note by
// note, and every other feel steps its pattern through each chord span;
// all of them share the finishing passes and the placement.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "arranger-core/accompaniment/catalog_composition/catalog_clock.hpp"
#include "arranger-core/accompaniment/generate/engine/bass_drum_records.hpp"
#include "arranger-core/accompaniment/generate/engine/bass_profile.hpp"
#include "arranger-core/accompaniment/generation_error.hpp"
#include "arranger-core/accompaniment/generation_options.hpp"
#include "arranger-core/accompaniment/performance/measure_plan.hpp"
#include "arranger-core/style/assembly/style_manifest.hpp"
#include "base/result.hpp"
#include "sequencer-core/model/song.hpp"

namespace velloran::arranger {

// The chord spans of one section (or of the chords outside every section:
// no id, energy class 10), timed in seconds.
struct BassLineGroup {
  std::optional<std::string> section_id;
  std::string label;
  float start = 0.0f;
  float end = 0.0f;
  std::uint8_t energy_class = 10;
  std::vector<TimedChord> chords;

  friend bool operator==(const BassLineGroup&, const BassLineGroup&) = default;
};

// The measure plan as the line composers read it: the section groups in
// plan order, then the group of unsectioned chords when there are any.
std::vector<BassLineGroup> bass_line_groups(const sequencer::Song& song, const MeasurePlan& plan);

struct BassLine {
  std::vector<BassLineNote> notes;  // sorted by (start, end)
  std::vector<std::string> warnings;
  float end_time = 0.0f;  // seconds
  BassFeel feel = BassFeel::Neutral;

  friend bool operator==(const BassLine&, const BassLine&) = default;
};

// One chord span [start, end) in seconds stepped through the profile's
// pattern (or the country feel's meter pulses).
base::Result<std::vector<BassLineNote>, BassError> compose_line_section(
    const TimedChord& span, const BassProfile& profile,
    const std::optional<std::string>& section_id, std::uint8_t energy_class);

// Every span of every group; an empty line carries a warning, not an error.
base::Result<BassLine, BassError> compose_pattern_line(std::span<const BassLineGroup> groups,
                                                       const BassProfile& profile);

// The bass part of the selected chords (indices into the song's chords).
// The options are those derived for the stretch (seed, intensity and the
// bass embellishment byte). Composer failures are the bass variant.
base::Result<std::vector<BassEvent>, GenerationError> compose_bass_part(
    const sequencer::Song& song, std::span<const std::size_t> chord_indices,
    const StyleEngineSettings& engine, std::optional<BuiltinStyle> catalog_recipe,
    std::optional<PhraseRecipe> phrase_recipe, const GenerationOptions& options,
    float tempo_ceiling);

// Line notes in seconds become events in ticks, shaped by the feel and the
// intensity, then sorted.
std::vector<BassEvent> bass_events_from_line(const sequencer::Song& song,
                                             const std::vector<BassLineNote>& notes, BassFeel feel,
                                             float intensity);

// By start, then by pitch (an unpitched event counts as 0); stable.
void sort_bass_events(std::vector<BassEvent>& events);

// An approach directly before a root, with no more than half its length
// between them, moves a semitone off that root, toward its own pitch.
void repair_bass_approaches(std::vector<BassEvent>& events);

// Humanised starts and velocities, then the overlap repair for styles with
// a recipe or the harmonic walk.
void place_bass_events(const sequencer::Song& song, const StyleEngineSettings& engine,
                       std::optional<BuiltinStyle> catalog_recipe,
                       std::optional<PhraseRecipe> phrase_recipe, const GenerationOptions& options,
                       std::vector<BassEvent>& events);

// The same on a catalog clock: starts move by the catalog humanising,
// inside their bar, chord and section.
void place_bass_events_on_clock(const sequencer::Song& song, const StyleEngineSettings& engine,
                                std::optional<BuiltinStyle> catalog_recipe,
                                std::optional<PhraseRecipe> phrase_recipe,
                                const GenerationOptions& options, std::vector<BassEvent>& events,
                                const CatalogClock& clock);

// Legato and sustained notes ring on to a few milliseconds before the next
// note of their chord and section.
void finish_catalog_bass_placement(const sequencer::Song& song, const GenerationOptions& options,
                                   std::vector<BassEvent>& events);

}  // namespace velloran::arranger
