/*
 * Checks that a song's sections are each composed once and then laid out along a performance
 * order, with settings held per section. Most tests build a two-section song, pass one settings
 * entry per section to plan_section_arrangement, and cut the resulting plan back into occurrences
 * with drums_in and bass_in so that copies can be compared. Lock tests feed an earlier plan back
 * in as the previous one and change seeds between calls. Refusal tests compare the complete error
 * text, so rewording a message in the planner breaks them.
 */
#include "arranger-core/accompaniment/section_arrangement/section_plan.hpp"

#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "accompaniment/section_arrangement/section_fixture.hpp"
#include "arranger-core/accompaniment/band/plan_validation.hpp"
#include "arranger-core/accompaniment/section_arrangement/section_sources.hpp"
#include "arranger-core/style/assembly/builtin_styles.hpp"

namespace velloran::arranger {
namespace {

using section_test::kBar;

const StyleManifest& style() { return builtin_style_manifests()[0]; }

// The id and the manifest come from the same style, which the planner requires. The refusal table
// breaks that match by replacing only the id.
SectionSettings settings_for(const GenerationOptions& options = {}) {
  return SectionSettings{.style_id = style().style_id.text, .manifest = style(), .options = options};
}

// Both sections start from equal options, so a test that needs them to differ edits one entry of
// the returned map afterwards.
std::map<std::string, SectionSettings> both_sections(const GenerationOptions& options = {}) {
  return {{"A", settings_for(options)}, {"B", settings_for(options)}};
}

// The preferred tempo lets the tests that use this song run with default options. The
// slow-practice test builds its own song below the style's minimum.
sequencer::Song song() { return section_test::two_section_song(style().tempo.preferred_bpm); }

// A A B A.
const sequencer::PerformanceSequence kAaba{
    .steps = {{"verse", "A", 2}, {"bridge", "B", 1}, {"last", "A", 1}}};

// Returns the drum events that start inside one occurrence, with times counted from its start, so
// that two occurrences can be compared directly. Section and chord ids are kept, so drums from two
// occurrences of one performance can still differ by label.
std::vector<DrumEvent> drums_in(const Accompaniment& plan, const sequencer::PerformedPart& occurrence) {
  std::vector<DrumEvent> drums;
  for (DrumEvent event : plan.drum_events) {
    // The window is half open: with two-bar sections, an event exactly at 2 * kBar belongs to the
    // second occurrence and becomes time 0 there, never to both.
    if (event.start < occurrence.performance_start || event.start >= occurrence.performance_end) continue;
    event.start -= occurrence.performance_start;
    drums.push_back(std::move(event));
  }
  return drums;
}

// Cuts the bass as drums_in cuts the drums, but also clears the section and chord, so a comparison
// covers what is played and not which occurrence it was labelled for.
std::vector<BassEvent> bass_in(const Accompaniment& plan, const sequencer::PerformedPart& occurrence) {
  std::vector<BassEvent> bass;
  for (BassEvent event : plan.bass_events) {
    if (event.start < occurrence.performance_start || event.start >= occurrence.performance_end) continue;
    event.start -= occurrence.performance_start;
    event.section.reset();
    event.chord.reset();
    bass.push_back(std::move(event));
  }
  return bass;
}

TEST(PlanSectionArrangement, ComposesEachSectionOnceAndLaysItOutAlongThePerformance) {
  const auto arranged =
      plan_section_arrangement(song(), kAaba, both_sections(), nullptr, SectionArrangementMode::Section);
  ASSERT_TRUE(arranged.has_value()) << arranged.error().display();
  EXPECT_TRUE(validate_accompaniment(*arranged).has_value());
  EXPECT_EQ(arranged->schema_version, 2u);
  // Each section lasts two bars, and verse twice, bridge once and last once make four occurrences,
  // so 4 * 2 = 8 bars.
  EXPECT_EQ(arranged->length_ticks, 8 * kBar);
  ASSERT_EQ(arranged->sections.size(), 4u);
  // Settings and laws are kept per distinct section, not per occurrence: A is played three times
  // but counts once, beside B.
  EXPECT_EQ(arranged->section_settings.size(), 2u);
  EXPECT_EQ(arranged->section_laws.size(), 2u);

  // The section composed on its own, laid at each of its occurrences.
  const auto a_song = section_source_song(song(), "A");
  ASSERT_TRUE(a_song.has_value());
  // Uses the same style and default options as both_sections, so the planner's copies of A must
  // match this result event for event once they are relabelled.
  const auto a = compose_slow_practice_section(*a_song, style(), {}, std::nullopt);
  ASSERT_TRUE(a.has_value()) << a.error().display();
  ASSERT_FALSE(a->drum_events.empty());
  // The number counts repeats within one step, so verse gives 1 and 2 while last starts again at
  // 1. The third entry stays empty because that occurrence plays B and the loop skips index 2.
  const std::vector<std::string> labels = {"performance-section:verse:1", "performance-section:verse:2",
                                           "", "performance-section:last:1"};
  for (std::size_t index : {0u, 1u, 3u}) {
    SCOPED_TRACE(index);
    const sequencer::PerformedPart& occurrence = arranged->sections[index];
    EXPECT_EQ(occurrence.section_id, "A");
    const std::vector<DrumEvent> drums = drums_in(*arranged, occurrence);
    // Must hold before the loop below, which indexes both lists with the same i.
    ASSERT_EQ(drums.size(), a->drum_events.size());
    for (std::size_t i = 0; i < drums.size(); ++i) {
      DrumEvent expected = a->drum_events[i];
      expected.section_id = labels[index];
      // Chord ids are rewritten per occurrence too, and an event may have none. The expected value
      // uses the shared relabelling function, so this checks that the planner applies it, not how
      // the label is spelled.
      if (expected.chord_id) expected.chord_id = relabel_performance_chord(occurrence, *expected.chord_id);
      EXPECT_EQ(drums[i], expected) << i;
    }
    // Every copy plays the same bass.
    EXPECT_EQ(bass_in(*arranged, occurrence), bass_in(*arranged, arranged->sections[0]));
  }
  const auto b_drums = drums_in(*arranged, arranged->sections[2]);
  ASSERT_FALSE(b_drums.empty());
  EXPECT_EQ(b_drums.front().section_id, "performance-section:bridge:1");
}

TEST(PlanSectionArrangement, AnIdentityPerformanceKeepsTheSectionIds) {
  // An empty sequence plays each section once in song order. Ids then stay as the plain section
  // names, without the performance-section prefix that a given sequence adds.
  const auto arranged = plan_section_arrangement(song(), {}, both_sections(), nullptr,
                                                 SectionArrangementMode::Section);
  ASSERT_TRUE(arranged.has_value()) << arranged.error().display();
  ASSERT_EQ(arranged->sections.size(), 2u);
  for (const DrumEvent& event : arranged->drum_events) {
    // A fills the first two bars, so an event at exactly 2 * kBar is already B's.
    EXPECT_EQ(event.section_id, event.start < 2 * kBar ? "A" : "B");
    if (event.chord_id) {
      EXPECT_TRUE(event.chord_id->starts_with("chord-")) << *event.chord_id;
    }
  }
  // Played again at the same tempo, the same options give the same plan.
  EXPECT_EQ(plan_section_arrangement(song(), {}, both_sections(), nullptr, SectionArrangementMode::Section),
            arranged);
}

TEST(PlanSectionArrangement, RefusesWhatItCannotArrange) {
  // One refusal: change edits a song and settings that start out valid, and error is the whole
  // displayed message.
  struct Case {
    std::string name;
    std::function<void(sequencer::Song&, std::map<std::string, SectionSettings>&)> change;
    SectionArrangementMode mode;
    std::string error;
  };
  const auto section = SectionArrangementMode::Section;
  const std::vector<Case> cases = {
      {"513 sections of settings",
       [](sequencer::Song&, auto& settings) {
         // 511 extra entries on top of A and B make 513. The performance itself is unchanged, so
         // the number of settings alone causes the refusal.
         for (int i = 0; i < 511; ++i) settings.emplace(fmt::format("extra-{}", i), settings_for());
       },
       section, "invalid generation options: section arrangements require a bounded, nonempty performance"},
      {"a requested guitar", [](sequencer::Song&, auto& settings) { settings["B"].options.guitar = GuitarConfiguration{}; },
       section,
       "invalid generation options: guitar source composition requires the shared guitar planner adapter"},
      {"a section without settings", [](sequencer::Song&, auto& settings) { settings.erase("B"); }, section,
       "invalid generation options: missing band settings for section 'B'"},
      {"a section style of another id",
       [](sequencer::Song&, auto& settings) { settings["A"].style_id = builtin_style_manifests()[1].style_id.text; },
       section, "invalid generation options: section style identity must match its captured manifest"},
      {"played controls in section mode",
       [](sequencer::Song& song, auto&) {
         song.schema_version = 3;
         song.playback_instructions = {{0, 960, 1, sequencer::kPartBass}};
       },
       section,
       "invalid song model: slow-practice section generation does not yet admit meter maps or played "
       "controls; they cannot be discarded"},
      {"played controls in chart mode",
       [](sequencer::Song& song, auto&) {
         // This case also lacks a chart_meter, as the last case does, yet expects the message
         // about the song. The song's played controls therefore have to be refused before the
         // missing pulse policy.
         song.schema_version = 3;
         song.playback_instructions = {{0, 960, 1, sequencer::kPartBass}};
       },
       SectionArrangementMode::Chart,
       "invalid song model: chart source generation requires ordinary captured notes; apply played "
       "controls independently on the performed clock"},
      {"a locked bass without a previous plan",
       [](sequencer::Song&, auto& settings) { settings["A"].options.lock_bass = true; }, section,
       "locked accompaniment is incompatible: locked section tracks require a previous accompaniment"},
      {"a chart section without its pulse", [](sequencer::Song&, auto&) {}, SectionArrangementMode::Chart,
       "invalid generation options: every performed chart source needs its explicit pulse policy; legacy "
       "sources are not silently reinterpreted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Song and settings are built anew for each case, so one case's edits cannot leak into the
    // next.
    sequencer::Song chart = song();
    auto settings = both_sections();
    c.change(chart, settings);
    // No previous plan is given to any case, which is what makes the locked bass case fail.
    const auto result = plan_section_arrangement(chart, {}, settings, nullptr, c.mode);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().display(), c.error);
  }
}

// Its guitar is the band's to keep or drop; the planner never carries one.
TEST(PlanSectionArrangement, RefusesAPreviousPlanWithAGuitar) {
  auto previous =
      plan_section_arrangement(song(), {}, both_sections(), nullptr, SectionArrangementMode::Section);
  ASSERT_TRUE(previous.has_value()) << previous.error().display();
  // A default capture is enough to trigger the refusal. The settings ask for no guitar, so the
  // error can only come from the previous plan.
  previous->guitar_capture = GuitarCapture{};
  const auto result =
      plan_section_arrangement(song(), {}, both_sections(), &*previous, SectionArrangementMode::Section);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().display(),
            "invalid generation options: guitar source composition requires the shared guitar planner adapter");
}

TEST(PlanSectionArrangement, LocksHoldPerSectionAgainstThePreviousPlan) {
  const auto previous =
      plan_section_arrangement(song(), kAaba, both_sections(), nullptr, SectionArrangementMode::Section);
  ASSERT_TRUE(previous.has_value()) << previous.error().display();

  GenerationOptions reseeded;
  reseeded.seed = 12345;
  reseeded.bass_variation = 7;
  reseeded.drum_variation = 9;
  auto settings = both_sections(reseeded);
  // The previous plan is passed but nothing is locked, so it must not hold back the new seed. This
  // result is the reference for an unlocked section below.
  const auto fresh =
      plan_section_arrangement(song(), kAaba, settings, &*previous, SectionArrangementMode::Section);
  ASSERT_TRUE(fresh.has_value()) << fresh.error().display();
  // The new seed plays differently in both sections.
  ASSERT_NE(drums_in(*fresh, fresh->sections[0]), drums_in(*previous, previous->sections[0]));
  // If reseeding left the drums unchanged, the lock checks below would pass without proving
  // anything, so the test stops here.
  ASSERT_NE(drums_in(*fresh, fresh->sections[2]), drums_in(*previous, previous->sections[2]));

  // Only A is locked, while both sections keep the new seed. A must therefore repeat the previous
  // plan and B must follow fresh.
  settings["A"].options.lock_drums = true;
  settings["A"].options.lock_bass = true;
  const auto locked =
      plan_section_arrangement(song(), kAaba, settings, &*previous, SectionArrangementMode::Section);
  ASSERT_TRUE(locked.has_value()) << locked.error().display();
  for (std::size_t index : {0u, 1u, 3u}) {
    EXPECT_EQ(drums_in(*locked, locked->sections[index]), drums_in(*previous, previous->sections[index]));
    EXPECT_EQ(bass_in(*locked, locked->sections[index]), bass_in(*previous, previous->sections[index]));
  }
  // B is not locked and takes the new seed.
  EXPECT_EQ(drums_in(*locked, locked->sections[2]), drums_in(*fresh, fresh->sections[2]));

  // A previous plan that never played the locked section cannot hold it.
  Accompaniment without_a = *previous;
  // Leaves only the bridge occurrence, which spans bars 4 to 6 of the performance. The events
  // outside that span are removed next so that the plan's events agree with its sections.
  std::erase_if(without_a.sections, [](const auto& part) { return part.section_id == "A"; });
  std::erase_if(without_a.bass_events, [](const auto& event) { return event.start < 4 * kBar || event.start >= 6 * kBar; });
  std::erase_if(without_a.drum_events, [](const auto& event) { return event.start < 4 * kBar || event.start >= 6 * kBar; });
  const auto unmapped =
      plan_section_arrangement(song(), kAaba, settings, &without_a, SectionArrangementMode::Section);
  ASSERT_FALSE(unmapped.has_value());
  EXPECT_EQ(unmapped.error().display(),
            "locked accompaniment is incompatible: the previous plan has no verifiable mapping for this "
            "locked section");
}

TEST(PlanSectionArrangement, ChartModeCapturesTheClockOfEverySection) {
  GenerationOptions charted;
  // Chart mode needs this set for every performed section; without it the planner refuses, as the
  // last case of the refusal table shows.
  charted.chart_meter = ChartMeterSetting{};
  const auto arranged = plan_section_arrangement(song(), kAaba, both_sections(charted), nullptr,
                                                 SectionArrangementMode::Chart);
  ASSERT_TRUE(arranged.has_value()) << arranged.error().display();
  EXPECT_EQ(arranged->schema_version, 6u);
  ASSERT_TRUE(arranged->meter_capture.has_value());
  EXPECT_EQ(arranged->meter_capture->sources.size(), 2u);
  // Sources are placed on the song's clock, where B follows A's two bars. In the performance B
  // starts only at 4 * kBar.
  EXPECT_EQ(arranged->meter_capture->sources.at("B").start, 2 * kBar);
  EXPECT_TRUE(validate_accompaniment(*arranged).has_value());
  EXPECT_EQ(drums_in(*arranged, arranged->sections[0]).size(), drums_in(*arranged, arranged->sections[3]).size());

  // A chart lock holds while the section's clock is the one captured.
  auto settings = both_sections(charted);
  // Only B gets a new seed. The first call shows that this changes its drums, and the second that
  // the lock brings the earlier ones back despite it.
  settings["B"].options.seed = 4321;
  const auto fresh =
      plan_section_arrangement(song(), kAaba, settings, &*arranged, SectionArrangementMode::Chart);
  ASSERT_TRUE(fresh.has_value()) << fresh.error().display();
  ASSERT_NE(drums_in(*fresh, fresh->sections[2]), drums_in(*arranged, arranged->sections[2]));
  settings["B"].options.lock_drums = true;
  const auto locked =
      plan_section_arrangement(song(), kAaba, settings, &*arranged, SectionArrangementMode::Chart);
  ASSERT_TRUE(locked.has_value()) << locked.error().display();
  EXPECT_EQ(drums_in(*locked, locked->sections[2]), drums_in(*arranged, arranged->sections[2]));
}

TEST(ComposeSlowPracticeSection, BelowTheStylesMinimumOnlyWithAPracticeRevision) {
  const float slow = style().tempo.minimum_bpm - 10.0f;
  // Stops the test if the style's minimum is under 30, since 10 has been taken off it.
  ASSERT_GE(slow, 20.0f);
  const auto section = section_source_song(section_test::two_section_song(slow), "A");
  ASSERT_TRUE(section.has_value());

  // Default options carry no practice revision, so the slow tempo is refused instead of being
  // raised silently.
  const auto refused = compose_slow_practice_section(*section, style(), {}, std::nullopt);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(),
            "invalid generation options: below-style-minimum generation requires an explicit source "
            "slow-practice revision; old sources can only preserve both locked tracks");

  GenerationOptions practice;
  practice.slow_practice = 1;
  practice.slow_practice_revision = 1;
  const auto composed = compose_slow_practice_section(*section, style(), practice, std::nullopt);
  ASSERT_TRUE(composed.has_value()) << composed.error().display();
  // Planned at the style's minimum, kept at the practice tempo.
  EXPECT_EQ(composed->tempo_bpm, slow);
  // Slow practice is marked by schema 4, where section mode at the ordinary tempo gives 2 and
  // chart mode 6.
  EXPECT_EQ(composed->schema_version, 4u);
  EXPECT_EQ(composed->options.slow_practice, 1);
  EXPECT_FALSE(composed->drum_events.empty());

  // The whole arrangement in slow practice keeps the practice schema.
  const auto arranged = plan_section_arrangement(section_test::two_section_song(slow), kAaba,
                                                 both_sections(practice), nullptr,
                                                 SectionArrangementMode::Section);
  ASSERT_TRUE(arranged.has_value()) << arranged.error().display();
  EXPECT_EQ(arranged->schema_version, 4u);
  EXPECT_EQ(arranged->tempo_bpm, slow);
}

}  // namespace
}  // namespace velloran::arranger
