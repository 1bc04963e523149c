/*
 * Checks how a drum part is built, from the groove settings of a single feel, through the profile
 * made from song, style and controls, to the finished list of hits. The composing tests make a
 * song with chart_song, pick a manifest with builtin or compatibility, and send both through
 * compose. The tempo handed to compose is a planning ceiling, separate from the song's own tempo,
 * and several tests depend on the gap between the two. Parameterised suites hold their inputs and
 * expected values in small case structs. The last test covers the timing of sections and chords in
 * seconds.
 */
#include "arranger-core/accompaniment/generate/engine/drum_part.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <ostream>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "arranger-core/accompaniment/playability/drum_recovery_witness.hpp"
#include "arranger-core/accompaniment/playability/playability_limits.hpp"
#include "arranger-core/style/assembly/builtin_styles.hpp"

namespace velloran::arranger {
namespace {

using sequencer::Song;
using sequencer::TimeSignature;

// Repeated by index modulo four, so chords 0 and 4 are both C and chord 5 is Am7; the measure plan
// test at the end relies on this.
constexpr std::array<std::string_view, 4> kChart = {"C", "Am7", "F", "G7"};

// Eight bars, one chord a bar, a quiet verse and a loud chorus of four bars.
Song chart_song(TimeSignature meter, float tempo, std::uint64_t bars = 8) {
  Song song;
  song.tempo_bpm = tempo;
  song.time_signature = meter;
  // Multiplies before dividing so that short or odd beats keep their full length: 7/8 at 960 ticks
  // a quarter gives 7 * 960 * 4 / 8 = 3360, and 6/5 gives 4608.
  const std::uint64_t bar = std::uint64_t{meter.numerator} * song.ticks_per_quarter * 4 / meter.denominator;
  song.length_ticks = bars * bar;
  for (std::uint64_t i = 0; i < bars; ++i) {
    sequencer::SongChord chord;
    chord.id = fmt::format("c{}", i);
    chord.source = "user";
    chord.start_tick = i * bar;
    chord.length_ticks = bar;
    // A chord symbol that does not parse marks the test as failed but does not stop it, because
    // this helper returns a value.
    if (!sequencer::set_chord_symbol(chord, kChart[i % kChart.size()]).has_value()) ADD_FAILURE();
    song.chords.push_back(chord);
  }
  // Halves the bar count before scaling, so the boundary falls on a bar line even for an odd
  // count: 4097 bars split into 2048 and 2049.
  const std::uint64_t half = bars / 2 * bar;
  song.sections.push_back({"verse", "Verse", 0, half, 1.0f, 4});
  song.sections.push_back({"chorus", "Chorus", half, song.length_ticks, 1.0f, 8});
  return song;
}

// Selects the whole chart by listing the indices 0 to size - 1; a song without chords gives an
// empty list.
std::vector<std::size_t> all_chords(const Song& song) {
  std::vector<std::size_t> spans(song.chords.size());
  std::iota(spans.begin(), spans.end(), std::size_t{0});
  return spans;
}

// Uses the enum value as an index, so the manifests must stay in the order of the enum.
const StyleManifest& builtin(BuiltinStyle style) {
  return builtin_style_manifests()[static_cast<std::size_t>(style)];
}

// Searches by id. An unknown id records a failure and falls back to the first manifest, which
// gives the caller a valid reference to carry on with.
const StyleManifest& compatibility(std::string_view id) {
  for (const StyleManifest& manifest : compatibility_style_manifests()) {
    if (manifest.style_id.text == id) return manifest;
  }
  ADD_FAILURE() << "no compatibility style " << id;
  return compatibility_style_manifests().front();
}

// Composes for the fastest tempo the style allows, held to 320 BPM because compose_drum_part
// refuses a higher ceiling.
float planning_tempo(const StyleManifest& manifest) { return std::min(manifest.tempo.maximum_bpm, 320.0f); }

// Takes the engine settings and both recipes from the same manifest and selects every chord, so a
// test varies just the song, the style, the controls and the planning ceiling.
base::Result<std::vector<DrumEvent>, GenerationError> compose(const Song& song, const StyleManifest& manifest,
                                                               const GenerationOptions& controls, float tempo) {
  const auto spans = all_chords(song);
  return compose_drum_part(song, spans, manifest.engine, manifest.catalog_recipe, manifest.phrase_recipe, controls,
                           tempo);
}

// Turns off humanising and fills, so hits can be compared with exact tick positions.
GenerationOptions exact_timing() {
  GenerationOptions controls;
  controls.humanize = 0.0f;
  controls.fill_level = 0.0f;
  return controls;
}

// Keeps the order of the events and leaves out a hit that starts exactly at end, so passing 3840
// takes the first 4/4 bar without the downbeat of the second.
std::vector<std::uint64_t> starts_of(const std::vector<DrumEvent>& events, std::uint8_t voice, std::uint64_t end) {
  std::vector<std::uint64_t> starts;
  for (const DrumEvent& e : events) {
    if (e.voice == voice && e.start < end) starts.push_back(e.start);
  }
  return starts;
}

// The feel number is the input and the other fields are the expected profile. An empty tempo means
// that the feel sets none of its own.
struct FeelCase {
  std::uint8_t feel;
  std::optional<float> tempo;
  std::uint64_t max_slots;
  std::uint8_t grid;
  float velocity_scale;
  float ghost_level;
  std::uint8_t profile_feel;
  bool crash;
  rhythm::GrooveFeel groove;

  // GoogleTest finds this friend by argument lookup and uses it to name a failing case. The feel
  // is widened to int because a std::uint8_t would be streamed as a character.
  friend void PrintTo(const FeelCase& c, std::ostream* os) { *os << "feel " << int{c.feel}; }
};

class DescribeDrumFeelGroove : public ::testing::TestWithParam<FeelCase> {};

// Float fields are compared for exact equality, so a change to a feel's table value has to be
// repeated in the case list.
TEST_P(DescribeDrumFeelGroove, TakesTheFeelsOwnValues) {
  const FeelCase& c = GetParam();
  const DrumGrooveProfile profile = describe_drum_feel_groove(c.feel);
  EXPECT_EQ(profile.tempo, c.tempo);
  EXPECT_EQ(profile.max_slots, c.max_slots);
  EXPECT_EQ(profile.grid, c.grid);
  EXPECT_EQ(profile.velocity_scale, c.velocity_scale);
  EXPECT_EQ(profile.ghost_level, c.ghost_level);
  EXPECT_EQ(profile.feel, c.profile_feel);
  EXPECT_EQ(profile.crash_on_entry, c.crash);
  EXPECT_EQ(profile.groove_feel, c.groove);
  // Meter and voice count are the same for each listed feel, so they are checked here and not
  // carried in the case.
  EXPECT_EQ(profile.meter, (TimeSignature{4, 4}));
  EXPECT_EQ(profile.voices.size(), 10u);
}

// The last two rows expect the same values: feel 77 is unknown, falls back to feel 0 and also
// reports itself as feel 0.
INSTANTIATE_TEST_SUITE_P(
    Feels, DescribeDrumFeelGroove,
    ::testing::Values(FeelCase{1, 128.0f, 64, 2, 0.92f, 0.08f, 1, true, rhythm::GrooveFeel::none()},
                      FeelCase{9, 136.0f, 96, 2, 0.84f, 0.46f, 9, false, rhythm::GrooveFeel::swing(2.0f)},
                      FeelCase{0, std::nullopt, 32, 1, 0.76f, 0.0f, 0, true, rhythm::GrooveFeel::none()},
                      FeelCase{77, std::nullopt, 32, 1, 0.76f, 0.0f, 0, true, rhythm::GrooveFeel::none()}));

// Pairs a drum mode and a style's subdivision with the grid that the prepared profile must use.
struct GridCase {
  std::uint8_t drum_mode;
  std::uint8_t subdivision;
  std::uint8_t grid;

  friend void PrintTo(const GridCase& c, std::ostream* os) {
    *os << fmt::format("mode {} subdivision {}", c.drum_mode, c.subdivision);
  }
};

class DrumGroovePrepareGrid : public ::testing::TestWithParam<GridCase> {};

TEST_P(DrumGroovePrepareGrid, FollowsTheDrumMode) {
  // Copies the rock settings so that the subdivision can be replaced without touching the shared
  // manifest.
  StyleEngineSettings engine = compatibility("rock").engine;
  engine.drum_subdivision = GetParam().subdivision;
  GenerationOptions controls;
  controls.drum_mode = GetParam().drum_mode;
  EXPECT_EQ(prepare_drum_groove_profile(chart_song({4, 4}, 120.0f), engine, controls).grid, GetParam().grid);
}

// Mode 0 halves the subdivision, mode 1 keeps it, and modes 2 and 7 double it. Halving rounds down
// (3 gives 1), and the result is held to 1 to 8: 6 doubled is 12 and becomes 8. The lower limit
// applies after doubling, since subdivision 0 in mode 2 gives 1 and not 2.
INSTANTIATE_TEST_SUITE_P(Modes, DrumGroovePrepareGrid,
                         ::testing::Values(GridCase{0, 4, 2}, GridCase{2, 6, 8}, GridCase{0, 3, 1}, GridCase{0, 0, 1},
                                           GridCase{1, 0, 1}, GridCase{1, 5, 5}, GridCase{2, 3, 6}, GridCase{2, 0, 1},
                                           GridCase{7, 2, 4}));

// Holds the meter written in the song and the meter the groove must play in its place.
struct MeterCase {
  TimeSignature song;
  TimeSignature groove;

  friend void PrintTo(const MeterCase& c, std::ostream* os) {
    *os << fmt::format("{}/{}", c.song.numerator, c.song.denominator);
  }
};

class DrumGroovePrepareMeter : public ::testing::TestWithParam<MeterCase> {};

TEST_P(DrumGroovePrepareMeter, PlaysTheSongMeterOrItsNearestValidOne) {
  Song song = chart_song({4, 4}, 97.0f);
  // The meter is replaced after the song is built, because building in 0/4 would give every bar a
  // length of zero.
  song.time_signature = GetParam().song;
  const DrumGrooveProfile profile =
      prepare_drum_groove_profile(song, compatibility("rock").engine, GenerationOptions{});
  EXPECT_EQ(profile.meter, GetParam().groove);
  // The tempo must come from the song whatever happens to the meter; 97 is an uncommon value, so a
  // default would show up.
  EXPECT_EQ(profile.tempo, 97.0f);
}

// An unsupported denominator becomes 4, which turns 6/5 into 6/4 and 3/64 into 3/4. The numerator
// is held to 1 to 32, so 0/4 becomes 1/4 and 40/16 becomes 32/16.
INSTANTIATE_TEST_SUITE_P(Meters, DrumGroovePrepareMeter,
                         ::testing::Values(MeterCase{{7, 8}, {7, 8}}, MeterCase{{6, 5}, {6, 4}},
                                           MeterCase{{0, 4}, {1, 4}}, MeterCase{{40, 16}, {32, 16}},
                                           MeterCase{{3, 64}, {3, 4}}));

// Follows one feel through scaling and then through its upper limits, reusing the same engine copy
// with new settings.
TEST(DrumGroovePrepare, ScalesTheFeelByTheStyleAndLimitsIt) {
  StyleEngineSettings engine = compatibility("country").engine;  // country train: 0.82 level, 0.72 weight
  engine.swing = 0.9f;
  engine.drum_intensity = 0.5f;
  GenerationOptions controls;
  controls.drum_mode = 0;
  DrumGrooveProfile profile = prepare_drum_groove_profile(chart_song({4, 4}, 120.0f), engine, controls);
  // The feel's level times the intensity: 0.82 * 0.5 = 0.41. Products are compared with float
  // tolerance, while the limits below must match exactly.
  EXPECT_FLOAT_EQ(profile.velocity_scale, 0.41f);
  EXPECT_FLOAT_EQ(profile.ghost_level, 0.72f * 0.45f);
  EXPECT_EQ(profile.swing, 0.45f);
  EXPECT_EQ(profile.groove_feel, engine.groove_feel);

  engine.drum_intensity = 2.0f;
  controls.drum_mode = 2;
  profile = prepare_drum_groove_profile(chart_song({4, 4}, 120.0f), engine, controls);
  // Unlimited, the level would be 0.82 * 2 = 1.64; it stops at 1.25. The ghost level stops at 0.85
  // in the same way.
  EXPECT_EQ(profile.velocity_scale, 1.25f);
  EXPECT_EQ(profile.ghost_level, 0.85f);
}

// One style in one meter, named by style id and meter in test output.
struct StyleMeterCase {
  BuiltinStyle style;
  TimeSignature meter;

  friend void PrintTo(const StyleMeterCase& c, std::ostream* os) {
    *os << fmt::format("{} {}/{}", builtin_style_id(c.style), c.meter.numerator, c.meter.denominator);
  }
};

class EveryBuiltinStyle : public ::testing::TestWithParam<StyleMeterCase> {};

// Composes with full fills at the style's ceiling, checks the shape of each event, and then checks
// from outside the composer that the hands and feet have time to recover.
TEST_P(EveryBuiltinStyle, ComposesADrumPartTheDrummerCanPlayAtTheStylesTopTempo) {
  const StyleManifest& manifest = builtin(GetParam().style);
  const Song song = chart_song(GetParam().meter, manifest.tempo.preferred_bpm);
  // Stops early if the song itself is invalid, so a fixture mistake is not taken for a composing
  // error.
  ASSERT_TRUE(sequencer::validate_song(song).has_value());
  const float ceiling = planning_tempo(manifest);
  GenerationOptions controls;
  controls.fill_level = 1.0f;

  const auto composed = compose(song, manifest, controls, ceiling);
  ASSERT_TRUE(composed.has_value()) << composed.error().display();
  const std::vector<DrumEvent>& events = *composed;
  ASSERT_FALSE(events.empty());
  for (std::size_t i = 0; i < events.size(); ++i) {
    const DrumEvent& e = events[i];
    EXPECT_GE(e.duration, 1u);
    // A hit may end exactly on the last tick of the song but must not ring past it.
    EXPECT_LE(e.start + e.duration, song.length_ticks);
    EXPECT_GE(e.velocity, 1);
    EXPECT_LE(e.velocity, 127);
    if (i > 0) {
      // Equal starts are allowed because several drums may sound together; a later event must just
      // not start earlier.
      EXPECT_LE(events[i - 1].start, e.start);
    }
  }
  // With fill_level at 1 at least one hit must be marked as a fill, which also shows that
  // admission did not strip them all.
  EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const DrumEvent& e) { return e.fill; }));

  // Admitting the part again takes nothing away, and an independent
  // witness proves it at the ceiling.
  std::vector<DrumEvent> again = events;
  const auto admission = admit_drummer_recovery(kHandRecoveryMs, kFootRecoveryMs, song, again, ceiling);
  ASSERT_TRUE(admission.has_value());
  // A default-built report stands for no changes. Together with the unchanged list below, it shows
  // that admission is stable when it is run twice.
  EXPECT_EQ(*admission, DrummerAdmission{});
  EXPECT_EQ(again, events);
  const auto witness = check_drum_recovery_witness(kHandRecoveryMs, kFootRecoveryMs, song, events, ceiling);
  ASSERT_TRUE(witness.has_value()) << witness.error().display();
  // The witness is built by one function and verified by another against the same limits, song,
  // events and ceiling, so all these arguments must match the call above.
  EXPECT_TRUE(verify_drum_recovery_witness(kHandRecoveryMs, kFootRecoveryMs, song, events, ceiling, *witness)
                  .has_value());
}

// Crosses each built-in style with one simple and one compound meter. The cast needs the enum to
// run from 0 without gaps up to kBuiltinStyleCount.
std::vector<StyleMeterCase> every_style() {
  std::vector<StyleMeterCase> cases;
  for (std::size_t i = 0; i < kBuiltinStyleCount; ++i) {
    for (TimeSignature meter : {TimeSignature{4, 4}, TimeSignature{6, 8}}) {
      cases.push_back({static_cast<BuiltinStyle>(i), meter});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Catalogue, EveryBuiltinStyle, ::testing::ValuesIn(every_style()));

TEST(DrumPart, LeavesAFamilyStylesDrumsUnadmitted) {
  // At 60 BPM a ghost-note groove is easy; planned for 320 BPM it would not
  // be. Only the catalog style is thinned to the ceiling.
  const Song song = chart_song({4, 4}, 60.0f);
  const StyleManifest& family = compatibility("funk");
  const StyleManifest& catalog = builtin(BuiltinStyle::Funk);
  for (const StyleManifest* manifest : {&family, &catalog}) {
    // Not const, because admission below edits the events in place.
    auto events = compose(song, *manifest, GenerationOptions{}, 320.0f);
    ASSERT_TRUE(events.has_value()) << events.error().display();
    const auto admission = admit_drummer_recovery(kHandRecoveryMs, kFootRecoveryMs, song, *events, 320.0f);
    ASSERT_TRUE(admission.has_value());
    // The two sides must agree for both styles: the family part still has hand strokes to drop at
    // 320 BPM, while the catalog part was thinned during composing and has none.
    EXPECT_EQ(admission->dropped_hand_strokes > 0, manifest == &family) << manifest->style_id.text;
  }
}

// Composes each style twice, still and humanised, and compares the two parts hit by hit: timing
// stays within a small spread and inside the chord, and something must really move.
TEST(DrumPart, HumanisesEveryHitWithinItsChord) {
  const Song song = chart_song({4, 4}, 110.0f);
  for (const char* id : {"rock", "funk", "jazz"}) {
    SCOPED_TRACE(id);
    const StyleManifest& manifest = compatibility(id);
    // Starts from the exact controls so that humanise is the one difference between the two parts;
    // fills stay off in both.
    GenerationOptions loose = exact_timing();
    loose.humanize = 1.0f;
    const auto grid = compose(song, manifest, exact_timing(), 110.0f);
    const auto played = compose(song, manifest, loose, 110.0f);
    ASSERT_TRUE(grid.has_value()) << grid.error().display();
    ASSERT_TRUE(played.has_value()) << played.error().display();
    // The loop below pairs hits by index, so humanising must neither add nor remove any.
    ASSERT_EQ(grid->size(), played->size());

    // Hits of one drum lie far apart, so ordering by drum pairs each
    // played hit with its unhumanised self.
    auto by_voice = [](std::vector<DrumEvent> events) {
      std::stable_sort(events.begin(), events.end(), [](const DrumEvent& a, const DrumEvent& b) {
        return std::tie(a.voice, a.start) < std::tie(b.voice, b.start);
      });
      return events;
    };
    const auto still = by_voice(*grid);
    const auto moved = by_voice(*played);
    // The timing spread at full humanise: 1/80 of a quarter per unit of scale.
    const double spread = manifest.engine.humanize_scale * song.ticks_per_quarter * 0.0125;
    // One hit may happen to keep its time or velocity, so the test asks for at least one change
    // over the whole part and not for a change in each hit.
    bool any_moved = false;
    bool any_velocity = false;
    for (std::size_t i = 0; i < still.size(); ++i) {
      ASSERT_EQ(still[i].voice, moved[i].voice);
      const std::uint64_t from = still[i].start;
      const std::uint64_t to = moved[i].start;
      // Converted to double first, since subtracting unsigned ticks would wrap when a hit moves
      // earlier. With a scale of 1 the spread is 960 * 0.0125 = 12 ticks, and rounding up leaves
      // room for whole-tick rounding.
      EXPECT_LE(std::abs(double(to) - double(from)), std::ceil(spread)) << from;
      any_moved = any_moved || to != from;
      any_velocity = any_velocity || moved[i].velocity != still[i].velocity;
      // Must hold before the lookup below reads the id.
      ASSERT_TRUE(moved[i].chord_id.has_value());
      EXPECT_EQ(moved[i].chord_id, still[i].chord_id);
      const auto chord = std::find_if(song.chords.begin(), song.chords.end(),
                                      [&](const auto& c) { return c.id == *moved[i].chord_id; });
      ASSERT_NE(chord, song.chords.end());
      // The start is included and the end is not: a hit on tick 3840 belongs to the second chord
      // and may move later but not back into the first.
      EXPECT_GE(to, chord->start_tick) << from;
      EXPECT_LT(to, chord->start_tick + chord->length_ticks) << from;
    }
    EXPECT_TRUE(any_moved);
    EXPECT_TRUE(any_velocity);
  }
}

// With exact timing the recipe's positions can be read straight from the ticks of bar one, at 960
// ticks a beat.
TEST(DrumPart, LaysTheCatalogRecipeOnTheFirstBar) {
  const StyleManifest& pop = builtin(BuiltinStyle::ModernPop);
  const auto events = compose(chart_song({4, 4}, 120.0f), pop, exact_timing(), planning_tempo(pop));
  ASSERT_TRUE(events.has_value());
  // In beats these are 1, the half after 2 (1440), 3, and the last sixteenth before 4 (2640). The
  // snare below falls on beats 2 and 4.
  EXPECT_EQ(starts_of(*events, drum_voice::kKick, 3840), (std::vector<std::uint64_t>{0, 1440, 1920, 2640}));
  EXPECT_EQ(starts_of(*events, drum_voice::kSnare, 3840), (std::vector<std::uint64_t>{960, 2880}));
  EXPECT_EQ(starts_of(*events, drum_voice::kClosedHiHat, 3840).size(), 8u);
}

// The listed kicks must be present, but the groove may play others as well.
struct GrooveBarCase {
  const char* name;
  TimeSignature meter;
  std::vector<std::uint64_t> kicks;  // some of the kicks of the first two bars

  friend void PrintTo(const GrooveBarCase& c, std::ostream* os) { *os << c.name; }
};

class FamilyGrooveMeter : public ::testing::TestWithParam<GrooveBarCase> {};

TEST_P(FamilyGrooveMeter, ClocksTheGrooveInTheSongMeter) {
  const StyleManifest& rock = compatibility("rock");
  const GrooveBarCase& c = GetParam();
  const auto events = compose(chart_song(c.meter, 120.0f), rock, exact_timing(), 120.0f);
  ASSERT_TRUE(events.has_value()) << events.error().display();
  // The largest tick value as the end takes the kicks of the whole song.
  const auto kicks = starts_of(*events, drum_voice::kKick, ~std::uint64_t{0});
  for (std::uint64_t kick : c.kicks) {
    EXPECT_TRUE(std::find(kicks.begin(), kicks.end(), kick) != kicks.end()) << kick;
  }
}

// In 7/8 the expected kicks are the starts of the first three bars; a groove clocked in 4/4 would
// have its second bar at 3840. In 6/5 the song's bars last 4608 ticks, but the second groove bar
// starts at 6 * 960 = 5760.
INSTANTIATE_TEST_SUITE_P(
    Meters, FamilyGrooveMeter,
    ::testing::Values(GrooveBarCase{"7/8 bars of 3360 ticks", {7, 8}, {0, 3360, 6720}},
                      // 6/5 has no power-of-two beat: the groove plays 6/4 bars.
                      GrooveBarCase{"6/5 as 6/4", {6, 5}, {0, 5760}}));

// Names the drum to look at within the fills and the articulation that each of its fill strokes
// must carry.
struct FillVoiceCase {
  BuiltinStyle style;
  std::uint8_t voice;
  std::uint8_t articulation;

  friend void PrintTo(const FillVoiceCase& c, std::ostream* os) { *os << builtin_style_id(c.style); }
};

class CatalogFillVoicing : public ::testing::TestWithParam<FillVoiceCase> {};

TEST_P(CatalogFillVoicing, VoicesTheFillsOfTheStyle) {
  const StyleManifest& manifest = builtin(GetParam().style);
  GenerationOptions controls;
  controls.fill_level = 1.0f;
  // Sixteen-bar sections: a fill every four bars, each with its own variant.
  const auto events =
      compose(chart_song({4, 4}, manifest.tempo.preferred_bpm, 32), manifest, controls, planning_tempo(manifest));
  ASSERT_TRUE(events.has_value());
  std::size_t fills = 0;
  for (const DrumEvent& e : *events) {

    // Ordinary groove hits and fill strokes on other drums are passed over, so the count below
    // covers just the strokes that were checked.
    if (!e.fill || e.voice != GetParam().voice) continue;
    ++fills;
    EXPECT_EQ(e.articulation, GetParam().articulation) << e.start;
  }
  // Without this, a part with no matching fill stroke would pass, as the loop would have checked
  // nothing.
  EXPECT_GT(fills, 0u);
}

INSTANTIATE_TEST_SUITE_P(Styles, CatalogFillVoicing,
                         ::testing::Values(FillVoiceCase{BuiltinStyle::Bluegrass, drum_voice::kHiHatPedal, 0},
                                           FillVoiceCase{BuiltinStyle::Ballad, drum_voice::kSnare, 4}));

// Stricter than the case above: it rejects a fill stroke on any other drum, where the
// parameterised test looks at the pedal's strokes alone.
TEST(CatalogFillVoicing, MovesEveryBluegrassFillStrokeToThePedal) {
  const StyleManifest& manifest = builtin(BuiltinStyle::Bluegrass);
  GenerationOptions controls;
  controls.fill_level = 1.0f;
  const auto events =
      compose(chart_song({4, 4}, manifest.tempo.preferred_bpm), manifest, controls, planning_tempo(manifest));
  ASSERT_TRUE(events.has_value());
  for (const DrumEvent& e : *events) {
    if (e.fill) {
      EXPECT_EQ(e.voice, drum_voice::kHiHatPedal) << e.start;
    }
  }
}

// The catalog flag decides which of style and family is read; the other one is a filler value in
// the case list.
struct DeterminismCase {
  const char* name;
  bool catalog;
  BuiltinStyle style;
  const char* family;

  friend void PrintTo(const DeterminismCase& c, std::ostream* os) { *os << c.name; }
};

class DrumPartDeterminism : public ::testing::TestWithParam<DeterminismCase> {};

// Humanising and fills are both turned up, so the steps that depend on the seed have an effect on
// the part being compared.
TEST_P(DrumPartDeterminism, GivesTheSamePartForTheSameSeed) {
  const DeterminismCase& c = GetParam();
  const StyleManifest& manifest = c.catalog ? builtin(c.style) : compatibility(c.family);
  const Song song = chart_song({4, 4}, 110.0f);
  GenerationOptions controls;
  controls.humanize = 0.8f;
  controls.fill_level = 0.8f;
  const auto first = compose(song, manifest, controls, 200.0f);
  const auto second = compose(song, manifest, controls, 200.0f);
  ASSERT_TRUE(first.has_value()) << first.error().display();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*first, *second);

  // XOR with a nonzero constant gives a different seed whatever the default is.
  controls.seed ^= 0x5eed;
  const auto reseeded = compose(song, manifest, controls, 200.0f);
  ASSERT_TRUE(reseeded.has_value());
  // Equal parts here would mean that the seed never reaches the composer, and the equality above
  // would then prove little.
  EXPECT_NE(*first, *reseeded);
}

INSTANTIATE_TEST_SUITE_P(Styles, DrumPartDeterminism,
                         ::testing::Values(DeterminismCase{"catalog funk", true, BuiltinStyle::Funk, ""},
                                           DeterminismCase{"catalog bebop", true, BuiltinStyle::Bebop, ""},
                                           DeterminismCase{"family jazz", false, BuiltinStyle::ModernPop, "jazz"},
                                           DeterminismCase{"phrase blues rock", false, BuiltinStyle::ModernPop,
                                                           "blues-rock"}));

// Describes a request that must fail, with the full error text, so a change in wording also breaks
// the test.
struct FailureCase {
  const char* name;
  bool catalog;
  std::uint64_t bars;
  float song_tempo;
  float planning;
  rhythm::GrooveFeel groove;
  std::string message;

  friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
};

class DrumPartFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(DrumPartFailure, ReturnsTheStagesError) {
  const FailureCase& c = GetParam();
  // Taken by value, since the groove feel is overwritten next and the shared manifest must stay as
  // it is.
  StyleManifest manifest = c.catalog ? builtin(BuiltinStyle::ModernPop) : compatibility("rock");
  manifest.engine.groove_feel = c.groove;
  const auto events = compose(chart_song({4, 4}, c.song_tempo, c.bars), manifest, GenerationOptions{}, c.planning);
  ASSERT_FALSE(events.has_value());
  EXPECT_EQ(events.error().display(), c.message);
}

// Each row steps just outside one limit: 4097 bars against 4096, a ceiling of 119 under a song at
// 120, a swing of 5 against 3. The NaN row matters because comparisons such as NaN < 120 are
// false, so a plain range test could let it through.
INSTANTIATE_TEST_SUITE_P(
    Stages, DrumPartFailure,
    ::testing::Values(
        FailureCase{"too many catalog bars", true, 4097, 120.0f, 175.0f, rhythm::GrooveFeel::straight(),
                    "invalid generation options: catalog composition supports at most 4096 bars"},
        FailureCase{"ceiling below the song", true, 8, 120.0f, 119.0f, rhythm::GrooveFeel::straight(),
                    "invalid generation options: playability tempo ceiling must cover the song tempo and be at most "
                    "320 BPM"},
        FailureCase{"ceiling not a number", true, 8, 120.0f, std::nanf(""), rhythm::GrooveFeel::straight(),
                    "invalid generation options: playability tempo ceiling must cover the song tempo and be at most "
                    "320 BPM"},
        FailureCase{"groove swing out of range", false, 8, 120.0f, 120.0f, rhythm::GrooveFeel::swing(5.0f),
                    "invalid drum input: swing ratio must be finite and in 1..=3"}));

// At 120 BPM a 4/4 bar lasts 2 seconds, so chord 5 runs from 10 to 12. Moving the chorus to bar 5
// leaves chord 4, from 8 to 10, outside both sections. Chords that are not in spans appear
// nowhere, even when a section covers them.
TEST(CollectMeasurePlan, TimesEachSectionWithItsChordsThenTheRest) {
  Song song = chart_song({4, 4}, 120.0f);
  song.sections[1].start_tick = 5 * 3840;  // bar 4 belongs to no section
  const std::vector<std::size_t> spans = {0, 4, 5};
  const CollectedMeasurePlan plan = collect_measure_plan(song, spans);
  ASSERT_EQ(plan.sections.size(), 2u);
  EXPECT_EQ(plan.sections[0].label, "Verse");
  EXPECT_EQ(plan.sections[0].payload, (std::vector<TimedChord>{{"C", 0.0f, 2.0f}}));
  EXPECT_EQ(plan.sections[0].energy_class, 3);
  EXPECT_EQ(plan.sections[1].label, "Chorus");
  EXPECT_EQ(plan.sections[1].start, 10.0f);
  EXPECT_EQ(plan.sections[1].payload, (std::vector<TimedChord>{{"Am7", 10.0f, 12.0f}}));
  EXPECT_EQ(plan.sections[1].energy_class, 7);
  EXPECT_EQ(plan.unsectioned, (std::vector<TimedChord>{{"C", 8.0f, 10.0f}}));
}

}  // namespace
}  // namespace velloran::arranger
