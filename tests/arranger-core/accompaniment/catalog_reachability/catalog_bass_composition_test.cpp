/*
 * Runs the catalog bass composer on chord charts and checks the line before any test of
 * playability. A helper builds the clock and options for a built-in style and returns the events,
 * with the seed as the one option it varies. The tests then look at three things: that seeds
 * change a walking line, that every chord opens on its bass note in the low register, and that a
 * chord symbol nobody can parse yields no notes.
 */
#include <gtest/gtest.h>

#include <vector>

#include "accompaniment/chart_fixtures.hpp"
#include "arranger-core/accompaniment/catalog_composition/catalog_positions.hpp"
#include "arranger-core/accompaniment/catalog_reachability/catalog_bass.hpp"
#include "arranger-core/accompaniment/performance/option_resolution.hpp"
#include "arranger-core/accompaniment/phrase/bass_step.hpp"

namespace velloran::arranger {
namespace {

using testing::builtin_manifest;
using testing::chart_song;

std::vector<BassEvent> compose(const sequencer::Song& song, BuiltinStyle style, std::uint64_t seed) {
  const StyleManifest& manifest = builtin_manifest(style);
  GenerationOptions controls = default_generation_options();
  controls.seed = seed;
  auto clock = build_small_meter_clock(song);
  EXPECT_TRUE(clock.has_value());
  auto events = compose_catalog_bass(song, manifest.engine, manifest.catalog_recipe, controls, *clock);
  // Expectations are used because GoogleTest's fatal asserts need a function returning void. The
  // error text is read only when the check fails, and the caller then gets an empty line.
  EXPECT_TRUE(events.has_value()) << events.error().display();
  return events.value_or(std::vector<BassEvent>{});
}

std::vector<std::uint8_t> pitches(const std::vector<BassEvent>& events) {
  std::vector<std::uint8_t> out;
  for (const BassEvent& event : events) out.push_back(event.pitch);
  return out;
}

// Root, root/fifth, octave, walking, broken chord and anticipated lines.
constexpr BuiltinStyle kLineModes[] = {BuiltinStyle::ModernPop, BuiltinStyle::PopRock,
                                       BuiltinStyle::SynthPop,  BuiltinStyle::Swing,
                                       BuiltinStyle::IndiePop,  BuiltinStyle::LatinJazz};

TEST(CatalogBass, SeedsChooseTheWalkingLine) {
  const auto song = chart_song({.chart = "Cmaj7 | Am7 | Dm7 G7 | Cmaj7 | F | G7 | Em7 A7 | Dm7 G7"});
  const auto base = pitches(compose(song, BuiltinStyle::Swing, 1));
  bool differs = false;
  // Two seeds may happen to choose the same line, so one differing seed among ten is enough and
  // the loop stops there.
  for (std::uint64_t seed = 2; seed < 12 && !differs; ++seed) {
    differs = pitches(compose(song, BuiltinStyle::Swing, seed)) != base;
  }
  EXPECT_TRUE(differs);
}

TEST(CatalogBass, StartsEveryChordOnItsSlashBass) {
  const auto song = chart_song({.chart = "Cmaj7 | Am7/G | Dm7 G7 | B7 | Ebmaj7 | F#m7b5"});
  for (const BuiltinStyle style : kLineModes) {
    const auto events = compose(song, style, kDefaultGenerationSeed);
    for (const BassEvent& event : events) {
      EXPECT_GE(event.pitch, kBassRegisterLow) << builtin_style_id(style);
      EXPECT_LE(event.pitch, kBassRegisterHigh) << builtin_style_id(style);
      EXPECT_GE(event.duration, 1u);
    }
    for (const sequencer::SongChord& chord : song.chords) {
      const auto first = std::find_if(events.begin(), events.end(), [&](const BassEvent& e) {
        return e.start == chord.start_tick;
      });
      ASSERT_NE(first, events.end()) << builtin_style_id(style) << " " << chord.symbol;
      // The value 12 lies outside the pitch classes 0 to 11 and marks a chord without a slash
      // bass. For Am7/G the expected class is therefore 7, the G, and for plain B7 it falls back
      // to the root, 11.
      const std::uint8_t bass_class = chord.bass != 12 ? chord.bass : chord.root;
      EXPECT_EQ(first->pitch % 12, bass_class) << builtin_style_id(style) << " " << chord.symbol;
      // A slash bass still carries the Root role, although its pitch is not the chord's root.
      EXPECT_EQ(first->role, BassRole::Root) << builtin_style_id(style);
      EXPECT_TRUE(first->required);
      EXPECT_EQ(first->chord, chord.id);
    }
  }
}

TEST(CatalogBass, UnparsableChordsStaySilent) {
  const auto song = chart_song({.chart = "C | xyz | G"});
  const auto events = compose(song, BuiltinStyle::ModernPop, kDefaultGenerationSeed);
  // Without this check an empty line would pass the loop below without testing anything.
  ASSERT_FALSE(events.empty());
  // Chord ids count from 1, so this is the middle chord, the one with the unreadable symbol.
  for (const BassEvent& event : events) EXPECT_NE(event.chord, std::optional<std::string>("chord-2"));
}

}  // namespace
}  // namespace velloran::arranger
