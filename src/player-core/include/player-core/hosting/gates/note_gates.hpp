#pragma once

// Note gates of a hosted instrument plug-in: several sources (the score's
// part, live notes, auditions) and a sustain pedal press keys of one
// 128-key keyboard; the plug-in must see each key as one clean gate, one
// note-on when the first source presses it and one note-off when the last
// source and the pedal let it go, with no stuck notes when a block is
// dropped or its event list overflows. Audio thread only; fixed storage.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace velloran::player {

// One timed event of a sub-block for the insert; the gates read its channel
// as the source index.
struct InsertEvent {
  std::uint64_t offset = 0;   // frame within the sub-block
  std::uint8_t channel = 0;   // the kind's MIDI channel, 15 for auditions
  std::uint8_t kind = 0;      // InsertEventKind; the gates take any other value as the pedal
  std::uint8_t data1 = 0;     // key, or the pedal byte
  std::uint8_t data2 = 0;     // velocity of a note on
  friend bool operator==(const InsertEvent&, const InsertEvent&) = default;
};
static_assert(sizeof(InsertEvent) == 16);

enum class InsertEventKind : std::uint8_t { NoteOn = 0, NoteOff = 1, Sustain = 2 };

inline constexpr std::size_t kMaxInsertEvents = 384;
inline constexpr std::size_t kMaxGateEvents = 1024;
inline constexpr std::uint8_t kUnpedalledSource = 15;

// One note event as the plug-in receives it.
struct GateEvent {
  std::uint32_t time = 0;
  float velocity = 0.0f;  // the key's velocity / 127 for a note-on, 0 for a note-off
  std::uint32_t key = 0;
  std::uint16_t zero = 0;
  std::uint16_t key_again = 0;
  std::uint8_t note_off = 0;  // 0 on, 1 off
  friend bool operator==(const GateEvent&, const GateEvent&) = default;
};
static_assert(sizeof(GateEvent) == 20);

struct GateKey {
  std::uint16_t held = 0;      // one bit per source 0..=15
  std::uint8_t velocity = 0;
  std::uint8_t sustained = 0;  // bit 0: kept on by the pedal
};

struct NoteGates {
  std::array<std::uint8_t, 128> delivered{};  // as the plug-in last processed them
  std::array<std::uint8_t, 128> sent{};       // as told in the current block
  std::array<GateKey, 128> keys{};
  std::array<GateEvent, kMaxGateEvents> output{};
  std::size_t count = 0;
  std::uint8_t pedal = 0;
  bool overflow = false;
};

// The block's gate events. `events` are in offset order (an insert's list
// holds at most kMaxInsertEvents), `events_overflowed` the list's own
// overflow flag; inactive flushes every key the plug-in has sounding. A
// block whose output overflows, or whose input did, gives only the
// note-offs of every delivered key and forgets what was held. A note-off
// under a down pedal keeps its key on only when some source held it.
std::span<const GateEvent> run_note_gates(NoteGates& gates, std::span<const InsertEvent> events,
                                          bool events_overflowed, std::uint64_t block_frames, bool active);

// The plug-in processed the block: what was sent is now delivered.
void commit_note_gates(NoteGates& gates);

}  // namespace velloran::player
