/*
 * Builds one performed guitar score by copying stretches of captured source scores onto the song's
 * timeline. assemble_guitar_source_composition first refuses unsuitable instructions, schemas and
 * sources, then walks the segments in performance order and turns each enabled one into a Cut, by
 * which copy_segment selects, shifts and renumbers events. Segments append to the same composed
 * score, so ids and indexes continue from one to the next, and a shared table keeps a voicing
 * context from being copied twice. A segment that cuts a held note or a sweep is an error.
 * Silences are added as rest ranges last, before the optional admission.
 */
#include "arranger-core/strum/planner/compose/source_composition.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "arranger-core/accompaniment/chart/meter_capture/plan.hpp"
#include "arranger-core/strum/planner/admission/witness.hpp"
#include "arranger-core/strum/planner/catalog/controls/lane.hpp"
#include "arranger-core/strum/planner/catalog/score/strokes.hpp"
#include "arranger-core/strum/planner/pattern/cells.hpp"
#include "base/saturating.hpp"
#include "sequencer-core/model/song_lookup.hpp"
#include "sequencer-core/timing/meter_clock.hpp"

namespace velloran::arranger {
namespace {

constexpr const char* kInstructionBearing =
    "instruction-bearing guitar needs an explicit source/held-envelope composition adapter; "
    "legacy source assembly cannot turn Hold/Shot/SuppressAttacks into silence";

using base::saturating_add;

base::Unexpected<GuitarError> assembly(std::string text) {
  return base::unexpected(GuitarError::assembly(std::move(text)));
}

base::Unexpected<GuitarError> bounded(const char* text) {
  return base::unexpected(GuitarError::bounded_preparation(text));
}

bool identity_bounded(const std::string& identity) {
  return !identity.empty() && identity.size() <= kMaxGuitarIdentityBytes;
}

// What one segment copies: score ticks [a, b) of its source land at
// output_start onwards.
struct Cut {
  // Counted from source.start: a source at 1920..3840 and a segment reading 2400..2880 give a =
  // 480 and b = 960. With output_start 3840, score tick 600 is placed at 3960.
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  std::uint64_t output_start = 0;

  // Half-open, so a tick on the joint between two segments belongs to the later one alone.
  bool holds(std::uint64_t tick) const { return a <= tick && tick < b; }
  // Only ticks in [a, b] are ever moved.
  std::uint64_t place(std::uint64_t tick) const { return tick - a + output_start; }
};

// The first policy gate: the performed song must suit the planning material
// of the policy the composition is admitted under.
base::Result<void, GuitarError> check_planning_material(const sequencer::Song& song,
                                                        std::uint32_t policy) {
  if (policy == kCatalogPlanningPolicy) {
    VL_TRY(compose_physical_meter_fragments(song));
  } else {
    VL_TRY(prepare_metric_material(song));
  }
  return {};
}

base::Result<void, GuitarError> check_sources(const sequencer::Song& song,
                                              const CanonicalGuitarSources& sources) {
  std::uint64_t validated = 0;
  for (const auto& [identity, source] : sources) {
    // start < end is settled here, so the subtraction for the source length further down cannot
    // wrap.
    if (!identity_bounded(identity) || !(source.start < source.end)) {
      return assembly("canonical source identity/span");
    }
    if (!source.enabled()) continue;
    const CatalogGuitarScore& score = *source.score;
    // The sizes are added up before the score is verified, so an oversized set stops ahead of that
    // work; the saturating sum cannot wrap back under the limit.
    validated = saturating_add(validated, score.notes.size());
    validated = saturating_add(validated, score.gestures.size());
    validated = saturating_add(validated, score.harmonic_spans.size());
    if (validated > kMaxSourceValidationEvents) {
      return bounded("canonical source validation budget");
    }
    VL_TRY(verify_strum_admission(score));
    // A NaN tempo never compares equal, so it is refused here too.
    if (score.song_length != source.end - source.start ||
        score.ticks_per_quarter != song.ticks_per_quarter || !(score.song_tempo == song.tempo_bpm)) {
      return assembly("canonical source clock differs from performed song");
    }
  }
  return {};
}

// The source's stretch and the song's must lie on the same bars: a copied
// attack keeps its place in the bar.
base::Result<void, GuitarError> check_segment_clocks(const CatalogGuitarScore& score,
                                                     const sequencer::MeterClock& song_clock,
                                                     const sequencer::PerformedPart& segment,
                                                     const Cut& cut) {
  // The source clock comes from the score's own meter and runs on score ticks, the song clock on
  // performed ticks; slicing both to the segment lets them be compared. A stretch that starts on
  // the third beat of a bar can therefore not land on a first beat.
  auto source_clock =
      sequencer::build_meter_clock({score.numerator, score.denominator}, score.ticks_per_quarter,
                                   score.song_length, score.meter_points, 0);
  if (!source_clock.has_value()) return assembly(source_clock.error().display());
  auto source_slice = sequencer::slice_meter_clock(source_clock.value(), cut.a, cut.b);
  if (!source_slice.has_value()) return assembly(source_slice.error().display());
  auto output_slice = sequencer::slice_meter_clock(song_clock, segment.performance_start,
                                                   segment.performance_end);
  if (!output_slice.has_value()) return assembly(output_slice.error().display());
  if (source_slice->time_signature != output_slice->time_signature ||
      !chart_clock_slices_equal(source_slice.value(), output_slice.value())) {
    return assembly(
        "source/output meter phase differs; canonical guitar attacks cannot be relabeled to a new "
        "bar phase");
  }
  return {};
}

// copy_segment depends on this having passed: with no note held across b, a selected note's
// release is at most b and can be placed, and a gesture selected by its first onset has its last
// onset inside as well.
base::Result<void, GuitarError> check_cuts(const CatalogGuitarScore& score, const Cut& cut) {
  // A note that ends or starts on the cut is whole: 900..960 passes a cut at 960, 900..1000 does
  // not.
  const auto cuts_note = [](const GuitarNote& note, std::uint64_t at) {
    return note.onset_tick < at && at < note.release_tick;
  };
  for (const GuitarNote& note : score.notes) {
    if (cuts_note(note, cut.a) || cuts_note(note, cut.b)) {
      return assembly("partial source cuts a held note; no manufactured attack/envelope is emitted");
    }
  }
  // Here the end counts too. When a sweep from 950 to 960 is cut at 960, its last stroke already
  // falls outside the half-open stretch, so the gesture would be torn.
  const auto cuts_gesture = [](const GuitarGesture& gesture, std::uint64_t at) {
    return gesture.first_onset < at && at <= gesture.last_onset;
  };
  for (const GuitarGesture& gesture : score.gestures) {
    if (cuts_gesture(gesture, cut.a) || cuts_gesture(gesture, cut.b)) {
      return assembly("partial source cuts an in-flight physical sweep");
    }
  }
  return {};
}

// Copies one enabled segment's stretch of `score` into `composed`.
base::Result<void, GuitarError> copy_segment(const sequencer::Song& song,
                                             const std::string& source_id,
                                             const CatalogGuitarScore& score, const Cut& cut,
                                             CatalogGuitarScore& composed,
                                             VoicingContextCopies& copies) {
  // Contexts on a clock other than the plain metric one are copied even if no selected span names
  // them. The first copy wins, so the span loop below, which asks with stamp_source false, gets
  // the position of the one made here.
  for (std::size_t i = 0; i < score.voicing_contexts.size(); ++i) {
    const VoicingContext& context = score.voicing_contexts[i];
    if (context.clock_kind == kPlainMetricClock) continue;
    copy_voicing_context_once(composed.voicing_contexts, copies, source_id, i, context);
  }

  VL_TRY(check_cuts(score, cut));

  // Source span index -> composed span index, for this segment only.
  std::map<std::uint64_t, std::uint64_t> span_map;
  for (std::size_t i = 0; i < score.harmonic_spans.size(); ++i) {
    const HarmonicSpan& span = score.harmonic_spans[i];
    // Spans are clipped, unlike notes and gestures. A span 0..1920 under a cut of 480..1440 placed
    // at 3840 becomes 3840..4800.
    if (!(span.start_tick < cut.b && cut.a < span.end_tick)) continue;
    const std::uint64_t start = cut.place(std::max(span.start_tick, cut.a));
    const std::uint64_t end = cut.place(std::min(span.end_tick, cut.b));
    if (span.voicing_context_index >= score.voicing_contexts.size()) {
      base::panic("an admitted span names a voicing context of its score");
    }
    const std::uint64_t context = copy_voicing_context_once(
        composed.voicing_contexts, copies, source_id, span.voicing_context_index,
        score.voicing_contexts[span.voicing_context_index], false);

    // The performed chord may reach beyond the copied span but not end inside it, and its symbol
    // has to match. The copy then carries that chord's id.
    const sequencer::SongChord* owner = sequencer::chord_holding(song, start);
    if (owner == nullptr) return assembly("performed source span has no harmonic owner");
    if (owner->symbol != span.chord_symbol || sequencer::chord_end_tick(*owner) < end) {
      return assembly("canonical source harmony differs from performed chart");
    }
    HarmonicSpan copied = span;
    copied.chord_id = owner->id;
    const sequencer::SongSection* section = sequencer::section_holding(song, start);
    copied.section_id =
        section != nullptr ? std::optional<std::string>(section->id) : std::nullopt;
    copied.start_tick = start;
    copied.end_tick = end;
    copied.voicing_context_index = context;
    span_map.emplace(i, composed.harmonic_spans.size());
    composed.harmonic_spans.push_back(std::move(copied));
  }

  // Source gesture identity -> composed gesture index.
  std::map<std::uint64_t, std::uint64_t> gesture_map;
  // Notes name gestures and gestures name notes, so the new gesture numbers are handed out first,
  // then the notes are copied, and the gestures follow in a second pass.
  for (const GuitarGesture& gesture : score.gestures) {
    if (!cut.holds(gesture.first_onset)) continue;
    // composed.gestures does not grow in this loop, so the map size supplies the offset: with 10
    // gestures present the selected ones become 10, 11, 12. The copying pass uses the same filter
    // and order, which keeps each index equal to the gesture's position.
    gesture_map.emplace(gesture.index, composed.gestures.size() + gesture_map.size());
  }

  // Source note id -> composed note id.
  std::map<std::uint64_t, std::uint64_t> note_map;
  for (const GuitarNote& note : score.notes) {
    if (!cut.holds(note.onset_tick)) continue;
    const auto span = span_map.find(note.span_index);
    if (span == span_map.end()) return assembly("selected note has no selected harmonic witness");
    const auto gesture = gesture_map.find(note.gesture_index);
    if (gesture == gesture_map.end()) return assembly("selected note has no whole selected gesture");
    // Chord and section come from the copied span, not from a lookup at the onset, so a note
    // agrees with the span it names.
    const HarmonicSpan& owner = composed.harmonic_spans[span->second];
    GuitarNote copied = note;
    copied.onset_tick = cut.place(note.onset_tick);
    copied.release_tick = cut.place(note.release_tick);
    copied.chord_id = owner.chord_id;
    copied.section_id = owner.section_id;
    copied.span_index = span->second;
    copied.gesture_index = gesture->second;
    copied.note_id = composed.notes.size();
    note_map.emplace(note.note_id, copied.note_id);
    composed.notes.push_back(std::move(copied));
  }

  for (const GuitarGesture& gesture : score.gestures) {
    if (!cut.holds(gesture.first_onset)) continue;
    GuitarGesture copied = gesture;
    copied.first_onset = cut.place(gesture.first_onset);
    copied.last_onset = cut.place(gesture.last_onset);
    // Rewrites the ids in the copy. An id without an entry means that the gesture lists a note
    // outside the selection, which fails the whole composition.
    for (std::uint64_t& id : copied.note_ids) {
      const auto found = note_map.find(id);
      if (found == note_map.end()) return assembly("partial gesture membership");
      id = found->second;
    }
    // A gesture lies inside its span, so a selected gesture's span is
    // selected too.
    const auto span = span_map.find(gesture.span_index);
    if (span == span_map.end()) return assembly("partial gesture membership");
    copied.index = gesture_map.at(gesture.index);
    copied.span_index = span->second;
    composed.gestures.push_back(std::move(copied));
  }

  for (const RestControlRange& range : score.rest_control_ranges) {
    if (!(range.start_tick < cut.b && cut.a < range.end_tick)) continue;
    const RestControlRange copied{
        .start_tick = cut.place(std::max(range.start_tick, cut.a)),
        .end_tick = cut.place(std::min(range.end_tick, cut.b)),
        .kind = range.kind,
    };
    // After clipping, a no-chord rest has to lie within one N.C. chord of the song; a rest that
    // spans two adjacent ones is refused. Other kinds are copied without a look at the harmony.
    if (copied.kind == kRestNoChord) {
      const sequencer::SongChord* owner = sequencer::chord_holding(song, copied.start_tick);
      if (owner == nullptr) return assembly("performed N.C. rest has no harmonic owner");
      if (!is_no_chord(*owner) || sequencer::chord_end_tick(*owner) < copied.end_tick) {
        return assembly("canonical N.C. rest differs from performed harmony");
      }
    }
    composed.rest_control_ranges.push_back(copied);
  }

  for (const OptionalOmission& omission : score.admission.optional_omissions) {
    if (!cut.holds(omission.tick)) continue;
    OptionalOmission copied = omission;
    copied.tick = cut.place(omission.tick);
    // An omission names a chord of its source, so it is given the id of the chord performed at its
    // new tick.
    const sequencer::SongChord* owner = sequencer::chord_holding(song, copied.tick);
    if (owner == nullptr) return assembly("fill omission has no performed harmonic owner");
    copied.chord_id = owner->id;
    composed.admission.optional_omissions.push_back(std::move(copied));
  }

  // Checked on the running totals after each copied segment, so a composition stops at the segment
  // that passes a limit.
  if (composed.notes.size() > kMaxComposedGuitarEvents ||
      composed.gestures.size() > kMaxComposedGuitarEvents ||
      composed.harmonic_spans.size() > kMaxComposedGuitarEvents ||
      composed.rest_control_ranges.size() > kMaxComposedGuitarEvents ||
      composed.voicing_contexts.size() > kMaxComposedVoicingContexts) {
    return bounded("compiled guitar event capacity");
  }
  return {};
}

}  // namespace

// Both lengths are taken only after start < end is known for source and output, so neither
// subtraction wraps. With output_end 960, reading 2400..2880 of a source at 1920..3840 into
// 960..1440 passes; starting the output at 1000 would leave a gap and fails.
bool segment_maps_onto_source(const sequencer::PerformedPart& segment,
                              const CanonicalGuitarSource& source, std::uint64_t output_end,
                              std::uint64_t song_length) {
  return segment.performance_start == output_end && output_end < segment.performance_end &&
         segment.performance_end <= song_length && segment.source_start < segment.source_end &&
         source.start <= segment.source_start && segment.source_end <= source.end &&
         segment.source_end - segment.source_start ==
             segment.performance_end - segment.performance_start;
}

// Empty when no source is enabled, which lets the caller choose its own fallback.
std::optional<std::uint32_t> max_source_policy(const CanonicalGuitarSources& sources) {
  std::optional<std::uint32_t> policy;
  for (const auto& [identity, source] : sources) {
    if (!source.enabled()) continue;
    policy = std::max(policy.value_or(0), source.score->policy_revision);
  }
  return policy;
}

// Returns the context's position in contexts, from the table if this source and index were seen
// before. stamp_source matters only on the first request; a later call gets the existing copy as
// it is.
std::uint64_t copy_voicing_context_once(std::vector<VoicingContext>& contexts,
                                        VoicingContextCopies& copies, const std::string& source,
                                        std::uint64_t index, const VoicingContext& context,
                                        bool stamp_source) {
  VoicingContextKey key{source, index};
  if (const auto found = copies.find(key); found != copies.end()) return found->second;
  VoicingContext copy = context;
  if (stamp_source) copy.source_identity = source;
  const std::uint64_t position = contexts.size();
  contexts.push_back(std::move(copy));
  copies.emplace(std::move(key), position);
  return position;
}

// With verify_admission false the admission holds just what empty_guitar_score set plus the copied
// omissions. The caller must then compute and verify it, as compose_instruction_bearing does
// through admit.
base::Result<CatalogGuitarScore, GuitarError> assemble_guitar_source_composition(
    const sequencer::Song& song, const CanonicalGuitarSources& sources,
    std::span<const sequencer::PerformedPart> segments, bool verify_admission) {
  VL_TRY(check_guitar_input_bounds(song));
  if (auto valid = sequencer::validate_song(song); !valid.has_value()) {
    return base::unexpected(GuitarError::song(valid.error().display()));
  }
  for (const sequencer::PlaybackInstruction& instruction : song.playback_instructions) {
    if (instruction.part == sequencer::kPartComping && instruction.kind != kControlSilence) {
      return base::unexpected(GuitarError::control(kInstructionBearing));
    }
  }
  for (const auto& [identity, source] : sources) {
    if (!source.enabled()) continue;
    const CatalogGuitarScore& score = *source.score;
    if (score.guitar_schema == kGuitarSchemaInstructions ||
        (score.guitar_schema == kGuitarSchemaChartPulse && !score.controls.empty())) {
      return base::unexpected(GuitarError::control(kInstructionBearing));
    }
  }

  // The highest revision among the enabled sources governs the composition. With none enabled, a
  // verified call falls back to the legacy policy and an unverified one to the catalog policy.
  const std::uint32_t policy = max_source_policy(sources).value_or(
      verify_admission ? kLegacyPlanningPolicy : kCatalogPlanningPolicy);
  VL_TRY(check_planning_material(song, policy));

  if (sources.size() > kMaxCanonicalGuitarSources || segments.size() > kMaxGuitarSegments) {
    return bounded("source/occurrence capacity");
  }
  VL_TRY(check_sources(song, sources));

  CatalogGuitarScore composed = empty_guitar_score(song, policy, song.tempo_bpm, 0);
  VoicingContextCopies copies;
  // Built on the first enabled segment and reused after that; a song of disabled sources alone
  // does not need it.
  std::optional<sequencer::MeterClock> song_clock;
  std::uint64_t output_end = 0;
  std::uint64_t scanned = 0;

  for (const sequencer::PerformedPart& segment : segments) {
    const std::string& source_id = segment.section_id;
    if (!identity_bounded(source_id)) return assembly("segment source identity bounds");
    const auto found = sources.find(source_id);
    if (found == sources.end()) {
      return assembly(fmt::format("source {} has no captured guitar decision", source_id));
    }
    const CanonicalGuitarSource& source = found->second;
    if (!segment_maps_onto_source(segment, source, output_end, song.length_ticks)) {
      return assembly("segments must be contiguous equal-length bounded source/output spans");
    }
    output_end = segment.performance_end;

    // A disabled source still takes its place on the timeline, as one rest over the whole segment,
    // and skips the clock and harmony checks.
    if (!source.enabled()) {
      composed.rest_control_ranges.push_back(RestControlRange{
          .start_tick = segment.performance_start,
          .end_tick = segment.performance_end,
          .kind = kRestDisabledSource,
      });
      continue;
    }
    const CatalogGuitarScore& score = *source.score;
    // Counted per segment, not per source, because copy_segment walks the whole score each time: a
    // source with 2000 events played in 8 segments adds 16000.
    scanned = saturating_add(scanned, score.gestures.size());
    scanned = saturating_add(scanned, score.notes.size());
    scanned = saturating_add(scanned, score.harmonic_spans.size());
    scanned = saturating_add(scanned, score.rest_control_ranges.size());
    if (scanned > kMaxSourceScanEvents) return bounded("compiled source scan budget");

    if (!song_clock.has_value()) {
      auto clock = guitar_song_meter_clock(song);
      if (!clock.has_value()) {
        return assembly(std::get<GuitarError::Song>(clock.error().value).text);
      }
      song_clock = std::move(clock).value();
    }
    const Cut cut{
        .a = segment.source_start - source.start,
        .b = segment.source_end - source.start,
        .output_start = segment.performance_start,
    };
    VL_TRY(check_segment_clocks(score, *song_clock, segment, cut));
    VL_TRY(copy_segment(song, source_id, score, cut, composed, copies));
  }

  // Segments were forced to join up from tick 0, so reaching the song's end proves full coverage.
  // An empty segment list fails here for a song longer than 0 ticks.
  if (output_end != song.length_ticks) {
    return assembly("segments do not cover the performed song; disabled sources must be explicit");
  }
  // Other comping instructions were refused at the start, so those left are silences. Their ranges
  // are appended after the copied ones and are not merged with them.
  for (const sequencer::PlaybackInstruction& instruction : song.playback_instructions) {
    if (instruction.part != sequencer::kPartComping) continue;
    composed.rest_control_ranges.push_back(RestControlRange{
        .start_tick = instruction.start_tick,
        .end_tick = instruction.end_tick,
        .kind = kRestSilence,
    });
  }
  if (has_chart_pulse_context(composed.voicing_contexts)) {
    composed.guitar_schema = kGuitarSchemaChartPulse;
  }

  if (verify_admission) {
    // Replaces the admission built up so far; the copied omissions are already in the score when
    // it is computed.
    composed.admission = VL_TRY(compute_strum_admission(composed));
    VL_TRY(verify_strum_admission(composed));
  }
  return composed;
}

}  // namespace velloran::arranger
