/*
 * Tests the way from raw input to an opened catalog score: option checks, style lookup, tempo
 * ceiling, setup, then the score frame with its rests, anchors and chord identities.
 * prepare_catalog_score_setup runs the checks and produces the context and ceiling that
 * open_catalog_guitar_score needs, so the frame tests always call it first. Much of the coverage
 * is about order, since the first failing stage decides which message a caller sees. Error texts
 * are compared in full, so a change of wording has to be made here too.
 */
#include "arranger-core/strum/planner/catalog/score/builder.hpp"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "guitar_fixtures.hpp"

namespace velloran::arranger {
namespace {

using test::kBar;

// NaN compares false with every number, so a check written as x < 0 || x > 1 would let it through.
// The cases using it pin what happens instead.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(GuitarErrorText, EveryVariantShowsItsTextAndNumber) {
  struct Case {
    GuitarError error;
    std::uint8_t number;
    const char* text;
  };
  // The numbers are expected literally, so inserting or reordering an error variant shows up here
  // even if every text stays the same.
  const Case cases[] = {
      {GuitarError::options("x"), 0, "guitar options: x"},
      {GuitarError::song("y"), 1, "guitar song: y"},
      {GuitarError::style("pop", "z"), 2, "guitar style pop: z"},
      {GuitarError::unsupported_meter(3, 4), 3,
       "guitar currently supports phase-aware 4/4; encountered 3/4"},
      {GuitarError::control("c"), 4, "guitar control: c"},
      {GuitarError::controlled_span_template(), 5,
       "guitar source composition: controlled source span lacks its complete captured "
       "chord-entry template"},
      {GuitarError::chord("c1", "G/B", "m"), 6, "guitar chord c1 (G/B): m"},
      {GuitarError::bounded_preparation("b"), 7, "guitar bounded preparation: b"},
      {GuitarError::physical_witness(1920, "w"), 8, "guitar physical witness at tick 1920: w"},
      {GuitarError::performance("p"), 9, "guitar performance: p"},
      {GuitarError::assembly("a"), 10, "guitar source composition: a"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fmt_guitar_error(c.error), c.text);
    EXPECT_EQ(c.error.variant_number(), c.number) << c.text;
  }
}

TEST(GuitarOptions, ChecksRunInOrderAndNameTheFirstFailure) {
  struct Case {
    const char* name;
    // The lambdas capture nothing, so they convert to this plain function pointer and the table
    // stays a constant array.
    void (*apply)(GuitarPlannerOptions&);
    const char* text;  // nullptr: valid
  };
  constexpr const char* kLevels = "guitar options: intensity/fill must be finite in0..=1";
  constexpr const char* kGroove = "guitar options: invalid shared groove feel";
  constexpr const char* kSetup = "guitar options: invalid six-string pitch/capo/neck/span bounds";
  constexpr const char* kHand = "guitar options: invalid declared hand recovery/preparation bounds";
  // The checks run as levels, groove, setup, hand, and the cases named "before" break two groups
  // at once to prove it. Others sit on both sides of a limit: with capo 5, fret 19 reaches 24 and
  // passes, while fret 20 reaches 25 and is refused. A fret span of 0 or 6 fails, as do 1 or 7
  // sounding strings.
  const Case cases[] = {
      {"defaults", [](GuitarPlannerOptions&) {}, nullptr},
      {"nan intensity", [](GuitarPlannerOptions& o) { o.intensity = kNaN; }, kLevels},
      {"fill above one", [](GuitarPlannerOptions& o) { o.fill = 1.0001f; }, kLevels},
      {"levels at both ends",
       [](GuitarPlannerOptions& o) {
         o.intensity = 0.0f;
         o.fill = 1.0f;
       },
       nullptr},
      {"levels before groove",
       [](GuitarPlannerOptions& o) {
         o.fill = -0.1f;
         o.groove_kind = kGuitarGrooveSwing;
         o.swing_ratio = 0.5f;
       },
       kLevels},
      {"swing ratio below one",
       [](GuitarPlannerOptions& o) {
         o.groove_kind = kGuitarGrooveSwing;
         o.swing_ratio = 0.99f;
       },
       kGroove},
      {"swing ratio nan",
       [](GuitarPlannerOptions& o) {
         o.groove_kind = kGuitarGrooveSwing;
         o.swing_ratio = kNaN;
       },
       kGroove},
      {"swing ratio three",
       [](GuitarPlannerOptions& o) {
         o.groove_kind = kGuitarGrooveSwing;
         o.swing_ratio = 3.0f;
       },
       nullptr},
      {"ratio of another kind is not read",
       [](GuitarPlannerOptions& o) {
         // The infinite ratio would be no valid swing value; it passes because the ratio is read
         // for the swing kind only.
         o.groove_kind = 2;
         o.swing_ratio = std::numeric_limits<float>::infinity();
       },
       nullptr},
      {"capo 13", [](GuitarPlannerOptions& o) { o.capo = 13; }, kSetup},
      {"neck past 24 minus capo",
       [](GuitarPlannerOptions& o) {
         o.capo = 5;
         o.highest_fret = 20;
       },
       kSetup},
      {"neck up to 24 minus capo",
       [](GuitarPlannerOptions& o) {
         o.capo = 5;
         o.highest_fret = 19;
       },
       nullptr},
      {"lowest above highest",
       [](GuitarPlannerOptions& o) {
         o.lowest_fret = 7;
         o.highest_fret = 6;
       },
       kSetup},
      {"span 0", [](GuitarPlannerOptions& o) { o.maximum_fret_span = 0; }, kSetup},
      {"span 6", [](GuitarPlannerOptions& o) { o.maximum_fret_span = 6; }, kSetup},
      {"one string", [](GuitarPlannerOptions& o) { o.minimum_sounding_strings = 1; }, kSetup},
      {"seven strings", [](GuitarPlannerOptions& o) { o.minimum_sounding_strings = 7; }, kSetup},
      {"open pitch 23", [](GuitarPlannerOptions& o) { o.open_string_pitches[3] = 23; }, kSetup},
      {"open pitch 97", [](GuitarPlannerOptions& o) { o.open_string_pitches[5] = 97; }, kSetup},
      {"setup before hands",
       [](GuitarPlannerOptions& o) {
         o.capo = 13;
         o.minimum_gate = 0;
       },
       kSetup},
      {"gate 19", [](GuitarPlannerOptions& o) { o.minimum_gate = 19; }, kHand},
      {"gate 500", [](GuitarPlannerOptions& o) { o.minimum_gate = 500; }, nullptr},
      {"sweep 31", [](GuitarPlannerOptions& o) { o.sweep_per_string = 31; }, kHand},
      {"recovery 24", [](GuitarPlannerOptions& o) { o.pick_recovery_base = 24; }, kHand},
      {"travel 0", [](GuitarPlannerOptions& o) { o.pick_travel_per_string = 0; }, kHand},
      {"shift 81", [](GuitarPlannerOptions& o) { o.hand_shift_per_fret = 81; }, kHand},
      {"finger change 1", [](GuitarPlannerOptions& o) { o.finger_change = 1; }, kHand},
      {"base preparation 51", [](GuitarPlannerOptions& o) { o.base_preparation = 51; }, kHand},
      {"base preparation 2", [](GuitarPlannerOptions& o) { o.base_preparation = 2; }, nullptr},
  };
  for (const Case& c : cases) {
    // Fresh defaults for each case, so a value broken by one case can't leak into the next.
    GuitarPlannerOptions options;
    c.apply(options);
    auto result = validate_guitar_options(options);
    if (c.text == nullptr) {
      // The streamed part is evaluated only when the assertion fails, so error() isn't called on a
      // successful result. A failed ASSERT leaves the whole test, skipping the remaining cases.
      ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error().display();
      EXPECT_EQ(result.value(), options) << c.name;
    } else {
      ASSERT_FALSE(result.has_value()) << c.name;
      EXPECT_TRUE(result.error().is<GuitarError::Options>()) << c.name;
      EXPECT_EQ(result.error().display(), c.text) << c.name;
    }
  }
}

// Family and capability are separate lookups, and neither follows from the other. ModernPop and
// Ballad share family 0 but only Ballad is capable; Americana and Folk share family 5 and differ
// in the same way.
TEST(GuitarFamily, BuiltinStylesMapThroughTheirGenre) {
  struct Case {
    BuiltinStyle style;
    std::uint8_t family;
    bool capable;
  };
  const Case cases[] = {
      {BuiltinStyle::ModernPop, 0, false},      {BuiltinStyle::Ballad, 0, true},
      {BuiltinStyle::IndiePop, 0, true},        {BuiltinStyle::GarageRock, 1, false},
      {BuiltinStyle::FolkRock, 1, false},       {BuiltinStyle::TraditionalBlues, 2, false},
      {BuiltinStyle::Funk, 3, false},           {BuiltinStyle::LatinJazz, 4, false},
      {BuiltinStyle::Americana, 5, false},      {BuiltinStyle::Folk, 5, true},
      {BuiltinStyle::Ska, 6, false},            {BuiltinStyle::BossaNova, 7, true},
      {BuiltinStyle::Soul, 8, false},           {BuiltinStyle::NeoSoul, 8, true},
      {BuiltinStyle::Cinematic, 8, true},       {BuiltinStyle::Ambient, 8, true},
      {BuiltinStyle::Synthwave, 9, true},       {BuiltinStyle::House, 10, false},
      {BuiltinStyle::Techno, 11, false},        {BuiltinStyle::DrumAndBass, 12, false},
      {BuiltinStyle::Downtempo, 13, true},      {BuiltinStyle::HardRock, 14, false},
      {BuiltinStyle::Punk, 15, false},          {BuiltinStyle::ThrashMetal, 16, false},
      {BuiltinStyle::AlternativeMetal, 17, false}, {BuiltinStyle::ProgressiveMetal, 18, false},
      {BuiltinStyle::Bebop, 19, false},         {BuiltinStyle::Trap, 20, true},
      {BuiltinStyle::Bluegrass, 21, true},      {BuiltinStyle::Samba, 22, false},
      {BuiltinStyle::Salsa, 23, false},         {BuiltinStyle::LatinPop, 0, true},
      {BuiltinStyle::Classical, 24, true},      {BuiltinStyle::Orchestral, 25, true},
      {BuiltinStyle::World, 26, false},
  };
  for (const Case& c : cases) {
    const StyleManifest manifest = test::builtin(c.style);
    auto family = guitar_family_of(manifest);
    ASSERT_TRUE(family.has_value()) << manifest.style_id.text;
    EXPECT_EQ(family.value(), c.family) << manifest.style_id.text;
    auto capable = guitar_capability_of(manifest);
    ASSERT_TRUE(capable.has_value());
    EXPECT_EQ(capable.value(), c.capable) << manifest.style_id.text;
  }
}

// Without a catalog recipe the phrase recipe decides, and it maps into the same family numbers:
// Punk gives 15 and Metal 16, like the Punk and ThrashMetal styles above. Capability still varies
// within a family, as DiscoPop and PopBallad show for family 0.
TEST(GuitarFamily, OtherGenresMapThroughTheirPhraseRecipe) {
  struct Case {
    std::optional<PhraseRecipe> recipe;
    std::uint8_t family;
    bool capable;
  };
  const Case cases[] = {
      {PhraseRecipe::Rock, 1, false},       {PhraseRecipe::Britpop, 1, false},
      {PhraseRecipe::BluesRock, 1, false},  {PhraseRecipe::Punk, 15, false},
      {PhraseRecipe::DiscoPop, 0, false},   {PhraseRecipe::PopBallad, 0, true},
      {PhraseRecipe::SlowBlues, 2, false},  {PhraseRecipe::JazzBallad, 4, false},
      {PhraseRecipe::Funk, 3, false},       {PhraseRecipe::Metal, 16, false},
      {PhraseRecipe::Country, 5, false},
  };
  StyleManifest manifest = compatibility_style_manifests()[0];
  // A precondition of the table: a catalog recipe on this manifest would mean that the lookup
  // isn't decided by the phrase recipe alone.
  ASSERT_FALSE(manifest.catalog_recipe.has_value());
  for (const Case& c : cases) {
    manifest.phrase_recipe = c.recipe;
    auto family = guitar_family_of(manifest);
    ASSERT_TRUE(family.has_value());
    EXPECT_EQ(family.value(), c.family) << static_cast<int>(*c.recipe);
    EXPECT_EQ(guitar_capability_of(manifest).value(), c.capable) << static_cast<int>(*c.recipe);
    // The genre number stays 54 whichever recipe is set, so the genre can't be used to tell these
    // styles apart.
    EXPECT_EQ(guitar_genre_of(manifest).number(), 54);
  }

  // With neither recipe left, both lookups must refuse with the same Style error and not fall back
  // to a default family.
  manifest.phrase_recipe.reset();
  const std::string expected =
      "guitar style " + manifest.style_id.text + ": no declared catalog or phrase guitar role";
  auto family = guitar_family_of(manifest);
  ASSERT_FALSE(family.has_value());
  EXPECT_TRUE(family.error().is<GuitarError::Style>());
  EXPECT_EQ(family.error().display(), expected);
  auto capable = guitar_capability_of(manifest);
  ASSERT_FALSE(capable.has_value());
  EXPECT_EQ(capable.error().display(), expected);
}

// Each pulse code has its own bound, 320, 640, 160 and 320 for codes 0 to 3, and the ceiling is
// the smaller of that bound and the style's maximum. At code 2, a maximum of 200 is cut to 160
// while 150 stays. A NaN maximum drops out and leaves the bound alone, so the minimum must not
// propagate NaN.
TEST(CatalogTempoCeiling, AltTimeFactorCapsTheStyleMaximum) {
  StyleManifest manifest = test::builtin(BuiltinStyle::ModernPop);
  struct Case {
    float maximum;
    std::uint8_t pulse_code;
    float ceiling;
  };
  const Case cases[] = {
      {200.0f, 0, 200.0f}, {200.0f, 1, 200.0f}, {200.0f, 2, 160.0f}, {150.0f, 2, 150.0f},
      {kNaN, 0, 320.0f},   {kNaN, 1, 640.0f},   {kNaN, 2, 160.0f},   {kNaN, 3, 320.0f},
      {400.0f, 0, 320.0f},
  };
  for (const Case& c : cases) {
    manifest.tempo.maximum_bpm = c.maximum;
    EXPECT_EQ(catalog_tempo_ceiling(manifest, c.pulse_code), c.ceiling)
        << c.maximum << " code " << int{c.pulse_code};
  }
}

// The tempo isn't checked here, so passing NaN gives a song that fails validation, which the
// bounds test relies on.
sequencer::Song one_bar_song(float tempo) {
  sequencer::Song s = test::song({test::chord("c1", "C", 0, kBar)}, kBar);
  s.tempo_bpm = tempo;
  return s;
}

// The NaN tempo keeps the song invalid throughout. A Song error therefore proves that the size
// bounds were passed and validation was reached, while a bounded preparation error proves that it
// was stopped earlier. That also makes calling error() without a check valid, as no call can
// succeed.
TEST(CatalogSetup, InputBoundsComeBeforeSongValidation) {
  sequencer::Song s = one_bar_song(kNaN);  // invalid as a song
  const StyleManifest manifest = test::builtin(BuiltinStyle::ModernPop);
  // Captures the song by reference, so each call sees the edits made just before it.
  auto setup = [&] {
    return prepare_catalog_score_setup(s, manifest, {}, AltTimeMode::Normal, 0, kPlainMetricClock);
  };

  // Exactly at the limit the collection is still accepted; the single chord added next takes it
  // over.
  s.chords.assign(kMaxGuitarSongCollection, test::chord("c", "C", 0, 1));
  EXPECT_TRUE(setup().error().is<GuitarError::Song>()) << setup().error().display();
  s.chords.push_back(test::chord("c", "C", 0, 1));
  EXPECT_EQ(setup().error().display(), "guitar bounded preparation: song input collection capacity");

  s.chords = {test::chord(std::string(1025, 'c'), "C", 0, kBar)};
  EXPECT_EQ(setup().error().display(), "guitar bounded preparation: source identity/chord text");
  s.chords = {test::chord(std::string(1024, 'c'), "C", 0, kBar)};
  s.sections[0].id = std::string(1025, 's');
  EXPECT_EQ(setup().error().display(), "guitar bounded preparation: source identity/chord text");
  // Restores a short id so that the text bound can't be the cause of the next failure.
  s.sections[0].id = "a";
  s.meter_points.assign(4097, sequencer::MeterPoint{});
  EXPECT_EQ(setup().error().display(), "guitar bounded preparation: song input collection capacity");
}

// Song, style, options and family are checked in that order. The first row breaks the first three
// at once, and each later row repairs the earliest fault left, which brings the next stage to the
// surface. The last row has valid options and fails on the missing guitar role.
TEST(CatalogSetup, StagesFailInOrder) {
  const StyleManifest pop = test::builtin(BuiltinStyle::ModernPop);
  StyleManifest broken = pop;
  broken.tempo.minimum_bpm = kNaN;
  StyleManifest no_role = compatibility_style_manifests()[0];
  no_role.phrase_recipe.reset();
  GuitarPlannerOptions nan_intensity;
  nan_intensity.intensity = kNaN;

  const sequencer::Song good = one_bar_song(120.0f);
  sequencer::Song bad_song = good;
  // Two bars of chord in a song one bar long.
  bad_song.chords[0].length_ticks = 2 * kBar;

  // Taken from the validators themselves, so only the added prefix is fixed here. A style failure
  // carries the "guitar song: " prefix too, while a missing role carries the style one.
  auto song_text = sequencer::validate_song(bad_song).error().display();
  auto style_text = validate_style_manifest(broken).error().display();

  struct Case {
    const sequencer::Song* song;
    const StyleManifest* manifest;
    GuitarPlannerOptions options;
    std::string text;
  };
  const Case cases[] = {
      {&bad_song, &broken, nan_intensity, "guitar song: " + song_text},
      {&good, &broken, nan_intensity, "guitar song: " + style_text},
      {&good, &no_role, nan_intensity, "guitar options: intensity/fill must be finite in0..=1"},
      {&good, &no_role, {},
       "guitar style " + no_role.style_id.text + ": no declared catalog or phrase guitar role"},
  };
  for (const Case& c : cases) {
    auto setup = prepare_catalog_score_setup(*c.song, *c.manifest, c.options, AltTimeMode::Normal,
                                             0, kPlainMetricClock);
    ASSERT_FALSE(setup.has_value()) << c.text;
    EXPECT_EQ(setup.error().display(), c.text);
  }
}

// Both ends of the tempo range are inclusive; std::nextafter picks the adjacent float, so even the
// smallest step outside has to be refused. Double time lowers the ceiling from 200 to 160, but
// half time doesn't raise it: the style's own maximum of 200 still applies.
TEST(CatalogSetup, TempoMayReachTheCeilingButNotPassIt) {
  StyleManifest manifest = test::builtin(BuiltinStyle::ModernPop);
  manifest.tempo.minimum_bpm = 60.0f;
  manifest.tempo.maximum_bpm = 200.0f;
  // Makes sure the edited tempo range is itself valid, so a refusal below comes from the song's
  // tempo and not from the style check.
  ASSERT_TRUE(validate_style_manifest(manifest).has_value());
  const std::string refused =
      "guitar song: native catalog planning tempo is outside the declared style/ALT ceiling; "
      "practice generation must use its explicit reference-clock policy";
  struct Case {
    float tempo;
    AltTimeMode alt_time;
    bool passes;
  };
  const Case cases[] = {
      {200.0f, AltTimeMode::Normal, true},
      {std::nextafter(200.0f, 300.0f), AltTimeMode::Normal, false},
      {60.0f, AltTimeMode::Normal, true},
      {std::nextafter(60.0f, 0.0f), AltTimeMode::Normal, false},
      {160.0f, AltTimeMode::DoubleTime, true},
      {std::nextafter(160.0f, 300.0f), AltTimeMode::DoubleTime, false},
      {200.0f, AltTimeMode::HalfTime, true},
      {std::nextafter(200.0f, 300.0f), AltTimeMode::HalfTime, false},
  };
  for (const Case& c : cases) {
    auto setup = prepare_catalog_score_setup(one_bar_song(c.tempo), manifest, {}, c.alt_time, 0,
                                             kPlainMetricClock);
    EXPECT_EQ(setup.has_value(), c.passes) << c.tempo;
    // The second condition keeps error() from being called if a tempo that should be refused gets
    // through; the expectation above has already reported it.
    if (!c.passes && !setup.has_value()) {
      EXPECT_EQ(setup.error().display(), refused);
    }
  }
}

// The last two arguments of the setup call land in chart_pulse_revision and clock_kind, both plain
// integers that are easy to swap, so they are given different values here. Double time becomes
// pulse code 2, which caps the ceiling at 160 unless the style's maximum is lower.
TEST(CatalogSetup, ContextCapturesStyleOptionsClockAndFamily) {
  StyleManifest manifest = test::builtin(BuiltinStyle::BossaNova);
  GuitarPlannerOptions options;
  options.playing_mode = 5;
  options.seed = 77;
  auto setup = prepare_catalog_score_setup(one_bar_song(120.0f), manifest, options,
                                           AltTimeMode::DoubleTime, 1, 0);
  ASSERT_TRUE(setup.has_value()) << setup.error().display();
  const VoicingContext& context = setup.value().context;
  EXPECT_EQ(context.style_manifest, manifest);
  EXPECT_FALSE(context.source_identity.has_value());
  EXPECT_EQ(context.options, options);  // the catalog keeps its playing mode
  EXPECT_EQ(context.chart_pulse_revision, 1u);
  EXPECT_EQ(context.clock_kind, 0);
  EXPECT_EQ(context.pulse_code, 2);
  EXPECT_EQ(context.pattern_code, 7);
  EXPECT_EQ(setup.value().tempo_ceiling, std::min(160.0f, manifest.tempo.maximum_bpm));
}

// A clock other than the plain metric one gives schema 3 with or without a lane. On the plain
// clock, the lane alone decides between 1 and 2.
TEST(CatalogScoreFrame, SchemaFollowsTheClockThenTheLane) {
  const sequencer::Song s = one_bar_song(120.0f);
  auto setup = prepare_catalog_score_setup(s, test::builtin(BuiltinStyle::ModernPop), {},
                                           AltTimeMode::Normal, 0, kPlainMetricClock);
  ASSERT_TRUE(setup.has_value());
  GuitarControlLane lane;
  lane.controls = {test::comping(0, 960, kControlShot)};
  struct Case {
    std::uint8_t clock_kind;
    bool with_lane;
    std::uint32_t schema;
  };
  const Case cases[] = {
      {kPlainMetricClock, false, 1}, {kPlainMetricClock, true, 2}, {0, true, 3}, {1, false, 3}};
  for (const Case& c : cases) {
    // A copy per case, since the clock is changed directly in the context and the original setup
    // must keep its own.
    CatalogScoreSetup variant = setup.value();
    variant.context.clock_kind = c.clock_kind;
    auto score = open_catalog_guitar_score(s, variant, c.with_lane ? &lane : nullptr, {});
    ASSERT_TRUE(score.has_value());
    EXPECT_EQ(score.value().guitar_schema, c.schema);
    EXPECT_EQ(score.value().controls.size(), c.with_lane ? 1u : 0u);
  }
}

// Only the no-chord entry and the Comping silences become rests; the shot and the Bass instruction
// leave none. The silences 11520..12000 and 12000..12480 touch, so they come out as one range,
// 11520..12480. They are found although no lane is passed, so rests don't depend on one.
TEST(CatalogScoreFrame, HeadHeaderAndRests) {
  sequencer::Song s = test::song(
      {test::chord("c1", "C", 0, kBar), test::chord("rest", " n.c. ", kBar, kBar),
       test::chord("c2", "G", 2 * kBar, 2 * kBar)},
      4 * kBar,
      {test::comping(3 * kBar, 3 * kBar + 480, kControlSilence),
       test::comping(3 * kBar + 480, 3 * kBar + 960, kControlSilence),
       test::comping(2 * kBar, 2 * kBar + 10, kControlShot),
       sequencer::PlaybackInstruction{
           .start_tick = 0, .end_tick = 100, .kind = 3, .part = sequencer::kPartBass}});
  s.tempo_bpm = 100.0f;
  s.ticks_per_quarter = 960;
  GuitarPlannerOptions options;
  options.loop_flag = 1;
  auto setup = prepare_catalog_score_setup(s, test::builtin(BuiltinStyle::ModernPop), options,
                                           AltTimeMode::Normal, 0, kPlainMetricClock);
  ASSERT_TRUE(setup.has_value()) << setup.error().display();
  // An otherwise default span is enough, because opening the score stores the spans as given and
  // plans no notes or gestures yet.
  HarmonicSpan span;
  span.chord_id = "c1";
  auto score = open_catalog_guitar_score(s, setup.value(), nullptr, {span});
  ASSERT_TRUE(score.has_value());
  const CatalogGuitarScore& g = score.value();
  EXPECT_EQ(g.admission.planning_policy, kCatalogPlanningPolicy);
  EXPECT_EQ(g.admission.ceiling_tempo, setup.value().tempo_ceiling);
  EXPECT_EQ(g.admission.loop_flag, 1);
  EXPECT_EQ(g.policy_revision, kCatalogPlanningPolicy);
  EXPECT_EQ(g.song_length, 4 * kBar);
  EXPECT_EQ(g.song_tempo, 100.0f);
  EXPECT_EQ(g.voicing_contexts, std::vector<VoicingContext>{setup.value().context});
  EXPECT_EQ(g.harmonic_spans, std::vector<HarmonicSpan>{span});
  EXPECT_TRUE(g.notes.empty());
  EXPECT_TRUE(g.gestures.empty());
  // The N.C. chord first, then the Comping silences merged by normalisation.
  const std::vector<RestControlRange> rests = {
      {kBar, 2 * kBar, kRestNoChord},
      {3 * kBar, 3 * kBar + 960, kRestSilence},
  };
  EXPECT_EQ(g.rest_control_ranges, rests);
}

// Stroke lists are matched to sounding chords only, so three chords with one rest need two lists.
// c1 takes its first stroke at 100, and c2, whose list is empty, falls back to its start at 7680.
// The rest gives no anchor at all.
TEST(CatalogAnchors, FirstStrokeOfEverySoundingChordOrItsStart) {
  const sequencer::Song s = test::song({test::chord("c1", "C", 0, kBar),
                                        test::chord("rest", "N.C.", kBar, kBar),
                                        test::chord("c2", "G", 2 * kBar, kBar)},
                                       3 * kBar);
  const std::vector<std::vector<AuthoredRole>> strokes = {{{.tick = 100}, {.tick = 200}}, {}};
  EXPECT_EQ(catalog_anchor_ticks(s, strokes), (std::vector<std::uint64_t>{100, 2 * kBar}));
  // A list count that doesn't match the sounding chords ends the process instead of returning an
  // error, so callers must get the count right. The text is matched against what the dying process
  // writes to stderr.
  EXPECT_DEATH((void)catalog_anchor_ticks(s, std::span(strokes).first(1)),
               "one stroke list per sounding chord");
}

// The shot inside the first bar splits "intro" in two, so the projected song has three chords with
// generated ids. Restoring maps them back many to one: spans 0 and 1 both become "intro" and span
// 2 becomes "turn". The lane passed in must be the one whose projected song supplied the ids.
TEST(LaneIdentities, SpansOmissionsAndNotesTakeBackTheSongChord) {
  const sequencer::Song s = test::song(
      {test::chord("intro", "C", 0, kBar), test::chord("turn", "G", kBar, kBar)}, 2 * kBar,
      {test::comping(test::kBeat, 2 * test::kBeat, kControlShot)});
  auto lane = build_guitar_control_lane(s);
  ASSERT_TRUE(lane.has_value()) << lane.error().display();
  CatalogGuitarScore score;
  for (const sequencer::SongChord& c : lane.value().projected_song.chords) {
    HarmonicSpan span;
    span.chord_id = c.id;
    score.harmonic_spans.push_back(span);
  }
  // Has to be fatal, because the checks below index three spans.
  ASSERT_EQ(score.harmonic_spans.size(), 3u);
  // An omission carries no span index, so its chord id is what leads back to the song chord.
  score.admission.optional_omissions = {{"guitar-control-1", "why", 5}};
  score.notes = {GuitarNote{.chord_id = "guitar-control-2", .span_index = 2},
                 GuitarNote{.chord_id = "guitar-control-0", .span_index = 1}};
  restore_lane_identities(score, lane.value());
  EXPECT_EQ(score.harmonic_spans[0].chord_id, "intro");
  EXPECT_EQ(score.harmonic_spans[1].chord_id, "intro");
  EXPECT_EQ(score.harmonic_spans[2].chord_id, "turn");
  EXPECT_EQ(score.admission.optional_omissions[0].chord_id, "intro");
  EXPECT_EQ(score.notes[0].chord_id, "turn");
  EXPECT_EQ(score.notes[1].chord_id, "intro");  // a note follows its span
}

}  // namespace
}  // namespace velloran::arranger
