/*
 * Checks the step that adds a guitar capture to a bass and drum plan, sets the plan's schema
 * number and refuses inputs that disagree. Most cases go through guitar_stage, which captures the
 * sources and hands them to finish_band_guitar along with the band's own plan. Cases that need a
 * plan or performance other than the band's call the two steps apart, so they can change one input
 * after the capture. Settings and playback instructions have to be in the band before the stage
 * runs, because the stage reads them, and works out its control flag, at that moment.
 */
#include "arranger-core/accompaniment/band/guitar_finish.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "accompaniment/band/guitar_fixture.hpp"
#include "arranger-core/accompaniment/band/plan_validation.hpp"
#include "arranger-core/strum/planner/catalog/controls/lane.hpp"
#include "sequencer-core/timing/playback_instruction.hpp"

namespace velloran::arranger {
namespace {

using testing::guitar_band;
using testing::GuitarBand;

// A Hold over the first beat of every occurrence of B.
void hold_b(GuitarBand& band) {
  // Only the performed song is changed; band.song keeps its instructions as they were. The comping
  // part matters, since has_comping_control looks for it and guitar_stage passes the answer on as
  // the control flag.
  band.performed.song.schema_version = 3;
  for (const sequencer::PerformedPart& part : band.performed.parts) {
    if (part.section_id != "B") continue;
    // Positions are performance ticks, so a B played twice gets two instructions. If A and B last
    // 7680 ticks each, the B in A B A gets a Hold from 7680 to 8640.
    band.performed.song.playback_instructions.push_back(
        {part.performance_start, part.performance_start + 960, kControlHold, sequencer::kPartComping});
  }
}

TEST(FinishBandGuitar, ComposesThePerformedPartFromTheCanonicalSources) {
  // A has to come back for the note comparison below, which reads occurrences 0 and 2.
  const GuitarBand band = guitar_band({"A", "B", "A"});
  const auto finished = testing::guitar_stage(band);
  ASSERT_TRUE(finished.has_value()) << finished.error();
  ASSERT_TRUE(finished->guitar_capture.has_value());
  const GuitarCapture& capture = *finished->guitar_capture;
  EXPECT_EQ(finished->schema_version, 3u);
  EXPECT_EQ(capture.revision, kOrdinaryGuitarCapture);
  EXPECT_FALSE(capture.control_policy);
  // The capture's segments are the performed occurrences themselves, so a returning A has a
  // segment of its own.
  EXPECT_EQ(capture.segments, band.performed.parts);
  EXPECT_EQ(capture.composition.song_length, band.performed.song.length_ticks);
  EXPECT_EQ(finished->options, band.settings.options);
  EXPECT_TRUE(validate_accompaniment(*finished).has_value());

  // The second A plays the first A's notes, one A and one B later.
  const sequencer::PerformedPart& first = band.performed.parts.at(0);
  const sequencer::PerformedPart& again = band.performed.parts.at(2);
  std::vector<std::uint64_t> first_onsets;
  std::vector<std::uint64_t> again_onsets;
  for (const GuitarNote& note : capture.composition.notes) {
    // The first occurrence opens the performance, so its onsets need no lower bound and no shift.
    // The later ones are made relative to their own start: with A starting again at 15360, an
    // onset at 16320 is stored as 960 and must match a 960 in the first A.
    if (note.onset_tick < first.performance_end) first_onsets.push_back(note.onset_tick);
    if (note.onset_tick >= again.performance_start) {
      again_onsets.push_back(note.onset_tick - again.performance_start);
    }
  }
  // Two empty lists would compare equal, so the first A must have notes for the next check to mean
  // anything.
  ASSERT_FALSE(first_onsets.empty());
  EXPECT_EQ(first_onsets, again_onsets);
}

TEST(FinishBandGuitar, RetriesAMissingChordEntryTemplateUnderTheControlPolicy) {
  // Picked playing strikes single strings, so a held strike has no whole
  // captured chord entry to copy.
  GuitarBand band = guitar_band({"A", "B"});
  // The fixture always fills in the guitar, so the optional can be dereferenced here.
  band.settings.options.guitar->planner_options.playing_mode = 1;
  hold_b(band);
  const auto finished = testing::guitar_stage(band);
  ASSERT_TRUE(finished.has_value()) << finished.error();
  // The revision and the policy flag have to move together: this capture has both the control
  // entry revision and the policy, while the strummed one below has the catalog revision and no
  // policy.
  EXPECT_EQ(finished->guitar_capture->revision, kControlEntryGuitarCapture);
  EXPECT_TRUE(finished->guitar_capture->control_policy);
  EXPECT_FALSE(finished->guitar_capture->composition.controls.empty());

  // Strummed playing has the entry: the controls compose without the policy.
  GuitarBand strummed = guitar_band({"A", "B"});
  // The same Hold on the same chart, with only the playing mode left at its default, so a
  // different revision can only come from the way of playing.
  hold_b(strummed);
  const auto plain = testing::guitar_stage(strummed);
  ASSERT_TRUE(plain.has_value()) << plain.error();
  EXPECT_EQ(plain->guitar_capture->revision, kCatalogGuitarCapture);
  EXPECT_FALSE(plain->guitar_capture->control_policy);
}

TEST(FinishBandGuitar, RefreshesOnlyTheSectionSettingsThePlanAlreadyHas) {
  GuitarBand band = guitar_band({"A", "B"});
  band.by_section["A"] = band.settings;
  // A's own intensity tells its settings apart from the band's, so the check on A below fails if
  // the band's settings were used for it.
  band.by_section["A"].options.intensity = 0.4f;
  // C is never performed and is not in the plan's settings; the size check below shows that it is
  // not added.
  band.by_section["C"] = band.settings;
  const auto sources = testing::capture(band);
  ASSERT_TRUE(sources.has_value()) << sources.error();

  // An arranged plan (its events left out: only the settings matter here)
  // whose settings were stripped for the bass and drum stages.
  Accompaniment plan = band.plan;
  plan.bass_events.clear();
  plan.drum_events.clear();
  // The plan starts at 2, so the 3 expected below has to come from the finish.
  plan.schema_version = 2;
  plan.sections = band.performed.parts;
  SectionSettings stripped = band.settings;
  stripped.options.guitar.reset();
  // Both entries start without a guitar. A must get its own entry from by_section, and B, which
  // has none there, must fall back to the band's settings.
  plan.section_settings = {{"A", stripped}, {"B", stripped}};
  const auto finished = finish_band_guitar(band.performed, band.settings, band.by_section, false,
                                           sources->captured, sources->canonical, nullptr, plan);
  ASSERT_TRUE(finished.has_value()) << finished.error();
  EXPECT_EQ(finished->schema_version, 3u);
  ASSERT_EQ(finished->section_settings.size(), 2u);
  EXPECT_EQ(finished->section_settings.at("A"), band.by_section.at("A"));
  EXPECT_EQ(finished->section_settings.at("B"), band.settings);
  // The plan's options are those of its first occurrence's source.
  EXPECT_EQ(finished->options, band.by_section.at("A").options);
}

TEST(FinishBandGuitar, APracticePlanOrCarriedSeedsMakeSchemaFour) {
  GuitarBand practice = guitar_band({"A", "B"});
  // The options exist twice, in the settings the stage reads and in the plan it completes. Both
  // are set, so that the guitar and the bass and drums describe the same slow practice.
  for (GenerationOptions* options : {&practice.settings.options, &practice.plan.options}) {
    options->slow_practice = 1;
    options->slow_practice_revision = 1;
  }
  const auto slow = testing::guitar_stage(practice);
  ASSERT_TRUE(slow.has_value()) << slow.error();
  EXPECT_EQ(slow->schema_version, 4u);

  const GuitarBand band = guitar_band({"A", "B"});
  Accompaniment previous = band.plan;
  previous.schema_version = 4;
  // The seeds are put on the previous plan only. The plan being finished is still band.plan, so
  // this case shows them being carried over.
  previous.sampled_seeds = SampledSeeds{};
  previous.sampled_seeds->bass_seed = 7;
  const auto seeded = testing::guitar_stage(band, &previous);
  ASSERT_TRUE(seeded.has_value()) << seeded.error();
  EXPECT_EQ(seeded->schema_version, 4u);
  EXPECT_TRUE(seeded->sampled_seeds.has_value());
  // Carried seeds raise the plan's schema but leave the guitar capture an ordinary one.
  EXPECT_EQ(seeded->guitar_capture->revision, kOrdinaryGuitarCapture);
}

TEST(FinishBandGuitar, AChartClockPlanGetsSchemaSixAndAChartPulseCapture) {
  GuitarBand band = guitar_band({"A", "B"});
  // These options have no guitar; the band's settings keep theirs and take over just the chart
  // meter further down. Without that step the plan would be on the chart's clock and the guitar's
  // settings would not.
  GenerationOptions chart;
  chart.chart_meter = ChartMeterSetting{};
  // The bass and drums on the chart's clock, as the generator entry
  // composes them without a guitar.
  auto plan = compose_accompaniment(band.song, testing::performance_of({"A", "B"}),
                                    band.performed.song, *band.settings.manifest, chart, nullptr);
  ASSERT_TRUE(plan.has_value()) << plan.error();
  ASSERT_TRUE(plan->meter_capture.has_value());
  band.plan = std::move(plan).value();
  band.settings.options.chart_meter = chart.chart_meter;

  const auto finished = testing::guitar_stage(band);
  ASSERT_TRUE(finished.has_value()) << finished.error();
  EXPECT_EQ(finished->schema_version, 6u);
  const GuitarCapture& capture = *finished->guitar_capture;
  EXPECT_EQ(capture.revision, kChartPulseGuitarCapture);
  EXPECT_EQ(capture.composition.guitar_schema, kGuitarSchemaChartPulse);
  for (const VoicingContext& context : capture.composition.voicing_contexts) {
    EXPECT_EQ(context.clock_kind, static_cast<std::uint8_t>(sequencer::BeatGrouping::EvenEighths));
  }

  // The chart clock of each source is part of what the capture must match.
  Accompaniment moved = *finished;
  // Only the meter capture of the copy moves on by one. The guitar capture still holds the old
  // pulse, so the two no longer match and validation has to notice.
  moved.meter_capture->sources.at("B").pulse_revision += 1;
  const auto refused = validate_accompaniment(moved);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(),
            "invalid generation options: chart guitar disagrees with its band source pulse or clock");
}

TEST(FinishBandGuitar, AnAllDisabledGuitarHasNoPart) {
  GuitarBand band = guitar_band({"A", "B"});
  // by_section is empty in this band, so no section can supply a guitar of its own instead.
  band.settings.options.guitar.reset();
  const auto finished = testing::guitar_stage(band);
  ASSERT_FALSE(finished.has_value());
  EXPECT_EQ(finished.error(), "invalid generation options: an all-disabled guitar has no captured part");
}

TEST(FinishBandGuitar, RefusesAPlanArrangedAlongOtherOccurrences) {
  const GuitarBand band = guitar_band({"A", "B"});
  const auto sources = testing::capture(band);
  ASSERT_TRUE(sources.has_value()) << sources.error();
  Accompaniment plan = band.plan;
  plan.sections = band.performed.parts;
  // The performance has A and B while the plan keeps A alone. The capture has already succeeded,
  // so the refusal comes from the finish.
  plan.sections.pop_back();
  const auto finished = finish_band_guitar(band.performed, band.settings, band.by_section, false,
                                           sources->captured, sources->canonical, nullptr, plan);
  ASSERT_FALSE(finished.has_value());
  EXPECT_EQ(finished.error(),
            "The guitar performance disagrees with the plan's section occurrences; the existing "
            "arrangement is retained.");
}

TEST(FinishBandGuitar, ReturnsACompositionFailureAsItsText) {
  const GuitarBand band = guitar_band({"A", "B"});
  const auto sources = testing::capture(band);
  ASSERT_TRUE(sources.has_value()) << sources.error();
  // The performed chart no longer holds the harmony the sources were
  // planned over.
  sequencer::Performance changed = band.performed;
  // The first chord was C when the sources were captured. The change is made on a copy after that,
  // so the sources still say C where the performed chart now says Dm.
  ASSERT_TRUE(sequencer::set_chord_symbol(changed.song.chords.at(0), "Dm").has_value());
  const auto finished = finish_band_guitar(changed, band.settings, band.by_section, false,
                                           sources->captured, sources->canonical, nullptr, band.plan);
  ASSERT_FALSE(finished.has_value());
  EXPECT_EQ(finished.error(),
            "guitar source composition: canonical source harmony differs from performed chart");
}

}  // namespace
}  // namespace velloran::arranger
