/*
 * Pins down where the catalog bass places its notes and how long they sound. The onset tests build
 * a small song, derive a clock from it or fill one in by hand, and collect a map from tick to a
 * flag that marks pickups, so pattern notes and pickups can be checked apart. The length tests
 * start from finished notes instead and check the sorting, the removal of copies and the gate.
 * Nearly all ticks assume 960 to the quarter, so a 4/4 bar is 3840.
 */
#include "arranger-core/accompaniment/catalog_composition/catalog_bass_onsets.hpp"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "arranger-core/accompaniment/catalog_composition/catalog_positions.hpp"
#include "arranger-core/style/assembly/builtin_styles.hpp"

namespace velloran::arranger {
namespace {

using sequencer::Song;

sequencer::SongChord chord_at(std::string id, std::uint64_t start, std::uint64_t length) {
  return sequencer::SongChord{
      .id = std::move(id), .symbol = "C", .start_tick = start, .length_ticks = length};
}

// One chord per bar.
Song bars_song(std::uint64_t bars, sequencer::TimeSignature meter = {4, 4}, std::uint16_t quarter = 960) {
  Song song;
  song.time_signature = meter;
  song.ticks_per_quarter = quarter;
  // Multiplies before dividing so that short meters stay exact: 4/4 gives 4 * 960 * 4 / 4 = 3840
  // ticks, 1/8 gives 1 * 960 * 4 / 8 = 480.
  const std::uint64_t bar = std::uint64_t{meter.numerator} * quarter * 4 / meter.denominator;
  song.length_ticks = bars * bar;
  for (std::uint64_t i = 0; i < bars; ++i) song.chords.push_back(chord_at(fmt::format("c{}", i), i * bar, bar));
  return song;
}

const StyleEngineSettings& engine_of(BuiltinStyle style) {
  // The manifests are indexed by the enum's value, so their order has to match BuiltinStyle.
  return builtin_style_manifests()[static_cast<std::size_t>(style)].engine;
}

GenerationOptions bass_controls(std::uint8_t bass_mode) {
  GenerationOptions controls;
  controls.bass_mode = bass_mode;
  return controls;
}

// Picks out one kind of onset: the pickups when the flag is true, the pattern notes when it is
// false.
std::vector<std::uint64_t> ticks_of(const CatalogBassOnsets& onsets, bool pickups) {
  std::vector<std::uint64_t> ticks;
  for (const auto& [tick, pickup] : onsets) {
    if (pickup == pickups) ticks.push_back(tick);
  }
  return ticks;
}

// One 4/4 bar whose chords start at the given ticks.
Song bar_with_chords(const std::vector<std::uint64_t>& starts) {
  Song song = bars_song(1);
  song.chords.clear();
  for (std::size_t i = 0; i < starts.size(); ++i) {
    // A chord lasts until the next start and the last one until the bar's end, so {0, 1200} gives
    // lengths 1200 and 2640. The starts must ascend, or the unsigned subtraction wraps.
    const std::uint64_t end = i + 1 < starts.size() ? starts[i + 1] : song.length_ticks;
    song.chords.push_back(chord_at(fmt::format("c{}", i), starts[i], end - starts[i]));
  }
  return song;
}

struct OnsetCase {
  const char* name;
  BuiltinStyle style;
  std::uint8_t bass_mode;
  std::vector<std::uint64_t> chord_starts;
  std::vector<std::uint64_t> pattern;  // the onsets that are not pickups

  friend void PrintTo(const OnsetCase& c, std::ostream* os) { *os << c.name; }
};

class CatalogBassOnsetsOfOneBar : public ::testing::TestWithParam<OnsetCase> {};

// Compares the pattern notes alone; pickups that the bass mode adds to the bar are left out, so
// they cannot fail a case.
TEST_P(CatalogBassOnsetsOfOneBar, FollowTheRecipeAndTheBassMode) {
  const OnsetCase& c = GetParam();
  const Song song = bar_with_chords(c.chord_starts);
  const auto clock = build_catalog_clock(song);
  ASSERT_TRUE(clock.has_value());
  const auto onsets = collect_catalog_bass_onsets(song, engine_of(c.style), c.style, bass_controls(c.bass_mode), *clock);
  ASSERT_TRUE(onsets.has_value()) << onsets.error().display();
  EXPECT_EQ(ticks_of(*onsets, false), c.pattern);
}

INSTANTIATE_TEST_SUITE_P(
    Styles, CatalogBassOnsetsOfOneBar,
    ::testing::Values(
        OnsetCase{"pop, every step", BuiltinStyle::ModernPop, 1, {0}, {0, 720, 1440, 1920, 2880, 3360}},
        OnsetCase{"pop, sparse: half bars", BuiltinStyle::ModernPop, 0, {0}, {0, 1920}},
        OnsetCase{"pop adds a chord start", BuiltinStyle::ModernPop, 0, {0, 1200}, {0, 1200, 1920}},
        OnsetCase{"pop, busy", BuiltinStyle::ModernPop, 2, {0}, {0, 720, 1440, 1920, 2880, 3360}},
        // House adds no chord starts, so a sparse line keeps the second
        // eighth of each half bar (each on a chord start, which the phrasing
        // never moves).
        OnsetCase{"house, sparse", BuiltinStyle::House, 0, {0, 480, 2400}, {480, 2400}},
        OnsetCase{"walking jazz", BuiltinStyle::Swing, 1, {0}, {0, 960, 1920, 2880}}));

// A bar index appears once for each pickup in it, so mode 2 lists each of the six bars twice, mode
// 1 skips the first bar, and mode 0 expects bars 3 and 5.
struct PickupCountCase {
  std::uint8_t bass_mode;
  std::vector<std::uint64_t> bars;  // one entry per pickup

  // The cast to int matters because a stream prints a std::uint8_t as a character.
  friend void PrintTo(const PickupCountCase& c, std::ostream* os) { *os << "bass mode " << int{c.bass_mode}; }
};

class CatalogBassPickups : public ::testing::TestWithParam<PickupCountCase> {};

// The ballad's bass plays only on the half bars, off every pickup cell.
TEST_P(CatalogBassPickups, CloseBarsByTheBassMode) {
  const Song song = bars_song(6);
  const auto clock = build_catalog_clock(song);
  ASSERT_TRUE(clock.has_value());
  const auto onsets = collect_catalog_bass_onsets(song, engine_of(BuiltinStyle::Ballad), BuiltinStyle::Ballad,
                                                  bass_controls(GetParam().bass_mode), *clock);
  ASSERT_TRUE(onsets.has_value());
  std::vector<std::uint64_t> bars;
  // Integer division by the 4/4 bar length turns a tick into its zero-based bar.
  for (std::uint64_t tick : ticks_of(*onsets, true)) bars.push_back(tick / 3840);
  EXPECT_EQ(bars, GetParam().bars);
}

INSTANTIATE_TEST_SUITE_P(Modes, CatalogBassPickups,
                         ::testing::Values(PickupCountCase{0, {3, 5}}, PickupCountCase{1, {1, 2, 3, 4, 5}},
                                           PickupCountCase{2, {0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5}}));

// With a 960-tick pulse the pickup falls 480 ticks before 3840, at 3360. Sparse mode still gives
// one here, as the song's single bar is also its last.
TEST(CatalogBassOnsets, PlaceAWalkingPickupHalfAPulseBeforeTheBarEnd) {
  const Song song = bars_song(1);
  const auto clock = build_catalog_clock(song);
  ASSERT_TRUE(clock.has_value());
  const auto onsets =
      collect_catalog_bass_onsets(song, engine_of(BuiltinStyle::Swing), BuiltinStyle::Swing, bass_controls(0), *clock);
  ASSERT_TRUE(onsets.has_value());
  EXPECT_EQ(ticks_of(*onsets, true), (std::vector<std::uint64_t>{3840 - 480}));
}

TEST(CatalogBassOnsets, PlacePickupsOnTheSeededCells) {
  const Song song = bars_song(1);
  const auto clock = build_catalog_clock(song);
  ASSERT_TRUE(clock.has_value());
  const GenerationOptions controls = bass_controls(2);
  const auto onsets =
      collect_catalog_bass_onsets(song, engine_of(BuiltinStyle::ModernPop), BuiltinStyle::ModernPop, controls, *clock);
  ASSERT_TRUE(onsets.has_value());
  // Asks for the pair with the same seed and bass mode as the collected line, so the test follows
  // the seeded choice instead of fixing its ticks.
  const CatalogStepPair cells = seeded_cell_pair(0, controls.seed, 0, 0, 2);
  for (std::uint8_t cell : {cells.first, cells.second}) {
    // A cell is 120 ticks, so a 4/4 bar holds 32 of them, and cell 6 would land on 720, a pattern
    // step.
    const std::uint64_t tick = cell * 120u;
    ASSERT_TRUE(onsets->contains(tick)) << tick;
    // A pickup on a pattern step stays a pattern onset.
    const bool pattern = tick == 0 || tick == 720 || tick == 1440 || tick == 1920 || tick == 2880 || tick == 3360;
    // The map's value is true for a pickup, hence the negation: a cell that coincides with the
    // pattern must read false.
    EXPECT_EQ(onsets->at(tick), !pattern) << tick;
  }
}

TEST(CatalogBassOnsets, KeepSalsaAnticipationsInASparseLine) {
  // Salsa's second-eighth step stays in a sparse line only when the bar is
  // at most three pulses long; its chord start keeps the phrasing off it.
  for (const auto& [meter, expected] :
       std::vector<std::pair<sequencer::TimeSignature, std::vector<std::uint64_t>>>{{{4, 4}, {2880}},
                                                                                    {{3, 4}, {1440}}}) {
    Song song = bars_song(1, meter);
    // The second chord starts at 1440 in both meters. The 4/4 line still lacks that tick, which
    // shows that a chord start alone adds no note here.
    song.chords = {chord_at("c0", 0, 1440), chord_at("c1", 1440, song.length_ticks - 1440)};
    // (No chord starts are added: salsa's recipe leaves them out.)
    const auto clock = build_catalog_clock(song);
    ASSERT_TRUE(clock.has_value());
    const auto onsets =
        collect_catalog_bass_onsets(song, engine_of(BuiltinStyle::Salsa), BuiltinStyle::Salsa, bass_controls(0), *clock);
    ASSERT_TRUE(onsets.has_value());
    EXPECT_EQ(ticks_of(*onsets, false), expected) << int{meter.numerator};
  }
}

TEST(CatalogBassOnsets, AddChordStartsOnlyOnCellStartsInASmallMeter) {
  // 1/8 bars of 480 ticks lay the bass on a 3840-tick cell.
  Song song = bars_song(16, {1, 8});
  // The song is 16 * 480 = 7680 ticks, two cells starting at 0 and 3840. Neither chord starts on
  // one, so the note at 480 comes from being the first chord. In 4/4 the same style does add a
  // chord start at 1200.
  song.chords = {chord_at("c0", 480, 720), chord_at("c1", 1200, 6480)};
  const auto clock = build_small_meter_clock(song);
  ASSERT_TRUE(clock.has_value());
  const auto onsets =
      collect_catalog_bass_onsets(song, engine_of(BuiltinStyle::ModernPop), BuiltinStyle::ModernPop, bass_controls(1), *clock);
  ASSERT_TRUE(onsets.has_value());
  EXPECT_TRUE(onsets->contains(480));    // the first chord always starts a note
  EXPECT_FALSE(onsets->contains(1200));  // off the cell
}

// 4096 bars of sixteen notes give exactly 65536, so 4200 bars go over the limit, while 4000 bars
// give 64000 and pass.
TEST(CatalogBassOnsets, RefuseMoreOnsetsThanTheLineCanHold) {
  // Thrash metal plays sixteen onsets a bar: bar 4097 passes 65536.
  const Song song = bars_song(4200, {4, 4}, 24);
  // Filled in by hand to match the song's 24 ticks per quarter: a bar is 4 * 24 = 96 ticks.
  // Lowering bar_count below is then enough to shorten the line, with the song unchanged.
  CatalogClock clock;
  clock.bar_length = 96;
  clock.pulse = 24;
  clock.bar_count = 4200;
  const auto onsets = collect_catalog_bass_onsets(song, engine_of(BuiltinStyle::ThrashMetal), BuiltinStyle::ThrashMetal,
                                                  bass_controls(1), clock);
  ASSERT_FALSE(onsets.has_value());
  EXPECT_EQ(onsets.error().display(), "invalid generation options: catalog composition supports at most 65536 bass notes");

  clock.bar_count = 4000;
  EXPECT_TRUE(collect_catalog_bass_onsets(song, engine_of(BuiltinStyle::ThrashMetal), BuiltinStyle::ThrashMetal,
                                          bass_controls(1), clock)
                  .has_value());
}

BassEvent note_at(std::uint64_t start, std::uint8_t pitch = 40) {
  BassEvent event;
  event.start = start;
  event.pitch = pitch;
  // A placeholder that the length tests expect to be replaced by the gated value.
  event.duration = 1;
  return event;
}

// The starts are the expected ones after sorting and removing copies, so they can be fewer than
// the notes given.
struct LengthCase {
  const char* name;
  std::uint64_t gate;
  float intensity;
  BassFeel feel;
  std::vector<BassEvent> notes;
  std::vector<std::uint64_t> starts;
  std::vector<std::uint64_t> durations;

  friend void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.name; }
};

class CatalogBassLengths : public ::testing::TestWithParam<LengthCase> {};

TEST_P(CatalogBassLengths, GateEachNoteByItsGap) {
  const LengthCase& c = GetParam();
  Song song = bars_song(1);
  // The chord boundary at 2880 is what the expected lengths of later notes rest on, as a note's
  // window closes at its chord's end even when no note follows.
  song.chords = {chord_at("c0", 0, 2880), chord_at("c1", 2880, 960)};
  CatalogRecipe recipe = catalog_recipe_for_style(0);
  // Overrides the gate of the recipe that serves as a base, so each case sets its own percentage.
  recipe.bass_gate_percent = c.gate;
  BassProfile profile;
  profile.feel = c.feel;
  GenerationOptions controls;
  controls.intensity = c.intensity;
  std::vector<BassEvent> notes = c.notes;
  // Works on the vector in place and may reorder or shrink it, so the starts are read back
  // afterwards along with the durations.
  set_catalog_bass_lengths(song, recipe, profile, controls, notes);
  std::vector<std::uint64_t> starts;
  std::vector<std::uint64_t> durations;
  for (const BassEvent& note : notes) {
    starts.push_back(note.start);
    durations.push_back(note.duration);
  }
  EXPECT_EQ(starts, c.starts);
  EXPECT_EQ(durations, c.durations);
}

// At gate 80 the note at 0 has a 960 gap and lasts 768; the one at 960 has 1920 ticks to the chord
// end at 2880 and lasts 1536. At gate 100 the note at 1920 stops at 2880, not at the next note on
// 3600, so it lasts 960. Zero intensity with the funk feel cuts 768 and 1536 to 584 and 1167,
// roughly 76 percent. Notes sharing a tick but not a pitch both stay: the first lasts one tick,
// the second takes the full gated gap.
INSTANTIATE_TEST_SUITE_P(
    Notes, CatalogBassLengths,
    ::testing::Values(
        LengthCase{"gate 80 of a 960 gap", 80, 1.0f, BassFeel::Neutral, {note_at(0), note_at(960)}, {0, 960},
                   {768, 1536}},
        LengthCase{"sorted first", 80, 1.0f, BassFeel::Neutral, {note_at(960), note_at(0)}, {0, 960}, {768, 1536}},
        LengthCase{"the chord end closes the window", 100, 1.0f, BassFeel::Neutral, {note_at(1920), note_at(3600)},
                   {1920, 3600}, {960, 240}},
        LengthCase{"low intensity shortens by the feel", 80, 0.0f, BassFeel::FunkOctaveGhost, {note_at(0), note_at(960)},
                   {0, 960}, {584, 1167}},
        LengthCase{"exact copies are dropped", 80, 1.0f, BassFeel::Neutral, {note_at(0), note_at(0), note_at(960)},
                   {0, 960}, {768, 1536}},
        LengthCase{"two notes on one tick both sound", 80, 1.0f, BassFeel::Neutral,
                   {note_at(0, 40), note_at(0, 47), note_at(960)}, {0, 0, 960}, {1, 768, 1536}}));

}  // namespace
}  // namespace velloran::arranger
