#include "player-core/hosting/gates/note_gates.hpp"

#include <algorithm>

namespace velloran::player {
namespace {

bool wanted_on(const GateKey& key) { return key.held != 0 || (key.sustained & 1u) != 0; }

void emit(NoteGates& gates, std::uint8_t key, bool on, std::uint64_t time) {
  if (gates.count == kMaxGateEvents) {
    gates.overflow = true;
    return;
  }
  // Times are frames within a sub-block of at most a few thousand frames.
  GateEvent& event = gates.output[gates.count++];
  event.time = static_cast<std::uint32_t>(std::min<std::uint64_t>(time, UINT32_MAX));
  event.velocity = on ? static_cast<float>(gates.keys[key].velocity) / 127.0f : 0.0f;
  event.key = key;
  event.zero = 0;
  event.key_again = key;
  event.note_off = on ? 0 : 1;
  gates.sent[key] = on ? 1 : 0;
}

void sync(NoteGates& gates, std::uint8_t key, std::uint64_t time) {
  const bool on = wanted_on(gates.keys[key]);
  if (on != (gates.sent[key] != 0)) emit(gates, key, on, time);
}

void sync_all(NoteGates& gates, std::uint64_t time) {
  for (std::size_t k = 0; k < 128; ++k) sync(gates, static_cast<std::uint8_t>(k), time);
}

}  // namespace

std::span<const GateEvent> run_note_gates(NoteGates& gates, std::span<const InsertEvent> events,
                                          bool events_overflowed, std::uint64_t block_frames, bool active) {
  gates.count = 0;
  gates.overflow = events_overflowed;
  gates.sent = gates.delivered;

  // What the last block left unsaid (events at or after its end, or a block
  // the plug-in never processed) is said at time 0.
  for (std::size_t k = 0; k < 128; ++k) {
    const auto key = static_cast<std::uint8_t>(k);
    if (active) {
      sync(gates, key, 0);
    } else if (gates.sent[key] != 0) {
      emit(gates, key, false, 0);
    }
  }

  for (const InsertEvent& event : events) {
    const std::uint16_t source_bit = static_cast<std::uint16_t>(1u << std::min<std::uint8_t>(event.channel, 15));
    const bool in_block = active && event.offset < block_frames;
    const std::uint8_t key = event.data1;
    switch (event.kind) {
      case static_cast<std::uint8_t>(InsertEventKind::NoteOn): {
        if (key >= 128) break;
        GateKey& record = gates.keys[key];
        record.held = static_cast<std::uint16_t>(record.held | source_bit);
        record.velocity = event.data2;
        record.sustained = 0;
        if (in_block) {
          if (gates.sent[key] != 0) emit(gates, key, false, event.offset);
          emit(gates, key, true, event.offset);
        }
        break;
      }
      case static_cast<std::uint8_t>(InsertEventKind::NoteOff): {
        if (key >= 128) break;
        GateKey& record = gates.keys[key];
        const bool was_held = record.held != 0;
        record.held = static_cast<std::uint16_t>(record.held & ~source_bit);
        // Auditions ring for their own length; the pedal never holds them.
        // Nor does it hold a key nobody pressed: a stray note-off under a
        // down pedal would otherwise sound the key.
        if (event.channel != kUnpedalledSource && was_held) {
          record.sustained |= static_cast<std::uint8_t>(gates.pedal & 1u);
        }
        if (in_block) sync(gates, key, event.offset);
        break;
      }
      default: {
        gates.pedal = event.data1;
        if ((gates.pedal & 1u) == 0) {
          for (GateKey& record : gates.keys) record.sustained = 0;
          if (in_block) sync_all(gates, event.offset);
        }
        break;
      }
    }
  }

  if (gates.overflow) {
    // Some event was lost, so nothing held can be trusted: every key the
    // plug-in sounds is turned off and the gates start again empty.
    gates.count = 0;
    gates.keys.fill(GateKey{});
    gates.pedal = 0;
    gates.sent = gates.delivered;
    sync_all(gates, 0);
  }
  return {gates.output.data(), gates.count};
}

void commit_note_gates(NoteGates& gates) { gates.delivered = gates.sent; }

}  // namespace velloran::player
