/*
 * Runs the capture step that gives a band's song one stored guitar score per source section, and
 * pins down what it plans, reuses or refuses. The tests take a band from a fixture, alter its
 * options, song or per-section settings, and look at the captured and canonical maps or at the
 * exact error text. The lock tests work in two steps: a plan of the first band is finished, then
 * passed to a second capture as the previous performance. The note budget test writes such a
 * previous plan by hand instead, because it needs an exact number of notes.
 */
#include "arranger-core/accompaniment/band/guitar_capture.hpp"

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "accompaniment/band/guitar_fixture.hpp"
#include "arranger-core/strum/planner/compose/controlled_segments.hpp"
#include "sequencer-core/timing/playback_instruction.hpp"

namespace velloran::arranger {
namespace {

using testing::guitar_band;
using testing::GuitarBand;

// Several different mismatches share this one text. A case that expects it shows that the source
// was refused, but not which input the check tripped over, so a case should change one thing at a
// time.
constexpr const char* kIncompatible =
    "The locked guitar source has incompatible harmony, clock, tuning, physical limits or renderer. "
    "Unlock guitar before changing those inputs.";

// The guitar is optional in the options, and a default GenerationOptions has none. The empty
// configuration set here is what turns it on.
GenerationOptions guitar_options() {
  GenerationOptions options;
  options.guitar = GuitarConfiguration{};
  return options;
}

TEST(ResolveGuitarConfiguration, TakesGrooveSeedDynamicsAndFillFromTheOptions) {
  GenerationOptions options = guitar_options();
  EXPECT_EQ(resolve_guitar_configuration(GenerationOptions{}), std::nullopt);

  options.guitar->planner_options.capo = 3;
  options.groove_kind = rhythm::GrooveFeelCode::Swing;
  options.groove_value = 1.5f;
  // The largest seed together with variation 2 shows the wrap expected below: 2^64 - 1 plus 2 is 1
  // modulo 2^64. Unsigned arithmetic makes this well defined, so no seed has to be refused for
  // being too large.
  options.seed = std::numeric_limits<std::uint64_t>::max();
  options.guitar_variation = 2;
  options.intensity = 0.5f;
  options.fill_level = 0.25f;
  const auto plain = resolve_guitar_configuration(options);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->planner_options.groove_kind, kGuitarGrooveSwing);
  EXPECT_EQ(plain->planner_options.swing_ratio, 1.5f);
  EXPECT_EQ(plain->planner_options.seed, 1u);  // wraps
  EXPECT_EQ(plain->planner_options.intensity, 0.5f);
  EXPECT_EQ(plain->planner_options.fill, 0.25f);
  EXPECT_EQ(plain->planner_options.capo, 3);  // the guitar itself is the configured one

  // An explicit guitar fill takes the place of the general fill level of 0.25 set above. It is a
  // byte scaled by 255, so 51 gives 0.2.
  options.guitar_fill = 51;
  EXPECT_EQ(resolve_guitar_configuration(options)->planner_options.fill, 51.0f / 255.0f);

  struct Case {
    std::optional<std::uint8_t> touch;
    std::uint8_t dynamics;
    float intensity;
  };
  // The base intensity is still the 0.5 set above. A touch of 128 is neutral; 255 adds 0.47 and
  // gives 0.97, while 0 scales down to 0.07. Without a touch the dynamics step decides: 0 gives
  // 0.29 and 2 gives 0.79. The rows with a touch keep dynamics at 1, so that only the touch moves
  // the result.
  const std::vector<Case> cases = {
      {std::uint8_t{128}, 1, 0.5f},                       // leaves it alone
      {std::uint8_t{255}, 1, 0.5f + 127.0f * 0.47f / 127.0f},  // 0.97
      {std::uint8_t{0}, 1, 0.5f * 0.14f},                 // 14 %
      {std::nullopt, 0, 0.5f * 0.58f},
      {std::nullopt, 2, 0.5f + 0.5f * 0.58f},
  };
  for (const Case& c : cases) {
    // Packs both inputs into one number for the failure message: touch 128 with dynamics 1 reads
    // 1281. A missing touch counts as 0, and the dynamics digit keeps those rows apart from the
    // row whose touch really is 0.
    SCOPED_TRACE(c.touch.value_or(0) * 10 + c.dynamics);
    options.guitar_touch = c.touch;
    options.guitar_dynamics = c.dynamics;
    EXPECT_FLOAT_EQ(resolve_guitar_configuration(options)->planner_options.intensity, c.intensity);
  }
}

// Three performed parts come from two sections, so two entries are expected. A's span has to be
// the source span of part 0, its first occurrence; the repeat at the end adds no entry of its own.
TEST(CaptureBandGuitar, PlansARepeatedSectionOnceWithItsFirstOccurrencesSpan) {
  const GuitarBand band = guitar_band({"A", "B", "A"});
  const auto sources = testing::capture(band);
  ASSERT_TRUE(sources.has_value()) << sources.error();
  ASSERT_EQ(sources->captured.size(), 2u);
  ASSERT_EQ(sources->canonical.size(), 2u);
  const sequencer::PerformedPart& first_a = band.performed.parts.at(0);
  const CapturedGuitarSource& a = sources->captured.at("A");
  EXPECT_EQ(a.start, first_a.source_start);
  EXPECT_EQ(a.end, first_a.source_end);
  ASSERT_TRUE(a.score.has_value());
  EXPECT_FALSE(a.score->notes.empty());
  // The length is that of the source span alone, not of the whole song or of both performances of
  // A.
  EXPECT_EQ(a.score->song_length, a.end - a.start);
  EXPECT_EQ(a.configuration, resolve_guitar_configuration(band.settings.options));
  // The canonical map holds the same scores, without configurations.
  for (const auto& [id, entry] : sources->captured) {
    EXPECT_EQ(sources->canonical.at(id).score, entry.score) << id;
    EXPECT_EQ(sources->canonical.at(id).start, entry.start) << id;
  }
}

TEST(CaptureBandGuitar, ADisabledSourceHoldsNeitherScoreNorConfiguration) {
  GuitarBand band = guitar_band({"A", "B"});
  // An entry in by_section replaces the band's settings for that section. It starts as a full
  // copy, so that losing the guitar is the only difference; A has no entry and goes on using the
  // band's settings.
  band.by_section["B"] = band.settings;
  band.by_section["B"].options.guitar.reset();
  const auto sources = testing::capture(band);
  ASSERT_TRUE(sources.has_value()) << sources.error();
  const CapturedGuitarSource& b = sources->captured.at("B");
  EXPECT_FALSE(b.score.has_value());
  EXPECT_FALSE(b.configuration.has_value());
  // A disabled source still gets an entry with its span, which leaves its place in the song known
  // although nothing is played there.
  EXPECT_EQ(b.start, band.performed.parts.at(1).source_start);
  EXPECT_FALSE(sources->canonical.at("B").enabled());
  EXPECT_TRUE(sources->captured.at("A").score.has_value());
}

TEST(CaptureBandGuitar, RoutesOnlyExactNoChordSourcesToHarmonicSilence) {
  // Section B is all N.C.: a silent score without any voicing context.
  const GuitarBand silent = guitar_band({"A", "B"}, "pop-ballad", "C | Am | N.C. | N.C.");
  // The capture succeeds here: a section without any chord is a valid source with a score of its
  // own, unlike a disabled source, which has no score at all.
  const auto sources = testing::capture(silent);
  ASSERT_TRUE(sources.has_value()) << sources.error();
  const CatalogGuitarScore& b = *sources->captured.at("B").score;
  EXPECT_TRUE(is_silent_guitar_source(b));
  EXPECT_EQ(b.policy_revision, kCatalogPlanningPolicy);

  // The same letters in lower case are not the explicit entry: the planner
  // gets the source and captures its setup.
  const GuitarBand lower = guitar_band({"A", "B"}, "pop-ballad", "C | Am | n.c. | n.c.");
  const auto planned = testing::capture(lower);
  ASSERT_TRUE(planned.has_value()) << planned.error();
  EXPECT_EQ(planned->captured.at("B").score->voicing_contexts.size(), 1u);
}

TEST(CaptureBandGuitar, PlansASlowPracticeSourceAtTheStylesLowestTempo) {
  GuitarBand band = guitar_band({"A", "B"});
  // Taking the tempo from the manifest keeps the test valid for whatever floor the style declares:
  // the song always lies 10 bpm below it.
  band.song.tempo_bpm = band.settings.manifest->tempo.minimum_bpm - 10.0f;
  const auto refused = testing::capture(band);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(),
            "guitar song: native catalog planning tempo is outside the declared style/ALT ceiling; "
            "practice generation must use its explicit reference-clock policy");

  // Planned at the style's floor, so that the planner's tempo window passes;
  // the admitted source then plays at the practice tempo, the clock the
  // performed part, the plan's checks and a later lock compare it with.
  band.settings.options.slow_practice = 1;
  band.settings.options.slow_practice_revision = 1;
  const auto practice = testing::capture(band);
  ASSERT_TRUE(practice.has_value()) << practice.error();
  // The score carries the song's own tempo, not the floor it was planned at, and both maps have to
  // agree on it.
  EXPECT_EQ(practice->captured.at("A").score->song_tempo, band.song.tempo_bpm);
  EXPECT_EQ(practice->canonical.at("A").score->song_tempo, band.song.tempo_bpm);
}

TEST(CaptureBandGuitar, RefusesRequestsItCannotHonour) {
  struct Case {
    std::string name;
    std::function<void(GuitarBand&)> change;
    std::string error;
  };
  // The requests fail at different points: some in checks on the chart or on the guitar's
  // revision, one inside the planner. The planner's text is expected unchanged, without a prefix
  // from the capture. The last case is refused because the call below passes no previous plan.
  const std::vector<Case> cases = {
      {"a source missing from the chart",
       [](GuitarBand& b) { b.song.sections.pop_back(); },
       "Guitar refers to a missing canonical source section."},
      {"played controls over a legacy guitar",
       [](GuitarBand& b) {
         // The revision is what makes this request fail. Played controls need the catalog guitar,
         // so the same hold on a legacy guitar is refused rather than dropped.
         b.settings.options.guitar->revision = kLegacyGuitarRevision;
         b.performed.song.schema_version = 3;
         b.performed.song.playback_instructions = {{0, 960, kControlHold, sequencer::kPartComping}};
       },
       "Played guitar controls require the catalog guitar capture and its matching physical "
       "admission."},
      {"ALT TIME for a legacy guitar",
       [](GuitarBand& b) {
         b.settings.options.guitar->revision = kLegacyGuitarRevision;
         b.settings.options.alt_time = AltTimeMode::HalfTime;
       },
       "Guitar does not yet support ALT TIME; choose normal time or disable guitar for this source. "
       "The existing song and tracks are retained."},
      {"the chart pulse for a legacy guitar",
       [](GuitarBand& b) {
         b.settings.options.guitar->revision = kLegacyGuitarRevision;
         b.settings.options.chart_meter = ChartMeterSetting{};
       },
       "The chart pulse clock requires a captured catalog guitar source. The existing source is "
       "retained."},
      {"a planner failure",
       [](GuitarBand& b) { b.settings.options.guitar->planner_options.capo = 13; },
       "guitar options: invalid six-string pitch/capo/neck/span bounds"},
      {"a lock without a previous plan",
       [](GuitarBand& b) { b.settings.options.lock_guitar = true; },
       "The locked guitar source has no captured previous performance."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh band for each case keeps one change from leaking into the next.
    GuitarBand band = guitar_band({"A", "B"});
    c.change(band);
    const auto sources = testing::capture(band);
    ASSERT_FALSE(sources.has_value());
    EXPECT_EQ(sources.error(), c.error);
  }
}

// A finished plan of the band, for the lock tests.
Accompaniment finished_plan(const GuitarBand& band) {
  auto plan = testing::guitar_stage(band);
  // The ASSERT macros can only be used in functions that return void, so the failure is recorded
  // without stopping. The caller then gets an empty plan, which has no guitar capture, and the
  // printed error tells why.
  if (!plan) ADD_FAILURE() << plan.error();
  return plan.value_or(Accompaniment{});
}

TEST(CaptureBandGuitar, ALockedSourceKeepsItsScoreThroughDynamicsAndSeedChanges) {
  const GuitarBand first = guitar_band({"A", "B"});
  const Accompaniment previous = finished_plan(first);
  ASSERT_TRUE(previous.guitar_capture.has_value());
  // This is a reference into previous, which has to stay unchanged and alive while the scores are
  // compared.
  const CapturedGuitarSource& kept = previous.guitar_capture->sources.at("A");

  GuitarBand again = first;
  GenerationOptions& options = again.settings.options;
  // The lock freezes the performance, not the request. Intensity, fill, seed and groove may all
  // differ from the stored plan without a refusal; they simply have no effect on the locked
  // source.
  options.lock_guitar = true;
  options.intensity = 0.3f;
  options.fill_level = 0.9f;
  options.seed = 12345;
  options.groove_kind = rhythm::GrooveFeelCode::Swing;
  options.groove_value = 2.0f;
  const auto sources = testing::capture(again, &previous);
  ASSERT_TRUE(sources.has_value()) << sources.error();
  EXPECT_EQ(sources->captured.at("A").score, kept.score);
  // The locked entry keeps the configuration it was planned with.
  EXPECT_EQ(sources->captured.at("A").configuration, kept.configuration);

  // Unlocked, the same changes plan the source anew.
  again.settings.options.lock_guitar = false;
  const auto replanned = testing::capture(again, &previous);
  ASSERT_TRUE(replanned.has_value()) << replanned.error();
  EXPECT_NE(replanned->captured.at("A").score, kept.score);
}

// A lock is a promise to replay the stored score, which holds only while the things that score was
// built on stay the same. The cases break this from both sides: some change the current band,
// others damage the previous plan.
TEST(CaptureBandGuitar, ALockedSourceRefusesChangedHarmonyClockOrHands) {
  const GuitarBand first = guitar_band({"A", "B"});
  const Accompaniment previous = finished_plan(first);
  struct Case {
    std::string name;
    std::function<void(GuitarBand&, Accompaniment&)> change;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"a new capo",
       [](GuitarBand& b, Accompaniment&) { b.settings.options.guitar->planner_options.capo = 2; },
       kIncompatible},
      {"a new hand limit",
       [](GuitarBand& b, Accompaniment&) {
         // Adding to the present value guarantees a difference whatever the default is.
         b.settings.options.guitar->planner_options.finger_change += 1;
       },
       kIncompatible},
      {"a new renderer",
       [](GuitarBand& b, Accompaniment&) { b.settings.options.guitar->renderer = 1; },
       kIncompatible},
      {"a new song tempo",
       [](GuitarBand& b, Accompaniment&) { b.song.tempo_bpm += 1.0f; },
       kIncompatible},
      {"a new chord in the source",
       [](GuitarBand& b, Accompaniment&) {
         // ASSERT_TRUE returns from the lambda only. If the new symbol were rejected, the failure
         // would be recorded and the loop below would still go on to the capture.
         ASSERT_TRUE(sequencer::set_chord_symbol(b.song.chords.at(1), "Em").has_value());
       },
       kIncompatible},
      {"a chart pulse the score was not planned on",
       [](GuitarBand& b, Accompaniment&) { b.settings.options.chart_meter = ChartMeterSetting{}; },
       kIncompatible},
      {"a disabled current guitar",
       [](GuitarBand& b, Accompaniment&) { b.settings.options.guitar.reset(); },
       "A disabled guitar source cannot preserve an enabled guitar lock."},
      {"a previously disabled source",
       [](GuitarBand&, Accompaniment& p) {
         // Without a stored configuration the earlier source counts as disabled, even though its
         // score is still there. The next case is the reverse and gets another message.
         p.guitar_capture->sources.at("A").configuration.reset();
       },
       "The previous guitar source was disabled."},
      {"a previous source without a score",
       [](GuitarBand&, Accompaniment& p) { p.guitar_capture->sources.at("A").score.reset(); },
       "The locked guitar source has no score."},
      {"a source span the score was not captured for",
       [](GuitarBand&, Accompaniment& p) { p.guitar_capture->sources.at("A").end -= 1; },
       kIncompatible},
      {"a previous plan without the source",
       [](GuitarBand&, Accompaniment& p) { p.guitar_capture->sources.erase("A"); },
       "The locked guitar source has no captured previous performance."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both sides are copied, since a case may edit either one, and the finished plan is made only
    // once for the whole table.
    GuitarBand band = first;
    Accompaniment prior = previous;
    // The lock sits beside the optional guitar in the options, not inside it. It therefore
    // survives the case that resets the guitar, which is how a locked but disabled source comes
    // about.
    band.settings.options.lock_guitar = true;
    c.change(band, prior);
    const auto sources = testing::capture(band, &prior);
    ASSERT_FALSE(sources.has_value());
    EXPECT_EQ(sources.error(), c.error);
  }
}

TEST(CaptureBandGuitar, ALockedSourceKeepsItsScoreThroughTheBoundaryAdmission) {
  const GuitarBand first = guitar_band({"A", "B"});
  const Accompaniment previous = finished_plan(first);
  const CapturedGuitarSource& kept = previous.guitar_capture->sources.at("A");

  // B now begins with another shape; A is locked and stays as it was.
  GuitarBand again = guitar_band({"A", "B"}, "pop-ballad", "C | Am | Bm7b5 | E7");
  // The lock is set for A alone. B keeps the band's unlocked settings and is planned again, which
  // the last comparison confirms.
  again.by_section["A"] = again.settings;
  again.by_section["A"].options.lock_guitar = true;
  const auto sources = testing::capture(again, &previous);
  ASSERT_TRUE(sources.has_value()) << sources.error();
  EXPECT_EQ(sources->captured.at("A").score, kept.score);
  EXPECT_EQ(sources->canonical.at("A").score, kept.score);
  EXPECT_NE(sources->captured.at("B").score, previous.guitar_capture->sources.at("B").score);
}

// A previous capture whose locked source A holds `notes` notes of an
// earlier legacy plan; B has no guitar. The locked score is not planned
// again, so its notes count toward the shared budget as they are, once
// however often A is performed.
base::Result<BandGuitarSources, std::string> capture_with_locked_notes(std::uint64_t notes) {
  GuitarBand band = guitar_band({"A", "B", "A"});
  GuitarConfiguration legacy;
  legacy.revision = kLegacyGuitarRevision;
  band.settings.options.guitar = legacy;
  band.settings.options.lock_guitar = true;
  band.by_section["B"] = band.settings;
  // B was copied from locked settings, so both the guitar and the lock have to go. Resetting the
  // guitar alone would be refused, because a disabled source cannot hold a lock.
  band.by_section["B"].options.guitar.reset();
  band.by_section["B"].options.lock_guitar = false;

  const sequencer::PerformedPart& a = band.performed.parts.at(0);
  CatalogGuitarScore score;
  // Length, tempo, resolution and meter are taken from the band itself, so that the lock's
  // comparison finds nothing changed and the capture gets as far as counting notes.
  score.song_length = a.source_end - a.source_start;
  score.song_tempo = band.song.tempo_bpm;
  score.ticks_per_quarter = band.song.ticks_per_quarter;
  score.numerator = band.song.time_signature.numerator;
  score.denominator = band.song.time_signature.denominator;
  // The notes are default ones; only their number matters for this limit.
  score.notes.resize(notes);
  Accompaniment previous;
  previous.guitar_capture = GuitarCapture{};
  // The stored configuration is resolved from the very settings the capture will use, and the span
  // is that of A's first occurrence. A difference in either would end in a lock refusal before the
  // budget is tested.
  previous.guitar_capture->sources["A"] = CapturedGuitarSource{
      .score = std::move(score),
      .configuration = resolve_guitar_configuration(band.settings.options),
      .start = a.source_start,
      .end = a.source_end,
  };
  return testing::capture(band, &previous);
}

TEST(CaptureBandGuitar, TheSharedNoteBudgetHoldsExactly65536Notes) {
  // A is performed twice. Counting per performance would give 131072 notes and a refusal, so
  // accepting 65536 shows that the source is counted once. One note more has to fail.
  const auto full = capture_with_locked_notes(65536);
  ASSERT_TRUE(full.has_value()) << full.error();
  EXPECT_EQ(full->captured.at("A").score->notes.size(), 65536u);
  const auto over = capture_with_locked_notes(65537);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error(), "Canonical guitar sources exceed the shared note budget.");
}

}  // namespace
}  // namespace velloran::arranger
