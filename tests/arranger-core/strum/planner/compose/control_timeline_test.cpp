/*
 * Covers the two stages that turn playback instructions into a guitar timeline. The first stage
 * cuts the comping instructions of a song wherever the base composition is silent, and returns a
 * clean ordered list of controls. The second lays such a list over the base harmonic spans and
 * yields the sounding spans, the base span each came from, and the rests between them. The tests
 * feed the second stage by hand, so the two can fail apart from each other. The last test covers
 * the helper that copies voicing contexts and renumbers them.
 */
#include "arranger-core/strum/planner/compose/control_timeline.hpp"

#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "arranger-core/strum/planner/catalog/controls/lane.hpp"
#include "strum/planner/guitar_fixtures.hpp"

namespace velloran::arranger {
namespace {

using sequencer::PlaybackInstruction;
using test::catalog_score;
using test::chord;
using test::comping;
using test::kBar;
using test::kBeat;

// A base composition that only has rests: all the resolver reads of it.
CatalogGuitarScore rests_only(std::uint64_t length, std::vector<RestControlRange> ranges) {
  // Fields left at their defaults include the harmonic spans, so the results below cannot depend
  // on any captured chord.
  CatalogGuitarScore base;
  base.song_length = length;
  base.rest_control_ranges = std::move(ranges);
  return base;
}

sequencer::Song c_then_am() {
  return test::song({chord("c1", "C", 0, kBar), chord("a1", "Am", kBar, kBar)}, 2 * kBar);
}

TEST(ResolveGuitarControls, CutsInstructionsAtTheBaseSilences) {
  struct Case {
    const char* name;
    std::vector<PlaybackInstruction> instructions;
    std::vector<RestControlRange> ranges;
    std::vector<PlaybackInstruction> expected;
  };
  const std::uint64_t b = kBeat;
  // What follows a silence depends on whether the attack was already heard. A Hold from beat 0 to
  // 4 silenced from 1 to 2 has struck, so its remainder, 2 to 4, must not strike again. If the
  // silence covers the start, no attack was heard and the remainder becomes a continuation. The
  // strike kind simply strikes again. Neighbours of the same kind are joined: base silences 1 to 3
  // and 2 to 4 give one Silence from 1 to 4, even though one of them is a disabled source.
  const Case cases[] = {
      {"a Hold cut by Silence resumes as SuppressAttacks",
       {comping(0, 4 * b, kControlHold)},
       {{b, 2 * b, kRestSilence}},
       {comping(0, b, kControlHold), comping(b, 2 * b, kControlSilence),
        comping(2 * b, 4 * b, kControlSuppressAttacks)}},
      {"a Hold cut by a disabled source resumes the same way",
       {comping(0, 4 * b, kControlHold)},
       {{b, 2 * b, kRestDisabledSource}},
       {comping(0, b, kControlHold), comping(b, 2 * b, kControlSilence),
        comping(2 * b, 4 * b, kControlSuppressAttacks)}},
      {"the continuation of a resumed Hold is suppressed too",
       {comping(0, 2 * b, kControlHold), comping(2 * b, 4 * b, kControlHoldContinuation)},
       {{b, 3 * b / 2, kRestSilence}},
       {comping(0, b, kControlHold), comping(b, 3 * b / 2, kControlSilence),
        comping(3 * b / 2, 4 * b, kControlSuppressAttacks)}},
      {"a Shot cut by Silence continues as SuppressAttacks",
       {comping(0, 4 * b, kControlShot)},
       {{b, 2 * b, kRestSilence}},
       {comping(0, b, kControlShot), comping(b, 2 * b, kControlSilence),
        comping(2 * b, 4 * b, kControlSuppressAttacks)}},
      {"a Hold whose start is silenced keeps no attack",
       {comping(b, 4 * b, kControlHold)},
       {{0, 2 * b, kRestSilence}},
       {comping(0, 2 * b, kControlSilence), comping(2 * b, 4 * b, kControlHoldContinuation)}},
      {"the strike kind strikes again after a silence",
       {comping(0, 4 * b, kControlStrike)},
       {{b, 2 * b, kRestSilence}},
       {comping(0, b, kControlStrike), comping(b, 2 * b, kControlSilence),
        comping(2 * b, 4 * b, kControlStrike)}},
      {"touching silences become one",
       {comping(0, b, kControlSilence), comping(b, 2 * b, kControlSilence)},
       {},
       {comping(0, 2 * b, kControlSilence)}},
      {"overlapping base silences merge",
       {},
       {{b, 3 * b, kRestSilence}, {2 * b, 4 * b, kRestDisabledSource}},
       {comping(b, 4 * b, kControlSilence)}},
      {"N.C. rests and other parts take no part",
       {PlaybackInstruction{.start_tick = 0, .end_tick = b, .kind = 1, .part = sequencer::kPartBass},
        comping(2 * b, 3 * b, kControlShot)},
       {{0, b, kRestNoChord}},
       {comping(2 * b, 3 * b, kControlShot)}},
  };
  for (const Case& c : cases) {
    const sequencer::Song song = test::song({chord("c1", "C", 0, kBar)}, kBar, c.instructions);
    auto resolved = resolve_guitar_controls(song, rests_only(kBar, c.ranges));
    ASSERT_TRUE(resolved.has_value()) << c.name << ": " << resolved.error().display();
    // The full lists are compared, so order, merged neighbours and the absence of other parts are
    // checked along with the cut points.
    EXPECT_EQ(resolved.value(), c.expected) << c.name;
  }
}

TEST(ResolveGuitarControls, RefusesInstructionsTheSongModelRefuses) {
  // The Shot starts at beat 1, inside the Hold that lasts to beat 2, and the song model refuses
  // such an overlap within one part.
  const std::vector<PlaybackInstruction> overlapping = {comping(0, 2 * kBeat, kControlHold),
                                                        comping(kBeat, 3 * kBeat, kControlShot)};
  const sequencer::Song song = test::song({chord("c1", "C", 0, kBar)}, kBar, overlapping);
  auto resolved = resolve_guitar_controls(song, rests_only(kBar, {}));
  ASSERT_FALSE(resolved.has_value());
  // The expected text is taken from the song model's own validator, so this test keeps holding if
  // the wording changes there. What it pins is that the text is passed on inside an assembly
  // error.
  const auto expected = sequencer::validate_playback_instructions(overlapping, kBar);
  ASSERT_FALSE(expected.has_value());
  EXPECT_EQ(resolved.error(), GuitarError::assembly(expected.error().display()));
  // Comparing two errors built by the same factory would not notice a renumbered variant, so the
  // number is checked by itself.
  EXPECT_EQ(resolved.error().variant_number(), 10);
}

using SpanCut = std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>;  // start, end, base span

std::vector<SpanCut> cuts_of(const ControlledGuitarTimeline& timeline) {
  std::vector<SpanCut> cuts;
  // `source_span_indices` runs parallel to `spans`: entry i names the base span that span i was
  // cut from, so it must have at least as many entries.
  for (std::size_t i = 0; i < timeline.spans.size(); ++i) {
    cuts.emplace_back(timeline.spans[i].start_tick, timeline.spans[i].end_tick,
                      timeline.source_span_indices[i]);
  }
  return cuts;
}

TEST(BuildControlledGuitarSpans, CutsTheBaseSpansAlongTheControls) {
  const CatalogGuitarScore base = catalog_score(c_then_am());
  ASSERT_EQ(base.harmonic_spans.size(), 2u);
  struct Case {
    const char* name;
    std::vector<PlaybackInstruction> controls;
    std::vector<SpanCut> spans;
    std::vector<RestControlRange> ranges;
  };
  const std::uint64_t b = kBeat;
  // A Hold or a Shot begins a new span at its attack, while the strike kind and SuppressAttacks
  // leave the running span whole. A Hold or SuppressAttacks also delays the next chord: with a
  // Hold from beat 2 to 6, base span 0 sounds past its own end and span 1 enters at 6 instead of
  // at the bar. A Shot has no such reach; its span runs to the normal chord change, not to the end
  // of the Shot. Silence removes the span beneath it and leaves a rest in its place.
  const Case cases[] = {
      {"no controls", {}, {{0, kBar, 0}, {kBar, 2 * kBar, 1}}, {}},
      {"a Hold over a chord change keeps its chord sounding",
       {comping(2 * b, 6 * b, kControlHold)},
       {{0, 2 * b, 0}, {2 * b, 6 * b, 0}, {6 * b, 2 * kBar, 1}},
       {}},
      {"a Hold and its continuation sound as one span",
       {comping(0, 2 * b, kControlHold), comping(2 * b, 6 * b, kControlHoldContinuation)},
       {{0, 6 * b, 0}, {6 * b, 2 * kBar, 1}},
       {}},
      {"a Shot starts a span that runs on after it",
       {comping(b, 2 * b, kControlShot)},
       {{0, b, 0}, {b, kBar, 0}, {kBar, 2 * kBar, 1}},
       {}},
      {"the strike kind does not split its sounding span",
       {comping(b, 2 * b, kControlStrike)},
       {{0, kBar, 0}, {kBar, 2 * kBar, 1}},
       {}},
      {"SuppressAttacks carries the chord across a change",
       {comping(2 * b, 6 * b, kControlSuppressAttacks)},
       {{0, 6 * b, 0}, {6 * b, 2 * kBar, 1}},
       {}},
      {"Silence sounds nothing",
       {comping(2 * b, 5 * b, kControlSilence)},
       {{0, 2 * b, 0}, {5 * b, 2 * kBar, 1}},
       {{2 * b, 5 * b, kRestSilence}}},
  };
  for (const Case& c : cases) {
    auto timeline = build_controlled_guitar_spans(base, c.controls);
    ASSERT_TRUE(timeline.has_value()) << c.name << ": " << timeline.error().display();
    EXPECT_EQ(cuts_of(*timeline), c.spans) << c.name;
    EXPECT_EQ(timeline->ranges, c.ranges) << c.name;
    for (std::size_t i = 0; i < timeline->spans.size(); ++i) {
      // A cut span takes its chord and frets from the base span it came from, which need not be
      // the chord written at that tick: a held C stays a C in the Am bar.
      const HarmonicSpan& span = timeline->spans[i];
      const HarmonicSpan& from = base.harmonic_spans[timeline->source_span_indices[i]];
      EXPECT_EQ(span.chord_id, from.chord_id) << c.name;
      EXPECT_EQ(span.frets, from.frets) << c.name;
      // This index points into the timeline's own context list and not into the base list, so it
      // has to be renumbered along with the copy.
      EXPECT_EQ(span.voicing_context_index, 0u) << c.name;
    }
    // Both spans share the one base context, copied once.
    EXPECT_EQ(timeline->voicing_contexts, base.voicing_contexts) << c.name;
  }
}

TEST(BuildControlledGuitarSpans, RestsWhereNothingSounds) {
  const sequencer::Song song =
      test::song({chord("c1", "C", 0, kBar), chord("n1", "N.C.", kBar, kBar / 2),
                  chord("a1", "Am", 3 * kBar / 2, kBar / 2)},
                 2 * kBar);
  CatalogGuitarScore base = catalog_score(song);
  // The N.C. chord produces no harmonic span, so the Am is base span 1 and not 2 in the
  // expectations below.
  ASSERT_EQ(base.harmonic_spans.size(), 2u);
  // With no Silence among the controls, this range is passed on as a rest but does not cut the C
  // span, which still starts at tick 0 in the second half of the test.
  base.rest_control_ranges.push_back({0, kBeat, kRestDisabledSource});

  auto timeline = build_controlled_guitar_spans(base, {});
  ASSERT_TRUE(timeline.has_value()) << timeline.error().display();
  EXPECT_EQ(timeline->ranges, (std::vector<RestControlRange>{{0, kBeat, kRestDisabledSource},
                                                             {kBar, 3 * kBar / 2, kRestNoChord}}));

  // A SuppressAttacks over the N.C. lets the chord ring on: no rest there.
  const std::vector<PlaybackInstruction> suppress = {
      comping(3 * kBeat, kBar + kBeat, kControlSuppressAttacks)};
  auto carried = build_controlled_guitar_spans(base, suppress);
  ASSERT_TRUE(carried.has_value()) << carried.error().display();
  // The C rings one beat into the N.C., so the rest there starts a beat later and the Am still
  // enters at its own start.
  EXPECT_EQ(cuts_of(*carried),
            (std::vector<SpanCut>{{0, kBar + kBeat, 0}, {3 * kBar / 2, 2 * kBar, 1}}));
  EXPECT_EQ(carried->ranges, (std::vector<RestControlRange>{{0, kBeat, kRestDisabledSource},
                                                            {kBar + kBeat, 3 * kBar / 2, kRestNoChord}}));
}

TEST(BuildControlledGuitarSpans, RefusesStrikesWithoutCapturedMaterial) {
  const sequencer::Song song = test::song(
      {chord("c1", "C", 0, kBar), chord("n1", "N.C.", kBar, kBar)}, 2 * kBar);
  const CatalogGuitarScore base = catalog_score(song);
  const std::uint64_t b = kBeat;
  struct Case {
    const char* name;
    std::vector<PlaybackInstruction> controls;
    const char* text;
  };
  const char* const kNoStrike = "a performed hold continuation has no captured preceding strike";
  const char* const kNoShape = "an instruction strike needs its captured concrete guitar fingering";
  // A continuation must start on the very tick where its Hold ends: Hold to b, then b + 1, already
  // breaks the chain. A Shot cannot be continued even without a gap. Over N.C. there are no frets
  // to strike, whether the instruction starts on the chord's first tick or later.
  const Case cases[] = {
      {"a continuation one tick after its Hold",
       {comping(0, b, kControlHold), comping(b + 1, 2 * b, kControlHoldContinuation)},
       kNoStrike},
      {"a continuation of a Shot",
       {comping(0, b, kControlShot), comping(b, 2 * b, kControlHoldContinuation)},
       kNoStrike},
      {"a continuation of nothing", {comping(b, 2 * b, kControlHoldContinuation)}, kNoStrike},
      {"a Shot over N.C.", {comping(kBar + b, kBar + 2 * b, kControlShot)}, kNoShape},
      {"a Hold over N.C.", {comping(kBar, kBar + b, kControlHold)}, kNoShape},
  };
  for (const Case& c : cases) {
    auto timeline = build_controlled_guitar_spans(base, c.controls);
    ASSERT_FALSE(timeline.has_value()) << c.name;
    EXPECT_EQ(timeline.error(), GuitarError::control(c.text)) << c.name;
  }
}

TEST(CopyVoicingContextByIndex, CopiesEachContextOnFirstUse) {
  std::vector<VoicingContext> base(3);
  // The seed marks each context with its own index, so the copies can be told apart afterwards.
  for (std::size_t i = 0; i < base.size(); ++i) base[i].options.seed = i;
  std::vector<VoicingContext> copies;
  // The map belongs to `copies` and must be kept with it between calls, since it remembers which
  // base index already has a copy and where.
  VoicingContextIndexCopies map;
  EXPECT_EQ(copy_voicing_context_by_index(copies, map, base, 2), 0u);
  EXPECT_EQ(copy_voicing_context_by_index(copies, map, base, 0), 1u);
  // New indices follow the order of first use: 2 becomes 0, then 0 becomes 1. Asking for 2 again
  // returns 0 without another copy, and context 1 is never asked for and so never copied.
  EXPECT_EQ(copy_voicing_context_by_index(copies, map, base, 2), 0u);
  ASSERT_EQ(copies.size(), 2u);
  EXPECT_EQ(copies[0].options.seed, 2u);
  EXPECT_EQ(copies[1].options.seed, 0u);
}

}  // namespace
}  // namespace velloran::arranger
