#pragma once

// The keyboard's harmony: one close-position voicing per chord of a source,
// chosen over the whole chord sequence by the least sum of register
// penalties and voice-leading costs.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "arranger-core/comp/keys/keyboard_records.hpp"
#include "base/result.hpp"
#include "sequencer-core/model/song.hpp"

namespace velloran::arranger {



// True for an explicit N.C.: the trimmed symbol is "N.C." in any ASCII case
// and the chord has no quality.
bool is_no_chord_entry(const sequencer::SongChord& chord);

// The same symbol test alone.
bool is_no_chord_symbol(std::string_view symbol);

// Appends the voicings of one pitch-class shape: one per starting key 54..=67
// of a class in the shape, each within an octave above its key; a lone class
// is doubled an octave up. Voicings already listed are not repeated.
void add_keyboard_inversions(std::vector<KeyboardVoicing>& candidates,
                             std::span<const std::uint8_t> shape);

// The candidate voicings of a chord symbol in the order they were found.
base::Result<std::vector<KeyboardVoicing>, std::string> keyboard_shapes_for_chord(
    std::string_view symbol);

std::uint64_t voice_leading_cost(std::span<const std::uint8_t> from,
                                 std::span<const std::uint8_t> to);

// How far a voicing sits from the comping register around F#3..F#4.
std::uint64_t keyboard_register_penalty(std::span<const std::uint8_t> voicing);

// One slot per chord of the song, in chord order, each with its voicing.
base::Result<std::vector<KeyboardChordSlot>, std::string> harmonize_keyboard_source(
    const sequencer::Song& song);

}  // namespace velloran::arranger
