/*
 * Lays the band's parts over a bass-and-drum plan in a fixed order: played bass and drum controls,
 * then guitar, then keyboard. compose_band expands the performance once and shares the occurrences
 * among the stages, while the plan passes from one stage to the next. A stage returns a new plan
 * or an error text that ends the request. check_guitar_lock decides whether the guitar stage runs
 * or the plan goes straight on to the keyboard. The caller's plan is const throughout and is
 * cloned where a stage has nothing to change.
 */
#include "arranger-core/accompaniment/band/band_assembly.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "arranger-core/accompaniment/band/guitar_capture.hpp"
#include "arranger-core/accompaniment/band/guitar_finish.hpp"
#include "arranger-core/accompaniment/band/plan_copy.hpp"
#include "arranger-core/accompaniment/band/rhythm_capture.hpp"
#include "arranger-core/accompaniment/band/seed_locks.hpp"
#include "arranger-core/accompaniment/playability/drum_kit_model.hpp"
#include "arranger-core/accompaniment/section_arrangement/section_helpers.hpp"
#include "arranger-core/comp/keys/composition.hpp"
#include "arranger-core/strum/planner/catalog/controls/lane.hpp"
#include "sequencer-core/timing/playback_instruction.hpp"

namespace velloran::arranger {

namespace {

// A kit of this code is played without a drummer's limbs, so its drum
// controls need no kit admission.
constexpr std::uint8_t kKitWithoutDrummer = 4;

constexpr std::uint16_t kControlPreparationMs = 32;

constexpr const char* kTechniqueTransitionText =
    "Played bass instructions across finger/pick source changes need an admitted technique "
    "transition; the existing arrangement is retained.";
constexpr const char* kGuitarWithoutSectionsText =
    "Guitar requires an explicit reusable source section; add a section before enabling it.";
constexpr const char* kGuitarLockText =
    "A guitar lock requires an enabled compatible captured guitar source; it cannot silently "
    "disable the locked part.";

// Wraps a text so that functions with different result types can return it alike.
base::Unexpected<std::string> fail(std::string text) { return base::unexpected(std::move(text)); }

bool has_instruction_for(const sequencer::Song& song, std::uint8_t part) {
  return std::ranges::any_of(song.playback_instructions,
                             [part](const sequencer::PlaybackInstruction& i) { return i.part == part; });
}

// True when the settings some occurrence plays with satisfy `test`; a song
// without occurrences plays with the default settings throughout.
template <class Test>
bool any_occurrence_settings(const sequencer::Performance& performed,
                             const SectionSettings& default_settings,
                             const std::map<std::string, SectionSettings>& settings_by_section,
                             Test test) {
  if (performed.parts.empty()) return test(default_settings);
  return std::ranges::any_of(performed.parts, [&](const sequencer::PerformedPart& occurrence) {
    return test(settings_of(occurrence.section_id, default_settings, settings_by_section));
  });
}

// Drops the comping strikes from a copy of the song but keeps the comping silences, so the chart's
// rests still reach the guitar sources. Instructions for other parts stay as they are.
sequencer::Song without_comping_strikes(const sequencer::Song& song) {
  sequencer::Song bare = song;
  std::erase_if(bare.playback_instructions, [](const sequencer::PlaybackInstruction& instruction) {
    return instruction.part == sequencer::kPartComping && instruction.kind != kControlSilence;
  });
  return bare;
}

// One plan per distinct source in play order, or the whole plan when it has
// no section arrangement.
base::Result<std::vector<Accompaniment>, std::string> per_section_plans(const Accompaniment& plan) {
  std::vector<Accompaniment> plans;
  if (plan.sections.empty()) {
    plans.push_back(clone_accompaniment(plan));
    return plans;
  }
  // A source that is played several times gives one plan here, so a check over the plans looks at
  // each source once.
  std::vector<ExtractedSection> extracted = VL_TRY(extract_distinct_sections(plan));
  plans.reserve(extracted.size());
  for (ExtractedSection& section : extracted) plans.push_back(std::move(section.plan));
  return plans;
}

}  // namespace

// Folds the section plans, in order, into the one hand profile that the bass controls are captured
// with. The result is empty when there are no plans or when none of them has a bass with hands.
// Order matters: the first profile is the starting point, and among acoustic sources that differ
// the last one wins.
base::Result<std::optional<BassHandPolicy>, std::string> agree_bass_hand_profile(
    std::span<const Accompaniment> section_plans) {
  std::optional<BassHandPolicy> agreed;
  for (const Accompaniment& plan : section_plans) {
    // A plan without a timbre is judged as a finger bass.
    const BassTimbreKind kind = plan.timbre ? plan.timbre->bass.kind : BassTimbreKind::Finger;
    // There are two layers to the answer: the outer one is an error that ends the request, the
    // inner one may be empty without being an error.
    auto resolved = resolve_bass_hand_policy(kind, plan.bass_events, kCatalogBassAdmissionPolicy);
    if (!resolved) return fail(fmt_bass_catalog_error(resolved.error()));
    if (!resolved->has_value()) continue;  // a synthesised bass has no hands
    const BassHandPolicy& profile = **resolved;
    if (!agreed) {
      agreed = profile;
      continue;
    }
    if (profile == *agreed) continue;
    // A change of technique between sections is refused for acoustic sources too, because this
    // test comes before the acoustic case. A differing profile with the same technique passes;
    // unless its source is acoustic, it leaves the agreed one as it was.
    if (profile.technique != agreed->technique) return fail(kTechniqueTransitionText);
    // Only an acoustic source may widen or narrow the hand; the technique
    // agreed first stays.
    if (kind == BassTimbreKind::Acoustic) {
      const BassTechnique technique = agreed->technique;
      agreed = profile;
      agreed->technique = technique;
    }
  }
  return agreed;
}

// Fills in just what the played controls need. Without bass instructions no hand profile is
// sought, so sections whose basses do not agree cannot refuse a song that has only drum controls.
base::Result<RhythmSettings, std::string> band_rhythm_settings(const sequencer::Song& performed,
                                                               const Accompaniment& plan) {
  const bool bass = has_instruction_for(performed, sequencer::kPartBass);
  const bool drums = has_instruction_for(performed, sequencer::kPartDrums);
  const std::vector<Accompaniment> plans = VL_TRY(per_section_plans(plan));

  RhythmSettings settings;
  settings.tempo_ceiling = performed.tempo_bpm;
  settings.preparation_ms = kControlPreparationMs;
  if (bass) settings.bass_hand = VL_TRY(agree_bass_hand_profile(plans));
  // One section with a drummer is enough to set the kit, and a section without a timbre counts as
  // having one. The kit stays unset if there are no drum instructions or if every section uses the
  // kit without a drummer.
  const bool drummer = drums && std::ranges::any_of(plans, [](const Accompaniment& section) {
                         return !section.timbre || section.timbre->drums.kit != kKitWithoutDrummer;
                       });
  if (drummer) settings.drum_kit = default_drummer_setup();
  return settings;
}

// Captures the bass and drum instructions into the plan. A song that has neither, for example one
// with comping instructions alone, gets an unchanged clone, and no settings are worked out for it.
base::Result<Accompaniment, std::string> apply_played_rhythm_controls(
    const sequencer::Song& performed, const Accompaniment& plan) {
  if (!has_instruction_for(performed, sequencer::kPartBass) &&
      !has_instruction_for(performed, sequencer::kPartDrums)) {
    return clone_accompaniment(plan);
  }
  const RhythmSettings settings = VL_TRY(band_rhythm_settings(performed, plan));
  auto captured = capture_rhythm_controls(plan, performed, settings);
  if (!captured) return fail(fmt_rhythm_control_error(captured.error()));
  return std::move(captured).value();
}

bool band_guitar_enabled(const sequencer::Performance& performed,
                         const SectionSettings& default_settings,
                         const std::map<std::string, SectionSettings>& settings_by_section) {
  // Without occurrences there is no source to plan a guitar for; the band
  // refuses that case before it asks.
  if (performed.parts.empty()) return false;
  // One occurrence with guitar settings enables the guitar stage for the whole band.
  return any_occurrence_settings(performed, default_settings, settings_by_section,
                                 [](const SectionSettings& s) { return has_guitar_settings(s.options); });
}

// Answers with a GuitarStage when the guitar is to be planned, or with a finished plan when it is
// not. A lock without an enabled guitar is an error, since dropping the locked part unasked would
// lose it.
base::Result<GuitarLockDecision, std::string> check_guitar_lock(
    const sequencer::Performance& performed, const SectionSettings& default_settings,
    const std::map<std::string, SectionSettings>& settings_by_section,
    const Accompaniment* previous, const Accompaniment& plan) {
  const bool enabled = band_guitar_enabled(performed, default_settings, settings_by_section);
  // Without occurrences this asks the default settings, while enabled is then false. A default
  // guitar lock on such a song therefore ends in the lock error.
  const bool locked = any_occurrence_settings(performed, default_settings, settings_by_section,
                                              [](const SectionSettings& s) { return s.options.lock_guitar; });
  if (locked && !enabled) return fail(kGuitarLockText);
  if (enabled) return GuitarLockDecision{GuitarStage{}};

  Accompaniment finished = clone_accompaniment(plan);
  // The guitar stage is skipped on this path, so the seeds of the previous plan are dealt with
  // here, on the clone. Without a previous plan, or without seeds in it, the clone goes on
  // unchanged.
  if (previous != nullptr && previous->sampled_seeds) {
    if (auto seeded = capture_sampled_seeds(finished, previous); !seeded) {
      return fail(fmt_generation_error(seeded.error()));
    }
  }
  return GuitarLockDecision{std::move(finished)};
}

// Last stage of the band. It takes the plan from either guitar branch and turns a generation error
// into text.
base::Result<Accompaniment, std::string> finish_band_keyboard(
    const sequencer::Song& song, const sequencer::Performance& performed,
    const SectionSettings& default_settings,
    const std::map<std::string, SectionSettings>& settings_by_section,
    const Accompaniment* previous, const Accompaniment& plan) {
  auto composed =
      compose_keyboard_part(song, performed, default_settings, settings_by_section, previous, plan);
  if (!composed) return fail(fmt_generation_error(composed.error()));
  return std::move(composed).value();
}

base::Result<Accompaniment, std::string> compose_band(
    const sequencer::Song& song, const sequencer::PerformanceSequence& performance,
    const SectionSettings& default_settings,
    const std::map<std::string, SectionSettings>& settings_by_section,
    const Accompaniment* previous, const Accompaniment& plan) {
  auto expanded = sequencer::expand_performance(song, performance);
  if (!expanded) return fail(sequencer::fmt_sequence_error(expanded.error()));
  const sequencer::Performance performed = std::move(expanded).value();

  // The controls are read from the expanded song, and the later stages build on the plan this
  // returns.
  Accompaniment working = VL_TRY(apply_played_rhythm_controls(performed.song, plan));
  // This must come before the lock check. band_guitar_enabled answers false for a song without
  // occurrences, so a guitar wanted by the default settings would otherwise be left out without a
  // word.
  if (performed.parts.empty() && has_guitar_settings(default_settings.options)) {
    return fail(kGuitarWithoutSectionsText);
  }
  GuitarLockDecision decision =
      VL_TRY(check_guitar_lock(performed, default_settings, settings_by_section, previous, working));
  if (std::holds_alternative<GuitarStage>(decision)) {
    // The sources are captured as ordinary scores, resting where the chart
    // silences the guitar; the finish lays the performed strikes over them,
    // which it admits only for sources planned without strikes.
    const bool controls = has_instruction_for(performed.song, sequencer::kPartComping);
    // Made from the source song, while the controls flag above is read from the expanded song with
    // its strikes still in it. The flag so stays true for the finish although the sources are
    // captured without strikes.
    const sequencer::Song sources_song = without_comping_strikes(song);
    const BandGuitarSources sources = VL_TRY(capture_band_guitar(
        sources_song, performed, default_settings, settings_by_section, controls, previous));
    working = VL_TRY(finish_band_guitar(performed, default_settings, settings_by_section, controls,
                                        sources.captured, sources.canonical, previous,
                                        std::move(working)));
  } else {
    // This plan is a clone of working, with any seeds captured into it, so it replaces working for
    // the keyboard stage.
    working = std::get<Accompaniment>(std::move(decision));
  }
  return finish_band_keyboard(song, performed, default_settings, settings_by_section, previous,
                              working);
}

}  // namespace velloran::arranger
