/*
 * Builds songs whose chords meet end to end, so that a test need alter just the part it is about.
 * four_bar_song works out the bar length from the meter and the resolution and passes tick
 * positions to the two smaller builders.
 */
#pragma once

// A small song for the finishing passes: 4/4 at 120 BPM and 960 ticks per
// quarter, four bars with one chord each, one section.

#include <string>
#include <vector>

#include <fmt/format.h>

#include "sequencer-core/model/song.hpp"

namespace velloran::arranger::testing {

inline sequencer::SongChord song_chord(std::string id, std::uint64_t start, std::uint64_t length) {
  return sequencer::SongChord{.id = std::move(id), .symbol = "C", .source = "user",
                              .start_tick = start, .length_ticks = length};
}

inline sequencer::SongSection song_section(std::string id, std::uint64_t start, std::uint64_t end,
                                           std::uint8_t energy = 6) {
  // Copied before id is moved from; the initialisers below run in order, so a label read from id
  // there would come after the move.
  const std::string label = id;
  return sequencer::SongSection{.id = std::move(id), .label = label, .start_tick = start,
                                .end_tick = end, .energy = energy};
}

inline sequencer::Song four_bar_song(sequencer::TimeSignature meter = {4, 4},
                                     std::uint16_t quarter = 960) {
  sequencer::Song song;
  song.tempo_bpm = 120.0f;
  song.time_signature = meter;
  song.ticks_per_quarter = quarter;
  // Multiplies before dividing to stay exact, and starts in 64 bits to avoid overflow. 4/4 at 960
  // gives 4 * 960 * 4 / 4 = 3840 ticks and 6/8 gives 2880. The denominator must not be zero.
  const std::uint64_t bar = std::uint64_t{meter.numerator} * quarter * 4 / meter.denominator;
  song.length_ticks = 4 * bar;
  for (std::uint64_t i = 0; i < 4; ++i)
    song.chords.push_back(song_chord(fmt::format("c{}", i), i * bar, bar));
  song.sections.push_back(song_section("s0", 0, 4 * bar));
  return song;
}

}  // namespace velloran::arranger::testing
