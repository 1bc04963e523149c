/*
 * Shortens or drops the final strokes of captured sources so that the hands have time to reach the
 * next note in the performance. admit_source_boundaries verifies the enabled sources, then
 * find_boundaries locates the first note of each sounding segment on the performed timeline and
 * find_outgoing_items pairs segment ends with the next such note. trim_final_roles works on a copy
 * of one source against the whole list of its followers, since a source can be played several
 * times. The trimmed copies replace the map entries at the end; locked sources are read but not
 * trimmed.
 */
#include "arranger-core/strum/planner/compose/source_boundaries.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "arranger-core/strum/planner/admission/witness.hpp"
#include "arranger-core/strum/planner/catalog/phrasing/figures.hpp"
#include "arranger-core/strum/planner/planning/material.hpp"
#include "base/saturating.hpp"

namespace velloran::arranger {
namespace {

constexpr std::size_t kMaxBoundaryNotes = 65536;

using base::saturating_add;

base::Unexpected<GuitarError> bounded(const char* text) {
  return base::unexpected(GuitarError::bounded_preparation(text));
}

base::Unexpected<GuitarError> assembly(const char* text) {
  return base::unexpected(GuitarError::assembly(text));
}

// Where a segment's first note sounds on the performed timeline.
struct Boundary {
  // Points into the caller's segment span, which must outlive the boundary.
  const sequencer::PerformedPart* segment = nullptr;
  std::uint64_t tick = 0;
  std::size_t note = 0;
};

// A segment that plays its source to the end, and what follows it.
struct OutgoingItem {
  const std::string* source = nullptr;
  const std::string* next_source = nullptr;
  // Performed ticks between the end of the segment and the next first note; 0 when that note
  // follows at once.
  std::uint64_t gap = 0;
  std::size_t next_note = 0;
};

// A NaN ceiling never wins.
float lower_ceiling(float own, float next) {
  // std::min(NaN, 120) would return NaN, since its comparison is false and it then keeps its first
  // argument. Two NaN ceilings still give NaN.
  if (std::isnan(own)) return next;
  if (std::isnan(next)) return own;
  return std::min(own, next);
}

const GuitarPlannerOptions& span_options(const CatalogGuitarScore& score, std::size_t span) {
  return score.voicing_contexts[score.harmonic_spans[span].voicing_context_index].options;
}

// Segments without an onset, like those of disabled sources, give no boundary, so the later
// pairing looks straight across them to the next sounding one.
base::Result<std::vector<Boundary>, GuitarError> find_boundaries(
    const CanonicalGuitarSources& sources, std::span<const sequencer::PerformedPart> segments) {
  std::vector<Boundary> boundaries;
  for (const sequencer::PerformedPart& segment : segments) {
    const auto found = sources.find(segment.section_id);
    if (found == sources.end()) return assembly("missing boundary source");
    const CanonicalGuitarSource& source = found->second;
    if (!source.enabled()) continue;
    const CatalogGuitarScore& score = *source.score;
    if (segment.source_start < source.start || segment.source_end < source.start) {
      return bounded("source boundary underflow");
    }
    const std::uint64_t a = segment.source_start - source.start;
    const std::uint64_t b = segment.source_end - source.start;
    if (a >= b || b > score.song_length) {
      return assembly("source boundary lies outside canonical score");
    }
    const auto onset_before = [](const GuitarNote& note, std::uint64_t tick) {
      return note.onset_tick < tick;
    };
    // Both binary searches need the notes ordered by onset. The range is half-open: an onset at a
    // counts, one at b belongs to what follows.
    const auto first = std::lower_bound(score.notes.begin(), score.notes.end(), a, onset_before);
    const auto past = std::lower_bound(first, score.notes.end(), b, onset_before);
    if (first == past) continue;
    std::uint64_t tick = 0;
    // With source.start 1920, a segment reading from 2400 and performed from 3840, a is 480; a
    // first onset of 600 in the score sounds at 600 - 480 + 3840 = 3960.
    if (__builtin_add_overflow(first->onset_tick - a, segment.performance_start, &tick)) {
      return bounded("source boundary overflow");
    }
    boundaries.push_back(Boundary{
        .segment = &segment,
        .tick = tick,
        .note = static_cast<std::size_t>(first - score.notes.begin()),
    });
  }
  return boundaries;
}

base::Result<std::vector<OutgoingItem>, GuitarError> find_outgoing_items(
    const CanonicalGuitarSources& sources, const std::vector<Boundary>& boundaries,
    std::uint64_t performed_length, bool loop) {
  std::vector<OutgoingItem> items;
  for (std::size_t i = 0; i < boundaries.size(); ++i) {
    const Boundary& boundary = boundaries[i];
    const bool last = i + 1 == boundaries.size();
    if (last && !loop) break;
    // When looping, the last boundary is followed by the first one, one performance later: a first
    // note at tick 0 and a performed length of 7680 give 7680. With a single boundary the segment
    // follows itself.
    const Boundary& next = last ? boundaries.front() : boundaries[i + 1];
    std::uint64_t next_tick = next.tick;
    if (last && __builtin_add_overflow(next_tick, performed_length, &next_tick)) {
      return bounded("loop boundary overflow");
    }
    const sequencer::PerformedPart& segment = *boundary.segment;
    // A segment that stops short of its source's end is left out: the trim measures from the end
    // of the score, which such a segment does not reach.
    if (segment.source_end != sources.at(segment.section_id).end) continue;
    if (next_tick < segment.performance_end) return assembly("overlapping source boundary");
    items.push_back(OutgoingItem{
        .source = &segment.section_id,
        .next_source = &next.segment->section_id,
        .gap = next_tick - segment.performance_end,
        .next_note = next.note,
    });
  }
  return items;
}

// Drops final roles of `score` until its last chord can release, change
// shape and recover for every outgoing item, then admits it again.
base::Result<CatalogGuitarScore, GuitarError> trim_final_roles(
    CatalogGuitarScore score, const CanonicalGuitarSources& sources,
    const std::vector<const OutgoingItem*>& items) {
  // A pass either finds that the score fits, or drops its last gesture and tries again. It fails
  // once the final chord is down to a single gesture that still does not fit.
  while (!score.gestures.empty()) {
    const GuitarGesture& last_gesture = score.gestures.back();
    const std::size_t h = last_gesture.span_index;
    const GuitarPlannerOptions& timing = span_options(score, h);
    const GuitarNote& last_note = score.notes.back();

    bool recovers = true;
    std::uint64_t deadline = score.song_length;
    for (const OutgoingItem* item : items) {
      const CatalogGuitarScore& next = *sources.at(*item->next_source).score;
      const GuitarNote& next_note = next.notes[item->next_note];
      const fret::StringStates& next_shape = next.harmonic_spans[next_note.span_index].frets;
      const float tempo = lower_ceiling(score.admission.ceiling_tempo, next.admission.ceiling_tempo);
      const std::uint64_t preparation = guitar_ms_to_ticks(
          hand_preparation_cost(timing, score.harmonic_spans[h].frets, next_shape).milliseconds,
          tempo, score.ticks_per_quarter);
      const std::uint64_t recovery = guitar_ms_to_ticks(
          static_cast<double>(pick_recovery_ms(timing, last_note.string_index, next_note.string_index)),
          tempo, score.ticks_per_quarter);
      // reach is the next note's onset on this score's own clock. With length 1920, gap 0 and 60
      // ticks of preparation the deadline is 1860; with gap 100 it would be 1960, so the length of
      // 1920 stays the limit.
      std::uint64_t reach = 0;
      if (__builtin_add_overflow(score.song_length, item->gap, &reach)) {
        return bounded("boundary preparation overflow");
      }
      deadline = std::min(deadline, base::saturating_sub(reach, preparation));
      // The picking hand needs its own time after the last onset, even when that note is open.
      if (reach < saturating_add(last_note.onset_tick, recovery)) recovers = false;
    }

    const std::uint64_t gate = guitar_ms_to_ticks(timing.minimum_gate, planning_ceiling_tempo(score),
                                                  score.ticks_per_quarter);
    // A fretted note of the last chord must last at least the minimum gate. With a gate of 40 and
    // a deadline of 1860, an onset at 1800 fits and its release moves from 1920 to 1860; an onset
    // at 1840 would need 1880 and fails.
    const bool fits =
        recovers && std::all_of(score.notes.begin(), score.notes.end(), [&](const GuitarNote& n) {
          return n.span_index != h || n.fret == 0 || saturating_add(n.onset_tick, gate) <= deadline;
        });
    if (fits) {
      // Open strings ring on; only the fretting hand has to let go.
      for (GuitarNote& note : score.notes) {
        if (note.span_index == h && note.fret != 0) {
          note.release_tick = std::min(note.release_tick, deadline);
        }
      }
      break;
    }

    const std::size_t span_gestures = static_cast<std::size_t>(
        std::count_if(score.gestures.begin(), score.gestures.end(),
                      [&](const GuitarGesture& g) { return g.span_index == h; }));
    // The last gesture is in this span, so the count is at least 1. Dropping the sole one would
    // leave the chord without a stroke, which is reported instead.
    if (span_gestures == 1) {
      return base::unexpected(GuitarError::physical_witness(
          last_gesture.first_onset,
          "actual source-order boundary leaves no complete harmonic entry with the captured hand "
          "preparation; locked scores were retained"));
    }
    score.admission.optional_omissions.push_back(OptionalOmission{
        .chord_id = score.harmonic_spans[h].chord_id,
        .message = "authored final role yields to the actual outgoing source-order hand boundary",
        .tick = last_gesture.first_onset,
    });
    // last_gesture is a reference into the vector, so the omission and the ids are taken before
    // pop_back destroys it.
    const std::unordered_set<std::uint64_t> dropped(last_gesture.note_ids.begin(),
                                                    last_gesture.note_ids.end());
    std::erase_if(score.notes, [&](const GuitarNote& n) { return dropped.contains(n.note_id); });
    score.gestures.pop_back();
  }

  score.admission = VL_TRY(compute_strum_admission(score));
  VL_TRY(verify_strum_admission(score));
  return score;
}

}  // namespace

base::Result<void, GuitarError> admit_source_boundaries(
    CanonicalGuitarSources& sources, std::span<const sequencer::PerformedPart> segments,
    std::uint64_t performed_length, bool loop, const std::set<std::string>& locked) {
  if (sources.size() > kMaxCanonicalGuitarSources || segments.size() > kMaxGuitarSegments) {
    return bounded("source boundary graph");
  }
  std::size_t notes = 0;
  for (const auto& [identity, source] : sources) {
    if (!source.enabled()) continue;
    // Locked sources are verified as well: they are not trimmed, but their first notes still serve
    // as targets.
    VL_TRY(verify_strum_admission(*source.score));
    notes += source.score->notes.size();
    if (notes > kMaxBoundaryNotes) return bounded("canonical boundary notes");
  }

  const std::vector<Boundary> boundaries = VL_TRY(find_boundaries(sources, segments));
  const std::vector<OutgoingItem> items =
      VL_TRY(find_outgoing_items(sources, boundaries, performed_length, loop));

  // Every trim reads the sources as they came in; the map changes only once
  // every source has been admitted.
  std::map<std::string, CatalogGuitarScore> trimmed;
  for (const auto& [identity, source] : sources) {
    if (!source.enabled() || source.score->policy_revision != kCatalogPlanningPolicy ||
        locked.contains(identity)) {
      continue;
    }
    std::vector<const OutgoingItem*> own;
    for (const OutgoingItem& item : items) {
      if (*item.source == identity) own.push_back(&item);
    }
    if (own.empty()) continue;
    // next_note indexes a source's notes as they came in, so an item might no longer fit a source
    // that had been trimmed in place.
    trimmed.emplace(identity, VL_TRY(trim_final_roles(*source.score, sources, own)));
  }
  for (auto& [identity, score] : trimmed) sources.at(identity).score = std::move(score);
  return {};
}

}  // namespace velloran::arranger
