/*
 * Finds the concrete guitar strike for a tick of a controlled score in the captured score of the
 * section that plays there. The lookup goes from the span's source identity to a captured score,
 * from the tick to the performed segment covering it, and from there to a tick in the captured
 * score's own time. Exactly one captured span must hold that tick with the same shape and options,
 * and any other outcome is an error, not a nearest match. The caller's context keeps a scan total
 * from call to call, so many lookups share one work limit.
 */
#include "arranger-core/strum/planner/compose/control_entries.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "base/saturating.hpp"

namespace velloran::arranger {
namespace {

using base::saturating_add;

base::Unexpected<GuitarError> assembly(const char* text) {
  return base::unexpected(GuitarError::assembly(text));
}

// The fret number counts only on fretted strings, so two unfretted strings with equal tags match
// whatever their fret fields hold.
bool same_string_states(const fret::StringStates& a, const fret::StringStates& b) {
  for (std::size_t s = 0; s < a.size(); ++s) {
    if (a[s].tag != b[s].tag) return false;
    if (a[s].is_fretted() && a[s].fret != b[s].fret) return false;
  }
  return true;
}

const GuitarPlannerOptions& options_of(const CatalogGuitarScore& score, const HarmonicSpan& span) {
  if (span.voicing_context_index >= score.voicing_contexts.size()) {
    base::panic("a harmonic span names a voicing context of its score");
  }
  return score.voicing_contexts[span.voicing_context_index].options;
}

}  // namespace

bool planner_options_equal(const GuitarPlannerOptions& a, const GuitarPlannerOptions& b) {
  if (a.groove_kind != b.groove_kind) return false;
  // The swing ratio matters only under swing; two equal non-swing grooves with different ratios
  // still compare equal.
  if (a.groove_kind == kGuitarGrooveSwing && !(a.swing_ratio == b.swing_ratio)) return false;
  return a.seed == b.seed && same_guitar_setup(a, b) && a.intensity == b.intensity &&
         a.fill == b.fill && a.loop_flag == b.loop_flag && a.touch_mode == b.touch_mode &&
         a.playing_mode == b.playing_mode;
}

bool control_entry_matches(const HarmonicSpan& candidate,
                           const GuitarPlannerOptions& candidate_options,
                           std::uint64_t source_tick, const HarmonicSpan& span,
                           const GuitarPlannerOptions& options) {
  // The tick test is half-open: a span from 480 to 960 holds 480 but not 960, so neighbours cannot
  // both match at their shared edge.
  return candidate.start_tick <= source_tick && source_tick < candidate.end_tick &&
         same_string_states(candidate.frets, span.frets) && candidate.pitches == span.pitches &&
         candidate.fingering == span.fingering && candidate.barre == span.barre &&
         planner_options_equal(candidate_options, options);
}

base::Result<ControlEntryStrike, GuitarError> resolve_control_entry(
    ControlEntryContext& context, const CatalogGuitarScore& controlled, std::size_t span_index,
    std::uint64_t tick) {
  const HarmonicSpan& span = controlled.harmonic_spans.at(span_index);
  if (span.voicing_context_index >= controlled.voicing_contexts.size()) {
    base::panic("a controlled span names a voicing context of its score");
  }
  const VoicingContext& voicing = controlled.voicing_contexts[span.voicing_context_index];
  // The voicing's own source identity wins, and the span's section id is only the fallback.
  const std::optional<std::string>& identity =
      voicing.source_identity.has_value() ? voicing.source_identity : span.section_id;
  if (!identity.has_value()) return assembly("control entry has no canonical source");

  const auto source = context.sources.find(*identity);
  if (source == context.sources.end() || !source->second.score.has_value()) {
    return assembly("control entry has no captured source score");
  }
  const CatalogGuitarScore& captured = *source->second.score;

  // The occurrence that plays `tick`: a tick at a segment's output end
  // belongs to the next one.
  const std::span<const sequencer::PerformedPart> segments = context.segments;
  const auto occurrence = std::partition_point(
      segments.begin(), segments.end(),
      [&](const sequencer::PerformedPart& segment) { return segment.performance_end <= tick; });
  // The search stops at the first segment ending after the tick, which may still start later when
  // the tick lies in a gap. The two start tests also keep the unsigned subtractions below from
  // wrapping.
  if (occurrence == segments.end() || occurrence->section_id != *identity ||
      occurrence->performance_start > tick || occurrence->source_start < source->second.start) {
    return assembly("control entry has no exact canonical occurrence");
  }
  // With a tick of 2000, a segment performed from 1920 whose source starts at 960, and a source
  // starting at 480, this gives 80 + 480 = 560.
  const std::uint64_t source_tick = (tick - occurrence->performance_start) +
                                    (occurrence->source_start - source->second.start);

  // The cost is charged before the scan and stays charged if the lookup fails later. Saturating
  // sums stop at the maximum, so a huge score cannot wrap round to a total under the limit.
  context.scan_total = saturating_add(
      context.scan_total,
      saturating_add(captured.harmonic_spans.size(),
                     saturating_add(captured.notes.size(), captured.meter_points.size())));
  if (context.scan_total > kMaxControlEntryScan) {
    return base::unexpected(GuitarError::bounded_preparation("control entry source scan"));
  }

  const GuitarPlannerOptions& options = voicing.options;
  std::optional<std::size_t> template_index;
  for (std::size_t i = 0; i < captured.harmonic_spans.size(); ++i) {
    const HarmonicSpan& candidate = captured.harmonic_spans[i];
    if (!control_entry_matches(candidate, options_of(captured, candidate), source_tick, span,
                               options)) {
      continue;
    }
    if (template_index.has_value()) return assembly("ambiguous captured control fingering");
    template_index = i;
  }
  if (!template_index.has_value()) return assembly("control entry differs from its captured fingering");

  // Keys from the base upward are handed out below, so a captured note already there could share a
  // key with a control entry.
  const bool reserved_key_taken = std::any_of(
      captured.notes.begin(), captured.notes.end(),
      [](const GuitarNote& note) { return note.note_index >= kControlEntryKeyBase; });
  if (reserved_key_taken) {
    return assembly("captured note consumes the reserved control-entry identity namespace");
  }

  ControlEntryStrike strike =
      VL_TRY(build_control_entry_strike(captured, *template_index, source_tick));
  for (GuitarNote& note : strike.notes) {
    // Eight keys are set aside per captured span, which keeps the six strings of different spans
    // apart: string 2 of span 3 gets the base plus 26.
    note.note_index = kControlEntryKeyBase + 8 * std::uint64_t{*template_index} + note.string_index;
  }
  return strike;
}

}  // namespace velloran::arranger
