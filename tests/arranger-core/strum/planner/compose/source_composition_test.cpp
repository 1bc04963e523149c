/*
 * Tests assemble_guitar_source_composition, which copies stretches of already planned guitar
 * scores into one score for a performed song. Segments name a source in the map, the stretch to
 * take from it and the place it goes; chord ids and sections then come from the performed song,
 * while pitches and relative timing come from the source. Sources planned alone may not join
 * playably, so the verse and chorus test runs admit_source_boundaries on the map before it
 * composes. The other tests take the composer's rules one at a time: coverage, clock, bar phase,
 * clean cuts, matching harmony, rests and playback instructions. Most compare the whole error
 * text, with "composed" standing for success.
 */
#include "arranger-core/strum/planner/compose/source_composition.hpp"

#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "arranger-core/strum/planner/admission/witness.hpp"
#include "arranger-core/strum/planner/compose/harmonic_silence.hpp"
#include "arranger-core/strum/planner/compose/source_boundaries.hpp"
#include "compose_fixtures.hpp"
#include "sequencer-core/timing/chart_meter.hpp"

namespace velloran::arranger {
namespace {

using test::chord;
using test::kBar;
using test::kBeat;
using test::occurrence;
using test::outcome;
using test::performed_song;

// The tests match these texts in full, so rewording a message in the composer means changing it
// here as well.
constexpr const char* kCoverage =
    "guitar source composition: segments do not cover the performed song; disabled sources must "
    "be explicit";
constexpr const char* kContiguous =
    "guitar source composition: segments must be contiguous equal-length bounded source/output "
    "spans";
constexpr const char* kClock =
    "guitar source composition: canonical source clock differs from performed song";
constexpr const char* kPhase =
    "guitar source composition: source/output meter phase differs; canonical guitar attacks cannot "
    "be relabeled to a new bar phase";
constexpr const char* kHeldNote =
    "guitar source composition: partial source cuts a held note; no manufactured attack/envelope is "
    "emitted";
constexpr const char* kSweep = "guitar source composition: partial source cuts an in-flight physical sweep";
constexpr const char* kHarmony =
    "guitar source composition: canonical source harmony differs from performed chart";
constexpr const char* kInstructionBearing =
    "guitar control: instruction-bearing guitar needs an explicit source/held-envelope composition "
    "adapter; legacy source assembly cannot turn Hold/Shot/SuppressAttacks into silence";

// Places a score at `start` on the chart's timeline while the ticks inside it still count from 0.
// The span comes out exactly as long as the score, as the composer demands; the end is worked out
// before the score is moved.
CanonicalGuitarSource source_of(CatalogGuitarScore score, std::uint64_t start) {
  const std::uint64_t end = start + score.song_length;
  return CanonicalGuitarSource{.score = std::move(score), .start = start, .end = end};
}

// A source without a score is a deliberate silence. It still needs an entry in the map, because a
// segment naming an unlisted source is refused.
CanonicalGuitarSource disabled(std::uint64_t start, std::uint64_t end) {
  return CanonicalGuitarSource{.score = std::nullopt, .start = start, .end = end};
}

// The chart of a real two-section song, one source song per section, each
// planned by the catalog builder.
struct RealChart {
  sequencer::Song verse;
  sequencer::Song chorus;
  CatalogGuitarScore verse_score;
  CatalogGuitarScore chorus_score;
};

sequencer::Song section_song(std::string id, std::vector<sequencer::SongChord> chords) {
  sequencer::Song s = performed_song(std::move(chords), 2 * kBar);
  // One section covers both bars, so every chord of the song lies inside it.
  s.sections = {sequencer::SongSection{.id = id, .label = id, .start_tick = 0, .end_tick = 2 * kBar}};
  return s;
}

// Plans both sections separately, so neither plan knows which chord will come before or after it
// in the performance.
RealChart real_chart() {
  RealChart chart;
  chart.verse = section_song("verse", {chord("c1", "C", 0, kBar), chord("a1", "Am", kBar, kBar)});
  chart.chorus = section_song("chorus", {chord("f1", "F", 0, kBar), chord("g1", "G", kBar, kBar)});
  const StyleManifest pop = test::builtin(BuiltinStyle::ModernPop);
  const GuitarPlannerOptions options;
  auto verse = build_catalog_guitar_score(chart.verse, pop, options, AltTimeMode::Normal, nullptr,
                                          1, kPlainMetricClock);
  auto chorus = build_catalog_guitar_score(chart.chorus, pop, options, AltTimeMode::Normal, nullptr,
                                           1, kPlainMetricClock);
  // ASSERT macros need a function that returns void, so a planning failure is recorded here
  // without stopping the test, and the caller gets empty scores.
  if (!verse.has_value() || !chorus.has_value()) {
    ADD_FAILURE() << "real chart does not plan: " << outcome(verse) << " / " << outcome(chorus);
    return chart;
  }
  chart.verse_score = std::move(verse).value();
  chart.chorus_score = std::move(chorus).value();
  return chart;
}

// The performed song is the very chart the source was planned from. Renaming chords and
// renumbering notes must therefore change nothing, and the two scores are compared whole.
TEST(GuitarSourceComposition, OneSourceOverItsOwnChartIsTheSourceScore) {
  const RealChart chart = real_chart();
  const CanonicalGuitarSources sources = {{"verse", source_of(chart.verse_score, 0)}};
  const std::vector<sequencer::PerformedPart> segments = {occurrence("verse", 0, 2 * kBar, 0, 2 * kBar)};
  sequencer::Song performed = chart.verse;
  auto composed = assemble_guitar_source_composition(performed, sources, segments, true);
  ASSERT_TRUE(composed.has_value()) << composed.error().display();
  EXPECT_EQ(composed.value(), chart.verse_score);
}

TEST(GuitarSourceComposition, PerformsRealSourcesInVerseChorusVerseOrder) {
  const RealChart chart = real_chart();
  // The chorus starts at 2 * kBar in the chart, so its segment below takes source ticks 2 * kBar
  // to 4 * kBar although its score counts from 0.
  CanonicalGuitarSources sources = {{"verse", source_of(chart.verse_score, 0)},
                                    {"chorus", source_of(chart.chorus_score, 2 * kBar)}};
  const std::vector<sequencer::PerformedPart> segments = {
      occurrence("verse", 0, 2 * kBar, 0, 2 * kBar),
      occurrence("chorus", 2 * kBar, 4 * kBar, 2 * kBar, 4 * kBar),
      occurrence("verse", 0, 2 * kBar, 4 * kBar, 6 * kBar, 1),
  };
  const sequencer::Song performed =
      performed_song({chord("p1", "C", 0, kBar), chord("p2", "Am", kBar, kBar),
                      chord("p3", "F", 2 * kBar, kBar), chord("p4", "G", 3 * kBar, kBar),
                      chord("p5", "C", 4 * kBar, kBar), chord("p6", "Am", 5 * kBar, kBar)},
                     6 * kBar);
  // The sources were planned alone: at the chorus the verse's last chord
  // is held too long for the change, until the boundaries are admitted.
  auto unprepared = assemble_guitar_source_composition(performed, sources, segments, true);
  ASSERT_FALSE(unprepared.has_value());
  EXPECT_TRUE(unprepared.error().is<GuitarError::PhysicalWitness>()) << unprepared.error().display();
  // This edits the scores in the map, and the same composition that failed above is then tried
  // again.
  ASSERT_TRUE(admit_source_boundaries(sources, segments, 6 * kBar, false, {}).has_value());

  auto composed = assemble_guitar_source_composition(performed, sources, segments, true);
  ASSERT_TRUE(composed.has_value()) << composed.error().display();
  const CatalogGuitarScore& score = composed.value();
  EXPECT_TRUE(verify_strum_admission(score).has_value());
  // Taken from the map and not from `chart`, whose scores are the untrimmed ones; admission may
  // have dropped gestures, and the counts below must match what was copied.
  const CatalogGuitarScore& verse = *sources.at("verse").score;
  const CatalogGuitarScore& chorus = *sources.at("chorus").score;
  ASSERT_EQ(score.notes.size(), 2 * verse.notes.size() + chorus.notes.size());
  ASSERT_EQ(score.gestures.size(), 2 * verse.gestures.size() + chorus.gestures.size());

  // Both verses share the verse's one voicing context.
  ASSERT_EQ(score.voicing_contexts.size(), 2u);
  ASSERT_EQ(score.harmonic_spans.size(), 6u);
  // The order is two verse bars, two chorus bars and two verse bars again, so the last two spans
  // go back to context 0.
  const std::uint64_t expected_context[] = {0, 0, 1, 1, 0, 0};
  for (std::size_t s = 0; s < 6; ++s) {
    const HarmonicSpan& span = score.harmonic_spans[s];
    // Ids and sections are those of the performed song: the fifth span is p5 in "perf", although
    // it was copied from c1 in "verse".
    EXPECT_EQ(span.chord_id, fmt::format("p{}", s + 1));
    EXPECT_EQ(span.section_id, "perf");
    EXPECT_EQ(span.start_tick, s * kBar);
    EXPECT_EQ(span.voicing_context_index, expected_context[s]);
  }

  // The second verse is the first one moved by four bars, note for note.
  const std::size_t second = verse.notes.size() + chorus.notes.size();
  for (std::size_t i = 0; i < verse.notes.size(); ++i) {
    const GuitarNote& copied = score.notes[second + i];
    const GuitarNote& original = verse.notes[i];
    EXPECT_EQ(copied.onset_tick, original.onset_tick + 4 * kBar);
    EXPECT_EQ(copied.release_tick, original.release_tick + 4 * kBar);
    // The note id is the note's position in the composed score, while note_index keeps the number
    // it had in its source.
    EXPECT_EQ(copied.note_id, second + i);
    EXPECT_EQ(copied.note_index, original.note_index);
    // Four spans, two of the verse and two of the chorus, stand before the second verse.
    EXPECT_EQ(copied.span_index, original.span_index + 4);
    EXPECT_EQ(copied.chord_id, score.harmonic_spans[copied.span_index].chord_id);
    EXPECT_EQ(copied.pitch, original.pitch);
  }
  // Gestures are numbered through the whole score, without starting again at each segment.
  for (std::size_t g = 0; g < score.gestures.size(); ++g) EXPECT_EQ(score.gestures[g].index, g);
}

TEST(GuitarSourceComposition, SegmentsMustCoverTheSongContiguously) {
  const CatalogGuitarScore c = test::one_bar_of_c();
  // The song is two bars long, x holds one bar and "off" can fill up to two, so the cases can bend
  // one length at a time.
  const CanonicalGuitarSources sources = {{"x", source_of(c, 0)}, {"off", disabled(0, 2 * kBar)}};
  const sequencer::Song performed = performed_song({chord("p1", "C", 0, 2 * kBar)}, 2 * kBar);
  struct Case {
    const char* what;
    std::vector<sequencer::PerformedPart> segments;
    std::string text;
  };
  // In the uncovered case both lengths are kBar - 1, so the segments join properly and the song is
  // just one tick short. The gap case also keeps its lengths equal and moves only the start, to
  // kBar + 1. The cases with a bad source or too many segments would fail coverage or contiguity
  // too, which shows that identity and capacity are reported first. The last case composes with a
  // performed chord of two bars over a source span of one: the chord may outlast the span.
  const Case cases[] = {
      {"no segment at all", {}, kCoverage},
      {"the last ticks uncovered",
       {occurrence("x", 0, kBar, 0, kBar), occurrence("off", 0, kBar - 1, kBar, 2 * kBar - 1)},
       kCoverage},
      {"a gap between segments",
       {occurrence("x", 0, kBar, 0, kBar), occurrence("off", 0, kBar - 1, kBar + 1, 2 * kBar)},
       kContiguous},
      {"unequal source and output lengths",
       {occurrence("x", 0, kBar, 0, kBar), occurrence("off", 0, kBar - 1, kBar, 2 * kBar)},
       kContiguous},
      {"a stretch past the source's end",
       {occurrence("x", 0, 2 * kBar, 0, 2 * kBar)},
       kContiguous},
      {"past the song's end",
       {occurrence("x", 0, kBar, 0, kBar), occurrence("off", 0, 2 * kBar, kBar, 3 * kBar)},
       kContiguous},
      {"an unknown source",
       {occurrence("y", 0, kBar, 0, kBar)},
       "guitar source composition: source y has no captured guitar decision"},
      {"an empty source identity",
       {occurrence("", 0, kBar, 0, kBar)},
       "guitar source composition: segment source identity bounds"},
      {"more than 4096 segments",
       std::vector<sequencer::PerformedPart>(4097, occurrence("x", 0, kBar, 0, kBar)),
       "guitar bounded preparation: source/occurrence capacity"},
      {"a disabled second bar",
       {occurrence("x", 0, kBar, 0, kBar), occurrence("off", kBar, 2 * kBar, kBar, 2 * kBar)},
       "composed"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(assemble_guitar_source_composition(performed, sources, c.segments, true)),
              c.text)
        << c.what;
  }
}

TEST(GuitarSourceComposition, SourceClockMustBeThePerformedSongs) {
  const sequencer::Song performed = performed_song({chord("p1", "C", 0, kBar)}, kBar);
  const std::vector<sequencer::PerformedPart> segments = {occurrence("x", 0, kBar, 0, kBar)};
  struct Case {
    const char* what;
    CanonicalGuitarSource source;
    std::string text;
  };
  CanonicalGuitarSource faster = source_of(test::one_bar_of_c(), 0);
  // The next float above 100, so the tempo has to match exactly and not within a tolerance.
  faster.score->song_tempo = std::nextafter(100.0f, 200.0f);
  CanonicalGuitarSource longer = source_of(test::one_bar_of_c(), 0);
  // The span is now kBar + 1 ticks for a score of kBar, although the segment asks for no more than
  // the score holds.
  longer.end += 1;
  // The empty span does not match its score's length either, yet it gets its own message, so that
  // check comes before the clock is compared.
  const Case cases[] = {
      {"the same clock", source_of(test::one_bar_of_c(), 0), "composed"},
      {"a tempo one bit faster", faster, kClock},
      {"a span one tick longer than its score", longer, kClock},
      {"an empty span", CanonicalGuitarSource{.score = test::one_bar_of_c(), .start = 5, .end = 5},
       "guitar source composition: canonical source identity/span"},
  };
  for (const Case& c : cases) {
    const CanonicalGuitarSources sources = {{"x", c.source}};
    EXPECT_EQ(outcome(assemble_guitar_source_composition(performed, sources, segments, true)),
              c.text)
        << c.what;
  }
}

TEST(GuitarSourceComposition, AttacksKeepTheirPlaceInTheBar) {
  // The disabled source is one beat long and serves only to push the bar of C off the downbeat.
  const CanonicalGuitarSources sources = {{"x", source_of(test::one_bar_of_c(), 0)},
                                          {"off", disabled(0, kBeat)}};
  const std::vector<sequencer::PerformedPart> segments = {
      occurrence("off", 0, kBeat, 0, kBeat), occurrence("x", 0, kBar, kBeat, kBeat + kBar)};
  sequencer::Song performed =
      performed_song({chord("p0", "N.C.", 0, kBeat), chord("p1", "C", kBeat, kBar)}, kBeat + kBar);
  // Both in 4/4, but the source's downbeat lands on the song's second beat.
  EXPECT_EQ(outcome(assemble_guitar_source_composition(performed, sources, segments, true)), kPhase);

  // A one-beat pickup puts the song's downbeat where the source's is.
  performed.meter_points = {sequencer::MeterPoint{
      .groups = {}, .start_tick = 0, .phase_ticks = 3 * kBeat, .meter = {4, 4}}};
  auto composed = assemble_guitar_source_composition(performed, sources, segments, true);
  ASSERT_TRUE(composed.has_value()) << composed.error().display();
  // The source's first attack at tick 0 moves by the segment's start, and the song's pickup meter
  // is kept in the result.
  EXPECT_EQ(composed->notes.front().onset_tick, kBeat);
  EXPECT_EQ(composed->meter_points, performed.meter_points);
}

TEST(GuitarSourceComposition, DisabledSourceLeavesOnlyItsRange) {
  // No clock is built for a disabled source: its span need not lie on any
  // bar line of the song.
  const CanonicalGuitarSources sources = {{"off", disabled(7, 7 + kBar)}};
  const std::vector<sequencer::PerformedPart> segments = {occurrence("off", 7, 7 + kBar, 0, kBar)};
  const sequencer::Song performed = performed_song({chord("p1", "C", 0, kBar)}, kBar);
  // The contents must be the same with and without verification; the planning policy differs, as
  // checked at the end of the loop.
  for (const bool verify : {true, false}) {
    auto composed = assemble_guitar_source_composition(performed, sources, segments, verify);
    ASSERT_TRUE(composed.has_value()) << composed.error().display();
    EXPECT_EQ(composed->rest_control_ranges,
              (std::vector<RestControlRange>{{0, kBar, kRestDisabledSource}}));
    EXPECT_TRUE(composed->notes.empty());
    EXPECT_TRUE(composed->harmonic_spans.empty());
    EXPECT_TRUE(composed->voicing_contexts.empty());
    // Without a source to follow, a verified part takes plain planning and
    // an unverified base catalog planning.
    EXPECT_EQ(composed->policy_revision, verify ? kLegacyPlanningPolicy : kCatalogPlanningPolicy);
  }
  // Plain planning admits only 4/4.
  sequencer::Song waltz = performed;
  // Length, chord and section shrink along with the meter, so the song stays consistent and the
  // meter is the one thing left to refuse.
  waltz.time_signature = {3, 4};
  waltz.length_ticks = 3 * kBeat;
  waltz.chords = {chord("p1", "C", 0, 3 * kBeat)};
  waltz.sections.front().end_tick = 3 * kBeat;
  const CanonicalGuitarSources short_off = {{"off", disabled(0, 3 * kBeat)}};
  const std::vector<sequencer::PerformedPart> one = {occurrence("off", 0, 3 * kBeat, 0, 3 * kBeat)};
  EXPECT_EQ(outcome(assemble_guitar_source_composition(waltz, short_off, one, true)),
            "guitar currently supports phase-aware 4/4; encountered 3/4");
  // Without verification the same waltz falls under catalog planning, which does not refuse 3/4
  // here.
  EXPECT_EQ(outcome(assemble_guitar_source_composition(waltz, short_off, one, false)), "composed");
}

// One bar of C: a strum at the downbeat released at 2000, then a slow
// strum whose strings sound 150 ticks apart from 2400 to 3000.
CatalogGuitarScore c_with_slow_strum() {
  CatalogGuitarScore score =
      test::tiny_frame({test::tiny_span("c1", "C", 0, kBar, test::kCMajor)}, kBar,
                       kCatalogPlanningPolicy);
  test::add_c_strum(score, 0, 0, 2000);
  // Each string lets go on the tick at which the next one sounds, so a cut at 2550, 2700, 2850 or
  // 3000 crosses no held note. A refusal there can come only from the rule against splitting a
  // sweep.
  test::add_gesture(score, 0,
                    {{1, 2400, 2550}, {2, 2550, 2700}, {3, 2700, 2850}, {4, 2850, 3000},
                     {5, 3000, 3200}});
  return test::admitted(std::move(score));
}

// A stretch may begin or end on the tick where a note is released, but not inside a note or
// between the strings of one gesture.
TEST(GuitarSourceComposition, CutsNeverSplitANoteOrASweep) {
  const CanonicalGuitarSources sources = {{"x", source_of(c_with_slow_strum(), 0)},
                                          {"off", disabled(0, kBar)}};
  const sequencer::Song performed = performed_song({chord("p1", "C", 0, kBar)}, kBar);
  // The source's stretch from 0 to `cut`, the rest of the bar silent.
  const auto head = [](std::uint64_t cut) {
    return std::vector<sequencer::PerformedPart>{occurrence("x", 0, cut, 0, cut),
                                                 occurrence("off", cut, kBar, cut, kBar)};
  };
  // The bar silent up to `cut`, then the source's stretch from `cut`.
  const auto tail = [](std::uint64_t cut) {
    return std::vector<sequencer::PerformedPart>{occurrence("off", 0, cut, 0, cut),
                                                 occurrence("x", cut, kBar, cut, kBar)};
  };
  struct Case {
    const char* what;
    std::vector<sequencer::PerformedPart> segments;
    std::string text;
    // Read only when the case composes, so refused cases leave it at 0.
    std::size_t notes = 0;
  };
  // The first strum is released at 2000: a cut there is clean, while a cut at 1999 leaves one tick
  // of it ringing. At 3000 string 4 has just let go and string 5 is about to sound, so no note is
  // cut but the slow strum loses its last string. A start at 2550 loses string 1 of the same
  // strum. Both clean cuts keep one strum of five notes and leave the other out.
  const Case cases[] = {
      {"a cut where the first strum releases copies it whole", head(2000), "composed", 5},
      {"a cut one tick earlier", head(1999), kHeldNote},
      {"a cut at the slow strum's last onset", head(3000), kSweep},
      {"a start where the first strum releases", tail(2000), "composed", 5},
      {"a start inside the slow strum", tail(2550), kSweep},
  };
  for (const Case& c : cases) {
    auto composed = assemble_guitar_source_composition(performed, sources, c.segments, true);
    EXPECT_EQ(outcome(composed), c.text) << c.what;
    if (composed.has_value()) {
      EXPECT_EQ(composed->notes.size(), c.notes) << c.what;
    }
  }

  // The stretch from 2000 holds just the slow strum, which was the second gesture of its source.
  auto late = assemble_guitar_source_composition(performed, sources, tail(2000), true);
  ASSERT_TRUE(late.has_value());
  ASSERT_EQ(late->gestures.size(), 1u);
  // Gesture and note ids start again from 0 in the composed score, and the gesture's list has to
  // point at the new note ids.
  EXPECT_EQ(late->gestures[0].index, 0u);
  EXPECT_EQ(late->gestures[0].note_ids, (std::vector<std::uint64_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(late->notes[0].note_index, 5u);  // the source's own index stays
  // The source span starts at 0 but is clipped to the start of the stretch, so the copied harmony
  // does not reach back into the silent part.
  EXPECT_EQ(late->harmonic_spans[0].start_tick, 2000u);
  EXPECT_EQ(late->rest_control_ranges,
            (std::vector<RestControlRange>{{0, 2000, kRestDisabledSource}}));
}

TEST(GuitarSourceComposition, ChartPulseContextsAreCopiedOncePerSource) {
  struct Case {
    const char* what;
    std::uint8_t clock_kind;
    std::uint32_t schema;
    std::optional<std::string> identity;
  };
  // The identity expected is the source's key in the map, and only the chart-pulse context carries
  // it; the plain one stays without.
  const Case cases[] = {
      {"plain metric clock", kPlainMetricClock, kGuitarSchemaPlain, std::nullopt},
      {"even-eighths chart pulse", 0, kGuitarSchemaChartPulse, "x"},
  };
  for (const Case& c : cases) {
    CatalogGuitarScore score =
        test::tiny_frame({test::tiny_span("c1", "C", 0, kBar, test::kCMajor)}, kBar,
                         kCatalogPlanningPolicy);
    score.voicing_contexts[0].clock_kind = c.clock_kind;
    // Set in both cases, so the revision alone does not make a context carry its source's
    // identity.
    score.voicing_contexts[0].chart_pulse_revision = sequencer::kChartMeterRevision;
    score.guitar_schema = c.schema;
    test::add_c_strum(score, 0, 0, 2000);
    const CanonicalGuitarSources sources = {{"x", source_of(test::admitted(score), 0)}};
    // The same source is played twice in a row, which would show up as a second context if
    // contexts were copied per segment.
    const std::vector<sequencer::PerformedPart> segments = {
        occurrence("x", 0, kBar, 0, kBar), occurrence("x", 0, kBar, kBar, 2 * kBar, 1)};
    const sequencer::Song performed =
        performed_song({chord("p1", "C", 0, kBar), chord("p2", "C", kBar, kBar)}, 2 * kBar);
    auto composed = assemble_guitar_source_composition(performed, sources, segments, true);
    ASSERT_TRUE(composed.has_value()) << c.what << ": " << composed.error().display();
    ASSERT_EQ(composed->voicing_contexts.size(), 1u) << c.what;
    EXPECT_EQ(composed->voicing_contexts[0].source_identity, c.identity) << c.what;
    EXPECT_EQ(composed->guitar_schema, c.schema) << c.what;
    ASSERT_EQ(composed->harmonic_spans.size(), 2u) << c.what;
    // The second playing points back to the context that was copied for the first.
    EXPECT_EQ(composed->harmonic_spans[1].voicing_context_index, 0u) << c.what;
  }
}

TEST(GuitarSourceComposition, CopiedHarmonyMustBeThePerformedChords) {
  CatalogGuitarScore c = test::one_bar_of_c();
  // Omissions name a chord as well, so one is added here to show that its id is rewritten together
  // with the ids on the notes.
  c.admission.optional_omissions.push_back(
      OptionalOmission{.chord_id = "c1", .message = "left out", .tick = 2100});
  const CanonicalGuitarSources sources = {{"x", source_of(test::admitted(c), 0)}};
  const std::vector<sequencer::PerformedPart> segments = {occurrence("x", 0, kBar, 0, kBar)};
  struct Case {
    const char* what;
    std::vector<sequencer::SongChord> chords;
    std::string text;
  };
  // In the second case C sounds through the whole bar, but the chord is split one tick before the
  // end: a single performed chord must cover the source span, and a following chord with the same
  // symbol does not help. In the third the chord starts at tick 10, so no chord owns tick 0 and
  // the message is a different one.
  const Case cases[] = {
      {"another symbol", {chord("p1", "G", 0, kBar)}, kHarmony},
      {"a chord that ends before the span",
       {chord("p1", "C", 0, kBar - 1), chord("p2", "C", kBar - 1, 1)},
       kHarmony},
      {"no chord at the span's start",
       {chord("p1", "C", 10, kBar - 10)},
       "guitar source composition: performed source span has no harmonic owner"},
      {"the same chord under its own identity", {chord("p1", "C", 0, kBar)}, "composed"},
  };
  for (const Case& k : cases) {
    const sequencer::Song performed = performed_song(k.chords, kBar);
    auto composed = assemble_guitar_source_composition(performed, sources, segments, true);
    EXPECT_EQ(outcome(composed), k.text) << k.what;
    // A refused case has no score to look into.
    if (!composed.has_value()) continue;
    for (const GuitarNote& note : composed->notes) EXPECT_EQ(note.chord_id, "p1");
    // The chord id changes from c1 to p1, while the text and tick are kept; the tick stays 2100
    // because the segment starts at 0 in both source and song.
    EXPECT_EQ(composed->admission.optional_omissions,
              (std::vector<OptionalOmission>{{"p1", "left out", 2100}}));
  }
}

TEST(GuitarSourceComposition, SilentRestsMustBePerformedNoChords) {
  const sequencer::Song rest_song = performed_song({chord("n1", "N.C.", 0, kBar)}, kBar);
  // The source is a real silent score from the harmonic silence check, with one rest from 0 to
  // kBar and no notes that could fail first.
  auto silent = check_harmonic_silence(rest_song, kCatalogPlanningPolicy, 0);
  ASSERT_TRUE(silent.has_value()) << silent.error().display();
  const CanonicalGuitarSources sources = {{"rest", source_of(silent.value(), 0)}};
  const std::vector<sequencer::PerformedPart> segments = {occurrence("rest", 0, kBar, 0, kBar)};
  struct Case {
    const char* what;
    std::vector<sequencer::SongChord> chords;
    std::string text;
  };
  // One performed N.C. has to own the whole copied rest. Splitting it at kBeat is refused although
  // the bar is still all N.C., because p1 ends before the rest does. With no chords at all, the
  // rest has no owner, which is reported separately.
  const Case cases[] = {
      {"a performed N.C.", {chord("p1", "N.C.", 0, kBar)}, "composed"},
      {"a performed chord",
       {chord("p1", "C", 0, kBar)},
       "guitar source composition: canonical N.C. rest differs from performed harmony"},
      {"a shorter N.C.",
       {chord("p1", "N.C.", 0, kBeat), chord("p2", "N.C.", kBeat, 3 * kBeat)},
       "guitar source composition: canonical N.C. rest differs from performed harmony"},
      {"nothing performed",
       {},
       "guitar source composition: performed N.C. rest has no harmonic owner"},
  };
  for (const Case& c : cases) {
    const sequencer::Song performed = performed_song(c.chords, kBar);
    auto composed = assemble_guitar_source_composition(performed, sources, segments, true);
    EXPECT_EQ(outcome(composed), c.text) << c.what;
    if (composed.has_value()) {
      EXPECT_EQ(composed->rest_control_ranges,
                (std::vector<RestControlRange>{{0, kBar, kRestNoChord}}));
    }
  }
}

TEST(GuitarSourceComposition, OnlySilenceControlsTheGuitar) {
  const CanonicalGuitarSources sources = {{"x", source_of(test::one_bar_of_c(), 0)},
                                          {"off", disabled(0, kBar)}};
  const std::vector<sequencer::PerformedPart> segments = {occurrence("x", 0, kBar, 0, kBar),
                                                          occurrence("off", 0, kBar, kBar, 2 * kBar)};
  sequencer::Song performed =
      performed_song({chord("p1", "C", 0, kBar), chord("p2", "C", kBar, kBar)}, 2 * kBar);
  // The silence is for the guitar's part and runs from inside the first bar to the end. The hold
  // is for the bass, so it must be ignored here and not be taken for a guitar instruction.
  performed.playback_instructions = {
      test::comping(3000, 2 * kBar, kControlSilence),
      sequencer::PlaybackInstruction{.start_tick = 0, .end_tick = kBar, .kind = kControlHold,
                                     .part = sequencer::kPartBass}};
  auto composed = assemble_guitar_source_composition(performed, sources, segments, true);
  ASSERT_TRUE(composed.has_value()) << composed.error().display();
  // Ranges of disabled sources come first and silences after them, so the list is not sorted by
  // start tick. The two overlap in the second bar and are not merged.
  EXPECT_EQ(composed->rest_control_ranges,
            (std::vector<RestControlRange>{{kBar, 2 * kBar, kRestDisabledSource},
                                           {3000, 2 * kBar, kRestSilence}}));
  EXPECT_TRUE(composed->controls.empty());

  // The same kind of instruction that was ignored for the bass is refused once it is addressed to
  // the guitar.
  performed.playback_instructions.push_back(test::comping(0, 1000, kControlHold));
  EXPECT_EQ(outcome(assemble_guitar_source_composition(performed, sources, segments, true)),
            kInstructionBearing);

  // The other way in for an instruction is a source score that already carries controls; the copy
  // leaves `sources` itself unchanged.
  CanonicalGuitarSources controlled = sources;
  controlled.at("x").score->guitar_schema = kGuitarSchemaInstructions;
  controlled.at("x").score->controls = {test::comping(0, 1000, kControlHold)};
  // Takes the guitar's hold, which was added last, off the song again. What remains composed
  // without error above, so this refusal must come from the source's own controls.
  performed.playback_instructions.pop_back();
  EXPECT_EQ(outcome(assemble_guitar_source_composition(performed, controlled, segments, true)),
            kInstructionBearing);
}

}  // namespace
}  // namespace velloran::arranger
