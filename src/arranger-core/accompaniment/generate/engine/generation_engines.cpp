/*
 * Runs a whole generation: it refuses requests it cannot serve, composes bass and drums, assembles
 * the plan and validates it. Songs in alternative time are rebuilt, sent through the same
 * generator in normal time, and mapped back to the original clock. A later step takes a finished
 * plan and, for certain catalog styles, admits its bass against a reference composed at the
 * highest tempo planned for. Results carry their errors upward, so the first failing step ends the
 * run.
 */
#include "arranger-core/accompaniment/generate/engine/generation_engines.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "arranger-core/accompaniment/band/plan_validation.hpp"
#include "arranger-core/accompaniment/catalog_reachability/bass_admission.hpp"
#include "arranger-core/accompaniment/generate/engine/alt_time.hpp"
#include "arranger-core/accompaniment/generate/engine/bass_score.hpp"
#include "arranger-core/accompaniment/generate/engine/plan_state.hpp"
#include "arranger-core/accompaniment/generate/engine/policy_parts.hpp"
#include "arranger-core/accompaniment/generator_services.hpp"
#include "arranger-core/accompaniment/meter_adapter/meter_adapter.hpp"
#include "arranger-core/accompaniment/performance/drum_finishing.hpp"
#include "arranger-core/accompaniment/performance/option_resolution.hpp"
#include "arranger-core/accompaniment/performance/performance_finishing.hpp"
#include "arranger-core/accompaniment/playability/playability_limits.hpp"

namespace velloran::arranger {
namespace {

base::Unexpected<GenerationError> options_error(std::string text) {
  return base::unexpected(GenerationError::options(std::move(text)));
}

base::Unexpected<GenerationError> song_error(std::string text) {
  return base::unexpected(GenerationError::song_model(std::move(text)));
}

base::Unexpected<GenerationError> locked_error(std::string text) {
  return base::unexpected(GenerationError::locked_accompaniment(std::move(text)));
}

// Shared by two refusals: a slow-practice option, and a rhythm lock on a previous plan that has a
// section arrangement.
constexpr const char* kSlowPracticeText =
    "slow-practice generation requires the explicit source-aware adapter";

// Guitar and keyboard locks are left out because generate_compatible_accompaniment refuses those
// on its own.
bool locks_rhythm(const GenerationOptions& options) {
  return options.lock_bass || options.lock_drums;
}

base::Result<void, GenerationError> check_song(const sequencer::Song& song) {
  if (auto valid = sequencer::validate_song(song); !valid) {
    return base::unexpected(GenerationError::from_song(valid.error()));
  }
  return {};
}

}  // namespace

// Copies the song's clock and the style's data into a new plan and takes over the parts and
// notices. The options are stored as given, so the caller passes the validated ones.
Accompaniment build_generated_plan(const sequencer::Song& song, const CapturedStyle& style,
                                   const GenerationOptions& options, PolicyParts parts,
                                   std::vector<std::string> notices, CatalogLockState lock_state) {
  Accompaniment plan;
  plan.schema_version = 1;
  plan.tempo_bpm = song.tempo_bpm;
  plan.time_signature = song.time_signature;
  plan.ticks_per_quarter = song.ticks_per_quarter;
  plan.length_ticks = song.length_ticks;
  plan.style_id = style.style_id;
  plan.style_manifest = style.manifest;
  plan.timbre = style.timbre;
  plan.legacy_family = style.family;
  plan.options = options;
  plan.bass_events = std::move(parts.bass);
  plan.drum_events = std::move(parts.drums);
  plan.warnings = std::move(notices);
  plan.catalog_lock_state = lock_state;
  plan.keyboard_revision = 1;
  return plan;
}

namespace {

base::Result<Accompaniment, GenerationError> generate_alt_time(
    const sequencer::Song& song, CapturedStyle style, const GenerationOptions& options,
    bool allow_silent, float tempo_factor) {
  const GenerationOptions validated = VL_TRY(validate_generation_options(options));
  // The rebuilt song has another clock, so bass or drums kept from an earlier plan would no longer
  // fit it.
  if (locks_rhythm(options)) {
    return locked_error(
        "ALT TIME recomposes the metrical clock; unlock tracks before changing its "
        "interpretation");
  }
  const AltTimeMode mode = options.alt_time;
  const sequencer::Song alt_song = VL_TRY(build_alt_time_song(mode, song));
  // This and the catalog flag have to be read before the style is moved into the inner call.
  const float admission_tempo = alt_admission_tempo(song, style, mode);
  const bool catalog = style.manifest && style.manifest->catalog_recipe.has_value();

  GenerationOptions normal = options;
  // Normal mode keeps the inner call from coming back here, so the recursion is one level deep.
  normal.alt_time = AltTimeMode::Normal;
  // The mode's scale is passed on as a tempo factor. With a scale of 2, a style maximum of 120 is
  // planned as 240, unless the general planning limit is lower.
  Accompaniment composed =
      VL_TRY(generate_compatible_accompaniment(alt_song, std::move(style), normal, std::nullopt,
                                               allow_silent, tempo_factor * alt_time_tempo_scale(mode)));
  Accompaniment plan = VL_TRY(restore_alt_time_plan(mode, song, std::move(composed)));
  // The plan records how the chart was felt, so that a later pass plans
  // against the same interpretation.
  plan.options = validated;

  if (catalog) {
    // The inner run tested its events on the rebuilt song. Mapping them back changes their ticks,
    // so catalog parts are tested again on the original one, with normalising and finishing in the
    // same places as in the first composition.
    VL_TRY(admit_bass_recovery_limits(kBassRecoveryMs, kBassMaxLeap, song, plan.bass_events,
                                      admission_tempo));
    normalise_drum_events(plan.drum_events);
    VL_TRY(admit_drummer_recovery(kHandRecoveryMs, kFootRecoveryMs, song, plan.drum_events,
                                  admission_tempo));
    finish_catalog_bass_placement(song, validated, plan.bass_events);
  }
  VL_TRY(validate_accompaniment(plan));
  return plan;
}

// The bass of the plan's style composed again with the song at `ceiling`,
// through the meter adapter when the song has meter points.
base::Result<std::vector<BassEvent>, GenerationError> compose_reference_bass(
    const sequencer::Song& song, const Accompaniment& plan, const StyleManifest& manifest,
    float ceiling) {
  sequencer::Song fast = song;
  fast.tempo_bpm = ceiling;
  GenerationOptions options = plan.options;
  // No previous plan is passed along, and the generator refuses rhythm locks without one. It
  // refuses guitar and keyboard locks in any case.
  options.lock_bass = false;
  options.lock_drums = false;
  options.lock_guitar = false;
  options.lock_keyboard = false;

  // Without meter points the general generator can take the song directly, and it does its own
  // checks.
  if (fast.meter_points.empty()) {
    const Accompaniment reference = VL_TRY(generate_compatible_accompaniment(
        fast, capture_generation_style(manifest.style_id.text, manifest), options, std::nullopt,
        false, 1.0f));
    return reference.bass_events;
  }

  VL_TRY(check_song(fast));
  const GenerationOptions validated = VL_TRY(validate_generation_options(options));
  // The general generator sees only the adapted song, so what the original one cannot carry
  // through is refused here first.
  if (!fast.playback_instructions.empty()) {
    return song_error(
        "playback instructions require the shared sound/product control adapter; they cannot be "
        "discarded during meter-aware generation");
  }
  if (validated.alt_time != AltTimeMode::Normal) {
    return options_error(
        "phase-aware ALT TIME needs an explicit scaled meter map; use normal bar length");
  }
  VL_TRY_MAP(GenerationError::options, check_style_support(fast, manifest));
  // The adapted song must have no meter points or playback instructions left, since the generator
  // called next refuses both.
  const AdaptedSong adapted = VL_TRY(adapt_phase_aware_meter(fast));
  Accompaniment reference = VL_TRY(generate_compatible_accompaniment(
      adapted.song, capture_generation_style(manifest.style_id.text, manifest), validated,
      std::nullopt, false, 1.0f));

  // Replaces an adapted chord id with the id in the written song. An event without a chord, or
  // with an id that has no recorded origin, stays as it is.
  auto written_chord = [&](std::optional<std::string>& chord) {
    if (!chord) return;
    if (auto found = adapted.chord_origins.find(*chord); found != adapted.chord_origins.end()) {
      chord = found->second;
    }
  };
  std::vector<BassEvent> bass;
  for (BassEvent event : reference.bass_events) {
    const auto placed = update_span_cursor(adapted.spans, event.start, event.duration);
    // An event for which the spans give no position in the written song is dropped, not moved to a
    // neighbouring place.
    if (!placed) continue;
    event.start = placed->tick;
    event.duration = placed->length;
    written_chord(event.chord);
    bass.push_back(std::move(event));
  }
  // Only the bass is returned, but the drums are mapped as well because the recovery check and the
  // validation below cover the whole reference.
  std::vector<DrumEvent> drums;
  for (DrumEvent event : reference.drum_events) {
    const auto placed = update_span_cursor(adapted.spans, event.start, event.duration);
    if (!placed) continue;
    event.start = placed->tick;
    event.duration = placed->length;
    written_chord(event.chord_id);
    drums.push_back(std::move(event));
  }
  const float maximum = manifest.tempo.maximum_bpm;
  VL_TRY(admit_bass_recovery_limits(kBassRecoveryMs, kBassMaxLeap, fast, bass, maximum));
  VL_TRY(admit_drummer_recovery(kHandRecoveryMs, kFootRecoveryMs, fast, drums, maximum));
  finish_catalog_bass_placement(fast, validated, bass);
  // The events now count in the ticks of the written song, so the reference takes over its tempo,
  // meter, resolution and length before it is validated. The bass is copied because it is still to
  // be returned.
  reference.bass_events = bass;
  reference.drum_events = std::move(drums);
  reference.tempo_bpm = fast.tempo_bpm;
  reference.time_signature = fast.time_signature;
  reference.ticks_per_quarter = fast.ticks_per_quarter;
  reference.length_ticks = fast.length_ticks;
  VL_TRY(validate_accompaniment(reference));
  return bass;
}

}  // namespace

// The song tempo at which the planning limit is reached once the mode's scale is applied: a scale
// of 2 halves the limit.
float alt_tempo_ceiling(AltTimeMode mode) {
  return kPlanningTempoLimit / alt_time_tempo_scale(mode);
}

// Without a manifest the song tempo is used and the factor has no effect. With one, the part is
// planned for the style's fastest tempo, so a factor of 1 and a maximum of 160 give 160 even for a
// song at 90, if the limit allows it.
float planning_tempo(const sequencer::Song& song, const CapturedStyle& style, float tempo_factor) {
  if (!style.manifest) return song.tempo_bpm;
  return std::min(tempo_factor * style.manifest->tempo.maximum_bpm, kPlanningTempoLimit);
}

float alt_admission_tempo(const sequencer::Song& song, const CapturedStyle& style,
                          AltTimeMode mode) {
  const float reference = style.manifest ? style.manifest->tempo.maximum_bpm : song.tempo_bpm;
  const float ceiling = alt_tempo_ceiling(mode);
  // std::min with NaN as its first argument returns NaN, so that case is answered with the
  // ceiling.
  return std::isnan(reference) ? ceiling : std::min(reference, ceiling);
}

// Handles requests without keyboard, guitar, meter maps or playback instructions. The refusals
// come first, then the song check, then the branch for alternative time, and nothing is composed
// until all of them have passed.
base::Result<Accompaniment, GenerationError> generate_compatible_accompaniment(
    const sequencer::Song& song, CapturedStyle style, const GenerationOptions& options,
    const std::optional<Accompaniment>& previous, bool allow_silent, float tempo_factor) {
  const Accompaniment* prior = previous ? &*previous : nullptr;
  if (options.chart_meter || (prior != nullptr && prior->meter_capture)) {
    return options_error("chart pulse generation requires its explicit captured source adapter");
  }
  if (options.slow_practice != 0) return options_error(kSlowPracticeText);
  // Locks matter here because they would carry over tracks from the previous plan; without a lock
  // such a plan is not refused at this point.
  if (locks_rhythm(options) && prior != nullptr && plan_has_section_arrangement(*prior)) {
    return options_error(kSlowPracticeText);
  }
  // The previous plan is tested as well as the options, so a keyboard part it holds is not dropped
  // without notice. The guitar test below works the same way.
  if (options.keyboard_mode != kKeyboardDisabled || options.lock_keyboard ||
      (prior != nullptr && prior->keyboard)) {
    return options_error("keyboard requires explicit shared planner/source composition");
  }
  if (has_guitar_settings(options) || options.lock_guitar ||
      (prior != nullptr && prior->guitar_capture)) {
    return options_error("guitar requires explicit shared planner/source composition");
  }
  VL_TRY(check_song(song));
  if (!song.meter_points.empty() || !song.playback_instructions.empty()) {
    return song_error(
        "meter maps and playback instructions require a meter-aware generation adapter; this "
        "compatibility generator cannot discard musical timing");
  }
  if (options.alt_time != AltTimeMode::Normal) {
    // The previous plan is not passed on. It would matter for rhythm locks, and generate_alt_time
    // refuses those.
    return generate_alt_time(song, std::move(style), options, allow_silent, tempo_factor);
  }

  const GenerationOptions validated = VL_TRY(validate_generation_options(options));
  const PerformanceSettings settings = build_performance_settings(style, validated);
  HarmonyGate harmony = VL_TRY(require_supported_harmony(song, style, allow_silent));
  if (prior != nullptr) {
    VL_TRY(validate_accompaniment(*prior));
    // A previous plan has to be valid in any case, but its clock has to match the song only when
    // bass or drums are locked, as kept events are counted in its ticks.
    if (locks_rhythm(validated) && !plan_matches_context(song, *prior)) {
      return locked_error("tempo, meter, resolution, and length must match the song");
    }
  } else if (locks_rhythm(validated)) {
    return options_error("track locks require a previous plan");
  }

  const float tempo = planning_tempo(song, style, tempo_factor);
  PolicyParts parts =
      VL_TRY(compose_policy_parts(song, settings, validated, prior, harmony, tempo));
  const CatalogLockState lock_state = resolve_catalog_lock_state(style.manifest, prior, validated);
  // The warnings are moved out of the harmony gate, so this has to come after compose_policy_parts
  // has used it.
  Accompaniment plan = build_generated_plan(song, style, validated, std::move(parts),
                                            std::move(harmony.warnings), lock_state);
  VL_TRY(validate_accompaniment(plan));
  return plan;
}

base::Result<Accompaniment, GenerationError> generate_meter_aware_or_fallback(
    const sequencer::Song& song, const StyleManifest& manifest, const GenerationOptions& options,
    const std::optional<Accompaniment>& previous) {
  VL_TRY_MAP(GenerationError::options, check_style_support(song, manifest));
  // Silence is allowed on this route and the tempo factor is 1, unlike the reference bass, which
  // does not allow it.
  return generate_compatible_accompaniment(
      song, capture_generation_style(manifest.style_id.text, manifest), options, previous, true,
      1.0f);
}

// Gives the fastest tempo the bass must work at, which is not below the song's own unless that is
// NaN. With a maximum of 160 and a higher limit for the mode, a song at 100 gives 160 and one at
// 180 gives 180.
float bass_planning_ceiling(const sequencer::Song& song, const StyleManifest& manifest,
                            AltTimeMode mode) {
  const float alt_ceiling = alt_tempo_ceiling(mode);
  const float maximum = manifest.tempo.maximum_bpm;
  const float capped = std::isnan(maximum) ? alt_ceiling : std::min(maximum, alt_ceiling);
  return std::isnan(capped) ? song.tempo_bpm : std::max(song.tempo_bpm, capped);
}

base::Result<Accompaniment, GenerationError> generate_meter_aware_accompaniment(
    const sequencer::Song& song, Accompaniment plan, const StyleManifest& manifest) {
  // Other styles and a locked bass go straight to the finishing step, so a locked bass is not
  // admitted or replaced here.
  if (!is_revision_four_catalog_style(manifest) || plan.options.lock_bass) {
    return finish_plan_performance(song, std::move(plan), std::nullopt);
  }
  if (!plan.timbre) return options_error("new catalog bass requires its captured instrument");
  const BassTimbreKind instrument = plan.timbre->bass.kind;
  const float ceiling = bass_planning_ceiling(song, manifest, plan.options.alt_time);

  std::vector<BassEvent> reference;
  // The exact comparison works because bass_planning_ceiling returns the song's own tempo value
  // when nothing higher applies. The plan's bass then serves as its own reference, as it does for
  // a synth bass.
  if (instrument == BassTimbreKind::Synth || ceiling == song.tempo_bpm) {
    reference = plan.bass_events;
  } else {
    reference = VL_TRY(compose_reference_bass(song, plan, manifest, ceiling));
  }

  auto admitted = admit_catalog_bass(song, instrument, plan.bass_events, reference, ceiling,
                                     kCatalogBassAdmissionPolicy);
  if (!admitted) {
    return options_error(fmt::format("style {} bass admission failed: {}",
                                     manifest.style_id.text, admitted.error().display()));
  }
  // The positions are read before the events are moved out of the admitted result, and they go to
  // the finishing step along with those events.
  const std::optional<CapturedBassPositions> positions = admitted_bass_positions(*admitted);
  plan.bass_events = std::move(admitted->events);
  Accompaniment finished = VL_TRY(finish_plan_performance(song, std::move(plan), positions));
  VL_TRY(validate_accompaniment(finished));
  return finished;
}

}  // namespace velloran::arranger
