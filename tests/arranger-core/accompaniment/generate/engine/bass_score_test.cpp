/*
 * Checks the bass part as a whole and then its placement steps one by one. The compose helper runs
 * the full path from song, style and options to sorted events, and its tests look for events that
 * stay inside their chord, equal results for equal requests, and approaches that lead to the next
 * root. The later tests hand small event lists to the placement functions, which change them in
 * place. Where a test expects exact ticks from a composed part it turns humanising off, since that
 * step moves notes.
 */
#include "arranger-core/accompaniment/generate/engine/bass_score.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "arranger-core/accompaniment/catalog_composition/catalog_clock.hpp"
#include "arranger-core/style/assembly/builtin_styles.hpp"
#include "bass_fixtures.hpp"
#include "sequencer-core/model/song_lookup.hpp"

namespace velloran::arranger {
namespace {

using testing::make_song;
using testing::make_style;

// The composer takes positions in song.chords; listing them all covers the whole song.
std::vector<std::size_t> all_chords(const sequencer::Song& song) {
  std::vector<std::size_t> indices;
  for (std::size_t i = 0; i < song.chords.size(); ++i) indices.push_back(i);
  return indices;
}

// Passes both of the style's recipes along with its engine settings, so setting phrase_recipe in a
// test is enough to reach the recipe's path.
base::Result<std::vector<BassEvent>, GenerationError> compose(const sequencer::Song& song,
                                                              const StyleManifest& style,
                                                              const GenerationOptions& options) {
  return compose_bass_part(song, all_chords(song), style.engine, style.catalog_recipe,
                           style.phrase_recipe, options, song.tempo_bpm);
}

// Every event inside the song and its chord, sorted, with a usable velocity.
void expect_well_formed(const sequencer::Song& song, const std::vector<BassEvent>& events,
                        const std::string& name) {
  // An empty part would otherwise get through the loop without a single check.
  ASSERT_FALSE(events.empty()) << name;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const BassEvent& e = events[i];
    EXPECT_GE(e.duration, 1u) << name << " " << i;
    // The end is exclusive, so an event may stop exactly at the song's length.
    EXPECT_LE(e.start + e.duration, song.length_ticks) << name << " " << i;
    EXPECT_GE(e.velocity, 1) << name << " " << i;
    EXPECT_LE(e.velocity, 127) << name << " " << i;
    const sequencer::SongChord* chord = sequencer::chord_holding(song, e.start);
    // Has to come before chord->id is read, as the lookup may find no chord.
    ASSERT_NE(chord, nullptr) << name << " " << i;
    EXPECT_EQ(e.chord, chord->id) << name << " " << i;
    EXPECT_EQ(e.section, sequencer::section_holding(song, e.start)->id) << name << " " << i;
    if (i > 0) {
      // Equal starts are allowed, since sorting by time can leave two events on one tick.
      EXPECT_LE(events[i - 1].start, e.start) << name << " " << i;
    }
  }
}

TEST(BassScore, EveryPatternFeelGivesACompletePart) {
  const sequencer::Song song = make_song({"C", "Am7", "F/A", "G7"}, {4, 4}, 110.0f, 1, true);
  // Feel 7 is the harmonic walk, so the loop covers it along with the fixed patterns.
  for (std::uint8_t feel = 0; feel <= 7; ++feel) {
    StyleManifest style = make_style(feel);
    style.engine.humanize_scale = 1.0f;
    // With humanising and velocity variation both switched on, the comparison of two runs shows
    // that their changes follow from the request alone.
    style.engine.bass_velocity_variation = 12;
    const GenerationOptions options;
    auto events = compose(song, style, options);
    const std::string name = std::string(bass_feel_record(feel).id);
    ASSERT_TRUE(events.has_value()) << name << ": " << events.error().display();
    expect_well_formed(song, *events, name);
    // The same request composes the same part.
    EXPECT_EQ(compose(song, style, options).value(), *events) << name;

    // Unhumanised, every chord opens with a required note on its first tick.
    GenerationOptions still = options;
    still.humanize = 0.0f;
    const auto grid = compose(song, style, still).value();
    for (const auto& chord : song.chords) {
      // The events are sorted, so the first match is the chord's earliest event. The grid is
      // unhumanised because a moved note could miss start_tick.
      auto first = std::find_if(grid.begin(), grid.end(),
                                [&](const BassEvent& e) { return e.chord == chord.id; });
      ASSERT_NE(first, grid.end()) << name;
      EXPECT_EQ(first->start, chord.start_tick) << name;
      EXPECT_TRUE(first->required) << name;
    }
  }
}

TEST(BassScore, HumanisingMovesNotesWithinTheirChord) {
  const sequencer::Song song = make_song({"C", "G"}, {4, 4}, 100.0f, 2, true);
  StyleManifest style = make_style(1);  // rock eighths
  style.engine.humanize_scale = 2.0f;
  style.engine.bass_velocity_variation = 20;
  GenerationOptions still;
  still.humanize = 0.0f;
  GenerationOptions loose;
  loose.humanize = 1.0f;
  auto grid = compose(song, style, still).value();
  auto played = compose(song, style, loose).value();
  // Humanising must neither add nor drop notes, and the loop pairs the two parts by index.
  ASSERT_EQ(grid.size(), played.size());
  bool moved = false;
  bool louder_or_softer = false;
  for (std::size_t i = 0; i < grid.size(); ++i) {
    EXPECT_EQ(grid[i].start % 240, 0u);  // eighths at 960 ticks per quarter, on the grid
    EXPECT_EQ(played[i].chord, grid[i].chord);
    moved = moved || played[i].start != grid[i].start;
    louder_or_softer = louder_or_softer || played[i].velocity != grid[i].velocity;
    // Starts are unsigned, so the smaller is taken from the larger; a plain difference would wrap
    // for a note played early. At 100 BPM a second has 1600 ticks, so the limit of 24 is 15 ms.
    EXPECT_LE(played[i].start > grid[i].start ? played[i].start - grid[i].start
                                              : grid[i].start - played[i].start,
              24u);
  }
  // An unmoved part would satisfy the limits above, so the flags demand at least one real change
  // of time and of velocity.
  EXPECT_TRUE(moved);
  EXPECT_TRUE(louder_or_softer);
}

TEST(BassScore, WalkingPatternApproachesRepairIntoTheNextRoot) {
  // The walking pattern ends each bar on an approach a semitone below the
  // chord's own root; the repair moves it next to the following root.
  const sequencer::Song song = make_song({"C", "F", "Bb", "Eb"}, {4, 4}, 120.0f, 1, true);
  const StyleManifest style = make_style(3);
  auto events = compose(song, style, GenerationOptions{}).value();
  std::size_t approaches = 0;
  for (std::size_t i = 0; i + 1 < events.size(); ++i) {
    // An approach counts when a root directly follows it. The approach that ends the song has no
    // successor, so the loop stops before it.
    if (events[i].role != BassRole::Approach || events[i + 1].role != BassRole::Root) continue;
    ++approaches;
    const int step = std::abs(int(events[i].pitch) - int(events[i + 1].pitch));
    EXPECT_EQ(step, 1) << i;
  }
  // Four chords have three changes. Fixing the count also keeps the test from passing when the
  // loop finds no approach.
  EXPECT_EQ(approaches, 3u);
}

TEST(BassScore, WalkingApproachesComeFromTheSideOfThePreviousNote) {
  // C walks C2 E2 G2 and then approaches D2 (38): from the G2 above it the
  // approach is D#2 (39), although the line's own approach B1 (35) lies
  // nearer to C#2.
  const sequencer::Song song = make_song({"C", "D"}, {4, 4}, 120.0f, 1, true);
  GenerationOptions options;
  options.humanize = 0.0f;
  const auto events = compose(song, make_style(3), options).value();
  // Four notes of the C bar and the root of the D bar are read by index below.
  ASSERT_GE(events.size(), 5u);
  EXPECT_EQ(events[2].pitch, 43);
  EXPECT_EQ(events[3].role, BassRole::Approach);
  // The note before, 43, lies above the root 38, hence 38 + 1. Judged from the line's own 35 the
  // result would be 37.
  EXPECT_EQ(events[3].pitch, 39);
  EXPECT_EQ(events[4].role, BassRole::Root);
  EXPECT_EQ(events[4].pitch, 38);
}

TEST(BassScore, StylesWithRecipesStayMonophonic) {
  const sequencer::Song song = make_song({"Cmaj7", "Am7", "Dm7", "G7"}, {4, 4}, 120.0f, 2, true);
  for (const StyleManifest& style : compatibility_style_manifests()) {
    GenerationOptions options;
    // Level 2 adds pickups between the written notes, which puts the rule against overlaps to a
    // harder test.
    options.bass_embellishment = 2;
    auto events = compose(song, style, options);
    ASSERT_TRUE(events.has_value()) << style.style_id.text << ": " << events.error().display();
    expect_well_formed(song, *events, style.style_id.text);
    for (std::size_t i = 0; i + 1 < events->size(); ++i) {
      const BassEvent& a = (*events)[i];
      const BassEvent& b = (*events)[i + 1];
      // Ghost notes are exempt, whichever of the two places in the pair they take.
      if (a.role == BassRole::GhostNote || b.role == BassRole::GhostNote) continue;
      // The first note must end by the start of the second. If both start on one tick, the first
      // still needs its minimum of one tick: with both at 960 it may end at 961.
      EXPECT_LE(a.start + a.duration, std::max(b.start, a.start + 1))
          << style.style_id.text << " " << i;
    }
    EXPECT_EQ(compose(song, style, options).value(), *events) << style.style_id.text;
  }
}

TEST(BassScore, VariationAndEmbellishmentJoinPlainStyles) {
  const sequencer::Song song = make_song({"C", "F"}, {4, 4}, 120.0f, 1, true);
  StyleManifest style = make_style(0);  // a root on every beat
  style.engine.bass_subdivision = 1;
  GenerationOptions options;
  options.humanize = 0.0f;
  // The offset from the default seed chooses the section's variation; 1 stands for an added fifth
  // at 1.5 beats, tick 1440.
  options.seed = kDefaultGenerationSeed + 1;
  options.bass_embellishment = 2;
  auto events = compose(song, style, options).value();
  // Gives end() when nothing starts on the tick, so an ASSERT_NE has to come before each
  // dereference.
  auto at = [&](std::uint64_t tick) {
    return std::find_if(events.begin(), events.end(),
                        [&](const BassEvent& e) { return e.start == tick; });
  };
  ASSERT_NE(at(1440), events.end());
  EXPECT_EQ(at(1440)->role, BassRole::Fifth);
  // The two pickups of level 2 fall 1.75 and 3.75 beats into the bar, at ticks 1680 and 3600.
  ASSERT_NE(at(1680), events.end());
  ASSERT_NE(at(3600), events.end());
  // The F chord starts at 3840, so this pickup has a next root to lead into.
  EXPECT_EQ(at(3600)->role, BassRole::Approach);
  // With a phrase recipe the variation stays out.
  style.phrase_recipe = PhraseRecipe::Rock;
  // Level 1 drops the pickups but would still let a plain style vary, so a missing fifth at 1440
  // is due to the recipe.
  options.bass_embellishment = 1;
  auto phrased = compose(song, style, options).value();
  EXPECT_TRUE(std::none_of(phrased.begin(), phrased.end(), [](const BassEvent& e) {
    // The position is taken within the bar, so the F bar is checked as well as the C bar.
    return e.start % 3840 == 1440 && e.role == BassRole::Fifth;
  }));
}

TEST(BassScore, PhraseRecipesAnswerTheLine) {
  // Britpop thins the rock eighths to the beats and the last half beat of
  // each bar; what else sounds off the beat are its motif notes.
  const sequencer::Song song = make_song({"C", "G", "Am", "F"}, {4, 4}, 120.0f, 2);
  StyleManifest style = make_style(1);  // rock eighths
  style.phrase_recipe = PhraseRecipe::Britpop;
  GenerationOptions options;
  options.humanize = 0.0f;
  auto events = compose(song, style, options);
  ASSERT_TRUE(events.has_value()) << events.error().display();
  expect_well_formed(song, *events, "britpop");
  std::size_t picked_beats = 0;
  std::size_t motifs = 0;
  for (const BassEvent& e : *events) {
    const bool chord_start = sequencer::chord_holding(song, e.start)->start_tick == e.start;
    const bool on_beat = e.start % 960 == 0;
    // The last 480 ticks of a 3840-tick bar, from 3360 on.
    const bool bar_end = e.start % 3840 >= 3840 - 480;
    // What the thinned pattern keeps lies in one of these three places. An event that gets past
    // the continue must therefore be a motif note and is held to the stricter checks.
    if (chord_start || on_beat || bar_end) {
      if (e.articulation == BassArticulation::Pick) ++picked_beats;
      continue;
    }
    EXPECT_EQ(e.role, BassRole::PassingTone) << e.start;
    EXPECT_EQ(e.articulation, BassArticulation::Finger) << e.start;
    EXPECT_FALSE(e.required) << e.start;
    ++motifs;
  }
  EXPECT_GE(picked_beats, 8u);
  // Without at least one motif note the checks at the end of the loop would never have run.
  EXPECT_GE(motifs, 1u);

  // Without the recipe the eighths stay.
  style.phrase_recipe.reset();
  auto plain = compose(song, style, options);
  ASSERT_TRUE(plain.has_value());
  EXPECT_TRUE(std::any_of(plain->begin(), plain->end(), [](const BassEvent& e) {
    return e.start % 960 == 480 && e.articulation == BassArticulation::Pick;
  }));
}

TEST(BassScore, ComposerFailuresAreBassErrors) {
  sequencer::Song song = make_song({"C"});
  // Changed after the song is built, so that the composer is the one to meet the bad symbol.
  song.chords[0].symbol = "H7";
  auto events = compose(song, make_style(5), GenerationOptions{});
  ASSERT_FALSE(events.has_value());
  EXPECT_TRUE(events.error().is<GenerationError::BassLine>());
  EXPECT_EQ(events.error().display(), "invalid root: H7");

  // The harmonic walk must refuse the chord with the same text as the pattern feel above.
  events = compose(song, make_style(7), GenerationOptions{});
  ASSERT_FALSE(events.has_value());
  EXPECT_EQ(events.error().display(), "invalid root: H7");
}

// The chord is not derived from the start, so an event placed in the second chord has to be given
// c2 by the caller. The role keeps its default until a test sets it.
BassEvent event(std::uint64_t start, std::uint64_t duration, BassArticulation articulation,
                std::uint8_t pitch = 40, std::string chord = "c1") {
  BassEvent e;
  e.chord = std::move(chord);
  e.section = "s1";
  e.start = start;
  e.duration = duration;
  e.pitch = pitch;
  e.articulation = articulation;
  return e;
}

TEST(BassScore, LegatoGapsClose) {
  // 120 BPM at 960 ticks per quarter: 1.92 ticks per millisecond.
  const sequencer::Song song = make_song({"C", "G"}, {4, 4}, 120.0f, 1, true);
  struct Case {
    const char* name;
    BassEvent first;
    BassEvent second;
    float intensity;
    std::uint64_t duration;
  };
  // 8 ms are 15.36 ticks, rounded to 15, so a legato note reaches 945 before a note at 960; 4 ms
  // are 7.68, rounded to 8. The 23 ticks at intensity 0 are about 12 ms. The target only
  // lengthens: 955 stays although 945 is the aim, and an overlap is cut at 960 without a gap. At a
  // chord change the gap closes if the next note starts right on it, so the note from 2880 ends at
  // 3825.
  const std::vector<Case> cases = {
      {"legato rings to 8 ms before", event(0, 500, BassArticulation::Legato),
       event(960, 400, BassArticulation::Finger), 1.0f, 960 - 15},
      {"sustain rings to 4 ms before", event(0, 500, BassArticulation::Sustain),
       event(960, 400, BassArticulation::Finger), 1.0f, 960 - 8},
      {"low intensity leaves more air", event(0, 500, BassArticulation::Legato),
       event(960, 400, BassArticulation::Finger), 0.0f, 960 - 23},
      {"a longer note is never shortened", event(0, 955, BassArticulation::Legato),
       event(960, 400, BassArticulation::Finger), 1.0f, 955},
      {"an overlap is cut at the next note", event(0, 1200, BassArticulation::Legato),
       event(960, 400, BassArticulation::Finger), 1.0f, 960},
      {"plain notes keep their length", event(0, 500, BassArticulation::Finger),
       event(960, 400, BassArticulation::Finger), 1.0f, 500},
      {"no ringing into the next chord", event(0, 500, BassArticulation::Legato),
       event(3840 + 480, 400, BassArticulation::Finger, 43, "c2"), 1.0f, 500},
      {"next note at the chord change still counts", event(2880, 500, BassArticulation::Legato),
       event(3840, 400, BassArticulation::Finger, 43, "c2"), 1.0f, 960 - 15},
  };
  for (const Case& c : cases) {
    std::vector<BassEvent> events = {c.first, c.second};
    GenerationOptions options;
    options.intensity = c.intensity;
    finish_catalog_bass_placement(song, options, events);
    EXPECT_EQ(events[0].duration, c.duration) << c.name;
    // The second note has no follower and must come back unchanged.
    EXPECT_EQ(events[1], c.second) << c.name;
  }
  std::vector<BassEvent> ghosted = {event(0, 500, BassArticulation::Legato),
                                    event(960, 400, BassArticulation::Ghost)};
  // A ghost note is not something to ring towards, so the legato note keeps its 500 ticks.
  ghosted[1].role = BassRole::GhostNote;
  finish_catalog_bass_placement(song, GenerationOptions{}, ghosted);
  EXPECT_EQ(ghosted[0].duration, 500u);
}

TEST(BassScore, PlacementRepairsOverlapsOnlyForRecipeStyles) {
  const sequencer::Song song = make_song({"C"});
  StyleManifest plain = make_style(5);
  // The first note runs 540 ticks into the second.
  std::vector<BassEvent> events = {event(0, 1500, BassArticulation::Finger),
                                   event(960, 400, BassArticulation::Finger)};
  GenerationOptions options;
  options.humanize = 0.0f;
  // Placement works in place, so each call starts from a fresh copy.
  auto placed = events;
  place_bass_events(song, plain.engine, std::nullopt, std::nullopt, options, placed);
  EXPECT_EQ(placed[0].duration, 1500u);
  placed = events;
  // A phrase recipe is enough to turn the repair on, even without a catalog recipe.
  place_bass_events(song, plain.engine, std::nullopt, PhraseRecipe::Pop, options, placed);
  EXPECT_EQ(placed[0].duration, 960u);
  // Ghost notes may overlap.
  placed = events;
  placed[1].role = BassRole::GhostNote;
  place_bass_events(song, plain.engine, std::nullopt, PhraseRecipe::Pop, options, placed);
  EXPECT_EQ(placed[0].duration, 1500u);
}

TEST(BassScore, ClockPlacementKeepsPulsesAndChords) {
  const sequencer::Song song = make_song({"C", "G"}, {4, 4}, 100.0f, 1, true);
  const CatalogClock clock = build_catalog_clock(song).value();
  StyleManifest style = make_style(1);
  style.engine.humanize_scale = 2.0f;
  GenerationOptions options;
  options.humanize = 1.0f;
  std::vector<BassEvent> written;
  for (std::uint64_t tick = 0; tick < 7680; tick += 240) {
    // Sixteenths, 32 in all, each ending 40 ticks before the next. The labels have to switch at
    // 3840, because the loop below looks up the chord again from the placed start.
    written.push_back(event(tick, 200, BassArticulation::Finger, 40, tick < 3840 ? "c1" : "c2"));
  }
  bool moved = false;
  // One seed might happen to move nothing, so movement is collected over four.
  for (std::uint64_t seed = 1; seed <= 4; ++seed) {
    options.seed = seed;
    std::vector<BassEvent> placed = written;
    place_bass_events_on_clock(song, style.engine, BuiltinStyle::ModernPop, std::nullopt, options,
                               placed, clock);
    ASSERT_EQ(placed.size(), written.size());
    for (std::size_t i = 0; i < placed.size(); ++i) {
      const BassEvent& original = written[i];
      const BassEvent& e = placed[i];
      // A note near 3840 must not slip across the chord change, or the lookup would disagree with
      // its label.
      EXPECT_EQ(sequencer::chord_holding(song, e.start)->id, e.chord);
      // Notes written on a pulse stay where they are; the ones between pulses may move.
      if (original.start % clock.pulse == 0) {
        EXPECT_EQ(e.start, original.start);
      }
      moved = moved || e.start != original.start;
      if (i + 1 < placed.size()) {
        // Shifts can use up the 40 ticks of room, so a note may touch the next start but not pass
        // it.
        EXPECT_LE(e.start + e.duration, placed[i + 1].start);
      }
    }
  }
  EXPECT_TRUE(moved);
}

}  // namespace
}  // namespace velloran::arranger
