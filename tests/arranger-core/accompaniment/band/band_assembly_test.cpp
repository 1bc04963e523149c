/*
 * Composes small charts and checks what band assembly adds to a bass-and-drum plan: performed
 * rhythm controls, a captured guitar, a keyboard, and the seeds kept from an earlier plan. Some
 * tests go through compose, which expands the performance and runs the generator entry. Others
 * build or edit a plan first and hand it straight to compose_band, check_guitar_lock,
 * prepare_rhythm_controls or the settings functions, so that one stage can be seen alone. Many
 * compose a baseline, change one thing and compare. Refusals are compared by their full text, so
 * rewording a library message fails them here.
 */
#include "arranger-core/accompaniment/band/band_assembly.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "accompaniment/band/band_fixture.hpp"
#include "accompaniment/band/plan_fixture.hpp"
#include "arranger-core/accompaniment/band/plan_copy.hpp"
#include "arranger-core/accompaniment/band/plan_validation.hpp"
#include "arranger-core/accompaniment/band/seed_locks.hpp"
#include "arranger-core/accompaniment/playability/drum_kit_model.hpp"
#include "arranger-core/accompaniment/rhythm_controls/rhythm_controls.hpp"
#include "sequencer-core/timing/playback_instruction.hpp"

namespace velloran::arranger {
namespace {

using sequencer::kPartBass;
using sequencer::kPartComping;
using sequencer::kPartDrums;
using testing::compose;
using testing::default_request;
using testing::kBar;
using testing::Request;

// Positions are in ticks and the span is half-open: the drum check below treats a control on bar 2
// as covering starts from 2 * kBar up to but not including 3 * kBar. By the case names further
// down, kind 4 is a shot, kind 3 a silence and kind 1 a hold.
sequencer::PlaybackInstruction control(std::uint64_t start, std::uint64_t end, std::uint8_t kind,
                                       std::uint8_t part) {
  return sequencer::PlaybackInstruction{start, end, kind, part};
}

// The band's inputs for a request: the bass-and-drum plan the generators
// made for it and the band settings the entry hands over.
struct BandInput {
  Request request;
  Accompaniment plan;
  SectionSettings settings;
};

// The request's options go into the settings but not to the generator, so an option such as
// keyboard_mode can show its effect only in the band stage. The checks are EXPECT because ASSERT
// cannot be used in a function that returns a value; if generation fails, an empty plan is
// returned and the test carries on with it.
BandInput band_input(Request request) {
  StyleRegistry registry;
  EXPECT_TRUE(register_style_manifest(registry, request.manifest).has_value());
  auto plan = generate_accompaniment_for_style(request.song, request.manifest.style_id.text, {}, registry);
  EXPECT_TRUE(plan.has_value()) << plan.error().display();
  // Copied out of the request before the return statement moves the request away; building it
  // after that move would read moved-from fields.
  SectionSettings settings{request.manifest.style_id.text, request.manifest, request.options};
  return BandInput{std::move(request), plan.value_or(Accompaniment{}), std::move(settings)};
}

base::Result<Accompaniment, std::string> band(const BandInput& input,
                                              const Accompaniment* previous = nullptr) {
  return compose_band(input.request.song, input.request.performance, input.settings, {}, previous,
                      input.plan);
}

TEST(ComposeBand, PerformsOnlyTheBassAndDrumControlsOnTheRhythmParts) {
  const Request plain = default_request("pop-ballad");
  const auto unplayed = compose(plain);
  ASSERT_TRUE(unplayed.has_value()) << unplayed.error();

  // A comping control is not the rhythm section's: the parts pass as they
  // were composed and no capture is made.
  Request comped = plain;
  comped.song.schema_version = 3;
  comped.song.playback_instructions = {control(kBar, kBar + 960, 4, kPartComping)};
  const auto comping = compose(comped);
  ASSERT_TRUE(comping.has_value()) << comping.error();
  EXPECT_FALSE(comping->rhythm_capture.has_value());
  EXPECT_EQ(comping->bass_events, unplayed->bass_events);
  EXPECT_EQ(comping->drum_events, unplayed->drum_events);

  Request played = plain;
  played.song.schema_version = 3;
  played.song.playback_instructions = {control(kBar, kBar + 960, 4, kPartBass),
                                       control(2 * kBar, 3 * kBar, 3, kPartDrums)};
  const auto performed = compose(played);
  ASSERT_TRUE(performed.has_value()) << performed.error();
  ASSERT_TRUE(performed->rhythm_capture.has_value());
  EXPECT_EQ(performed->schema_version, 5u);
  // The capture keeps the parts as composed before the controls, while the plan's own event lists
  // hold the performed result. A later run can start from that source instead of applying controls
  // to notes they have already altered.
  EXPECT_EQ(performed->rhythm_capture->bass_events, unplayed->bass_events);
  EXPECT_EQ(performed->rhythm_capture->drum_events, unplayed->drum_events);
  for (const DrumEvent& event : performed->drum_events) {
    EXPECT_FALSE(event.start >= 2 * kBar && event.start < 3 * kBar) << event.start;
  }
  EXPECT_TRUE(validate_accompaniment(*performed).has_value());

  // Regenerated with its drums locked, the previous plan gives back its
  // ordinary drums and the same controls perform them the same way.
  Request relocked = played;
  relocked.options.seed = 77;
  const auto reseeded = compose(relocked, &*performed);
  ASSERT_TRUE(reseeded.has_value()) << reseeded.error();
  // Without the lock the new seed must change the drums; otherwise the equality checked after
  // locking would hold anyway and prove nothing.
  ASSERT_NE(reseeded->drum_events, performed->drum_events);
  relocked.options.lock_drums = true;
  const auto again = compose(relocked, &*performed);
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(again->drum_events, performed->drum_events);
  // Comparing with the unplayed drums shows that the lock took the captured source. Had it taken
  // the performed drums, the bar silenced by the control would be missing from the new capture
  // too.
  EXPECT_EQ(again->rhythm_capture->drum_events, unplayed->drum_events);

  // On the chart clock the controls are performed over the arranged parts.
  Request charted = played;
  charted.options.chart_meter = ChartMeterSetting{};
  const auto clocked = compose(charted);
  ASSERT_TRUE(clocked.has_value()) << clocked.error();
  ASSERT_TRUE(clocked->rhythm_capture.has_value());
  ASSERT_TRUE(clocked->meter_capture.has_value());
  EXPECT_EQ(clocked->schema_version, 6u);
  EXPECT_TRUE(validate_accompaniment(*clocked).has_value());
}

BassHandPolicy electric(BassTechnique technique) {
  return BassHandPolicy{30, 60, 8, 18, 4, 12, technique, true};
}

// Gives every bass note one attack, so cases differ only in bass kind and articulation. An empty
// kind removes the timbre altogether, which is a different input from naming the finger bass.
Accompaniment section_plan(std::optional<BassTimbreKind> kind, BassArticulation attack) {
  Accompaniment plan = testing::plain_plan();
  if (kind) {
    plan.timbre->bass.kind = *kind;
  } else {
    plan.timbre.reset();
  }
  for (BassEvent& event : plan.bass_events) event.articulation = attack;
  return plan;
}

// The band performs the rhythm controls before it captures the guitar, so a
// plan that holds a guitar capture is no ordinary source for them; the
// checks run plan, rhythm capture, guitar capture, clock.
TEST(PrepareRhythmControls, RefusesAPlanThatAlreadyHoldsAGuitar) {
  const Request plain = default_request("pop-ballad");
  Request strummed = plain;
  strummed.options.guitar = GuitarConfiguration{};
  const auto guitar = compose(strummed);
  ASSERT_TRUE(guitar.has_value()) << guitar.error();
  ASSERT_TRUE(guitar->guitar_capture.has_value());
  ASSERT_FALSE(guitar->rhythm_capture.has_value());

  Request played = strummed;
  played.song.schema_version = 3;
  played.song.playback_instructions = {control(kBar, kBar + 960, 4, kPartBass)};
  const auto performed_guitar = compose(played);
  ASSERT_TRUE(performed_guitar.has_value()) << performed_guitar.error();
  ASSERT_TRUE(performed_guitar->guitar_capture.has_value());
  ASSERT_TRUE(performed_guitar->rhythm_capture.has_value());

  const auto settings = band_rhythm_settings(played.song, *guitar);
  ASSERT_TRUE(settings.has_value()) << settings.error();
  sequencer::Song other_clock = played.song;
  // The song's tempo now differs from the one the plan was composed at. The second case expects
  // the guitar text all the same, which shows that the guitar is checked before the clock.
  other_clock.tempo_bpm += 1.0f;
  Accompaniment invalid = clone_accompaniment(*guitar);
  invalid.schema_version = 99;

  struct Case {
    const char* name;
    const Accompaniment* plan;
    const sequencer::Song* song;
    std::string text;
  };
  const std::string prefix = "rhythm control source: ";
  // The order of checks is tested by giving a plan more than one ground for refusal and seeing
  // which is named. The third plan holds both captures and is refused for the rhythm capture; the
  // fourth holds a guitar and an unknown version, and the version is named.
  const Case cases[] = {
      {"an ordinary plan with a guitar", &*guitar, &played.song,
       prefix + "guitar needs its independent captured interpreter"},
      {"the guitar before the clock", &*guitar, &other_clock,
       prefix + "guitar needs its independent captured interpreter"},
      {"the rhythm capture before the guitar", &*performed_guitar, &played.song,
       prefix + "prepare controls from the captured ordinary source, not an already performed score"},
      {"the plan check first", &invalid, &played.song,
       prefix + "invalid song model: unsupported accompaniment schema version 99"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto performed = prepare_rhythm_controls(*c.song, *c.plan, *settings);
    ASSERT_FALSE(performed.has_value());
    EXPECT_EQ(performed.error().display(), c.text);
  }

  // The same chart composed without the guitar is performed.
  const auto bare = compose(plain);
  ASSERT_TRUE(bare.has_value()) << bare.error();
  const auto performed = prepare_rhythm_controls(played.song, *bare, *settings);
  ASSERT_TRUE(performed.has_value()) << performed.error().display();
  EXPECT_TRUE(performed->capture.has_value());
}

// The plans stand for the song's sections in order, and the answer is one of three: no hand at
// all, one policy for the whole song, or a refusal text. Synthesised sections have no say, an
// acoustic section brings its own limits whether it comes first or last, and a change between
// finger and pick on the electric kinds is refused.
TEST(AgreeBassHandProfile, KeepsOneHandForTheWholeSong) {
  using Kind = BassTimbreKind;
  constexpr auto finger = BassArticulation::Finger;
  constexpr auto pick = BassArticulation::Pick;
  const BassHandPolicy acoustic{35, 70, 10, 28, 3, 12, BassTechnique::Fingerstyle, true};
  struct Case {
    const char* name;
    std::vector<Accompaniment> plans;
    base::Result<std::optional<BassHandPolicy>, std::string> expected;
  };
  const std::string transition =
      "Played bass instructions across finger/pick source changes need an admitted technique "
      "transition; the existing arrangement is retained.";
  // The attack counts as well as the kind: a Finger bass with picked notes yields AlternatePick,
  // while a Pick bass after a Finger bass is refused even though its notes are marked finger. An
  // acoustic section differs: its picked notes still give Fingerstyle, so a finger section can
  // follow it without a refusal.
  const Case cases[] = {
      {"synthesised throughout", {section_plan(Kind::Synth, pick)}, std::nullopt},
      {"a plan without timbre plays finger bass",
       {section_plan(std::nullopt, finger)},
       electric(BassTechnique::Fingerstyle)},
      {"a synthesised section leaves the hand alone",
       {section_plan(Kind::Synth, finger), section_plan(Kind::Finger, pick)},
       electric(BassTechnique::AlternatePick)},
      {"finger then picked attacks", {section_plan(Kind::Finger, finger), section_plan(Kind::Finger, pick)},
       base::unexpected(transition)},
      {"a pick bass after a finger bass", {section_plan(Kind::Finger, finger), section_plan(Kind::Pick, finger)},
       base::unexpected(transition)},
      {"an acoustic section takes its own limits",
       {section_plan(Kind::Finger, finger), section_plan(Kind::Acoustic, finger)},
       acoustic},
      {"an acoustic section keeps the technique agreed first",
       {section_plan(Kind::Acoustic, pick), section_plan(Kind::Finger, finger)},
       acoustic},
      {"an electric section after an acoustic one changes nothing",
       {section_plan(Kind::Acoustic, finger), section_plan(Kind::Finger, finger)},
       acoustic},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(agree_bass_hand_profile(c.plans), c.expected);
  }

  std::vector<Accompaniment> mixed = {section_plan(Kind::Finger, finger)};
  // Only the last note is changed, so one differing attack within a plan is enough. This gives a
  // text of its own, separate from the refusal for a change between sections.
  mixed[0].bass_events.back().articulation = pick;
  const auto refused = agree_bass_hand_profile(mixed);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(),
            "finger bass mixes sampled finger and pick attacks; an explicit technique-change "
            "policy is required");
}

// The drummer and the hand are both optional, and each is filled when a control addresses its
// part. Drum controls on kit 4 show the exception: the call succeeds and the drummer stays empty.
// With drum controls, kits 0 and 5 get the default drummer setup.
TEST(BandRhythmSettings, AsksForTheDrummerAndTheBassHandOnlyWhereControlsNeedThem) {
  struct Case {
    const char* name;
    std::vector<sequencer::PlaybackInstruction> controls;
    std::uint8_t kit;
    bool drummer;
    bool hand;
  };
  const Case cases[] = {
      {"bass controls", {control(0, 960, 4, kPartBass)}, 0, false, true},
      {"drum controls", {control(0, 960, 4, kPartDrums)}, 0, true, false},
      {"drum controls on a kit without a drummer", {control(0, 960, 4, kPartDrums)}, 4, false, false},
      {"both", {control(0, 960, 4, kPartBass), control(kBar, 2 * kBar, 3, kPartDrums)}, 5, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sequencer::Song performed = testing::chart_song({.tempo = 97.0f});
    performed.playback_instructions = c.controls;
    Accompaniment plan = section_plan(BassTimbreKind::Finger, BassArticulation::Finger);
    plan.timbre->drums.kit = c.kit;
    const auto settings = band_rhythm_settings(performed, plan);
    ASSERT_TRUE(settings.has_value()) << settings.error();
    EXPECT_EQ(settings->tempo_ceiling, 97.0f);
    EXPECT_EQ(settings->preparation_ms, 32);
    EXPECT_EQ(settings->drum_kit, c.drummer ? std::optional(default_drummer_setup()) : std::nullopt);
    EXPECT_EQ(settings->bass_hand,
              c.hand ? std::optional(electric(BassTechnique::Fingerstyle)) : std::nullopt);
  }
}

TEST(ComposeBand, RefusesBassControlsAcrossAFingerPickChange) {
  Request request = default_request("pop-ballad");
  request.song = testing::two_section_chart({.tempo = request.song.tempo_bpm}, 2);
  request.manifest.timbre.bass.kind = BassTimbreKind::Finger;
  // Slow practice arranges the two sections one by one, so the plan lists both; the start of the
  // second is needed below to place the change of attack.
  request.options.slow_practice = 1;
  request.options.slow_practice_revision = 1;
  auto arranged = compose(request);
  ASSERT_TRUE(arranged.has_value()) << arranged.error();
  ASSERT_EQ(arranged->sections.size(), 2u);

  Accompaniment plan = *arranged;
  ASSERT_EQ(plan.timbre->bass.kind, BassTimbreKind::Finger);
  for (BassEvent& event : plan.bass_events) {
    // Section A gets finger attacks and section B picked ones; a note starting exactly on the
    // boundary counts as B because the comparison is strict.
    event.articulation = event.start < arranged->sections[1].performance_start
                             ? BassArticulation::Finger
                             : BassArticulation::Pick;
  }
  request.song.schema_version = 3;
  // The control covers the first 960 ticks, before the change of attack, and is refused all the
  // same: the hand is agreed over the whole song, not just the notes under the control.
  request.song.playback_instructions = {control(0, 960, 4, kPartBass)};
  const SectionSettings settings{"pop-ballad", request.manifest, request.options};
  const auto result = compose_band(request.song, {}, settings, {}, nullptr, plan);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(),
            "Played bass instructions across finger/pick source changes need an admitted "
            "technique transition; the existing arrangement is retained.");

  // One attack throughout passes the same controls.
  for (BassEvent& event : plan.bass_events) event.articulation = BassArticulation::Finger;
  const auto agreed = compose_band(request.song, {}, settings, {}, nullptr, plan);
  ASSERT_TRUE(agreed.has_value()) << agreed.error();
  EXPECT_TRUE(agreed->rhythm_capture.has_value());
}

TEST(ComposeBand, RefusesAGuitarItCannotHonour) {
  const testing::RequestRefusal cases[] = {
      {"a guitar without sections",
       [](Request& r) {
         r.song.sections.clear();
         r.options.guitar = GuitarConfiguration{};
       },
       "Guitar requires an explicit reusable source section; add a section before enabling it."},
      {"a guitar lock without a guitar", [](Request& r) { r.options.lock_guitar = true; },
       "A guitar lock requires an enabled compatible captured guitar source; it cannot silently "
       "disable the locked part."},
      {"a guitar lock without sections",
       [](Request& r) {
         r.song.sections.clear();
         r.options.lock_guitar = true;
       },
       "A guitar lock requires an enabled compatible captured guitar source; it cannot silently "
       "disable the locked part."},
  };
  testing::expect_refusals(cases);
}

TEST(ComposeBand, RunsTheGuitarStageOverTheComposedParts) {
  Request request = default_request("pop-ballad");
  request.options.guitar = GuitarConfiguration{};
  const auto plan = compose(request);
  ASSERT_TRUE(plan.has_value()) << plan.error();
  ASSERT_TRUE(plan->guitar_capture.has_value());
  EXPECT_EQ(plan->schema_version, 3u);
  // No Comping controls are present, so the capture has the ordinary revision. With controls the
  // revision becomes the catalog one, or the chart pulse one on the chart clock, as the cases
  // below show.
  EXPECT_EQ(plan->guitar_capture->revision, kOrdinaryGuitarCapture);
  EXPECT_FALSE(plan->guitar_capture->composition.notes.empty());
  EXPECT_TRUE(validate_accompaniment(*plan).has_value());

  // The performed song's Comping controls are laid over the captured
  // sources, on the plain clock and on the chart clock alike.
  struct Case {
    const char* name;
    bool chart_clock;
    std::vector<sequencer::PlaybackInstruction> controls;
  };
  const Case cases[] = {
      {"a shot", false, {control(kBar, kBar + 960, 4, kPartComping)}},
      {"a shot on the chart clock", true, {control(kBar, kBar + 960, 4, kPartComping)}},
      {"a silence", false, {control(kBar, 2 * kBar, 3, kPartComping)}},
      {"a silence and a hold on the chart clock",
       true,
       {control(kBar, 2 * kBar, 3, kPartComping), control(2 * kBar, 2 * kBar + 960, 1, kPartComping)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Request comped = request;
    comped.song.schema_version = 3;
    comped.song.playback_instructions = c.controls;
    if (c.chart_clock) comped.options.chart_meter = ChartMeterSetting{};
    const auto controlled = compose(comped);
    ASSERT_TRUE(controlled.has_value()) << controlled.error();
    ASSERT_TRUE(controlled->guitar_capture.has_value());
    EXPECT_EQ(controlled->guitar_capture->revision,
              c.chart_clock ? kChartPulseGuitarCapture : kCatalogGuitarCapture);
    EXPECT_EQ(controlled->guitar_capture->composition.controls, c.controls);
    for (const GuitarNote& note : controlled->guitar_capture->composition.notes) {
      // Only the cases that begin with a silence test anything here; for a shot the kind
      // comparison is false and the loop passes. Onsets alone are tested, so a note begun before
      // the bar is not judged.
      EXPECT_FALSE(c.controls.front().kind == 3 && note.onset_tick >= kBar && note.onset_tick < 2 * kBar)
          << note.onset_tick;
    }
    EXPECT_TRUE(validate_accompaniment(*controlled).has_value());
  }

  // The caller's previous plan reaches the guitar lock.
  Request reseeded = request;
  reseeded.options.seed = 4242;
  const auto fresh = compose(reseeded, &*plan);
  ASSERT_TRUE(fresh.has_value()) << fresh.error();
  ASSERT_NE(fresh->guitar_capture->composition.notes, plan->guitar_capture->composition.notes);
  reseeded.options.lock_guitar = true;
  const auto locked = compose(reseeded, &*plan);
  ASSERT_TRUE(locked.has_value()) << locked.error();
  EXPECT_EQ(locked->guitar_capture->sources, plan->guitar_capture->sources);
  const auto unlocked_before = compose(reseeded, &*fresh);
  ASSERT_TRUE(unlocked_before.has_value()) << unlocked_before.error();

  const Request plain = default_request("pop-ballad");
  const auto without_guitar = compose(plain);
  ASSERT_TRUE(without_guitar.has_value()) << without_guitar.error();
  // The request still asks for a guitar and its lock, but this previous plan has no guitar capture
  // to take it from, so the request is refused rather than given a new guitar.
  const auto no_source = compose(reseeded, &*without_guitar);
  ASSERT_FALSE(no_source.has_value());
  EXPECT_EQ(no_source.error(), "The locked guitar source has no captured previous performance.");
}

// The result is a variant: a plan when no section's settings ask for a guitar, or a GuitarStage
// when they do. The calls below reach both alternatives from the same input plan.
TEST(CheckGuitarLock, WithoutAGuitarCarriesTheSampledSeedsOfThePreviousPlan) {
  const BandInput input = band_input(default_request("pop-ballad"));
  auto performed = sequencer::expand_performance(input.request.song, {});
  ASSERT_TRUE(performed.has_value());

  const auto fresh = check_guitar_lock(*performed, input.settings, {}, &input.plan, input.plan);
  ASSERT_TRUE(fresh.has_value()) << fresh.error();
  ASSERT_TRUE(std::holds_alternative<Accompaniment>(*fresh));
  EXPECT_EQ(std::get<Accompaniment>(*fresh), input.plan);

  Accompaniment seeded = input.plan;
  seeded.sampled_seeds = SampledSeeds{.bass_seed = 11, .drum_seed = 12, .sections = {}};
  seeded.schema_version = 4;
  ASSERT_TRUE(validate_accompaniment(seeded).has_value());
  const auto carried = check_guitar_lock(*performed, input.settings, {}, &seeded, input.plan);
  ASSERT_TRUE(carried.has_value()) << carried.error();
  const Accompaniment& plan = std::get<Accompaniment>(*carried);
  ASSERT_TRUE(plan.sampled_seeds.has_value());
  // The previous seeds 11 and 12 are not what is expected here. The bass seed must be the one
  // derived from the new plan's own options, so what carries over is that the plan holds sampled
  // seeds, with version 4 to match.
  EXPECT_EQ(plan.sampled_seeds->bass_seed, fresh_sampled_seeds(plan.options).bass_seed);
  EXPECT_EQ(plan.schema_version, 4u);

  SectionSettings guitar = input.settings;
  guitar.options.guitar = GuitarConfiguration{};
  const auto staged = check_guitar_lock(*performed, guitar, {}, &seeded, input.plan);
  ASSERT_TRUE(staged.has_value()) << staged.error();
  EXPECT_TRUE(std::holds_alternative<GuitarStage>(*staged));

  // A section's own settings decide for it.
  const auto by_section =
      check_guitar_lock(*performed, input.settings, {{"section-a", guitar}}, nullptr, input.plan);
  // The song-wide settings leave the guitar off and the entry keyed by section id turns it on,
  // which is enough to get a GuitarStage.
  ASSERT_TRUE(by_section.has_value()) << by_section.error();
  EXPECT_TRUE(std::holds_alternative<GuitarStage>(*by_section));
}

TEST(ComposeBand, ReachesTheKeyboardWithoutAGuitar) {
  Request request = default_request("pop-ballad");
  // Mode 0 is a real keyboard mode and not a switch for off: the plan below must hold a keyboard.
  request.options.keyboard_mode = 0;
  const BandInput input = band_input(request);
  ASSERT_FALSE(input.plan.sampled_seeds.has_value());

  const auto keys = band(input, &input.plan);
  ASSERT_TRUE(keys.has_value()) << keys.error();
  ASSERT_TRUE(keys->keyboard.has_value());
  EXPECT_FALSE(keys->sampled_seeds.has_value());
  EXPECT_EQ(keys->bass_events, input.plan.bass_events);
  EXPECT_EQ(keys->drum_events, input.plan.drum_events);
  EXPECT_TRUE(validate_accompaniment(*keys).has_value());

  // A song whose performance does not expand is reported as such.
  Request unknown = request;
  unknown.performance = {.steps = {{"verse", "missing", 1}}};
  // The plan and settings are the valid ones from above, and band skips compose, which would
  // expand the performance itself and return early; the refusal therefore comes from compose_band.
  const auto refused = band(BandInput{unknown, input.plan, input.settings});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "sequence references unknown section id `missing`");
}

}  // namespace
}  // namespace velloran::arranger
