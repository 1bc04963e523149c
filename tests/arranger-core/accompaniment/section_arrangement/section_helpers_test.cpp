/*
 * Checks the helpers that cut a song or a finished accompaniment down to one section, and the
 * smaller ones that pick tempos, count notes, label chords and prove that drums can be played.
 * Most tests build a small song or plan, change the one thing under test and compare the result
 * with ticks or error texts worked out by hand. Section spans are half-open, so an event at a
 * section's end belongs to the next. The cutting tests expect times to be rebased so that the
 * section starts at 0. No test shares mutable state with another.
 */
#include "arranger-core/accompaniment/section_arrangement/section_helpers.hpp"

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "accompaniment/band/plan_fixture.hpp"
#include "accompaniment/section_arrangement/section_fixture.hpp"
#include "arranger-core/accompaniment/band/plan_validation.hpp"
#include "arranger-core/accompaniment/chart/meter_capture/plan.hpp"
#include "arranger-core/accompaniment/section_arrangement/section_checks.hpp"
#include "arranger-core/accompaniment/section_arrangement/section_sources.hpp"
#include "arranger-core/style/assembly/builtin_styles.hpp"

namespace velloran::arranger {
namespace {

using section_test::kBar;

// NAN as the maximum stands for a style that sets none, which leaves the ALT TIME mode as the
// plan's remaining source of a ceiling.
Accompaniment styled_plan(AltTimeMode alt_time, float maximum_bpm) {
  Accompaniment plan;
  plan.style_manifest = builtin_style_manifests()[0];
  plan.style_manifest->tempo.maximum_bpm = maximum_bpm;
  plan.options.alt_time = alt_time;
  return plan;
}

TEST(MaximumPlanningTempo, TakesTheLowestCeilingButNeverLessThanTheSong) {
  const auto no_alt_time = static_cast<AltTimeMode>(3);
  struct Case {
    std::string name;
    std::map<std::string, Accompaniment> plans;
    float song_tempo;
    float expected;
  };
  // The lowest ceiling among the plans is taken first, then raised to the song's tempo if that is
  // faster: 160 stays 160 for a song at 100 but becomes 200 for one at 200. With neither a mode
  // nor a style limit the result is 320. A NAN song tempo must lose to the ceiling; if it spread
  // into the result, the comparison would fail, since NAN equals nothing.
  const std::vector<Case> cases = {
      {"half and double time without maxima",
       {{"A", styled_plan(AltTimeMode::HalfTime, NAN)}, {"B", styled_plan(AltTimeMode::DoubleTime, NAN)}},
       100.0f, 160.0f},
      {"the song above every ceiling",
       {{"A", styled_plan(AltTimeMode::HalfTime, NAN)}, {"B", styled_plan(AltTimeMode::DoubleTime, NAN)}},
       200.0f, 200.0f},
      {"the style's maximum", {{"A", styled_plan(AltTimeMode::Normal, 180.0f)}}, 100.0f, 180.0f},
      {"no ALT TIME sets no limit", {{"A", styled_plan(no_alt_time, NAN)}}, 100.0f, 320.0f},
      {"no ALT TIME keeps the style's maximum", {{"A", styled_plan(no_alt_time, 150.0f)}}, 100.0f,
       150.0f},
      {"a plan without a captured style", {{"A", Accompaniment{}}}, 100.0f, 320.0f},
      {"a song tempo that is not a number", {{"A", styled_plan(AltTimeMode::DoubleTime, NAN)}}, NAN,
       160.0f},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(maximum_planning_tempo(c.plans, c.song_tempo), c.expected) << c.name;
  }
}

// In ticks, A is 0 to 7680, B is 7680 to 10560 and C is 10560 to 14400. The F chord spans 5760 to
// 10560 and the instruction 3840 to 8640, so both cross the border between A and B and have to be
// cut from either side.
TEST(SliceSongToSection, CutsChordsMeterAndInstructionsToTheSection) {
  // Bar 3 is in 3/4; an instruction runs from bar 2 into bar 3.
  sequencer::Song song = section_test::chart_song(
      {{"A", 0, 2 * kBar}, {"B", 2 * kBar, 2 * kBar + 2880}, {"C", 2 * kBar + 2880, 3 * kBar + 2880}},
      {{"C", 0, kBar + kBar / 2}, {"F", kBar + kBar / 2, kBar / 2 + 2880}, {"G", 2 * kBar + 2880, kBar}});
  song.schema_version = 3;
  song.meter_points = {{.groups = {}, .start_tick = 2 * kBar, .phase_ticks = 0, .meter = {3, 4}},
                       {.groups = {}, .start_tick = 2 * kBar + 2880, .phase_ticks = 0, .meter = {4, 4}}};
  song.playback_instructions = {{.start_tick = kBar, .end_tick = 2 * kBar + 960, .kind = 1, .part = 0}};
  // Checked up front so that a failure further down points at the slicing and not at a song that
  // was invalid from the start.
  ASSERT_TRUE(sequencer::validate_song(song).has_value());

  const auto a = slice_song_to_section(song, "A");
  ASSERT_TRUE(a.has_value()) << a.error().display();
  EXPECT_EQ(a->length_ticks, 2 * kBar);
  EXPECT_EQ(a->time_signature, (sequencer::TimeSignature{4, 4}));
  EXPECT_TRUE(a->meter_points.empty());
  ASSERT_EQ(a->playback_instructions.size(), 1u);
  // Only the end is clipped here, from 8640 to 7680. The instruction begins inside A, so it keeps
  // its kind, unlike the part that falls in B.
  EXPECT_EQ(a->playback_instructions[0],
            (sequencer::PlaybackInstruction{.start_tick = kBar, .end_tick = 2 * kBar, .kind = 1, .part = 0}));
  ASSERT_EQ(a->chords.size(), 2u);
  // The F chord runs on into bar 3 and is cut at the section's end.
  EXPECT_EQ(a->chords[1].start_tick, kBar + kBar / 2);
  EXPECT_EQ(a->chords[1].length_ticks, kBar / 2);
  // The schema stays at 3 although the slice has no meter point left.
  EXPECT_EQ(a->schema_version, 3u);

  const auto b = slice_song_to_section(song, "B");
  ASSERT_TRUE(b.has_value()) << b.error().display();
  // The section starts in 3/4, which becomes its own meter.
  EXPECT_EQ(b->time_signature, (sequencer::TimeSignature{3, 4}));
  EXPECT_TRUE(b->meter_points.empty());
  ASSERT_EQ(b->sections.size(), 1u);
  EXPECT_EQ(b->sections[0].start_tick, 0u);
  EXPECT_EQ(b->sections[0].end_tick, 2880u);
  ASSERT_EQ(b->chords.size(), 1u);
  EXPECT_EQ(b->chords[0].start_tick, 0u);
  EXPECT_EQ(b->chords[0].length_ticks, 2880u);
  // The instruction's beginning lies before the section: it continues a hold.
  ASSERT_EQ(b->playback_instructions.size(), 1u);
  // The overlap with B is 7680 to 8640, which becomes 0 to 960 after rebasing. The kind drops from
  // 1 to 0 because the true beginning was in A.
  EXPECT_EQ(b->playback_instructions[0],
            (sequencer::PlaybackInstruction{.start_tick = 0, .end_tick = 960, .kind = 0, .part = 0}));
}

// A runs from 0 to 6720: one bar of 4/4, then one of 3/4. The change at 3840 lies inside and must
// stay, while the change back to 4/4 falls exactly on A's end and belongs to B. Keeping that one
// too would leave a meter point at the very end of the slice.
TEST(SliceSongToSection, KeepsTheMeterChangeInsideASection) {
  sequencer::Song song = section_test::chart_song({{"A", 0, kBar + 2880}, {"B", kBar + 2880, 2 * kBar + 2880}},
                                                  {{"C", 0, 2 * kBar + 2880}});
  song.schema_version = 3;
  song.meter_points = {{.groups = {}, .start_tick = kBar, .phase_ticks = 0, .meter = {3, 4}},
                       {.groups = {}, .start_tick = kBar + 2880, .phase_ticks = 0, .meter = {4, 4}}};
  const auto a = slice_song_to_section(song, "A");
  ASSERT_TRUE(a.has_value()) << a.error().display();
  EXPECT_EQ(a->time_signature, (sequencer::TimeSignature{4, 4}));
  ASSERT_EQ(a->meter_points.size(), 1u);
  EXPECT_EQ(a->meter_points[0].start_tick, kBar);
  EXPECT_EQ(a->meter_points[0].meter, (sequencer::TimeSignature{3, 4}));
  EXPECT_EQ(a->schema_version, 3u);
}

TEST(SliceSongToSection, LeavesAPlainSongsSchemaAndRefusesMissingSections) {
  const sequencer::Song song = section_test::two_section_song();
  const auto b = slice_song_to_section(song, "B");
  ASSERT_TRUE(b.has_value()) << b.error().display();
  EXPECT_EQ(b->schema_version, song.schema_version);
  // Dm7, G7 and the last Cmaj7 start in bars 3 and 4; the two chords of A are gone.
  EXPECT_EQ(b->chords.size(), 3u);
  EXPECT_EQ(b->chords[0].symbol, "Dm7");

  const auto missing = slice_song_to_section(song, "C");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().display(),
            "invalid song model: section band settings refer to a missing source");

  // Section A exists, so the tempo is the sole reason to refuse. The expected error is taken from
  // `validate_song` itself, which ties the test to the error being passed on and not to its
  // wording.
  sequencer::Song invalid = song;
  invalid.tempo_bpm = 500.0f;
  const auto refused = slice_song_to_section(invalid, "A");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), GenerationError::from_song(sequencer::validate_song(invalid).error()));
}

// The labels count occurrences from 1, so repetition 1 is written as 2. Stripping compares the
// whole prefix, section and number included: the first occurrence looks for "verse:1" and leaves
// the label of "verse:2" as it is. A bare id passes through unchanged, so stripping twice does no
// harm.
TEST(PerformanceChordLabel, StripsOnlyItsOwnOccurrencesPrefix) {
  const auto second = testing::occurrence("A", "verse", 0, kBar, kBar, 1);
  const std::string label = relabel_performance_chord(second, "chord-2");
  EXPECT_EQ(label, "performance-chord:verse:2:chord-2");
  EXPECT_EQ(performance_section_label(second), "performance-section:verse:2");
  EXPECT_EQ(strip_performance_chord_label(second, label), "chord-2");
  const auto first = testing::occurrence("A", "verse", 0, kBar, 0, 0);
  EXPECT_EQ(strip_performance_chord_label(first, label), label);
  EXPECT_EQ(strip_performance_chord_label(second, "chord-2"), "chord-2");
}

const std::string kBounds = "invalid generation options: invalid arrangement segment bounds";

TEST(ExtractSectionAccompaniment, RefusesCapturesItCannotCutAndBadBounds) {
  struct Case {
    const char* name;
    std::function<void(Accompaniment&)> change;
    ArrangementSegment segment;
    std::string_view error;  // empty: accepted
  };
  // The plan is four bars long, so an end at 4 * kBar is accepted and one tick more is refused.
  // The capture cases use the empty segment 0 to 0 on purpose: getting the capture's error instead
  // of the bounds error shows that captures are checked first. With both a guitar and a rhythm
  // capture, the guitar's error is the one reported.
  const Case cases[] = {
      {"an empty segment", [](Accompaniment&) {}, {"A", 0, 0}, kBounds},
      {"a segment past the plan", [](Accompaniment&) {}, {"B", 2 * kBar, 4 * kBar + 1}, kBounds},
      {"a segment ending at the plan's end", [](Accompaniment&) {}, {"B", 2 * kBar, 4 * kBar}, ""},
      {"a keyboard part",
       [](Accompaniment& p) { p.keyboard = KeyboardCapture{}; },
       {"A", 0, 0},
       "invalid generation options: keyboard segment extraction requires its source projection"},
      {"a guitar capture ahead of a rhythm capture",
       [](Accompaniment& p) {
         p.guitar_capture = GuitarCapture{};
         p.rhythm_capture = RhythmCapture{};
       },
       {"A", 0, 0},
       "invalid generation options: guitar segment extraction requires its captured canonical "
       "source and shared performer projection"},
      {"a rhythm capture",
       [](Accompaniment& p) { p.rhythm_capture = RhythmCapture{}; },
       {"A", 0, 0},
       "invalid generation options: controlled rhythm extraction needs its performed "
       "source/envelope projection"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh plan, because `change` edits it in place and a capture left
    // behind would decide the next case as well.
    Accompaniment plan = testing::sectioned_plan();
    c.change(plan);
    const auto result = extract_section_accompaniment(plan, c.segment);
    if (c.error.empty()) {
      EXPECT_TRUE(result.has_value()) << result.error().display();
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().display(), c.error);
    }
  }
}

// B starts at 7680, which is taken off each start. The bass note at 11520 lasts 7680 ticks but B
// ends at 15360, so it becomes 3840 with a length of 3840. The notes at 3840 belong to A and are
// dropped, and the drum at 15240 lands on 7560.
TEST(ExtractSectionAccompaniment, RebasesClipsAndRelabelsTheSectionsEvents) {
  Accompaniment plan = testing::sectioned_plan();
  // The performed section is named "chorus" while its source is "B". The prefixes of the labels
  // below are built from the first, and the extracted events must carry the second.
  plan.sections[1] = testing::occurrence("B", "chorus", 2 * kBar, 4 * kBar, 2 * kBar, 0);
  plan.bass_events = {testing::bass_at(kBar, 960), testing::bass_at(3 * kBar, 2 * kBar, 43),
                      testing::bass_at(2 * kBar + 480, 960, 40)};
  plan.bass_events[1].chord = "performance-chord:chorus:1:chord-5";
  plan.drum_events = {testing::drum_at(kBar), testing::drum_at(2 * kBar), testing::drum_at(4 * kBar - 120)};
  plan.drum_events[1].chord_id = "performance-chord:chorus:1:chord-3";
  plan.drum_events[1].section_id = "performance-section:chorus:1";

  const auto b = extract_section_accompaniment(plan, {"B", 2 * kBar, 4 * kBar});
  ASSERT_TRUE(b.has_value()) << b.error().display();
  EXPECT_EQ(b->length_ticks, 2 * kBar);
  EXPECT_EQ(b->schema_version, 1u);
  // The result stands for a single section from tick 0, so the list of performed sections and the
  // settings per section are emptied.
  EXPECT_TRUE(b->sections.empty());
  EXPECT_TRUE(b->section_settings.empty());
  ASSERT_EQ(b->bass_events.size(), 2u);
  // In their order, not sorted again; the long note is cut at the end.
  EXPECT_EQ(b->bass_events[0].start, kBar);
  EXPECT_EQ(b->bass_events[0].duration, kBar);
  EXPECT_EQ(b->bass_events[0].chord, "chord-5");
  EXPECT_EQ(b->bass_events[0].section, "B");
  EXPECT_EQ(b->bass_events[1].start, 480u);
  ASSERT_EQ(b->drum_events.size(), 2u);
  EXPECT_EQ(b->drum_events[0].start, 0u);
  EXPECT_EQ(b->drum_events[0].chord_id, "chord-3");
  EXPECT_EQ(b->drum_events[0].section_id, "B");
  EXPECT_EQ(b->drum_events[1].start, 2 * kBar - 120);
}

TEST(ExtractSectionAccompaniment, TakesTheSectionsStyleOptionsLawAndSeeds) {
  Accompaniment plan = testing::sectioned_plan();
  const StyleManifest& other = builtin_style_manifests()[1];
  // The two styles must differ, or the checks on B would pass even if the extraction kept the
  // plan's own style. The recipe is needed further down, where the legacy family is read from it.
  ASSERT_NE(other.style_id.text, plan.style_id);
  ASSERT_TRUE(other.catalog_recipe.has_value());
  plan.section_settings["B"] = SectionSettings{.style_id = other.style_id.text, .manifest = other, .options = {}};
  plan.section_settings["B"].options.intensity = 0.5f;
  plan.sampled_performance_revision = 2;
  // A section's law outranks the plan's revision 2: B ends up with 3, and A's law of 0 means no
  // revision at all, not revision 0.
  plan.section_laws = {{"A", 0}, {"B", 3}};
  plan.sampled_seeds = SampledSeeds{.bass_seed = 1, .drum_seed = 2, .sections = {{"A", {3, 4}}, {"B", {7, 8}}}};
  plan.schema_version = 4;
  ASSERT_TRUE(validate_accompaniment(plan).has_value());

  const auto a = extract_section_accompaniment(plan, {"A", 0, 2 * kBar});
  ASSERT_TRUE(a.has_value()) << a.error().display();
  EXPECT_EQ(a->style_id, plan.style_id);
  EXPECT_FALSE(a->sampled_performance_revision.has_value());
  ASSERT_TRUE(a->sampled_seeds.has_value());
  EXPECT_EQ(a->schema_version, 4u);

  const auto b = extract_section_accompaniment(plan, {"B", 2 * kBar, 4 * kBar});
  ASSERT_TRUE(b.has_value()) << b.error().display();
  EXPECT_EQ(b->style_id, other.style_id.text);
  EXPECT_EQ(b->style_manifest, other);
  EXPECT_EQ(b->timbre, other.timbre);
  EXPECT_EQ(b->legacy_family, static_cast<std::uint8_t>(legacy_style_family_of(*other.catalog_recipe)));
  EXPECT_EQ(b->options.intensity, 0.5f);
  EXPECT_EQ(b->sampled_performance_revision, 3u);
  // B's own pair of seeds moves up to the plan level and the map is emptied, as the cut plan has
  // no further sections to look up.
  EXPECT_EQ(b->sampled_seeds, (SampledSeeds{.bass_seed = 7, .drum_seed = 8, .sections = {}}));

  // Without a law, the plan's revision stays only for a revision-4
  // catalogue style.
  plan.section_laws.clear();
  // Only B loses its recipe. A still takes its style from the plan, so the same plan shows both
  // outcomes: no revision for B and the plan's 2 for A.
  plan.section_settings["B"].manifest->catalog_recipe.reset();
  const auto legacy = extract_section_accompaniment(plan, {"B", 2 * kBar, 4 * kBar});
  ASSERT_TRUE(legacy.has_value()) << legacy.error().display();
  EXPECT_FALSE(legacy->sampled_performance_revision.has_value());
  const auto catalog = extract_section_accompaniment(plan, {"A", 0, 2 * kBar});
  ASSERT_TRUE(catalog.has_value()) << catalog.error().display();
  EXPECT_EQ(catalog->sampled_performance_revision, 2u);
}

// B runs from 7680 to 13440, since two bars of 3/4 are 2 * 2880 = 5760 ticks. The clocks are
// captured from the written song and then attached using the performed one, so the plan's length
// and parts are first taken from the same song to make the three agree.
TEST(ExtractSectionAccompaniment, CutsTheChartClockOfTheSection) {
  // B is two bars of 3/4.
  sequencer::Song song = section_test::chart_song({{"A", 0, 2 * kBar}, {"B", 2 * kBar, 2 * kBar + 5760}},
                                                  {{"C", 0, 2 * kBar}, {"G", 2 * kBar, 5760}});
  song.schema_version = 3;
  song.meter_points = {{.groups = {}, .start_tick = 2 * kBar, .phase_ticks = 0, .meter = {3, 4}}};
  const auto performance = sequencer::expand_performance(song, {});
  ASSERT_TRUE(performance.has_value());

  Accompaniment plan = testing::sectioned_plan();
  plan.length_ticks = song.length_ticks;
  plan.sections = performance->parts;
  plan.options.chart_meter = ChartMeterSetting{};
  // The pulse setting goes into the plan's options and also into those of each section, so
  // sections with settings of their own carry it too.
  for (auto& [id, settings] : plan.section_settings) settings.options.chart_meter = ChartMeterSetting{};
  const auto clocks = capture_section_meters(
      song, {{"A", ChartMeterSetting{}}, {"B", ChartMeterSetting{}}});
  ASSERT_TRUE(clocks.has_value()) << clocks.error().display();
  EXPECT_EQ(clocks->at("B").start, 2 * kBar);
  const auto charted = attach_chart_clock_capture(plan, performance->song, *clocks);
  ASSERT_TRUE(charted.has_value()) << charted.error().display();

  const auto b = extract_section_accompaniment(*charted, {"B", 2 * kBar, 2 * kBar + 5760});
  ASSERT_TRUE(b.has_value()) << b.error().display();
  EXPECT_EQ(b->schema_version, 6u);
  EXPECT_EQ(b->time_signature, (sequencer::TimeSignature{3, 4}));
  ASSERT_TRUE(b->meter_capture.has_value());
  // B is in 3/4 from its first tick to its last, so the meter becomes the plan's time signature
  // and no change remains to be recorded. The clocks per source go as well, since just one source
  // is left.
  EXPECT_TRUE(b->meter_capture->meter_points.empty());
  EXPECT_TRUE(b->meter_capture->sources.empty());
}

// One section without a pulse fails the whole capture, even though A has one. The second call
// gives a pulse for a section the song does not have and gets the same error as slicing to a
// missing section.
TEST(CaptureSectionMeters, NeedsEveryPulseAndAKnownSection) {
  const sequencer::Song song = section_test::two_section_song();
  const auto missing_pulse = capture_section_meters(song, {{"A", ChartMeterSetting{}}, {"B", std::nullopt}});
  ASSERT_FALSE(missing_pulse.has_value());
  EXPECT_EQ(missing_pulse.error().display(),
            "invalid generation options: performed chart source is missing its explicit pulse policy");
  const auto unknown = capture_section_meters(song, {{"C", ChartMeterSetting{}}});
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().display(), "invalid song model: section band settings refer to a missing source");
}

// A is played at 0 and again at 15360, with B between them. The result has one entry per source,
// in the order in which the sources first appear, so three occurrences give two plans.
TEST(ExtractDistinctSections, CutsEachSourceAtItsFirstOccurrence) {
  Accompaniment plan = testing::sectioned_plan();
  plan.length_ticks = 6 * kBar;
  plan.sections = {testing::occurrence("A", "a", 0, 2 * kBar, 0),
                   testing::occurrence("B", "b", 2 * kBar, 4 * kBar, 2 * kBar),
                   testing::occurrence("A", "a", 0, 2 * kBar, 4 * kBar, 1)};
  plan.drum_events.push_back(testing::drum_at(5 * kBar));
  const auto sections = extract_distinct_sections(plan);
  ASSERT_TRUE(sections.has_value()) << sections.error();
  ASSERT_EQ(sections->size(), 2u);
  EXPECT_EQ((*sections)[0].source, "A");
  EXPECT_EQ((*sections)[1].source, "B");
  // The repeat's drum at bar 6 is not in A's plan, which is its first copy.
  ASSERT_EQ((*sections)[0].plan.drum_events.size(), 2u);
  EXPECT_EQ((*sections)[0].plan.drum_events[1].start, kBar);

  // The refusal of a single extraction ends the whole call. Its error is already plain text here,
  // which is why it is compared without `display()`.
  plan.rhythm_capture = RhythmCapture{};
  const auto refused = extract_distinct_sections(plan);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(),
            "invalid generation options: controlled rhythm extraction needs its performed "
            "source/envelope projection");
}

// The first and third kicks are 120 ticks apart. At 100 BPM the first foot is ready again after
// 112 ticks and can take the third kick. At 120 BPM it needs 135, so the third kick would need a
// third foot. It is event 2 because the count starts at 0.
TEST(CheckSectionDrumWitness, ProvesTheFeetAtTheGivenTempo) {
  // Three kicks 60 ticks apart for two feet that recover in 70 ms: 112
  // ticks at 100 BPM, 135 at 120 BPM. The events come unsorted; the error
  // counts them in time order.
  Accompaniment plan = testing::plain_plan();
  plan.drum_events = {testing::drum_at(1080), testing::drum_at(960), testing::drum_at(1020)};
  // The song stays at 100 BPM for both calls; the tempo passed as an argument decides the result.
  const sequencer::Song song = section_test::two_section_song(100.0f);
  EXPECT_TRUE(check_section_drum_witness(song, plan, 100.0f).has_value());
  const auto fast = check_section_drum_witness(song, plan, 120.0f);
  ASSERT_FALSE(fast.has_value());
  EXPECT_EQ(fast.error().display(),
            "invalid generation options: drum recovery needs more than two feet at tick 1080 (event 2)");
}

// The fill flag and the articulation are what the junction cases vary, to show which stroke is
// given up when not all of them can be played.
DrumEvent stroke(std::uint64_t start, std::uint8_t voice, bool fill = false,
                 std::uint8_t articulation = drum_articulation::kPlain) {
  DrumEvent event = testing::drum_at(start);
  event.voice = voice;
  event.fill = fill;
  event.articulation = articulation;
  return event;
}

// In the second case three kicks fall within 60 ticks, fewer than the 135 a foot needs, so one
// must go, and it is the fill kick. In the third, snare, ride and crash want three hands at one
// tick and the ghosted ride goes; two kicks and the pedal fall within 40 ticks and the fill pedal
// goes. What is kept stays in its original order.
TEST(AdmitSectionJunctions, ThinsOnlyWhatTwoHandsAndTwoFeetCannotPlay) {
  // At 120 BPM the feet recover in 135 ticks and the hands in 106. A's last
  // strokes sit just before B's first at 2 * kBar; the part comes in the
  // order the sections were laid out, not sorted.
  using namespace drum_voice;
  constexpr std::uint64_t kJunction = 2 * kBar;
  struct Case {
    std::string name;
    std::vector<DrumEvent> part;
    std::vector<DrumEvent> kept;
    std::vector<std::string> warnings;
  };
  const std::vector<Case> cases = {
      {"a junction the feet can play",
       {stroke(kJunction, kKick), stroke(kJunction - 240, kKick)},
       {stroke(kJunction, kKick), stroke(kJunction - 240, kKick)},
       {}},
      {"a fill kick between two groove kicks",
       {stroke(kJunction, kKick), stroke(kJunction - 30, kKick, true), stroke(kJunction - 60, kKick)},
       {stroke(kJunction, kKick), stroke(kJunction - 60, kKick)},
       {"Drums: 1 stroke where one section meets the next was left out so that two hands and two "
        "feet can play the junction."}},
      {"three hands and three feet at once",
       {stroke(kJunction, kSnare), stroke(kJunction, kKick),
        stroke(kJunction, kRide, false, drum_articulation::kGhost), stroke(kJunction, kCrash),
        stroke(kJunction - 20, kHiHatPedal, true), stroke(kJunction - 40, kKick)},
       {stroke(kJunction, kSnare), stroke(kJunction, kKick), stroke(kJunction, kCrash),
        stroke(kJunction - 40, kKick)},
       {"Drums: 2 strokes where one section meets the next were left out so that two hands and "
        "two feet can play the junction."}},
  };
  const sequencer::Song song = section_test::two_section_song(120.0f);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Accompaniment plan = testing::plain_plan();
    plan.drum_events = c.part;
    ASSERT_TRUE(admit_section_junctions(song, plan, 120.0f).has_value());
    EXPECT_EQ(plan.drum_events, c.kept);
    EXPECT_EQ(plan.warnings, c.warnings);
    // The thinned part has to pass the same proof as above, so removing too few strokes fails here
    // even if the expected list were wrong.
    EXPECT_TRUE(check_section_drum_witness(song, plan, 120.0f).has_value());
  }
}

// Each half holds one note more than half the bass limit, so one fits and two exceed it. The drums
// stay at 3, which leaves the bass as the cause of the refusal.
TEST(SectionNoteCounts, RefuseTotalsPastTheLimits) {
  Accompaniment half;
  half.bass_events.resize(kMaxArrangementBassEvents / 2 + 1);
  half.drum_events.resize(3);
  SectionNoteCounts totals;
  ASSERT_TRUE(accumulate_section_note_counts(totals, half).has_value());
  EXPECT_EQ(totals, (SectionNoteCounts{kMaxArrangementBassEvents / 2 + 1, 3}));
  const auto over = accumulate_section_note_counts(totals, half);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().display(),
            "invalid generation options: section arrangement exceeds the supported total note count");
  // A refused addition leaves the totals as they were, with neither the bass nor the drums partly
  // added.
  EXPECT_EQ(totals, (SectionNoteCounts{kMaxArrangementBassEvents / 2 + 1, 3}));

  // Each occurrence counts its section's plan again.
  const std::map<std::string, Accompaniment> plans = {{"A", half}};
  const std::vector<sequencer::PerformedPart> once = {testing::occurrence("A", "a", 0, kBar, 0)};
  EXPECT_EQ(total_section_note_counts(once, plans).value(), totals);
  const std::vector<sequencer::PerformedPart> twice = {testing::occurrence("A", "a", 0, kBar, 0),
                                                       testing::occurrence("A", "a", 0, kBar, kBar, 1)};
  EXPECT_FALSE(total_section_note_counts(twice, plans).has_value());
}

// Plans without a revision are passed over and do not count as 0, so a map with no revision at all
// gives none.
TEST(MaxSampledRevision, IsTheLargestPresentRevision) {
  Accompaniment none;
  Accompaniment one;
  one.sampled_performance_revision = 1;
  Accompaniment two;
  two.sampled_performance_revision = 2;
  EXPECT_EQ(max_sampled_revision({{"A", one}, {"B", two}, {"C", none}}), 2u);
  EXPECT_EQ(max_sampled_revision({{"A", none}}), std::nullopt);
}

// The id "jazz" is set from the start but has no say while the manifest has a recipe. With the
// recipe gone the id decides, and an id that names no family falls back to Rock.
TEST(SectionLegacyFamily, CatalogueGroupElseTheIdsFamilyElseRock) {
  const StyleManifest& builtin = builtin_style_manifests()[0];
  SectionSettings settings{.style_id = "jazz", .manifest = std::nullopt, .options = {}};
  EXPECT_EQ(section_legacy_family(builtin, settings), legacy_style_family_of(*builtin.catalog_recipe));
  StyleManifest plain = builtin;
  plain.catalog_recipe.reset();
  EXPECT_EQ(section_legacy_family(plain, settings), LegacyStyleFamily::Jazz);
  settings.style_id = "my-own-style";
  EXPECT_EQ(section_legacy_family(plain, settings), LegacyStyleFamily::Rock);
}

TEST(SmallListOperations, SpansApproachesAndFlags) {
  std::vector<BassEvent> line(5);
  const BassRole roles[] = {BassRole::Approach, BassRole::Root, BassRole::Approach, BassRole::Fifth,
                            BassRole::Approach};
  for (std::size_t i = 0; i < line.size(); ++i) {
    line[i].role = roles[i];
    line[i].start = i * 960;
  }
  // The arguments are the first note and a count. Note 0 is an approach with a root after it; note
  // 1 is itself a root and so not flagged.
  EXPECT_EQ(approach_into_root_flags(line, 0, 2), (std::vector<bool>{true, false}));
  // The last note has no next note in the line.
  EXPECT_EQ(approach_into_root_flags(line, 2, 3), (std::vector<bool>{false, false, false}));
  line[3].role = BassRole::Root;
  // The one note asked for is note 2, yet its flag depends on note 3, which lies outside the
  // range. The lookup must therefore read the whole line and not just the requested part.
  EXPECT_EQ(approach_into_root_flags(line, 2, 1), (std::vector<bool>{true}));

  // The end is exclusive: the note at 2880 is left out, while the one at exactly 960 is in.
  const auto in_span = bass_notes_in_span(line, 960, 2880);
  ASSERT_EQ(in_span.size(), 2u);
  EXPECT_EQ(in_span[0].start, 960u);
  EXPECT_EQ(in_span[1].start, 1920u);
  const std::vector<DrumEvent> drums = {testing::drum_at(0), testing::drum_at(100)};
  EXPECT_EQ(drum_events_in_span(drums, 100, 101).size(), 1u);

  const std::vector<std::uint8_t> flags = {1, 0, 1};
  struct Case {
    std::vector<std::size_t> indices;
    bool unset;
  };
  // Entry 1 is the one that is 0, so {2, 1} reports an unset entry. Index 7 is past the end of the
  // flags and is ignored instead of counting as unset, and an empty list has nothing to report.
  const std::vector<Case> cases = {{{0, 2}, false}, {{2, 1}, true}, {{7}, false}, {{}, false}};
  for (const Case& c : cases) EXPECT_EQ(has_unset_entry(flags, c.indices), c.unset) << c.indices.size();
}

// A string sounds at its open pitch plus capo plus fret. With the capo at 2, string 0 is open at
// 40 + 2 = 42 and string 1 at fret 2 gives 45 + 2 + 2 = 49. A default-made shape is silent but
// still gets its own voicing, so results line up with shapes by index.
TEST(FrettedShapeVoicings, SoundsEachShapeOverTheCapoedTuning) {
  const fret::OpenPitches tuning = {40, 45, 50, 55, 59, 64};
  fret::StringStates e_minor{};
  e_minor.fill(fret::StringState::open());
  e_minor[1] = fret::StringState::fretted(2);
  e_minor[2] = fret::StringState::fretted(2);
  fret::StringStates muted{};
  const std::vector<fret::StringStates> shapes = {e_minor, muted};
  const auto voicings = fretted_shape_voicings(shapes, tuning, 2);
  ASSERT_TRUE(voicings.has_value());
  ASSERT_EQ(voicings->size(), 2u);
  EXPECT_EQ((*voicings)[0].notes[0], (fret::SoundingNote{true, 42}));
  EXPECT_EQ((*voicings)[0].notes[1], (fret::SoundingNote{true, 49}));
  EXPECT_FALSE((*voicings)[1].notes[0].sounding);

  fret::StringStates zero_fret = e_minor;
  // A fretted state at fret 0 would sound like an open string, but the two must not be mixed. The
  // valid shape before it does not help: one bad shape refuses the whole list.
  zero_fret[3] = fret::StringState{fret::StringStateTag::Fretted, 0};
  const std::vector<fret::StringStates> faulty = {e_minor, zero_fret};
  const auto refused = fretted_shape_voicings(faulty, tuning, 0);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(), "Fret zero must be represented as Open");

  // The capo lifts the top string from 127 to 128, one past the highest MIDI note, so the tuning
  // is refused even though the second shape sounds nothing.
  const fret::OpenPitches high = {40, 45, 50, 55, 59, 127};
  const auto lifted = fretted_shape_voicings(shapes, high, 1);
  ASSERT_FALSE(lifted.has_value());
  EXPECT_EQ(lifted.error().display(), "An open-string pitch exceeds MIDI 127");
}

}  // namespace
}  // namespace velloran::arranger
