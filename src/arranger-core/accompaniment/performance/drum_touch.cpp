/*
 * Adjusts the dynamics of a drum part in two passes. The first changes each hit by voice according
 * to the touch mode; the second strengthens hits around chord changes and softens cymbals leading
 * into them. The second pass works on velocities the first has already changed and clamped, so
 * their order affects the result. Starts are not changed, and the second pass needs the list
 * sorted by start.
 */
#include "arranger-core/accompaniment/performance/drum_touch.hpp"

#include <algorithm>
#include <cstdint>

#include "base/saturating.hpp"
#include "sequencer-core/timing/meter_clock.hpp"

namespace velloran::arranger {

namespace {

namespace voice = drum_voice;
namespace stroke = drum_articulation;

std::uint8_t clamp_velocity(int velocity) {
  return static_cast<std::uint8_t>(std::clamp(velocity, 1, 127));
}

// Light touch: softer hats, snare backbeats a little up, ghost notes kept in
// their quiet band.
int light_delta(DrumEvent& hit) {
  // The mode functions return a velocity change for apply_touch_mode to add and clamp, but edit
  // the hit itself where a change of velocity is not enough. Here ghosts are pulled into 24 to 44
  // and return 0, so the band holds.
  switch (hit.voice) {
    case voice::kSnare:
      if (hit.articulation == stroke::kGhost) {
        hit.velocity = std::clamp<std::uint8_t>(hit.velocity, 24, 44);
        return 0;
      }
      return hit.fill ? 0 : 5;
    case voice::kClosedHiHat:
    case voice::kOpenHiHat: return hit.accent ? 0 : -8;
    default: return 0;
  }
}

// Driving touch: accented backbeats and a firmer kick under quieter cymbals.
int driving_delta(DrumEvent& hit) {
  switch (hit.voice) {
    case voice::kKick: return 5;
    case voice::kSnare:
      // Ghosts and fills return before the edits, so they are neither accented nor turned up.
      if (hit.articulation == stroke::kGhost || hit.fill) return 0;
      hit.accent = true;
      hit.articulation = stroke::kAccent;
      return 15;
    case voice::kClosedHiHat:
    case voice::kOpenHiHat:
    case voice::kRide: return -10;
    default: return 0;
  }
}

// Soft touch: side-stick backbeats and everything else held back.
int soft_delta(DrumEvent& hit) {
  switch (hit.voice) {
    case voice::kKick: return -7;
    case voice::kSnare:
      if (hit.articulation == stroke::kGhost || hit.fill) return 0;
      hit.articulation = stroke::kSideStick;
      return -16;
    case voice::kClosedHiHat:
    case voice::kOpenHiHat:
    case voice::kRide:
    case voice::kCrash: return -13;
    default: return 0;
  }
}

// Mode 1 is light, 2 is driving, and any other value except 0 is soft. Choked hits are left as
// they are; for the others the clamp lifts a velocity of 0 to 1 even when the change is 0.
void apply_touch_mode(std::uint8_t mode, std::vector<DrumEvent>& events) {
  if (mode == 0) return;
  for (auto& hit : events) {
    if (hit.articulation == stroke::kChoke) continue;
    const int delta = mode == 1 ? light_delta(hit) : mode == 2 ? driving_delta(hit) : soft_delta(hit);
    hit.velocity = clamp_velocity(hit.velocity + delta);
  }
}

using base::saturating_add;

// Symbols are not compared, so two spellings of the same kind, root and bass count as no change.
bool same_harmony(const sequencer::SongChord& a, const sequencer::SongChord& b) {
  return a.kind == b.kind && a.root == b.root && a.bass == b.bass;
}

void accent_boundary(std::uint64_t boundary, std::uint64_t beat, std::vector<DrumEvent>& events) {
  // For a beat of 480, g is 60 and lead is 300: hits within 60 ticks of the change are accented,
  // and unaccented closed hats and rides from 300 to 61 ticks before it lose 5. The minimum of 1
  // keeps a window for beats under 8 ticks.
  const std::uint64_t g = std::max<std::uint64_t>(1, beat / 8);
  const std::uint64_t lead = beat / 2 + g;
  const std::uint64_t from = boundary > lead ? boundary - lead : 0;
  const std::uint64_t to = saturating_add(boundary, g);
  // This is a binary search, so events must be in start order.
  auto hit = std::partition_point(events.begin(), events.end(),
                                  [&](const DrumEvent& e) { return e.start < from; });
  for (; hit != events.end() && hit->start <= to; ++hit) {
    if (hit->fill || hit->velocity == 0 || hit->articulation == stroke::kGhost ||
        hit->articulation == stroke::kChoke) {
      continue;
    }
    const std::uint64_t distance =
        hit->start > boundary ? hit->start - boundary : boundary - hit->start;
    if (distance <= g) {
      if (hit->voice == voice::kKick) {
        hit->velocity = clamp_velocity(hit->velocity + 10);
      } else if (hit->voice == voice::kSnare || hit->voice == voice::kClosedHiHat ||
                 hit->voice == voice::kOpenHiHat || hit->voice == voice::kRide) {
        hit->velocity = clamp_velocity(hit->velocity + 6);
      }
      // Voices not named above, such as crash and toms, get the flag without a louder velocity.
      // The flag also protects the hit from being softened as the lead-in to a later change.
      hit->accent = true;
    } else if ((hit->voice == voice::kClosedHiHat || hit->voice == voice::kRide) &&
               !hit->accent) {
      // Cymbals just before the change step back so the change speaks.
      hit->velocity = clamp_velocity(hit->velocity - 5);
    }
  }
}

void apply_chord_change_accents(const sequencer::Song& song, std::vector<DrumEvent>& events) {
  if (song.chords.size() < 2) return;
  auto clock = sequencer::build_meter_clock(song.time_signature, song.ticks_per_quarter,
                                            song.length_ticks, song.meter_points, 0);
  if (!clock) return;
  for (std::size_t i = 0; i + 1 < song.chords.size(); ++i) {
    const auto& first = song.chords[i];
    const auto& second = song.chords[i + 1];
    // Only chords that touch are compared; a gap or overlap between them gets no accent.
    if (saturating_add(first.start_tick, first.length_ticks) != second.start_tick) continue;
    const std::uint64_t boundary = second.start_tick;
    auto position = sequencer::locate_clock_position(*clock, boundary);
    if (!position || position->offset_ticks == 0) continue;
    // The negated weight tests also turn away NaN.
    if (first.kind == sequencer::ChordKind::Unknown ||
        second.kind == sequencer::ChordKind::Unknown || same_harmony(first, second) ||
        !(first.weight > 0.0f) || !(second.weight > 0.0f)) {
      continue;
    }
    // The unit at this position sets the widths, so they follow a change of meter.
    accent_boundary(boundary, position->unit_ticks, events);
  }
}

}  // namespace

void apply_drum_touch(const sequencer::Song& song, const GenerationOptions& options,
                      std::vector<DrumEvent>& events) {
  // This switches off the chord change accents as well as the touch mode.
  if (options.skip_touch) return;
  apply_touch_mode(options.drum_touch_mode, events);
  if (options.chord_change_accents != 0) apply_chord_change_accents(song, events);
}

}  // namespace velloran::arranger
