#pragma once

// The chord and the section of a song that hold a tick (spans are half-open;
// the first in list order wins where they overlap).

#include <cstdint>

#include "sequencer-core/model/song.hpp"

namespace velloran::arranger {

const sequencer::SongChord* chord_holding(const sequencer::Song& song, std::uint64_t tick);
const sequencer::SongSection* section_holding(const sequencer::Song& song, std::uint64_t tick);

// Saturating end tick of a chord.
std::uint64_t chord_end_tick(const sequencer::SongChord& chord);

}  // namespace velloran::arranger
