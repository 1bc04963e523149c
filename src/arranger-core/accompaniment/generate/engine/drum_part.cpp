/*
 * Composes the drum part and prepares the profile that drives its groove. Hits come from the
 * catalog or from a clocked groove whose times in seconds are converted to song ticks. Both routes
 * then get section fills, performance timing and humanized velocities, and are sorted again
 * because the timing step can change the order. Catalog parts are finally normalised and checked
 * for the recovery time of hands and feet, and a failed check fails the part.
 */
#include "arranger-core/accompaniment/generate/engine/drum_part.hpp"

#include <algorithm>
#include <cmath>

#include "arranger-core/accompaniment/catalog_composition/catalog_clock.hpp"
#include "arranger-core/accompaniment/catalog_composition/catalog_drum_score.hpp"
#include "arranger-core/accompaniment/performance/drum_embellishment.hpp"
#include "arranger-core/accompaniment/performance/drum_feel.hpp"
#include "arranger-core/accompaniment/performance/drum_finishing.hpp"
#include "arranger-core/accompaniment/performance/performance_fills.hpp"
#include "arranger-core/accompaniment/performance/performance_timing.hpp"
#include "arranger-core/accompaniment/phrase/phrase_motifs.hpp"
#include "arranger-core/accompaniment/playability/playability_limits.hpp"
#include "rhythm-core/feel/humanize.hpp"
#include "sequencer-core/model/song_lookup.hpp"

namespace velloran::arranger {
namespace {

constexpr float kMaxGrooveSwing = 0.45f;
constexpr float kMaxVelocityLevel = 1.25f;
constexpr float kMaxGhostWeight = 0.85f;
constexpr float kMinFeelTempo = 20.0f;
constexpr float kMaxFeelTempo = 320.0f;
constexpr float kJazzComboSwingRatio = 2.0f;
constexpr std::uint64_t kMaxPatternValue = 256;
constexpr std::uint8_t kMaxFeelGrid = 16;
constexpr std::uint8_t kMaxModeGrid = 8;

// std::clamp returns NaN unchanged, so values are passed through here before they are limited.
float finite_or_zero(float value) { return std::isfinite(value) ? value : 0.0f; }

// How strongly ghost strokes come through at each drum mode.
float ghost_weight_scale(std::uint8_t drum_mode) {
  switch (drum_mode) {
    case 0: return 0.45f;
    case 1: return 1.0f;
    default: return 1.35f;
  }
}

std::uint8_t mode_grid(std::uint8_t subdivision, std::uint8_t drum_mode) {
  // Mode 0 halves the grid, so 4 becomes 2 and anything up to 3 becomes 1. Mode 1 keeps it. Other
  // modes double it up to 8, so 3 becomes 6 and 6 becomes 8. No result is 0, even for a
  // subdivision of 0.
  switch (drum_mode) {
    case 0: return subdivision > 3 ? subdivision / 2 : 1;
    case 1: return std::max<std::uint8_t>(subdivision, 1);
    default:
      if (subdivision == 0) return 1;
      return static_cast<std::uint8_t>(std::min<unsigned>(2u * subdivision, kMaxModeGrid));
  }
}

bool supported_denominator(std::uint8_t denominator) {
  // A power of two shares no bit with the number below it: 8 & 7 is 0, while 6 & 5 is 4, so 6 is
  // rejected. Zero would pass that test and is excluded first.
  return denominator != 0 && denominator <= 32 && (denominator & (denominator - 1)) == 0;
}

GenerationError groove_failure(const DrumGrooveError& error) {
  // All kinds to do with time become one timing error without details; the others keep their text
  // as invalid input.
  switch (error.kind) {
    case DrumGrooveErrorKind::SpanBounds:
    case DrumGrooveErrorKind::TempoCurve:
    case DrumGrooveErrorKind::TempoMapping:
    case DrumGrooveErrorKind::BeatRange:
    case DrumGrooveErrorKind::HitTiming:
      return GenerationError::drum(DrumGenerationError::invalid_timing());
    default:
      return GenerationError::drum(DrumGenerationError::invalid_input(error.display()));
  }
}

std::uint8_t clamp_velocity(float value) {
  // Casting NaN or infinity to an integer is undefined, so such a value becomes the quietest
  // velocity.
  if (!std::isfinite(value)) return 1;
  return static_cast<std::uint8_t>(std::clamp(std::round(value), 1.0f, 127.0f));
}

// The groove's hits in song ticks, shaped by intensity like the catalog
// hits of the same feel.
std::vector<DrumEvent> groove_events(const sequencer::Song& song, const StyleEngineSettings& engine,
                                     const GenerationOptions& controls,
                                     const std::vector<TimedDrumHit>& hits) {
  std::vector<DrumEvent> events;
  // Returning early keeps length_ticks - 1 below from wrapping round in an empty song.
  if (song.length_ticks == 0) return events;
  events.reserve(hits.size());
  const float intensity = controls.intensity;
  // This is the share taken off at intensity 0, not a direct multiplier. With 0.2 and intensity
  // 0.5 a hit of 100 ticks becomes 90.
  const float length_factor = fill_shortening(engine.drum_feel);
  // Accented hits are scaled by 1 + k and the rest by 1 - k / 2. A spread of 0.4 at full intensity
  // gives k = 0.2, so 1.2 against 0.9; at intensity 0.5 both are 1.
  const float k = fill_accent_spread(engine.drum_feel) * (intensity - 0.5f);
  // The same curve as in bass_events_from_line, so bass and drums follow the intensity setting
  // together.
  const float loudness = 0.4f + 0.6f * std::sqrt(intensity);

  for (const TimedDrumHit& hit : hits) {
    const std::uint64_t start = std::min(seconds_to_ticks(song, hit.start).value_or(0), song.length_ticks - 1);
    // The end is at least one tick after the start and no later than the song end. Since start is
    // at most the last tick, the difference below is at least 1.
    const std::uint64_t end =
        std::min(std::max(seconds_to_ticks(song, hit.end).value_or(0), start + 1), song.length_ticks);

    DrumEvent event;
    if (const auto* chord = sequencer::chord_holding(song, start)) event.chord_id = chord->id;
    if (const auto* section = sequencer::section_holding(song, start)) {
      event.section_id = section->id;
      event.energy = section->energy;
    } else {
      // Hits outside any section use the same energy of 10 as the bass events do.
      event.energy = 10;
    }
    const float length = std::round(static_cast<float>(end - start) * (1.0f - length_factor * (1.0f - intensity)));
    // The comparison also catches NaN, so a length that cannot be used turns into one tick.
    const std::uint64_t rounded = std::isfinite(length) && length > 1.0f ? static_cast<std::uint64_t>(length) : 1;
    event.start = start;
    event.duration = std::min(rounded, song.length_ticks - start);

    const float level = std::round(finite_or_zero(hit.velocity) * 127.0f);
    // The level is limited before the cast because a float outside the range of the target type
    // has no defined result.
    const auto base = static_cast<std::uint8_t>(std::clamp(level, 0.0f, 127.0f));
    const std::uint8_t sectioned = scale_velocity_for_section(base, event.energy);
    const bool accent = hit.accent != 0;
    event.velocity =
        clamp_velocity(static_cast<float>(sectioned) * loudness * (accent ? 1.0f + k : 1.0f - k / 2.0f));
    event.accent = accent;
    // compose_drum_part ends fills at their section, so groove hits are marked as not belonging to
    // one.
    event.fill = false;
    event.articulation = hit.articulation;
    event.voice = hit.voice;
    events.push_back(std::move(event));
  }
  return events;
}

// Hits on the same tick keep the order in which they were added, which makes the result
// repeatable.
void sort_by_start(std::vector<DrumEvent>& events) {
  std::stable_sort(events.begin(), events.end(),
                   [](const DrumEvent& a, const DrumEvent& b) { return a.start < b.start; });
}

base::Result<std::vector<DrumEvent>, GenerationError> compose_groove_drums(
    const sequencer::Song& song, std::span<const std::size_t> chord_spans,
    const StyleEngineSettings& engine, std::optional<PhraseRecipe> phrase_recipe,
    const GenerationOptions& controls) {
  const CollectedMeasurePlan plan = collect_measure_plan(song, chord_spans);
  const DrumGrooveProfile profile = prepare_drum_groove_profile(song, engine, controls);
  auto clocking = clock_drum_groove(plan.sections, plan.unsectioned, profile);
  // The error of the groove clock is translated here, so callers deal with one error type for both
  // drum routes.
  if (!clocking.has_value()) return base::unexpected(groove_failure(clocking.error()));

  std::vector<DrumEvent> events = groove_events(song, engine, controls, clocking->hits);
  // The hits are put in time order before the bar and motif passes work on them. Bar embellishment
  // is left out when a phrase recipe is given, while the motif pass runs in both cases.
  sort_by_start(events);
  if (!phrase_recipe) embellish_drum_bars(song, engine, controls, events);
  phrase_drum_motifs(song, engine, phrase_recipe, controls, events);
  return events;
}

}  // namespace

// Describes a feel on its own in 4/4, without a song. Velocity scale and ghost level are copied
// unlimited here; prepare_drum_groove_profile limits them after applying the engine and mode
// factors.
DrumGrooveProfile describe_drum_feel_groove(std::uint8_t feel) {
  const DrumFeelRecord record = drum_feel_record(feel);
  DrumGrooveProfile profile;
  profile.voices = {drum_voice::kKick,    drum_voice::kSnare, drum_voice::kClosedHiHat,
                    drum_voice::kOpenHiHat, drum_voice::kHiHatPedal, drum_voice::kRide,
                    drum_voice::kCrash,   drum_voice::kLowTom, drum_voice::kMidTom,
                    drum_voice::kHighTom};
  // A feel without a default tempo keeps the tempo the profile was constructed with.
  if (record.default_tempo) {
    profile.tempo = std::clamp(finite_or_zero(*record.default_tempo), kMinFeelTempo, kMaxFeelTempo);
  }
  profile.max_slots = std::clamp<std::uint64_t>(record.pattern_value, 1, kMaxPatternValue);
  profile.swing = std::clamp(finite_or_zero(record.swing_amount), 0.0f, kMaxGrooveSwing);
  profile.meter = {4, 4};
  profile.grid = std::clamp<std::uint8_t>(record.grid_value, 1, kMaxFeelGrid);
  profile.velocity_scale = record.velocity_scale;
  profile.ghost_level = record.weight;
  profile.feel = static_cast<std::uint8_t>(record.feel);
  // The jazz combo swings on its own figure and enters without a crash.
  const bool combo = record.feel == DrumFeel::JazzSwing;
  profile.groove_feel = combo ? rhythm::GrooveFeel::swing(kJazzComboSwingRatio) : rhythm::GrooveFeel::none();
  profile.crash_on_entry = !combo;
  return profile;
}

// Starts from the profile of the feel and replaces tempo, meter, grid, swing and groove feel with
// those of the song and engine. Voices, slot limit and the crash on entry still come from the
// feel.
DrumGrooveProfile prepare_drum_groove_profile(const sequencer::Song& song,
                                              const StyleEngineSettings& engine,
                                              const GenerationOptions& controls) {
  DrumGrooveProfile profile = describe_drum_feel_groove(engine.drum_feel);
  profile.tempo = song.tempo_bpm;
  const std::uint8_t numerator = song.time_signature.numerator;
  // A numerator of 0 becomes 1 and anything above 32 becomes 32, so the groove gets a bar with at
  // least one beat.
  profile.meter.numerator = numerator == 0 ? 1 : std::min<std::uint8_t>(numerator, 32);
  const std::uint8_t denominator = song.time_signature.denominator;
  // A denominator that is not a power of two up to 32, such as 6, is read as 4.
  profile.meter.denominator = supported_denominator(denominator) ? denominator : 4;
  profile.grid = mode_grid(engine.drum_subdivision, controls.drum_mode);
  profile.swing = std::clamp(finite_or_zero(engine.swing), 0.0f, kMaxGrooveSwing);
  profile.groove_feel = engine.groove_feel;
  // The product is tested instead of its factors, so a bad value on either side gives 0.
  profile.velocity_scale =
      std::clamp(finite_or_zero(profile.velocity_scale * engine.drum_intensity), 0.0f, kMaxVelocityLevel);
  // A weight of 0.7 in a mode above 1 gives 0.7 * 1.35 = 0.945, which is limited to 0.85.
  profile.ghost_level = std::clamp(finite_or_zero(profile.ghost_level * ghost_weight_scale(controls.drum_mode)),
                                   0.0f, kMaxGhostWeight);
  return profile;
}

CollectedMeasurePlan collect_measure_plan(const sequencer::Song& song,
                                          std::span<const std::size_t> chord_spans) {
  MeasurePlan plan = build_measure_plan(song, chord_spans);
  CollectedMeasurePlan collected;
  collected.sections.reserve(plan.sections.size());
  for (MeasurePlanSection& section : plan.sections) {
    // The chords are moved out of the local plan, so each section of it is used once and not read
    // again.
    collected.sections.push_back(time_section(song, section.section_index, std::move(section.chords)));
  }
  collected.unsectioned = std::move(plan.unsectioned);
  return collected;
}

base::Result<std::vector<DrumEvent>, GenerationError> compose_drum_part(
    const sequencer::Song& song, std::span<const std::size_t> chord_spans,
    const StyleEngineSettings& engine, std::optional<BuiltinStyle> catalog_recipe,
    std::optional<PhraseRecipe> phrase_recipe, const GenerationOptions& controls, float planning_tempo) {
  std::vector<DrumEvent> events =
      catalog_recipe ? VL_TRY(compose_catalog_drums(song, engine, catalog_recipe, controls))
                     : VL_TRY(compose_groove_drums(song, chord_spans, engine, phrase_recipe, controls));

  // Fills are added before the timing step, so they pass through the same shift and humanizing as
  // the other hits.
  schedule_section_fills(song, engine, catalog_recipe, phrase_recipe, controls, events);
  if (catalog_recipe) voice_style_fills(static_cast<std::uint8_t>(*catalog_recipe), events);

  const PerformanceTouch touch = build_performance_touch(song, engine, controls);
  for (DrumEvent& event : events) {
    // The unshifted start is kept because the section lookup and the humanizing refer to the
    // composed position. After the shift a hit near a border could fall into the neighbouring
    // section.
    const std::uint64_t old_start = event.start;
    const std::uint64_t start = performance_timing_map(song, touch, old_start);
    // An ordinary hit may ring until the song ends, but a fill stops where its section ends.
    std::uint64_t end = song.length_ticks;
    if (event.fill) {
      if (const auto* section = sequencer::section_holding(song, old_start)) end = section->end_tick;
    }
    const std::uint64_t room = end > start ? end - start : 0;
    event.start = start;
    // A shift can put the start at or past that end. The room is then 0, and the hit still keeps
    // one tick.
    event.duration = std::max<std::uint64_t>(1, std::min(event.duration, room));
    event.velocity = rhythm::humanize_velocity(touch.humanize, event.velocity, engine.drum_velocity_variation,
                                               old_start, drum_humanize_tag(event.voice),
                                               event.articulation == drum_articulation::kGhost ? 1 : 0);
  }
  sort_by_start(events);

  if (catalog_recipe) {
    normalise_drum_events(events);
    // The check needs the shifted and sorted events, since the gaps between strokes are what it
    // judges, at the planning tempo instead of the song's.
    VL_TRY(admit_drummer_recovery(kHandRecoveryMs, kFootRecoveryMs, song, events, planning_tempo));
  }
  return events;
}

}  // namespace velloran::arranger
