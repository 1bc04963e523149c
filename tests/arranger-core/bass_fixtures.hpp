/*
 * Builds the songs and the plain style that the bass and phrase tests start from. Chords are laid
 * end to end from tick 0, so chords, sections and song length agree without gaps. A symbol that
 * does not parse still gets its span, which lets a test place unsupported harmony in a chart.
 */
#pragma once

// Small songs and styles for the bass and phrase tests.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "arranger-core/style/assembly/style_manifest.hpp"
#include "harmony-core/note/chord.hpp"
#include "sequencer-core/model/song.hpp"

namespace velloran::arranger::testing {

// One chord per entry, each `bar_count` bars long, in one section "s1" (or
// one section per chord with `section_per_chord`).
inline sequencer::Song make_song(std::span<const std::string_view> symbols,
                                 sequencer::TimeSignature meter = {4, 4}, float tempo = 120.0f,
                                 std::uint64_t bars_per_chord = 1, bool section_per_chord = false,
                                 std::uint16_t ticks_per_quarter = 960) {
  sequencer::Song song;
  song.tempo_bpm = tempo;
  song.time_signature = meter;
  song.ticks_per_quarter = ticks_per_quarter;
  // Ticks in one bar: 4/4 at 960 gives 4 * 960 * 4 / 4 = 3840, and 6/8 gives 6 * 960 * 4 / 8 =
  // 2880. Multiplying before dividing keeps eighth-note meters exact.
  const std::uint64_t bar =
      std::uint64_t{meter.numerator} * ticks_per_quarter * 4 / meter.denominator;
  std::uint64_t at = 0;
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    sequencer::SongChord chord;
    chord.id = fmt::format("c{}", i + 1);
    chord.start_tick = at;
    chord.length_ticks = bar * bars_per_chord;
    chord.source = "user";
    if (auto parsed = harmony::parse_chord_symbol(symbols[i])) {
      chord.symbol = parsed->symbol;
      chord.root = parsed->root;
      chord.bass = parsed->bass;
      chord.kind = sequencer::chord_kind_from_quality(parsed->quality);
    } else {
      // Root and bass stay at their defaults here; the Unknown kind marks the chord as one without
      // usable harmony.
      chord.symbol = std::string(symbols[i]);
      chord.kind = sequencer::ChordKind::Unknown;
    }
    if (section_per_chord) {
      song.sections.push_back({fmt::format("s{}", i + 1), fmt::format("S{}", i + 1), at,
                               at + chord.length_ticks, 1.0f, 10});
    }
    // Advance only after the section is written, because the section starts where this chord
    // starts.
    at += chord.length_ticks;
    song.chords.push_back(std::move(chord));
  }
  song.length_ticks = at;
  // The single section needs the final length, so it is added after the loop; with no symbols it
  // runs from 0 to 0.
  if (!section_per_chord) song.sections.push_back({"s1", "A", 0, at, 1.0f, 10});
  return song;
}

inline sequencer::Song make_song(std::initializer_list<std::string_view> symbols,
                                 sequencer::TimeSignature meter = {4, 4}, float tempo = 120.0f,
                                 std::uint64_t bars_per_chord = 1, bool section_per_chord = false,
                                 std::uint16_t ticks_per_quarter = 960) {
  // The span views this vector, which must stay alive until the call returns.
  const std::vector<std::string_view> list(symbols);
  return make_song(std::span<const std::string_view>(list), meter, tempo, bars_per_chord,
                   section_per_chord, ticks_per_quarter);
}

// A plain style without recipes: straight-ahead engine values that the
// tests adjust.
inline StyleManifest make_style(std::uint8_t bass_feel) {
  StyleManifest style;
  style.style_id = StyleId{"test-style"};
  style.engine.groove_feel = rhythm::GrooveFeel::none();
  style.engine.bass_intensity = 1.0f;
  style.engine.drum_intensity = 1.0f;
  style.engine.bass_feel = bass_feel;
  style.engine.bass_subdivision = 2;
  style.engine.bass_velocity_variation = 0;
  return style;
}

}  // namespace velloran::arranger::testing
