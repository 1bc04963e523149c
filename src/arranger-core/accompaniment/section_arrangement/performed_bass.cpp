/*
 * Turns the bass written per section into the notes of a whole performance and judges how those
 * notes can be played. Occurrences are mapped to time-shifted copies of their source's realized
 * notes, sorted by start. The sorted list is then split into technique segments, which feed the
 * contour check and the texts about technique changes. Segments, changes and hand positions refer
 * to notes by index into that one list, so reordering it after the split would break them. The
 * tick helpers turn milliseconds into song ticks and saturate at the ends of the 64-bit range.
 */
#include "arranger-core/accompaniment/section_arrangement/performed_bass.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "arranger-core/accompaniment/performance/measure_plan.hpp"
#include "arranger-core/accompaniment/section_arrangement/section_checks.hpp"
#include "base/saturating.hpp"

namespace velloran::arranger {

namespace {

constexpr std::uint64_t kMaxTicks = std::numeric_limits<std::uint64_t>::max();

using base::saturating_add;

int pitch_or_zero(const BassEvent& note) { return note.pitched ? note.pitch : 0; }

bool is_pick(const BassEvent& note) { return note.articulation == BassArticulation::Pick; }

// The technique a note is played with, or none when it takes no part in the
// fingering checks.
std::optional<BassTimbreKind> note_technique(const MappedNote& note, const SourceBass& source) {
  // A note left out here neither joins a segment nor ends a run, so the notes on both sides of it
  // count as neighbours.
  if (!note.note.pitched || note.note.velocity == 0) return std::nullopt;
  if (source.technique == BassTimbreKind::Synth) return std::nullopt;
  // The one case decided per note and not per source: a Finger source under policy 1 can feed both
  // Finger and Pick segments.
  if (source.technique == BassTimbreKind::Finger && source.technique_change_policy == 1 &&
      is_pick(note.note)) {
    return BassTimbreKind::Pick;
  }
  return source.technique;
}

}  // namespace

// A missing key panics, so callers must pass notes whose sources are known to be in the map. The
// reference points into the map and lasts no longer than its entry.
const SourceBass& source_of(const SourceBassMap& sources, const std::string& key) {
  const auto found = sources.find(key);
  if (found == sources.end()) base::panic("performed bass note names a source of the map");
  return found->second;
}

std::uint16_t hand_shift_ms_per_fret(BassTimbreKind technique) {
  return technique == BassTimbreKind::Acoustic ? 28 : 18;
}

std::uint64_t hand_shift_ticks(const sequencer::Song& song, std::uint16_t ms_per_fret,
                               const BassHandPosition& from, const BassHandPosition& to) {
  // The lead carries the fretboard's 8-bit hand position; a wider value
  // saturates rather than wrapping.
  constexpr std::uint32_t kWidest = std::numeric_limits<std::uint8_t>::max();
  return ms_interval_to_ticks(song, ms_per_fret,
                              static_cast<std::uint8_t>(std::min(from.lead, kWidest)),
                              static_cast<std::uint8_t>(std::min(to.lead, kWidest)));
}

// Rounds up, so a required time is never understated. At 120 bpm and 480 ticks per quarter, 38 ms
// is 36.48 ticks and gives 37.
std::uint64_t ms_to_ticks(const sequencer::Song& song, double ms) {
  const double ticks = std::ceil(ms * static_cast<double>(song.tempo_bpm) *
                                 static_cast<double>(song.ticks_per_quarter) / 60000.0);
  if (!(ticks > 0.0)) return 0;  // also a NaN tempo
  // The literal is 2^64, the first double too large for the result type; converting it or anything
  // above would be undefined behaviour.
  if (ticks >= 18446744073709551616.0) return kMaxTicks;
  return static_cast<std::uint64_t>(ticks);
}

// Rounds down, the opposite of ms_to_ticks, so the budget stays within its 32 ms. At 120 bpm and
// 480 ticks per quarter, 30.72 ticks give 30.
std::uint64_t bass_gate_budget(const sequencer::Song& song) {
  const double ticks = std::floor(static_cast<double>(song.tempo_bpm) * 32.0 *
                                  static_cast<double>(song.ticks_per_quarter) / 60000.0);
  if (!(ticks > 0.0)) return 0;
  if (ticks >= 18446744073709551616.0) return kMaxTicks;
  return static_cast<std::uint64_t>(ticks);
}

// A gate may lose the budget but no more than half its length. With a budget of 30, a written 100
// gives max(70, 50) = 70 and a written 40 gives max(10, 20) = 20. The half is rounded up without
// adding to `written`, so it cannot overflow and a gate of 1 stays 1.
std::uint64_t shortest_admitted_gate(std::uint64_t written, std::uint64_t budget) {
  const std::uint64_t shortened = written > budget ? written - budget : 0;
  const std::uint64_t half = written / 2 + written % 2;
  return std::max(shortened, half);
}

base::Result<std::vector<MappedNote>, GenerationError> map_occurrence_notes(
    const SourceBassMap& sources, std::span<const sequencer::PerformedPart> occurrences,
    bool copy_ids) {
  // A first pass checks that every occurrence has a source and counts the filled slots. The second
  // pass can then dereference its lookups unchecked and reserve the exact size.
  std::size_t total = 0;
  for (const auto& occurrence : occurrences) {
    const auto found = sources.find(occurrence.section_id);
    if (found == sources.end()) {
      return base::unexpected(GenerationError::options("occurrence has no source bass"));
    }
    const auto present = static_cast<std::size_t>(std::ranges::count_if(
        found->second.realized, [](const auto& slot) { return slot.has_value(); }));
    total += present;
    VL_TRY(check_note_count_limits(total, 0));
  }

  std::vector<MappedNote> notes;
  notes.reserve(total);
  for (const auto& occurrence : occurrences) {
    const SourceBass& source = sources.find(occurrence.section_id)->second;
    const std::uint32_t ordinal = static_cast<std::uint32_t>(occurrence.repetition) + 1;
    for (std::size_t index = 0; index < source.realized.size(); ++index) {
      if (!source.realized[index]) continue;
      BassEvent note = *source.realized[index];
      // Compared by subtraction because the sum itself could wrap.
      if (note.start > kMaxTicks - occurrence.performance_start) {
        return base::unexpected(GenerationError::options("source bass mapping overflows"));
      }
      note.start += occurrence.performance_start;
      // Without copied ids, step and ordinal go into the names, which keeps repetitions of one
      // section apart. Step "s1" at repetition 1 with chord "c3" gives
      // "performance-chord:s1:2:c3".
      if (copy_ids) {
        note.section = occurrence.section_id;
      } else {
        note.section = fmt::format("performance-section:{}:{}", occurrence.step_id, ordinal);
        if (note.chord) {
          note.chord =
              fmt::format("performance-chord:{}:{}:{}", occurrence.step_id, ordinal, *note.chord);
        }
      }
      // The index is the slot's position in `realized`, empty slots included, because the same
      // index is later used to find the written note.
      notes.push_back(MappedNote{occurrence.section_id, index, std::move(note)});
    }
  }
  // Occurrences in play order usually give the performed order already.
  const auto tick = [](const MappedNote& n) { return n.note.start; };
  // The sort has to be stable: notes that start together keep their occurrence and slot order.
  if (!std::ranges::is_sorted(notes, {}, tick)) std::ranges::stable_sort(notes, {}, tick);
  return notes;
}

// Acoustic notes share one segment however far apart they lie, and they do not interrupt an
// electric run. Finger, Acoustic, Finger, Pick gives the segments Finger {0, 2}, Acoustic {1} and
// Pick {3}, with one change from note 2 to note 3.
TechniqueSplit technique_segments(std::span<const MappedNote> notes,
                                  const SourceBassMap& sources) {
  TechniqueSplit split;
  std::optional<std::size_t> acoustic;  // the shared segment of Acoustic notes
  std::optional<std::size_t> run;       // segment of the current non-Acoustic run
  for (std::size_t i = 0; i < notes.size(); ++i) {
    const auto technique = note_technique(notes[i], source_of(sources, notes[i].source));
    if (!technique) continue;
    if (*technique == BassTimbreKind::Acoustic) {
      if (!acoustic) {
        acoustic = split.segments.size();
        split.segments.push_back({{}, BassTimbreKind::Acoustic});
      }
      split.segments[*acoustic].notes.push_back(i);
      continue;
    }
    if (run && split.segments[*run].technique == *technique) {
      split.segments[*run].notes.push_back(i);
      continue;
    }
    if (run) split.changes.push_back({split.segments[*run].notes.back(), i});
    run = split.segments.size();
    split.segments.push_back({{i}, *technique});
  }
  return split;
}

// Compares the written interval w with the realized interval r. A passing tone written 5 semitones
// up may be realized 7 down (5 - 12), but one written 4 up may not become 8 down. An octave leap
// must keep its direction too, and an Approach note limits just the interval that follows it.
bool keeps_contour(const BassEvent& prev_written, const BassEvent& prev_realized,
                   const BassEvent& cur_written, const BassEvent& cur_realized) {
  const int w = pitch_or_zero(cur_written) - pitch_or_zero(prev_written);
  const int r = pitch_or_zero(cur_realized) - pitch_or_zero(prev_realized);
  const BassRole a = prev_written.role;
  const BassRole b = cur_written.role;
  if (a == BassRole::Approach && std::abs(r) > 2) return false;
  if ((a == BassRole::Octave || b == BassRole::Octave) && std::abs(w) == 12 && r != w) {
    return false;
  }
  return !((a == BassRole::PassingTone || b == BassRole::PassingTone) && std::abs(w) <= 7 &&
           std::abs(r) > 7);
}

// Realized pitches are read from the sources and not from the mapped copies, so the answer follows
// the sources' current slots.
bool contour_preserved(const SourceBassMap& sources, std::span<const MappedNote> notes,
                       std::span<const TechniqueSegment> segments) {
  struct Kept {
    const BassEvent* written;
    const BassEvent* realized;
  };
  // Neighbouring notes mostly come from one source: look it up once per run.
  const std::string* key = nullptr;
  const SourceBass* looked_up = nullptr;
  for (const auto& segment : segments) {
    std::optional<Kept> prev;
    for (const std::size_t n : segment.notes) {
      if (key == nullptr || *key != notes[n].source) {
        key = &notes[n].source;
        looked_up = &source_of(sources, *key);
      }
      const SourceBass& source = *looked_up;
      const auto& slot = source.realized.at(notes[n].index);
      // An empty slot leaves `prev` in place, so the next note is compared across the gap.
      if (!slot) continue;
      const Kept cur{&source.written.at(notes[n].index), &*slot};
      if (prev && !keeps_contour(*prev->written, *prev->realized, *cur.written, *cur.realized)) {
        return false;
      }
      prev = cur;
    }
  }
  return true;
}

std::vector<std::string> technique_change_notes(const sequencer::Song& song,
                                                std::span<const TechniqueChange> changes,
                                                std::span<const MappedNote> notes,
                                                const HandPositionMap& positions) {
  std::vector<std::string> texts;
  texts.reserve(changes.size());
  for (const auto& change : changes) {
    const BassEvent& from = notes[change.from].note;
    const BassEvent& to = notes[change.to].note;
    const auto from_position = positions.find(change.from);
    const auto to_position = positions.find(change.to);
    // When either hand position is unknown, both verdicts stay false and the text calls them
    // unverified.
    const bool both = from_position != positions.end() && to_position != positions.end();
    const std::uint64_t spacing = to.start > from.start ? to.start - from.start : 0;

    bool transition_fits = false;
    bool spacing_fits = false;
    if (both) {
      const BassHandPosition& a = from_position->second;
      const BassHandPosition& b = to_position->second;
      std::uint64_t free = spacing;
      // A held note ties the hand down until it ends. With attacks 100 ticks apart and a duration
      // of 80, the hand has 20 ticks to move.
      if (a.held) {
        const std::uint64_t end = saturating_add(from.start, from.duration);
        free = to.start > end ? to.start - end : 0;
      }
      // The electric hand that changes technique shifts between positions.
      transition_fits =
          free >= hand_shift_ticks(song, hand_shift_ms_per_fret(BassTimbreKind::Finger), a, b);
      const int strings = std::abs(static_cast<int>(a.string) - static_cast<int>(b.string));
      // Two strings apart asks for 2 * 8 + 30 = 46 ms between the attacks.
      spacing_fits = spacing >= ms_to_ticks(song, strings * 8.0 + 30.0);
    }
    texts.push_back(fmt::format(
        "Electric bass technique change {} → {} at tick {}: {}; {}. Switching between finger "
        "and pick is not yet modeled.",
        notes[change.from].source, notes[change.to].source, to.start,
        spacing_fits ? "attack spacing fits the base policy" : "attack spacing remains unverified",
        transition_fits ? "the selected fretting transition fits"
                        : "the fretting transition remains unverified"));
  }
  return texts;
}

// The written articulation survives only for Finger technique on an editable source; Acoustic and
// Synth fall to the default and become Finger.
BassArticulation played_articulation(BassArticulation written, const SourceBass& source,
                                     BassTimbreKind technique) {
  switch (technique) {
    case BassTimbreKind::Pick: return BassArticulation::Pick;
    case BassTimbreKind::Finger: return source.editable ? written : BassArticulation::Finger;
    default: return BassArticulation::Finger;
  }
}

BassEvent bass_note_from_mapped_note(const MappedNote& note, const SourceBass& source,
                                     BassTimbreKind technique) {
  BassEvent event = note.note;
  event.articulation = played_articulation(event.articulation, source, technique);
  return event;
}

}  // namespace velloran::arranger
