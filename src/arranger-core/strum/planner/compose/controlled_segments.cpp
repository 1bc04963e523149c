/*
 * Composes the guitar score for a performed song whose comping part may carry playback
 * instructions. compose_controlled_guitar_segments picks the route: no instructions gives the
 * plain source assembly, silences alone give that assembly with controls resolved over it, and
 * anything else assembles a control-free base and builds new strokes from it. Both routes with
 * controls end in admit, which computes and verifies the admission of the finished score. The
 * silence predicates and the merging of segments serve those two routes.
 */
#include "arranger-core/strum/planner/compose/controlled_segments.hpp"

#include <algorithm>
#include <utility>

#include "arranger-core/accompaniment/section_arrangement/section_helpers.hpp"
#include "arranger-core/strum/planner/admission/witness.hpp"
#include "arranger-core/strum/planner/catalog/controls/lane.hpp"
#include "arranger-core/strum/planner/compose/control_entries.hpp"
#include "arranger-core/strum/planner/compose/control_timeline.hpp"
#include "arranger-core/strum/planner/compose/controlled_gestures.hpp"

namespace velloran::arranger {
namespace {

using sequencer::PerformedPart;
using sequencer::PlaybackInstruction;

base::Result<void, GuitarError> check_song(const sequencer::Song& song) {
  VL_TRY(check_guitar_input_bounds(song));
  if (auto valid = sequencer::validate_song(song); !valid.has_value()) {
    return base::unexpected(GuitarError::song(valid.error().display()));
  }
  return {};
}

// Replaces the whole admission with the computed one and then verifies it, so notes, controls,
// schema and loop flag have to be in place before this call.
base::Result<CatalogGuitarScore, GuitarError> admit(CatalogGuitarScore score) {
  score.admission = VL_TRY(compute_strum_admission(score));
  VL_TRY(verify_strum_admission(score));
  return score;
}

// The captured sources an instruction-bearing part is built from must be
// ordinary catalog captures that carry no controls of their own.
bool ordinary_catalog_capture(const CatalogGuitarScore& score) {
  // Chart-pulse scores can also come out of the control routes below, so for that schema the
  // controls list decides. Those routes stamp their other scores with the instructions schema,
  // which fails here.
  const bool plain = score.guitar_schema == kGuitarSchemaPlain ||
                     (score.guitar_schema == kGuitarSchemaChartPulse && score.controls.empty());
  return plain && score.policy_revision == kCatalogPlanningPolicy;
}

// Only Silence over Comping: the part is the control-free assembly with the
// silences as rests, its controls resolved over it.
base::Result<CatalogGuitarScore, GuitarError> compose_silenced(
    const sequencer::Song& song, const CanonicalGuitarSources& sources,
    std::span<const PerformedPart> segments, bool loop) {
  CatalogGuitarScore score = VL_TRY(assemble_guitar_source_composition(song, sources, segments, true));
  // The assembly has already appended one silence range per comping instruction. When there was
  // nothing to silence, those ranges are taken out again and the sources' own no-chord or disabled
  // ranges remain.
  if (score.voicing_contexts.empty() && score.notes.empty() && all_sources_silent(sources)) {
    remove_entries_of_kind_three(score.rest_control_ranges);
  }
  score.controls = VL_TRY(resolve_guitar_controls(song, score));
  score.guitar_schema =
      has_chart_pulse_context(score.voicing_contexts) ? kGuitarSchemaChartPulse : kGuitarSchemaInstructions;
  // The assembly starts from loop flag 0, so the real value is set here, ahead of the
  // recomputation in admit.
  score.admission.loop_flag = loop ? 1 : 0;
  return admit(std::move(score));
}

// Two scores are involved: base holds the performance as if no comping instruction existed, and
// controlled starts as its copy, takes spans, contexts and rests from the timeline, and gets its
// notes and gestures afresh.
base::Result<CatalogGuitarScore, GuitarError> compose_instruction_bearing(
    const sequencer::Song& song, const CanonicalGuitarSources& sources,
    std::span<const PerformedPart> segments, bool loop, bool allow_templates) {
  if (sources.size() > kMaxCanonicalGuitarSources || segments.size() > kMaxGuitarSegments) {
    return base::unexpected(GuitarError::bounded_preparation("controlled source/occurrence capacity"));
  }
  for (const auto& [identity, source] : sources) {
    if (source.enabled() && !ordinary_catalog_capture(*source.score)) {
      return base::unexpected(GuitarError::control(
          "performed guitar controls require ordinary captured catalog sources; standalone "
          "controlled scores and legacy locks are not reinterpreted"));
    }
  }
  // assemble_guitar_source_composition refuses comping instructions other than silences, so it is
  // given a copy without them. The controls are later resolved against the original song, which
  // still has them.
  sequencer::Song uncontrolled = song;
  remove_comping_instructions(uncontrolled.playback_instructions);
  const std::vector<PerformedPart> merged = VL_TRY(merge_controlled_segments(song, sources, segments));

  // Admission is skipped for this intermediate score; the controlled result is the one admitted.
  const CatalogGuitarScore base =
      VL_TRY(assemble_guitar_source_composition(uncontrolled, sources, merged, false));
  std::vector<PlaybackInstruction> controls = VL_TRY(resolve_guitar_controls(song, base));
  ControlledGuitarTimeline timeline = VL_TRY(build_controlled_guitar_spans(base, controls));

  CatalogGuitarScore controlled = base;
  controlled.guitar_schema =
      has_chart_pulse_context(timeline.voicing_contexts) ? kGuitarSchemaChartPulse : kGuitarSchemaInstructions;
  controlled.policy_revision = kCatalogPlanningPolicy;
  controlled.admission.planning_policy = kCatalogPlanningPolicy;
  controlled.admission.loop_flag = loop ? 1 : 0;
  // Reads controls, so it has to run before they are moved into the score below.
  controlled.admission.optional_omissions =
      notes_outside_spans(base.admission.optional_omissions, controls);
  controlled.controls = std::move(controls);
  controlled.harmonic_spans = std::move(timeline.spans);
  controlled.voicing_contexts = std::move(timeline.voicing_contexts);
  controlled.rest_control_ranges = std::move(timeline.ranges);
  // The copied strokes belong to the uncontrolled performance. They are cleared so the composer
  // below fills empty lists, with the old strokes still readable in base.
  controlled.notes.clear();
  controlled.gestures.clear();

  ControlEntryContext context{.sources = sources, .segments = merged, .scan_total = 0};
  VL_TRY(compose_controlled_strum_gestures(base, timeline.source_span_indices, controlled, context,
                                           allow_templates));
  return admit(std::move(controlled));
}

}  // namespace

bool guitar_score_sounds_nothing(const CatalogGuitarScore& score) {
  return score.voicing_contexts.empty() && score.notes.empty() && score.gestures.empty() &&
         score.harmonic_spans.empty();
}

// The no-chord ranges must run from tick 0 to the end without gap or overlap: for length 1920,
// 0..960 and 960..1920 pass, while 0..960 and 1000..1920 fail at the second range.
bool is_silent_guitar_source(const CatalogGuitarScore& score) {
  if (!guitar_score_sounds_nothing(score)) return false;
  std::uint64_t covered = 0;
  for (const RestControlRange& range : score.rest_control_ranges) {
    if (range.kind != kRestNoChord || range.start_tick != covered) return false;
    covered = range.end_tick;
  }
  return covered == score.song_length;
}

// Disabled sources count as silent, and an empty map gives true.
bool all_sources_silent(const CanonicalGuitarSources& sources) {
  return std::all_of(sources.begin(), sources.end(), [](const auto& entry) {
    return !entry.second.enabled() || is_silent_guitar_source(*entry.second.score);
  });
}

void remove_comping_instructions(std::vector<PlaybackInstruction>& instructions) {
  std::erase_if(instructions, [](const PlaybackInstruction& instruction) {
    return instruction.part == sequencer::kPartComping;
  });
}

// No-chord and disabled-source ranges stay; the filter matches kRestSilence alone.
void remove_entries_of_kind_three(std::vector<RestControlRange>& ranges) {
  std::erase_if(ranges, [](const RestControlRange& range) { return range.kind == kRestSilence; });
}

// Joins neighbours that continue the same source without a jump, so the assembly sees no cut
// between them and a note held across the join is not refused. 0..960 followed by 960..1920 of one
// section becomes 0..1920, whereas playing 0..960 twice stays two segments because the source
// position jumps back.
base::Result<std::vector<PerformedPart>, GuitarError> merge_controlled_segments(
    const sequencer::Song& song, const CanonicalGuitarSources& sources,
    std::span<const PerformedPart> segments) {
  std::vector<PerformedPart> merged;
  std::uint64_t output_end = 0;
  for (const PerformedPart& segment : segments) {
    const auto source = sources.find(segment.section_id);
    if (source == sources.end()) {
      return base::unexpected(GuitarError::assembly("uncaptured controlled guitar segment source"));
    }
    if (segment.section_id.empty() || segment.section_id.size() > kMaxGuitarIdentityBytes ||
        !segment_maps_onto_source(segment, source->second, output_end, song.length_ticks)) {
      return base::unexpected(GuitarError::assembly(
          "controlled fragments must each preserve their bounded equal-length source/output mapping"));
    }
    // The next segment must start where this one ended; whether the last one reaches the end of
    // the song is left to the assembly.
    output_end = segment.performance_end;
    if (!merged.empty()) {
      PerformedPart& last = merged.back();
      if (last.section_id == segment.section_id && last.source_end == segment.source_start &&
          last.performance_end == segment.performance_start) {
        last.source_end = segment.source_end;
        last.performance_end = segment.performance_end;
        continue;
      }
    }
    merged.push_back(segment);
  }
  return merged;
}

base::Result<CatalogGuitarScore, GuitarError> compose_controlled_guitar_segments(
    const sequencer::Song& song, const CanonicalGuitarSources& sources,
    std::span<const PerformedPart> segments, bool loop, bool allow_templates) {
  VL_TRY(check_song(song));
  const std::vector<PlaybackInstruction> controls = comping_controls(song.playback_instructions);
  if (controls.empty()) return assemble_guitar_source_composition(song, sources, segments, true);
  // all_of is true for an empty list, which is why the case without controls is taken first.
  const bool silence_only = std::all_of(controls.begin(), controls.end(), [](const auto& control) {
    return control.kind == kControlSilence;
  });
  if (silence_only) return compose_silenced(song, sources, segments, loop);
  return compose_instruction_bearing(song, sources, segments, loop, allow_templates);
}

}  // namespace velloran::arranger
