/*
 * Converts hand and pick timing from milliseconds to song ticks, decides whether one strummed
 * voicing can follow another in time, and turns a finished voicing search into harmonic spans.
 * strum_material_context runs first and collects one timed span per sounding chord;
 * prepare_strum_material then reads that context by span index for a pair of voicings. Both walks
 * over the song skip no-chord entries, so a span index counts sounding chords and not song
 * entries. Tick sums saturate instead of wrapping, and broken pairings between chords and their
 * parallel arrays panic.
 */
#include "arranger-core/strum/planner/planning/material.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>

#include "arranger-core/strum/planner/catalog/controls/lane.hpp"
#include "arranger-core/strum/planner/catalog/phrasing/figures.hpp"
#include "base/result.hpp"
#include "base/saturating.hpp"

namespace velloran::arranger {
namespace {

// Stands in for a tick count too large to hold, so an oversized duration stays later than other
// ticks instead of wrapping to a small one.
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

using base::saturating_add;
using base::saturating_mul;

// Both ends are string indices and both are inclusive; they are equal when a single string sounds.
struct SoundingRange {
  std::uint8_t lowest;
  std::uint8_t highest;
};

// Scans upward once: the first sounding string fixes the low end and each later one overwrites the
// high end. Muted strings in between stay inside the range, so sounding strings 1, 3 and 4 give
// {1, 4}.
SoundingRange sounding_range(const fret::PhysicalVoicing& voicing) {
  std::optional<std::uint8_t> lowest;
  std::uint8_t highest = 0;
  // The optional separates "nothing found yet" from string 0, which is a valid lowest string.
  for (std::uint8_t s = 0; s < kGuitarStringCount; ++s) {
    if (!voicing.notes[s].sounding) continue;
    if (!lowest.has_value()) lowest = s;
    highest = s;
  }
  if (!lowest.has_value()) base::panic("a strum candidate must sound at least one string");
  return {*lowest, highest};
}

}  // namespace

// Rounds up so that a fraction of a tick still costs a whole one. At 120 bpm and 480 ticks per
// quarter, 10 ms is 10 * 120 * 480 / 60000 = 9.6, which becomes 10.
std::uint64_t guitar_ms_to_ticks(double milliseconds, float tempo_bpm,
                                 std::uint16_t ticks_per_quarter) {
  const double ticks =
      std::ceil(milliseconds * static_cast<double>(tempo_bpm) * ticks_per_quarter / 60000.0);
  // The negated test catches NaN as well as zero and negative durations; a plain "ticks <= 0.0"
  // would let NaN reach the cast.
  if (!(ticks > 0.0)) return 0;
  // The literal is 2^64, the first double that does not fit. Casting it or anything larger to a
  // 64-bit integer is undefined, so the limit is applied before the cast.
  if (ticks >= 18446744073709551616.0) return kU64Max;
  return static_cast<std::uint64_t>(ticks);
}

// Anchors must come in song order with one per sounding chord. The tempo is stored because later
// conversions use it, and a higher tempo yields more ticks per millisecond and so stricter checks.
StrumMaterialContext strum_material_context(const sequencer::Song& song,
                                            const GuitarPlannerOptions& options,
                                            float tempo_ceiling,
                                            std::span<const std::uint64_t> anchors) {
  StrumMaterialContext context{
      .options = options,
      .tempo_ceiling = tempo_ceiling,
      .ticks_per_quarter = song.ticks_per_quarter,
      .song_length = song.length_ticks,
      .spans = {},
  };
  std::size_t next_anchor = 0;
  for (const sequencer::SongChord& chord : song.chords) {
    if (is_no_chord(chord)) continue;
    // Too few anchors stop here, before the out-of-range read; too many are caught after the loop.
    if (next_anchor >= anchors.size()) base::panic("one anchor per sounding chord");
    context.spans.push_back(StrumMaterialSpan{
        .anchor_tick = anchors[next_anchor++],
        .chord_start = chord.start_tick,
        .chord_length = chord.length_ticks,
    });
  }
  if (next_anchor != anchors.size()) base::panic("one anchor per sounding chord");
  return context;
}

// Worked example: anchor 1000, sweep 30, recovery 40, pick recovery 50 and preparation 100 give a
// sweep end of 1030 and a recovery end of 1070. The chord must last to 1070, and the next anchor
// must be at least 1080 for the pick and 1170 for a fretting hand, or 1100 if the current voicing
// frets nothing.
StrumMaterialEdge prepare_strum_material(const StrumMaterialContext& context,
                                         std::size_t current_span, std::size_t next_span,
                                         const fret::PhysicalVoicing& current,
                                         const fret::PhysicalVoicing& next) {
  if (current_span >= context.spans.size() || next_span >= context.spans.size()) {
    base::panic("strum material span index outside the source");
  }
  const GuitarPlannerOptions& o = context.options;
  auto ticks = [&](double ms) {
    return guitar_ms_to_ticks(ms, context.tempo_ceiling, context.ticks_per_quarter);
  };
  const SoundingRange from = sounding_range(current);
  const SoundingRange to = sounding_range(next);

  // The sweep covers the gaps between strings, so a single string takes 0 ticks. Rounding happens
  // per gap before multiplying: 9.6 ticks per string over five gaps costs 50, not 48.
  const std::uint64_t sweep = saturating_mul(ticks(o.sweep_per_string), from.highest - from.lowest);
  const std::uint64_t recovery = ticks(o.minimum_gate);
  const std::uint64_t preparation =
      ticks(hand_preparation_cost(o, current.states, next.states).milliseconds);

  const StrumMaterialSpan& span = context.spans[current_span];
  const std::uint64_t anchor = span.anchor_tick;
  // A next span that is not later in the list means the music has wrapped round, which includes a
  // lone span following itself. Its anchor is moved one song length on: length 7680 and anchor 10
  // give 7690.
  const std::uint64_t next_anchor =
      next_span > current_span
          ? context.spans[next_span].anchor_tick
          : saturating_add(context.song_length, context.spans[next_span].anchor_tick);
  const std::uint64_t sweep_end = saturating_add(anchor, sweep);
  const std::uint64_t recovery_end = saturating_add(sweep_end, recovery);

  // The pick leaves from the highest string of this chord and must reach the lowest string of the
  // next, which matches a sweep running from low to high index.
  const std::uint64_t pick_recovery =
      ticks(static_cast<double>(pick_recovery_ms(o, from.highest, to.lowest)));

  // Both limits are inclusive, so landing exactly on the tick passes.
  bool feasible = next_anchor >= saturating_add(sweep_end, pick_recovery) &&
                  saturating_add(span.chord_start, span.chord_length) >= recovery_end;
  if (feasible) {
    const bool frets_nothing =
        std::none_of(current.states.begin(), current.states.end(),
                     [](const fret::StringState& s) { return s.is_fretted(); });
    // With nothing fretted the hand can start moving at the anchor; otherwise it has to hold the
    // shape until recovery ends.
    const std::uint64_t ready =
        saturating_add(frets_nothing ? anchor : recovery_end, preparation);
    feasible = next_anchor >= ready;
  }
  // The pick recovery is reported for infeasible edges too.
  return StrumMaterialEdge{.feasible = feasible, .pick_recovery_ticks = pick_recovery};
}

// Material entry j belongs to the j-th sounding chord, so the no-chord test must match the one
// used when the search spans were built.
std::vector<HarmonicSpan> harmonic_spans_from_choice(const sequencer::Song& song,
                                                     std::span<const fret::SpanMaterial> material) {
  std::vector<HarmonicSpan> spans;
  std::size_t j = 0;
  for (const sequencer::SongChord& chord : song.chords) {
    if (is_no_chord(chord)) continue;
    if (j >= material.size()) base::panic("one chosen candidate per harmonic span");
    const fret::SpanMaterial& list = material[j];
    const std::size_t index = list.chosen;
    if (index >= list.candidates.size()) base::panic("chosen candidate outside its span's list");
    const fret::VoicingCandidate& candidate = list.candidates[index];

    HarmonicSpan span;
    span.chord_id = chord.id;
    span.chord_symbol = chord.symbol;
    span.fingering = candidate.fingering.placements;
    // Sections are half-open: a chord starting exactly on a boundary belongs to the later section.
    // The first match wins, and a chord outside them all leaves section_id as constructed.
    for (const sequencer::SongSection& section : song.sections) {
      if (section.start_tick <= chord.start_tick && chord.start_tick < section.end_tick) {
        span.section_id = section.id;
        break;
      }
    }
    span.start_tick = chord.start_tick;
    span.end_tick = saturating_add(chord.start_tick, chord.length_ticks);
    span.voicing_context_index = 0;
    span.candidate_count = list.candidates.size();
    span.candidate_index = index;
    for (std::size_t s = 0; s < kGuitarStringCount; ++s) {
      const fret::SoundingNote& note = candidate.voicing.notes[s];
      // Muted strings keep the initial value of their pitch slot, so a stored pitch is not
      // mistaken for a sounding one.
      if (note.sounding) span.pitches[s] = note.pitch;
    }
    span.frets = candidate.voicing.states;
    span.barre = candidate.fingering.barre;
    span.budget_exhausted = list.budget_exhausted ? 1 : 0;
    spans.push_back(std::move(span));
    ++j;
  }
  // Leftover material means the lists were built from a different set of chords, so earlier
  // pairings cannot be relied on either.
  if (j != material.size()) base::panic("one chosen candidate per harmonic span");
  return spans;
}

}  // namespace velloran::arranger
