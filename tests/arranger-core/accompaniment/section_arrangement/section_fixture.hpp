/*
 * Turns short lists of section and chord positions into a song, all in absolute ticks at 960 per
 * quarter. `chart_song` does the work, and `two_section_song` feeds it the default chart. Tests
 * with other meters or borders call `chart_song` directly and add meter points afterwards.
 */
#pragma once

// Chart songs for the section arrangement tests: "Cmaj7 | Am7 | Dm7 G7 |
// Cmaj7" in 4/4 at 120 BPM, as sections A (bars 1-2) and B (bars 3-4).

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "sequencer-core/model/song.hpp"

namespace velloran::arranger::section_test {

// Four quarters of 960 ticks, so it fits 4/4 bars alone; a 3/4 bar is 2880.
inline constexpr std::uint64_t kBar = 3840;

struct ChordAt {
  std::string symbol;
  std::uint64_t start = 0;
  std::uint64_t length = 0;
};

struct SectionAt {
  std::string id;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

inline sequencer::Song chart_song(const std::vector<SectionAt>& sections,
                                  const std::vector<ChordAt>& chords, float tempo = 120.0f) {
  sequencer::Song song;
  song.title = "chart";
  song.tempo_bpm = tempo;
  song.ticks_per_quarter = 960;
  for (const SectionAt& at : sections) {
    song.sections.push_back({.id = at.id, .label = at.id, .start_tick = at.start,
                             .end_tick = at.end, .weight = 1.0f, .energy = 5});
    // The largest end wins, so sections may come in any order. Chords do not lengthen the song.
    song.length_ticks = std::max(song.length_ticks, at.end);
  }
  int n = 0;
  for (const ChordAt& at : chords) {
    sequencer::SongChord chord{.id = fmt::format("chord-{}", ++n), .source = "user",
                               .start_tick = at.start, .length_ticks = at.length};
    // A symbol that does not parse stops the test here with its text, instead of leaving a
    // half-filled chord to fail somewhere less obvious.
    if (!sequencer::set_chord_symbol(chord, at.symbol).has_value()) {
      throw std::runtime_error("fixture chord does not parse: " + at.symbol);
    }
    song.chords.push_back(chord);
  }
  return song;
}

// Bar 3 is split in halves: Dm7 runs from 7680 to 9600 and G7 from there to 11520. The chords
// leave no gap and end at 15360, where section B ends too.
inline std::vector<ChordAt> default_chart_chords() {
  return {{"Cmaj7", 0, kBar},
          {"Am7", kBar, kBar},
          {"Dm7", 2 * kBar, kBar / 2},
          {"G7", 2 * kBar + kBar / 2, kBar / 2},
          {"Cmaj7", 3 * kBar, kBar}};
}

inline sequencer::Song two_section_song(float tempo = 120.0f) {
  return chart_song({{"A", 0, 2 * kBar}, {"B", 2 * kBar, 4 * kBar}}, default_chart_chords(),
                    tempo);
}

}  // namespace velloran::arranger::section_test
