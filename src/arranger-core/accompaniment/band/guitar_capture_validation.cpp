/*
 * Checks that a guitar capture is consistent in itself and then with the accompaniment plan that
 * carries it. The capture's revision and clock contexts decide which composition schema is
 * expected; after that each source, the composed score and the mapping from sources to output are
 * checked in turn. A silent composition on a chart pulse clock may carry another schema, but its
 * rests must then match those of the sources exactly. The plan check starts with the whole capture
 * check, so its later comparisons can rely on it. The first violation is returned as an error and
 * nothing is modified.
 */
#include "arranger-core/accompaniment/band/guitar_capture_validation.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

#include "arranger-core/accompaniment/band/plan_copy.hpp"
#include "arranger-core/accompaniment/generate/engine/plan_state.hpp"
#include "arranger-core/accompaniment/section_arrangement/section_checks.hpp"
#include "arranger-core/strum/planner/admission/witness.hpp"
#include "arranger-core/strum/planner/compose/controlled_segments.hpp"
#include "base/float_bits.hpp"
#include "sequencer-core/timing/playback_instruction.hpp"

namespace velloran::arranger {

namespace {

constexpr const char* kMembershipText = "invalid captured guitar source membership or revision";
constexpr const char* kPolicyText = "captured control entries require part4 and their explicit policy";
constexpr const char* kContractText =
    "instruction-bearing guitar requires an explicit new captured-source composition contract";
constexpr const char* kSourceText = "invalid captured guitar source identity/configuration";
constexpr const char* kLegacyLockText =
    "controlled guitar composition requires captured catalog sources; a legacy source lock is not "
    "reinterpreted";
constexpr const char* kClockOptionsText = "captured guitar source clock/options disagree";
constexpr const char* kNoteBudgetText = "captured guitar sources exceed the note budget";
constexpr const char* kRestMismatchText =
    "chart guitar silence differs from its exact canonical rest mapping";
constexpr const char* kPlanClockText = "captured guitar and accompaniment clocks/revisions disagree";
constexpr const char* kRequestText =
    "captured guitar source disagrees with its requested membership/renderer/setup";
constexpr const char* kChartClockText = "chart guitar disagrees with its band source pulse or clock";

base::Unexpected<GuitarCaptureError> fail(std::string text) {
  return base::unexpected(GuitarCaptureError{std::move(text)});
}

GuitarCaptureError from_guitar_error(const GuitarError& error) {
  return GuitarCaptureError{error.display()};
}

using base::same_bits;

bool all_enabled_sources_silent(const GuitarCapture& capture) {
  // Disabled sources count as silent, so a capture in which no source has a score passes as well.
  return std::ranges::all_of(capture.sources, [](const auto& entry) {
    return !entry.second.score || is_silent_guitar_source(*entry.second.score);
  });
}

bool same_groove(const GuitarPlannerOptions& a, const GuitarPlannerOptions& b) {
  // Two grooves taken from the style agree whatever their swing ratio. The ratio matters for swing
  // only: swing at 0.6 and swing at 0.66 differ, while two equal grooves of another kind with
  // those ratios agree.
  if (a.groove_kind == kGuitarGrooveFromStyle && b.groove_kind == kGuitarGrooveFromStyle) return true;
  if (a.groove_kind != b.groove_kind) return false;
  return a.groove_kind != kGuitarGrooveSwing || a.swing_ratio == b.swing_ratio;
}

// What a voicing context was planned with must be what the source's
// configuration says; the trailing bytes are not read by the planner.
bool context_options_agree(const GuitarPlannerOptions& planned, const GuitarPlannerOptions& configured) {
  return planned.seed == configured.seed && planned.intensity == configured.intensity &&
         planned.fill == configured.fill && planned.loop_flag == configured.loop_flag &&
         planned.touch_mode == configured.touch_mode &&
         planned.playing_mode == configured.playing_mode && same_guitar_setup(planned, configured) &&
         same_groove(planned, configured);
}

// The composition schema is expected from the revision; `pulse` says
// whether the capture was made on a chart pulse clock.
struct ExpectedSchema {
  std::uint32_t schema = kGuitarSchemaPlain;
  bool pulse = false;
};

base::Result<ExpectedSchema, GuitarCaptureError> expected_schema(const GuitarCapture& capture) {
  // Three revisions fix the schema by themselves. What falls through is the control entry
  // revision, because the caller has already refused values outside the known range.
  switch (capture.revision) {
    case kOrdinaryGuitarCapture: return ExpectedSchema{kGuitarSchemaPlain, false};
    case kCatalogGuitarCapture: return ExpectedSchema{kGuitarSchemaInstructions, false};
    case kChartPulseGuitarCapture: return ExpectedSchema{kGuitarSchemaChartPulse, true};
    default: break;
  }
  // A capture of this revision must have at least one control in its composition. Its schema then
  // follows from whether a chart pulse context occurs anywhere in the capture.
  if (capture.composition.controls.empty()) return fail(kPolicyText);
  const bool pulse = guitar_capture_has_pulse_context(capture);
  return ExpectedSchema{pulse ? kGuitarSchemaChartPulse : kGuitarSchemaInstructions, pulse};
}

// A chart-pulse composition that sounds nothing: plain without controls,
// or instruction-bearing with silences alone.
bool silent_pulse_candidate(const CatalogGuitarScore& composition, bool pulse) {
  // A true result also means that the schema is plain or instruction-bearing, since any other
  // schema is turned down below.
  if (!pulse || !guitar_score_sounds_nothing(composition)) return false;
  if (composition.guitar_schema == kGuitarSchemaPlain) return composition.controls.empty();
  if (composition.guitar_schema != kGuitarSchemaInstructions || composition.controls.empty()) {
    return false;
  }
  return std::ranges::all_of(composition.controls, [](const sequencer::PlaybackInstruction& control) {
    return control.kind == kRestSilence;
  });
}

bool source_schema_valid(const CatalogGuitarScore& score, bool pulse) {
  // Controls belong to the composition, so a source score holding any is refused on every clock.
  if (!score.controls.empty()) return false;
  if (pulse) {
    // On a pulse clock a plain score is accepted only if it is silent; one that sounds must carry
    // the chart pulse schema.
    return score.guitar_schema == kGuitarSchemaChartPulse ||
           (score.guitar_schema == kGuitarSchemaPlain && is_silent_guitar_source(score));
  }
  return score.guitar_schema == kGuitarSchemaPlain;
}

// Checks one source and adds its notes to the running total, which the caller carries from source
// to source so that all of them share one budget.
base::Result<void, GuitarCaptureError> check_source(const std::string& id,
                                                    const CapturedGuitarSource& source,
                                                    const GuitarCapture& capture,
                                                    bool pulse_or_control,
                                                    std::uint64_t& note_total) {
  // Score and configuration must be both present or both absent, which lets the code below
  // dereference the configuration once it has seen a score. Refusing an empty or reversed range
  // also keeps the length subtraction from wrapping.
  if (id.empty() || source.start >= source.end ||
      source.score.has_value() != source.configuration.has_value()) {
    return fail(kSourceText);
  }
  // A disabled source has nothing more to check and adds no notes.
  if (!source.score) return {};
  const CatalogGuitarScore& score = *source.score;
  const GuitarConfiguration& configuration = *source.configuration;
  VL_TRY(validate_guitar_configuration(configuration));
  // Catalog captures, chart pulse captures and captures with control entries accept catalog
  // configurations only. An ordinary capture on the plain clock may still hold a legacy one.
  if ((capture.revision == kCatalogGuitarCapture || pulse_or_control) &&
      configuration.revision != kCatalogGuitarRevision) {
    return fail(kLegacyLockText);
  }
  VL_TRY_MAP(from_guitar_error, verify_strum_admission(score));
  // Score ticks are relative to the start of the source: a source from 1920 to 3840 needs a score
  // 1920 ticks long, not 3840.
  const bool clock_agrees = score.song_length == source.end - source.start &&
                            same_bits(score.song_tempo, capture.composition.song_tempo) &&
                            score.ticks_per_quarter == capture.composition.ticks_per_quarter &&
                            score.policy_revision == configuration.revision;
  // Seed, intensity and fill are compared here too, which is why a locked source has to be stored
  // with the configuration it was planned with.
  const bool options_agree =
      std::ranges::all_of(score.voicing_contexts, [&](const VoicingContext& context) {
        return context_options_agree(context.options, configuration.planner_options);
      });
  if (!clock_agrees || !options_agree) return fail(kClockOptionsText);
  const std::uint64_t notes = score.notes.size();
  // Compares against the remaining budget, so the running total cannot overflow.
  if (notes > kMaxCapturedGuitarNotes || note_total > kMaxCapturedGuitarNotes - notes) {
    return fail(kNoteBudgetText);
  }
  note_total += notes;
  return {};
}

base::Result<void, GuitarCaptureError> check_segments(const GuitarCapture& capture) {
  // The next output tick expected. Segments must follow one another from tick 0 without gap or
  // overlap: with a source of 1920 ticks performed twice, the output runs 0 to 1920 and 1920 to
  // 3840, and the composition must be 3840 long.
  std::uint64_t position = 0;
  for (const sequencer::PerformedPart& segment : capture.segments) {
    const auto source = capture.sources.find(segment.section_id);
    if (source == capture.sources.end()) return fail("uncaptured guitar segment source");
    const CapturedGuitarSource& span = source->second;
    // A segment may play just a part of its source, but at equal length, so ticks map one to one.
    // The order of the tests matters: the end is known to lie after the start before the two are
    // subtracted.
    const bool maps = span.start <= segment.source_start &&
                      segment.source_start < segment.source_end &&
                      segment.source_end <= span.end && segment.performance_start == position &&
                      segment.performance_end > position &&
                      segment.performance_end - segment.performance_start ==
                          segment.source_end - segment.source_start;
    if (!maps) return fail("invalid captured guitar source/output mapping");
    position = segment.performance_end;
  }
  // Catches a composition that is longer or shorter than the segments together, and no single
  // segment can show that.
  if (position != capture.composition.song_length) {
    return fail("captured guitar mapping length mismatch");
  }
  return {};
}

const GenerationOptions& recorded_options(const Accompaniment& plan, const std::string& id) {
  // A section without settings of its own was generated from the options of the whole plan.
  const auto settings = plan.section_settings.find(id);
  return settings == plan.section_settings.end() ? plan.options : settings->second.options;
}

// The planning tempo the plan's request gives a source's score; a style that
// does not resolve leaves none, and then the score must carry none.
std::optional<float> expected_planning_tempo(const Accompaniment& plan, const std::string& id,
                                             const GenerationOptions& requested) {
  // The section's own style comes first and the plan's style is the fallback. The tempo used is
  // the plan's played one, because scores made for slow practice carry that as their song tempo
  // and keep the style's floor separately.
  const auto settings = plan.section_settings.find(id);
  if (settings != plan.section_settings.end()) {
    const auto style = resolve_section_style(settings->second);
    if (!style) return std::nullopt;
    return guitar_practice_planning_tempo(requested, *style, plan.tempo_bpm);
  }
  if (!plan.style_manifest) return std::nullopt;
  return guitar_practice_planning_tempo(requested, *plan.style_manifest, plan.tempo_bpm);
}

bool source_matches_chart_clock(const CapturedGuitarSource& source, const ChartSourceClock& clock,
                                const GenerationOptions& requested) {
  // The range and the requested pulse are compared for disabled sources too; the score's meter and
  // contexts follow only when there is a score.
  if (clock.start != source.start || clock.end != source.end) return false;
  if (!requested.chart_meter || requested.chart_meter->pulse != clock.pulse ||
      requested.chart_meter->revision != clock.pulse_revision) {
    return false;
  }
  if (!source.score) return true;
  const CatalogGuitarScore& score = *source.score;
  if (score.numerator != clock.time_signature.numerator ||
      score.denominator != clock.time_signature.denominator ||
      !sequencer::meter_points_equal(score.meter_points, clock.meter_points)) {
    return false;
  }
  return std::ranges::all_of(score.voicing_contexts, [&](const VoicingContext& context) {
    return context.clock_kind == static_cast<std::uint8_t>(clock.pulse) &&
           context.chart_pulse_revision == clock.pulse_revision;
  });
}

}  // namespace

// Gives the tempo to plan at when slow practice goes below the style's range, or nothing when the
// played tempo can be used directly. Planning, the lock comparison and the plan check all call it,
// so a change here alters which stored scores are still accepted.
std::optional<float> guitar_practice_planning_tempo(const GenerationOptions& options,
                                                    const StyleManifest& style, float played_tempo) {
  if (options.slow_practice != 1 || options.slow_practice_revision != 1) return std::nullopt;
  const float floor = style.tempo.minimum_bpm;
  // With a floor of 90, a played tempo of 60 gives 90, while exactly 90 gives nothing. The negated
  // form also returns nothing if either value is not a number.
  if (!(played_tempo < floor)) return std::nullopt;
  return floor;
}

base::Result<GuitarConfiguration, GuitarCaptureError> validate_guitar_configuration(
    const GuitarConfiguration& configuration) {
  const GuitarPlannerOptions& options = configuration.planner_options;
  // A legacy configuration is accepted only with these fields at their neutral values; a catalog
  // one may set them, subject to the option check below.
  const bool legacy_values = options.touch_mode == 0 && options.playing_mode == kNoPlayingMode &&
                             configuration.renderer == 0;
  const bool revision_valid =
      configuration.revision == kCatalogGuitarRevision ||
      (configuration.revision == kLegacyGuitarRevision && legacy_values);
  if (!revision_valid) return fail("unsupported guitar configuration revision");
  VL_TRY_MAP(from_guitar_error, validate_guitar_options(options));
  return configuration;
}

// One pulse context is enough, in the composition or in any source with a score. Looking at the
// sources as well matters because the composition's own contexts may not show the pulse.
bool guitar_capture_has_pulse_context(const GuitarCapture& capture) {
  return has_chart_pulse_context(capture.composition.voicing_contexts) ||
         std::ranges::any_of(capture.sources, [](const auto& entry) {
           return entry.second.score && has_chart_pulse_context(entry.second.score->voicing_contexts);
         });
}

base::Result<void, GuitarCaptureError> check_guitar_capture(const GuitarCapture& capture) {
  // The range test has to come first: the schema choice below treats each revision it does not
  // list as the control entry one.
  if (capture.revision < kOrdinaryGuitarCapture || capture.revision > kControlEntryGuitarCapture ||
      capture.sources.empty() || capture.segments.empty() ||
      capture.segments.size() > kMaxCapturedGuitarSegments) {
    return fail(kMembershipText);
  }
  // The policy flag and the control entry revision must come together; either one without the
  // other is refused.
  if ((capture.revision == kControlEntryGuitarCapture) != capture.control_policy) {
    return fail(kPolicyText);
  }
  const ExpectedSchema expected = VL_TRY(expected_schema(capture));
  const CatalogGuitarScore& composition = capture.composition;
  const bool candidate = silent_pulse_candidate(composition, expected.pulse);
  // Being silent is not enough for the composition alone: if any source sounds, the exception is
  // lost and the schema must be the expected one.
  const bool silent_sources = candidate && all_enabled_sources_silent(capture);
  if (composition.guitar_schema != expected.schema && !silent_sources) return fail(kContractText);
  // The schemas of all sources are settled before the more detailed checks of any single one
  // begin.
  for (const auto& [id, source] : capture.sources) {
    if (source.score && !source_schema_valid(*source.score, expected.pulse)) {
      return fail(kContractText);
    }
  }
  const bool pulse_or_control = capture.revision == kControlEntryGuitarCapture || expected.pulse;
  std::uint64_t note_total = 0;
  for (const auto& [id, source] : capture.sources) {
    VL_TRY(check_source(id, source, capture, pulse_or_control, note_total));
  }
  VL_TRY_MAP(from_guitar_error, verify_strum_admission(composition));
  VL_TRY(check_segments(capture));
  // Runs last because its tick arithmetic relies on the segments having been found to lie inside
  // their sources. It takes the place of the schema match that was waived above.
  if (silent_sources) VL_TRY(check_canonical_rest_mapping(capture));
  return {};
}

// Rebuilds the rest ranges that the composition should have by walking the segments in output
// order, and compares them one by one with those it holds. Called by itself, it needs segments
// that lie inside their sources, or the unsigned subtractions would wrap.
base::Result<void, GuitarCaptureError> check_canonical_rest_mapping(const GuitarCapture& capture) {
  const std::vector<RestControlRange>& composed = capture.composition.rest_control_ranges;
  std::size_t cursor = 0;
  // Consumes the next composed range only if it equals the expected one. Order and splitting
  // therefore count: two neighbouring disabled segments need two ranges, not one joined range.
  const auto meet = [&](const RestControlRange& expected) {
    if (cursor >= composed.size() || composed[cursor] != expected) return false;
    ++cursor;
    return true;
  };
  for (const sequencer::PerformedPart& segment : capture.segments) {
    const auto source = capture.sources.find(segment.section_id);
    if (source == capture.sources.end()) return fail("uncaptured guitar segment source");
    const CapturedGuitarSource& captured = source->second;
    if (!captured.score) {
      // A disabled source rests for the whole segment, marked with a reason of its own so that it
      // is not taken for a written no-chord.
      if (!meet({segment.performance_start, segment.performance_end, kRestDisabledSource})) {
        return fail(kRestMismatchText);
      }
      continue;
    }
    // The cut is measured from the start of the source, like the rests. Take a source starting at
    // 1920, a segment playing 2400 to 3840 and output starting at 960: the cut is 480 to 1920, and
    // a rest from 0 to 960 becomes output 960 to 1440.
    const std::uint64_t cut_start = segment.source_start - captured.start;
    const std::uint64_t cut_end = segment.source_end - captured.start;
    const std::vector<RestControlRange>& rests = captured.score->rest_control_ranges;
    // A binary search, so the rests must be in tick order. A rest that ends exactly where the cut
    // starts is skipped, as it would leave an empty range.
    auto rest = std::ranges::partition_point(
        rests, [&](const RestControlRange& range) { return range.end_tick <= cut_start; });
    for (; rest != rests.end() && rest->start_tick < cut_end; ++rest) {
      // A rest that began before the cut is clipped to the segment's start; testing first avoids a
      // negative difference in unsigned ticks.
      const std::uint64_t start =
          segment.performance_start + (rest->start_tick > cut_start ? rest->start_tick - cut_start : 0);
      const std::uint64_t end = segment.performance_start + std::min(cut_end, rest->end_tick) - cut_start;
      if (!meet({start, end, kRestNoChord})) return fail(kRestMismatchText);
    }
  }
  // Every expected range was found, so anything left over is a rest that no source accounts for.
  if (cursor != composed.size()) return fail("chart guitar silence contains an uncaptured rest");
  return {};
}

base::Result<void, GuitarCaptureError> check_guitar_capture_against_plan(
    const GuitarCapture& capture, const Accompaniment& plan) {
  VL_TRY(check_guitar_capture(capture));
  // A control entry capture can be on a pulse clock as well, so the revision alone does not answer
  // this.
  const bool pulse =
      capture.revision == kChartPulseGuitarCapture || guitar_capture_has_pulse_context(capture);
  const std::uint32_t schema = base_schema(plan);
  bool schema_agrees = false;
  // Schema 6 and a meter capture require each other. The other accepted schemas must have neither
  // a meter capture nor a pulse context, and 4 and 5 each need further plan data of their own.
  if (schema == 6) {
    schema_agrees = plan.meter_capture.has_value() &&
                    (capture.revision == kChartPulseGuitarCapture ||
                     capture.revision == kControlEntryGuitarCapture);
  } else {
    schema_agrees = !plan.meter_capture && !pulse &&
                    (schema == 3 ||
                     (schema == 4 && (plan.sampled_seeds || plan_has_section_arrangement(plan))) ||
                     (schema == 5 && plan.rhythm_capture));
  }
  if (!schema_agrees) return fail(kPlanClockText);
  const CatalogGuitarScore& composition = capture.composition;
  // Meter points are compared only when the plan has captured a meter; the tempo must match bit
  // for bit.
  const bool clock_agrees =
      plan.length_ticks == composition.song_length &&
      plan.ticks_per_quarter == composition.ticks_per_quarter &&
      plan.time_signature.numerator == composition.numerator &&
      plan.time_signature.denominator == composition.denominator &&
      same_bits(plan.tempo_bpm, composition.song_tempo) &&
      (!plan.meter_capture ||
       sequencer::meter_points_equal(plan.meter_capture->meter_points, composition.meter_points));
  if (!clock_agrees) return fail(kPlanClockText);
  const bool any_enabled = std::ranges::any_of(
      capture.sources, [](const auto& entry) { return entry.second.configuration.has_value(); });
  // A capture made up of disabled sources passes the checks on its own but is refused as part of a
  // plan.
  if (!any_enabled) return fail("an all-disabled guitar has no captured part");

  for (const auto& [id, source] : capture.sources) {
    const GenerationOptions& requested = recorded_options(plan, id);
    // Must come before the next test, which dereferences the requested guitar whenever the source
    // has a configuration.
    if (requested.guitar.has_value() != source.configuration.has_value()) return fail(kRequestText);
    // Only the physical setup and the renderer are compared with the request. Seed, groove and
    // dynamics may differ, because a locked source keeps the values it was planned with.
    if (source.configuration &&
        (!same_guitar_setup(requested.guitar->planner_options, source.configuration->planner_options) ||
         requested.guitar->renderer != source.configuration->renderer)) {
      return fail(kRequestText);
    }
    // A planning tempo is a style's floor (finite), so equality is exact.
    if (source.score &&
        source.score->planning_tempo != expected_planning_tempo(plan, id, requested)) {
      // Also reached when just one side has a planning tempo; two absent values agree.
      return fail(kClockOptionsText);
    }
    // Without a chart meter there is no source clock to compare, so the remaining tests are
    // skipped.
    if (!plan.meter_capture) continue;
    const auto clock = plan.meter_capture->sources.find(id);
    if (clock == plan.meter_capture->sources.end()) {
      return fail("chart guitar has no captured canonical clock");
    }
    if (!source_matches_chart_clock(source, clock->second, requested)) return fail(kChartClockText);
  }
  return {};
}

CatalogGuitarScore clone_catalog_guitar_score(const CatalogGuitarScore& score) { return score; }

bool strum_admissions_equal(const StrumAdmission& a, const StrumAdmission& b) {
  // The record's own equality compares the ceiling tempo as a number.
  return a == b;
}

}  // namespace velloran::arranger
