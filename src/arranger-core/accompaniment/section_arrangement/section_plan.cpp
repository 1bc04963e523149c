/*
 * Builds one accompaniment for a whole performance by composing each distinct section once and
 * then laying the results out in playing order. plan_section_arrangement expands the song, sends
 * every section it meets through one of two composers chosen by the mode, and keeps the source and
 * plan under the section id. The bass is admitted across the full performance, while drum events
 * are copied and shifted for each occurrence. Junction, recovery and validation checks come last
 * because they need the assembled plan. Both composers work at a tempo the style supports where
 * practice is requested, then put the real tempo back on the plan.
 */
#include "arranger-core/accompaniment/section_arrangement/section_plan.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "arranger-core/accompaniment/band/plan_validation.hpp"
#include "arranger-core/accompaniment/chart/meter_capture/plan.hpp"
#include "arranger-core/accompaniment/chart_meter/chart_meter_source.hpp"
#include "arranger-core/accompaniment/generate/engine/generation_engines.hpp"
#include "arranger-core/accompaniment/generate/engine/plan_state.hpp"
#include "arranger-core/accompaniment/performance/option_resolution.hpp"
#include "arranger-core/accompaniment/playability/drum_recovery_witness.hpp"
#include "arranger-core/accompaniment/playability/playability_limits.hpp"
#include "arranger-core/accompaniment/section_arrangement/bass_admission.hpp"
#include "arranger-core/accompaniment/section_arrangement/section_checks.hpp"
#include "arranger-core/accompaniment/section_arrangement/section_helpers.hpp"
#include "arranger-core/accompaniment/section_arrangement/section_sources.hpp"
#include "arranger-core/style/assembly/style_registry.hpp"
#include "base/float_bits.hpp"

namespace velloran::arranger {

namespace {

base::Unexpected<GenerationError> options_fault(std::string text) {
  return base::unexpected(GenerationError::options(std::move(text)));
}

base::Unexpected<GenerationError> song_fault(std::string text) {
  return base::unexpected(GenerationError::song_model(std::move(text)));
}

base::Unexpected<GenerationError> lock_fault(std::string text) {
  return base::unexpected(GenerationError::locked_accompaniment(std::move(text)));
}

using base::same_bits;

// Takes both a non-zero setting and revision 1 exactly. With the setting on but another revision,
// the tempo is not raised to the style minimum for practice.
bool asks_slow_practice_revision(const GenerationOptions& options) {
  return options.slow_practice != 0 && options.slow_practice_revision == 1;
}

// Both fields go together, so asks_slow_practice_revision is false afterwards and no revision is
// left behind without its setting.
void clear_slow_practice(GenerationOptions& options) {
  options.slow_practice = 0;
  options.slow_practice_revision = 0;
}

void clear_guitar(GenerationOptions& options) {
  options.guitar.reset();
  options.lock_guitar = false;
}

using SectionComposer = base::Result<Accompaniment, GenerationError> (*)(
    const sequencer::Song&, const StyleManifest&, const GenerationOptions&,
    const std::optional<Accompaniment>&);

// The composed section kept under its id until the plan is assembled.
struct ComposedSection {
  SectionSettings settings;  // carrying the resolved style
  // The cut as it was composed, at its own tempo. reference_basses copies it before changing the
  // tempo, so this one stays as it was.
  sequencer::Song source;
};

// The locked tracks of one section: its plan cut out of the previous plan
// at the first place that plan played it.
base::Result<std::optional<Accompaniment>, GenerationError> locked_section_source(
    const sequencer::Song& song, const sequencer::Song& source, const std::string& id,
    const SectionSettings& settings, const Accompaniment* previous, SectionArrangementMode mode) {
  const GenerationOptions& options = settings.options;
  // An empty optional means nothing is locked, which is a success and not an error; the composers
  // then generate both tracks.
  if (!options.lock_bass && !options.lock_drums) return std::optional<Accompaniment>();
  if (previous == nullptr) return lock_fault("locked section tracks require a previous accompaniment");
  const auto match = std::ranges::find(previous->sections, id, &sequencer::PerformedPart::section_id);
  if (match == previous->sections.end()) {
    return lock_fault("the previous plan has no verifiable mapping for this locked section");
  }
  // Chart locks need this further test because their events are tied to a meter map and pulse. In
  // Section mode the tempo is compared later, in compose_slow_practice_section.
  if (mode == SectionArrangementMode::Chart) {
    const sequencer::SongSection* section = VL_TRY(find_song_section(song, id));
    if (!options.chart_meter) return options_fault("a chart source lock needs its explicit pulse policy");
    const ChartSourceClock clock = VL_TRY_MAP(
        song_model_error, capture_chart_source_clock(source, section->start_tick,
                                                     options.chart_meter->revision,
                                                     options.chart_meter->pulse));
    // A previous plan without a meter capture, or without an entry for this id, counts as changed.
    // The lock is refused then, since there is nothing to compare the new clock with.
    const bool unchanged = previous->meter_capture && [&] {
      const auto kept = previous->meter_capture->sources.find(id);
      return kept != previous->meter_capture->sources.end() && kept->second == clock;
    }();
    if (!unchanged) {
      return lock_fault(
          "locked source changed its canonical address, meter map, grouping, phase or player pulse");
    }
  }
  // If a section was played at ticks 0 to 1920 and again at 7680 to 9600, find stops at the first,
  // so 0 to 1920 is the range cut out.
  Accompaniment locked = VL_TRY(extract_section_accompaniment(
      *previous, ArrangementSegment{id, match->performance_start, match->performance_end}));
  return std::optional<Accompaniment>(std::move(locked));
}

// The bass every section is admitted against: composed again at the
// planning ceiling where a catalogue style would play differently there.
base::Result<std::map<std::string, std::vector<BassEvent>>, GenerationError> reference_basses(
    const std::map<std::string, ComposedSection>& composed,
    const std::map<std::string, Accompaniment>& plans, float planning_tempo, float song_tempo,
    SectionComposer compose) {
  // A NaN on either side counts as a difference, so the basses are composed again rather than
  // assumed equal.
  const bool tempo_differs =
      std::isnan(planning_tempo) || std::isnan(song_tempo) || planning_tempo != song_tempo;
  std::map<std::string, std::vector<BassEvent>> references;
  for (const auto& [id, plan] : plans) {
    // All four conditions must hold. A locked bass has to stay as it is, and a plan without a
    // catalogue manifest is reused unchanged as its own reference.
    const bool recompose = tempo_differs && !plan.options.lock_bass && plan.style_manifest &&
                           is_catalog_recipe_style(*plan.style_manifest);
    if (!recompose) {
      references.emplace(id, plan.bass_events);
      continue;
    }
    // Relies on plans and composed having the same keys, and on settings.manifest being filled in,
    // which the compose loop does before storing the section.
    const ComposedSection& section = composed.at(id);
    sequencer::Song source = section.source;
    source.tempo_bpm = planning_tempo;
    GenerationOptions options = plan.options;
    // Only the bass of this run is kept, so neither track is taken from a
    // locked source: one made at the song's tempo cannot match this clock.
    options.lock_bass = false;
    options.lock_drums = false;
    const Accompaniment reference =
        VL_TRY(compose(source, *section.settings.manifest, options, std::nullopt));
    references.emplace(id, reference.bass_events);
  }
  return references;
}

// With identity set, the event takes the plain section id and keeps its chord id. Otherwise both
// labels carry the step and repetition, so two passes through one section can be told apart. An
// event without a chord id stays without one.
void label_drum_event(DrumEvent& event, const sequencer::PerformedPart& occurrence, bool identity) {
  if (identity) {
    event.section_id = occurrence.section_id;
    return;
  }
  event.section_id = performance_section_label(occurrence);
  if (event.chord_id) event.chord_id = relabel_performance_chord(occurrence, *event.chord_id);
}

}  // namespace

// Needs a band_settings entry for each section that is performed. Entries for sections that are
// not played compose nothing, but they still count towards the size limit and the guitar check.
base::Result<Accompaniment, GenerationError> plan_section_arrangement(
    const sequencer::Song& song, const sequencer::PerformanceSequence& performance,
    const std::map<std::string, SectionSettings>& band_settings, const Accompaniment* previous,
    SectionArrangementMode mode) {
  const bool section_mode = mode == SectionArrangementMode::Section;
  const bool guitar_requested = std::ranges::any_of(band_settings, [](const auto& entry) {
    return has_guitar_settings(entry.second.options) || entry.second.options.lock_guitar;
  });
  if (guitar_requested || (previous != nullptr && previous->guitar_capture)) {
    return options_fault("guitar source composition requires the shared guitar planner adapter");
  }
  if (section_mode && (!song.meter_points.empty() || !song.playback_instructions.empty())) {
    return song_fault(
        "slow-practice section generation does not yet admit meter maps or played controls; they "
        "cannot be discarded");
  }
  if (!section_mode && !song.playback_instructions.empty()) {
    return song_fault(
        "chart source generation requires ordinary captured notes; apply played controls "
        "independently on the performed clock");
  }
  // The expanded song holds the performed timeline, while the original is kept for cutting section
  // sources. Everything assembled below is measured on the performed clock.
  auto expanded = sequencer::expand_performance(song, performance);
  if (!expanded) return song_fault(sequencer::fmt_sequence_error(expanded.error()));
  const sequencer::Performance performed = std::move(expanded).value();
  const sequencer::Song& performed_song = performed.song;
  // Tested again after expansion, because a uniform source song can still give a performance that
  // needs meter points.
  if (section_mode &&
      (!performed_song.meter_points.empty() || !performed_song.playback_instructions.empty())) {
    return song_fault(
        "slow-practice section generation requires a uniform phase-aligned performance; use the "
        "meter-aware adapter for partial/reordered timing");
  }
  // The nonempty test also protects the later parts.front() call, which would be undefined on an
  // empty list.
  if (band_settings.size() > kMaxArrangementSections || performed.parts.empty()) {
    return options_fault("section arrangements require a bounded, nonempty performance");
  }
  // Must come before the loop, since locked tracks are cut from this plan by its recorded section
  // ranges.
  if (previous != nullptr) VL_TRY(validate_accompaniment(*previous));

  // Both composers share one signature, so the same pointer serves the first pass and the second
  // bass pass in reference_basses.
  const SectionComposer compose = section_mode ? compose_slow_practice_section : compose_chart_section;
  std::map<std::string, ComposedSection> composed;
  std::map<std::string, Accompaniment> plans;
  SectionNoteCounts totals;
  for (const sequencer::PerformedPart& occurrence : performed.parts) {
    const std::string& id = occurrence.section_id;
    // A performance A B A composes A and B once each; the second A reuses the stored plan. This
    // also keeps repeats identical before bass admission.
    if (plans.contains(id)) continue;
    const auto entry = band_settings.find(id);
    if (entry == band_settings.end()) {
      return options_fault(fmt::format("missing band settings for section '{}'", id));
    }
    SectionSettings settings = entry->second;
    StyleManifest style = VL_TRY(resolve_section_style(settings));
    VL_TRY(validate_generation_options(settings.options));
    sequencer::Song source =
        section_mode ? VL_TRY(section_source_song(song, id)) : VL_TRY(slice_song_to_section(song, id));
    const std::optional<Accompaniment> locked =
        VL_TRY(locked_section_source(song, source, id, settings, previous, mode));
    Accompaniment plan = VL_TRY(compose(source, style, settings.options, locked));
    // Counts build up over the distinct sections, so a failure here stops the loop before later
    // sections are composed.
    VL_TRY(accumulate_section_note_counts(totals, plan));
    // The style may be moved now because compose has finished reading it. Both maps then receive
    // the same id together, and later lookups depend on that pairing.
    settings.manifest = std::move(style);
    plans.emplace(id, std::move(plan));
    composed.emplace(id, ComposedSection{std::move(settings), std::move(source)});
  }
  VL_TRY(total_section_note_counts(performed.parts, plans));

  // The tempo used for bass admission and, in chart mode, for the junction and drum checks. The
  // arranged plan's own tempo field is not set from it.
  const float planning_tempo = maximum_planning_tempo(plans, song.tempo_bpm);
  const auto references =
      VL_TRY(reference_basses(composed, plans, planning_tempo, song.tempo_bpm, compose));
  // Bass is admitted over all occurrences at once, not per section, so that neighbouring sections
  // can be judged together. The result replaces the bass of the copied plan below.
  SectionBassAdmission admission = VL_TRY(admit_section_bass(
      performed_song, performed.parts, performed.linear, plans, planning_tempo, references));

  // The first played section's plan serves as the base. Any field not overwritten below keeps that
  // section's value, so a new per-section field must be merged here or the other sections' values
  // are lost.
  Accompaniment arranged = plans.at(performed.parts.front().section_id);
  arranged.sampled_performance_revision = max_sampled_revision(plans);
  arranged.section_laws.clear();
  for (const auto& [id, plan] : plans) {
    // A section without a sampled revision is recorded as 0, so each composed section has an
    // entry.
    arranged.section_laws.emplace(id, plan.sampled_performance_revision.value_or(0));
  }
  if (section_mode) {
    // One practising section is enough to give the whole plan version 4; with none it is version
    // 2.
    const bool practice = std::ranges::any_of(composed, [](const auto& entry) {
      return entry.second.settings.options.slow_practice != 0;
    });
    arranged.schema_version = practice ? 4 : 2;
  } else {
    arranged.schema_version = 6;
    // Meter and resolution come from the performed song, since the copied base describes the first
    // section alone.
    arranged.time_signature = performed_song.time_signature;
    arranged.ticks_per_quarter = performed_song.ticks_per_quarter;
  }
  arranged.length_ticks = performed_song.length_ticks;
  arranged.bass_events = std::move(admission.performed);
  arranged.sections = performed.parts;
  arranged.section_settings.clear();
  for (const auto& [id, section] : composed) arranged.section_settings.emplace(id, section.settings);
  arranged.warnings.clear();
  // The map is walked in id order, not playing order, and a repeated section adds its warnings
  // once. Bass admission notes follow them.
  for (const auto& [id, plan] : plans) {
    arranged.warnings.insert(arranged.warnings.end(), plan.warnings.begin(), plan.warnings.end());
  }
  arranged.warnings.insert(arranged.warnings.end(), admission.notes.begin(), admission.notes.end());
  arranged.drum_events.clear();
  for (const sequencer::PerformedPart& occurrence : performed.parts) {
    const Accompaniment& plan = plans.at(occurrence.section_id);
    // Checked before the copies are made, with repeats included: 500 drum events so far and 120 in
    // this plan are tested as 620. The bass count is already final.
    VL_TRY(check_note_count_limits(arranged.bass_events.size(),
                                   arranged.drum_events.size() + plan.drum_events.size()));
    // Taken by value because the same plan may serve several occurrences and its ticks must stay
    // relative to the section. An event at 480 in a section starting at 3840 lands on 4320.
    for (DrumEvent event : plan.drum_events) {
      event.start += occurrence.performance_start;
      label_drum_event(event, occurrence, performed.linear);
      arranged.drum_events.push_back(std::move(event));
    }
  }
  // The stable sort keeps events with the same start tick in the order they were added, so the
  // result is repeatable.
  std::ranges::stable_sort(arranged.bass_events, {}, &BassEvent::start);
  std::ranges::stable_sort(arranged.drum_events, {}, &DrumEvent::start);

  if (section_mode) {
    if (plan_has_section_arrangement(arranged)) {
      // Section mode checks junctions at the tempo of the performed song, whereas chart mode below
      // uses the planning tempo.
      VL_TRY(admit_section_junctions(performed_song, arranged, performed_song.tempo_bpm));
    }
    VL_TRY(verify_slow_practice_drums(performed_song, arranged));
  } else {
    // Depends on section_settings being filled in above, since the pulse policies are read from
    // there. It is set before the remaining checks so that they receive the complete plan.
    arranged.meter_capture = VL_TRY(build_meter_capture(song, performed_song, arranged));
    VL_TRY(admit_section_junctions(performed_song, arranged, planning_tempo));
    VL_TRY(check_section_drum_witness(performed_song, arranged, planning_tempo));
  }
  VL_TRY(validate_accompaniment(arranged));
  return arranged;
}

// Generates at a reference tempo and then writes the actual tempo back. With a style minimum of
// 70, a practice request at 50 is generated at 70 and returned as 50, while a request at 90 is
// generated at 90.
base::Result<Accompaniment, GenerationError> compose_slow_practice_section(
    const sequencer::Song& section_song, const StyleManifest& style,
    const GenerationOptions& options, const std::optional<Accompaniment>& locked) {
  VL_TRY(validate_generation_options(options));
  VL_TRY_MAP(GenerationError::from_song, sequencer::validate_song(section_song));
  const float tempo = section_song.tempo_bpm;
  const float minimum = style.tempo.minimum_bpm;
  const bool practice = asks_slow_practice_revision(options);
  // Locking both tracks is the one way to go below the minimum without a practice revision, as
  // both tracks are then carried over.
  const bool both_locked = locked.has_value() && options.lock_bass && options.lock_drums;
  if (tempo < minimum && !practice && !both_locked) {
    return options_fault(
        "below-style-minimum generation requires an explicit source slow-practice revision; old "
        "sources can only preserve both locked tracks");
  }
  // Has to run before the locked copy gets the reference tempo below; after that a mismatch could
  // no longer be seen.
  if (locked && (options.lock_bass || options.lock_drums) && !same_bits(locked->tempo_bpm, tempo)) {
    return lock_fault("locked sources must already match the actual practice tempo before reference planning");
  }
  // Raises the tempo to the style minimum where practice or two locks allow it, and leaves it
  // alone otherwise. A NaN is replaced by the minimum explicitly instead of relying on how max
  // orders it.
  const float reference_tempo =
      practice || both_locked ? (std::isnan(tempo) ? minimum : std::max(minimum, tempo)) : tempo;
  sequencer::Song reference = section_song;
  reference.tempo_bpm = reference_tempo;
  // The tempo has changed since the first validation, so the song is validated again.
  VL_TRY_MAP(GenerationError::from_song, sequencer::validate_song(reference));

  // The generator receives an ordinary request, because the practice tempo is already dealt with
  // by the reference song.
  GenerationOptions reference_options = options;
  clear_slow_practice(reference_options);
  std::optional<Accompaniment> reference_locked;
  if (locked) {
    // The locked plan is rewritten on a copy to agree with the reference request in tempo, options
    // and each section's settings. The caller's plan is not touched.
    Accompaniment copy = *locked;
    copy.tempo_bpm = reference_tempo;
    clear_slow_practice(copy.options);
    for (auto& [id, settings] : copy.section_settings) clear_slow_practice(settings.options);
    // Version 4 marks a practice plan, which this copy no longer is. It becomes 1 without sections
    // or 2 with them, but a plan with sampled seeds keeps version 4.
    if (copy.schema_version == 4 && !copy.sampled_seeds) {
      copy.schema_version = copy.sections.empty() ? 1 : 2;
    }
    reference_locked = std::move(copy);
  }
  Accompaniment plan = VL_TRY(
      generate_meter_aware_or_fallback(reference, style, reference_options, reference_locked));
  // Restores the caller's tempo and options, including the practice fields cleared above.
  // Validation follows so that it sees the values actually returned.
  plan.tempo_bpm = tempo;
  plan.options = options;
  if (practice) plan.schema_version = 4;
  VL_TRY(validate_accompaniment(plan));
  return plan;
}

// Generates both tracks without locks and then lays any locked track over the result. The returned
// plan carries the section's own tempo even if it was composed at the style minimum.
base::Result<Accompaniment, GenerationError> compose_chart_section(
    const sequencer::Song& section_song, const StyleManifest& style,
    const GenerationOptions& options, const std::optional<Accompaniment>& locked) {
  VL_TRY(validate_generation_options(options));
  if (!options.chart_meter) {
    return options_fault(
        "every performed chart source needs its explicit pulse policy; legacy sources are not "
        "silently reinterpreted");
  }
  const ChartMeterSetting& pulse = *options.chart_meter;
  VL_TRY_MAP(GenerationError::from_song, sequencer::validate_song(section_song));
  if (pulse.scaled_source || has_guitar_settings(options) || options.lock_guitar) {
    return options_fault("chart source rhythm requires normal ALT and an independent guitar capture");
  }
  if (locked) {
    VL_TRY(validate_accompaniment(*locked));
    // Locked events are copied tick for tick, so the two clocks must agree: tick 480 is one
    // quarter at 480 ticks per quarter but half of one at 960. The optionals are tested before
    // they are dereferenced, and that order must stay.
    const bool same = same_bits(locked->tempo_bpm, section_song.tempo_bpm) &&
                      locked->time_signature == section_song.time_signature &&
                      locked->ticks_per_quarter == section_song.ticks_per_quarter &&
                      locked->length_ticks == section_song.length_ticks && locked->meter_capture &&
                      sequencer::meter_points_equal(locked->meter_capture->meter_points,
                                                    section_song.meter_points) &&
                      locked->options.chart_meter &&
                      locked->options.chart_meter->pulse == pulse.pulse &&
                      locked->options.chart_meter->revision == pulse.revision;
    if (!same) return lock_fault("locked chart source differs in native tempo, meter, phase or pulse policy");
  } else if (options.lock_bass || options.lock_drums) {
    return options_fault("locked chart source requires its previous canonical capture");
  }

  // Only this copy may be raised to the style minimum. section_song keeps the real tempo, which is
  // needed again for the plan and its capture.
  sequencer::Song song = section_song;
  if (asks_slow_practice_revision(options) &&
      (std::isnan(song.tempo_bpm) || song.tempo_bpm < style.tempo.minimum_bpm)) {
    song.tempo_bpm = style.tempo.minimum_bpm;
  }
  // The composer below takes a style id and a registry, not a manifest, so a clone is registered
  // in one local to this call.
  StyleRegistry registry;
  VL_TRY_MAP(GenerationError::style, register_style_manifest(registry, clone_style_manifest(style)));
  // The pulse travels as the composer's own arguments, and the practice
  // tempo is already in the song.
  GenerationOptions source_options = options;
  clear_guitar(source_options);
  // Locks are dropped because the locked tracks are put in after composing.
  source_options.lock_bass = false;
  source_options.lock_drums = false;
  source_options.lock_keyboard = false;
  source_options.chart_meter.reset();
  clear_slow_practice(source_options);
  ChartMeterSource source = VL_TRY(compose_chart_meter_source(
      song, style.style_id.text, source_options, pulse.revision, pulse.pulse, registry));

  Accompaniment plan = std::move(source.plan);
  plan.tempo_bpm = section_song.tempo_bpm;
  plan.options = options;
  clear_guitar(plan.options);
  if (locked) {
    // A locked bass decides the sampled revision, even when it has none. With just the drums
    // locked, a missing revision becomes 1.
    if (options.lock_bass) {
      plan.bass_events = locked->bass_events;
      plan.sampled_performance_revision = locked->sampled_performance_revision;
    }
    if (options.lock_drums) {
      plan.drum_events = locked->drum_events;
      if (!options.lock_bass) {
        plan.sampled_performance_revision = locked->sampled_performance_revision.value_or(1);
      }
    }
  }
  // Captured from section_song rather than the working copy, whose tempo may have been raised.
  return attach_chart_clock_capture(plan, section_song, {});
}

// Builds a witness and passes it to a separate verifier with the same limits, song, events and
// tempo. A plan without a section arrangement passes without either step.
base::Result<void, GenerationError> verify_slow_practice_drums(const sequencer::Song& performed,
                                                               const Accompaniment& plan) {
  if (!plan_has_section_arrangement(plan)) return {};
  const std::vector<std::uint8_t> witness = VL_TRY(check_drum_recovery_witness(
      kHandRecoveryMs, kFootRecoveryMs, performed, plan.drum_events, performed.tempo_bpm));
  return verify_drum_recovery_witness(kHandRecoveryMs, kFootRecoveryMs, performed, plan.drum_events,
                                      performed.tempo_bpm, witness);
}

// Meter points come from the performed song, but section clocks come from the original, where each
// section id has its written position. A section without a pulse policy passes an empty optional.
base::Result<ChartClockCapture, GenerationError> build_meter_capture(
    const sequencer::Song& song, const sequencer::Song& performed, const Accompaniment& plan) {
  std::map<std::string, std::optional<ChartMeterSetting>> pulses;
  for (const auto& [id, settings] : plan.section_settings) pulses.emplace(id, settings.options.chart_meter);
  return ChartClockCapture{
      .meter_points = performed.meter_points,
      .sources = VL_TRY(capture_section_meters(song, pulses)),
      .revision = kChartClockCaptureRevision,
  };
}

}  // namespace velloran::arranger
