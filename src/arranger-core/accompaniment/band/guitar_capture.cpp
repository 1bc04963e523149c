/*
 * Turns the parts of a performance into captured guitar sources, one for each distinct section id.
 * The section's generation options are first folded into an effective guitar configuration; the
 * score is then either cloned from the previous accompaniment, when guitar is locked, or planned
 * from a slice of the song. Results go into two maps with the same keys, canonical and captured.
 * Boundary admission runs on the canonical map once all sections are present, and the captured
 * scores are then taken again from it. The first failure ends the whole capture with a text.
 */
#include "arranger-core/accompaniment/band/guitar_capture.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

#include "arranger-core/accompaniment/band/catalog_guitar_score.hpp"
#include "arranger-core/accompaniment/band/guitar_capture_validation.hpp"
#include "arranger-core/accompaniment/generation_error.hpp"
#include "arranger-core/accompaniment/generator_services.hpp"
#include "arranger-core/accompaniment/section_arrangement/section_checks.hpp"
#include "arranger-core/accompaniment/section_arrangement/section_helpers.hpp"
#include "arranger-core/accompaniment/section_arrangement/section_sources.hpp"
#include "arranger-core/strum/planner/admission/witness.hpp"
#include "arranger-core/strum/planner/compose/harmonic_silence.hpp"
#include "arranger-core/strum/planner/compose/source_boundaries.hpp"
#include "base/float_bits.hpp"
#include "sequencer-core/model/song_lookup.hpp"
#include "sequencer-core/timing/meter_clock.hpp"
#include "sequencer-core/timing/playback_instruction.hpp"

namespace velloran::arranger {

namespace {

constexpr const char* kIncompatibleLockText =
    "The locked guitar source has incompatible harmony, clock, tuning, physical limits or "
    "renderer. Unlock guitar before changing those inputs.";

base::Unexpected<std::string> fail(std::string text) { return base::unexpected(std::move(text)); }

std::string guitar_text(const GuitarError& error) { return error.display(); }
std::string generation_text(const GenerationError& error) { return fmt_generation_error(error); }

using base::same_bits;

// Exactly the written "N.C." with the no-chord quality; a look-alike in
// another case is an ordinary (unparsed) chord for the planner to refuse.
bool is_explicit_no_chord(const sequencer::SongChord& chord) {
  return chord.symbol == "N.C." && chord.kind == sequencer::ChordKind::Unknown;
}

// The fields a lock keeps: the guitar, its neck and hands, the planning
// revision and the renderer. Groove, seed, dynamics and the playing bytes
// may change under a lock.
bool lock_fields_agree(const GuitarConfiguration& a, const GuitarConfiguration& b) {
  return same_guitar_setup(a.planner_options, b.planner_options) && a.revision == b.revision &&
         a.renderer == b.renderer;
}

bool context_matches_chart_setting(const VoicingContext& context,
                                   const std::optional<ChartMeterSetting>& setting) {
  // With no chart meter set, only the clock kind is compared; the pulse revision matters once a
  // setting exists.
  if (!setting) return context.clock_kind == kPlainMetricClock;
  return context.clock_kind == static_cast<std::uint8_t>(setting->pulse) &&
         context.chart_pulse_revision == setting->revision;
}

bool span_matches_chart(const HarmonicSpan& span, const sequencer::Song& source_song) {
  // One single chord has to agree on id, symbol and both ticks. Renaming, moving or resizing a
  // chord therefore breaks a lock whose score has a span on it.
  return std::ranges::any_of(source_song.chords, [&](const sequencer::SongChord& chord) {
    return chord.id == span.chord_id && chord.symbol == span.chord_symbol &&
           chord.start_tick == span.start_tick &&
           sequencer::chord_end_tick(chord) == span.end_tick;
  });
}

bool locked_score_compatible(const CatalogGuitarScore& score, const sequencer::Song& source_song,
                             const GenerationOptions& options, const StyleManifest& style) {
  // The tempo is compared bit for bit. The planning tempo is optional on both sides, so a change
  // that adds or removes it, such as turning slow practice on below the style's range, also makes
  // the score incompatible.
  return same_bits(score.song_tempo, source_song.tempo_bpm) &&
         score.planning_tempo ==
             guitar_practice_planning_tempo(options, style, source_song.tempo_bpm) &&
         score.ticks_per_quarter == source_song.ticks_per_quarter &&
         score.numerator == source_song.time_signature.numerator &&
         score.denominator == source_song.time_signature.denominator &&
         sequencer::meter_points_equal(score.meter_points, source_song.meter_points) &&
         std::ranges::all_of(score.voicing_contexts,
                             [&](const VoicingContext& context) {
                               return context_matches_chart_setting(context, options.chart_meter);
                             }) &&
         std::ranges::all_of(score.harmonic_spans, [&](const HarmonicSpan& span) {
           return span_matches_chart(span, source_song);
         });
}

base::Result<CapturedGuitarSource, std::string> keep_locked_source(
    const sequencer::Song& song, const sequencer::PerformedPart& segment,
    const SectionSettings& settings, const std::optional<GuitarConfiguration>& effective,
    const Accompaniment* previous) {
  // Borrowed from the previous accompaniment and never owned here; the score is cloned before
  // returning, so the new source does not depend on it.
  const CapturedGuitarSource* kept = nullptr;
  if (previous != nullptr && previous->guitar_capture) {
    const CapturedGuitarSources& sources = list_guitar_sources(*previous->guitar_capture);
    if (const auto found = sources.find(segment.section_id); found != sources.end()) {
      kept = &found->second;
    }
  }
  // These refusals come before the comparison below because it dereferences the kept entry, its
  // configuration, its score and the effective configuration.
  if (kept == nullptr) return fail("The locked guitar source has no captured previous performance.");
  if (!effective) return fail("A disabled guitar source cannot preserve an enabled guitar lock.");
  if (!kept->configuration) return fail("The previous guitar source was disabled.");
  if (!kept->score) return fail("The locked guitar source has no score.");
  const sequencer::Song source_song =
      VL_TRY_MAP(generation_text, slice_song_to_section(song, segment.section_id));
  const StyleManifest style = VL_TRY_MAP(generation_text, resolve_section_style(settings));
  // The tick range must be identical, so a section that has moved or changed length loses its lock
  // even if its chords are the same.
  const bool compatible = kept->start == segment.source_start && kept->end == segment.source_end &&
                          lock_fields_agree(*kept->configuration, *effective) &&
                          locked_score_compatible(*kept->score, source_song, settings.options, style);
  if (!compatible) return fail(kIncompatibleLockText);
  // The configuration stored is the old one, not the effective one. Seed, groove and intensity may
  // have changed under the lock, but the kept notes were planned with the old values, and the
  // capture check compares each voicing context with the configuration stored beside it.
  return CapturedGuitarSource{
      .score = clone_catalog_guitar_score(*kept->score),
      .configuration = kept->configuration,
      .start = segment.source_start,
      .end = segment.source_end,
  };
}

base::Result<CatalogGuitarScore, std::string> plan_source_score(
    const sequencer::Song& song, const std::string& section_id, const GenerationOptions& options,
    const SectionSettings& settings, const GuitarConfiguration& configuration) {
  const bool catalog = configuration.revision == kCatalogGuitarRevision;
  if (!catalog && options.alt_time != AltTimeMode::Normal) {
    return fail(
        "Guitar does not yet support ALT TIME; choose normal time or disable guitar for this "
        "source. The existing song and tracks are retained.");
  }
  sequencer::Song planning = VL_TRY_MAP(generation_text, slice_song_to_section(song, section_id));
  const StyleManifest style = VL_TRY_MAP(generation_text, resolve_section_style(settings));
  // The planner gets the list returned by validation, not the raw one. An empty list skips
  // validation.
  if (!planning.playback_instructions.empty()) {
    auto normalized = sequencer::validate_playback_instructions(planning.playback_instructions,
                                                                planning.length_ticks);
    if (!normalized) return fail(sequencer::fmt_playback_instruction_error(normalized.error()));
    planning.playback_instructions = std::move(normalized).value();
  }
  // Saved before the planning tempo overwrites it, because the finished score has to go back to
  // the played tempo. With a style minimum of 90 and a song at 60, planning runs at 90 and the
  // score ends with a song tempo of 60 and a planning tempo of 90.
  const float played_tempo = planning.tempo_bpm;
  // Below the style's range the planner's tempo window must still pass.
  const std::optional<float> planning_tempo =
      guitar_practice_planning_tempo(options, style, played_tempo);
  if (planning_tempo) planning.tempo_bpm = *planning_tempo;

  const GuitarPlannerOptions& planner = configuration.planner_options;
  // A placeholder only: each branch below either assigns the plan or returns.
  base::Result<CatalogGuitarScore, GuitarError> planned = CatalogGuitarScore{};
  // Tested before the clock, so a section without harmony takes the silence path on a metric or a
  // chart pulse clock alike. A section with no chords at all also passes this test.
  if (std::ranges::all_of(planning.chords, is_explicit_no_chord)) {
    planned = check_harmonic_silence(
        planning, catalog ? kCatalogPlanningPolicy : kLegacyPlanningPolicy, planner.loop_flag);
  } else if (!options.chart_meter) {
    // A zero pulse revision, the plain clock and no control lane go together: this branch is
    // reached only without a chart meter.
    planned = catalog ? build_catalog_guitar_score(planning, style, planner, options.alt_time,
                                                   nullptr, 0, kPlainMetricClock)
                      : plan_catalog_strum(planning, style, planner);
  } else if (!catalog) {
    return fail(
        "The chart pulse clock requires a captured catalog guitar source. The existing source is "
        "retained.");
  } else {
    planned = compose_catalog_guitar_score(planning, style, planner, options.chart_meter->revision,
                                           static_cast<std::uint8_t>(options.chart_meter->pulse));
  }
  CatalogGuitarScore score = VL_TRY_MAP(guitar_text, std::move(planned));
  // Checked while the score still carries the tempo it was planned at; under slow practice it is
  // checked again once the tempo fields have changed.
  VL_TRY_MAP(guitar_text, verify_strum_admission(score));
  if (planning_tempo) {
    // Slow practice below the style's range: planned and admitted at the
    // style's floor, the source is played at the practice tempo, so that the
    // performed part and a later lock see the song's own clock. Its witness
    // stays the one measured at the floor, and every later check measures
    // it there again.
    if (!base::same_bits(score.song_tempo, planning.tempo_bpm)) {
      // This has to be tested before the next assignment, which would hide a planner result made
      // at another tempo.
      return fail(GuitarError::assembly("canonical source clock differs from performed song").display());
    }
    score.song_tempo = played_tempo;
    score.planning_tempo = planning_tempo;
    VL_TRY_MAP(guitar_text, verify_strum_admission(score));
  }
  return score;
}

}  // namespace

// Returns a copy of the requested guitar with the section's groove, seed, touch and fill laid over
// it, leaving the options as they were. An empty result means the guitar is disabled.
std::optional<GuitarConfiguration> resolve_guitar_configuration(const GenerationOptions& options) {
  if (!options.guitar) return std::nullopt;
  GuitarConfiguration effective = *options.guitar;
  GuitarPlannerOptions& planner = effective.planner_options;
  planner.groove_kind = static_cast<std::uint32_t>(options.groove_kind);
  planner.swing_ratio = options.groove_value;
  planner.seed = options.seed + options.guitar_variation;
  planner.intensity =
      scale_intensity_by_touch(options.guitar_touch, options.guitar_dynamics, options.intensity);
  // An explicit guitar fill is scaled from 0 to 255 down to 0 to 1, so 51 becomes 0.2. An explicit
  // 0 still counts as set and gives no fill instead of falling back to the general level.
  planner.fill = options.guitar_fill ? static_cast<float>(*options.guitar_fill) / 255.0f
                                     : options.fill_level;
  return effective;
}

base::Result<BandGuitarSources, std::string> capture_band_guitar(
    const sequencer::Song& song, const sequencer::Performance& performed,
    const SectionSettings& default_settings,
    const std::map<std::string, SectionSettings>& settings_by_section, bool controls_present,
    const Accompaniment* previous) {
  BandGuitarSources sources;
  std::uint64_t note_total = 0;
  for (const sequencer::PerformedPart& segment : performed.parts) {
    const std::string& id = segment.section_id;
    // A section that is performed again is planned once: for A B A the second A is skipped. The
    // entry keeps the tick range of the first performance, and the capture check later requires
    // repeats to lie inside it.
    if (sources.captured.contains(id)) continue;
    if (!find_song_section(song, id)) return fail("Guitar refers to a missing canonical source section.");
    const SectionSettings& settings = settings_of(id, default_settings, settings_by_section);
    const GenerationOptions& options = settings.options;
    const std::optional<GuitarConfiguration> effective = resolve_guitar_configuration(options);
    if (controls_present && effective && effective->revision != kCatalogGuitarRevision) {
      return fail(
          "Played guitar controls require the catalog guitar capture and its matching physical "
          "admission.");
    }

    // A disabled guitar keeps just this range, with neither score nor configuration. The two must
    // be present or absent together for the capture check to accept the source.
    CapturedGuitarSource entry{.start = segment.source_start, .end = segment.source_end};
    // The lock is looked at before the configuration, so a locked but disabled guitar is refused
    // inside the lock path and not captured as an ordinary disabled source.
    if (options.lock_guitar) {
      entry = VL_TRY(keep_locked_source(song, segment, settings, effective, previous));
    } else if (effective) {
      entry.score = VL_TRY(plan_source_score(song, id, options, settings, *effective));
      entry.configuration = effective;
    }

    const std::uint64_t notes = entry.score ? entry.score->notes.size() : 0;
    // The first test keeps the subtraction from wrapping, and comparing against the remainder
    // avoids overflow in a sum. If the limit were 1000, a total of 900 with 150 new notes would
    // fail because 900 exceeds 850.
    if (notes > kMaxCapturedGuitarNotes || note_total > kMaxCapturedGuitarNotes - notes) {
      return fail("Canonical guitar sources exceed the shared note budget.");
    }
    note_total += notes;
    // The canonical entry copies the score, so it must be made before the next line moves the
    // entry away.
    sources.canonical.emplace(id, CanonicalGuitarSource{entry.score, entry.start, entry.end});
    sources.captured.emplace(id, std::move(entry));
  }

  const bool catalog_source = std::ranges::any_of(sources.captured, [](const auto& entry) {
    return entry.second.configuration &&
           entry.second.configuration->revision == kCatalogGuitarRevision;
  });
  // Boundary admission is skipped when played controls are present or when no source is a catalog
  // one; the scores then stay as planned or kept.
  if (controls_present || !catalog_source) return sources;

  // The lock flag lives in the settings and not in the captured entry, so it is looked up again
  // for each id.
  std::set<std::string> locked;
  for (const auto& [id, entry] : sources.captured) {
    if (settings_of(id, default_settings, settings_by_section).options.lock_guitar) locked.insert(id);
  }
  // Needs every source to be in the map already, since it is given the full list of performed
  // parts.
  VL_TRY_MAP(guitar_text, admit_source_boundaries(sources.canonical, performed.parts,
                                                  performed.song.length_ticks, true, locked));
  // Takes over whatever admission left in the canonical map, so both maps end with the same
  // scores. The lookup cannot miss, because the loop above fills both maps under the same ids.
  for (auto& [id, entry] : sources.captured) {
    const std::optional<CatalogGuitarScore>& admitted = sources.canonical.at(id).score;
    entry.score = admitted ? std::optional{clone_catalog_guitar_score(*admitted)} : std::nullopt;
  }
  return sources;
}

}  // namespace velloran::arranger
