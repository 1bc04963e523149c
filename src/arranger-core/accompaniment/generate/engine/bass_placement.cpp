/*
 * Moves written bass events to their performed onsets, then fits durations and velocities to the
 * result. Both public placement functions run place_with and differ only in how a written tick
 * becomes an onset. Sorting has to follow the onset moves, because the overlap repair and the gap
 * pass both compare neighbouring events. Catalog recipes alone go on to the gap pass, which lets
 * legato and sustained notes ring almost to the next one.
 */
#include <algorithm>
#include <cmath>

#include "arranger-core/accompaniment/catalog_composition/catalog_drum_score.hpp"
#include "arranger-core/accompaniment/generate/engine/bass_score.hpp"
#include "arranger-core/accompaniment/performance/performance_timing.hpp"
#include "rhythm-core/feel/humanize.hpp"
#include "rhythm-core/feel/seeded_noise.hpp"
#include "sequencer-core/model/song_lookup.hpp"

namespace velloran::arranger {
namespace {

constexpr std::uint32_t kTagBass = rhythm::four_letter_tag("BASS");
constexpr std::uint8_t kMaxBassVelocityVariation = 64;

bool is_ghost(const BassEvent& event) {
  return event.role == BassRole::GhostNote || event.articulation == BassArticulation::Ghost;
}

std::uint64_t end_of_chord_at(const sequencer::Song& song, std::uint64_t tick) {
  const sequencer::SongChord* chord = sequencer::chord_holding(song, tick);
  // A tick that no chord holds is bounded by the end of the song.
  return chord != nullptr ? sequencer::chord_end_tick(*chord) : song.length_ticks;
}

}  // namespace

namespace {

// Moves every start through `onset`, keeps each note inside its chord,
// humanises the velocities, then repairs overlaps for recipe styles.
template <class Onset>
void place_with(const sequencer::Song& song, const StyleEngineSettings& engine,
                std::optional<BuiltinStyle> catalog_recipe,
                std::optional<PhraseRecipe> phrase_recipe, const GenerationOptions& options,
                std::vector<BassEvent>& events, Onset onset) {
  const PerformanceTouch touch = build_performance_touch(song, engine, options);
  const std::uint8_t variation =
      std::min(engine.bass_velocity_variation, kMaxBassVelocityVariation);
  for (BassEvent& event : events) {
    // The chord lookup and the velocity noise use the written tick, so a note pushed past its
    // chord is still limited by that chord, and a timing shift does not change which noise it
    // draws.
    const std::uint64_t written = event.start;
    event.start = onset(touch, written);
    const std::uint64_t chord_end = end_of_chord_at(song, written);
    // An onset at or past the chord end leaves no room, where a plain unsigned subtraction would
    // wrap. With a chord end of 1920 and an onset of 1900, a 480-tick note is cut to 20. With no
    // room it keeps 1 tick.
    const std::uint64_t room = chord_end > event.start ? chord_end - event.start : 0;
    event.duration = std::max<std::uint64_t>(std::min(event.duration, room), 1);
    // Mixing in the pitch gives different pitches on the same tick different noise tags.
    const std::uint32_t tag = event.pitched ? kTagBass ^ event.pitch : kTagBass;
    event.velocity = rhythm::humanize_velocity(touch.humanize, event.velocity, variation, written,
                                               tag, is_ghost(event) ? 1 : 0);
  }
  sort_bass_events(events);

  const bool walking = bass_feel_record(engine.bass_feel).feel == BassFeel::JazzWalking;
  // Other styles keep their overlaps as they are.
  if (!catalog_recipe && !phrase_recipe && !walking) return;
  for (std::size_t i = 0; i + 1 < events.size(); ++i) {
    BassEvent& event = events[i];
    const BassEvent& next = events[i + 1];
    // An overlap with a ghost note on either side is left alone. This looks at the role only, not
    // the articulation.
    if (event.role == BassRole::GhostNote || next.role == BassRole::GhostNote) continue;
    if (next.start >= event.start + event.duration) continue;
    // A note from 0 to 480 followed by one at 450 is cut to 450 ticks. Two notes on the same tick
    // leave the first with 1.
    event.duration = next.start > event.start ? next.start - event.start : 1;
  }
  if (catalog_recipe) finish_catalog_bass_placement(song, options, events);
}

}  // namespace

void place_bass_events(const sequencer::Song& song, const StyleEngineSettings& engine,
                       std::optional<BuiltinStyle> catalog_recipe,
                       std::optional<PhraseRecipe> phrase_recipe, const GenerationOptions& options,
                       std::vector<BassEvent>& events) {
  place_with(song, engine, catalog_recipe, phrase_recipe, options, events,
             [&](const PerformanceTouch& touch, std::uint64_t tick) {
               return performance_timing_map(song, touch, tick);
             });
}

void place_bass_events_on_clock(const sequencer::Song& song, const StyleEngineSettings& engine,
                                std::optional<BuiltinStyle> catalog_recipe,
                                std::optional<PhraseRecipe> phrase_recipe,
                                const GenerationOptions& options, std::vector<BassEvent>& events,
                                const CatalogClock& clock) {
  place_with(song, engine, catalog_recipe, phrase_recipe, options, events,
             [&](const PerformanceTouch& touch, std::uint64_t tick) {
               return catalog_humanized_onset(clock, song, touch, tick);
             });
}

// Expects events sorted by start. A note is changed only if it and its successor are pitched and
// the successor is not a ghost note.
void finish_catalog_bass_placement(const sequencer::Song& song, const GenerationOptions& options,
                                   std::vector<BassEvent>& events) {
  const auto ticks_per_quarter = static_cast<float>(song.ticks_per_quarter);
  for (std::size_t i = 0; i + 1 < events.size(); ++i) {
    BassEvent& event = events[i];
    const BassEvent& next = events[i + 1];
    if (!event.pitched || !next.pitched || next.role == BassRole::GhostNote) continue;
    float gap_ms = 0.0f;
    if (event.articulation == BassArticulation::Legato) {
      gap_ms = 8.0f;
    } else if (event.articulation == BassArticulation::Sustain) {
      gap_ms = 4.0f;
    } else {
      continue;
    }
    const sequencer::SongSection* section = sequencer::section_holding(song, event.start);
    const std::uint64_t limit =
        std::min(end_of_chord_at(song, event.start),
                 section != nullptr ? section->end_tick : song.length_ticks);
    // A note is not stretched towards a successor that starts beyond its own chord or section. One
    // that starts exactly on the boundary still counts.
    if (next.start > limit || next.start <= event.start) continue;
    // Converts milliseconds to ticks, with up to 4 ms more at low intensity. At 120 BPM and 480
    // ticks per quarter, legato's 8 ms at full intensity is 7.68, rounded to 8 ticks, and 12 ms at
    // zero intensity gives 12.
    const float gap = std::round((gap_ms + 4.0f * (1.0f - options.intensity)) * song.tempo_bpm *
                                 ticks_per_quarter / 60000.0f);
    const auto gap_ticks = static_cast<std::uint64_t>(std::max(gap, 1.0f));
    const std::uint64_t current_end = event.start + event.duration;
    const std::uint64_t ring_to = next.start > gap_ticks ? next.start - gap_ticks : 0;
    // The later of the current end and the ring point wins, capped at the next onset. A note from
    // 0 to 400 before one at 480, with a gap of 8, now ends at 472.
    const std::uint64_t end =
        std::min(std::max({current_end, ring_to, event.start + 1}), next.start);
    event.duration = end - event.start;
  }
}

}  // namespace velloran::arranger
