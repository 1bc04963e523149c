/*
 * Checks that the captured comping controls agree with the notes that realise them: an attack
 * control needs a gesture starting on its exact tick over the whole chord shape, and a held strike
 * must let go at one computed tick. check_guitar_controls first tests the control list on its own,
 * then the gestures against it, then each control against its strike. hold_limit gives the latest
 * release a span allows, and the same string's next onset may pull it earlier. The score is only
 * read, and the first mismatch ends the check with a performance error.
 */
#include "arranger-core/strum/planner/admission/controls.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "arranger-core/strum/planner/admission/witness.hpp"
#include "arranger-core/strum/planner/catalog/controls/lane.hpp"
#include "arranger-core/strum/planner/catalog/phrasing/figures.hpp"
#include "arranger-core/strum/planner/catalog/roles/authored.hpp"
#include "arranger-core/strum/planner/planning/material.hpp"
#include "base/saturating.hpp"
#include "sequencer-core/timing/playback_instruction.hpp"

namespace velloran::arranger {
namespace {

// Gap left before the same string is struck again. At a ceiling of 120 bpm and 960 ticks per
// quarter, 10 x 120 x 960 / 60000 = 19.2, which rounds up to 20 ticks.
constexpr double kReleaseLeadMs = 10.0;

using base::saturating_add;
using base::saturating_sub;

base::Unexpected<GuitarError> performance(std::string text) {
  return base::unexpected(performance_error(std::move(text)));
}

std::vector<std::uint8_t> sorted_strings(const CatalogGuitarScore& score, const NoteIndex& notes,
                                         const GuitarGesture& gesture) {
  std::vector<std::uint8_t> strings;
  for (std::uint64_t id : gesture.note_ids) strings.push_back(score.notes[notes.at(id)].string_index);
  // The ids come in struck order, which descends for direction 1; sorting makes the list
  // comparable with span_sounding_strings, which is built in ascending order.
  std::sort(strings.begin(), strings.end());
  return strings;
}

std::vector<std::uint8_t> span_sounding_strings(const HarmonicSpan& span) {
  std::vector<std::uint8_t> strings;
  for (std::uint8_t s = 0; s < kGuitarStringCount; ++s) {
    if (span.frets[s].is_open() || span.frets[s].is_fretted()) strings.push_back(s);
  }
  return strings;
}

// Where a held strike on span `span` must let go at the latest: the hold's
// end, the span's end, and the time the fretting hand needs before the next
// span that sounds.
std::uint64_t hold_limit(const CatalogGuitarScore& score,
                         std::span<const SpanNoteSummary> summaries,
                         std::span<const std::size_t> owning, std::size_t span,
                         std::uint64_t hold_end, float ceiling) {
  const HarmonicSpan& here = score.harmonic_spans[span];
  std::uint64_t limit = std::min(here.end_tick, hold_end);
  const auto at = std::find(owning.begin(), owning.end(), span);
  std::optional<std::uint64_t> next_onset;
  std::size_t next_span = 0;
  // The hand moves to the next span that has notes, so spans without notes are skipped. After the
  // last one a looped score returns to the first, one song length later; without the loop flag no
  // hand change limits the hold.
  if (at != owning.end() && at + 1 != owning.end()) {
    next_span = *(at + 1);
    next_onset = summaries[next_span].first_onset;
  } else if (score.admission.loop_flag != 0 && !owning.empty()) {
    next_span = owning.front();
    next_onset = saturating_add(*summaries[next_span].first_onset, score.song_length);
  }
  if (next_onset.has_value()) {
    const GuitarPlannerOptions& options =
        score.voicing_contexts[here.voicing_context_index].options;
    const HandPreparationCost cost =
        hand_preparation_cost(options, here.frets, score.harmonic_spans[next_span].frets);
    const std::uint64_t preparation =
        guitar_ms_to_ticks(cost.milliseconds, ceiling, score.ticks_per_quarter);
    // With the next onset at 1920 and 100 ticks of preparation, the hand must leave by 1820. The
    // subtraction stops at 0 instead of wrapping.
    limit = std::min(limit, saturating_sub(*next_onset, preparation));
  }
  return limit;
}

}  // namespace

// Span and string indices and note ids are used here without a bounds test, so the score must
// already meet what check_notes_and_gestures establishes. The binary search below also rests on
// its strict gesture order.
base::Result<void, GuitarError> check_guitar_controls(const CatalogGuitarScore& score) {
  const std::vector<sequencer::PlaybackInstruction>& controls = score.controls;
  if (controls.empty()) return {};
  for (const sequencer::PlaybackInstruction& control : controls) {
    if (control.part != sequencer::kPartComping) {
      return performance("a guitar score may only capture comping controls");
    }
  }
  auto canonical = sequencer::validate_playback_instructions(controls, score.song_length);
  if (!canonical.has_value()) return performance(canonical.error().display());
  if (canonical.value() != controls) return performance("guitar controls must be canonical");

  for (const GuitarGesture& gesture : score.gestures) {
    if (!control_window_test(controls, gesture.first_onset, gesture.last_onset)) {
      return performance("physical guitar sweep crosses a suppressed attack boundary");
    }
  }

  const float ceiling = planning_ceiling_tempo(score);
  const std::uint64_t lead = guitar_ms_to_ticks(kReleaseLeadMs, ceiling, score.ticks_per_quarter);
  const NoteIndex notes = index_notes(score);
  const std::vector<SpanNoteSummary> summaries = summarize_span_notes(score);
  std::vector<std::size_t> owning;
  // Only spans with a first onset enter, which is what lets hold_limit dereference that optional.
  for (std::size_t s = 0; s < summaries.size(); ++s) {
    if (summaries[s].first_onset.has_value()) owning.push_back(s);
  }
  std::array<std::vector<std::size_t>, kGuitarStringCount> by_string;
  for (std::size_t i = 0; i < score.notes.size(); ++i) {
    by_string[score.notes[i].string_index].push_back(i);
  }

  for (std::size_t c = 0; c < controls.size(); ++c) {
    const sequencer::PlaybackInstruction& control = controls[c];
    if (control.kind == kControlHoldContinuation) {
      // A Hold ending at 960 may continue from 960 but not from 970. Each link needs such a
      // predecessor, so a chain of continuations leads back to a Hold.
      const bool continued = c > 0 && controls[c - 1].end_tick == control.start_tick &&
                             (controls[c - 1].kind == kControlHoldContinuation ||
                              controls[c - 1].kind == kControlHold);
      if (!continued) return performance("hold continuation lacks its contiguous captured strike");
      continue;
    }
    if (!is_attack_control(control.kind)) continue;

    const auto strike = std::lower_bound(
        score.gestures.begin(), score.gestures.end(), control.start_tick,
        [](const GuitarGesture& g, std::uint64_t tick) { return g.first_onset < tick; });
    if (strike == score.gestures.end() || strike->first_onset != control.start_tick) {
      return performance("guitar Hold/Shot is missing its exact physical strike");
    }
    const HarmonicSpan& span = score.harmonic_spans[strike->span_index];
    if (sorted_strings(score, notes, *strike) != span_sounding_strings(span)) {
      return performance("guitar instruction strike omits a physical chord string");
    }
    if (control.kind != kControlHold) continue;

    const std::uint64_t hold_end = hold_end_at(controls, control.start_tick).value_or(control.end_tick);
    const std::uint64_t limit =
        hold_limit(score, summaries, owning, strike->span_index, hold_end, ceiling);
    for (std::uint64_t id : strike->note_ids) {
      const std::size_t position = notes.at(id);
      const GuitarNote& note = score.notes[position];
      const std::vector<std::size_t>& string = by_string[note.string_index];
      const auto at = std::find(string.begin(), string.end(), position);
      std::uint64_t expected = limit;
      // The next note on this string may belong to a later span. If it starts at 1800, the lead is
      // 20 and the limit is 1820, the release must be 1780; the last note on a string has only the
      // limit. The match is exact, so an early release fails too.
      if (at + 1 != string.end()) {
        expected = std::min(saturating_sub(score.notes[*(at + 1)].onset_tick, lead), limit);
      }
      if (note.release_tick != expected) {
        return performance(
            "held guitar string release differs from the actual hold and hand-change boundary");
      }
    }
  }
  return {};
}

}  // namespace velloran::arranger
