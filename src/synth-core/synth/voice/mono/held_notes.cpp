/*
 * Keeps the keys of a monophonic voice in a fixed array ordered by press, oldest first, and picks
 * the one to sound. Each key appears at most once, the first count entries are live, and removal
 * resets vacated slots to a default entry. A key released under the pedal stays with its down flag
 * cleared until the pedal pass drops it.
 */
#include "synth-core/synth/voice/mono/held_notes.hpp"

#include <algorithm>

#include "base/result.hpp"

namespace velloran::synth {
namespace {

std::optional<std::size_t> index_of(const MonoHeldNotes& held, std::uint8_t key) {
  for (std::size_t i = 0; i < held.count; ++i) {
    if (held.entries[i].key == key) return i;
  }
  return std::nullopt;
}

void remove_at(MonoHeldNotes& held, std::size_t index) {
  // With four entries and index 1, entries 2 and 3 move to 1 and 2, then slot 3 is cleared.
  copy_within_held_keys(held, index + 1, index, held.count - index - 1);
  --held.count;
  held.entries[held.count] = HeldKey{};
}

}  // namespace

void copy_within_held_keys(MonoHeldNotes& held, std::size_t from, std::size_t to, std::size_t length) {
  // Lengths are compared with the room left, so from + length cannot wrap around.
  if (from > kMonoHeldCapacity || to > kMonoHeldCapacity || length > kMonoHeldCapacity - from ||
      length > kMonoHeldCapacity - to) {
    base::panic("held key range lies inside the stack");
  }
  // Overlapping ranges need the copy direction to follow the move, or entries are overwritten
  // before they are read.
  if (to < from) {
    std::copy(held.entries.begin() + static_cast<std::ptrdiff_t>(from),
              held.entries.begin() + static_cast<std::ptrdiff_t>(from + length),
              held.entries.begin() + static_cast<std::ptrdiff_t>(to));
  } else {
    std::copy_backward(held.entries.begin() + static_cast<std::ptrdiff_t>(from),
                       held.entries.begin() + static_cast<std::ptrdiff_t>(from + length),
                       held.entries.begin() + static_cast<std::ptrdiff_t>(to + length));
  }
}

bool push_held_key(MonoHeldNotes& held, std::uint8_t key, float pitch_offset, float velocity) {
  // Removing first moves a repeated key to the newest place and lets it succeed on a full stack.
  if (const auto i = index_of(held, key)) remove_at(held, *i);
  if (held.count >= kMonoHeldCapacity) return false;
  held.entries[held.count] = HeldKey{key, pitch_offset, velocity, true};
  ++held.count;
  return true;
}

ReleaseResult release_held_key(MonoHeldNotes& held, std::uint8_t key, bool pedal_down) {
  const auto i = index_of(held, key);
  if (!i) return ReleaseResult::NotFound;
  HeldKey& entry = held.entries[*i];
  // The key already waits on the pedal, so it keeps its place.
  if (!entry.down) return ReleaseResult::Found;
  entry.down = false;
  if (!pedal_down) remove_at(held, *i);
  return ReleaseResult::Found;
}

const HeldKey* find_held_key(const MonoHeldNotes& held, std::uint8_t key) {
  const auto i = index_of(held, key);
  return i ? &held.entries[*i] : nullptr;
}

void drop_released_keys(MonoHeldNotes& held) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < held.count; ++i) {
    if (held.entries[i].down) held.entries[kept++] = held.entries[i];
  }
  for (std::size_t i = kept; i < held.count; ++i) held.entries[i] = HeldKey{};
  held.count = kept;
}

std::optional<HeldKey> select_held_key(const MonoHeldNotes& held, NotePriority priority) {
  bool any_down = false;
  // Pedal-held entries compete only when no key is physically down.
  for (std::size_t i = 0; i < held.count; ++i) any_down = any_down || held.entries[i].down;
  std::optional<HeldKey> candidate;
  for (std::size_t i = 0; i < held.count; ++i) {
    const HeldKey& e = held.entries[i];
    if (any_down && !e.down) continue;
    if (!candidate) {
      candidate = e;
      continue;
    }
    switch (priority) {
      case NotePriority::Last:
        candidate = e;
        break;
      case NotePriority::HighestKey:
        if (e.key >= candidate->key) candidate = e;
        break;
      case NotePriority::LowestKey:
        if (e.key <= candidate->key) candidate = e;
        break;
    }
  }
  return candidate;
}

void clear_held_keys(MonoHeldNotes& held) {
  held.entries.fill(HeldKey{});
  held.count = 0;
}

}  // namespace velloran::synth
