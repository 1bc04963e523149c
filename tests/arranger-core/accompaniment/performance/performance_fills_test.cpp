/*
 * Checks how drum fills are planned, for a single fill window and for a whole section. Small
 * helpers build a sixteen-bar song, engine settings and options; a wrapper runs the planner and
 * hands back the drum events, whose starts, voices, lengths or velocities are compared with exact
 * numbers. Voice choices are drawn from the seed and the fill's end tick, so tests get variety by
 * moving either one and repeatability by keeping both. The catalog template banks are also queried
 * directly, and the planner's output is then compared with what the bank returned.
 */
#include "arranger-core/accompaniment/performance/performance_fills.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace velloran::arranger {

// Stays outside the unnamed namespace below, because GoogleTest finds PrintTo by
// argument-dependent lookup, which does not look into unnamed namespaces nested in the type's own.
// An accented 0.78 stroke on voice 1 prints as "0.78/1 A"; fmt writes the 8-bit voice as a number,
// where a plain stream would write a character.
inline void PrintTo(const FillStroke& s, std::ostream* os) {
  *os << fmt::format("{}/{}{}{}", s.velocity, s.voice, s.accent ? " A" : "", s.ghost ? " g" : "");
}

namespace {

using sequencer::Song;
using sequencer::SongChord;
using sequencer::SongSection;

// Four quarters of 960 ticks. The expected starts below rest on this: a fill ending at 4 * 3840 =
// 15360 begins a quarter earlier at 14400, and its four slots fall at 14400, 14640, 14880 and
// 15120.
constexpr std::uint64_t kBar = 3840;
constexpr std::uint64_t kFourBars = 4 * kBar;
// Feel numbers are passed to the engine as they are. They decide more than the template: the tests
// expect a level factor of 1.05 for metal and 0.82 for country, and three slots instead of four
// for jazz swing.
constexpr std::uint8_t kMetal = 4;      // metal_double_kick
constexpr std::uint8_t kJazzSwing = 9;  // jazz_swing
constexpr std::uint8_t kCountry = 8;    // country_train

// The parts of a drum hit the planner decides.
struct Hit {
  // The order of these fields matters, since expected hits are written as bare brace lists. Voice
  // and articulation have the same type, so swapping them would still compile.
  std::uint64_t start;
  std::uint64_t duration;
  std::uint8_t voice;
  std::uint8_t articulation;
  bool accent;
  std::uint8_t velocity;

  // Compares every field, so one EXPECT_EQ on two lists checks timing, sound and loudness
  // together.
  friend bool operator==(const Hit&, const Hit&) = default;
  friend void PrintTo(const Hit& h, std::ostream* os) {
    *os << fmt::format("{{start {} duration {} voice {} art {} accent {} velocity {}}}", h.start, h.duration,
                       h.voice, h.articulation, h.accent, h.velocity);
  }
};

// Leaves out the chord, section, energy and fill flag, which tests that care about them read from
// the event itself. The list order is kept, so a comparison also checks the order in which the
// planner wrote the strokes.
std::vector<Hit> hits_of(const std::vector<DrumEvent>& events) {
  std::vector<Hit> out;
  for (const DrumEvent& e : events)
    out.push_back({e.start, e.duration, e.voice, e.articulation, e.accent, e.velocity});
  return out;
}

// Keeps list order and does not sort by time. That lets a test see that fill strokes come after
// the groove hits that were kept, even where their ticks are earlier.
std::vector<std::uint64_t> starts_of(const std::vector<DrumEvent>& events) {
  std::vector<std::uint64_t> out;
  for (const DrumEvent& e : events) out.push_back(e.start);
  return out;
}

std::vector<std::uint8_t> voices_of(const std::vector<DrumEvent>& events) {
  std::vector<std::uint8_t> out;
  for (const DrumEvent& e : events) out.push_back(e.voice);
  return out;
}

// Sixteen bars of 4/4 at 960 in one section, two chords of eight bars.
Song sixteen_bars(std::uint8_t energy = 10) {
  // The default energy of 10 leaves the velocity unscaled, which the worked numbers below count
  // on; energy 0 would multiply it by 0.78. One section spans the whole song, so fill windows can
  // move through it without meeting a section edge.
  Song song;
  song.ticks_per_quarter = 960;
  song.length_ticks = 16 * kBar;
  song.sections = {SongSection{.id = "verse",
                               .label = "Verse",
                               .start_tick = 0,
                               .end_tick = 16 * kBar,
                               .weight = 1.0f,
                               .energy = energy}};
  // The chord changes at bar 8, tick 30720, which gives the chord test a boundary that is also a
  // place where a fill can end.
  song.chords = {
      SongChord{.id = "c1", .symbol = "C", .source = "user", .start_tick = 0, .length_ticks = 8 * kBar},
      SongChord{
          .id = "c2", .symbol = "G", .source = "user", .start_tick = 8 * kBar, .length_ticks = 8 * kBar}};
  return song;
}

StyleEngineSettings engine_of(std::uint8_t feel, rhythm::GrooveFeel groove = rhythm::GrooveFeel::straight(),
                              float fill_density = 1.0f) {
  // With drum intensity at 1 the feel's own factor is the only thing scaling the template level. A
  // fill density of 1 allows all four strokes, and a probability of 1 takes chance out of whether
  // a scheduled fill happens.
  StyleEngineSettings engine;
  engine.groove_feel = groove;
  engine.drum_intensity = 1.0f;
  engine.fill_density = fill_density;
  engine.fill_probability = 1.0f;
  engine.drum_feel = feel;
  return engine;
}

GenerationOptions options_of(float fill_level, float intensity = 0.5f,
                             std::uint64_t seed = kDefaultGenerationSeed) {
  // The intensity default of 0.5 gives the velocity factor 0.4 + 0.6 * sqrt(0.5) = 0.82426 found
  // in many expected values. The default seed is fixed, so drawn voices are the same on each run.
  GenerationOptions options;
  options.fill_level = fill_level;
  options.intensity = intensity;
  options.seed = seed;
  return options;
}

// A fill ending at bar 4 of the sixteen-bar song, a quarter note long.
std::vector<DrumEvent> plan_one(const Song& song, const StyleEngineSettings& engine,
                                const GenerationOptions& options,
                                std::optional<BuiltinStyle> catalog = std::nullopt,
                                std::optional<PhraseRecipe> phrase = std::nullopt,
                                std::vector<DrumEvent> events = {}, std::uint64_t end = kFourBars,
                                const CatalogClock* clock = nullptr) {
  // The planner edits the list in place, and taking it by value gives each call its own copy, so a
  // test can still compare with the groove it passed in. The 960 is the longest length the fill
  // may have; the window is cut shorter when the section starts later than end - 960.
  plan_performance_fills(song, engine, catalog, phrase, options, events, {song.sections[0], end, 960}, clock);
  return events;
}

TEST(PerformanceFills, LowFillLevelPlaysOnlyTheFinalAccentedSlot) {
  // Level 0.01 asks for far less than one stroke, yet one is still played, and it is the last slot
  // that survives because that stroke leads into the next bar.
  const Song song = sixteen_bars();
  const auto events = plan_one(song, engine_of(kMetal), options_of(0.01f));
  // Must be an ASSERT, as the code below indexes the first event and would read past an empty list
  // if the test went on.
  ASSERT_EQ(events.size(), 1u);
  // Slot 3 of four over the last quarter: 0.90 on the low tom, accented.
  // Velocity: round(0.90 * 1.05 * 127) = 120, times 0.4 + 0.6 * sqrt(0.5);
  // length: 180 ticks shortened by 0.16 * (1 - 0.5).
  EXPECT_EQ(hits_of(events), (std::vector<Hit>{{15120, 166, 7, 2, true, 99}}));
  const DrumEvent& stroke = events[0];
  EXPECT_TRUE(stroke.fill);
  EXPECT_EQ(stroke.chord_id, std::optional<std::string>("c1"));
  EXPECT_EQ(stroke.section_id, "verse");
  EXPECT_EQ(stroke.energy, 10);
}

struct FullFillCase {
  float intensity;
  std::vector<Hit> expected;

  // GoogleTest prints the parameter with each case; without this overload it would dump the raw
  // bytes of the struct.
  friend void PrintTo(const FullFillCase& c, std::ostream* os) { *os << "intensity " << c.intensity; }
};

class FullMetalFill : public ::testing::TestWithParam<FullFillCase> {};

TEST_P(FullMetalFill, PlaysTheWholeTemplateShapedByIntensity) {
  const FullFillCase& c = GetParam();
  // Fill level 1 and density 1 keep all four slots, so intensity alone makes the difference
  // between the cases.
  const auto events = plan_one(sixteen_bars(), engine_of(kMetal), options_of(1.0f, c.intensity));
  EXPECT_EQ(hits_of(events), c.expected);
}

// The final accent shows the ceiling: 120 * 1.11 is about 133 and is held at 127, the highest MIDI
// velocity. The opening accent stays below it, with 107 * 1.11 = 119. Intensity 1 also keeps the
// full 180 ticks, three quarters of a 240-tick slot.
INSTANTIATE_TEST_SUITE_P(Intensities, FullMetalFill,
                         ::testing::Values(
                             // At 0.5 accents do not stand out and strokes keep 92 % of their
                             // three-quarter slot.
                             FullFillCase{0.5f,
                                          {{14400, 166, 1, 2, true, 88},
                                           {14640, 166, 9, 0, false, 82},
                                           {14880, 166, 8, 0, false, 86},
                                           {15120, 166, 7, 2, true, 99}}},
                             // At 1 accents rise by 11 % and the others fall by 5.5 %.
                             FullFillCase{1.0f,
                                          {{14400, 180, 1, 2, true, 119},
                                           {14640, 180, 9, 0, false, 94},
                                           {14880, 180, 8, 0, false, 98},
                                           {15120, 180, 7, 2, true, 127}}}));

struct CountCase {
  float fill_density;
  float fill_level;
  std::vector<std::uint64_t> starts;

  friend void PrintTo(const CountCase& c, std::ostream* os) {
    *os << "density " << c.fill_density << " level " << c.fill_level;
  }
};

class FillStrokeCount : public ::testing::TestWithParam<CountCase> {};

// Strokes are dropped from the front, so a sparse fill still runs up to its end tick. Comparing
// whole lists of starts checks both the number of strokes and which slots were kept.
TEST_P(FillStrokeCount, KeepsTheLastSlotsAndNeverTheOpeningOnesAlone) {
  const CountCase& c = GetParam();
  const auto events =
      plan_one(sixteen_bars(), engine_of(kMetal, rhythm::GrooveFeel::straight(), c.fill_density),
               options_of(c.fill_level));
  EXPECT_EQ(starts_of(events), c.starts);
}

// The counts agree with a cap of 2 + 2 * density multiplied by the level, rounded up and at least
// one. Density 1 at level 0.35 gives 4 * 0.35 = 1.4, so two strokes; density 0.5 at level 1 gives
// a cap of three.
INSTANTIATE_TEST_SUITE_P(Levels, FillStrokeCount,
                         ::testing::Values(
                             // Density 0 caps the fill at two strokes.
                             CountCase{0.0f, 1.0f, {14880, 15120}}, CountCase{0.0f, 0.5f, {15120}},
                             CountCase{1.0f, 0.5f, {14880, 15120}}, CountCase{1.0f, 0.35f, {14880, 15120}},
                             CountCase{1.0f, 0.25f, {15120}}, CountCase{1.0f, 0.75f, {14640, 14880, 15120}},
                             CountCase{0.5f, 1.0f, {14640, 14880, 15120}},
                             // Level 0 still plays the final stroke.
                             CountCase{1.0f, 0.0f, {15120}}));

TEST(PerformanceFills, FullFillsTakeTheGrooveTiming) {
  // Swing 3:1 moves each off-beat position of the beat; ends move too, so
  // the strokes after the middle of the beat get shorter.
  const auto events =
      plan_one(sixteen_bars(), engine_of(kMetal, rhythm::GrooveFeel::swing(3.0f)), options_of(1.0f, 1.0f));
  // Swing 3:1 puts the middle of the 960-tick beat at 720. Offset 240 stretches to 360, 480 moves
  // to 720, and 720 lands at 720 + 240 / 2 = 840.
  EXPECT_EQ(starts_of(events), (std::vector<std::uint64_t>{14400, 14760, 15120, 15240}));
  std::vector<std::uint64_t> durations;
  for (const DrumEvent& e : events) durations.push_back(e.duration);
  // Ends go through the same mapping as starts. The first stroke ends at 180, which becomes 270;
  // the third runs from 480 to 660, which become 720 and 810, leaving 90 ticks.
  EXPECT_EQ(durations, (std::vector<std::uint64_t>{270, 270, 90, 90}));
}

TEST(PerformanceFills, ThreeSlotFeelsFillThreeEvenSlotsWithoutRetiming) {
  // A triplet groove, and the ride swing feel under no groove of its own,
  // divide the quarter into three slots and lose the template's last one.
  for (const StyleEngineSettings& engine :
       {engine_of(kMetal, rhythm::GrooveFeel::triplet()), engine_of(3, rhythm::GrooveFeel::none())}) {
    const auto events = plan_one(sixteen_bars(), engine, options_of(1.0f, 1.0f));
    // Slots are 960 / 3 = 320 ticks apart. Swinging or retiming them again would push them off the
    // triplet grid.
    EXPECT_EQ(starts_of(events), (std::vector<std::uint64_t>{14400, 14720, 15040}));
    ASSERT_EQ(events.size(), 3u);
    // Three quarters of a 320-tick slot, at full length because intensity is 1.
    EXPECT_EQ(events[0].duration, 240u);
  }
  // The low tom, voice 7, belongs to the fourth slot and is the one that goes missing.
  EXPECT_EQ(
      voices_of(plan_one(sixteen_bars(), engine_of(kMetal, rhythm::GrooveFeel::triplet()), options_of(1.0f))),
      (std::vector<std::uint8_t>{1, 9, 8}));
}

TEST(PerformanceFills, ACatalogClockTimesTheStrokesOnItsBars) {
  // A chart bar over the last quarter whose groove pulse is an eighth: the
  // swing now works per eighth note, not per beat.
  CatalogClock clock;
  // The two bars meet at 14400 without a gap and end at 15360, so the second covers exactly the
  // fill window. Only its groove pulse of 480 differs from the beat-long pulse of the first.
  clock.bars = {
      CatalogBar{
          .kind = CatalogBarKind::Chart, .start = 0, .length = 14400, .pulse = 960, .groove_pulse = 960},
      CatalogBar{.kind = CatalogBarKind::Chart,
                 .phase = 120,
                 .start = 14400,
                 .length = 960,
                 .pulse = 960,
                 .ordinal = 3,
                 .groove_pulse = 480}};
  const auto events = plan_one(sixteen_bars(), engine_of(kMetal, rhythm::GrooveFeel::swing(3.0f)),
                               options_of(1.0f, 1.0f), std::nullopt, std::nullopt, {}, kFourBars, &clock);
  // Within each 480-tick pulse swing 3:1 puts the middle at 360. Offset 240 becomes 360, 480 stays
  // because it opens the next pulse, and 720 becomes 480 + 360 = 840.
  EXPECT_EQ(starts_of(events), (std::vector<std::uint64_t>{14400, 14760, 14880, 15240}));
  std::vector<std::uint64_t> durations;
  for (const DrumEvent& e : events) durations.push_back(e.duration);
  EXPECT_EQ(durations, (std::vector<std::uint64_t>{270, 90, 270, 90}));
}

TEST(PerformanceFills, AWindowShorterThanTheLongestFillIsNotRetimed) {
  Song song = sixteen_bars();
  // The section starts at 0 and ends at 600, so the window cannot reach the full 960 ticks back
  // from its end.
  song.sections[0].end_tick = 600;
  // 600 ticks for four slots of 150; swing would have moved the second.
  auto events = plan_one(song, engine_of(kMetal, rhythm::GrooveFeel::swing(3.0f)), options_of(1.0f, 1.0f),
                         std::nullopt, std::nullopt, {}, 600);
  EXPECT_EQ(starts_of(events), (std::vector<std::uint64_t>{0, 150, 300, 450}));

  // Two ticks: two slots of one tick, each stroke one tick long.
  song.sections[0].start_tick = 100;
  // A window needs at least one tick per slot, so two ticks allow only two of the four slots.
  song.sections[0].end_tick = 102;
  events = plan_one(song, engine_of(kMetal), options_of(1.0f, 1.0f), std::nullopt, std::nullopt, {}, 102);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].start, 100u);
  EXPECT_EQ(events[1].start, 101u);
  // Three quarters of a one-tick slot is less than a tick, yet the stroke must not come out with
  // zero length.
  EXPECT_EQ(events[0].duration, 1u);
  EXPECT_EQ(events[1].duration, 1u);
  // The first two slots of the template.
  EXPECT_EQ(voices_of(events), (std::vector<std::uint8_t>{1, 9}));
}

struct JazzSwingCase {
  // Added to the default seed; the window stays the same, so any change of voices comes from the
  // seed alone.
  std::uint64_t seed_offset;
  std::vector<std::uint8_t> voices;

  friend void PrintTo(const JazzSwingCase& c, std::ostream* os) { *os << "default seed + " << c.seed_offset; }
};

class JazzSwingFill : public ::testing::TestWithParam<JazzSwingCase> {};

TEST_P(JazzSwingFill, NeverPlaysAFourthStroke) {
  const JazzSwingCase& c = GetParam();
  const auto events = plan_one(sixteen_bars(), engine_of(kJazzSwing),
                               options_of(1.0f, 1.0f, kDefaultGenerationSeed + c.seed_offset));
  EXPECT_EQ(voices_of(events), c.voices);
  // Three slots of 320 ticks appear although the groove is straight, so here the feel decides the
  // division, not the groove.
  EXPECT_EQ(starts_of(events), (std::vector<std::uint64_t>{14400, 14720, 15040}));
  EXPECT_TRUE(events.back().accent);
}

// Five neighbouring seeds cover both drawn shapes. These voices pin the random draw itself, so a
// change in how seed and end tick are mixed shows up here even if both shapes remain valid.
INSTANTIATE_TEST_SUITE_P(Seeds, JazzSwingFill,
                         ::testing::Values(JazzSwingCase{0, {1, 9, 1}}, JazzSwingCase{1, {1, 9, 1}},
                                           JazzSwingCase{2, {1, 8, 7}}, JazzSwingCase{3, {1, 8, 7}},
                                           JazzSwingCase{4, {1, 9, 1}}));

TEST(PerformanceFills, JazzSwingWithAPhraseRecipeAlsoStopsAtThreeStrokes) {
  for (std::uint64_t end = kFourBars; end <= 4 * kFourBars; end += kFourBars) {
    const auto events = plan_one(sixteen_bars(), engine_of(kJazzSwing), options_of(1.0f, 1.0f), std::nullopt,
                                 PhraseRecipe::Jazz, {}, end);
    EXPECT_EQ(events.size(), 3u);
    // With a phrase recipe only slot 3 carries an accent, and three-stroke fills never reach it.
    // Without a recipe the same feel does accent its last stroke.
    for (const DrumEvent& e : events) EXPECT_FALSE(e.accent);
  }
}

TEST(PerformanceFills, PhraseRecipesDrawTheirSlotVoices) {
  // One set for each slot, holding the voices the recipe may draw there. Voice 1 is possible in
  // each of them.
  const std::vector<std::set<std::uint8_t>> allowed{{1, 9}, {1, 9, 8}, {1, 8, 7}, {1, 7}};
  std::vector<std::set<std::uint8_t>> seen(4);
  for (std::uint64_t bar = 1; bar <= 64; ++bar) {
    const std::uint64_t end = bar * kBar;
    Song song = sixteen_bars();
    // Section and song grow together to 64 bars, so that each of the 64 end ticks lies inside the
    // section.
    song.length_ticks = song.sections[0].end_tick = 64 * kBar;
    const auto events = plan_one(song, engine_of(kMetal), options_of(1.0f, 0.5f, 77), std::nullopt,
                                 PhraseRecipe::Rock, {}, end);
    ASSERT_EQ(events.size(), 4u);
    for (std::size_t k = 0; k < 4; ++k) {
      EXPECT_TRUE(allowed[k].contains(events[k].voice)) << "slot " << k;
      seen[k].insert(events[k].voice);
      EXPECT_EQ(events[k].accent, k == 3);
    }
    // The same seed and end tick draw the same voices.
    EXPECT_EQ(plan_one(song, engine_of(kMetal), options_of(1.0f, 0.5f, 77), std::nullopt, PhraseRecipe::Rock,
                       {}, end),
              events);
  }
  // The loop shows that nothing outside the sets is drawn; equality here adds that each allowed
  // voice turned up at least once in 64 fills.
  EXPECT_EQ(seen, allowed);
}

TEST(PerformanceFills, SoftFeelsGenerateQuieterOpeningAndClosingSlots) {
  // At intensity 0.5 the final velocity is the scaled level times 0.82426:
  // 0.78 -> 99 -> 82 for most feels, 0.66 -> 84 -> 69 for country and
  // jazz_swing; the opening slot 0.48 -> 61 -> 50, or 0.38 -> 48 -> 40.
  StyleEngineSettings engine = engine_of(kMetal);
  // The feel multiplies the intensity by 1.05, so its inverse brings the product back to 1. Then
  // 0.48 * 127 rounds to 61, and 61 * 0.82426 gives 50.
  engine.drum_intensity = 1.0f / 1.05f;  // a base level of exactly the template's
  auto events = plan_one(sixteen_bars(), engine, options_of(1.0f), std::nullopt, PhraseRecipe::Rock);
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].velocity, 50);
  EXPECT_EQ(events[3].velocity, 82);

  engine = engine_of(kCountry);
  // Country's factor is 0.82, so the intensity has to be about 1.22. It must get through without
  // being capped at 1, or the expected 40 and 69 would come out lower.
  engine.drum_intensity = 1.0f / 0.82f;
  events = plan_one(sixteen_bars(), engine, options_of(1.0f), std::nullopt, PhraseRecipe::Country);
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].velocity, 40);
  EXPECT_EQ(events[3].velocity, 69);
}

TEST(PerformanceFills, FeelsWithoutATemplateChooseBetweenTwoByDraw) {
  // Slot 0 is always the accented snare; the rest is toms, or snare,
  // tom and snare.
  const std::vector<std::uint8_t> toms = {1, 9, 8, 7};
  const std::vector<std::uint8_t> snare_tom_snare = {1, 1, 8, 1};
  std::size_t tom_fills = 0;
  std::size_t snare_fills = 0;
  for (std::uint64_t bar = 1; bar <= 16; ++bar) {
    // Moving the end tick changes the draw while the seed stays the same. Feel 1 has neither a
    // catalog style nor a phrase recipe here, so the planner falls back on its two general shapes.
    const auto events =
        plan_one(sixteen_bars(), engine_of(1), options_of(1.0f), std::nullopt, std::nullopt, {}, bar * kBar);
    const std::vector<std::uint8_t> voices = voices_of(events);
    EXPECT_TRUE(voices == toms || voices == snare_tom_snare) << bar;
    tom_fills += voices == toms ? 1 : 0;
    snare_fills += voices == snare_tom_snare ? 1 : 0;
  }
  // Without these counts the test would also pass if the draw always picked the same shape.
  EXPECT_GT(tom_fills, 0u);
  EXPECT_GT(snare_fills, 0u);
}

DrumEvent hit(std::uint64_t start, std::uint8_t voice, std::uint8_t articulation = 0, bool accent = false,
              bool fill = false) {
  // Builds a groove hit that differs from a fill stroke by its fill flag unless the caller sets
  // it. The defaults describe a plain hit, the kind a catalog fill may remove.
  return DrumEvent{.chord_id = std::nullopt,
                   .section_id = "verse",
                   .start = start,
                   .duration = 60,
                   .accent = accent,
                   .fill = fill,
                   .articulation = articulation,
                   .voice = voice,
                   .energy = 10,
                   .velocity = 90};
}

TEST(PerformanceFills, WithoutACatalogRecipeTheFillClearsItsWindow) {
  // The window is half open, from 14400 up to but not including 15360. Hits at 14399 and 15360
  // test the two edges from outside, and 14400 and 15359 from inside.
  const std::vector<DrumEvent> groove{hit(14399, 1), hit(14400, 0), hit(14500, 2), hit(14640, 4),
                                      hit(15000, 1), hit(15359, 6), hit(15360, 5)};
  const auto events =
      plan_one(sixteen_bars(), engine_of(kMetal), options_of(1.0f), std::nullopt, std::nullopt, groove);
  // Kick and hi-hat pedal stay; the hits outside the last quarter stay.
  EXPECT_EQ(starts_of(events),
            (std::vector<std::uint64_t>{14399, 14400, 14640, 15360, 14400, 14640, 14880, 15120}));
  EXPECT_EQ(voices_of(events), (std::vector<std::uint8_t>{1, 0, 4, 5, 1, 9, 8, 7}));
}

TEST(PerformanceFills, ACatalogFillRemovesOnlyPlainCymbalsUnderItsStrokes) {
  // The strokes of this fill start at 14400, 14640, 14880 and 15120. Each hit but the two marked
  // as removed has one property that protects it: a different tick, voice or articulation, an
  // accent or the fill flag.
  const std::vector<DrumEvent> groove{
      hit(14400, 2),                  // plain closed hat under a stroke: removed
      hit(14500, 2),                  // off the stroke ticks: stays
      hit(14640, 3, 0, true),         // accented: stays
      hit(14640, 1),                  // snare groove: stays
      hit(14880, 5, 2),               // accent articulation: stays
      hit(14880, 6),                  // crash: stays
      hit(15120, 5, 0, false, true),  // an earlier fill's ride: stays
      hit(15120, 5, 6),               // choke: stays
      hit(15120, 5),                  // plain ride under a stroke: removed
      hit(15120, 0),                  // kick: stays
  };
  const auto events = plan_one(sixteen_bars(), engine_of(kMetal), options_of(1.0f), BuiltinStyle::ClassicRock,
                               std::nullopt, groove);
  // Ten groove hits less two removed, plus four strokes, make twelve.
  ASSERT_EQ(events.size(), 12u);
  std::vector<DrumEvent> kept(events.begin(), events.begin() + 8);
  // Takes groove entries 1 to 7 and then 9, skipping the plain hat at 0 and the plain ride at 8.
  // Comparing full events also shows that the kept hits were not changed.
  std::vector<DrumEvent> expected_kept(groove.begin() + 1, groove.begin() + 8);
  expected_kept.push_back(groove[9]);
  EXPECT_EQ(kept, expected_kept);
  for (std::size_t i = 8; i < 12; ++i) EXPECT_TRUE(events[i].fill);
}

TEST(PerformanceFills, VelocityFollowsSectionEnergyAndSurvivesNonFiniteLevels) {
  // Energy 0 scales by 0.78: 120 -> 94 -> 77 at intensity 0.5.
  auto events = plan_one(sixteen_bars(0), engine_of(kMetal), options_of(0.01f));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].velocity, 77);
  EXPECT_EQ(events[0].energy, 0);

  StyleEngineSettings broken = engine_of(kMetal);
  // NaN spreads through the velocity product, and converting it to an integer without a check is
  // undefined in C++. The fill must keep its four strokes at velocity 1, since 0 would mean
  // silence.
  broken.drum_intensity = std::numeric_limits<float>::quiet_NaN();
  events = plan_one(sixteen_bars(), broken, options_of(1.0f));
  ASSERT_EQ(events.size(), 4u);
  for (const DrumEvent& e : events) EXPECT_EQ(e.velocity, 1);
}

TEST(PerformanceFills, StrokesTakeTheChordSoundingAtTheirStart) {
  const Song song = sixteen_bars();
  // A fill ending at the chord change lies in the first chord.
  auto events =
      plan_one(song, engine_of(kMetal), options_of(0.01f), std::nullopt, std::nullopt, {}, 8 * kBar);
  // The single stroke starts at 30720 - 240 = 30480, before the change. Looking up the chord at
  // the fill's end tick would wrongly give c2.
  EXPECT_EQ(events[0].chord_id, std::optional<std::string>("c1"));
  events = plan_one(song, engine_of(kMetal), options_of(0.01f), std::nullopt, std::nullopt, {}, 12 * kBar);
  EXPECT_EQ(events[0].chord_id, std::optional<std::string>("c2"));
  Song chordless = song;
  chordless.chords.clear();
  events = plan_one(chordless, engine_of(kMetal), options_of(0.01f));
  // Having no chord is allowed and leaves the field empty.
  EXPECT_EQ(events[0].chord_id, std::nullopt);
}

TEST(PerformanceFillsDeathTest, AnEmptyWindowIsACallerFault) {
  const Song song = sixteen_bars();
  std::vector<DrumEvent> events;
  // End tick 0 equals the section start, so no window is left. The planner aborts instead of
  // returning an empty fill, and the text is matched against what it writes to stderr.
  EXPECT_DEATH(plan_performance_fills(song, engine_of(kMetal), std::nullopt, std::nullopt, options_of(1.0f),
                                      events, {song.sections[0], 0, 960}),
               "nonempty fill");
}

struct BankCase {
  BuiltinStyle style;
  FillTemplate first_variant;  // the bank is known by its variant 0

  friend void PrintTo(const BankCase& c, std::ostream* os) { *os << "style " << static_cast<int>(c.style); }
};

// These three fix the accent and ghost flags, so a template reads as a row of levels and voices.
// None of them sets both flags.
constexpr FillStroke P(float v, std::uint8_t voice) { return {v, voice, false, false}; }
constexpr FillStroke G(float v, std::uint8_t voice) { return {v, voice, false, true}; }
constexpr FillStroke A(float v, std::uint8_t voice) { return {v, voice, true, false}; }

const FillTemplate kFunkSoul{G(0.22f, 1), P(0.40f, 2), G(0.28f, 1), A(0.78f, 1)};
const FillTemplate kJazz{G(0.20f, 1), P(0.40f, 1), P(0.44f, 9), A(0.62f, 1)};
const FillTemplate kCountryBank{G(0.22f, 1), P(0.42f, 1), G(0.26f, 1), A(0.68f, 1)};
const FillTemplate kLatin{P(0.44f, 9), P(0.50f, 8), P(0.58f, 7), A(0.70f, 1)};
const FillTemplate kGroove{G(0.26f, 1), P(0.48f, 1), P(0.60f, 1), A(0.80f, 1)};
const FillTemplate kCinematic{P(0.32f, 9), P(0.40f, 8), P(0.48f, 7), A(0.60f, 7)};
const FillTemplate kDefault{P(0.60f, 1), P(0.64f, 9), P(0.70f, 8), A(0.84f, 7)};

class CatalogFillBank : public ::testing::TestWithParam<BankCase> {};

TEST_P(CatalogFillBank, DrawsAllFourVariantsOfTheStylesBank) {
  const BankCase& c = GetParam();
  // A variant is told apart by its velocities and voices alone; accent and ghost flags are left
  // out of the key.
  std::set<std::vector<float>> variants;
  bool first_seen = false;
  for (std::uint64_t bar = 1; bar <= 64; ++bar) {
    const FillTemplate t = select_catalog_fill(static_cast<std::uint8_t>(c.style), 5, bar * kBar);
    // A second call with the same style, seed and end tick must return the same template, so the
    // choice cannot depend on earlier calls.
    EXPECT_EQ(select_catalog_fill(static_cast<std::uint8_t>(c.style), 5, bar * kBar), t);
    std::vector<float> key;
    for (const auto& slot : t) {
      // Slots are optional, and reading an empty one is undefined, so the test has to stop here if
      // one is missing.
      ASSERT_TRUE(slot.has_value());
      key.push_back(slot->velocity);
      key.push_back(slot->voice);
    }
    variants.insert(key);
    first_seen = first_seen || t == c.first_variant;
  }
  // Exactly four means two things: 64 end ticks were enough to reach each variant, and no draw
  // mixed in a template from another bank.
  EXPECT_EQ(variants.size(), 4u);
  EXPECT_TRUE(first_seen);
}

INSTANTIATE_TEST_SUITE_P(
    Styles, CatalogFillBank,
    ::testing::Values(
        BankCase{BuiltinStyle::Funk, kFunkSoul},
        // Soul and neo-soul are named before their groups.
        BankCase{BuiltinStyle::Soul, kFunkSoul}, BankCase{BuiltinStyle::NeoSoul, kFunkSoul},
        BankCase{BuiltinStyle::JazzFusion, kFunkSoul}, BankCase{BuiltinStyle::Swing, kJazz},
        BankCase{BuiltinStyle::SmoothJazz, kJazz}, BankCase{BuiltinStyle::LatinJazz, kLatin},
        BankCase{BuiltinStyle::BossaNova, kLatin}, BankCase{BuiltinStyle::Reggae, kLatin},
        BankCase{BuiltinStyle::Country, kCountryBank}, BankCase{BuiltinStyle::FolkRock, kCountryBank},
        BankCase{BuiltinStyle::House, kGroove}, BankCase{BuiltinStyle::Trap, kGroove},
        BankCase{BuiltinStyle::Orchestral, kCinematic}, BankCase{BuiltinStyle::World, kCinematic},
        BankCase{BuiltinStyle::ClassicRock, kDefault}, BankCase{BuiltinStyle::TraditionalBlues, kDefault},
        BankCase{BuiltinStyle::HeavyMetal, kDefault}, BankCase{BuiltinStyle::ModernPop, kDefault},
        BankCase{static_cast<BuiltinStyle>(200), kDefault}));

TEST(PerformanceFills, CatalogStylesPlayTheirBankVariant) {
  const Song song = sixteen_bars();
  const auto events = plan_one(song, engine_of(kMetal), options_of(1.0f), BuiltinStyle::Orchestral);
  // Uses the seed that options_of supplies by default and the end tick that plan_one uses by
  // default. If either default changed, this lookup would draw a different variant from the
  // planner's.
  const FillTemplate drawn = select_catalog_fill(static_cast<std::uint8_t>(BuiltinStyle::Orchestral),
                                                 kDefaultGenerationSeed, kFourBars);
  ASSERT_EQ(events.size(), 4u);
  for (std::size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(events[k].voice, drawn[k]->voice);
    EXPECT_EQ(events[k].accent, drawn[k]->accent);
    // Ghost strokes play articulation 1, accents 2 and plain strokes 0.
    EXPECT_EQ(events[k].articulation, drawn[k]->ghost ? 1 : drawn[k]->accent ? 2 : 0);
  }
}

TEST(ScheduleSectionFills, FillsEveryFourBarsAndAtTheSectionEnd) {
  Song song = sixteen_bars();
  // Starting at bar 2 shows that the four-bar steps are counted from the section's start, not from
  // tick 0 of the song.
  const std::uint64_t start = 2 * kBar;
  song.length_ticks = start + 16 * kBar;
  song.sections[0].start_tick = start;
  song.sections[0].end_tick = start + 16 * kBar;
  std::vector<DrumEvent> events{hit(start, 0)};
  schedule_section_fills(song, engine_of(kMetal), std::nullopt, std::nullopt, options_of(1.0f), events);
  std::vector<std::uint64_t> final_strokes;
  for (const DrumEvent& e : events) {
    // Voice 7 occurs once in the metal template, in the last slot, so each fill contributes one
    // tick, 240 before its end.
    if (e.fill && e.voice == 7) final_strokes.push_back(e.start);
  }
  EXPECT_EQ(final_strokes, (std::vector<std::uint64_t>{start + 15360 - 240, start + 30720 - 240,
                                                       start + 46080 - 240, start + 61440 - 240}));
  EXPECT_EQ(events.size(), 1u + 4 * 4);
  // The kick stays at the front, as new strokes are added behind the events already there.
  EXPECT_EQ(events.front(), hit(start, 0));
}

TEST(ScheduleSectionFills, NothingAtFillLevelZeroAndOnlyTheEndWithoutProbability) {
  const Song song = sixteen_bars();
  std::vector<DrumEvent> events;
  // Differs from planning a fill directly, where level 0 still plays one stroke: the scheduler
  // plans none at all.
  schedule_section_fills(song, engine_of(kMetal), std::nullopt, std::nullopt, options_of(0.0f), events);
  EXPECT_TRUE(events.empty());

  StyleEngineSettings never = engine_of(kMetal);
  never.fill_probability = 0.0f;
  schedule_section_fills(song, never, std::nullopt, std::nullopt, options_of(1.0f), events);
  // The song ends at 16 * 3840 = 61440, so the closing fill starts at 60480. It does not depend on
  // the probability, while the fills at bars 4, 8 and 12 do.
  EXPECT_EQ(starts_of(events), (std::vector<std::uint64_t>{60480, 60720, 60960, 61200}));
}

}  // namespace
}  // namespace velloran::arranger
