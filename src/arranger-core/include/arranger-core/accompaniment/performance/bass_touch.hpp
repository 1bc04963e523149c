#pragma once

// The bass touch: velocity, length and articulation of bass notes set
// against the kick drum and against the next note. Anchor lock leans on the
// kicks, short mode mutes and clips, connected mode ties notes toward the
// next one as far as the hand can get there.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "arranger-core/accompaniment/generate/engine/bass_drum_records.hpp"
#include "sequencer-core/model/song.hpp"

namespace velloran::arranger {

// The options' bass touch mode byte.
inline constexpr std::uint8_t kBassTouchNone = 0;
inline constexpr std::uint8_t kBassTouchAnchorLock = 1;
inline constexpr std::uint8_t kBassTouchShort = 2;
inline constexpr std::uint8_t kBassTouchConnected = 3;

// Ticks the hand needs to shift after each bass note (by event index); an
// index past the table, or an empty entry, means no shift is known.
using HandShiftTable = std::span<const std::optional<std::uint64_t>>;

// Where a captured source played each bass note of a plan: the fret per
// event (none for a note off the fretboard) and the hand's shift time per fret.
struct CapturedBassPositions {
  std::vector<std::optional<std::uint8_t>> frets;
  std::uint16_t ms_per_fret = 0;

  friend bool operator==(const CapturedBassPositions&, const CapturedBassPositions&) = default;
};

// The touch of a finished plan, in place. In connected mode a note with
// captured positions leaves the hand its shift time to the next fret, and a
// note whose next position was not captured gets no room at all.
void apply_plan_touch(const sequencer::Song& song, std::vector<BassEvent>& bass,
                      std::span<const DrumEvent> drums, std::uint8_t mode,
                      const std::optional<CapturedBassPositions>& positions);

// The touch of the band composition, in place. Kick hits (voice 0) of
// `drums` are the anchors; ghost notes are never touched.
void apply_touch_to_events(const sequencer::Song& song, std::vector<BassEvent>& bass,
                           std::span<const DrumEvent> drums, std::uint8_t mode,
                           HandShiftTable hand_shifts);

// Half the width of the anchor window: 28 ms in ticks at the song tempo.
std::uint64_t bass_anchor_window(const sequencer::Song& song);

}  // namespace velloran::arranger
