#pragma once

// The player's typed chord chart ("Cmaj7 | Am7 | Dm7 G7 | Cmaj7") as a song
// on the tick timeline: bars of four quarters at 960 ticks per quarter,
// one to four chords per bar.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "sequencer-core/model/song.hpp"

namespace velloran::player {

inline constexpr std::size_t kMaxChartBars = 32;
inline constexpr std::size_t kMaxChordsPerBar = 4;
inline constexpr std::size_t kMaxChordSymbolBytes = 48;

base::Result<sequencer::Song, std::string> parse_chart_grid(std::string_view text, std::uint16_t bpm);

}  // namespace velloran::player
