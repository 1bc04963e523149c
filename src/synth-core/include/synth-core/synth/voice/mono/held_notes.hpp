#pragma once

// The keys a monophonic voice holds, oldest first, at most 192. A key
// released while the pedal is down stays in the stack, no longer down,
// until the pedal comes up.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "synth-core/synth/modular/patch/voice_config.hpp"

namespace velloran::synth {

inline constexpr std::size_t kMonoHeldCapacity = 192;

struct HeldKey {
  std::uint8_t key = 0;
  // Cents, as received.
  float pitch_offset = 0.0f;
  // As received, not clamped.
  float note_velocity = 0.0f;
  bool down = false;
};

struct MonoHeldNotes {
  std::array<HeldKey, kMonoHeldCapacity> entries{};
  std::size_t count = 0;
};

enum class ReleaseResult : std::uint8_t { NotFound, Found };

// Moves a held key to the top; false (nothing stored) when the stack is full.
bool push_held_key(MonoHeldNotes& held, std::uint8_t key, float pitch_offset, float velocity);
// With the pedal down the entry stays, marked released.
ReleaseResult release_held_key(MonoHeldNotes& held, std::uint8_t key, bool pedal_down);
const HeldKey* find_held_key(const MonoHeldNotes& held, std::uint8_t key);
void drop_released_keys(MonoHeldNotes& held);
// Keys still down win over sustained ones; among them the priority decides,
// ties going to the later entry.
std::optional<HeldKey> select_held_key(const MonoHeldNotes& held, NotePriority priority);
// Moves `length` entries from `from` to `to` inside the array.
void copy_within_held_keys(MonoHeldNotes& held, std::size_t from, std::size_t to, std::size_t length);
void clear_held_keys(MonoHeldNotes& held);

}  // namespace velloran::synth
