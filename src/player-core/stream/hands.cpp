/*
 * Replays the held state as events at offset 0: sustain first, if it is down, then a NoteOn for
 * each occupied slot.
 */
#include "player-core/stream/hands.hpp"

namespace velloran::player {

void resend_held_notes(const Hands& hands, InsertEvents& events) {
  if (hands.sustain) push_insert_event(events, insert_event(0, 7, InsertEventKind::Sustain, 1, 0));
  for (const HandSlot& held : hands.slots) {
    if (held.occupied()) {
      push_insert_event(events, insert_event(0, held.channel, InsertEventKind::NoteOn, held.note.key, held.note.velocity));
    }
  }
}

}  // namespace velloran::player
