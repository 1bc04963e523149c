/*
 * Turns a song, a style and generation options into an accompaniment, bass and drums first and the
 * rest of the band after. compose_accompaniment checks the meter, registers the style, prepares
 * the previous plan and lets compose_bass_and_drums choose between the section planner and the
 * plain style generator. The result goes to compose_band together with the caller's own song and
 * full options. The generate and regenerate functions share one body and differ in whether a
 * previous plan comes along. A style must be in the registry before they look it up.
 */
#include "arranger-core/accompaniment/band/accompaniment_generator.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "arranger-core/accompaniment/band/band_assembly.hpp"
#include "arranger-core/accompaniment/band/plan_copy.hpp"
#include "arranger-core/accompaniment/generate/engine/generation_engines.hpp"
#include "arranger-core/accompaniment/generate/engine/plan_state.hpp"
#include "arranger-core/accompaniment/section_arrangement/section_plan.hpp"
#include "arranger-core/accompaniment/style_capture.hpp"

namespace velloran::arranger {

namespace {

constexpr std::string_view kRegisteredStyle = "registered generation style";

// A guitar lock does not count here, as it has no bearing on the bass and drum path.
bool locks_rhythm(const GenerationOptions& options) { return options.lock_bass || options.lock_drums; }

// The bass and drum generators never see played controls: the band applies
// them afterwards on the caller's songs.
sequencer::Song without_played_controls(const sequencer::Song& song) {
  sequencer::Song bare = song;
  bare.playback_instructions.clear();
  return bare;
}

// Shared body of the generate and regenerate functions; an empty previous means a fresh plan. The
// manifest pointer comes from the registry and is used up to the last step. An unknown style
// becomes a style error and an unsupported song an options error, both before any music is made.
// The meter-aware step then takes over the compatible plan and returns the final one.
base::Result<Accompaniment, GenerationError> generate_for_style(
    const sequencer::Song& performed_song, std::string_view style_id,
    const GenerationOptions& options, const std::optional<Accompaniment>& previous,
    const StyleRegistry& registry) {
  const StyleManifest* manifest = VL_TRY_MAP(GenerationError::style, lookup_style(registry, style_id));
  VL_TRY_MAP(GenerationError::options, check_style_support(performed_song, *manifest));
  Accompaniment plan = VL_TRY(generate_compatible_accompaniment(
      performed_song, capture_generation_style(style_id, *manifest), options, previous, false, 1.0f));
  return generate_meter_aware_accompaniment(performed_song, std::move(plan), *manifest);
}

// The bass-and-drum plan of one request, by the path its options and
// previous plan choose.
base::Result<Accompaniment, GenerationError> compose_bass_and_drums(
    const sequencer::Song& song, const sequencer::PerformanceSequence& performance,
    const sequencer::Song& performed_song, const StyleRegistry& registry, std::string_view style_id,
    const GenerationOptions& options, const std::optional<Accompaniment>& previous) {
  const Accompaniment* prior = previous ? &*previous : nullptr;
  // The style must already be registered, since a failed lookup is not handled as an error here.
  // compose_accompaniment sees to that by registering the manifest first.
  const StyleManifest& manifest = *lookup_style(registry, style_id).expect(kRegisteredStyle);
  // The order of these tests is the precedence. A request with both chart_meter and slow_practice
  // set is planned in Chart mode, and the previous plan goes along in either mode, as null when
  // there is none.
  if (options.chart_meter) {
    return plan_section_arrangement(song, sequencer::sequence_or_default(performance, song),
                                    uniform_band_settings(song, performance, manifest, options),
                                    prior, SectionArrangementMode::Chart);
  }
  if (options.slow_practice != 0) {
    return compose_section_mode(song, performance, manifest, options, prior);
  }
  if (prior != nullptr) {
    // A plan made in slow practice holds its locked tracks per section, so
    // only the section path can keep them.
    if (locks_rhythm(options) && plan_has_section_arrangement(*prior)) {
      return compose_section_mode(song, performance, manifest, options, prior);
    }
    return regenerate_accompaniment_for_style(performed_song, style_id, options, *prior, registry);
  }
  // With neither mode set and no previous plan, a bass or drum lock that is still in the options
  // is refused inside this call.
  return generate_accompaniment_for_style(performed_song, style_id, options, registry);
}

}  // namespace

base::Result<Accompaniment, GenerationError> generate_accompaniment_for_style(
    const sequencer::Song& performed_song, std::string_view style_id,
    const GenerationOptions& options, const StyleRegistry& registry) {
  // A lock keeps a track of an earlier plan, and this function has none to take it from, so it
  // gives an error instead of generating the track anew.
  if (locks_rhythm(options)) {
    return base::unexpected(GenerationError::options(
        "track locks require regenerate_accompaniment_for_style and a previous plan"));
  }
  return generate_for_style(performed_song, style_id, options, std::nullopt, registry);
}

base::Result<Accompaniment, GenerationError> regenerate_accompaniment_for_style(
    const sequencer::Song& performed_song, std::string_view style_id,
    const GenerationOptions& options, const Accompaniment& previous,
    const StyleRegistry& registry) {
  // The plan converts to a temporary optional, which holds a copy of it for the length of the
  // call.
  return generate_for_style(performed_song, style_id, options, previous, registry);
}

// Gives each section the same style and options, so that the section planner can serve a request
// that makes no difference between sections. Each entry owns its own clone of the manifest.
std::map<std::string, SectionSettings> uniform_band_settings(
    const sequencer::Song& song, const sequencer::PerformanceSequence& performance,
    const StyleManifest& manifest, const GenerationOptions& options) {
  std::map<std::string, SectionSettings> settings;
  for (const sequencer::SequenceStep& step : sequencer::sequence_or_default(performance, song).steps) {
    // A section may be played more than once: the steps A, B, A give two entries. Skipping the
    // repeat also saves cloning the manifest for an entry that would be dropped.
    if (settings.contains(step.section)) continue;
    settings.emplace(step.section, SectionSettings{
                                       .style_id = manifest.style_id.text,
                                       .manifest = clone_style_manifest(manifest),
                                       .options = options,
                                   });
  }
  return settings;
}

base::Result<Accompaniment, GenerationError> compose_section_mode(
    const sequencer::Song& song, const sequencer::PerformanceSequence& performance,
    const StyleManifest& manifest, const GenerationOptions& options,
    const Accompaniment* previous) {
  return plan_section_arrangement(song, sequencer::sequence_or_default(performance, song),
                                  uniform_band_settings(song, performance, manifest, options),
                                  previous, SectionArrangementMode::Section);
}

// Entry for a whole band from one style. Errors from every stage come back as display text. The
// manifest is taken by value because it is moved into the registry, and previous may be null for a
// first plan.
base::Result<Accompaniment, std::string> compose_accompaniment(
    const sequencer::Song& song, const sequencer::PerformanceSequence& performance,
    const sequencer::Song& performed_song, StyleManifest manifest, const GenerationOptions& options,
    const Accompaniment* previous) {
  // A chart clock capture brings its own meters; otherwise the style must
  // play the meter the song starts in.
  if (!options.chart_meter) {
    // The meter must be in the style's list: a style that lists only 4/4 refuses a song in 3/4,
    // and an empty list refuses every song.
    const auto& supported = manifest.supported_time_signatures;
    if (std::ranges::find(supported, performed_song.time_signature) == supported.end()) {
      return base::unexpected(fmt::format(
          "Style '{}' does not support {}/{}. Your source and chart are retained. Choose a "
          "compatible style or edit the chart meter before generating.",
          manifest.metadata.display_name, performed_song.time_signature.numerator,
          performed_song.time_signature.denominator));
    }
  }

  // Every lookup of this call goes to a registry of its own, so a style the
  // caller edited is the one played, whatever the process-wide one holds.
  StyleRegistry registry;
  // Copied before the move below, because the id is still needed for the later lookups.
  const std::string style_id = manifest.style_id.text;
  if (auto registered = register_style_manifest(registry, std::move(manifest)); !registered) {
    return base::unexpected(registered.error().display());
  }

  // The prepared plan serves the bass and drum stages, while compose_band further down gets the
  // caller's previous plan as it came. A plan that cannot be prepared ends the request here.
  std::optional<Accompaniment> prepared;
  if (previous != nullptr) {
    auto ready = prepare_previous_plan(*previous);
    if (!ready) return base::unexpected(fmt_generation_error(ready.error()));
    prepared = std::move(ready).value();
  }

  // The guitar and keyboard are the band's; the bass and drum stages never
  // see their settings.
  GenerationOptions bass_drum_options = options;
  // Works on a copy, since the full options are needed again for default_settings.
  strip_bass_drum_options(bass_drum_options);
  auto composed = compose_bass_and_drums(without_played_controls(song), performance,
                                         without_played_controls(performed_song), registry,
                                         style_id, bass_drum_options, prepared);
  if (!composed) return base::unexpected(fmt_generation_error(composed.error()));

  // The manifest parameter has been moved from, so the settings clone the registry's entry.
  auto looked_up = lookup_style(registry, style_id);
  if (!looked_up) return base::unexpected(looked_up.error().display());
  const SectionSettings default_settings{
      .style_id = style_id,
      .manifest = clone_style_manifest(**looked_up),
      .options = options,
  };
  // The empty map means that no section has settings of its own, so default_settings hold
  // throughout. The song passed here still has its playback instructions, which the band needs to
  // apply the played controls.
  return compose_band(song, performance, default_settings, {}, previous, *composed);
}

}  // namespace velloran::arranger
