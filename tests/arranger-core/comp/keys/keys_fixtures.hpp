#pragma once

// Small songs for the keyboard tests.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "arranger-core/comp/keys/harmony.hpp"
#include "sequencer-core/model/song.hpp"

namespace velloran::arranger::keys_test {

struct ChordAt {
  std::string symbol;
  std::uint64_t start = 0;
  std::uint64_t length = 0;
};

// One section over the whole song; an "N.C." symbol in any case becomes an
// explicit no-chord entry, any other symbol is parsed.
inline sequencer::Song keys_song(const std::vector<ChordAt>& chords,
                                 sequencer::TimeSignature meter = {4, 4},
                                 std::uint64_t length = 0, float tempo = 120.0f,
                                 std::uint8_t energy = 10) {
  sequencer::Song song;
  song.title = "keys";
  song.tempo_bpm = tempo;
  song.time_signature = meter;
  song.ticks_per_quarter = 960;
  for (const ChordAt& at : chords) length = std::max(length, at.start + at.length);
  song.length_ticks = length;
  song.sections.push_back({.id = "section-a", .label = "A", .start_tick = 0, .end_tick = length,
                           .weight = 1.0f, .energy = energy});
  int n = 0;
  for (const ChordAt& at : chords) {
    sequencer::SongChord chord{.id = fmt::format("chord-{}", ++n),
                               .source = "user",
                               .start_tick = at.start,
                               .length_ticks = at.length};
    if (is_no_chord_symbol(at.symbol)) {
      chord.symbol = at.symbol;
      chord.kind = sequencer::ChordKind::Unknown;
    } else if (!sequencer::set_chord_symbol(chord, at.symbol).has_value()) {
      // A label the parser refuses is held as an unknown chord.
      chord.symbol = at.symbol;
      chord.kind = sequencer::ChordKind::Unknown;
    }
    song.chords.push_back(chord);
  }
  return song;
}

// "Cmaj7 | Am7 | Dm7 G7 | Cmaj7" in 4/4 at 120 BPM.
inline sequencer::Song default_chart_song(float tempo = 120.0f) {
  return keys_song({{"Cmaj7", 0, 3840},
                    {"Am7", 3840, 3840},
                    {"Dm7", 7680, 1920},
                    {"G7", 9600, 1920},
                    {"Cmaj7", 11520, 3840}},
                   {4, 4}, 0, tempo);
}

}  // namespace velloran::arranger::keys_test
