/*
 * Fills a controlled timeline with playable strokes taken from a captured score. Each controlled
 * span gathers its candidates: a strike where an attack control begins, captured strokes outside
 * the controls, and one entry stroke the span cannot do without. The candidates then pass tests
 * for control windows, pick recovery, the loop seam and note gates; optional roles give way and
 * are logged, while an entry that cannot fit ends the whole composition with an error. The stages
 * run in a fixed order, because each relies on the order and survivors left by the one before, and
 * the notes are written last.
 */
#include "arranger-core/strum/planner/compose/controlled_gestures.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "arranger-core/strum/planner/catalog/controls/lane.hpp"
#include "arranger-core/strum/planner/catalog/phrasing/figures.hpp"
#include "arranger-core/strum/planner/catalog/roles/authored.hpp"
#include "arranger-core/strum/planner/catalog/score/notes.hpp"
#include "arranger-core/strum/planner/planning/material.hpp"
#include "base/saturating.hpp"

namespace velloran::arranger {
namespace {

using sequencer::PlaybackInstruction;

// The gap, in milliseconds, kept between the release of a note and the next stroke on the same
// string.
constexpr double kSameStringLeadMs = 10.0;

using base::saturating_add;
using base::saturating_sub;

base::Unexpected<GuitarError> assembly(const char* text) {
  return base::unexpected(GuitarError::assembly(text));
}

base::Unexpected<GuitarError> witness(std::uint64_t tick, const char* text) {
  return base::unexpected(GuitarError::physical_witness(tick, text));
}

const VoicingContext& context_of(const CatalogGuitarScore& score, std::size_t span_index) {
  const HarmonicSpan& span = score.harmonic_spans.at(span_index);
  if (span.voicing_context_index >= score.voicing_contexts.size()) {
    base::panic("a harmonic span names a voicing context of its score");
  }
  return score.voicing_contexts[span.voicing_context_index];
}

// The strings come out in ascending order, which strings_match_shape needs for its direct
// comparison.
std::vector<std::uint8_t> sounding_strings(const HarmonicSpan& span) {
  std::vector<std::uint8_t> strings;
  for (std::uint8_t s = 0; s < kGuitarStringCount; ++s) {
    if (span.frets[s].is_open() || span.frets[s].is_fretted()) strings.push_back(s);
  }
  return strings;
}

// Whether the struck strings, in any order and with repeats, are exactly the
// strings the span's shape sounds.
bool strings_match_shape(std::vector<std::uint8_t> strings, const HarmonicSpan& span) {
  // Strokes on strings 4, 3, 3 and 2 reduce to 2, 3, 4 and match a shape that sounds just those
  // three. The list is taken by value because it is reordered here.
  std::sort(strings.begin(), strings.end());
  strings.erase(std::unique(strings.begin(), strings.end()), strings.end());
  return strings == sounding_strings(span);
}

bool entry_matches_shape(const GestureEntry& entry, const HarmonicSpan& span) {
  std::vector<std::uint8_t> strings;
  for (const GuitarNote& note : entry.notes) strings.push_back(note.string_index);
  return strings_match_shape(std::move(strings), span);
}

// Moves a note that belongs to a gesture starting at `from` so that the
// gesture starts at `to`.
void shift_note(GuitarNote& note, std::uint64_t from, std::uint64_t to) {
  // Onset and release move by the same distance, so the spread of the strum and the note lengths
  // stay: from 960 to 1440, a note at 970 to 1200 lands at 1450 to 1680. A tick before the
  // gesture's start is clamped to the new start.
  note.onset_tick = saturating_add(to, saturating_sub(note.onset_tick, from));
  note.release_tick = saturating_add(to, saturating_sub(note.release_tick, from));
}

// Rewrites the links that still point into the captured score, so a moved note takes its chord and
// section from the controlled span. The index is not checked here and must name a span of that
// score.
void bind_note(GuitarNote& note, const CatalogGuitarScore& controlled, std::size_t span_index) {
  const HarmonicSpan& span = controlled.harmonic_spans[span_index];
  note.span_index = span_index;
  note.chord_id = span.chord_id;
  note.section_id = span.section_id;
}

// The captured control entry as a gesture entry at `start` of the span.
GestureEntry entry_from_strike(ControlEntryStrike strike, const CatalogGuitarScore& controlled,
                               std::size_t span_index, std::uint64_t start) {
  if (strike.notes.empty()) base::panic("a control-entry strike has notes");
  // The original start is kept aside because both the gesture's last onset and its notes are
  // measured from it.
  const std::uint64_t from = strike.gesture.first_onset;
  GestureEntry entry{
      .notes = std::move(strike.notes),
      .note_ids = std::move(strike.gesture.note_ids),
      .index = strike.gesture.index,
      .span_index = span_index,
      .first_onset = start,
      .last_onset = saturating_add(start, strike.gesture.last_onset - from),
      .direction = strike.gesture.direction,
      .optional_flag = strike.gesture.optional_flag,
  };
  for (GuitarNote& note : entry.notes) {
    shift_note(note, from, start);
    bind_note(note, controlled, span_index);
  }
  return entry;
}

std::optional<std::size_t> control_starting_at(std::span<const PlaybackInstruction> controls,
                                               std::uint64_t tick) {
  // Finds a control only when it starts exactly at the tick; one already running there gives no
  // result. The controls must be ordered by start.
  const auto at = std::lower_bound(
      controls.begin(), controls.end(), tick,
      [](const PlaybackInstruction& c, std::uint64_t t) { return c.start_tick < t; });
  if (at == controls.end() || at->start_tick != tick) return std::nullopt;
  return static_cast<std::size_t>(at - controls.begin());
}

class GestureComposer {
 public:
  GestureComposer(const CatalogGuitarScore& base, std::span<const std::uint64_t> base_span_indices,
                  CatalogGuitarScore& score, ControlEntryContext& context, bool allow_templates)
      : base_(base),
        base_span_indices_(base_span_indices),
        score_(score),
        context_(context),
        allow_templates_(allow_templates),
        base_notes_(index_notes(base)),
        tempo_(planning_ceiling_tempo(score)) {
    // Several gestures may share a base span, and their indices are grouped here in score order,
    // so the front of a group is the first one captured.
    for (std::size_t g = 0; g < base.gestures.size(); ++g) {
      by_span_[base.gestures[g].span_index].push_back(g);
    }
  }

  // Runs the stages in order and writes the notes only after all of them succeed. Omissions are
  // logged in the score along the way, so a failed run leaves it partly changed, and the caller
  // therefore passes in a working copy.
  base::Result<void, GuitarError> compose() {
    std::vector<GestureEntry> candidates;
    std::size_t note_total = 0;
    for (std::size_t i = 0; i < score_.harmonic_spans.size(); ++i) {
      std::vector<GestureEntry> entries = VL_TRY(span_entries(i));
      for (GestureEntry& entry : entries) {
        note_total += entry.notes.size();
        // The limit counts candidate notes before any role is dropped, which bounds the work of
        // the later stages too.
        if (note_total > kMaxControlledGuitarNotes) {
          return base::unexpected(GuitarError::bounded_preparation("controlled guitar event capacity"));
        }
        candidates.push_back(std::move(entry));
      }
    }
    std::vector<GestureEntry> kept = VL_TRY(admit_controls(std::move(candidates)));
    VL_TRY(admit_loop(kept));
    const std::vector<std::vector<std::uint64_t>> releases = VL_TRY(admit_gates(kept));
    write(kept, releases);
    return {};
  }

 private:
  std::uint64_t ticks(double milliseconds) const {
    return guitar_ms_to_ticks(milliseconds, tempo_, score_.ticks_per_quarter);
  }

  const std::vector<std::size_t>& group_of(std::size_t span_index) const {
    // A shared empty list lets the method return a reference even when the base span has no
    // captured gesture.
    static const std::vector<std::size_t> kNone;
    const auto found = by_span_.find(base_span_indices_[span_index]);
    return found == by_span_.end() ? kNone : found->second;
  }

  GestureEntry retime(std::size_t gesture, std::size_t span_index, std::uint64_t start) const {
    return retime_captured_gesture(base_, base_notes_, base_.gestures[gesture], score_, span_index,
                                   start);
  }

  void drop(const GestureEntry& entry, std::string_view reason) {
    record_role_omission(score_, entry.span_index, reason, entry.first_onset);
  }

  // The strike, the captured roles that may still sound, and the span's
  // entry, in onset order.
  base::Result<std::vector<GestureEntry>, GuitarError> span_entries(std::size_t i) {
    const HarmonicSpan& span = score_.harmonic_spans[i];
    const std::vector<PlaybackInstruction>& controls = score_.controls;
    const std::vector<std::size_t>& group = group_of(i);
    // True when the first captured gesture strikes exactly the strings this span sounds, so it can
    // stand in as a full strike at another tick. The emptiness test comes first and guards the
    // call to front().
    const bool whole = !group.empty() && gesture_matches_shape(base_, base_notes_,
                                                               base_.gestures[group.front()], span);
    if (!allow_templates_ && !whole) return base::unexpected(GuitarError::controlled_span_template());

    std::vector<GestureEntry> entries;
    // Only a control starting exactly at the span's start gives it a strike. The span's own
    // gesture is preferred, and the section's captured source is searched only when that gesture
    // is not a full match.
    if (const std::optional<std::size_t> control = control_starting_at(controls, span.start_tick);
        control.has_value() && is_attack_control(controls[*control].kind)) {
      GestureEntry strike;
      if (whole) {
        strike = retime(group.front(), i, span.start_tick);
      } else {
        strike = entry_from_strike(
            VL_TRY(resolve_control_entry(context_, score_, i, span.start_tick)), score_, i,
            span.start_tick);
      }
      release_strike(strike, controls[*control], i);
      entries.push_back(std::move(strike));
    }
    for (std::size_t g : group) {
      const std::uint64_t onset = base_.gestures[g].first_onset;
      // One base span can feed several controlled spans, so a gesture goes only to the one that
      // holds its onset. With a base span from 0 to 1920 split at 480 by a Hold to 960, a stroke
      // at 240 joins the first part, one at 600 is covered by the Hold and skipped, and one at
      // 1200 joins the second.
      if (onset < span.start_tick || onset >= span.end_tick) continue;
      if (find_span_at_tick(controls, onset).has_value()) continue;
      // The onset stays as captured; the call is still needed to bind the notes to the controlled
      // span.
      entries.push_back(retime(g, i, onset));
    }
    std::stable_sort(entries.begin(), entries.end(), [](const GestureEntry& a, const GestureEntry& b) {
      return a.first_onset < b.first_onset;
    });

    if (!entries.empty()) {
      // The first stroke must present the whole shape, so a partial one is replaced by the full
      // gesture at the same onset.
      if (whole && !entry_matches_shape(entries.front(), span)) {
        entries.front() = retime(group.front(), i, entries.front().first_onset);
      }
    } else if (find_span_at_tick(controls, span.start_tick).has_value()) {
      return assembly("a suppressed source has no captured preceding guitar strike");
    } else if (!whole) {
      return assembly("uncontrolled picked span has no captured attack");
    } else {
      // With no stroke left and no control at the start, the full gesture is moved to the span's
      // first tick so that the span still has an attack.
      entries.push_back(retime(group.front(), i, span.start_tick));
    }
    // The other branches have returned, so the list is not empty here. The mark means that later
    // stages may fail on this stroke but may not drop it.
    entries.front().span_entry = true;
    return entries;
  }

  // A held strike sounds to the end of its hold; a shot on the plain clock
  // for its gate share of a quarter, at least the hand's minimum.
  void release_strike(GestureEntry& strike, const PlaybackInstruction& control,
                      std::size_t span_index) const {
    if (control.kind == kControlHold) {
      // Using the hold's end and not the control's own lets the notes ring on beyond this one
      // piece; the control's end is the fallback when no hold is found.
      const std::uint64_t end = hold_end_at(score_.controls, control.start_tick).value_or(control.end_tick);
      for (GuitarNote& note : strike.notes) note.release_tick = end;
      return;
    }
    const VoicingContext& context = context_of(score_, span_index);
    // On any other clock the strike keeps the note lengths it was captured with.
    if (context.clock_kind != kPlainMetricClock) return;
    // At 480 ticks per quarter, a share of 45 percent gives 480 * 45 / 100 = 216 ticks.
    // Multiplying before dividing keeps the fraction from being lost.
    const std::uint64_t gate =
        std::uint64_t{stroke_gate_percentage(context.pattern_code)} * score_.ticks_per_quarter / 100;
    const std::uint64_t hold = std::max(gate, ticks(context.options.minimum_gate));
    for (GuitarNote& note : strike.notes) note.release_tick = saturating_add(note.onset_tick, hold);
  }

  base::Result<std::vector<GestureEntry>, GuitarError> admit_controls(
      std::vector<GestureEntry> candidates) {
    const std::vector<PlaybackInstruction>& controls = score_.controls;
    std::vector<GestureEntry> kept;
    for (GestureEntry& entry : candidates) {
      // The whole sweep is tested, from first to last onset, so a strum that begins in time but
      // runs over a control's edge fails as well.
      if (!control_window_test(controls, entry.first_onset, entry.last_onset)) {
        if (entry.span_entry) {
          return witness(entry.first_onset,
                         "complete captured guitar sweep does not fit the instruction boundary");
        }
        drop(entry, kYieldToAttackBoundary);
        continue;
      }
      if (entry.span_entry) {
        // A span entry outranks the roles before it, so these are removed from the end until one
        // leaves the pick enough time or another span entry is reached.
        while (!kept.empty() && !kept.back().span_entry &&
               !one_pick_recovery_holds(score_, kept.back(), entry, false)) {
          drop(kept.back(), kYieldToStrikeRecovery);
          kept.pop_back();
        }
      }
      // After the loop above, a failure here for a span entry means two entries are too close
      // together, and neither can be dropped. An optional role simply yields to the stroke already
      // kept. Neighbours in the kept list thus always satisfy the recovery rule.
      if (!kept.empty() && !one_pick_recovery_holds(score_, kept.back(), entry, false)) {
        if (entry.span_entry) {
          return witness(entry.first_onset,
                         "captured harmonic entries cannot satisfy one-pick recovery at the instruction");
        }
        drop(entry, kYieldAfterStrike);
        continue;
      }
      kept.push_back(std::move(entry));
    }
    return kept;
  }

  base::Result<void, GuitarError> admit_loop(std::vector<GestureEntry>& kept) {
    if (score_.admission.loop_flag == 0) return {};
    // Only the end of the list can give way, because its front is the first span's entry and that
    // is never dropped. A single remaining stroke is not tested against itself.
    while (kept.size() > 1) {
      if (one_pick_recovery_holds(score_, kept.back(), kept.front(), true)) break;
      if (kept.back().span_entry) {
        return witness(0, "controlled cyclic harmonic entries cannot satisfy one-pick recovery");
      }
      drop(kept.back(), kYieldToLoopBoundary);
      kept.pop_back();
    }
    return {};
  }

  // Per controlled span, the latest release that still leaves the fretting
  // hand time to change to the next sounding span before its first stroke.
  std::vector<std::uint64_t> hand_deadlines(const std::vector<GestureEntry>& kept) const {
    std::vector<std::uint64_t> deadlines;
    deadlines.reserve(score_.harmonic_spans.size());
    for (const HarmonicSpan& span : score_.harmonic_spans) deadlines.push_back(span.end_tick);
    std::vector<std::pair<std::size_t, std::uint64_t>> firsts;  // span, first stroke
    for (const GestureEntry& entry : kept) {
      // Kept strokes are grouped by span, so a change of span index marks the first stroke of the
      // next one.
      if (firsts.empty() || firsts.back().first != entry.span_index) {
        firsts.emplace_back(entry.span_index, entry.first_onset);
      }
    }
    for (std::size_t k = 0; k < firsts.size(); ++k) {
      std::pair<std::size_t, std::uint64_t> next;
      if (k + 1 < firsts.size()) {
        next = firsts[k + 1];
      } else if (score_.admission.loop_flag != 0) {
        // In a loop the last span prepares for the first one a full song length later; without a
        // loop it keeps its own end as the deadline.
        next = {firsts.front().first, saturating_add(firsts.front().second, score_.song_length)};
      } else {
        break;
      }
      const std::size_t here = firsts[k].first;
      const HandPreparationCost cost =
          hand_preparation_cost(context_of(score_, here).options, score_.harmonic_spans[here].frets,
                                score_.harmonic_spans[next.first].frets);
      // With the next stroke at 1920 and a hand change worth 40 ticks, a span ending at 1920 must
      // be released by 1880. Taking the minimum means a deadline never moves past the span's end.
      deadlines[here] = std::min(deadlines[here], saturating_sub(next.second, ticks(cost.milliseconds)));
    }
    return deadlines;
  }

  // Gates every kept note against its span's hand deadline and the next
  // stroke on its string, dropping roles until a pass drops nothing. Each
  // pass starts again from the captured releases, so a role dropped in one
  // pass shortens nothing in the next.
  base::Result<std::vector<std::vector<std::uint64_t>>, GuitarError> admit_gates(
      std::vector<GestureEntry>& kept) {
    const std::uint64_t lead = ticks(kSameStringLeadMs);
    std::uint64_t scanned = 0;
    while (true) {
      // The count runs on over all passes, so it limits the total work and not the size of one
      // pass.
      for (const GestureEntry& entry : kept) scanned = saturating_add(scanned, entry.notes.size());
      if (scanned > kMaxControlledGateScan) {
        return base::unexpected(GuitarError::bounded_preparation("controlled gate admission scan budget"));
      }
      const std::vector<std::uint64_t> deadlines = hand_deadlines(kept);

      struct Struck {
        std::uint64_t onset = 0;
        std::size_t entry = 0;
      };
      // Holds, for each string, the nearest later stroke met so far, which is why the entries are
      // walked from last to first.
      std::array<std::optional<Struck>, kGuitarStringCount> later{};
      std::vector<std::vector<std::uint64_t>> releases(kept.size());
      std::set<std::size_t> dropped;
      for (std::size_t e = kept.size(); e-- > 0;) {
        const GestureEntry& entry = kept[e];
        const std::uint64_t gate_floor = ticks(context_of(score_, entry.span_index).options.minimum_gate);
        releases[e].resize(entry.notes.size());
        for (std::size_t n = 0; n < entry.notes.size(); ++n) {
          const GuitarNote& note = entry.notes[n];
          if (note.string_index >= kGuitarStringCount) base::panic("a guitar note names one of six strings");
          // A note may sound neither past its captured release nor past the moment the hand must
          // leave the shape.
          const std::uint64_t limit = std::min(deadlines[entry.span_index], note.release_tick);
          const std::uint64_t earliest = saturating_add(note.onset_tick, gate_floor);
          std::optional<std::size_t> loser;
          std::uint64_t release = limit;
          if (const std::optional<Struck>& next = later[note.string_index]; next.has_value()) {
            release = std::min(saturating_sub(next->onset, lead), limit);
            // Say a note at 960 needs 48 ticks, its limit is 1200, the lead is 10 and the string
            // is struck again at 1000. Its release becomes 990, short of 1008, so one of the two
            // strokes must go.
            if (release < earliest) {
              // The note itself loses when its own limit is already too early, or when the later
              // stroke is a span entry; otherwise the later role yields to the earlier stroke.
              loser = limit < earliest || kept[next->entry].span_entry ? e : next->entry;
            }
          } else if (limit < earliest) {
            loser = e;
          }
          if (loser.has_value()) {
            // If the stroke chosen to yield is a span entry there is nothing left to drop, so the
            // composition fails here.
            if (kept[*loser].span_entry) {
              return witness(note.onset_tick,
                             "captured complete instruction entry cannot keep its minimum gate and "
                             "real hand-change preparation");
            }
            dropped.insert(*loser);
          }
          releases[e][n] = release;
          // Recorded even when a stroke has just been marked for dropping. That does no lasting
          // harm, because the releases of such a pass are thrown away.
          later[note.string_index] = Struck{.onset = note.onset_tick, .entry = e};
        }
      }
      // The releases match the kept list position by position, and they are returned only from a
      // pass that removed nothing. Every other pass removes at least one stroke, so the loop must
      // end.
      if (dropped.empty()) return releases;
      explain_captured_role_yield(kept, dropped, score_);
    }
  }

  void write(const std::vector<GestureEntry>& kept,
             const std::vector<std::vector<std::uint64_t>>& releases) {
    // The strokes hold their own copies of the notes, so the score's lists can be emptied before
    // they are rebuilt.
    score_.notes.clear();
    score_.gestures.clear();
    for (std::size_t k = 0; k < kept.size(); ++k) {
      const GestureEntry& entry = kept[k];
      GuitarGesture gesture{
          .note_ids = {},
          .index = k,
          .span_index = entry.span_index,
          .first_onset = entry.first_onset,
          .last_onset = entry.last_onset,
          .direction = entry.direction,
          .optional_flag = entry.optional_flag,
      };
      for (std::size_t n = 0; n < entry.notes.size(); ++n) {
        GuitarNote note = entry.notes[n];
        // The id is the note's place in this score; the key keeps where
        // it was captured.
        note.note_id = score_.notes.size();
        note.release_tick = releases[k][n];
        note.gesture_index = k;
        gesture.note_ids.push_back(note.note_id);
        score_.notes.push_back(std::move(note));
      }
      score_.gestures.push_back(std::move(gesture));
    }
  }

  const CatalogGuitarScore& base_;
  std::span<const std::uint64_t> base_span_indices_;
  CatalogGuitarScore& score_;
  ControlEntryContext& context_;
  bool allow_templates_;
  NoteIndex base_notes_;
  float tempo_;
  std::map<std::uint64_t, std::vector<std::size_t>> by_span_;
};

}  // namespace

std::vector<GuitarNote> retime_gesture_notes(const CatalogGuitarScore& base, const NoteIndex& notes,
                                             const GuitarGesture& gesture,
                                             const CatalogGuitarScore& controlled,
                                             std::size_t span_index, std::uint64_t start) {
  std::vector<GuitarNote> retimed;
  retimed.reserve(gesture.note_ids.size());
  // The gesture's ids are looked up in the base score's index and the notes are copied, so the
  // captured score stays unchanged and one gesture can be reused in several spans.
  for (std::uint64_t id : gesture.note_ids) {
    const auto found = notes.find(id);
    if (found == notes.end()) base::panic("a captured gesture names notes of its score");
    GuitarNote note = base.notes[found->second];
    shift_note(note, gesture.first_onset, start);
    bind_note(note, controlled, span_index);
    retimed.push_back(std::move(note));
  }
  return retimed;
}

GestureEntry retime_captured_gesture(const CatalogGuitarScore& base, const NoteIndex& notes,
                                     const GuitarGesture& gesture,
                                     const CatalogGuitarScore& controlled, std::size_t span_index,
                                     std::uint64_t start) {
  // The note ids and index here are still the captured ones; GestureComposer::write gives the
  // stroke new ones. The span_entry mark keeps its default, and span_entries sets it later.
  return GestureEntry{
      .notes = retime_gesture_notes(base, notes, gesture, controlled, span_index, start),
      .note_ids = gesture.note_ids,
      .index = gesture.index,
      .span_index = span_index,
      .first_onset = start,
      .last_onset = saturating_add(start, saturating_sub(gesture.last_onset, gesture.first_onset)),
      .direction = gesture.direction,
      .optional_flag = gesture.optional_flag,
  };
}

// Compares strings only; frets and pitches are not looked at, so a match says that the gesture
// covers the shape and not that it sounds the same chord.
bool gesture_matches_shape(const CatalogGuitarScore& base, const NoteIndex& notes,
                           const GuitarGesture& gesture, const HarmonicSpan& span) {
  std::vector<std::uint8_t> strings;
  for (std::uint64_t id : gesture.note_ids) {
    const auto found = notes.find(id);
    if (found == notes.end()) base::panic("a captured gesture names notes of its score");
    strings.push_back(base.notes[found->second].string_index);
  }
  return strings_match_shape(std::move(strings), span);
}

bool one_pick_recovery_holds(const CatalogGuitarScore& controlled, const GestureEntry& previous,
                             const GestureEntry& next, bool wrap) {
  if (previous.notes.empty() || next.notes.empty()) base::panic("a gesture entry has notes");
  // Recovery runs from the last note of one stroke to the first note of the next, so the notes of
  // both must be stored in playing order.
  const GuitarNote& last = previous.notes.back();
  const GuitarNote& first = next.notes.front();
  // The earlier stroke's options set the recovery time, also when the next stroke lies in a span
  // with other options.
  const GuitarPlannerOptions& options = context_of(controlled, previous.span_index).options;
  const std::uint64_t required = guitar_ms_to_ticks(
      static_cast<double>(pick_recovery_ms(options, last.string_index, first.string_index)),
      planning_ceiling_tempo(controlled), controlled.ticks_per_quarter);
  // In a loop of 1920 ticks, a first note at 0 arrives at 1920. After a last note at 1880 with 40
  // ticks required, that is just enough, since equality passes.
  const std::uint64_t arrival =
      wrap ? saturating_add(first.onset_tick, controlled.song_length) : first.onset_tick;
  return arrival >= saturating_add(last.onset_tick, required);
}

// Only adds to the log; the caller removes the stroke itself.
void record_role_omission(CatalogGuitarScore& score, std::size_t span_index,
                          std::string_view reason, std::uint64_t tick) {
  score.admission.optional_omissions.push_back(OptionalOmission{
      .chord_id = score.harmonic_spans.at(span_index).chord_id,
      .message = std::string(reason),
      .tick = tick,
  });
}

void explain_captured_role_yield(std::vector<GestureEntry>& entries,
                                 const std::set<std::size_t>& dropped, CatalogGuitarScore& score) {
  // The dropped indices refer to positions in the list as passed in, so the survivors are moved to
  // a new list; erasing in place would shift the later positions.
  std::vector<GestureEntry> kept;
  kept.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (dropped.contains(i)) {
      record_role_omission(score, entries[i].span_index, kYieldToGates, entries[i].first_onset);
    } else {
      kept.push_back(std::move(entries[i]));
    }
  }
  entries = std::move(kept);
}

base::Result<void, GuitarError> compose_controlled_strum_gestures(
    const CatalogGuitarScore& base, std::span<const std::uint64_t> base_span_indices,
    CatalogGuitarScore& controlled, ControlEntryContext& context, bool allow_templates) {
  // These checks come first because the composer uses the indices without testing them again.
  if (base_span_indices.size() != controlled.harmonic_spans.size()) {
    base::panic("every controlled span names its base span");
  }
  for (std::uint64_t index : base_span_indices) {
    if (index >= base.harmonic_spans.size()) base::panic("a controlled span names a base span");
  }
  // All changes go to a copy that replaces the controlled score only on success, so on an error
  // the caller's score is untouched. The context is shared, not copied, and scan work counted
  // before a failure stays counted.
  CatalogGuitarScore working = controlled;
  VL_TRY(GestureComposer(base, base_span_indices, working, context, allow_templates).compose());
  controlled = std::move(working);
  return {};
}

}  // namespace velloran::arranger
