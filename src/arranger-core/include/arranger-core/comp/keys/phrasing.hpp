#pragma once

// The keyboard's phrasing: the voiced chords of one source become notes,
// damper-pedal spans and rests on the source's meter clock. Attacks fall on
// an eighth-note grid by one of four comping patterns; onsets, lengths and
// velocities are humanised by seeded draws, so a request always gives the
// same phrase.

#include <span>
#include <string>

#include "arranger-core/comp/keys/keyboard_records.hpp"
#include "base/result.hpp"
#include "sequencer-core/model/song.hpp"

namespace velloran::arranger {

// Most grid candidates one source may examine.
inline constexpr std::size_t kMaxKeyboardCandidates = 262143;

base::Result<KeyboardPhrase, std::string> phrase_keyboard_source(
    const sequencer::Song& song, std::span<const KeyboardChordSlot> slots,
    const KeyboardRequest& request);

}  // namespace velloran::arranger
