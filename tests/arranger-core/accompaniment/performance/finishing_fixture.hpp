#pragma once

// A small song for the finishing passes: 4/4 at 120 BPM and 960 ticks per
// quarter, four bars with one chord each, one section.

#include <string>
#include <vector>

#include "sequencer-core/model/song.hpp"

namespace velloran::arranger::testing {

inline sequencer::SongChord song_chord(std::string id, std::uint64_t start, std::uint64_t length) {
  sequencer::SongChord chord;
  chord.id = std::move(id);
  chord.symbol = "C";
  chord.source = "user";
  chord.start_tick = start;
  chord.length_ticks = length;
  return chord;
}

inline sequencer::SongSection song_section(std::string id, std::uint64_t start, std::uint64_t end,
                                           std::uint8_t energy = 6) {
  sequencer::SongSection section;
  section.id = std::move(id);
  section.label = section.id;
  section.start_tick = start;
  section.end_tick = end;
  section.energy = energy;
  return section;
}

inline sequencer::Song four_bar_song(sequencer::TimeSignature meter = {4, 4},
                                     std::uint16_t quarter = 960) {
  sequencer::Song song;
  song.tempo_bpm = 120.0f;
  song.time_signature = meter;
  song.ticks_per_quarter = quarter;
  const std::uint64_t bar = std::uint64_t{meter.numerator} * quarter * 4 / meter.denominator;
  song.length_ticks = 4 * bar;
  for (std::uint64_t i = 0; i < 4; ++i)
    song.chords.push_back(song_chord("c" + std::to_string(i), i * bar, bar));
  song.sections.push_back(song_section("s0", 0, 4 * bar));
  return song;
}

}  // namespace velloran::arranger::testing
