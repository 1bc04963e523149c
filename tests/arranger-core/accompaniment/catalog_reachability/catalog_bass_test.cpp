/*
 * Covers the catalog bass from choosing a register pitch to the finished part.
 * compose_catalog_bass gives the raw line for a clock and recipe, and compose_bass_part the
 * admitted one, which also needs the chord indices, the phrase recipe and a top tempo. Most checks
 * run over several or all built-in styles, so a new or changed style has to keep the same rules:
 * pitches from 28 to 55, notes that last at least a tick, and required notes on chord starts.
 */
#include "arranger-core/accompaniment/catalog_reachability/catalog_bass.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "arranger-core/accompaniment/catalog_composition/catalog_positions.hpp"
#include "arranger-core/accompaniment/generate/engine/bass_score.hpp"
#include "arranger-core/style/assembly/builtin_styles.hpp"
#include "bass_fixtures.hpp"
#include "sequencer-core/model/song_lookup.hpp"

namespace velloran::arranger {
namespace {

using testing::make_song;

const StyleManifest& builtin(BuiltinStyle style) {
  // The enum value is used as the index, so the manifests have to stand in the order of the enum.
  return builtin_style_manifests()[static_cast<std::size_t>(style)];
}

std::vector<std::size_t> all_chords(const sequencer::Song& song) {
  std::vector<std::size_t> indices(song.chords.size());
  for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = i;
  return indices;
}

TEST(CatalogBass, NearestRegisterPitch) {
  struct Case {
    int reference;
    std::uint8_t pitch_class;
    std::uint8_t pitch;
  };
  // The result must lie in 28 to 55, even for a reference outside it. From 10 the nearest C would
  // be 12, but the lowest one in range is 36; from 90 the highest G allowed is 55. From 30, B goes
  // up five to 35, as 23 is too low.
  const std::vector<Case> cases = {
      {40, 4, 40}, {46, 10, 46}, {40, 10, 34},  // 34 and 46 tie at six: the lower
      {10, 0, 36}, {90, 7, 55},  {30, 11, 35},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nearest_register_pitch(c.reference, c.pitch_class), c.pitch) << c.reference;
  }
}

TEST(CatalogBass, ChordStartsOpenWithARequiredRoot) {
  // The second chord starts a quarter note into the bar: a weak position.
  sequencer::Song song = make_song({"C", "F", "G"}, {4, 4}, 120.0f, 1, true);
  // The three edits belong together: the first chord now lasts 4800 ticks, the second starts there
  // and lasts 2880, ending at 7680, so the chords still touch with no gap or overlap.
  song.chords[1].start_tick = 3840 + 960;
  song.chords[1].length_ticks = 3840 - 960;
  song.chords[0].length_ticks = 3840 + 960;
  // These recipes add every chord start as an onset.
  for (BuiltinStyle style : {BuiltinStyle::ModernPop, BuiltinStyle::Swing, BuiltinStyle::Funk,
                             BuiltinStyle::HeavyMetal}) {
    const StyleManifest& manifest = builtin(style);
    auto clock = build_small_meter_clock(song);
    ASSERT_TRUE(clock.has_value());
    auto events = compose_catalog_bass(song, manifest.engine, manifest.catalog_recipe,
                                       GenerationOptions{}, *clock);
    ASSERT_TRUE(events.has_value()) << manifest.style_id.text << ": " << events.error().display();
    for (const auto& chord : song.chords) {
      auto first = std::find_if(events->begin(), events->end(),
                                [&](const BassEvent& e) { return e.start == chord.start_tick; });
      ASSERT_NE(first, events->end()) << manifest.style_id.text << " " << chord.id;
      EXPECT_TRUE(first->required) << manifest.style_id.text << " " << chord.id;
      // An approach note points at the pitch after it rather than at the current chord, so its
      // pitch class is not compared with the root.
      if (first->role != BassRole::Approach) {
        EXPECT_EQ(first->pitch % 12, chord.root) << manifest.style_id.text << " " << chord.id;
      }
    }
    for (const BassEvent& e : *events) {
      EXPECT_GE(e.pitch, 28);
      EXPECT_LE(e.pitch, 55);
      EXPECT_GE(e.duration, 1u);
    }
  }
}

TEST(CatalogBass, EveryBuiltinStyleComposesAnAdmittedPart) {
  const sequencer::Song base = make_song({"Cmaj7", "Am7", "Dm7", "G7"}, {4, 4}, 120.0f, 2, true);
  for (const StyleManifest& manifest : builtin_style_manifests()) {
    sequencer::Song song = base;
    // The top tempo passed to the composer must not be below the song's tempo, so 120 is pulled
    // into each style's range. A style with a maximum of 100 would be tried at 100.
    song.tempo_bpm = std::clamp(120.0f, manifest.tempo.minimum_bpm, manifest.tempo.maximum_bpm);
    GenerationOptions options;
    auto compose = [&] {
      return compose_bass_part(song, all_chords(song), manifest.engine, manifest.catalog_recipe,
                               manifest.phrase_recipe, options, manifest.tempo.maximum_bpm);
    };
    auto events = compose();
    const std::string& name = manifest.style_id.text;
    ASSERT_TRUE(events.has_value()) << name << ": " << events.error().display();
    ASSERT_FALSE(events->empty()) << name;
    for (std::size_t i = 0; i < events->size(); ++i) {
      const BassEvent& e = (*events)[i];
      EXPECT_GE(e.pitch, 28) << name;
      EXPECT_LE(e.pitch, 55) << name;
      EXPECT_LE(e.start + e.duration, song.length_ticks) << name;
      // The last event has no successor and is held only to the end of the song.
      if (i + 1 < events->size()) {
        // Monophonic once admitted.
        EXPECT_LE(e.start + e.duration, (*events)[i + 1].start) << name << " " << i;
      }
      EXPECT_EQ(e.chord, sequencer::chord_holding(song, e.start)->id) << name;
    }
    // The second run uses the same song and options and must match exactly, so the part may not
    // depend on state left by the first.
    EXPECT_EQ(compose().value(), *events) << name;
  }
}

TEST(CatalogBass, WalkingRecipesLeadIntoEachChange) {
  const sequencer::Song song = make_song({"Dm7", "G7", "Cmaj7", "A7"}, {4, 4}, 140.0f, 1, true);
  std::size_t approaches = 0;
  for (const StyleManifest& manifest : builtin_style_manifests()) {
    auto clock = build_small_meter_clock(song);
    auto events = compose_catalog_bass(song, manifest.engine, manifest.catalog_recipe,
                                       GenerationOptions{}, *clock);
    ASSERT_TRUE(events.has_value()) << manifest.style_id.text;
    // Stopping one short gives each event a successor to measure against; an approach is judged by
    // its distance to the very next note.
    for (std::size_t i = 0; i + 1 < events->size(); ++i) {
      const BassEvent& e = (*events)[i];
      if (e.role != BassRole::Approach) continue;
      ++approaches;
      const int step = std::abs(int((*events)[i + 1].pitch) - int(e.pitch));
      // A distance of zero would repeat the target instead of leading to it, so the step must be
      // one or two semitones, in either direction.
      EXPECT_GE(step, 1) << manifest.style_id.text << " " << i;
      EXPECT_LE(step, 2) << manifest.style_id.text << " " << i;
    }
  }
  // Jazz and bebop walk: an approach into each of the three changes.
  EXPECT_EQ(approaches, 6u);
}

}  // namespace
}  // namespace velloran::arranger
