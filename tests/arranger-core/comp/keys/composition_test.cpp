/*
 * Tests how the keyboard part is made for a band plan. Options and style are resolved into a
 * bounded request, the request and a section's chords become a source, and the sources are
 * attached to the plan as a capture from which the played notes are projected.
 * compose_keyboard_part runs the whole chain and is tested on plans that already hold bass and
 * drums. A lock reuses the source of an earlier plan, so those tests first compose one and then
 * change the song, the style or the plan. Equal input must give equal output, which several tests
 * check by composing twice.
 */
#include "arranger-core/comp/keys/composition.hpp"

#include <cmath>
#include <functional>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "arranger-core/accompaniment/generator_services.hpp"
#include "arranger-core/comp/keys/projection.hpp"
#include "arranger-core/comp/keys/validation.hpp"
#include "arranger-core/style/assembly/builtin_styles.hpp"
#include "accompaniment/band/plan_fixture.hpp"
#include "arranger-core/accompaniment/band/plan_validation.hpp"
#include "comp/keys/keyed_plan_fixture.hpp"
#include "comp/keys/keys_fixtures.hpp"

namespace velloran::arranger {
namespace {

using keys_test::default_chart_song;
using keys_test::keys_song;

const StyleManifest& first_builtin() { return builtin_style_manifests().front(); }

// Starts from a complete built-in manifest, so that the id and the group are the two things that
// differ between cases.
StyleManifest styled(std::string id, std::optional<StyleGroup> group) {
  StyleManifest manifest = first_builtin();
  manifest.style_id.text = std::move(id);
  manifest.genre_group = group;
  return manifest;
}

TEST(KeyboardStylePattern, BalladsArpeggiateAndFamiliesPickTheRest) {
  struct Case {
    std::string id;
    std::optional<StyleGroup> group;
    std::uint8_t expected;
  };
  // A ballad id wins over the group: pop-ballad in the metal group gives 2, where metal alone
  // gives 4. The word also counts inside a longer one, as in jazzballad. The id x names no family,
  // so those rows depend on the group.
  const std::vector<Case> cases = {
      {"pop-ballad", StyleGroup::Metal, 2},
      {"jazzballad", StyleGroup::Jazz, 2},
      {"x", StyleGroup::Rock, 1},
      {"x", StyleGroup::Pop, 1},
      {"x", StyleGroup::Jazz, 3},
      // Blues and funk comp as blues-and-soul, country as folk-and-country.
      {"x", StyleGroup::Blues, 1},
      {"x", StyleGroup::Funk, 1},
      {"x", StyleGroup::Metal, 4},
      {"x", StyleGroup::Country, 2},
      {"x", StyleGroup::BluesAndSoul, 1},
      {"x", StyleGroup::HipHopAndRnb, 3},
      {"x", StyleGroup::Electronic, 1},
      {"x", StyleGroup::FolkAndCountry, 2},
      {"x", StyleGroup::LatinAndReggae, 3},
      {"x", StyleGroup::CinematicAndTraditional, 4},
      {"x", StyleGroup::OtherStyles, 1},
      // Without a group the family comes from a legacy family word in the id.
      {"metal", std::nullopt, 4},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(keyboard_style_pattern(styled(c.id, c.group)), c.expected) << c.id << " " << int(c.group ? int(*c.group) : -1);
  }
  // The word is found in the middle of an id, but the match is case-sensitive.
  EXPECT_TRUE(is_ballad_style("a-ballad-b"));
  EXPECT_FALSE(is_ballad_style("Ballad"));
}

TEST(ResolveKeyboardRequest, TouchSetsTheSpreadElseTheDynamicsMode) {
  struct Case {
    std::optional<std::uint8_t> touch;
    std::uint8_t dynamics;
    float spread;
  };
  // Touch is centred on 128 and reaches -1 at 0 and 1 at 255. It hides the dynamics mode: touch
  // 128 with mode 0 gives 0 and not the -0.68 that mode 0 gives alone.
  const std::vector<Case> cases = {
      {128, 0, 0.0f}, {255, 1, 1.0f}, {0, 2, -1.0f}, {std::nullopt, 0, -0.68f},
      {std::nullopt, 1, 0.0f}, {std::nullopt, 2, 0.62f},
  };
  for (const auto& c : cases) {
    GenerationOptions options;
    options.keyboard_touch = c.touch;
    options.keyboard_dynamics = c.dynamics;
    const KeyboardRequest request = resolve_keyboard_request(options, first_builtin());
    EXPECT_EQ(request.spread, c.spread) << int(c.dynamics);
    // Intensity depends on touch and mode as well. The expected value comes from the shared
    // helper, so this checks that the request applies it to the right arguments.
    EXPECT_EQ(request.intensity, scale_intensity_by_touch(c.touch, c.dynamics, options.intensity));
  }
}

TEST(ResolveKeyboardRequest, TakesSeedFillTimeScaleGrooveAndPattern) {
  GenerationOptions options;
  // The variation is added to the seed with wraparound: the largest 64-bit value plus 2 gives 1.
  options.seed = std::numeric_limits<std::uint64_t>::max();
  options.keyboard_variation = 2;
  // The fill is scaled from 0..255: 51 / 255 = 0.2.
  options.keyboard_fill = 51;
  options.alt_time = AltTimeMode::HalfTime;
  options.keyboard_pattern = 3;
  options.articulation = 2;
  options.tight_timing = true;
  options.keyboard_mode = 2;
  // The ballad id would give pattern 2, so the 3 expected below must come from the options.
  StyleManifest swung = styled("pop-ballad", StyleGroup::Pop);
  swung.engine.groove_feel = rhythm::GrooveFeel::swing(1.5f);
  KeyboardRequest request = resolve_keyboard_request(options, swung);
  EXPECT_EQ(request.seed, 1u);
  EXPECT_EQ(request.fill, 0.2f);
  EXPECT_EQ(request.time_scale, 0.5f);
  EXPECT_EQ(request.pattern, 3);
  EXPECT_EQ(request.articulation, 2);
  EXPECT_EQ(request.tight_timing, 1);
  EXPECT_EQ(request.keyboard_mode, 2);
  EXPECT_EQ(request.groove_kind, rhythm::GrooveFeelCode::Swing);
  EXPECT_EQ(request.swing_ratio, 1.5f);

  options.alt_time = AltTimeMode::DoubleTime;
  // Pattern 0 leaves the choice to the style, and an unset keyboard fill falls back to the general
  // fill level.
  options.keyboard_pattern = 0;
  options.keyboard_fill.reset();
  // A feel named in the options replaces the swing of the style.
  options.groove_kind = rhythm::GrooveFeelCode::Triplet;
  request = resolve_keyboard_request(options, swung);
  EXPECT_EQ(request.time_scale, 2.0f);
  EXPECT_EQ(request.pattern, 2);
  EXPECT_EQ(request.fill, options.fill_level);
  EXPECT_EQ(request.groove_kind, rhythm::GrooveFeelCode::Triplet);

  // Neither the options nor the style impose a feel: straight.
  options.groove_kind = rhythm::GrooveFeelCode::None;
  swung.engine.groove_feel = rhythm::GrooveFeel::none();
  EXPECT_EQ(resolve_keyboard_request(options, swung).groove_kind, rhythm::GrooveFeelCode::Straight);
}

// Valid as it stands, so whatever a case changes is the reason for its refusal. Members not named
// here keep their defaults.
KeyboardRequest good_request() {
  return KeyboardRequest{.seed = 9, .intensity = 0.6f, .spread = 0.3f, .fill = 0.4f, .humanize = 0.2f,
                         .pattern = 1, .keyboard_mode = 1};
}

TEST(ComposeKeyboardSource, RefusesUnresolvedOrUnboundedRequests) {
  const std::string bounds = "Keyboard needs a resolved pattern and bounded controls.";
  struct Case {
    std::string name;
    std::function<void(KeyboardRequest&)> change;
    std::string expected;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Values such as -1.01 and 1.01 lie just past the limits. NaN has its own row because it
  // compares false with any bound, so a plain "too low or too high" test would let it through. A
  // time scale of 1.5 is refused although it lies between normal and double time. The swing ratio
  // has a message of its own, apart from the shared bounds text.
  const std::vector<Case> cases = {
      {"no pattern", [](KeyboardRequest& r) { r.pattern = 0; }, bounds},
      {"disabled", [](KeyboardRequest& r) { r.keyboard_mode = 3; }, bounds},
      {"spread", [](KeyboardRequest& r) { r.spread = -1.01f; }, bounds},
      {"time scale", [](KeyboardRequest& r) { r.time_scale = 1.5f; }, bounds},
      {"intensity", [&](KeyboardRequest& r) { r.intensity = nan; }, bounds},
      {"fill", [](KeyboardRequest& r) { r.fill = 1.01f; }, bounds},
      {"humanize", [](KeyboardRequest& r) { r.humanize = -0.01f; }, bounds},
      {"swing", [](KeyboardRequest& r) {
         r.groove_kind = rhythm::GrooveFeelCode::Swing;
         r.swing_ratio = 0.5f;
       }, "swing ratio must be finite and in 1..=3"},
  };
  for (const auto& c : cases) {
    KeyboardRequest request = good_request();
    c.change(request);
    auto source = compose_keyboard_source(default_chart_song(), request);
    ASSERT_FALSE(source.has_value()) << c.name;
    EXPECT_EQ(source.error(), c.expected) << c.name;
  }
  // A ratio outside the swing range is only read for swing.
  KeyboardRequest triplet = good_request();
  triplet.groove_kind = rhythm::GrooveFeelCode::Triplet;
  triplet.swing_ratio = 0.5f;
  EXPECT_TRUE(compose_keyboard_source(default_chart_song(), triplet).has_value());
}

TEST(ComposeKeyboardSource, PassesOnClockAndHarmonyFailures) {
  auto no_resolution = default_chart_song();
  // The chords of this chart can be voiced, so the refusal comes from the clock alone.
  no_resolution.ticks_per_quarter = 0;
  auto source = compose_keyboard_source(no_resolution, good_request());
  ASSERT_FALSE(source.has_value());
  EXPECT_EQ(source.error(), "quarter-note resolution must be nonzero");

  // Intro is a label and not a chord symbol; one such chord refuses the whole source instead of
  // leaving a gap.
  source = compose_keyboard_source(keys_song({{"C", 0, 3840}, {"Intro", 3840, 3840}}), good_request());
  ASSERT_FALSE(source.has_value());
  EXPECT_EQ(source.error(), "Cannot voice Intro on the keyboard.");
}

// The song must be expandable, because value() is read right after a check that does not stop the
// test.
sequencer::Performance identity_performance(const sequencer::Song& song) {
  auto performance = sequencer::expand_performance(song, sequencer::default_sequence(song));
  EXPECT_TRUE(performance.has_value());
  return performance.value();
}

TEST(ComposeKeyboardSource, EveryStyleCompsTheDefaultChartTheSameWayTwice) {
  const sequencer::Song song = default_chart_song();
  const sequencer::Performance performance = identity_performance(song);
  std::set<StyleGroup> families;
  std::set<std::uint8_t> patterns;
  std::vector<StyleManifest> styles(builtin_style_manifests().begin(), builtin_style_manifests().end());
  styles.insert(styles.end(), compatibility_style_manifests().begin(), compatibility_style_manifests().end());
  // No built-in style is of the remaining family.
  styles.push_back(styled("other-styles", StyleGroup::OtherStyles));
  for (const StyleManifest& style : styles) {
    GenerationOptions options;
    options.keyboard_mode = 1;
    const SectionSettings settings{.style_id = style.style_id.text, .manifest = style, .options = options};
    // No earlier plan is passed, so each source is composed from scratch. Composing it again must
    // give an equal source, which would fail if random state outside the options took part.
    auto source = keyboard_source_for_section(song, performance.parts.front(), settings, nullptr);
    ASSERT_TRUE(source.has_value()) << style.style_id.text << ": " << source.error().display();
    EXPECT_FALSE(source->phrase.notes.empty()) << style.style_id.text;
    EXPECT_TRUE(keyboard_source_matches_song(source.value(), song)) << style.style_id.text;
    EXPECT_EQ(keyboard_source_for_section(song, performance.parts.front(), settings, nullptr), source)
        << style.style_id.text;

    Accompaniment plan;
    plan.length_ticks = song.length_ticks;
    // Projecting the attached capture shows that the source can also be played; a plan with
    // nothing but its length set is enough for attaching.
    auto with_keys = attach_keyboard_capture(plan, performance, settings, {}, {{"section-a", source.value()}});
    ASSERT_TRUE(with_keys.has_value()) << with_keys.error().display();
    auto part = project_keyboard_performance(*with_keys->keyboard);
    EXPECT_TRUE(part.has_value()) << style.style_id.text << ": " << part.error();
    families.insert(style_feel_family(style));
    patterns.insert(resolve_keyboard_request(options, style).pattern);
  }
  // Every family the feel mapping can give was among them, and every pattern.
  std::string seen;
  for (const StyleGroup family : families) seen += std::to_string(int(family)) + " ";
  // A style list that loses a family or a pattern fails here, even when each remaining style still
  // composes.
  EXPECT_EQ(families.size(), 11u) << seen;
  EXPECT_EQ(patterns, (std::set<std::uint8_t>{1, 2, 3, 4}));
}

// Holds a song, its performance and an earlier plan whose keyboard can be locked. Members
// initialise in the order they are declared, so song must stay before performance, which is built
// from it.
struct LockFixture {
  sequencer::Song song = default_chart_song();
  sequencer::Performance performance = identity_performance(song);
  SectionSettings settings{.style_id = first_builtin().style_id.text, .manifest = first_builtin(), .options = {}};
  Accompaniment previous;

  LockFixture() {
    settings.options.keyboard_mode = 1;
    // The source is made before the lock is set, since a lock without an earlier plan is refused.
    auto source = keyboard_source_for_section(song, performance.parts.front(), settings, nullptr);
    EXPECT_TRUE(source.has_value());
    previous.keyboard = KeyboardCapture{.segments = performance.parts, .controls = {}, .sources = {{"section-a", source.value()}},
                                        .length_ticks = song.length_ticks,
                                        .base_schema = 2, .ticks_per_quarter = 960};
    settings.options.lock_keyboard = true;
  }
};

TEST(KeyboardSourceForSection, ALockKeepsThePreviousSourceWhateverTheStyle) {
  LockFixture f;
  // Style and seed both differ from those of the stored source, so an equal result can only come
  // from the lock.
  SectionSettings other_style = f.settings;
  other_style.manifest = builtin_style_manifests()[20];
  other_style.style_id = other_style.manifest->style_id.text;
  other_style.options.seed = 77;
  auto kept = keyboard_source_for_section(f.song, f.performance.parts.front(), other_style, &f.previous);
  ASSERT_TRUE(kept.has_value()) << kept.error().display();
  EXPECT_EQ(kept.value(), f.previous.keyboard->sources.at("section-a"));
}

TEST(KeyboardSourceForSection, ALockThatCannotBeHonouredFails) {
  struct Case {
    std::string name;
    std::function<void(LockFixture&)> change;
  };
  // Each row breaks something the lock relies on: the chords, the meter, the position of the
  // segment in its source, or the stored source itself. A lock that cannot hold must be an error
  // and must not fall back to composing new notes.
  const std::vector<Case> cases = {
      {"chord changed, style too",
       [](LockFixture& f) {
         (void)sequencer::set_chord_symbol(f.song.chords[1], "A7");
         f.settings.manifest = builtin_style_manifests()[20];
         f.settings.style_id = f.settings.manifest->style_id.text;
       }},
      {"meter changed", [](LockFixture& f) { f.song.time_signature = {2, 4}; }},
      {"no previous keyboard", [](LockFixture& f) { f.previous.keyboard.reset(); }},
      {"source moved", [](LockFixture& f) { f.previous.keyboard->segments.front().source_start = 1; }},
      {"source missing", [](LockFixture& f) { f.previous.keyboard->sources.clear(); }},
  };
  for (const auto& c : cases) {
    // Each row needs a fresh fixture, because the changes write into the song, the settings and
    // the earlier plan.
    LockFixture f;
    c.change(f);
    auto kept = keyboard_source_for_section(f.song, f.performance.parts.front(), f.settings, &f.previous);
    ASSERT_FALSE(kept.has_value()) << c.name;
    EXPECT_EQ(kept.error().display(),
              "locked accompaniment is incompatible: Keyboard lock needs the same source, chords and meter.")
        << c.name;
  }
  LockFixture f;
  auto kept = keyboard_source_for_section(f.song, f.performance.parts.front(), f.settings, nullptr);
  ASSERT_FALSE(kept.has_value());
}

TEST(AttachKeyboardCapture, KeepsTheSchemaAndTakesTheKeyboardSettingsOfEachSection) {
  LockFixture f;
  Accompaniment plan;
  plan.schema_version = 2;
  plan.length_ticks = f.song.length_ticks;
  plan.sections = f.performance.parts;
  plan.section_settings["section-a"] = f.settings;
  // Both sections start with default options, so keyboard values found there afterwards were put
  // in by the attachment.
  plan.section_settings["section-a"].options = GenerationOptions{};
  plan.section_settings["other"].options = GenerationOptions{};

  SectionSettings defaults = f.settings;
  defaults.options.keyboard_mode = 0;
  defaults.options.lock_keyboard = false;
  defaults.options.articulation = 1;
  // The two settings differ in mode and articulation, so the result shows which of them a section
  // received. The section "other" has no entry in the map passed below and must take the defaults.
  SectionSettings own = f.settings;
  own.options.keyboard_mode = 2;
  own.options.keyboard_touch = 200;
  own.options.keyboard_variation = 5;
  own.options.keyboard_pattern = 4;
  own.options.tight_timing = true;

  const auto& sources = f.previous.keyboard->sources;
  f.performance.song.schema_version = 3;
  // The capture must keep the comping control and drop the bass one.
  f.performance.song.playback_instructions = {{0, 960, 1, sequencer::kPartBass},
                                              {960, 1920, 4, sequencer::kPartComping}};
  auto result = attach_keyboard_capture(plan, f.performance, defaults, {{"section-a", own}}, sources);
  ASSERT_TRUE(result.has_value()) << result.error().display();
  EXPECT_EQ(result->schema_version, kKeyboardPlanSchema);
  ASSERT_TRUE(result->keyboard.has_value());
  // The base schema is the 2 the plan had before the attachment, not the song's 3.
  EXPECT_EQ(result->keyboard->base_schema, 2u);
  EXPECT_EQ(result->keyboard->segments, f.performance.parts);
  EXPECT_EQ(result->keyboard->controls,
            (std::vector<sequencer::PlaybackInstruction>{{960, 1920, 4, sequencer::kPartComping}}));
  EXPECT_EQ(result->keyboard->sources, sources);
  // The first segment's section gives the plan its keyboard settings; each
  // section setting takes its own section's, else the defaults.
  EXPECT_EQ(result->options.keyboard_mode, 2);
  EXPECT_EQ(result->options.keyboard_touch, std::optional<std::uint8_t>(200));
  EXPECT_EQ(result->options.keyboard_variation, 5u);
  EXPECT_EQ(result->options.keyboard_pattern, 4);
  EXPECT_TRUE(result->options.lock_keyboard);
  // Tight timing is set in the section's options but must not reach the plan's own options, unlike
  // the fields above.
  EXPECT_FALSE(result->options.tight_timing);
  EXPECT_EQ(result->section_settings.at("section-a").options.keyboard_mode, 2);
  EXPECT_EQ(result->section_settings.at("other").options.keyboard_mode, 0);
  EXPECT_EQ(result->section_settings.at("other").options.articulation, 1);
  EXPECT_FALSE(result->section_settings.at("other").options.lock_keyboard);

  // Without sources the plan stays as it was.
  EXPECT_EQ(attach_keyboard_capture(plan, f.performance, defaults, {}, {}), plan);

  // A span from 960 to 960 is empty, and one bad instruction refuses the whole attachment.
  f.performance.song.playback_instructions = {{960, 960, 4, sequencer::kPartComping}};
  result = attach_keyboard_capture(plan, f.performance, defaults, {}, sources);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().display(),
            "invalid song model: instruction 0 has an empty, reversed, or out-of-bounds span");
}

// The band plan of a one-section chart in `style` as the keyboard step
// receives it: bass and drums in place, the keyboard still off.
Accompaniment band_plan(const sequencer::Performance& performance, const StyleManifest& style) {
  Accompaniment plan;
  plan.schema_version = 2;
  plan.length_ticks = performance.song.length_ticks;
  plan.style_id = style.style_id.text;
  plan.style_manifest = style;
  plan.timbre = style.timbre;
  plan.sections = performance.parts;
  // Each section gets default settings; the tests copy them by section id and switch the keyboard
  // on in the copy.
  for (const auto& part : performance.parts) {
    plan.section_settings[part.section_id] =
        SectionSettings{.style_id = style.style_id.text, .manifest = style, .options = {}};
  }
  plan.bass_events = {testing::bass_at(0, 960)};
  plan.drum_events = {testing::drum_at(0)};
  return plan;
}

TEST(ComposeKeyboardPart, CompsTheDefaultChartInEveryFeelFamilyTheSameWayTwice) {
  const sequencer::Song song = default_chart_song();
  const sequencer::Performance performance = identity_performance(song);
  // Ballads are kept apart because their id and not their family picks the pattern. try_emplace
  // keeps the first style found for a family, so each family of the other styles is covered by one
  // style.
  std::map<StyleGroup, const StyleManifest*> by_family;
  const StyleManifest* ballad = nullptr;
  for (const StyleManifest& style : builtin_style_manifests()) {
    if (is_ballad_style(style.style_id.text)) {
      if (ballad == nullptr) ballad = &style;
    } else {
      by_family.try_emplace(style_feel_family(style), &style);
    }
  }
  ASSERT_NE(ballad, nullptr);
  std::vector<const StyleManifest*> styles = {ballad};
  for (const auto& [family, style] : by_family) styles.push_back(style);
  // One ballad and at least four families.
  ASSERT_GE(styles.size(), 5u);

  std::set<std::uint8_t> patterns;
  for (const StyleManifest* style : styles) {
    SCOPED_TRACE(style->style_id.text);
    const Accompaniment plan = band_plan(performance, *style);
    // The plan must be valid before the keyboard is added, or the later check would say nothing
    // about the keyboard.
    ASSERT_TRUE(validate_accompaniment(plan).has_value());
    SectionSettings settings = plan.section_settings.at("section-a");
    settings.options.keyboard_mode = 1;
    settings.options.seed = 1234;
    const std::map<std::string, SectionSettings> by_section = {{"section-a", settings}};

    const auto keyed = compose_keyboard_part(song, performance, settings, by_section, nullptr, plan);
    ASSERT_TRUE(keyed.has_value()) << keyed.error().display();
    ASSERT_TRUE(keyed->keyboard.has_value());
    EXPECT_EQ(keyed->schema_version, kKeyboardPlanSchema);
    EXPECT_EQ(keyed->keyboard->base_schema, 2u);
    EXPECT_EQ(keyed->keyboard->segments, performance.parts);
    EXPECT_EQ(keyed->options.keyboard_mode, 1);
    EXPECT_TRUE(validate_accompaniment(*keyed).has_value());
    const auto part = project_keyboard_performance(*keyed->keyboard);
    ASSERT_TRUE(part.has_value()) << part.error();
    EXPECT_FALSE(part->notes.empty());
    // The band's own parts are left as they were.
    EXPECT_EQ(keyed->bass_events, plan.bass_events);
    EXPECT_EQ(keyed->drum_events, plan.drum_events);

    // The seed is fixed at 1234, so a second run must give an equal plan, down to the captured
    // sources.
    EXPECT_EQ(compose_keyboard_part(song, performance, settings, by_section, nullptr, plan), keyed);
    patterns.insert(keyboard_style_pattern(*style));
  }
  EXPECT_EQ(patterns, (std::set<std::uint8_t>{1, 2, 3, 4}));
}

TEST(ComposeKeyboardPart, LeavesThePlanAloneWithoutAnEnabledSection) {
  keys_test::KeyedPlanInputs inputs;
  for (auto& [id, settings] : inputs.settings) settings.options.keyboard_mode = kKeyboardDisabled;
  const auto unchanged = inputs.compose();
  ASSERT_TRUE(unchanged.has_value()) << unchanged.error().display();
  EXPECT_EQ(unchanged.value(), inputs.plan);

  // Without segments only a disabled default keyboard is acceptable.
  inputs.performance.parts.clear();
  EXPECT_EQ(inputs.compose().value(), inputs.plan);
  // Mode 0 counts as enabled, and with no segments there is no section to compose from.
  inputs.defaults.options.keyboard_mode = 0;
  const auto refused = inputs.compose();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(), "invalid generation options: Keyboard needs a source section.");
}

TEST(ComposeKeyboardPart, ComposesEachEnabledSourceOnceAndChecksItsOptions) {
  keys_test::KeyedPlanInputs inputs;
  // B is off and gets no source, yet its settings in the finished plan must still record the
  // disabled mode.
  inputs.settings["B"].options.keyboard_mode = kKeyboardDisabled;
  const auto only_a = inputs.compose();
  ASSERT_TRUE(only_a.has_value()) << only_a.error().display();
  EXPECT_EQ(only_a->keyboard->sources.size(), 1u);
  EXPECT_TRUE(only_a->keyboard->sources.contains("A"));
  EXPECT_EQ(only_a->section_settings.at("B").options.keyboard_mode, kKeyboardDisabled);

  // A played twice around B is one source placed twice.
  const sequencer::PerformanceSequence sequence{
      .steps = {{"first", "A", 1}, {"middle", "B", 1}, {"again", "A", 1}}};
  auto performance = sequencer::expand_performance(inputs.song, sequence);
  ASSERT_TRUE(performance.has_value()) << performance.error().display();
  // The plan has to describe the same performance as the one passed in, so its sections and length
  // follow the longer sequence.
  inputs.performance = performance.value();
  inputs.plan.sections = inputs.performance.parts;
  inputs.plan.length_ticks = inputs.performance.song.length_ticks;
  inputs.settings["B"].options.keyboard_mode = 1;
  const auto repeated = inputs.compose();
  ASSERT_TRUE(repeated.has_value()) << repeated.error().display();
  EXPECT_EQ(repeated->keyboard->sources.size(), 2u);
  const auto part = project_keyboard_performance(*repeated->keyboard);
  ASSERT_TRUE(part.has_value()) << part.error();
  const auto& a = repeated->keyboard->sources.at("A").phrase.notes;
  // Counted from zero, bars 4 and 5 hold the second playing of A. It must have as many notes as
  // the source, which shows that the repeat is another placement and not another source.
  const std::size_t first_copies = std::ranges::count_if(part->notes, [&](const KeyboardNote& note) {
    return note.start >= 4 * section_test::kBar && note.start < 6 * section_test::kBar;
  });
  EXPECT_EQ(first_copies, a.size());

  // One bad option in one enabled section refuses the whole part.
  inputs.settings["A"].options.intensity = NAN;
  const auto invalid = inputs.compose();
  ASSERT_FALSE(invalid.has_value());
  EXPECT_EQ(invalid.error().display(), "invalid generation options: intensity must be finite and in 0..=1");
}

TEST(ComposeKeyboardPart, ALockedSectionKeepsItsPreviousSource) {
  keys_test::KeyedPlanInputs inputs;
  const Accompaniment previous = inputs.compose().value();
  inputs.settings["A"].options.lock_keyboard = true;
  // Both seeds change but only A is locked, so A must ignore its new seed.
  inputs.settings["A"].options.seed = 99;
  inputs.settings["B"].options.seed = 99;
  const auto kept = inputs.compose(&previous);
  ASSERT_TRUE(kept.has_value()) << kept.error().display();
  EXPECT_EQ(kept->keyboard->sources.at("A"), previous.keyboard->sources.at("A"));
  EXPECT_TRUE(kept->section_settings.at("A").options.lock_keyboard);

  // Composing the keyboard of a plan that has one replaces it and keeps
  // the schema the plan had without it.
  keys_test::KeyedPlanInputs again;
  again.plan = previous;
  const auto replaced = again.compose();
  ASSERT_TRUE(replaced.has_value()) << replaced.error().display();
  EXPECT_EQ(replaced->keyboard->base_schema, 2u);
  // Equal to the plan composed without an earlier keyboard, so the replaced one leaves no trace.
  EXPECT_EQ(replaced.value(), previous);

  // A changed chord in the locked section cannot keep it.
  ASSERT_TRUE(sequencer::set_chord_symbol(inputs.song.chords[1], "A7").has_value());
  // The earlier plan is unchanged; the new chord alone makes the lock impossible to keep.
  const auto refused = inputs.compose(&previous);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(),
            "locked accompaniment is incompatible: Keyboard lock needs the same source, chords and meter.");
}

}  // namespace
}  // namespace velloran::arranger
