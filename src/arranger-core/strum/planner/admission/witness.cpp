/*
 * Recomputes from a score's notes the physical evidence that it can be played, and returns it as a
 * StrumAdmission or stops at the first failure. Structural checks run first, because the measuring
 * code then indexes spans, contexts and notes without returning errors for bad references. The
 * measurements cover gate length, string crossings, pick recovery between gestures and left-hand
 * preparation between spans. Each limit given in milliseconds becomes ticks at one shared ceiling
 * tempo, not at the song tempo. Verification repeats the whole computation and compares the result
 * with the admission stored in the score.
 */
#include "arranger-core/strum/planner/admission/witness.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#include <fmt/format.h>

#include "arranger-core/strum/planner/admission/controls.hpp"
#include "arranger-core/strum/planner/admission/validation.hpp"
#include "arranger-core/strum/planner/catalog/phrasing/figures.hpp"
#include "arranger-core/strum/planner/planning/material.hpp"
#include "base/saturating.hpp"

namespace velloran::arranger {
namespace {

constexpr std::size_t kMaxVoicingContexts = 256;
constexpr std::size_t kMaxPerformanceVector = 65536;
constexpr std::size_t kMaxBarFragments = 4096;
constexpr std::size_t kMaxOmissionIdentityBytes = 1024;
constexpr std::size_t kMaxOmissionMessageBytes = 2048;
constexpr float kMinClockTempo = 20.0f;
constexpr float kMaxClockTempo = 320.0f;

using base::saturating_add;
using base::saturating_sub;

base::Unexpected<GuitarError> performance(std::string text) {
  return base::unexpected(performance_error(std::move(text)));
}

base::Unexpected<GuitarError> loop_overflow() {
  return base::unexpected(GuitarError::bounded_preparation("loop tick overflow"));
}

// A NaN operand never wins.
float ceiling_min(float a, float b) {
  // std::min alone would keep a NaN held in a, because every comparison with NaN is false. If both
  // operands are NaN, the result is still NaN.
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::min(a, b);
}

// The catalog policy takes its cap from the style manifest and pulse code together; under other
// policies the manifest's own maximum applies.
float context_cap(const VoicingContext& context, std::uint32_t policy) {
  if (policy == kCatalogPlanningPolicy) {
    return catalog_tempo_ceiling(context.style_manifest, context.pulse_code);
  }
  return context.style_manifest.tempo.maximum_bpm;
}

// Neither index is checked here, so the score must already have passed check_harmonic_spans.
const VoicingContext& context_of_span(const CatalogGuitarScore& score, std::size_t span) {
  return score.voicing_contexts[score.harmonic_spans[span].voicing_context_index];
}

// An unknown id panics instead of returning an error, since check_notes_and_gestures is expected
// to have refused such a score earlier.
const GuitarNote& note_of(const CatalogGuitarScore& score, const NoteIndex& notes,
                          std::uint64_t id) {
  const auto found = notes.find(id);
  if (found == notes.end()) base::panic("a checked gesture names notes of its score");
  return score.notes[found->second];
}

bool capacities_hold(const CatalogGuitarScore& score) {
  const std::size_t lists[] = {
      score.notes.size(),
      score.gestures.size(),
      score.harmonic_spans.size(),
      score.rest_control_ranges.size(),
      score.controls.size(),
      score.admission.optional_omissions.size(),
  };
  // The limits are inclusive: a list of exactly 65536 entries passes. The cap applies to each list
  // separately, not to their sum.
  return score.voicing_contexts.size() <= kMaxVoicingContexts &&
         std::all_of(std::begin(lists), std::end(lists),
                     [](std::size_t n) { return n <= kMaxPerformanceVector; }) &&
         score.meter_points.size() <= kMaxGuitarMeterPoints;
}

// Gates 1 to 6: revisions, capacities and the physical clock.
base::Result<sequencer::MeterClock, GuitarError> admitted_clock(const CatalogGuitarScore& score) {
  const std::uint32_t schema = score.guitar_schema;
  const std::uint32_t policy = score.policy_revision;
  // The policy is held twice, in the score and in its admission, and the two must agree.
  if (schema < kGuitarSchemaPlain || schema > kGuitarSchemaChartPulse ||
      policy < kLegacyPlanningPolicy || policy > kCatalogPlanningPolicy ||
      score.admission.planning_policy != policy) {
    return performance("unsupported guitar schema/policy revision");
  }
  // Controls and schema must match in both directions: the instruction schema needs at least one
  // control, the plain schema allows none. The chart-pulse schema passes here with or without
  // controls.
  if ((schema == kGuitarSchemaInstructions &&
       (policy != kCatalogPlanningPolicy || score.controls.empty())) ||
      (schema == kGuitarSchemaPlain && !score.controls.empty())) {
    return performance("instruction-bearing guitar requires explicit schema 2 and catalog planning");
  }
  // Runs before the voicing contexts are scanned and the clock is built, so oversized lists are
  // refused before that work is spent on them.
  if (!capacities_hold(score)) {
    return base::unexpected(GuitarError::bounded_preparation("performance vector capacity"));
  }
  const bool chart_pulse = has_chart_pulse_context(score.voicing_contexts);
  // The first test is an equivalence: a chart-pulse context under another schema fails, and so
  // does the chart-pulse schema without such a context.
  if (chart_pulse != (schema == kGuitarSchemaChartPulse) ||
      (chart_pulse && policy != kCatalogPlanningPolicy)) {
    return performance("chart-pulse guitar requires explicit schema 3 and catalog planning");
  }
  if (!(std::isfinite(score.song_tempo) && score.song_tempo >= kMinClockTempo &&
        score.song_tempo <= kMaxClockTempo) ||
      score.song_length == 0) {
    return performance("invalid physical clock");
  }
  // A score is only ever planned faster than it plays.
  if (score.planning_tempo &&
      !(*score.planning_tempo > score.song_tempo && *score.planning_tempo <= kMaxClockTempo)) {
    // A NaN planning tempo also ends here, since its comparisons are false inside the negation.
    // With a song tempo of 120, a planning tempo of 120 is refused, while 121 and 320 pass.
    return performance("invalid physical clock");
  }

  auto clock = sequencer::build_meter_clock({score.numerator, score.denominator},
                                            score.ticks_per_quarter, score.song_length,
                                            score.meter_points, 0);
  if (!clock.has_value()) return performance(clock.error().display());
  std::size_t fragments = 0;
  sequencer::ClockWalk walk = sequencer::walk_clock(clock.value(), 0, score.song_length);
  while (std::optional<sequencer::ClockPiece> piece = sequencer::next_clock_segment(walk)) {
    // Counting happens before the test, so 4096 fragments pass and the 4097th is refused.
    if (++fragments > kMaxBarFragments) {
      return base::unexpected(GuitarError::bounded_preparation("physical bar fragments"));
    }
    // Later policies walk the clock only to count fragments; the meter limits below bind the
    // legacy policy alone.
    if (policy != kLegacyPlanningPolicy) continue;
    // Legacy planning accepts no grouping or a single group of 4. This test precedes the meter
    // test, so a piece with several groups reports its grouping even when its meter is also
    // unsupported.
    if (!piece->groups.empty() && !(piece->groups.size() == 1 && piece->groups[0] == 4)) {
      return performance("unsupported nonuniform beat grouping");
    }
    if (piece->meter != sequencer::TimeSignature{4, 4}) {
      return base::unexpected(
          GuitarError::unsupported_meter(piece->meter.numerator, piece->meter.denominator));
    }
  }
  return std::move(clock).value();
}

base::Result<void, GuitarError> check_omission_bounds(const CatalogGuitarScore& score) {
  for (const OptionalOmission& omission : score.admission.optional_omissions) {
    // An omission must lie before the song's end and name a chord, but its message may be empty.
    if (omission.tick >= score.song_length || omission.chord_id.empty() ||
        omission.chord_id.size() > kMaxOmissionIdentityBytes ||
        omission.message.size() > kMaxOmissionMessageBytes) {
      return performance("optional omission bounds");
    }
  }
  return {};
}

std::uint64_t ticks_at(const CatalogGuitarScore& score, float ceiling, double milliseconds) {
  return guitar_ms_to_ticks(milliseconds, ceiling, score.ticks_per_quarter);
}

}  // namespace

GuitarError performance_error(std::string text) { return GuitarError::performance(std::move(text)); }

// With contexts present, the lowest cap among them governs the whole score and planning_tempo is
// ignored: caps of 180, 140 and 200 give 140. The choice matters because a fixed number of
// milliseconds spans more ticks at a faster tempo: at 480 ticks per quarter, 100 ms is 96 ticks at
// 120 bpm and 192 at 240.
float planning_ceiling_tempo(const CatalogGuitarScore& score) {
  if (score.voicing_contexts.empty()) return score.planning_tempo.value_or(score.song_tempo);
  float ceiling = context_cap(score.voicing_contexts.front(), score.policy_revision);
  for (const VoicingContext& context : score.voicing_contexts) {
    ceiling = ceiling_min(ceiling, context_cap(context, score.policy_revision));
  }
  return ceiling;
}

// Gathers in one pass what hand preparation needs from each span. A span without notes keeps an
// empty first_onset, which check_hand_preparation treats as a caller's mistake.
std::vector<SpanNoteSummary> summarize_span_notes(const CatalogGuitarScore& score) {
  std::vector<SpanNoteSummary> summaries(score.harmonic_spans.size());
  for (const GuitarNote& note : score.notes) {
    if (note.span_index >= summaries.size()) base::panic("a checked note names a span of its score");
    SpanNoteSummary& summary = summaries[note.span_index];
    // Takes the first note in list order, which is the span's earliest only if its notes are
    // stored by onset.
    if (!summary.first_onset.has_value()) summary.first_onset = note.onset_tick;
    // Open strings hold no finger down, so their releases don't count. Fret 3 released at 480, an
    // open string at 960 and fret 2 at 720 give a latest fretted release of 720.
    if (note.fret != 0) {
      summary.latest_fretted_release =
          summary.fretted ? std::max(summary.latest_fretted_release, note.release_tick)
                          : note.release_tick;
      summary.fretted = true;
    }
  }
  return summaries;
}

// The index stores positions in score.notes, so it goes stale once that list is reordered or
// shortened.
NoteIndex index_notes(const CatalogGuitarScore& score) {
  NoteIndex index;
  index.reserve(score.notes.size());
  for (std::size_t i = 0; i < score.notes.size(); ++i) index.emplace(score.notes[i].note_id, i);
  return index;
}

// Measures from the onset of a's last listed note to the onset of b's first, with the options of
// a's span. With wrap set, b is taken one song length later: in a song of 1920 ticks, a last onset
// at 1900 and a first onset at 0 leave 20 ticks.
base::Result<std::uint64_t, GuitarError> check_pick_recovery(const CatalogGuitarScore& score,
                                                             const NoteIndex& notes,
                                                             const GuitarGesture& a,
                                                             const GuitarGesture& b, bool wrap) {
  if (a.note_ids.empty() || b.note_ids.empty()) base::panic("a checked gesture has notes");
  const GuitarNote& last = note_of(score, notes, a.note_ids.back());
  const GuitarNote& first = note_of(score, notes, b.note_ids.front());
  const GuitarPlannerOptions& options = context_of_span(score, a.span_index).options;

  const std::uint64_t required = ticks_at(
      score, planning_ceiling_tempo(score),
      static_cast<double>(pick_recovery_ms(options, last.string_index, first.string_index)));
  std::uint64_t next = first.onset_tick;
  if (wrap && __builtin_add_overflow(next, score.song_length, &next)) return loop_overflow();
  const std::uint64_t available = saturating_sub(next, last.onset_tick);
  // The order test is needed on its own: a reversed pair saturates to 0 available ticks, which
  // would pass whenever 0 are required.
  if (next < last.onset_tick || available < required) {
    return base::unexpected(GuitarError::physical_witness(
        first.onset_tick,
        fmt::format("one pick has {} ticks after last string; {} required for recovery/return",
                    available, required)));
  }
  // This is the whole gap between the two onsets, not what remains after the required ticks.
  return available;
}

// Both spans must own notes. The cost comes from the two fret shapes under the options of the span
// being left.
base::Result<CheckedHandPreparation, GuitarError> check_hand_preparation(
    const CatalogGuitarScore& score, std::span<const SpanNoteSummary> summaries, std::size_t a,
    std::size_t b, bool wrap) {
  const SpanNoteSummary& from_span = summaries[a];
  const SpanNoteSummary& to_span = summaries[b];
  if (!from_span.first_onset.has_value() || !to_span.first_onset.has_value()) {
    base::panic("hand preparation runs between spans that own notes");
  }
  const GuitarPlannerOptions& options = context_of_span(score, a).options;
  const HandPreparationCost cost = hand_preparation_cost(
      options, score.harmonic_spans[a].frets, score.harmonic_spans[b].frets);

  std::uint64_t next = *to_span.first_onset;
  if (wrap && __builtin_add_overflow(next, score.song_length, &next)) return loop_overflow();
  // If the span held only open strings there is no fretted release to wait for, so the time counts
  // from its first onset.
  const std::uint64_t from =
      from_span.fretted ? from_span.latest_fretted_release : *from_span.first_onset;
  const std::uint64_t required = ticks_at(score, planning_ceiling_tempo(score), cost.milliseconds);
  // With a release at 960 and 96 ticks required, an onset at 1056 passes and 1055 fails.
  // Saturation keeps a huge sum from wrapping to a small one that would pass. Even with nothing
  // required, the next span may not start before the release.
  if (next < saturating_add(from, required)) {
    return base::unexpected(GuitarError::physical_witness(
        *to_span.first_onset,
        fmt::format("selected shared phrase needs {}ms left-hand preparation after fretted release "
                    "at {}; {} ticks available, {} required; other routes were not exhaustively "
                    "tempo-searched",
                    cost.milliseconds, from, saturating_sub(next, from), required)));
  }
  return CheckedHandPreparation{
      .preparation =
          HandPreparation{
              .from_span = a,
              .to_span = b,
              .release_tick = from,
              .next_onset = next,
              .required_ticks = required,
              .fret_shift = cost.fret_shift,
              .finger_changes = cost.finger_changes,
          },
      .nonzero = cost.milliseconds != 0,
  };
}

base::Result<StrumAdmission, GuitarError> compute_strum_admission(const CatalogGuitarScore& score) {
  const sequencer::MeterClock clock = VL_TRY(admitted_clock(score));
  VL_TRY(check_captured_setups(score));
  // Only a score without notes, gestures and spans may lack contexts, because the loops below look
  // up a context for each gesture's span.
  if (score.voicing_contexts.empty() &&
      !(score.notes.empty() && score.gestures.empty() && score.harmonic_spans.empty())) {
    return performance("sounding performance needs captured generation context");
  }
  VL_TRY(check_harmonic_spans(score));
  VL_TRY(check_notes_and_gestures(score, clock));
  VL_TRY(check_omission_bounds(score));
  VL_TRY(check_guitar_controls(score));

  const float ceiling = planning_ceiling_tempo(score);
  // Omissions, policy and loop flag are carried over from the stored admission; the counts,
  // ceiling, slack and preparations are derived from the score.
  StrumAdmission admission{
      .tightest_pick_slack = std::nullopt,
      .hand_preparations = {},
      .optional_omissions = score.admission.optional_omissions,
      .note_count = score.notes.size(),
      .gesture_count = score.gestures.size(),
      .planning_policy = score.admission.planning_policy,
      .ceiling_tempo = ceiling,
      .loop_flag = score.admission.loop_flag,
  };
  const NoteIndex notes = index_notes(score);
  const std::vector<SpanNoteSummary> summaries = summarize_span_notes(score);

  for (const GuitarGesture& gesture : score.gestures) {
    const GuitarPlannerOptions& options = context_of_span(score, gesture.span_index).options;
    const std::uint64_t minimum_gate = ticks_at(score, ceiling, options.minimum_gate);
    for (std::uint64_t id : gesture.note_ids) {
      const GuitarNote& note = note_of(score, notes, id);
      // The subtraction is unsigned, so it relies on the earlier note checks for a release no
      // earlier than the onset. A note exactly as long as the gate passes.
      if (note.release_tick - note.onset_tick < minimum_gate) {
        return base::unexpected(GuitarError::physical_witness(
            note.onset_tick, "held note is shorter than declared minimum gate"));
      }
    }
    for (std::size_t k = 1; k < gesture.note_ids.size(); ++k) {
      const GuitarNote& a = note_of(score, notes, gesture.note_ids[k - 1]);
      const GuitarNote& b = note_of(score, notes, gesture.note_ids[k]);
      // The distance is absolute, so both stroke directions are held to the same bound. From
      // string 5 to string 3 is 2 crossings, which at 8 ms per string asks for 16 ms.
      const std::uint64_t crossed =
          static_cast<std::uint64_t>(std::abs(int{b.string_index} - int{a.string_index}));
      const std::uint64_t required =
          ticks_at(score, ceiling, static_cast<double>(options.sweep_per_string * crossed));
      if (b.onset_tick - a.onset_tick < required) {
        return base::unexpected(GuitarError::physical_witness(
            b.onset_tick, "pick crossed strings faster than captured sweep bound"));
      }
    }
  }

  // The slack stays empty until the first pair is folded in, so a score with a single gesture and
  // no loop reports none.
  auto fold_slack = [&](std::uint64_t slack) {
    admission.tightest_pick_slack =
        admission.tightest_pick_slack.has_value() ? std::min(*admission.tightest_pick_slack, slack)
                                                  : slack;
  };
  for (std::size_t g = 1; g < score.gestures.size(); ++g) {
    fold_slack(VL_TRY(check_pick_recovery(score, notes, score.gestures[g - 1], score.gestures[g],
                                          false)));
  }

  // Lists the spans in the order the notes use them, with neighbouring repeats collapsed. Notes in
  // spans 0, 0, 1, 3 give 0, 1, 3: the silent span 2 is skipped and its neighbours are checked
  // directly against each other.
  std::vector<std::size_t> owning;
  for (const GuitarNote& note : score.notes) {
    if (owning.empty() || owning.back() != note.span_index) owning.push_back(note.span_index);
  }
  for (std::size_t k = 1; k < owning.size(); ++k) {
    const CheckedHandPreparation checked =
        VL_TRY(check_hand_preparation(score, summaries, owning[k - 1], owning[k], false));
    // A change that costs no time is still checked above but leaves no record.
    if (checked.nonzero) admission.hand_preparations.push_back(checked.preparation);
  }

  // A looping score must also get from its end back to its start. With one gesture, that gesture
  // is checked against its own repeat one song length later.
  if (score.admission.loop_flag != 0 && !score.gestures.empty()) {
    fold_slack(VL_TRY(
        check_pick_recovery(score, notes, score.gestures.back(), score.gestures.front(), true)));
    const CheckedHandPreparation checked =
        VL_TRY(check_hand_preparation(score, summaries, owning.back(), owning.front(), true));
    if (checked.nonzero) admission.hand_preparations.push_back(checked.preparation);
  }
  return admission;
}

// Fails either with the error of the recomputation itself or, when that succeeds, on any
// difference found by the equality test. Changing notes, gestures or spans therefore calls for
// computing the admission again before this runs.
base::Result<void, GuitarError> verify_strum_admission(const CatalogGuitarScore& score) {
  const StrumAdmission recomputed = VL_TRY(compute_strum_admission(score));
  if (!(score.admission == recomputed)) {
    return performance("stored admission differs from recomputed actual physical witness");
  }
  return {};
}

}  // namespace velloran::arranger
