/*
 * Reshapes velocity, length and articulation of bass notes in one of three touch modes: locked to
 * the kick, short, or connected. Both public functions pass touch_events a callback giving the
 * part of the gap to the next note that is left after the hand has moved; only the connected mode
 * calls it. Notes are edited in place and none is added, removed or moved, so list indexes stay
 * matched to the fret and hand-shift tables.
 */
#include "arranger-core/accompaniment/performance/bass_touch.hpp"

#include <algorithm>
#include <cmath>

#include "arranger-core/accompaniment/performance/measure_plan.hpp"
#include "sequencer-core/model/song_lookup.hpp"

namespace velloran::arranger {
namespace {

using u128 = unsigned __int128;

// The product is taken in 128 bits so a long duration cannot overflow; the quotient is rounded
// down.
std::uint64_t scaled(std::uint64_t value, std::uint64_t numerator, std::uint64_t denominator) {
  return static_cast<std::uint64_t>(u128{value} * numerator / denominator);
}

std::uint8_t shifted_velocity(std::uint8_t velocity, int delta) {
  return static_cast<std::uint8_t>(std::clamp(int{velocity} + delta, 1, 127));
}

bool touchable(const BassEvent& event) {
  return event.pitched && event.role != BassRole::GhostNote &&
         event.articulation != BassArticulation::Ghost;
}

// The anchors must be sorted, as the search is binary. With a window of 27 and a note at 1000 the
// search starts at 973, so a kick at 1020 counts and one at 1030 does not.
void lock_to_anchor(BassEvent& event, std::span<const std::uint64_t> anchors,
                    std::uint64_t window) {
  const std::uint64_t from = event.start > window ? event.start - window : 0;
  const auto anchor = std::lower_bound(anchors.begin(), anchors.end(), from);
  // The first anchor at or after start - window is near when it is not past start + window.
  if (anchor != anchors.end() && (*anchor <= event.start || *anchor - event.start <= window)) {
    event.velocity = event.velocity >= 116 ? 127 : static_cast<std::uint8_t>(event.velocity + 11);
    event.required = true;
    return;
  }
  // Off the kick: lighter and shorter.
  if (event.velocity < 14) {
    event.velocity = 1;
  } else if (event.velocity > 138) {
    event.velocity = 127;
  } else {
    event.velocity = static_cast<std::uint8_t>(event.velocity - 12);
  }
  event.duration = std::max<std::uint64_t>(1, scaled(event.duration, 3, 5));
}

void shorten(BassEvent& event, std::uint64_t quarter) {
  if (event.articulation != BassArticulation::Pick) event.articulation = BassArticulation::PalmMute;
  // At 480 ticks per quarter the cap is 192, so a 240-tick note becomes 144 and a 480-tick note
  // stops at 192 instead of 288. A duration of 0 or 1 becomes 1, as rounding down would leave
  // nothing.
  event.duration =
      u128{event.duration} * 3 < 5 ? 1 : std::min(scaled(event.duration, 3, 5), 2 * quarter / 5);
  event.velocity = shifted_velocity(event.velocity, event.required ? 4 : -8);
}

// The room the hand leaves before the next note, given the gap between the
// two starts.
template <class Room>
void connect(const sequencer::Song& song, std::vector<BassEvent>& bass, std::size_t index,
             Room&& room_for) {
  if (index + 1 >= bass.size()) return;
  BassEvent& event = bass[index];
  const BassEvent& next = bass[index + 1];
  if (!next.pitched || next.start <= event.start) return;
  std::uint64_t limit = song.length_ticks;
  if (const auto* chord = sequencer::chord_holding(song, event.start))
    limit = std::min(limit, sequencer::chord_end_tick(*chord));
  if (const auto* section = sequencer::section_holding(song, event.start))
    limit = std::min(limit, section->end_tick);
  // The tie may reach the end of the chord or section holding this note but not cross it; a next
  // note starting exactly there still qualifies.
  if (next.start > limit) return;
  const std::uint64_t gap = next.start - event.start;
  const u128 end = u128{event.start} + event.duration;
  // Only a note that ends near the next one is tied to it.
  if (end < next.start && next.start - end > song.ticks_per_quarter) return;
  const std::uint64_t room = room_for(index, gap);
  if (event.articulation != BassArticulation::Pick && room >= scaled(gap, 9, 10)) {
    event.articulation = BassArticulation::Legato;
  }
  // With a gap of 480 and full room the note grows to 465 and is Legato. If a shift takes 60, the
  // room of 420 is below the 432 needed for Legato and the note grows only to 420. A note that is
  // already longer keeps its length.
  event.duration = std::max(event.duration, std::min(room, scaled(gap, 97, 100)));
  event.velocity = shifted_velocity(event.velocity, event.required ? -2 : -7);
}

template <class Room>
void touch_events(const sequencer::Song& song, std::vector<BassEvent>& bass,
                  std::span<const DrumEvent> drums, std::uint8_t mode, Room&& room_for) {
  std::vector<std::uint64_t> anchors;
  if (mode == kBassTouchAnchorLock) {
    for (const auto& hit : drums) {
      if (hit.voice == drum_voice::kKick) anchors.push_back(hit.start);
    }
    std::sort(anchors.begin(), anchors.end());
  }
  const std::uint64_t window = bass_anchor_window(song);
  for (std::size_t index = 0; index < bass.size(); ++index) {
    BassEvent& event = bass[index];
    if (!touchable(event)) continue;
    switch (mode) {
      case kBassTouchAnchorLock:
        lock_to_anchor(event, anchors, window);
        break;
      case kBassTouchShort:
        shorten(event, song.ticks_per_quarter);
        break;
      case kBassTouchConnected:
        connect(song, bass, index, room_for);
        break;
      default:
        break;
    }
  }
}

}  // namespace

std::uint64_t bass_anchor_window(const sequencer::Song& song) {
  // This is 0.028 seconds in ticks: 120 bpm at 480 ticks per quarter gives 26.88, rounded to 27.
  const double ticks = static_cast<double>(song.tempo_bpm) * song.ticks_per_quarter * 0.028 / 60.0;
  return ticks > 0.0 ? static_cast<std::uint64_t>(std::round(ticks)) : 0;
}

void apply_plan_touch(const sequencer::Song& song, std::vector<BassEvent>& bass,
                      std::span<const DrumEvent> drums, std::uint8_t mode,
                      const std::optional<CapturedBassPositions>& positions) {
  touch_events(song, bass, drums, mode, [&](std::size_t index, std::uint64_t gap) -> std::uint64_t {
    if (!positions) return gap;
    // A pair outside the fret list gets no room, so connect keeps the note's length but still
    // softens it.
    if (index + 1 >= positions->frets.size()) return 0;
    const auto& here = positions->frets[index];
    const auto& next = positions->frets[index + 1];
    const std::uint64_t shift =
        next ? ms_interval_to_ticks(song, positions->ms_per_fret, here, *next) : 0;
    return gap > shift ? gap - shift : 0;
  });
}

void apply_touch_to_events(const sequencer::Song& song, std::vector<BassEvent>& bass,
                           std::span<const DrumEvent> drums, std::uint8_t mode,
                           HandShiftTable hand_shifts) {
  touch_events(song, bass, drums, mode, [&](std::size_t index, std::uint64_t gap) -> std::uint64_t {
    // Entry index holds the shift in ticks from this note to the next. Unlike in apply_plan_touch,
    // a missing entry leaves the whole gap.
    if (index >= hand_shifts.size() || !hand_shifts[index]) return gap;
    const std::uint64_t shift = *hand_shifts[index];
    return gap > shift ? gap - shift : 0;
  });
}

}  // namespace velloran::arranger
