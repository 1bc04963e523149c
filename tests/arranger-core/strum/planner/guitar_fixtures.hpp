/*
 * Builds the inputs that the guitar planner tests share, with one section, a fixed tempo and
 * whole-bar arithmetic as the defaults. The builders don't validate, so a test can also use them
 * to make songs that the planner must refuse.
 */
#pragma once

// Small songs, styles and shapes for the guitar planner's tests.

#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "arranger-core/strum/planner/catalog/score/builder.hpp"
#include "arranger-core/strum/planner/guitar_error.hpp"
#include "arranger-core/style/assembly/builtin_styles.hpp"
#include "sequencer-core/model/song.hpp"

namespace velloran::arranger {

inline void PrintTo(const GuitarError& e, std::ostream* os) { *os << e.display(); }

namespace test {

inline constexpr std::uint64_t kBeat = 960;
inline constexpr std::uint64_t kBar = 4 * kBeat;

// A parsed chord; "N.C." (any case, any padding) becomes the no-chord entry.
inline sequencer::SongChord chord(std::string id, std::string symbol, std::uint64_t start,
                                  std::uint64_t length) {
  sequencer::SongChord c{.id = std::move(id), .start_tick = start, .length_ticks = length};
  // Any symbol the parser refuses ends up here, so a typo in a test yields an Unknown chord and
  // not an error. The symbol is moved only after the parse has read it.
  if (auto set = sequencer::set_chord_symbol(c, symbol); !set.has_value()) {
    c.symbol = std::move(symbol);
    c.kind = sequencer::ChordKind::Unknown;
    c.source = "user";
  }
  return c;
}

inline sequencer::Song song(std::vector<sequencer::SongChord> chords, std::uint64_t length,
                            std::vector<sequencer::PlaybackInstruction> instructions = {}) {
  sequencer::Song s;
  s.schema_version = 3;
  s.title = "test";
  s.tempo_bpm = 120.0f;
  s.length_ticks = length;
  // The single section spans the whole length, so a test that changes length_ticks later has to
  // adjust it as well.
  s.sections = {sequencer::SongSection{.id = "a", .label = "A", .start_tick = 0, .end_tick = length}};
  s.chords = std::move(chords);
  s.playback_instructions = std::move(instructions);
  return s;
}

inline sequencer::PlaybackInstruction comping(std::uint64_t start, std::uint64_t end,
                                              std::uint8_t kind) {
  return {.start_tick = start, .end_tick = end, .kind = kind, .part = sequencer::kPartComping};
}

inline StyleManifest builtin(BuiltinStyle style) {
  // Relies on the manifest list being in enum order. The return is a copy, which lets tests alter
  // a manifest without affecting others.
  return builtin_style_manifests()[static_cast<std::size_t>(style)];
}

// The catalog guitar score of the song in the modern pop style; a refusal
// fails the test and gives an empty score.
inline CatalogGuitarScore catalog_score(const sequencer::Song& song,
                                        GuitarPlannerOptions options = {},
                                        std::uint8_t clock_kind = kPlainMetricClock) {
  auto score = build_catalog_guitar_score(song, builtin(BuiltinStyle::ModernPop), options,
                                          AltTimeMode::Normal, nullptr, 1, clock_kind);
  // ADD_FAILURE records the failure and carries on; a fatal FAIL() contains a bare return and
  // could not be used in a function that returns a score.
  if (!score.has_value()) ADD_FAILURE() << score.error().display();
  return score.value_or(CatalogGuitarScore{});
}

}  // namespace test
}  // namespace velloran::arranger
