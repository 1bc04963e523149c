#pragma once

// A note the user strikes in the window, as the live-note ring carries it:
// six bytes from the lowest: duration (u16 ms), key, string, velocity and a
// spare byte that is carried and never read.

#include <cstdint>

#include "player-core/document/player_document.hpp"
#include "sync-core/channel/spsc/ring/spsc_ring.hpp"

namespace velloran::player {

struct LiveNote {
  std::uint16_t duration_ms = 0;
  std::uint8_t key = 0;
  std::uint8_t string = 0;
  std::uint8_t velocity = 0;
  std::uint8_t spare = 0;
  friend bool operator==(const LiveNote&, const LiveNote&) = default;
};

sync::RingEvent to_ring_event(const LiveNote& note);
LiveNote from_ring_event(const sync::RingEvent& event);

struct LiveNoteVerdict {
  std::uint8_t string = 0;
  bool accepted = false;
  friend bool operator==(const LiveNoteVerdict&, const LiveNoteVerdict&) = default;
};

// The ranges a part's instrument plays: 25..=2500 ms, velocity 1..=127 and
// the kind's keys (and strings).
LiveNoteVerdict accepts_live_note(const LiveNote& note, InstrumentKind kind);

}  // namespace velloran::player
