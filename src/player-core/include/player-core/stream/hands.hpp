#pragma once

// The audio thread's note bookkeeping around the part instrument: which
// score note sounds now in each of 128 slots (the string on a guitar score,
// the key otherwise, so a guitar string sounds one note at a time) and
// whether the pedal is down. The cursor dispatches score entries through
// it and asks it to chase the score after a jump; everything it plays is
// mirrored into the insert events when a plug-in listens.
//
// The functions are templates over the part instrument, reached through
// its real-time operations (found by argument-dependent lookup):
// play_part_note, set_part_sustain, stop_part_notes and
// render_part_instrument, with its `kind` and `sample_rate` fields.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "base/result.hpp"
#include "player-core/document/player_document.hpp"
#include "player-core/parts/prepared_score.hpp"
#include "player-core/stream/cursor.hpp"
#include "player-core/stream/insert_events.hpp"
#include "player-core/stream/live_note.hpp"
#include "player-core/stream/voice/instrument_set.hpp"
#include "player-core/stream/voice/part_instrument.hpp"

namespace velloran::player {

inline constexpr std::size_t kHandSlotCount = 128;

inline ScoreNote empty_score_note() {
  ScoreNote note;
  note.tag = kEmptyNoteTag;
  return note;
}

struct HandSlot {
  ScoreNote note = empty_score_note();
  std::uint8_t channel = 0;
  bool occupied() const { return note.tag != kEmptyNoteTag; }
};

struct Hands {
  std::array<HandSlot, kHandSlotCount> slots{};
  bool sustain = false;
};

template <class I>
concept PartVoice = requires(I& instrument, const ScoreNote& note, std::span<float> channel) {
  play_part_note(instrument, note, true);
  set_part_sustain(instrument, true);
  stop_part_notes(instrument, true);
  render_part_instrument(instrument, channel, channel);
  { instrument.kind } -> std::convertible_to<InstrumentKind>;
  { instrument.sample_rate } -> std::convertible_to<std::uint32_t>;
};

// The kind's MIDI channel as the insert events carry it.
inline std::uint8_t part_channel(InstrumentKind kind, std::uint8_t string) {
  return static_cast<std::uint8_t>(part_midi_channel(kind, string));
}

inline std::size_t hand_slot_of(const ScoreNote& note, std::uint8_t score_kind) {
  return score_kind == static_cast<std::uint8_t>(InstrumentKind::Guitar) ? note.string : note.key;
}

template <PartVoice I>
void release_hand_slot(Hands& hands, I& instrument, std::size_t slot, bool as_scored, std::uint64_t offset,
                       InsertEvents* events) {
  if (slot >= kHandSlotCount) base::panic("hand slot out of range");
  HandSlot& held = hands.slots[slot];
  if (!held.occupied()) return;
  ScoreNote copy = held.note;
  held.note = empty_score_note();
  if (!as_scored) copy.release_noise = 0;
  play_part_note(instrument, copy, false);
  mirror_insert_event(events, insert_event(offset, held.channel, InsertEventKind::NoteOff, copy.key, 0));
}

template <PartVoice I>
void set_hands_sustain(Hands& hands, I& instrument, bool down, std::uint64_t offset, InsertEvents* events) {
  if (hands.sustain == down) return;
  hands.sustain = down;
  set_part_sustain(instrument, down);
  mirror_insert_event(events, insert_event(offset, part_channel(static_cast<InstrumentKind>(instrument.kind), 0),
                                           InsertEventKind::Sustain, down ? 1 : 0, 0));
}

template <PartVoice I>
void stop_hands(Hands& hands, I& instrument, StopMode mode, std::uint64_t offset, InsertEvents* events) {
  set_hands_sustain(hands, instrument, false, offset, events);
  for (std::size_t slot = 0; slot < kHandSlotCount; ++slot) {
    release_hand_slot(hands, instrument, slot, false, offset, events);
  }
  stop_part_notes(instrument, mode == StopMode::HostJump);
}

template <PartVoice I>
void start_hand_note(Hands& hands, I& instrument, const PreparedScore& score, const ScoreNote& note,
                     std::uint64_t offset, InsertEvents* events) {
  const std::size_t slot = hand_slot_of(note, score.instrument_kind);
  release_hand_slot(hands, instrument, slot, false, offset, events);
  play_part_note(instrument, note, true);
  const std::uint8_t channel = part_channel(static_cast<InstrumentKind>(score.instrument_kind), note.string);
  hands.slots[slot] = {note, channel};
  mirror_insert_event(events, insert_event(offset, channel, InsertEventKind::NoteOn, note.key, note.velocity));
}

template <PartVoice I>
void dispatch_score_entry(Hands& hands, I& instrument, const PreparedScore& score, const ScoreEntry& entry,
                          std::uint64_t offset, InsertEvents* events) {
  switch (entry.kind) {
    case EntryKind::PedalUp:
    case EntryKind::PedalDown:
      set_hands_sustain(hands, instrument, entry.kind == EntryKind::PedalDown, offset, events);
      return;
    case EntryKind::NoteOff: {
      const ScoreNote& note = score.notes[entry.note];
      const std::size_t slot = hand_slot_of(note, score.instrument_kind);
      // The slot may already sound a newer note on another key.
      if (slot < kHandSlotCount && hands.slots[slot].occupied() && hands.slots[slot].note.key == note.key) {
        release_hand_slot(hands, instrument, slot, true, offset, events);
      }
      return;
    }
    case EntryKind::AllNotesOff:
      stop_hands(hands, instrument, StopMode::HostJump, offset, events);
      return;
    case EntryKind::NoteOn:
      start_hand_note(hands, instrument, score, score.notes[entry.note], offset, events);
      return;
  }
}

// Puts the instrument into the state the score has at tick position p:
// stale notes released, the notes that sound there struck (never drum
// hits), the pedal set.
template <PartVoice I>
void chase_hands(Hands& hands, I& instrument, const PreparedScore& score, double p, InsertEvents* events) {
  std::array<std::optional<std::size_t>, kHandSlotCount> wanted{};
  for (std::size_t i = find_event_index(score, p);
       i < score.notes.size() && static_cast<double>(score.notes[i].start) < p; ++i) {
    if (static_cast<double>(score.notes[i].end) > p) {
      const std::size_t slot = hand_slot_of(score.notes[i], score.instrument_kind);
      if (slot < kHandSlotCount) wanted[slot] = i;
    }
  }
  const bool wanted_pedal = find_score_event_at(score, p);
  if (hands.sustain) {
    bool stale = !wanted_pedal;
    for (std::size_t slot = 0; slot < kHandSlotCount && !stale; ++slot) {
      const HandSlot& held = hands.slots[slot];
      if (held.occupied() && (!wanted[slot] || score.notes[*wanted[slot]].key != held.note.key)) stale = true;
    }
    if (stale) set_hands_sustain(hands, instrument, false, 0, events);
  }
  for (std::size_t slot = 0; slot < kHandSlotCount; ++slot) {
    HandSlot& held = hands.slots[slot];
    if (!held.occupied()) continue;
    if (wanted[slot] && score.notes[*wanted[slot]].key == held.note.key) {
      held.note = score.notes[*wanted[slot]];
      wanted[slot].reset();
    } else {
      release_hand_slot(hands, instrument, slot, false, 0, events);
    }
  }
  if (score.instrument_kind != static_cast<std::uint8_t>(InstrumentKind::Drums)) {
    for (std::size_t slot = 0; slot < kHandSlotCount; ++slot) {
      if (wanted[slot]) start_hand_note(hands, instrument, score, score.notes[*wanted[slot]], 0, events);
    }
  }
  set_hands_sustain(hands, instrument, wanted_pedal, 0, events);
}

// For a plug-in inserted while notes sound: the pedal (on channel 7 whatever
// the kind) and every held note, at offset 0.
void resend_held_notes(const Hands& hands, InsertEvents& events);

// Hands the pedal and the held notes to a newly installed part instrument;
// drum hits are not carried over.
template <PartVoice I>
void broadcast_sustain_to_parts(const Hands& hands, I& instrument) {
  if (static_cast<InstrumentKind>(instrument.kind) == InstrumentKind::Drums) return;
  set_part_sustain(instrument, hands.sustain);
  for (const HandSlot& held : hands.slots) {
    if (held.occupied()) play_part_note(instrument, held.note, true);
  }
}

// The part instrument with its hands, as the playback cursor drives them.
template <PartVoice I>
struct HandsPlayer {
  Hands& hands;
  I& instrument;

  std::uint8_t instrument_kind() const { return static_cast<std::uint8_t>(instrument.kind); }
  double sample_rate() const { return static_cast<double>(instrument.sample_rate); }
  void stop_hands(StopMode mode, InsertEvents* events) {
    player::stop_hands(hands, instrument, mode, 0, events);
  }
  void chase_hands(const PreparedScore& score, double tick, InsertEvents* events) {
    player::chase_hands(hands, instrument, score, tick, events);
  }
  void dispatch_score_entry(const PreparedScore& score, const ScoreEntry& entry, std::size_t offset,
                            InsertEvents* events) {
    player::dispatch_score_entry(hands, instrument, score, entry, offset, events);
  }
  void render(std::span<float> left, std::span<float> right) { render_part_instrument(instrument, left, right); }
};

}  // namespace velloran::player
