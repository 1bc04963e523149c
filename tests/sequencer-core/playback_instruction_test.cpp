/*
 * Feeds short lists of timed instructions to the functions that validate, group, clip and remap
 * them, and compares the results with exact lists or errors. Validation yields a sorted list in
 * which touching spans of some kinds are joined; clipping and remapping also refuse an invalid
 * list before looking at their own ranges. Spans are half-open, so an end tick equal to the next
 * start is no overlap. Cutting off the beginning of an instruction can change its kind, and
 * several tests depend on that rule.
 */
#include "sequencer-core/timing/playback_instruction.hpp"

#include <vector>

#include <gtest/gtest.h>

#include "printers.hpp"

namespace velloran::sequencer {
namespace {

using E = PlaybackInstructionError;
using List = std::vector<PlaybackInstruction>;

// Kinds are passed as plain numbers. Nothing is checked here, which lets the refusal tests build
// empty and reversed spans.
PlaybackInstruction ins(std::uint64_t start, std::uint64_t end, std::uint8_t kind,
                        std::uint8_t part) {
  return PlaybackInstruction{.start_tick = start, .end_tick = end, .kind = kind, .part = part};
}

TEST(PlaybackInstructionError, DisplayTexts) {
  struct Case {
    PlaybackInstructionError error;
    const char* display;
  };
  // Span errors carry an index, while an overlap carries the part and the tick where it begins.
  // The part number is shown as a name such as Drums.
  const Case cases[] = {
      {{E::EmptyTimeline{}}, "playback instruction timeline must be nonempty"},
      {{E::TooManyInstructions{}}, "playback instruction count exceeds 65536"},
      {{E::InvalidInstructionSpan{4}},
       "instruction 4 has an empty, reversed, or out-of-bounds span"},
      {{E::Overlap{kPartDrums, 480}}, "playback instructions overlap for Drums at tick 480"},
      {{E::Overlap{kPartBass, 0}}, "playback instructions overlap for Bass at tick 0"},
      {{E::Overlap{kPartComping, 7}}, "playback instructions overlap for Comping at tick 7"},
      {{E::InvalidClipRange{}}, "clip range is empty, reversed, or outside the source timeline"},
      {{E::InvalidRemapSpanCount{}}, "instruction remapping needs 1..=65536 spans"},
      {{E::InvalidRemapSpan{2, "range lengths differ"}},
       "instruction remapping span 2: range lengths differ"},
      {{E::TickOverflow{5}}, "playback instruction tick arithmetic overflowed"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(fmt_playback_instruction_error(c.error), c.display);
  }
}

TEST(ValidatePlaybackInstructions, NormalisesAndSorts) {
  struct Case {
    const char* name;
    List input;
    List output;
  };
  // Kinds 2 and 3 merge when they are on the same part and one ends exactly where the next starts;
  // kind 1 does not. The chain is given out of order, so merging has to come after sorting:
  // 0..960, 960..1920 and 1920..2000 become 0..2000. A gap of a single tick, 960 to 961, is enough
  // to prevent a merge.
  const Case cases[] = {
      {"adjacent no-control spans merge",
       {ins(0, 960, 2, kPartComping), ins(960, 1920, 2, kPartComping)},
       {ins(0, 1920, 2, kPartComping)}},
      {"adjacent cuts merge across a chain",
       {ins(960, 1920, 3, kPartBass), ins(0, 960, 3, kPartBass), ins(1920, 2000, 3, kPartBass)},
       {ins(0, 2000, 3, kPartBass)}},
      {"adjacent strikes stay apart",
       {ins(0, 960, 1, kPartComping), ins(960, 1920, 1, kPartComping)},
       {ins(0, 960, 1, kPartComping), ins(960, 1920, 1, kPartComping)}},
      {"different continuous states stay apart",
       {ins(0, 960, 2, kPartDrums), ins(960, 1920, 3, kPartDrums)},
       {ins(0, 960, 2, kPartDrums), ins(960, 1920, 3, kPartDrums)}},
      {"a gap keeps states apart",
       {ins(0, 960, 2, kPartDrums), ins(961, 1920, 2, kPartDrums)},
       {ins(0, 960, 2, kPartDrums), ins(961, 1920, 2, kPartDrums)}},
      {"same state on other parts does not merge",
       {ins(0, 960, 2, kPartBass), ins(960, 1920, 2, kPartDrums)},
       {ins(0, 960, 2, kPartBass), ins(960, 1920, 2, kPartDrums)}},
  };
  for (const auto& c : cases) {
    auto out = validate_playback_instructions(c.input, 3840);
    ASSERT_TRUE(out.has_value()) << c.name << ": " << out.error().display();
    EXPECT_EQ(out.value(), c.output) << c.name;
  }
  // Overlapping spans are allowed on different parts. The result is ordered by start tick; at the
  // tie on 480 Bass precedes Comping although it ends later, so the part and not the end decides.
  auto mixed = validate_playback_instructions(
      List{ins(480, 960, 4, kPartComping), ins(0, 960, 4, kPartDrums), ins(480, 1000, 0, kPartBass)},
      3840);
  ASSERT_TRUE(mixed.has_value());
  EXPECT_EQ(mixed.value(), (List{ins(0, 960, 4, kPartDrums), ins(480, 1000, 0, kPartBass),
                                 ins(480, 960, 4, kPartComping)}));
}

TEST(ValidatePlaybackInstructions, Refusals) {
  struct Case {
    const char* name;
    List input;
    std::uint64_t length;
    PlaybackInstructionError error;
  };
  // The numbers sit one tick beyond what is allowed: an end of 3841 on a timeline of 3840, and a
  // span ending at 961 where the next begins at 960. In the Drums case the later span is listed
  // first, yet the reported tick is 480, the start of the later span in time.
  const Case cases[] = {
      {"empty timeline", {}, 0, {E::EmptyTimeline{}}},
      {"zero span", {ins(0, 10, 1, 0), ins(0, 0, 1, 1)}, 3840, {E::InvalidInstructionSpan{1}}},
      {"reversed span", {ins(20, 10, 1, 0)}, 3840, {E::InvalidInstructionSpan{0}}},
      {"past the end", {ins(0, 10, 1, 0), ins(3000, 3841, 1, 1)}, 3840,
       {E::InvalidInstructionSpan{1}}},
      {"overlap on one part", {ins(480, 1200, 1, kPartDrums), ins(0, 960, 4, kPartDrums)}, 3840,
       {E::Overlap{kPartDrums, 480}}},
      {"overlapping states do not merge", {ins(0, 961, 2, kPartBass), ins(960, 1920, 2, kPartBass)},
       3840, {E::Overlap{kPartBass, 960}}},
  };
  for (const auto& c : cases) {
    auto out = validate_playback_instructions(c.input, c.length);
    ASSERT_FALSE(out.has_value()) << c.name;
    EXPECT_EQ(out.error(), c.error) << c.name << ": " << out.error().display();
  }
  // Exactly adjacent spans do not overlap.
  EXPECT_TRUE(
      validate_playback_instructions(List{ins(0, 480, 1, 1), ins(480, 960, 1, 1)}, 3840)
          .has_value());
}

TEST(ValidatePlaybackInstructions, CountLimitComesBeforeSpans) {
  // One entry over the limit, and every entry is also reversed (5..1). The count error must win;
  // once an entry is removed the count is just allowed and the first span is refused instead.
  List many(kMaxPlaybackInstructions + 1, ins(5, 1, 0, 0));
  auto out = validate_playback_instructions(many, 3840);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error(), (PlaybackInstructionError{E::TooManyInstructions{}}));
  many.pop_back();
  EXPECT_EQ(validate_playback_instructions(many, 3840).error(),
            (PlaybackInstructionError{E::InvalidInstructionSpan{0}}));
}

TEST(PlaybackInstructionsByPart, ContiguousRuns) {
  // Grouped by part first and by start second, unlike the start order that validation returns.
  // Each part must form one contiguous block here, because the result describes it as a single
  // run.
  const List sorted{ins(0, 10, 1, 0), ins(20, 30, 1, 0), ins(0, 5, 4, 2), ins(9, 12, 4, 2)};
  const InstructionsByPart runs = playback_instructions_by_part(sorted, 0, 1, 2);
  EXPECT_EQ(List(runs.first.begin(), runs.first.end()), (List{sorted[0], sorted[1]}));
  EXPECT_TRUE(runs.second.empty());
  EXPECT_EQ(List(runs.third.begin(), runs.third.end()), (List{sorted[2], sorted[3]}));
  // The runs follow the order of the requested parts, not the order in the list, and a part
  // without instructions gives an empty run.
  const InstructionsByPart swapped = playback_instructions_by_part(sorted, 2, 0, 7);
  // Equal addresses show that a run is a view into the given list and not a copy, so that list
  // must outlive the runs.
  EXPECT_EQ(swapped.first.data(), sorted.data() + 2);
  EXPECT_EQ(swapped.second.size(), 2u);
  EXPECT_TRUE(swapped.third.empty());
}

TEST(ClipPlaybackInstructions, CutBeginningsLoseTheirStrike) {
  struct Case {
    std::uint8_t kind;
    std::uint8_t cut_kind;
  };
  // Only kinds 1, 4 and 5 change when their beginning is cut away: 1 and 5 become 0, and 4 becomes
  // 2. The others stay as they are.
  const Case cases[] = {{0, 0}, {1, 0}, {2, 2}, {3, 3}, {4, 2}, {5, 0}};
  for (const auto& c : cases) {
    // The arguments after the list are the timeline length and the clip range. The result is
    // measured from the start of the range, so 1920..3840 becomes 0..1920. The kind is cast to int
    // in the messages because a uint8_t would print as a character.
    auto cut = clip_playback_instructions(List{ins(0, 3840, c.kind, kPartDrums)}, 7680, 1920, 3840);
    ASSERT_TRUE(cut.has_value()) << int(c.kind);
    EXPECT_EQ(cut.value(), (List{ins(0, 1920, c.cut_kind, kPartDrums)})) << int(c.kind);
    // Starting inside the range keeps the kind; losing the end does not matter.
    auto whole = clip_playback_instructions(List{ins(2000, 3840, c.kind, kPartDrums)}, 7680,
                                            1920, 2500);
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(whole.value(), (List{ins(80, 580, c.kind, kPartDrums)})) << int(c.kind);
  }
}

TEST(ClipPlaybackInstructions, DropsOutsideAndRefusesBadRanges) {
  const List list{ins(0, 100, 1, 0), ins(100, 200, 4, 1), ins(300, 400, 4, 1)};
  // The first instruction ends before 150 and the last starts at 300, the excluded end of the
  // range, so both vanish. The middle one keeps 150..200, which becomes 0..50 with kind 4 turned
  // into 2.
  auto clipped = clip_playback_instructions(list, 1000, 150, 300);
  ASSERT_TRUE(clipped.has_value());
  EXPECT_EQ(clipped.value(), (List{ins(0, 50, 2, 1)}));

  struct Case {
    List list;
    std::uint64_t start;
    std::uint64_t end;
    PlaybackInstructionError error;
  };
  const Case cases[] = {
      {list, 100, 100, {E::InvalidClipRange{}}},
      {list, 200, 100, {E::InvalidClipRange{}}},
      {list, 0, 1001, {E::InvalidClipRange{}}},
      // The list itself is judged first.
      {{ins(0, 2000, 1, 0)}, 100, 100, {E::InvalidInstructionSpan{0}}},
  };
  for (const auto& c : cases) {
    auto out = clip_playback_instructions(c.list, 1000, c.start, c.end);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error(), c.error) << out.error().display();
  }
}

TEST(RemapPlaybackInstructions, FollowsThePerformedSpans) {
  // Verse 0..3840 twice, then the chorus 3840..7680.
  const std::vector<SpanMap> spans{
      {0, 3840, 0, 3840}, {0, 3840, 3840, 7680}, {3840, 7680, 7680, 11520}};
  const List list{
      ins(0, 960, 4, kPartDrums),
      ins(3000, 3840, 2, kPartComping),
      ins(3840, 5000, 2, kPartComping),  // merges with the one before
      ins(3500, 4200, 1, kPartBass),
  };
  auto out = remap_playback_instructions(list, 7680, spans);
  ASSERT_TRUE(out.has_value()) << out.error().display();
  // Bass 3500..4200 crosses the section boundary: the verse copies keep kind 1 up to 3840 and
  // 7680, and the chorus gets 3840..4200 as 7680..8040 with kind 0. Comping has kind 2 on both
  // sides of the seam at 7680, so 6840..7680 and 7680..8840 merge. The first verse copy stays
  // separate because nothing follows it at 3840.
  const List expected{
      ins(0, 960, 4, kPartDrums),
      ins(3000, 3840, 2, kPartComping),
      ins(3500, 3840, 1, kPartBass),
      ins(3840, 4800, 4, kPartDrums),
      ins(6840, 8840, 2, kPartComping),  // the repeat's end meets the chorus's cut start
      ins(7340, 7680, 1, kPartBass),
      ins(7680, 8040, 0, kPartBass),  // lost its beginning at the chorus start
  };
  EXPECT_EQ(out.value(), expected);
}

TEST(RemapPlaybackInstructions, Refusals) {
  const List list{ins(0, 100, 1, 0)};
  struct Case {
    const char* name;
    List list;
    std::vector<SpanMap> spans;
    PlaybackInstructionError error;
  };
  // Some cases break two rules to fix the order of the checks. The invalid list is reported
  // although there are no spans either, the empty source range 50..50 before its empty performed
  // range, and the empty performed range before the difference in length. The span that starts at
  // 10 has equal lengths, so only its position is wrong.
  const Case cases[] = {
      {"bad list", {ins(0, 0, 1, 0)}, {}, {E::InvalidInstructionSpan{0}}},
      {"no spans", list, {}, {E::InvalidRemapSpanCount{}}},
      {"empty source", list, {{0, 100, 0, 100}, {50, 50, 100, 100}},
       {E::InvalidRemapSpan{1, "invalid source range"}}},
      {"source past the end", list, {{0, 1001, 0, 1001}},
       {E::InvalidRemapSpan{0, "invalid source range"}}},
      {"starts at 10", list, {{0, 100, 10, 110}},
       {E::InvalidRemapSpan{0,
                            "performance ranges must be nonempty, contiguous, and start at zero"}}},
      {"empty performance", list, {{0, 100, 0, 0}},
       {E::InvalidRemapSpan{0,
                            "performance ranges must be nonempty, contiguous, and start at zero"}}},
      {"lengths differ", list, {{0, 100, 0, 100}, {0, 100, 100, 150}},
       {E::InvalidRemapSpan{1, "range lengths differ"}}},
  };
  for (const auto& c : cases) {
    auto out = remap_playback_instructions(c.list, 1000, c.spans);
    ASSERT_FALSE(out.has_value()) << c.name;
    EXPECT_EQ(out.error(), c.error) << c.name << ": " << out.error().display();
  }
}

TEST(RemapPlaybackInstructions, ResultCountLimit) {
  // Two instructions played once per span.
  const List two{ins(0, 1, 4, 0), ins(1, 2, 4, 0)};
  auto spans = [](std::uint64_t count) {
    std::vector<SpanMap> s;
    for (std::uint64_t i = 0; i < count; ++i) s.push_back({0, 2, 2 * i, 2 * i + 2});
    return s;
  };
  auto at_limit = remap_playback_instructions(two, 2, spans(kMaxPlaybackInstructions / 2));
  ASSERT_TRUE(at_limit.has_value());
  EXPECT_EQ(at_limit.value().size(), kMaxPlaybackInstructions);
  // One more span gives 65538 instructions from 32769 spans. The number of spans is still far
  // below its own limit, so it is the size of the result that is refused.
  auto over = remap_playback_instructions(two, 2, spans(kMaxPlaybackInstructions / 2 + 1));
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error(), (PlaybackInstructionError{E::TooManyInstructions{}}));
}

// Each unequal list differs from the first in one respect only: part, kind, end tick or number of
// entries.
TEST(PlaybackInstructions, Equality) {
  const List a{ins(0, 10, 1, 0)};
  EXPECT_TRUE(playback_instructions_equal(a, a));
  EXPECT_FALSE(playback_instructions_equal(a, List{ins(0, 10, 1, 1)}));
  EXPECT_FALSE(playback_instructions_equal(a, List{ins(0, 10, 2, 0)}));
  EXPECT_FALSE(playback_instructions_equal(a, List{ins(0, 11, 1, 0)}));
  EXPECT_FALSE(playback_instructions_equal(a, List{}));
}

}  // namespace
}  // namespace velloran::sequencer
