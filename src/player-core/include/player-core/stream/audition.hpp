#pragma once

// The notes the user strikes in the window: they arrive through the
// live-note ring and play on the instrument set's second instrument, each
// for its own duration, mixed over the part. The audition instrument keeps
// rendering 2 s past its last note so that releases ring out, then it is
// silenced.
//
// Templates over the instrument set (`InstrumentSet`, or a test's own),
// which carries `audition_slots` (16 records of a `note` and its
// `remaining` frames), the `audition` instrument, `audition_counter`,
// `audition_remaining` and the `part` instrument.

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "player-core/stream/hands.hpp"
#include "player-core/stream/insert_events.hpp"
#include "player-core/stream/live_note.hpp"
#include "sync-core/channel/spsc/ring/spsc_ring.hpp"

namespace velloran::player {

inline constexpr std::size_t kAuditionChunk = 128;
inline constexpr float kAuditionLevel = 0.82f;

template <class S>
concept AuditionSet = requires(S& set) {
  requires PartVoice<decltype(set.audition)>;
  requires PartVoice<decltype(set.part)>;
  { set.audition_slots[0].note } -> std::convertible_to<ScoreNote>;
  { set.audition_slots[0].remaining } -> std::convertible_to<std::uint64_t>;
  { set.audition_counter } -> std::convertible_to<std::uint64_t>;
  { set.audition_remaining } -> std::convertible_to<std::uint64_t>;
  requires std::tuple_size_v<decltype(set.audition_slots)> == kAuditionSlots;
};

template <AuditionSet S>
void audition_note_on(S& set, const LiveNote& live, InsertEvents* events) {
  auto& instrument = set.audition;
  const auto kind = static_cast<InstrumentKind>(instrument.kind);
  const std::uint64_t counter = set.audition_counter;
  std::size_t slot = counter % kAuditionSlots;
  if (kind == InstrumentKind::Bass) {
    slot = 0;
  } else if (kind == InstrumentKind::Guitar) {
    if (live.string >= kAuditionSlots) return;
    slot = live.string;
  } else {
    for (std::size_t i = 0; i < kAuditionSlots; ++i) {
      const ScoreNote& held = set.audition_slots[i].note;
      if (held.tag != kEmptyNoteTag && held.key == live.key) {
        slot = i;
        break;
      }
    }
  }
  auto& target = set.audition_slots[slot];
  if (target.note.tag != kEmptyNoteTag) {
    play_part_note(instrument, target.note, false);
    mirror_insert_event(events, insert_event(0, kAuditionMidiChannel, InsertEventKind::NoteOff, target.note.key, 0));
  }
  ScoreNote note;
  note.tag = 0;
  note.release_noise = kind == InstrumentKind::Guitar ? 1 : 0;
  note.release_program = static_cast<std::uint8_t>(3 + counter % 4);
  note.key = live.key;
  note.velocity = live.velocity;
  note.string = live.string;
  note.variation = static_cast<std::uint8_t>(kind == InstrumentKind::Drums ? counter % 4 : counter % 3);
  play_part_note(instrument, note, true);
  mirror_insert_event(events, insert_event(0, kAuditionMidiChannel, InsertEventKind::NoteOn, note.key, note.velocity));

  const std::uint64_t rate = instrument.sample_rate;
  // At least one frame, so that the render loop always moves on.
  const std::uint64_t frames = std::max<std::uint64_t>(rate * live.duration_ms / 1000, 1);
  set.audition_remaining = std::max<std::uint64_t>(set.audition_remaining, frames + 2 * rate);
  target.note = note;
  target.remaining = frames;
  set.audition_counter = counter + 1;
}

template <AuditionSet S>
void render_audition(S& set, sync::SpscRing& ring, std::span<float> left, std::span<float> right,
                     InsertEvents* events) {
  if (!ring.empty()) {
    std::array<sync::RingEvent, kAuditionSlots> popped;
    const std::size_t count = sync::pop_ring_events(ring, popped);
    for (std::size_t i = 0; i < count; ++i) audition_note_on(set, from_ring_event(popped[i]), events);
  }
  if (set.audition_remaining == 0) return;
  const std::size_t n = std::min(left.size(), right.size());
  if (n == 0) return;

  std::array<float, kAuditionChunk> scratch_left;
  std::array<float, kAuditionChunk> scratch_right;
  std::size_t index = 0;
  while (index < n && set.audition_remaining > 0) {
    std::uint64_t chunk = std::min<std::uint64_t>(n - index, kAuditionChunk);
    chunk = std::min<std::uint64_t>(chunk, set.audition_remaining);
    for (const auto& slot : set.audition_slots) {
      if (slot.note.tag != kEmptyNoteTag) chunk = std::min<std::uint64_t>(chunk, slot.remaining);
    }
    const std::size_t frames = static_cast<std::size_t>(chunk);
    scratch_left.fill(0.0f);
    scratch_right.fill(0.0f);
    render_part_instrument(set.audition, std::span(scratch_left).first(frames),
                           std::span(scratch_right).first(frames));
    for (std::size_t i = 0; i < frames; ++i) {
      left[index + i] = std::clamp(left[index + i] + scratch_left[i] * kAuditionLevel, -1.0f, 1.0f);
      right[index + i] = std::clamp(right[index + i] + scratch_right[i] * kAuditionLevel, -1.0f, 1.0f);
    }
    index += frames;
    for (auto& slot : set.audition_slots) {
      if (slot.note.tag == kEmptyNoteTag) continue;
      slot.remaining -= chunk;
      if (slot.remaining == 0) {
        play_part_note(set.audition, slot.note, false);
        mirror_insert_event(events, insert_event(index, kAuditionMidiChannel, InsertEventKind::NoteOff, slot.note.key, 0));
        slot.note = empty_score_note();
      }
    }
    set.audition_remaining -= chunk;
  }
  if (set.audition_remaining == 0) stop_part_notes(set.audition, true);
}

// Without audition the live notes are taken and dropped, and a sounding
// audition is cut.
template <AuditionSet S>
void drain_live_notes(S& set, sync::SpscRing& ring) {
  std::array<sync::RingEvent, 32> popped;
  sync::pop_ring_events(ring, popped);
  if (set.audition_remaining == 0) return;
  for (auto& slot : set.audition_slots) {
    slot.note = empty_score_note();
    slot.remaining = 0;
  }
  set.audition_remaining = 0;
  stop_part_notes(set.audition, true);
}

}  // namespace velloran::player
