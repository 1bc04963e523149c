/*
 * Builds the bass part of an arrangement as a vector of tick-based events. With a catalog recipe
 * it composes, places, checks and finishes the bass on a route of its own. Otherwise it composes a
 * line timed in seconds from the measure plan, converts it to events, and lets the repair,
 * variation, embellishment and answer steps change them before placement. Those steps share one
 * vector and look at neighbouring events, so it has to stay ordered by start tick.
 */
#include "arranger-core/accompaniment/generate/engine/bass_score.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include "arranger-core/accompaniment/catalog_composition/catalog_clock.hpp"
#include "arranger-core/accompaniment/catalog_composition/catalog_positions.hpp"
#include "arranger-core/accompaniment/catalog_reachability/catalog_bass.hpp"
#include "arranger-core/accompaniment/generate/engine/bass_variation.hpp"
#include "arranger-core/accompaniment/generator_services.hpp"
#include "arranger-core/accompaniment/phrase/phrase_motifs.hpp"
#include "arranger-core/accompaniment/playability/playability_limits.hpp"
#include "arranger-core/bassline/jazz_walking.hpp"
#include "sequencer-core/model/song_lookup.hpp"

namespace velloran::arranger {
namespace {

std::uint8_t clamp_velocity(double value) {
  return static_cast<std::uint8_t>(std::clamp<double>(std::round(value), 1.0, 127.0));
}

}  // namespace

// Orders by start and then by pitch. An unpitched event counts as pitch 0, and events equal in
// both keep their relative order, so sorting again after an insertion leaves the others as they
// were.
void sort_bass_events(std::vector<BassEvent>& events) {
  auto key = [](const BassEvent& e) { return e.pitched ? e.pitch : std::uint8_t{0}; };
  std::stable_sort(events.begin(), events.end(), [&](const BassEvent& a, const BassEvent& b) {
    if (a.start != b.start) return a.start < b.start;
    return key(a) < key(b);
  });
}

std::vector<BassEvent> bass_events_from_line(const sequencer::Song& song,
                                             const std::vector<BassLineNote>& notes, BassFeel feel,
                                             float intensity) {
  const BassShaping shaping = bass_shaping(feel);
  // Full length is kept at intensity 1 and the shortening grows as intensity falls: a shortening
  // of 0.4 at intensity 0.5 gives a factor of 0.8.
  const float length_factor = 1.0f - shaping.shortening * (1.0f - intensity);
  // Rises from 0.4 at intensity 0 to 1.0 at intensity 1, fastest at the low end: 0.25 gives 0.4 +
  // 0.6 * 0.5 = 0.7.
  const float loudness = 0.4f + 0.6f * std::sqrt(intensity);
  // Zero at intensity 0.5. With a positive accent_swing, strong notes gain this share above that
  // point and the others lose half of it; below it the effect is reversed.
  const float swing = shaping.accent_swing * (intensity - 0.5f);
  const std::uint64_t last_tick = song.length_ticks > 0 ? song.length_ticks - 1 : 0;

  std::vector<BassEvent> events;
  events.reserve(notes.size());
  for (const BassLineNote& note : notes) {
    BassEvent event;
    // A time that cannot be converted falls on tick 0, and one beyond the song is pulled back to
    // the last tick.
    event.start = std::min(seconds_to_ticks(song, note.start).value_or(0), last_tick);
    std::uint64_t end = seconds_to_ticks(song, note.end).value_or(0);
    end = std::min(std::max(end, event.start + 1), song.length_ticks);
    const sequencer::SongChord* chord = sequencer::chord_holding(song, event.start);
    const sequencer::SongSection* section = sequencer::section_holding(song, event.start);
    if (chord != nullptr) event.chord = chord->id;
    if (section != nullptr) event.section = section->id;
    event.energy = section != nullptr ? section->energy : 10;

    // In a song without length the cap above brings end down to start, so the difference is
    // guarded and the duration below still comes out as one tick.
    const std::uint64_t length = end > event.start ? end - event.start : 0;
    const auto shaped = static_cast<std::uint64_t>(
        std::max(std::round(static_cast<double>(length) * length_factor), 1.0));
    const std::uint64_t chord_end = chord != nullptr ? sequencer::chord_end_tick(*chord) : song.length_ticks;
    // A note is cut at the end of its chord so that it does not sound into the next harmony, but
    // it keeps at least one tick.
    const std::uint64_t room =
        std::max<std::uint64_t>(chord_end > event.start ? chord_end - event.start : 0, 1);
    event.duration = std::min(shaped, room);

    event.pitched = note.pitch_class != kNoBassPitchClass;
    event.pitch =
        event.pitched ? static_cast<std::uint8_t>(std::clamp<int>(note.pitch, 0, 127)) : 0;

    // std::clamp lets NaN through, and casting NaN to an integer is undefined, so a level that is
    // not finite becomes 0 first.
    const float level = std::isfinite(note.level) ? std::clamp(note.level, 0.0f, 1.0f) : 0.0f;
    const auto base = static_cast<std::uint8_t>(std::round(level * 127.0f));
    const std::uint8_t scaled = scale_velocity_for_section(base, event.energy);
    const float accent = note.strong ? swing : -0.5f * swing;
    event.velocity = clamp_velocity(static_cast<float>(scaled) * loudness * (1.0f + accent));

    event.required = note.strong;
    event.role = note.role;
    event.articulation = note.articulation;
    events.push_back(std::move(event));
  }
  // repair_bass_approaches pairs each event with the next one, so the order must be settled before
  // the events are handed on.
  sort_bass_events(events);
  return events;
}

// Moves an approach note to a semitone below or above the root that follows it, whichever is
// nearer to its present pitch. An approach at 40 before a root at 43 chooses between 42 and 44 and
// becomes 42.
void repair_bass_approaches(std::vector<BassEvent>& events) {
  for (std::size_t i = 0; i + 1 < events.size(); ++i) {
    BassEvent& approach = events[i];
    const BassEvent& root = events[i + 1];
    if (approach.role != BassRole::Approach || root.role != BassRole::Root) continue;
    if (!approach.pitched || !root.pitched) continue;
    const std::uint64_t end = approach.start + approach.duration;
    const std::uint64_t gap = root.start > end ? root.start - end : 0;
    // The pair counts as connected while the silence between them is at most half the approach
    // plus two ticks; an approach of 100 ticks allows 52.
    if (gap > approach.duration / 2 + 2) continue;
    const std::array<std::optional<std::uint8_t>, 2> candidates = {
        root.pitch > 0 ? std::optional<std::uint8_t>(root.pitch - 1) : std::nullopt,
        root.pitch < 127 ? std::optional<std::uint8_t>(root.pitch + 1) : std::nullopt};
    // Pitch 0 has no lower neighbour and 127 no upper one, but one of the two exists for any root,
    // so the dereference below has a value.
    const std::size_t first = candidates[0] ? 0 : 1;
    const std::uint8_t pitch = *candidates[first];
    const NearestPitch start_best{
        static_cast<std::uint8_t>(std::abs(int(approach.pitch) - int(pitch))), pitch};
    approach.pitch =
        nearest_candidate_value(candidates, first + 1, approach.pitch, start_best).pitch;
  }
}

base::Result<std::vector<BassEvent>, GenerationError> compose_bass_part(
    const sequencer::Song& song, std::span<const std::size_t> chord_indices,
    const StyleEngineSettings& engine, std::optional<BuiltinStyle> catalog_recipe,
    std::optional<PhraseRecipe> phrase_recipe, const GenerationOptions& options,
    float tempo_ceiling) {
  if (catalog_recipe) {
    const CatalogClock clock = VL_TRY(build_small_meter_clock(song));
    std::vector<BassEvent> events =
        VL_TRY(compose_catalog_bass(song, engine, catalog_recipe, options, clock));
    place_bass_events(song, engine, catalog_recipe, phrase_recipe, options, events);
    // The limits are tested on the placed events, at the tempo ceiling instead of the song tempo,
    // and a failure ends the whole part with an error.
    VL_TRY(admit_bass_recovery_limits(kBassRecoveryMs, kBassMaxLeap, song, events, tempo_ceiling));
    finish_catalog_bass_placement(song, options, events);
    return events;
  }

  const MeasurePlan plan = build_measure_plan(song, chord_indices);
  const std::vector<BassLineGroup> groups = bass_line_groups(song, plan);
  const BassProfile profile = build_bass_profile(song, engine, phrase_recipe, options);
  const bool walking = profile.feel == BassFeel::JazzWalking;

  // The seed goes to the walking composer here. A pattern line gets its variation by seed later,
  // in vary_bass_line, which a walking line skips.
  auto line = walking ? compose_jazz_walking(groups, profile, options.seed)
                      : compose_pattern_line(groups, profile);
  if (!line) return base::unexpected(GenerationError::bass_line(line.error()));

  std::vector<BassEvent> events =
      bass_events_from_line(song, line->notes, profile.feel, options.intensity);
  // Repair comes before variation and embellishment because both copy the pitches of existing
  // notes.
  if (!walking) repair_bass_approaches(events);
  if (!walking && !phrase_recipe) vary_bass_line(song, engine, options, events);
  if (options.bass_embellishment == 2) embellish_bass_line(song, engine, options, events);

  auto answered = answer_bass_phrase(song, engine, phrase_recipe, options, events);
  if (!answered) return base::unexpected(GenerationError::bass_line(answered.error()));

  place_bass_events(song, engine, catalog_recipe, phrase_recipe, options, events);
  return events;
}

}  // namespace velloran::arranger
