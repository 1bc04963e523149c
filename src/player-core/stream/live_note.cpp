/*
 * Packs a live note into the six bytes of a ring event, unpacks it again, and decides whether a
 * note suits an instrument. The two conversions mirror each other byte for byte, so a change to
 * one needs the same change in the other.
 */
#include "player-core/stream/live_note.hpp"

namespace velloran::player {

sync::RingEvent to_ring_event(const LiveNote& note) {
  sync::RingEvent event;
  // The duration goes low byte first: 300 ms is 0x012C, stored as 0x2C then 0x01, and read back as
  // 0x2C | (0x01 << 8).
  event.bytes = {static_cast<std::uint8_t>(note.duration_ms & 0xFF), static_cast<std::uint8_t>(note.duration_ms >> 8),
                 note.key, note.string, note.velocity, note.spare};
  return event;
}

LiveNote from_ring_event(const sync::RingEvent& event) {
  const auto& b = event.bytes;
  return LiveNote{static_cast<std::uint16_t>(b[0] | (b[1] << 8)), b[2], b[3], b[4], b[5]};
}

LiveNoteVerdict accepts_live_note(const LiveNote& note, InstrumentKind kind) {
  if (note.duration_ms < 25 || note.duration_ms > 2500 || note.velocity < 1 || note.velocity > 127) {
    return {note.string, false};
  }
  const std::uint8_t key = note.key;
  bool accepted = false;
  switch (kind) {
    case InstrumentKind::Bass:
      accepted = note.string <= 3 && key >= 28 && key <= 67;
      break;
    case InstrumentKind::Drums:
      accepted = key >= 35 && key <= 59;
      break;
    case InstrumentKind::Guitar:
      accepted = note.string <= 5 && key >= 40 && key <= 88;
      break;
    case InstrumentKind::Keys:
    default:
      accepted = key >= 21 && key <= 108;
      break;
  }
  return {note.string, accepted};
}

}  // namespace velloran::player
