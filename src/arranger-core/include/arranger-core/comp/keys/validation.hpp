#pragma once

// The checks of a keyboard part as a one-handed-per-voice performance: of a
// phrase or performed part on its own, of a composed source against its
// harmony, and of a kept source against the song it is kept for.

#include <cstdint>
#include <string>

#include "arranger-core/comp/keys/keyboard_records.hpp"
#include "base/result.hpp"
#include "sequencer-core/model/song.hpp"

namespace velloran::arranger {

// Most notes one hand may hold before it adds another.
inline constexpr std::size_t kMaxHeldNotesPerHand = 4;
// Widest stretch, in semitones, between two held notes of one hand.
inline constexpr std::uint8_t kMaxHandSpan = 12;
inline constexpr std::size_t kMaxKeyboardSymbolBytes = 256;

// Notes, damper spans and silences (the rests of a phrase) on a timeline of
// `length_ticks`.
base::Result<void, std::string> check_keyboard_notes(const KeyboardPhrase& phrase,
                                                     std::uint64_t length_ticks);

// The source's clock, its slots against their harmony and every note and
// rest against its slot.
base::Result<void, std::string> check_keyboard_source(const KeyboardSource& source);

// True when the source was composed for this song's clock, meter points and
// chords.
bool keyboard_source_matches_song(const KeyboardSource& source, const sequencer::Song& song);

}  // namespace velloran::arranger
