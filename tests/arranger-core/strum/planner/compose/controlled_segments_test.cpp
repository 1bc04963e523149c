/*
 * Exercises the whole path from captured source scores and a song with playback instructions to
 * one composed guitar score. A typical test captures a score from a plain song, wraps it as source
 * "a" played once, adds instructions to the song and composes. It then looks up gestures by onset
 * to see what was struck, held, dropped or refused. The last two arguments of the composing call
 * select looping and whether a strike may be built from a span's fingering when no whole chord was
 * captured. Smaller tests at the end cover joining occurrences and two removal helpers.
 */
#include "arranger-core/strum/planner/compose/controlled_segments.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "arranger-core/strum/planner/admission/witness.hpp"
#include "arranger-core/strum/planner/catalog/controls/lane.hpp"
#include "arranger-core/strum/planner/catalog/score/notes.hpp"
#include "arranger-core/strum/planner/compose/control_entries.hpp"
#include "arranger-core/strum/planner/compose/controlled_gestures.hpp"
#include "arranger-core/strum/planner/compose/harmonic_silence.hpp"
#include "arranger-core/strum/planner/planning/material.hpp"
#include "strum/planner/guitar_fixtures.hpp"

namespace velloran::arranger {
namespace {

using sequencer::PerformedPart;
using sequencer::PlaybackInstruction;
using test::catalog_score;
using test::chord;
using test::comping;
using test::kBar;
using test::kBeat;

sequencer::Song c_then_am(std::uint64_t am_length = kBar,
                          std::vector<PlaybackInstruction> instructions = {}) {
  // The Am length also sets the song length, so a short Am moves the loop point closer to the last
  // captured stroke.
  return test::song({chord("c1", "C", 0, kBar), chord("a1", "Am", kBar, am_length)},
                    kBar + am_length, std::move(instructions));
}

PerformedPart occurrence(std::string source, std::uint64_t start, std::uint64_t end,
                         std::uint64_t output_start) {
  // One name serves as step and section here. The merge tests overwrite the step name to see which
  // one survives a join.
  return PerformedPart{.step_id = source,
                       .section_id = source,
                       .source_start = start,
                       .source_end = end,
                       .performance_start = output_start,
                       .performance_end = output_start + (end - start),
                       .repetition = 0};
}

// The song played once as its own canonical source "a".
struct OneSource {
  CanonicalGuitarSources sources;
  std::vector<PerformedPart> segments;
};

OneSource one_source(const CatalogGuitarScore& score) {
  // The score is held by value in the source, and the single occurrence covers its full length
  // from output tick 0, so source ticks and output ticks are the same in tests that use this.
  return OneSource{.sources = {{"a", {score, 0, score.song_length}}},
                   .segments = {occurrence("a", 0, score.song_length, 0)}};
}

// The song is taken by value and changed as a copy, so one chart can give both the plain capture
// and the controlled performance.
sequencer::Song with_instructions(sequencer::Song song, std::vector<PlaybackInstruction> instructions) {
  song.playback_instructions = std::move(instructions);
  return song;
}

// Returns the first gesture with exactly this first onset, or null if there is none. The pointer
// refers into the score passed in, so that score has to outlive it.
const GuitarGesture* gesture_at(const CatalogGuitarScore& score, std::uint64_t onset) {
  for (const GuitarGesture& gesture : score.gestures) {
    if (gesture.first_onset == onset) return &gesture;
  }
  return nullptr;
}

std::set<std::uint8_t> strings_of(const CatalogGuitarScore& score, const GuitarGesture& gesture) {
  std::set<std::uint8_t> strings;
  // Note ids are used as positions in the score's note list; `at` throws if a gesture names a note
  // that is not there.
  for (std::uint64_t id : gesture.note_ids) strings.insert(score.notes.at(id).string_index);
  return strings;
}

std::set<std::uint8_t> sounding_strings(const HarmonicSpan& span) {
  std::set<std::uint8_t> strings;
  for (std::uint8_t s = 0; s < kGuitarStringCount; ++s) {
    // A string counts as sounding if the span gives it a pitch. Comparing this set with that of a
    // gesture tells whether the gesture strikes the whole chord.
    if (span.pitches[s].has_value()) strings.insert(s);
  }
  return strings;
}

bool has_omission(const CatalogGuitarScore& score, std::string_view reason, std::uint64_t tick) {
  // Reason and tick must both match in the same entry, so an omission for another reason at that
  // tick does not count.
  return std::any_of(score.admission.optional_omissions.begin(),
                     score.admission.optional_omissions.end(),
                     [&](const OptionalOmission& o) { return o.message == reason && o.tick == tick; });
}

TEST(ComposeControlledGuitarSegments, WithoutGuitarControlsIsTheControlFreeAssembly) {
  const CatalogGuitarScore source = catalog_score(c_then_am());
  const OneSource input = one_source(source);
  // Instructions for bass and drums must behave like no instructions at all, since they ask
  // nothing of the guitar.
  for (const std::vector<PlaybackInstruction>& instructions :
       {std::vector<PlaybackInstruction>{},
        std::vector<PlaybackInstruction>{
            {.start_tick = 0, .end_tick = kBeat, .kind = 1, .part = sequencer::kPartBass},
            {.start_tick = kBeat, .end_tick = kBar, .kind = 4, .part = sequencer::kPartDrums}}}) {
    const sequencer::Song song = with_instructions(c_then_am(), instructions);
    auto composed = compose_controlled_guitar_segments(song, input.sources, input.segments, true, false);
    ASSERT_TRUE(composed.has_value()) << composed.error().display();
    auto assembled = assemble_guitar_source_composition(song, input.sources, input.segments, true);
    ASSERT_TRUE(assembled.has_value()) << assembled.error().display();
    // The complete scores are compared, so any trace of the controlled path would show, such as
    // another schema or a loop flag.
    EXPECT_EQ(composed.value(), assembled.value());
    // The loop flag is not read on this path.
    EXPECT_EQ(composed->admission.loop_flag, 0);
    EXPECT_TRUE(composed->controls.empty());
  }
}

TEST(ComposeControlledGuitarSegments, SilenceAloneBecomesRestsOverTheAssembly) {
  const std::vector<PlaybackInstruction> silence = {comping(kBar, kBar + 2 * kBeat, kControlSilence)};
  // The canonical source was planned with the same silence, as a loop.
  GuitarPlannerOptions looping;
  looping.loop_flag = 1;
  // Planning the source with the same silence and the loop flag makes its own rests and admission
  // agree with what the composed score should hold.
  const CatalogGuitarScore source = catalog_score(c_then_am(kBar, silence), looping);
  const OneSource input = one_source(source);
  const sequencer::Song song = with_instructions(c_then_am(), silence);

  auto composed = compose_controlled_guitar_segments(song, input.sources, input.segments, true, false);
  ASSERT_TRUE(composed.has_value()) << composed.error().display();
  auto assembled = assemble_guitar_source_composition(song, input.sources, input.segments, true);
  ASSERT_TRUE(assembled.has_value()) << assembled.error().display();

  // The composed score differs from the plain assembly in carrying the controls and the
  // instruction schema, while notes, gestures, spans and rests are those of the assembly.
  EXPECT_EQ(composed->controls, silence);
  EXPECT_EQ(composed->guitar_schema, kGuitarSchemaInstructions);
  // The loop argument is honoured here, unlike on the path without guitar controls, where the flag
  // stays 0.
  EXPECT_EQ(composed->admission.loop_flag, 1);
  EXPECT_EQ(composed->notes, assembled->notes);
  EXPECT_EQ(composed->gestures, assembled->gestures);
  EXPECT_EQ(composed->harmonic_spans, assembled->harmonic_spans);
  EXPECT_EQ(composed->rest_control_ranges, assembled->rest_control_ranges);
  EXPECT_TRUE(std::any_of(composed->rest_control_ranges.begin(), composed->rest_control_ranges.end(),
                          [](const RestControlRange& r) {
                            return r.kind == kRestSilence && r.start_tick == kBar &&
                                   r.end_tick == kBar + 2 * kBeat;
                          }));
  EXPECT_TRUE(verify_strum_admission(*composed).has_value());
}

TEST(ComposeControlledGuitarSegments, SilenceOverSilentSourcesLeavesOnlyTheNoChordRests) {
  const sequencer::Song chart =
      test::song({chord("n1", "N.C.", 0, kBar), chord("n2", "N.C.", kBar, kBar)}, 2 * kBar);
  // A chart of N.C. chords has no fingering to capture, so its source is built by the silence
  // check. The assertions make sure the composition really starts from silent sources.
  auto silent = check_harmonic_silence(chart, kCatalogPlanningPolicy, 0);
  ASSERT_TRUE(silent.has_value()) << silent.error().display();
  ASSERT_TRUE(is_silent_guitar_source(*silent));
  const OneSource input = one_source(*silent);
  ASSERT_TRUE(all_sources_silent(input.sources));

  const std::vector<PlaybackInstruction> silence = {comping(kBeat, 3 * kBeat, kControlSilence)};
  auto composed = compose_controlled_guitar_segments(with_instructions(chart, silence), input.sources,
                                                     input.segments, false, false);
  ASSERT_TRUE(composed.has_value()) << composed.error().display();
  EXPECT_EQ(composed->controls, silence);
  // The Silence from beat 1 to 3 lies within the first N.C. rest and neither splits it nor adds a
  // range of its own. It is still kept in the controls.
  EXPECT_EQ(composed->rest_control_ranges,
            (std::vector<RestControlRange>{{0, kBar, kRestNoChord}, {kBar, 2 * kBar, kRestNoChord}}));
}

TEST(IsSilentGuitarSource, NeedsGaplessNoChordCover) {
  CatalogGuitarScore score;
  score.song_length = 2 * kBar;
  score.rest_control_ranges = {{0, kBar, kRestNoChord}, {kBar, 2 * kBar, kRestNoChord}};
  EXPECT_TRUE(is_silent_guitar_source(score));
  // A gap of a single tick between the two ranges is enough to fail.
  score.rest_control_ranges[1].start_tick += 1;
  EXPECT_FALSE(is_silent_guitar_source(score));
  // The cover is gapless again, but a rest of another kind does not count as N.C.
  score.rest_control_ranges[1] = {kBar, 2 * kBar, kRestSilence};
  EXPECT_FALSE(is_silent_guitar_source(score));
  score.rest_control_ranges = {{0, 2 * kBar, kRestNoChord}};
  // Even with complete N.C. cover, a single harmonic span means that the source is not silent.
  score.harmonic_spans.emplace_back();
  EXPECT_FALSE(is_silent_guitar_source(score));
}

TEST(ComposeControlledGuitarSegments, AHoldStrikesTheWholeChordAndHoldsThroughItsContinuations) {
  const CatalogGuitarScore source = catalog_score(c_then_am());
  const OneSource input = one_source(source);
  // The three instructions touch end to start, so they form one unbroken hold from the start of
  // the Am to the end of the song.
  const std::vector<PlaybackInstruction> hold = {
      comping(kBar, kBar + 2 * kBeat, kControlHold),
      comping(kBar + 2 * kBeat, kBar + 3 * kBeat, kControlHoldContinuation),
      comping(kBar + 3 * kBeat, 2 * kBar, kControlHoldContinuation)};
  auto composed = compose_controlled_guitar_segments(with_instructions(c_then_am(), hold),
                                                     input.sources, input.segments, false, false);
  ASSERT_TRUE(composed.has_value()) << composed.error().display();

  EXPECT_EQ(composed->controls, hold);
  EXPECT_EQ(composed->guitar_schema, kGuitarSchemaInstructions);
  const GuitarGesture* strike = gesture_at(*composed, kBar);
  ASSERT_NE(strike, nullptr);
  const HarmonicSpan& am = composed->harmonic_spans.at(strike->span_index);
  EXPECT_EQ(am.chord_id, "a1");
  // The strike must use the full fingering of its span, even where a captured stroke would sweep
  // fewer strings.
  EXPECT_EQ(strings_of(*composed, *strike), sounding_strings(am));
  // Nothing else is struck under the hold, and the strike sounds to its end.
  EXPECT_EQ(composed->gestures.back().first_onset, kBar);
  // The notes release at the end of the last continuation, not at the end of the Hold itself two
  // beats in.
  for (std::uint64_t id : strike->note_ids) EXPECT_EQ(composed->notes[id].release_tick, 2 * kBar);
  // The first bar is copied as captured.
  for (const GuitarGesture& gesture : source.gestures) {
    if (gesture.first_onset >= kBar) continue;
    EXPECT_NE(gesture_at(*composed, gesture.first_onset), nullptr) << gesture.first_onset;
  }
}

TEST(ComposeControlledGuitarSegments, AHoldOverAChordChangeKeepsItsChord) {
  const CatalogGuitarScore source = catalog_score(c_then_am());
  const OneSource input = one_source(source);
  // The Hold starts in the middle of the C and ends in the middle of the Am, so the written chord
  // change falls inside it.
  const std::uint64_t start = 2 * kBeat;
  const std::uint64_t end = kBar + 2 * kBeat;
  auto composed = compose_controlled_guitar_segments(
      with_instructions(c_then_am(), {comping(start, end, kControlHold)}), input.sources,
      input.segments, false, false);
  ASSERT_TRUE(composed.has_value()) << composed.error().display();

  const GuitarGesture* strike = gesture_at(*composed, start);
  ASSERT_NE(strike, nullptr);
  const HarmonicSpan& held = composed->harmonic_spans.at(strike->span_index);
  EXPECT_EQ(held.chord_id, "c1");
  // The span is cut to the Hold and outlasts the C's own bar by two beats, so the later strike,
  // release and chord entry all refer to the same limits.
  EXPECT_EQ(held.start_tick, start);
  EXPECT_EQ(held.end_tick, end);
  EXPECT_EQ(strings_of(*composed, *strike), sounding_strings(held));
  for (const GuitarGesture& gesture : composed->gestures) {
    // Both comparisons are strict: the Hold's own strike at its start and the Am's entry at its
    // end are allowed.
    EXPECT_FALSE(gesture.first_onset > start && gesture.first_onset < end) << gesture.first_onset;
  }
  // The Am enters with a whole chord where the hold lets go.
  const GuitarGesture* entry = gesture_at(*composed, end);
  ASSERT_NE(entry, nullptr);
  const HarmonicSpan& am = composed->harmonic_spans.at(entry->span_index);
  EXPECT_EQ(am.chord_id, "a1");
  EXPECT_EQ(strings_of(*composed, *entry), sounding_strings(am));
}

TEST(ComposeControlledGuitarSegments, AStrokeThatRunsIntoAShotYieldsToIt) {
  const CatalogGuitarScore source = catalog_score(c_then_am());
  const OneSource input = one_source(source);
  // A captured stroke on beat two whose sweep is still moving one tick later.
  const GuitarGesture* stroke = nullptr;
  for (const GuitarGesture& gesture : source.gestures) {
    // Span 0 keeps the search within the C, an onset above 0 skips the opening stroke, and a later
    // last onset means that the sweep takes more than one tick.
    if (gesture.span_index == 0 && gesture.first_onset > 0 && gesture.last_onset > gesture.first_onset) {
      stroke = &gesture;
      break;
    }
  }
  ASSERT_NE(stroke, nullptr);
  // One tick after the first string is inside the sweep, so the pick cannot finish the stroke and
  // play the Shot as well.
  const std::uint64_t shot = stroke->first_onset + 1;
  auto composed = compose_controlled_guitar_segments(
      with_instructions(c_then_am(), {comping(shot, shot + kBeat / 2, kControlShot)}), input.sources,
      input.segments, false, false);
  ASSERT_TRUE(composed.has_value()) << composed.error().display();

  // The captured stroke is dropped as a whole and recorded under its own onset, not under the
  // Shot's. None of its strings is left behind as a partial stroke.
  EXPECT_TRUE(has_omission(*composed, kYieldToAttackBoundary, stroke->first_onset));
  EXPECT_EQ(gesture_at(*composed, stroke->first_onset), nullptr);
  const GuitarGesture* strike = gesture_at(*composed, shot);
  ASSERT_NE(strike, nullptr);
  EXPECT_EQ(strings_of(*composed, *strike),
            sounding_strings(composed->harmonic_spans.at(strike->span_index)));
  // A shot on the plain clock sounds its gate share of a quarter.
  const VoicingContext& context = composed->voicing_contexts.at(0);
  // The limit is the larger of the pattern's share of a quarter and the minimum gate in ticks; a
  // share of 50 would allow half a quarter unless the minimum is longer. The multiplication comes
  // before the division because in integers a share below 100 divided by 100 would be 0.
  const std::uint64_t gate = std::max<std::uint64_t>(
      std::uint64_t{stroke_gate_percentage(context.pattern_code)} * kBeat / 100,
      guitar_ms_to_ticks(context.options.minimum_gate, planning_ceiling_tempo(*composed), 960));
  const GuitarNote& first = composed->notes.at(strike->note_ids.front());
  EXPECT_LE(first.release_tick, first.onset_tick + gate);
}

TEST(ComposeControlledGuitarSegments, ARoleTooCloseToAStrikeYieldsAndLeavesTheHoldWhole) {
  // A quick pick return lets an up stroke stay just before a Shot; the
  // string it shares with the Shot cannot keep its minimum gate.
  GuitarPlannerOptions quick;
  quick.pick_recovery_base = 25;
  const CatalogGuitarScore source = catalog_score(c_then_am(), quick);
  // These checks pin the captured stroke on which the hand-picked ticks below depend. If the
  // planner placed it elsewhere, the Hold end and the Shot would no longer sit around it and the
  // test would prove nothing.
  const GuitarGesture* up = gesture_at(source, 2400);
  ASSERT_NE(up, nullptr);
  ASSERT_EQ(up->direction, 1);
  ASSERT_EQ(up->note_ids.size(), 2u);
  ASSERT_EQ(source.notes[up->note_ids.back()].onset_tick, 2423u);
  const OneSource input = one_source(source);

  // The Hold lets go five ticks before the up stroke; the Shot comes as
  // soon as the pick is back.
  const std::uint64_t hold_end = 2395;
  // The stroke's last string sounds at 2423, so 2530 - 2423 = 107 ticks remain before the Shot
  // begins.
  const std::uint64_t shot = 2530;
  auto composed = compose_controlled_guitar_segments(
      with_instructions(c_then_am(), {comping(kBeat, hold_end, kControlHold),
                                      comping(shot, shot + kBeat / 4, kControlShot)}),
      input.sources, input.segments, false, false);
  ASSERT_TRUE(composed.has_value()) << composed.error().display();

  EXPECT_EQ(gesture_at(*composed, 2400), nullptr);
  // The recorded reason is the gate and not the attack boundary: the pick would be back in time,
  // but a shared string could not sound long enough.
  EXPECT_TRUE(has_omission(*composed, kYieldToGates, 2400));
  ASSERT_NE(gesture_at(*composed, shot), nullptr);
  // The dropped stroke shortens nothing: the held strike sounds to the end
  // of its hold on every string.
  const GuitarGesture* held = gesture_at(*composed, kBeat);
  ASSERT_NE(held, nullptr);
  for (std::uint64_t id : held->note_ids) EXPECT_EQ(composed->notes[id].release_tick, hold_end);
}

TEST(ComposeControlledGuitarSegments, AStrikeWithoutAWholeCapturedChordNeedsTheTemplatePolicy) {
  // Picked playing: every captured gesture strikes a single string.
  GuitarPlannerOptions picked;
  // In this mode the capture contains no gesture that strikes the whole Am, so the strike at its
  // start has no captured entry to copy.
  picked.playing_mode = 1;
  const CatalogGuitarScore source = catalog_score(c_then_am(), picked);
  const OneSource input = one_source(source);
  const sequencer::Song song =
      with_instructions(c_then_am(), {comping(kBar, kBar + kBeat, kControlHold)});

  auto refused = compose_controlled_guitar_segments(song, input.sources, input.segments, false, false);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), GuitarError::controlled_span_template());
  // The displayed text is pinned next to the error value, since equality alone would not reveal a
  // change in the wording.
  EXPECT_EQ(refused.error().display(),
            "guitar source composition: controlled source span lacks its complete captured "
            "chord-entry template");

  // The same input passes once the last argument allows the strike to be built from the captured
  // span's fingering.
  auto allowed = compose_controlled_guitar_segments(song, input.sources, input.segments, false, true);
  ASSERT_TRUE(allowed.has_value()) << allowed.error().display();
  const GuitarGesture* strike = gesture_at(*allowed, kBar);
  ASSERT_NE(strike, nullptr);
  const HarmonicSpan& am = allowed->harmonic_spans.at(strike->span_index);
  EXPECT_EQ(strings_of(*allowed, *strike), sounding_strings(am));
  for (std::uint64_t id : strike->note_ids) {
    const GuitarNote& note = allowed->notes[id];
    // Source span 1 (the Am) served as template.
    EXPECT_EQ(note.note_index, kControlEntryKeyBase + 8 + note.string_index);
    // This bounds the release by the end of the Hold; notes may stop earlier but must not ring
    // past it.
    EXPECT_LE(note.release_tick, kBar + kBeat);
  }
  // Captured notes keep their captured keys.
  for (const GuitarNote& note : allowed->notes) {
    if (note.onset_tick < kBar) {
      EXPECT_LT(note.note_index, kControlEntryKeyBase);
    }
  }
}

TEST(ComposeControlledGuitarSegments, ALoopDropsTheLastStrokeThatCannotReachTheTop) {
  // A slow pick return and a short last chord leave the final up stroke too
  // close to the loop point.
  GuitarPlannerOptions slow_pick;
  slow_pick.pick_recovery_base = 100;
  const sequencer::Song chart = c_then_am(kBar / 4);
  const CatalogGuitarScore source = catalog_score(chart, slow_pick);
  const OneSource input = one_source(source);
  const std::uint64_t last = source.gestures.back().first_onset;
  // The Shot sits at the start, well before the last stroke. It is there because looping has an
  // effect only when the song has guitar controls.
  const sequencer::Song song = with_instructions(chart, {comping(0, kBeat / 4, kControlShot)});

  auto once = compose_controlled_guitar_segments(song, input.sources, input.segments, false, false);
  ASSERT_TRUE(once.has_value()) << once.error().display();
  // Played once, nothing follows the last stroke, so it stays. This shows that the drop below
  // comes from the loop alone.
  EXPECT_NE(gesture_at(*once, last), nullptr);
  EXPECT_FALSE(has_omission(*once, kYieldToLoopBoundary, last));

  auto looped = compose_controlled_guitar_segments(song, input.sources, input.segments, true, false);
  ASSERT_TRUE(looped.has_value()) << looped.error().display();
  EXPECT_EQ(gesture_at(*looped, last), nullptr);
  // In a loop the pick must get from the last stroke back to the first one of the next pass. The
  // last stroke is an ordinary captured one, so it can be left out and recorded as an omission.
  EXPECT_TRUE(has_omission(*looped, kYieldToLoopBoundary, last));
  EXPECT_EQ(looped->admission.loop_flag, 1);
}

TEST(ComposeControlledGuitarSegments, ALoopThatCannotReachItsFirstEntryFails) {
  GuitarPlannerOptions slow_pick;
  slow_pick.pick_recovery_base = 100;
  const sequencer::Song chart = c_then_am(kBar / 4);
  const CatalogGuitarScore source = catalog_score(chart, slow_pick);
  const OneSource input = one_source(source);
  // A Shot just before the end is an entry of its own and cannot be dropped.
  const std::uint64_t end = chart.length_ticks;
  // The Shot leaves just 100 ticks before the loop point, too few for this pick return. Ordinary
  // strokes yield in that case, but an instructed strike may not, so the whole composition fails.
  auto looped = compose_controlled_guitar_segments(
      with_instructions(chart, {comping(end - 100, end, kControlShot)}), input.sources,
      input.segments, true, false);
  ASSERT_FALSE(looped.has_value());
  EXPECT_EQ(looped.error(),
            GuitarError::physical_witness(
                0, "controlled cyclic harmonic entries cannot satisfy one-pick recovery"));
}

TEST(ComposeControlledGuitarSegments, AHoldCutByADisabledSourceResumesWithoutAttack) {
  const sequencer::Song bar_of_c = test::song({chord("c1", "C", 0, kBar)}, kBar);
  const CatalogGuitarScore c = catalog_score(bar_of_c);
  // The disabled source has no score but still has a range of one bar, so its occurrence keeps an
  // equal-length mapping and takes its place in the output.
  const CanonicalGuitarSources sources = {{"a", {c, 0, kBar}}, {"off", {std::nullopt, 0, kBar}}};
  const std::vector<PerformedPart> segments = {occurrence("a", 0, kBar, 0),
                                               occurrence("off", 0, kBar, kBar),
                                               occurrence("a", 0, kBar, 2 * kBar)};
  sequencer::Song song = test::song({chord("c1", "C", 0, kBar), chord("a1", "Am", kBar, kBar),
                                     chord("c2", "C", 2 * kBar, kBar)},
                                    3 * kBar);
  const std::uint64_t hold_end = 2 * kBar + 2 * kBeat;
  song.playback_instructions = {comping(0, hold_end, kControlHold)};

  auto composed = compose_controlled_guitar_segments(song, sources, segments, false, false);
  ASSERT_TRUE(composed.has_value()) << composed.error().display();
  // The result holds the resolved controls and not the single Hold from the song. The disabled bar
  // turns into Silence, and since the attack was heard in the first bar the remainder suppresses
  // attacks instead of striking again.
  EXPECT_EQ(composed->controls,
            (std::vector<PlaybackInstruction>{comping(0, kBar, kControlHold),
                                              comping(kBar, 2 * kBar, kControlSilence),
                                              comping(2 * kBar, hold_end, kControlSuppressAttacks)}));
  ASSERT_NE(gesture_at(*composed, 0), nullptr);
  for (const GuitarGesture& gesture : composed->gestures) {
    // This leaves out captured strokes in the first bar under the Hold and in the third bar up to
    // its end.
    EXPECT_TRUE(gesture.first_onset == 0 || gesture.first_onset >= hold_end) << gesture.first_onset;
  }
  // The captured strokes after the suppressed stretch play again.
  EXPECT_NE(gesture_at(*composed, hold_end), nullptr);
  EXPECT_TRUE(std::any_of(composed->rest_control_ranges.begin(), composed->rest_control_ranges.end(),
                          [](const RestControlRange& r) {
                            // The control for this bar is a Silence, yet the rest keeps its own
                            // kind, so a disabled source can still be told from an instructed
                            // silence.
                            return r.kind == kRestDisabledSource && r.start_tick == kBar &&
                                   r.end_tick == 2 * kBar;
                          }));
}

TEST(ComposeControlledGuitarSegments, RefusesSourcesThatAreNotOrdinaryCatalogCaptures) {
  const CatalogGuitarScore source = catalog_score(c_then_am());
  const sequencer::Song song =
      with_instructions(c_then_am(), {comping(kBar, kBar + kBeat, kControlShot)});
  const GuitarError refused = GuitarError::control(
      "performed guitar controls require ordinary captured catalog sources; standalone controlled "
      "scores and legacy locks are not reinterpreted");
  struct Case {
    const char* name;
    std::uint32_t schema;
    std::uint32_t policy;
    bool controls;
  };
  // Each row has its own ground for refusal. The last one carries no controls, so the legacy
  // policy is enough by itself.
  const Case cases[] = {
      {"instruction-bearing", kGuitarSchemaInstructions, kCatalogPlanningPolicy, true},
      {"chart pulse with controls", kGuitarSchemaChartPulse, kCatalogPlanningPolicy, true},
      {"legacy policy", kGuitarSchemaPlain, kLegacyPlanningPolicy, false},
  };
  for (const Case& c : cases) {
    CatalogGuitarScore changed = source;
    changed.guitar_schema = c.schema;
    changed.policy_revision = c.policy;
    if (c.controls) changed.controls = {comping(0, kBeat, kControlShot)};
    const OneSource input = one_source(changed);
    // The template argument is true, so a missing chord-entry template cannot be the cause of the
    // refusal.
    auto composed = compose_controlled_guitar_segments(song, input.sources, input.segments, false, true);
    ASSERT_FALSE(composed.has_value()) << c.name;
    EXPECT_EQ(composed.error(), refused) << c.name;
  }
}

TEST(MergeControlledSegments, JoinsOccurrencesThatContinueEachOther) {
  // An empty score will do, since the expected results follow from the source ranges and the
  // occurrences alone.
  CatalogGuitarScore score;
  const CanonicalGuitarSources sources = {{"a", {score, 0, 2 * kBar}}, {"b", {score, 0, kBar}}};
  const sequencer::Song song = test::song({chord("c1", "C", 0, 4 * kBar)}, 4 * kBar);
  PerformedPart first = occurrence("a", 0, kBar, 0);
  first.step_id = "first";
  // The joined occurrence runs from the start of the first to the end of the second and keeps the
  // step name of the first.
  PerformedPart joined = occurrence("a", 0, 2 * kBar, 0);
  joined.step_id = "first";

  // b repeats itself: it continues in the output but starts over in the
  // source, so its two occurrences stay apart.
  const std::vector<PerformedPart> continuing = {first, occurrence("a", kBar, 2 * kBar, kBar),
                                                 occurrence("b", 0, kBar, 2 * kBar),
                                                 occurrence("b", 0, kBar, 3 * kBar)};
  auto merged = merge_controlled_segments(song, sources, continuing);
  ASSERT_TRUE(merged.has_value()) << merged.error().display();
  EXPECT_EQ(merged.value(), (std::vector<PerformedPart>{joined, occurrence("b", 0, kBar, 2 * kBar),
                                                        occurrence("b", 0, kBar, 3 * kBar)}));

  // Continuing in one of the two timelines is not enough. The second occurrence follows in the
  // output but skips a source tick. The last one resumes the source where the first ended, at one
  // bar, but b has been played in between. The list therefore comes back unchanged.
  const std::vector<PerformedPart> gap = {first, occurrence("a", kBar + 1, 2 * kBar, kBar),
                                          occurrence("b", 0, kBar, 2 * kBar - 1),
                                          occurrence("a", kBar, kBar + 1, 3 * kBar - 1)};
  auto apart = merge_controlled_segments(song, sources, gap);
  ASSERT_TRUE(apart.has_value()) << apart.error().display();
  EXPECT_EQ(apart.value(), gap);
}

TEST(MergeControlledSegments, RefusesUncapturedOrUnboundedOccurrences) {
  CatalogGuitarScore score;
  const CanonicalGuitarSources sources = {{"a", {score, 0, kBar}}};
  const sequencer::Song song = test::song({chord("c1", "C", 0, 2 * kBar)}, 2 * kBar);
  const GuitarError unbounded = GuitarError::assembly(
      "controlled fragments must each preserve their bounded equal-length source/output mapping");
  struct Case {
    const char* name;
    std::vector<PerformedPart> segments;
    GuitarError error;
  };
  PerformedPart stretched = occurrence("a", 0, kBar, kBar);
  // The helper can only build equal lengths, so the extra output tick is added by hand.
  stretched.performance_end += 1;
  // The first occurrence must begin at output tick 0, so a start at 1 already counts as a gap. A
  // source range may not pass its captured length by even one tick, and three bars do not fit in a
  // song of two. An unknown source has an error of its own.
  const Case cases[] = {
      {"unknown source", {occurrence("z", 0, kBar, 0)},
       GuitarError::assembly("uncaptured controlled guitar segment source")},
      {"a gap in the output", {occurrence("a", 0, kBar, 1)}, unbounded},
      {"past the source", {occurrence("a", 0, kBar + 1, 0)}, unbounded},
      {"unequal lengths", {occurrence("a", 0, kBar, 0), stretched}, unbounded},
      {"past the song", {occurrence("a", 0, kBar, 0), occurrence("a", 0, kBar, kBar),
                         occurrence("a", 0, kBar, 2 * kBar)},
       unbounded},
  };
  for (const Case& c : cases) {
    auto merged = merge_controlled_segments(song, sources, c.segments);
    ASSERT_FALSE(merged.has_value()) << c.name;
    EXPECT_EQ(merged.error(), c.error) << c.name;
  }
}

TEST(RemoveHelpers, KeepTheOrderOfTheRest) {
  std::vector<PlaybackInstruction> instructions = {
      comping(0, 1, kControlHold),
      {.start_tick = 1, .end_tick = 2, .kind = 1, .part = sequencer::kPartBass},
      comping(2, 3, kControlSilence),
      {.start_tick = 3, .end_tick = 4, .kind = 3, .part = sequencer::kPartDrums}};
  // Removal goes by part and not by kind: the Hold and the Silence both go, while the bass and
  // drum entries stay in their order.
  remove_comping_instructions(instructions);
  ASSERT_EQ(instructions.size(), 2u);
  EXPECT_EQ(instructions[0].part, sequencer::kPartBass);
  EXPECT_EQ(instructions[1].part, sequencer::kPartDrums);

  std::vector<RestControlRange> ranges = {
      {0, 1, kRestSilence}, {1, 2, kRestNoChord}, {2, 3, kRestSilence}, {3, 4, kRestDisabledSource}};
  // The entries that go are the two Silence ranges. They are not neighbours, so the ranges between
  // and after them must close up without changing order.
  remove_entries_of_kind_three(ranges);
  EXPECT_EQ(ranges, (std::vector<RestControlRange>{{1, 2, kRestNoChord}, {3, 4, kRestDisabledSource}}));
}

}  // namespace
}  // namespace velloran::arranger
