#pragma once

// Where a tick lies in the song: the chord and the section that hold it
// (half-open spans, the first in list order) and the bar grid of the song's
// opening meter.

#include <cstdint>

#include "sequencer-core/model/song.hpp"

namespace velloran::sequencer {

// Saturating end of a chord's span.
std::uint64_t chord_end_tick(const SongChord& chord);

const SongChord* chord_holding(const Song& song, std::uint64_t tick);
const SongSection* section_holding(const Song& song, std::uint64_t tick);

// Ticks of one bar of the song's time signature; the song model guarantees
// a nonzero denominator.
std::uint64_t song_bar_ticks(const Song& song);

// ceil(length / bar), at least 0.
std::uint64_t song_bar_count(const Song& song);

}  // namespace velloran::sequencer
