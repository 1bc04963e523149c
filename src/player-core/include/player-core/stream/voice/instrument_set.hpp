#pragma once

// What the instrument mailbox carries to the audio thread: the part
// instrument that plays the score and a second, independent one of the same
// kind and sound for the notes the user strikes in the window, with the
// audition's own bookkeeping.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/result.hpp"
#include "player-core/stream/voice/part_instrument.hpp"

namespace velloran::player {

inline constexpr std::size_t kAuditionSlots = 16;
inline constexpr std::uint64_t kEmptyNoteTag = 2;

struct AuditionSlot {
  ScoreNote note{.tag = kEmptyNoteTag};
  std::uint64_t remaining = 0;  // frames
  bool empty() const { return note.tag == kEmptyNoteTag; }
};

struct InstrumentSet {
  std::array<AuditionSlot, kAuditionSlots> audition_slots{};
  PartInstrument audition;
  std::uint64_t audition_counter = 0;    // live notes started so far
  std::uint64_t audition_remaining = 0;  // frames the audition instrument still renders
  PartInstrument part;
};

// Both instruments from the same arguments; fails as `build_part_instrument`.
base::Result<InstrumentSet, std::string> build_instrument_set(InstrumentKind kind, std::uint32_t sample_rate,
                                                              const Sound& sound);

}  // namespace velloran::player
