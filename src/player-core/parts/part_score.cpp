/*
 * Produces a finished score for one instrument and derives new scores from existing ones.
 * build_part_score checks that the clocks agree, runs the builder for the kind, then applies each
 * region's balance and ring to the notes and pedal. apply_shaping does the same with one setting
 * for the whole score, and splice_region_take replaces a range of beats with another take. Both
 * work on a copy and strip its note entries before changing notes. All three end in finish_score,
 * while take_region_differs just compares two scores.
 */
#include "player-core/parts/part_score.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

#include "arranger-core/accompaniment/player_summary.hpp"
#include "base/saturating.hpp"
#include "player-core/parts/part_builders.hpp"
#include "player-core/stream/cursor.hpp"

namespace velloran::player {
namespace {

constexpr std::uint8_t kBass = 1;
constexpr std::uint8_t kDrums = 2;
constexpr std::uint8_t kGuitar = 3;

// A ring below this lets no pedal down: the part plays dry.
constexpr double kPedalRingFloor = 0.54;

// NaN fails both comparisons and is rejected too.
bool in_unit(float v) { return v >= 0.0f && v <= 1.0f; }

}  // namespace

// Shifts velocity by balance and shortens the note by ring, in a way that depends on the
// instrument. Balance 0.5 and ring 1 are neutral. The note's end must not lie before its start.
void shape_note(ScoreNote& note, std::uint8_t kind, std::uint16_t ticks_per_quarter, double balance, double ring) {
  const double f = 2.0 * balance - 1.0;
  double r = 0.0;
  // The share of length kept at ring 0. At 1 the ring has no effect on length, which holds for
  // drum keys other than 42, 44 and 46.
  double floor = 1.0;
  switch (kind) {
    case kBass: {
      const std::uint64_t tpq = ticks_per_quarter;
      const std::uint64_t into = tpq == 0 ? 0 : note.start % tpq;
      const std::uint64_t distance = std::min(into, tpq - into);
      // Notes at least an eighth of a beat from the nearest beat move against those close to one.
      // At 480 ticks, start 700 is 220 away and gains 18 at balance 1; start 450 is 30 away and
      // loses 14.
      r = distance * 8 >= tpq ? f * 18.0 : f * -14.0;
      floor = 0.18;
      break;
    }
    case kDrums:
      switch (note.key) {
        case 36: case 37: case 38: case 45: case 47: case 50: r = -20.0 * f; break;
        case 42: case 44: case 46: r = 20.0 * f + 18.0 * (ring - 1.0); floor = 0.16; break;
        default: r = 20.0 * f; break;
      }
      break;
    case kGuitar:
      // Maps strings 0 to 5 evenly onto -1 to 1, so at balance 1 string 0 loses 23 and string 5
      // gains 23.
      r = (static_cast<double>(note.string) / 2.5 - 1.0) * f * 23.0;
      floor = 0.22;
      break;
    default: {
      const double h = note.string == 0 ? -1.0 : note.string == 1 ? 1.0 : 0.0;
      r = h * f * 19.0;
      floor = 0.27;
      break;
    }
  }
  // The lower bound of 1 keeps a shaped note from falling to velocity 0.
  note.velocity = static_cast<std::uint8_t>(std::clamp(std::round(static_cast<double>(note.velocity) + r), 1.0, 127.0));
  const std::uint64_t length = note.end - note.start;
  // With floor 0.27 and ring 0.5 the factor is 0.73 * 0.5 + 0.27 = 0.635. The result is then held
  // between one tick and the original length.
  std::uint64_t shaped = saturating_frames(static_cast<double>(length) * ((1.0 - floor) * ring + floor));
  if (shaped == 0) shaped = 1;
  note.end = note.start + std::min(shaped, length);
}

base::Result<PreparedScore, std::string> build_part_score(const sequencer::Performance* performance,
                                                         const arranger::Accompaniment& plan,
                                                         std::uint8_t kind, bool strict) {
  // A missing performance is allowed; when present, its ticks and time signature must match the
  // plan, since chords come from one and notes from the other.
  const bool clock_ok = plan.length_ticks > 0 && plan.ticks_per_quarter != 0 && std::isfinite(plan.tempo_bpm) &&
                        plan.tempo_bpm > 0.0f &&
                        (performance == nullptr ||
                         (performance->song.ticks_per_quarter == plan.ticks_per_quarter &&
                          performance->song.time_signature == plan.time_signature));
  if (!clock_ok) return base::unexpected(std::string("Score and chart clocks do not match"));

  PreparedScore score;
  score.length = plan.length_ticks;
  score.tempo = plan.tempo_bpm;
  score.ticks_per_quarter = plan.ticks_per_quarter;
  score.instrument_kind = kind;
  if (performance) {
    for (const sequencer::SongChord& chord : performance->song.chords) {
      score.chords.push_back({chord.symbol, chord.start_tick, base::saturating_add(chord.start_tick, chord.length_ticks)});
    }
  }
  switch (kind) {
    case kBass: build_bass_part(performance, plan, score.notes, strict); break;
    case kDrums: build_drum_part(plan, score.notes); break;
    case kGuitar: VL_TRY(build_guitar_part(plan, score)); break;
    default: VL_TRY(build_keys_part(plan, score)); break;
  }

  const std::vector<arranger::AccompanimentRegion> regions = arranger::accompaniment_regions(plan);
  const std::size_t part = std::min<std::size_t>(kind, arranger::kPlayerPartKinds - 1);
  // An unset ring counts as 1 and an unset balance as 0.5, the neutral values. No stored byte
  // divides to exactly 0.5, so a balance that is set always leads to shaping.
  auto ring_of = [&](const arranger::AccompanimentRegion* region) {
    if (region == nullptr || !region->shaping[part].ring_set) return 1.0;
    return region->shaping[part].ring / 255.0;
  };
  auto balance_of = [&](const arranger::AccompanimentRegion* region) {
    if (region == nullptr || !region->shaping[part].balance_set) return 0.5;
    return region->shaping[part].balance / 255.0;
  };
  std::erase_if(score.entries, [&](const ScoreEntry& e) {
    if (e.kind == EntryKind::NoteOn || e.kind == EntryKind::NoteOff) return true;
    if (e.kind != EntryKind::PedalDown) return false;
    const arranger::AccompanimentRegion* region = region_at(regions, e.tick);
    // A ring byte of 137 gives 0.537 and drops the pedal press, while 138 gives 0.541 and keeps
    // it. The region is the one where the pedal goes down.
    return region != nullptr && region->shaping[part].ring_set && ring_of(region) < kPedalRingFloor;
  });
  for (ScoreNote& note : score.notes) {
    // The start decides the region, so a note that crosses a boundary keeps the shaping of the
    // region it began in.
    const arranger::AccompanimentRegion* region = region_at(regions, note.start);
    if (region == nullptr) continue;
    const double balance = balance_of(region);
    const double ring = ring_of(region);
    if (balance != 0.5 || ring != 1.0) shape_note(note, kind, score.ticks_per_quarter, balance, ring);
  }
  VL_TRY(finish_score(score));
  return score;
}

// Works on the velocities and lengths already in the given score, so applying it to its own output
// adds the effect again.
base::Result<PreparedScore, std::string> apply_shaping(const PreparedScore& score, float balance, float ring) {
  if (!in_unit(balance) || !in_unit(ring)) return base::unexpected(std::string("Invalid gesture"));
  PreparedScore shaped = score;
  if (balance == 0.5f && ring == 1.0f) return shaped;
  strip_note_entries(shaped, ring < kPedalRingFloor);
  for (ScoreNote& note : shaped.notes) {
    shape_note(note, shaped.instrument_kind, shaped.ticks_per_quarter, balance, ring);
  }
  VL_TRY(finish_score(shaped));
  return shaped;
}

// Replaces the beats from first up to but not including end: beats 4 to 8 at 480 ticks cover 1920
// to 3840. Kept notes that ring into the range take precedence over the new ones.
base::Result<PreparedScore, std::string> splice_region_take(const PreparedScore& current, std::uint16_t first,
                                                           std::uint16_t end, const PreparedScore& take) {
  const std::uint64_t tpq = current.ticks_per_quarter;
  const std::uint64_t start_tick = std::uint64_t{first} * tpq;
  const std::uint64_t end_tick = std::uint64_t{end} * tpq;
  // Both takes must share length, clock, kind and chords, as their ticks are mixed without
  // conversion.
  if (start_tick >= end_tick || end_tick > current.length || take.length != current.length ||
      take.ticks_per_quarter != current.ticks_per_quarter || take.instrument_kind != current.instrument_kind ||
      !(take.tempo == current.tempo) || take.chords != current.chords) {
    return base::unexpected(std::string("Mismatched performance region"));
  }
  const bool guitar = current.instrument_kind == kGuitar;
  PreparedScore spliced = current;
  strip_note_entries(spliced, false);
  auto inside = [&](std::uint64_t tick) { return tick >= start_tick && tick < end_tick; };
  std::erase_if(spliced.notes, [&](const ScoreNote& n) { return inside(n.start); });

  if (guitar) {
    std::vector<ScoreShape> shapes;
    auto clip = [&](const std::vector<ScoreShape>& from, std::uint64_t lo, std::uint64_t hi) {
      // Each shape is copied before clipping, so the sources stay whole. One that spans the entire
      // region survives as two pieces around it, and pieces left empty are dropped.
      for (ScoreShape shape : from) {
        shape.start = std::max(shape.start, lo);
        shape.end = std::min(shape.end, hi);
        if (shape.start < shape.end && shape.state != kShapeStateOmitted) shapes.push_back(shape);
      }
    };
    clip(current.shapes, 0, start_tick);
    clip(take.shapes, start_tick, end_tick);
    clip(current.shapes, end_tick, current.length);
    spliced.shapes = std::move(shapes);
  }

  // The latest end of the kept notes that ring into the region, per slot:
  // the string for guitar, one slot for bass, the key otherwise.
  auto slot_of = [&](const ScoreNote& n) -> std::size_t {
    if (guitar) return n.string;
    if (current.instrument_kind == kBass) return 0;
    return n.key;
  };
  std::array<std::uint64_t, 256> held{};
  for (const ScoreNote& n : spliced.notes) {
    if (n.start < start_tick) held[slot_of(n)] = std::max(held[slot_of(n)], n.end);
  }
  for (ScoreNote n : take.notes) {
    // A new note that starts while a kept one holds its slot is left out, not delayed: with a hold
    // until 2000, a start at 1950 is skipped and one at 2000 is kept.
    if (!inside(n.start) || n.start < held[slot_of(n)]) continue;
    // Cut at the region's end so the new take does not ring over the notes kept after it.
    n.end = std::min(n.end, end_tick);
    if (n.end <= n.start) continue;
    spliced.notes.push_back(n);
  }
  VL_TRY(finish_score(spliced));
  return spliced;
}

// Compares rounded start, key and string of the notes, leaving velocity, length and variation
// aside. Without beats the range is the old score's full length.
bool take_region_differs(const PreparedScore& old_score, const PreparedScore& new_score,
                         std::optional<std::pair<std::uint16_t, std::uint16_t>> beats) {
  if (old_score.instrument_kind != new_score.instrument_kind ||
      old_score.ticks_per_quarter != new_score.ticks_per_quarter || old_score.chords != new_score.chords) {
    return true;
  }
  const std::uint64_t tpq = old_score.ticks_per_quarter;
  if (tpq == 0) return true;
  const std::uint64_t lo = beats ? std::uint64_t{beats->first} * tpq : 0;
  const std::uint64_t hi = beats ? std::uint64_t{beats->second} * tpq : old_score.length;
  using Key = std::tuple<std::uint64_t, std::uint8_t, std::uint8_t>;
  auto reduce = [&](const PreparedScore& score) {
    std::vector<Key> keys;
    for (const ScoreNote& n : score.notes) {
      if (n.start < lo || n.start >= hi) continue;
      // Rounds the start to the nearest eighth of a beat: at 480 ticks, 250 gives 2240 / 480 = 4
      // and 270 gives 2400 / 480 = 5.
      keys.emplace_back((tpq / 2 + n.start * 8) / tpq, n.key, n.string);
    }
    // Sorting makes the stored order of notes irrelevant; duplicates still count.
    std::sort(keys.begin(), keys.end());
    return keys;
  };
  return reduce(old_score) != reduce(new_score);
}

}  // namespace velloran::player
