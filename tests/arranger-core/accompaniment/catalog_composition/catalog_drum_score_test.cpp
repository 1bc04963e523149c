/*
 * Checks the drum part stage by stage, from the hits of one bar to finished events. The stages
 * share a hit map keyed by tick and voice: lay_catalog_drum_bar and place_catalog_pickup write to
 * it, and score_catalog_drum_hits turns it into DrumEvents. compose_catalog_drum_score is checked
 * as a whole, from song to sorted events, and humanize_catalog_drums then edits an event list in
 * place. Several tests fill the map or the event list by hand to try one stage alone. A clock is
 * built after the song's length is final, because its bar count depends on it.
 */
#include "arranger-core/accompaniment/catalog_composition/catalog_drum_score.hpp"

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "arranger-core/accompaniment/catalog_composition/catalog_positions.hpp"
#include "arranger-core/style/assembly/builtin_styles.hpp"

namespace velloran::arranger {
namespace {

using sequencer::Song;

// One bar of 4/4 at 960 ticks per quarter, so it fits only songs made with the default meter and
// resolution.
constexpr std::uint64_t kBar = 3840;

// One chord and one section span the whole song, so each hit inside it has both to refer to.
// Energy 10 scales velocities by 1.00, which keeps section loudness out of the results unless a
// test changes it. The numerator is widened to 64 bits first and the division comes last, so the
// bar length is not cut short early.
Song bars_song(std::uint64_t bars, sequencer::TimeSignature meter = {4, 4}, std::uint16_t quarter = 960) {
  Song song;
  song.time_signature = meter;
  song.ticks_per_quarter = quarter;
  const std::uint64_t bar = std::uint64_t{meter.numerator} * quarter * 4 / meter.denominator;
  song.length_ticks = bars * bar;
  sequencer::SongChord chord;
  chord.id = "c0";
  chord.symbol = "C";
  chord.start_tick = 0;
  chord.length_ticks = song.length_ticks;
  song.chords.push_back(chord);
  sequencer::SongSection section;
  section.id = "verse";
  section.label = "verse";
  section.start_tick = 0;
  section.end_tick = song.length_ticks;
  section.energy = 10;
  song.sections.push_back(section);
  return song;
}

// The enumerator's value is the index into the manifest table, so the enum and the table must keep
// the same order.
const StyleEngineSettings& engine_of(BuiltinStyle style) {
  return builtin_style_manifests()[static_cast<std::size_t>(style)].engine;
}

// Leaves the other options, the seed among them, at their defaults.
GenerationOptions controls_with(std::uint8_t drum_mode, std::uint8_t ghost_snare = 0) {
  GenerationOptions controls;
  controls.drum_mode = drum_mode;
  controls.ghost_snare = ghost_snare;
  return controls;
}

CatalogClock clock_of(const Song& song) {
  auto clock = build_catalog_clock(song);
  // ASSERT macros return without a value and cannot be used in a function that returns one.
  // ADD_FAILURE records the error, and the empty clock below lets the caller go on.
  if (!clock.has_value()) ADD_FAILURE() << clock.error().display();
  return clock.value_or(CatalogClock{});
}

// Ticks of every hit of `voice` in the map.
std::vector<std::uint64_t> ticks_of(const CatalogHitMap& hits, std::uint8_t voice) {
  // Nothing is sorted here: the ticks come out in the map's own order, and the expected lists are
  // written in ascending ticks to match.
  std::vector<std::uint64_t> ticks;
  for (const auto& [key, word] : hits) {
    if (key.voice == voice) ticks.push_back(key.tick);
  }
  return ticks;
}

// Includes 0 and leaves out end, so every(960, 3840) gives 0, 960, 1920 and 2880. A step of 0
// would never finish.
std::vector<std::uint64_t> every(std::uint64_t step, std::uint64_t end) {
  std::vector<std::uint64_t> ticks;
  for (std::uint64_t t = 0; t < end; t += step) ticks.push_back(t);
  return ticks;
}

struct PopLaneCase {
  std::uint8_t drum_mode;
  std::uint64_t hat_spacing;

  // The conversion to int matters: a std::uint8_t would be streamed as a character, not as a
  // number.
  friend void PrintTo(const PopLaneCase& c, std::ostream* os) { *os << "drum mode " << int{c.drum_mode}; }
};

class PopLanes : public ::testing::TestWithParam<PopLaneCase> {};

// The ticks are the recipe's steps at 960 / 8 = 120 ticks each: kick steps 0, 12, 16 and 22, snare
// steps 8 and 24. The drum mode changes the hi-hat alone, from quarters in mode 0 to eighths in
// modes 1 and 2.
TEST_P(PopLanes, LaysTheRecipeOfOneBar) {
  const Song song = bars_song(1);
  CatalogHitMap hits;
  lay_catalog_drum_bar(hits, catalog_recipe_for_style(0), BuiltinStyle::ModernPop, catalog_bar(clock_of(song), 0),
                       song, controls_with(GetParam().drum_mode));
  EXPECT_EQ(ticks_of(hits, drum_voice::kKick), (std::vector<std::uint64_t>{0, 1440, 1920, 2640}));
  EXPECT_EQ(ticks_of(hits, drum_voice::kSnare), (std::vector<std::uint64_t>{960, 2880}));
  EXPECT_EQ(ticks_of(hits, drum_voice::kClosedHiHat), every(GetParam().hat_spacing, kBar));
  for (const auto& [key, word] : hits) {
    // Kick and snare carry the groove; the hi-hat keeps plain time.
    EXPECT_EQ(catalog_hit_accent(word), key.voice != drum_voice::kClosedHiHat) << key.tick;
    EXPECT_FALSE(catalog_hit_pickup(word));
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, PopLanes, ::testing::Values(PopLaneCase{0, 960}, PopLaneCase{1, 480}, PopLaneCase{2, 480}));

TEST(CatalogDrumBar, DropsHitsAtOrAfterTheSongEnd) {
  Song song = bars_song(1);
  // The song now ends halfway through its only bar, yet the clock counts a started bar as whole
  // and still gives one of 3840 ticks. The kick at 1920 falls exactly on the end and is dropped,
  // like the kick at 2640 and the snare at 2880.
  song.length_ticks = 1920;
  CatalogHitMap hits;
  lay_catalog_drum_bar(hits, catalog_recipe_for_style(0), BuiltinStyle::ModernPop, catalog_bar(clock_of(song), 0),
                       song, controls_with(1));
  EXPECT_EQ(ticks_of(hits, drum_voice::kKick), (std::vector<std::uint64_t>{0, 1440}));
  EXPECT_EQ(ticks_of(hits, drum_voice::kSnare), (std::vector<std::uint64_t>{960}));
}

// The ticks in existing and ghosts both count from the start of the bar, so one case reads the
// same for any ordinal.
struct GhostCase {
  const char* name;
  BuiltinStyle style;
  std::uint8_t drum_mode;
  std::uint8_t ghost_snare;
  std::uint64_t ordinal;
  std::vector<CatalogHitKey> existing;
  std::vector<std::uint64_t> ghosts;  // in-bar ticks of ghost snares

  friend void PrintTo(const GhostCase& c, std::ostream* os) { *os << c.name; }
};

class CatalogGhostSnares : public ::testing::TestWithParam<GhostCase> {};

TEST_P(CatalogGhostSnares, LaysGhostsOnlyWhereTheyFit) {
  const GhostCase& c = GetParam();
  const Song song = bars_song(4);
  const CatalogBar bar = catalog_bar(clock_of(song), c.ordinal);
  CatalogHitMap hits;
  for (const CatalogHitKey& key : c.existing) {
    // The hits already there carry articulation 0, so the count below cannot take them for ghosts.
    hits.emplace(CatalogHitKey{bar.start + key.tick, key.voice}, catalog_hit_word(key.voice, 0, false, false));
  }
  lay_catalog_drum_bar(hits, catalog_recipe_for_style(static_cast<std::uint8_t>(c.style)), c.style, bar, song,
                       controls_with(c.drum_mode, c.ghost_snare));
  std::vector<std::uint64_t> ghosts;
  for (const auto& [key, word] : hits) {
    if (key.voice == drum_voice::kSnare && catalog_hit_articulation(word) == drum_articulation::kGhost) {
      ghosts.push_back(key.tick - bar.start);
    }
  }
  EXPECT_EQ(ghosts, c.ghosts);
}

// Pop's ghosts sit at step 6 or 14, by even or odd ordinal, and at step 22. A snare at 1800, one
// step after 1680, keeps that ghost out. One other drum on the tick does no harm, as the ghost at
// 2640 shares it with the kick; two drums do block it. Funk's extras come from its recipe, so they
// appear with ghost_snare at 0 but need a drum mode above 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, CatalogGhostSnares,
    ::testing::Values(
        GhostCase{"even bar", BuiltinStyle::ModernPop, 1, 1, 0, {}, {720, 2640}},
        GhostCase{"odd bar", BuiltinStyle::ModernPop, 1, 1, 1, {}, {1680, 2640}},
        GhostCase{"ghosts off", BuiltinStyle::ModernPop, 1, 0, 0, {}, {}},
        GhostCase{"a snare within a step", BuiltinStyle::ModernPop, 1, 1, 1, {{1680 + 120, 1}}, {2640}},
        GhostCase{"a tick two drums hold", BuiltinStyle::ModernPop, 1, 1, 0, {{720, 5}, {720, 7}}, {2640}},
        GhostCase{"funk's ghost extras in a sparse part", BuiltinStyle::Funk, 0, 0, 0, {}, {}},
        GhostCase{"funk's ghost extras in a busy part", BuiltinStyle::Funk, 1, 0, 0, {}, {1440, 3360}}));

// Unlike funk, this style keeps its ghost extras in drum mode 0, where the crash on the first tick
// is the bar's only hit. The size is asserted first because the checks after it dereference
// begin().
TEST(CatalogDrumBar, LaysGhostExtrasOfATomFillStyleInASparsePart) {
  const Song song = bars_song(1);
  CatalogHitMap hits;
  lay_catalog_drum_bar(hits, catalog_recipe_for_style(52), BuiltinStyle::Ambient, catalog_bar(clock_of(song), 0),
                       song, controls_with(0));
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits.begin()->first, (CatalogHitKey{0, drum_voice::kCrash}));
  EXPECT_EQ(catalog_hit_articulation(hits.begin()->second), drum_articulation::kGhost);
}

// A pickup tick of 0 stands for no pickup, so no case may expect one on the first tick of the
// song.
struct PickupCase {
  const char* name;
  bool dense;
  std::vector<CatalogHitKey> existing;  // plain hits; voice 1 unless given
  std::uint64_t tick;
  std::vector<CatalogHitKey> expected;  // every hit after placement
  std::uint64_t pickup_tick;            // where the pickup sits; 0 = nowhere

  friend void PrintTo(const PickupCase& c, std::ostream* os) { *os << c.name; }
};

class CatalogPickupPlacement : public ::testing::TestWithParam<PickupCase> {};

TEST_P(CatalogPickupPlacement, MovesAndMakesRoomOnlyInADenseLane) {
  const PickupCase& c = GetParam();
  const Song song = bars_song(2);
  const CatalogBar bar = catalog_bar(clock_of(song), 0);
  CatalogHitMap hits;
  for (const CatalogHitKey& key : c.existing) hits.emplace(key, catalog_hit_word(key.voice, 0, false, false));
  // Only this word has the pickup flag set. That tells a placed pickup from a plain snare on the
  // same key, which the list of keys alone cannot show.
  const CatalogHitWord pickup = catalog_hit_word(drum_voice::kSnare, 0, true, false);
  place_catalog_pickup(hits, bar, song, c.tick, pickup, c.dense);

  std::vector<CatalogHitKey> keys;
  std::uint64_t pickup_tick = 0;
  for (const auto& [key, word] : hits) {
    keys.push_back(key);
    if (catalog_hit_pickup(word)) pickup_tick = key.tick;
  }
  EXPECT_EQ(keys, c.expected);
  EXPECT_EQ(pickup_tick, c.pickup_tick);
}

// A quarter pulse is 240 ticks, so a pickup refused at 960 tries 1200 and then 720. A stroke makes
// way only if it is a snare, off the pulse and close by: 1320 is 120 ticks from 1200 and goes,
// 1500 is 300 away and stays. In the last case 1440 is taken and 960, though free, lies on a
// pulse, so the pickup replaces the stroke at 1200.
INSTANTIATE_TEST_SUITE_P(
    Cases, CatalogPickupPlacement,
    ::testing::Values(
        PickupCase{"sparse lane on a free key", false, {}, 1200, {{1200, 1}}, 1200},
        PickupCase{"sparse lane on a taken key", false, {{960, 1}}, 960, {{960, 1}}, 0},
        PickupCase{"dense lane moves a quarter pulse later", true, {{960, 1}}, 960, {{960, 1}, {1200, 1}}, 1200},
        PickupCase{"dense lane moves earlier when later is taken", true, {{960, 1}, {1200, 1}}, 960,
                   // 960 is on the pulse and 1200 is half a pulse away: nothing makes way.
                   {{720, 1}, {960, 1}, {1200, 1}}, 720},
        PickupCase{"dense lane clears the nearest off-pulse stroke", true, {{1320, 1}, {1500, 1}}, 1200,
                   {{1200, 1}, {1500, 1}}, 1200},
        PickupCase{"dense lane leaves other drums alone", true, {{1320, 2}}, 1200, {{1200, 1}, {1320, 2}}, 1200},
        PickupCase{"a taken key with nowhere to go replaces its off-pulse stroke", true, {{1200, 1}, {1440, 1}},
                   1200, {{1200, 1}, {1440, 1}}, 1200}));

// Bars whose drum part holds a pickup (a ghost snare in pop's sparse lane).
std::set<std::uint64_t> pickup_bars(const std::vector<DrumEvent>& events) {
  // A set, so a bar with two pickups is listed once; how many it holds is counted separately.
  std::set<std::uint64_t> bars;
  for (const DrumEvent& e : events) {
    if (e.voice == drum_voice::kSnare && e.articulation == drum_articulation::kGhost) bars.insert(e.start / kBar);
  }
  return bars;
}

struct PickupBarsCase {
  std::uint8_t drum_mode;
  std::set<std::uint64_t> bars;
  std::size_t per_bar;

  friend void PrintTo(const PickupBarsCase& c, std::ostream* os) { *os << "drum mode " << int{c.drum_mode}; }
};

class CatalogPickupBars : public ::testing::TestWithParam<PickupBarsCase> {};

// With nine bars, mode 0 puts a pickup in every fourth bar (3 and 7), mode 1 in every second, and
// both add the final bar 8. Mode 2 plays two in each bar. ghost_snare stays 0 here, so it adds no
// ghosts to the count.
TEST_P(CatalogPickupBars, FollowTheDrumMode) {
  const PickupBarsCase& c = GetParam();
  const Song song = bars_song(9);
  const auto events = compose_catalog_drum_score(song, engine_of(BuiltinStyle::ModernPop), BuiltinStyle::ModernPop,
                                                 controls_with(c.drum_mode), clock_of(song));
  ASSERT_TRUE(events.has_value()) << events.error().display();
  EXPECT_EQ(pickup_bars(*events), c.bars);
  for (std::uint64_t bar : c.bars) {
    const auto count = std::count_if(events->begin(), events->end(), [&](const DrumEvent& e) {
      // Counts ghosts of any drum, not just snares, so a stray ghost on another voice in these
      // bars would also break the expected number.
      return e.start / kBar == bar && e.articulation == drum_articulation::kGhost;
    });
    EXPECT_EQ(static_cast<std::size_t>(count), c.per_bar) << "bar " << bar;
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, CatalogPickupBars,
                         ::testing::Values(PickupBarsCase{0, {3, 7, 8}, 1}, PickupBarsCase{1, {1, 3, 5, 7, 8}, 1},
                                           PickupBarsCase{2, {0, 1, 2, 3, 4, 5, 6, 7, 8}, 2}));

// In a song of four bars, bar 3 is the only one with a pickup in drum mode 0. The expected tick is
// worked out from the same default seed that the composer gets, at 120 ticks a step, so the check
// holds whatever that seed is.
TEST(CatalogPickups, UseTheSeededStepsOfTheirBarGroup) {
  const Song song = bars_song(4);
  const GenerationOptions controls = controls_with(0);
  const auto events = compose_catalog_drum_score(song, engine_of(BuiltinStyle::ModernPop), BuiltinStyle::ModernPop,
                                                 controls, clock_of(song));
  ASSERT_TRUE(events.has_value());
  const CatalogStepPair steps = seeded_step_pair(controls.seed, 0, 1);
  std::vector<std::uint64_t> ghosts;
  for (const DrumEvent& e : *events) {
    if (e.articulation == drum_articulation::kGhost) ghosts.push_back(e.start);
  }
  EXPECT_EQ(ghosts, (std::vector<std::uint64_t>{3 * kBar + steps.first * 120u}));
}

struct ScoreCase {
  const char* name;
  BuiltinStyle style;
  CatalogHitWord word;
  float intensity;
  std::uint8_t energy;
  std::uint8_t velocity;
  std::uint64_t duration;

  friend void PrintTo(const ScoreCase& c, std::ostream* os) { *os << c.name; }
};

class CatalogDrumScoring : public ::testing::TestWithParam<ScoreCase> {};

TEST_P(CatalogDrumScoring, GivesEachHitItsVelocityAndLength) {
  const ScoreCase& c = GetParam();
  Song song = bars_song(2);
  song.sections[0].energy = c.energy;
  // A copy, because the shared manifest is const. The three settings below are fixed so that each
  // expected velocity depends on the case and not on how the built-in style is tuned.
  StyleEngineSettings engine = engine_of(c.style);
  engine.drum_intensity = 1.0f;
  engine.drum_feel = 0;  // accent spread 0.20, length factor 0.16
  engine.groove_feel = rhythm::GrooveFeel::none();
  GenerationOptions controls;
  controls.intensity = c.intensity;
  CatalogHitMap hits;
  // The voice is held in both the key and the word, so the key takes it from the word to keep them
  // in agreement. Tick 1200 is a quarter pulse after the beat and, with no groove, must come back
  // unchanged.
  hits.emplace(CatalogHitKey{1200, catalog_hit_voice(c.word)}, c.word);
  const auto events = score_catalog_drum_hits(hits, song, engine, clock_of(song), c.style,
                                              catalog_recipe_for_style(static_cast<std::uint8_t>(c.style)), controls);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].velocity, c.velocity);
  EXPECT_EQ(events[0].duration, c.duration);
  EXPECT_EQ(events[0].start, 1200u);
  EXPECT_EQ(events[0].accent, catalog_hit_accent(c.word));
  EXPECT_EQ(events[0].articulation, catalog_hit_articulation(c.word));
  EXPECT_EQ(events[0].chord_id, std::optional<std::string>("c0"));
  EXPECT_EQ(events[0].section_id, "verse");
  EXPECT_FALSE(events[0].fill);
}

// The arguments are voice, articulation, pickup flag and accent flag, in that order.
constexpr CatalogHitWord kAccentKick = catalog_hit_word(0, 0, false, true);
constexpr CatalogHitWord kPlainHat = catalog_hit_word(2, 0, false, false);
constexpr CatalogHitWord kGhostSnare = catalog_hit_word(1, 1, false, false);

// For the accented kick, 102 * (1 + 0.20 / 2) = 112.2, which gives 112. A length of 120 is one
// step, an eighth of the 960-tick pulse, and only the ride rings for 480. The ghost snare and the
// ghost pickup both end at 44, so the pickup flag takes nothing more from a hit that is already a
// ghost.
INSTANTIATE_TEST_SUITE_P(
    Hits, CatalogDrumScoring,
    ::testing::Values(
        // 102 at full intensity: accents gain spread / 2, plain hits lose a quarter of it.
        ScoreCase{"accented kick", BuiltinStyle::ModernPop, kAccentKick, 1.0f, 10, 112, 120},
        ScoreCase{"plain hi-hat", BuiltinStyle::ModernPop, kPlainHat, 1.0f, 10, 59, 120},
        ScoreCase{"ghost snare", BuiltinStyle::ModernPop, kGhostSnare, 1.0f, 10, 44, 120},
        ScoreCase{"ghost pickup is not lowered twice", BuiltinStyle::ModernPop, catalog_hit_word(1, 1, true, false),
                  1.0f, 10, 44, 120},
        ScoreCase{"plain pickup", BuiltinStyle::ModernPop, catalog_hit_word(1, 0, true, false), 1.0f, 10, 72, 120},
        ScoreCase{"ride rings half a pulse", BuiltinStyle::ModernPop, catalog_hit_word(5, 0, false, false), 1.0f, 10,
                  63, 480},
        ScoreCase{"tom", BuiltinStyle::ModernPop, catalog_hit_word(7, 0, false, true), 1.0f, 10, 86, 120},
        ScoreCase{"brushed jazz kick", BuiltinStyle::Swing, kAccentKick, 1.0f, 10, 51, 120},
        ScoreCase{"tom-fill style snare", BuiltinStyle::Bluegrass, catalog_hit_word(1, 0, false, true), 1.0f, 10, 77,
                  120},
        ScoreCase{"quiet section", BuiltinStyle::ModernPop, kAccentKick, 1.0f, 0, 88, 120},
        // Half intensity: no spread, 0.4 + 0.6 √0.5 of the level, 92 % of the step.
        ScoreCase{"half intensity", BuiltinStyle::ModernPop, kAccentKick, 0.5f, 10, 84, 110}));

TEST(CatalogDrumScoring, KeepsHitsInsideTheSong) {
  Song song = bars_song(1);
  StyleEngineSettings engine = engine_of(BuiltinStyle::ModernPop);
  CatalogHitMap hits;
  // A ride would ring for 480 ticks, but only 30 are left before the song ends, so its length is
  // cut while its start stays put.
  hits.emplace(CatalogHitKey{kBar - 30, drum_voice::kRide}, catalog_hit_word(drum_voice::kRide, 0, false, false));
  const auto events = score_catalog_drum_hits(hits, song, engine, clock_of(song), BuiltinStyle::ModernPop,
                                              catalog_recipe_for_style(0), GenerationOptions{});
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].start, kBar - 30);
  EXPECT_EQ(events[0].duration, 30u);
}

TEST(CatalogDrumScore, RefusesMoreHitsThanItCanScore) {
  // Thrash metal lays 26 hits a bar; 10100 bars of 96 ticks pass the limit.
  Song song = bars_song(10100, {4, 4}, 24);
  // Filled by hand because build_catalog_clock refuses more than 4096 bars and would fail before
  // the note limit is reached. The values match the song: four quarters of 24 ticks make a bar of
  // 96. At 26 hits a bar, 10100 bars give 262600 hits, above the limit of 262144.
  CatalogClock clock;
  clock.bar_length = 96;
  clock.pulse = 24;
  clock.bar_count = 10100;
  const auto events = compose_catalog_drum_score(song, engine_of(BuiltinStyle::ThrashMetal),
                                                 BuiltinStyle::ThrashMetal, controls_with(1), clock);
  ASSERT_FALSE(events.has_value());
  EXPECT_EQ(events.error().display(), "invalid generation options: catalog composition supports at most 262144 drum notes");
}

TEST(CatalogDrumScore, IsNormalisedAndSorted) {
  const Song song = bars_song(8);
  const auto events = compose_catalog_drum_score(song, engine_of(BuiltinStyle::Funk), BuiltinStyle::Funk,
                                                 controls_with(2, 1), clock_of(song));
  ASSERT_TRUE(events.has_value());
  // Without this an empty result would pass, since both loops below would have nothing to check.
  ASSERT_FALSE(events->empty());
  // Starts at 1 because each event is compared with the one before it. Equal starts are allowed
  // for different drums, but neighbours on the same tick must not share a voice.
  for (std::size_t i = 1; i < events->size(); ++i) {
    const DrumEvent& a = (*events)[i - 1];
    const DrumEvent& b = (*events)[i];
    EXPECT_LE(a.start, b.start);
    if (a.start == b.start) {
      EXPECT_NE(a.voice, b.voice) << a.start;
    }
  }
  for (const DrumEvent& e : *events) {
    EXPECT_LE(e.start + e.duration, song.length_ticks);
    EXPECT_GE(e.velocity, 1);
    EXPECT_LE(e.velocity, 127);
  }
}

TEST(CatalogHumanizedOnset, StaysInsideItsBarChordAndSection) {
  Song song = bars_song(2);
  // The chords meet at tick 4840, inside the second bar, so in that bar the chord edges limit the
  // movement as well as the bar lines.
  song.chords[0].length_ticks = kBar + 1000;
  sequencer::SongChord second = song.chords[0];
  second.id = "c1";
  second.start_tick = kBar + 1000;
  second.length_ticks = kBar - 1000;
  song.chords.push_back(second);
  const CatalogClock clock = clock_of(song);
  // A spread far wider than any window: a tick that moves at all ends at an edge.
  PerformanceTouch touch{rhythm::Humanize{7, 1.0, 1.0e6}};
  // Each set holds the edges where a moved tick may end, the last one being the final tick inside
  // the window. For tick 4940 the bar is 3840 to 7679 and the chord 4840 to 7679, so their overlap
  // is 4840 to 7679. Two edges are listed because the shift may go either way.
  struct Case {
    std::uint64_t tick;
    std::set<std::uint64_t> allowed;
  };
  const std::vector<Case> cases = {
      {960, {960}},                   // on the pulse
      {kBar + 1000, {kBar + 1000}},   // a chord start
      {300, {0, kBar - 1}},           // moves to an edge of its bar
      {kBar + 1100, {kBar + 1000, 2 * kBar - 1}},  // kept inside the second chord
      {kBar + 700, {kBar, kBar + 999}},            // kept inside the first chord's end
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(c.allowed.contains(catalog_humanized_onset(clock, song, touch, c.tick))) << c.tick;
  }
}

TEST(CatalogHumanizedOnset, LeavesTicksOfAShortWindowInPlace) {
  Song song = bars_song(1);
  song.chords[0].length_ticks = 2000;
  sequencer::SongChord last = song.chords[0];
  last.id = "c1";
  last.start_tick = 2000;
  // The chord covers 2000 to 2199, while a sixteenth is 240 ticks. Tick 2100 is neither on a pulse
  // nor on a chord start, so the narrow window is what keeps it in place.
  last.length_ticks = 200;  // shorter than a sixteenth
  song.chords.push_back(last);
  PerformanceTouch touch{rhythm::Humanize{7, 1.0, 1.0e6}};
  EXPECT_EQ(catalog_humanized_onset(clock_of(song), song, touch, 2100), 2100u);
}

TEST(HumanizeCatalogDrums, EndsFillsWithTheirSectionAndSortsTheHits) {
  Song song = bars_song(2);
  // Splits the song into two sections at tick 3840, so that the end of a section and the end of
  // the song are different limits.
  song.sections[0].end_tick = kBar;
  sequencer::SongSection chorus = song.sections[0];
  chorus.id = "chorus";
  chorus.start_tick = kBar;
  chorus.end_tick = 2 * kBar;
  song.sections.push_back(chorus);
  GenerationOptions controls;
  // With no humanizing the starts stay where they are, which leaves only the sorting and the
  // trimming of lengths to see.
  controls.humanize = 0.0f;
  std::vector<DrumEvent> events(3);
  // The fill would run to 8000 but is cut at its section's end, to 3840 - 3000 = 840. The plain
  // hit at 960 may cross into the chorus and is cut only at the song's end, to 7680 - 960 = 6720.
  // The list is out of order on purpose, so the results below have different indexes from the
  // inputs.
  events[0].start = 3000;
  events[0].duration = 5000;
  events[0].fill = true;
  events[1].start = 960;
  events[1].duration = 9000;
  events[2].start = 4000;
  events[2].duration = 60;
  humanize_catalog_drums(song, engine_of(BuiltinStyle::ModernPop), controls, events, clock_of(song));
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].start, 960u);
  EXPECT_EQ(events[0].duration, 2 * kBar - 960);
  EXPECT_EQ(events[1].start, 3000u);
  EXPECT_EQ(events[1].duration, kBar - 3000);
  EXPECT_EQ(events[2].duration, 60u);
}

}  // namespace
}  // namespace velloran::arranger
