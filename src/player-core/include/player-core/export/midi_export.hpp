#pragma once

// A take as a Standard MIDI File: the prepared score's notes on the part's
// track (six for a guitar, one per string), its pedal and stop entries as
// controller changes, at the score's tempo and resolution. The window picks
// the file name and writes the bytes.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "player-core/parts/prepared_score.hpp"

namespace velloran::player {

// round(60000000 / tempo) clamped to the u32 range; a NaN tempo gives 0,
// which the writer refuses.
std::uint32_t midi_tempo_of(float tempo_bpm);

base::Result<std::vector<std::uint8_t>, std::string> export_take_midi(const PreparedScore& score,
                                                                      std::string_view track_name);

}  // namespace velloran::player
