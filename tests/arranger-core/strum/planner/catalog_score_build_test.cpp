/*
 * Builds guitar scores from short chord progressions and checks the result, or the exact refusal,
 * of the score builder. Each test makes a song and a style manifest, sends them through one shared
 * wrapper, and unwraps the result only after checking that it holds a value. Scores that build
 * then go through a common consistency check that ties notes, gestures and harmonic spans
 * together, before the test looks at what is special to its case: tempo limits, power pairs,
 * rests, control lanes, looping or the chart clock. Error cases compare displayed text or the
 * error kind, so a reworded message shows up here.
 */
#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "arranger-core/strum/planner/admission/witness.hpp"
#include "arranger-core/strum/planner/catalog/controls/lane.hpp"
#include "arranger-core/strum/planner/catalog/score/builder.hpp"
#include "guitar_fixtures.hpp"

namespace velloran::arranger {
namespace {

using test::chord;
using test::comping;
using test::kBar;
using test::kBeat;

// Four one-bar chords laid end to end, so span i starts at i * kBar. The default tempo of 100 lies
// inside the 60 to 200 range that the tempo test sets; only that test passes another value.
sequencer::Song progression(float tempo = 100.0f) {
  sequencer::Song s = test::song({chord("c1", "C", 0, kBar), chord("a1", "Am", kBar, kBar),
                                  chord("f1", "F", 2 * kBar, kBar), chord("g1", "G", 3 * kBar, kBar)},
                                 4 * kBar);
  s.tempo_bpm = tempo;
  return s;
}

GuitarPlannerOptions options_in(std::uint8_t playing_mode) {
  GuitarPlannerOptions options;
  options.playing_mode = playing_mode;
  return options;
}

// Fixes the sixth builder argument at 1 and defaults the rest to plain planning: normal ALT time,
// no lane, plain metric clock. The lane is a borrowed pointer, so a caller that passes one keeps
// it alive during the call.
base::Result<CatalogGuitarScore, GuitarError> build(const sequencer::Song& song,
                                                    const StyleManifest& manifest,
                                                    const GuitarPlannerOptions& options,
                                                    AltTimeMode alt = AltTimeMode::Normal,
                                                    const GuitarControlLane* lane = nullptr,
                                                    std::uint8_t clock_kind = kPlainMetricClock) {
  return build_catalog_guitar_score(song, manifest, options, alt, lane, 1, clock_kind);
}

// Every span is struck, every note belongs to a gesture of its span, and the
// stored witness is the one computed again.
void expect_sound_score(const CatalogGuitarScore& score, const char* name) {
  EXPECT_TRUE(verify_strum_admission(score).has_value()) << name;
  EXPECT_EQ(score.admission.note_count, score.notes.size()) << name;
  EXPECT_EQ(score.admission.gesture_count, score.gestures.size()) << name;
  std::set<std::uint64_t> struck;
  for (const GuitarGesture& gesture : score.gestures) {
    // A set, because a span is usually struck by several gestures and must count once in the
    // comparison at the end.
    struck.insert(gesture.span_index);
    for (std::uint64_t id : gesture.note_ids) {
      // Note ids are used directly as indexes into the notes, so this bound has to hold before the
      // two reads below. ASSERT leaves only this helper on failure; the calling test carries on
      // with its own checks.
      ASSERT_LT(id, score.notes.size()) << name;
      EXPECT_EQ(score.notes[id].span_index, gesture.span_index) << name;
      // Checks the link backwards as well: the gesture lists the note, and the note must name that
      // same gesture and its span.
      EXPECT_EQ(score.notes[id].gesture_index, gesture.index) << name;
    }
  }
  // A span without a gesture leaves the set short: with four spans and one unstruck, the set holds
  // 3 and the check fails.
  EXPECT_EQ(struck.size(), score.harmonic_spans.size()) << name;
}

// Returns the first match in stored order, not by comparing onsets, and nullptr when nothing
// strikes the span. The pointer aims into the score's own gesture list, so it is valid only while
// that score lives unchanged.
const GuitarGesture* first_gesture_of(const CatalogGuitarScore& score, std::uint64_t span) {
  for (const GuitarGesture& gesture : score.gestures) {
    if (gesture.span_index == span) return &gesture;
  }
  return nullptr;
}

TEST(CatalogGuitarScore, PlaysEveryChordFromItsEntry) {
  struct Case {
    const char* name;
    BuiltinStyle style;
    std::uint8_t mode;
  };
  const Case cases[] = {
      {"pop, no playing mode", BuiltinStyle::ModernPop, kNoPlayingMode},
      {"folk, picked", BuiltinStyle::Folk, 1},
      {"funk, strong", BuiltinStyle::Funk, 4},
      {"jazz, top picked", BuiltinStyle::Swing, 7},
  };
  for (const Case& c : cases) {
    auto score = build(progression(), test::builtin(c.style), options_in(c.mode));
    ASSERT_TRUE(score.has_value()) << c.name << ": " << score.error().display();
    expect_sound_score(score.value(), c.name);
    EXPECT_EQ(score->guitar_schema, kGuitarSchemaPlain) << c.name;
    EXPECT_EQ(score->policy_revision, kCatalogPlanningPolicy) << c.name;
    ASSERT_EQ(score->harmonic_spans.size(), 4u) << c.name;
    // Four chords share a single voicing context, while each chord gets its own harmonic span.
    ASSERT_EQ(score->voicing_contexts.size(), 1u) << c.name;
    for (std::uint64_t i = 0; i < 4; ++i) {
      const GuitarGesture* entry = first_gesture_of(score.value(), i);
      ASSERT_NE(entry, nullptr) << c.name;
      // The first gesture of a span must not be marked optional and must fall within the first
      // beat. For span 2, which starts at 7680 with 960 ticks to the beat, onsets 7680 to 8639
      // pass and 8640 fails.
      EXPECT_EQ(entry->optional_flag, 0) << c.name << " span " << i;
      EXPECT_GE(entry->first_onset, score->harmonic_spans[i].start_tick) << c.name;
      EXPECT_LT(entry->first_onset, score->harmonic_spans[i].start_tick + kBeat) << c.name;
    }
  }
}

TEST(CatalogGuitarScore, TempoMayReachTheAltTimeCeiling) {
  constexpr const char* kOutside =
      "guitar song: native catalog planning tempo is outside the declared style/ALT ceiling; "
      "practice generation must use its explicit reference-clock policy";
  StyleManifest manifest = test::builtin(BuiltinStyle::ModernPop);
  // Sets the style's limits by hand so that the boundaries in the table do not depend on the
  // built-in style's own numbers.
  manifest.tempo.minimum_bpm = 60.0f;
  manifest.tempo.preferred_bpm = 120.0f;
  manifest.tempo.maximum_bpm = 200.0f;
  struct Case {
    AltTimeMode alt;
    float tempo;
    bool builds;
  };
  // Each limit is tried at its exact value and, on the failing side, mostly at the very next
  // float, which proves that both ends are inclusive. In double time the ceiling is min(200, 320 /
  // 2) = 160, so 160 builds and the float just above it does not.
  const Case cases[] = {
      {AltTimeMode::Normal, 200.0f, true},
      {AltTimeMode::Normal, std::nextafter(200.0f, 300.0f), false},
      // Double time halves the 320 BPM cap below the style's maximum.
      {AltTimeMode::DoubleTime, 160.0f, true},
      {AltTimeMode::DoubleTime, std::nextafter(160.0f, 300.0f), false},
      // Half time never lifts the style's maximum.
      {AltTimeMode::HalfTime, 200.0f, true},
      {AltTimeMode::HalfTime, 201.0f, false},
      {AltTimeMode::Normal, 60.0f, true},
      {AltTimeMode::Normal, std::nextafter(60.0f, 0.0f), false},
  };
  for (const Case& c : cases) {
    auto score = build(progression(c.tempo), manifest, options_in(kNoPlayingMode), c.alt);
    EXPECT_EQ(score.has_value(), c.builds) << int(c.alt) << " at " << c.tempo;
    if (score.has_value()) {
      EXPECT_LE(score->admission.ceiling_tempo, c.alt == AltTimeMode::DoubleTime ? 160.0f : 200.0f);
      expect_sound_score(score.value(), "at the ceiling");
    } else {
      // Too slow and too fast give the same message, so the text alone does not say which limit
      // was crossed.
      EXPECT_EQ(score.error().display(), kOutside);
    }
  }
}

TEST(CatalogGuitarScore, HeavyStylesInModeSixStrikeChordsAsPowerPairs) {
  sequencer::Song s = test::song({chord("e1", "E5", 0, kBar), chord("a1", "A5", kBar, kBar)}, 2 * kBar);
  auto score = build(s, test::builtin(BuiltinStyle::HeavyMetal), options_in(6));
  ASSERT_TRUE(score.has_value()) << score.error().display();
  expect_sound_score(score.value(), "metal");
  const HarmonicSpan& span = score->harmonic_spans.at(0);
  // Pins the voicing first, because the expected pair 40 and 47 below makes sense only for this
  // shape. ASSERT stops the test here if the voicing changes, instead of reporting many misleading
  // stroke failures.
  ASSERT_EQ(span.pitches[0], 40);  // E2
  ASSERT_EQ(span.pitches[1], 47);  // B2
  ASSERT_EQ(span.pitches[2], 52);  // E3
  // Every chord stroke of E2-B2-E3 strikes the pair E2-B2, never more.
  std::size_t chords = 0;
  for (const GuitarGesture& gesture : score->gestures) {
    // Single-note gestures are legitimate in this mode and say nothing about chord width, so only
    // strokes of two or more notes in the first span are judged.
    if (gesture.span_index != 0 || gesture.note_ids.size() < 2) continue;
    std::vector<std::uint8_t> pitches;
    for (std::uint64_t id : gesture.note_ids) pitches.push_back(score->notes[id].pitch);
    // Sorting makes the comparison independent of the order in which a gesture lists its notes.
    std::sort(pitches.begin(), pitches.end());
    EXPECT_EQ(pitches, (std::vector<std::uint8_t>{40, 47})) << gesture.first_onset;
    ++chords;
  }
  // Without this count the loop would pass even if the score held no chord strokes at all.
  EXPECT_GT(chords, 0u);

  // Outside mode six the same style strikes the whole shape.
  auto strummed = build(s, test::builtin(BuiltinStyle::HeavyMetal), options_in(4));
  ASSERT_TRUE(strummed.has_value()) << strummed.error().display();
  std::size_t widest = 0;
  // Equal pitches in both modes show that the shape itself did not change, so a wider stroke can
  // come only from how mode four picks strings out of it.
  ASSERT_EQ(strummed->harmonic_spans.at(0).pitches, span.pitches);
  for (const GuitarGesture& gesture : strummed->gestures) {
    if (gesture.span_index == 0) widest = std::max(widest, gesture.note_ids.size());
  }
  EXPECT_GT(widest, 2u);
}

// Two different reasons to be silent: a bar without a chord, and a Silence instruction over the
// second half of a two-bar G. Both must end up as rest ranges, and the Silence must not appear
// among the score's controls.
TEST(CatalogGuitarScore, RestsOfNoChordAndSilence) {
  sequencer::Song s = test::song({chord("c1", "C", 0, kBar), chord("n1", "N.C.", kBar, kBar),
                                  chord("g1", "G", 2 * kBar, 2 * kBar)},
                                 4 * kBar, {comping(3 * kBar, 4 * kBar, kControlSilence)});
  auto score = build(s, test::builtin(BuiltinStyle::ModernPop), options_in(kNoPlayingMode));
  ASSERT_TRUE(score.has_value()) << score.error().display();
  expect_sound_score(score.value(), "rests");
  EXPECT_EQ(score->rest_control_ranges,
            (std::vector<RestControlRange>{{kBar, 2 * kBar, kRestNoChord}, {3 * kBar, 4 * kBar, kRestSilence}}));
  EXPECT_TRUE(score->controls.empty());
  for (const GuitarNote& note : score->notes) {
    // A half-open overlap test against the second bar. A note released exactly at kBar or struck
    // exactly at 2 * kBar passes; one that rings a single tick into the rest fails.
    EXPECT_FALSE(note.onset_tick < 2 * kBar && note.release_tick > kBar) << note.onset_tick;
    EXPECT_LE(note.release_tick, 3 * kBar) << note.onset_tick;
  }
}

TEST(CatalogGuitarScore, PlannedOverAControlLane) {
  sequencer::Song s = test::song({chord("c1", "C", 0, kBar), chord("g1", "G", kBar, kBar)}, 2 * kBar,
                                 {comping(kBar / 2, kBar / 2 + kBeat, kControlShot)});
  // The same song without a lane is refused with a Control error, which shows that the success
  // below is due to the lane.
  auto refused = build(s, test::builtin(BuiltinStyle::ModernPop), options_in(kNoPlayingMode));
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().is<GuitarError::Control>()) << refused.error().display();

  // The builder gets the lane's projected song together with the lane itself, not the original
  // song. The lane has to outlive the call and the later comparison of its controls.
  const GuitarControlLane lane = build_guitar_control_lane(s).value();
  auto score = build(lane.projected_song, test::builtin(BuiltinStyle::ModernPop),
                     options_in(kNoPlayingMode), AltTimeMode::Normal, &lane);
  ASSERT_TRUE(score.has_value()) << score.error().display();
  expect_sound_score(score.value(), "lane");
  EXPECT_EQ(score->guitar_schema, kGuitarSchemaInstructions);
  EXPECT_EQ(score->controls, lane.controls);
  // The shot splits the first chord; every span and note names its song chord.
  ASSERT_EQ(score->harmonic_spans.size(), 3u);
  EXPECT_EQ(score->harmonic_spans[0].chord_id, "c1");
  EXPECT_EQ(score->harmonic_spans[1].chord_id, "c1");
  EXPECT_EQ(score->harmonic_spans[2].chord_id, "g1");
  for (const GuitarNote& note : score->notes) {
    EXPECT_EQ(note.chord_id, score->harmonic_spans[note.span_index].chord_id);
  }
  // Span 1 is the part of the first chord that begins with the shot, at tick 1920, so its first
  // gesture has to be the shot's own strike.
  const GuitarGesture* shot = first_gesture_of(score.value(), 1);
  ASSERT_NE(shot, nullptr);
  EXPECT_EQ(shot->first_onset, kBar / 2);
  // Nothing else is struck inside the shot.
  for (const GuitarGesture& gesture : score->gestures) {
    // Recognises the shot by address, which works because the loop variable is a reference into
    // the same list the pointer came from. Iterating by value would make the shot fail its own
    // check.
    if (&gesture == shot) continue;
    EXPECT_FALSE(gesture.first_onset >= kBar / 2 && gesture.first_onset < kBar / 2 + kBeat)
        << gesture.first_onset;
  }
}

TEST(CatalogGuitarScore, SchemaLoopAndChartPulse) {
  GuitarPlannerOptions looped = options_in(kNoPlayingMode);
  looped.loop_flag = 1;
  auto loop = build(progression(), test::builtin(BuiltinStyle::ModernPop), looped);
  ASSERT_TRUE(loop.has_value()) << loop.error().display();
  expect_sound_score(loop.value(), "loop");
  EXPECT_EQ(loop->admission.loop_flag, 1);

  auto chart = build(progression(), test::builtin(BuiltinStyle::ModernPop), options_in(kNoPlayingMode),
                     AltTimeMode::Normal, nullptr, 0);
  ASSERT_TRUE(chart.has_value()) << chart.error().display();
  expect_sound_score(chart.value(), "chart");
  EXPECT_EQ(chart->guitar_schema, kGuitarSchemaChartPulse);
  EXPECT_EQ(chart->voicing_contexts[0].clock_kind, 0);

  // Seven eighths of 480 ticks make a bar of 3360, so this is two full 7/8 bars with one chord
  // each on clock kind 0.
  sequencer::Song seven = test::song({chord("c1", "C", 0, 3360), chord("g1", "G", 3360, 3360)}, 6720);
  seven.time_signature = {7, 8};
  auto odd = build(seven, test::builtin(BuiltinStyle::ModernPop), options_in(kNoPlayingMode),
                   AltTimeMode::Normal, nullptr, 0);
  ASSERT_TRUE(odd.has_value()) << odd.error().display();
  expect_sound_score(odd.value(), "7/8 chart");
}

TEST(CatalogGuitarScore, EarlyStagesFailFirst) {
  GuitarPlannerOptions bad = options_in(kNoPlayingMode);
  // NaN compares false against both ends of a range, so a check written as "below 0 or above 1"
  // would let it through. The expected message shows that being finite is tested too.
  bad.intensity = std::nanf("");
  auto options = build(progression(), test::builtin(BuiltinStyle::ModernPop), bad);
  ASSERT_FALSE(options.has_value());
  EXPECT_EQ(options.error().display(), "guitar options: intensity/fill must be finite in0..=1");

  // Even eighths cannot play 9/8 on the chart pulse.
  sequencer::Song grouped = test::song({chord("c1", "C", 0, 2 * 4320)}, 2 * 4320);
  grouped.time_signature = {9, 8};
  // The same 9/8 song builds on the plain clock, so the refusal below comes from the chart pulse
  // and not from the song or its meter.
  ASSERT_TRUE(build(grouped, test::builtin(BuiltinStyle::ModernPop), options_in(kNoPlayingMode)).has_value());
  auto pulse = build(grouped, test::builtin(BuiltinStyle::ModernPop), options_in(kNoPlayingMode),
                     AltTimeMode::Normal, nullptr, 0);
  ASSERT_FALSE(pulse.has_value());
  EXPECT_EQ(pulse.error().display(),
            "guitar song: the declared style pulse EvenEighths cannot play written meter "
            "TimeSignature { numerator: 9, denominator: 8 }");
}

}  // namespace
}  // namespace velloran::arranger
