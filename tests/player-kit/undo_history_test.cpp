/*
 * Drives the undo history through scripted steps and compares both of its sides with the expected
 * document numbers. The history keeps the states from before an edit, so a test hands the current
 * document to undo_or_redo, which stores it on the opposite side and returns the state to go back
 * to. Times are passed in as offsets from one start point, so the merge window is tested without
 * waiting. The tests at the end cover the shared depth, equality of documents, copying and
 * clearing.
 */
#include "player-kit/undo/undo_history.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velloran::player_kit {
namespace {

using namespace std::chrono_literals;
using Clock = UndoHistory::Clock;

// Document number n: its first take's take number; -1 marks none.
Document doc(int n) {
  // Built from the same preset each time, so two documents are equal exactly when their numbers
  // are.
  Document document = player::new_performance_document(player::builtin_chart_preset());
  document.takes[0].take = static_cast<std::uint32_t>(n);
  return document;
}

// The tests number their documents from 0 upwards, so -1 cannot be mistaken for one.
int number_of(const std::optional<Document>& document) {
  return document ? static_cast<int>(document->takes[0].take) : -1;
}

enum class Op { Record, Merge, Undo, Redo };

// A record uses at_ms and ignores returned, while undo and redo do the reverse. That is why their
// rows carry a 0 as filler in third place.
struct Step {
  Op op;
  int document;  // recorded, or the current document handed to undo and redo
  int at_ms = 0;  // clock reading of a record
  int returned = -1;  // what undo or redo must return
};

struct HistoryCase {
  const char* name;
  std::vector<Step> steps;
  std::vector<int> undo;  // oldest first
  std::vector<int> redo;  // most recently undone last
  bool merge_open;
};

class UndoSteps : public ::testing::TestWithParam<HistoryCase> {};

// Checks the result of an undo or redo as it happens, and the content of both sides once after the
// last step.
TEST_P(UndoSteps, EndsWithTheseSides) {
  const HistoryCase& c = GetParam();
  UndoHistory history;
  const Clock::time_point start = Clock::now();
  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    const Step& s = c.steps[i];
    switch (s.op) {
      case Op::Record:
      case Op::Merge:
        record_undo_step(history, doc(s.document), s.op == Op::Merge, start + std::chrono::milliseconds(s.at_ms));
        break;
      case Op::Undo:
      case Op::Redo:
        EXPECT_EQ(number_of(undo_or_redo(history, s.op == Op::Redo, doc(s.document))), s.returned) << "step " << i;
        break;
    }
  }
  std::vector<int> undo, redo;
  for (const Document& d : history.undo) undo.push_back(static_cast<int>(d.takes[0].take));
  for (const Document& d : history.redo) redo.push_back(static_cast<int>(d.takes[0].take));
  EXPECT_EQ(undo, c.undo);
  EXPECT_EQ(redo, c.redo);
  // An open merge means that a merging record soon enough after the last one would still join the
  // newest step.
  EXPECT_EQ(history.merge_since.has_value(), c.merge_open);
}

std::vector<Step> seventy_records() {
  std::vector<Step> steps;
  for (int i = 0; i < 70; ++i) steps.push_back({Op::Record, i});
  return steps;
}

// The end is not included: range(6, 70) gives 6 to 69, the 64 newest of 70 records.
std::vector<int> range(int first, int end) {
  std::vector<int> out;
  for (int i = first; i < end; ++i) out.push_back(i);
  return out;
}

// A merging record within the window adds no entry, so a step keeps the state from before its
// first edit. The window runs from the latest merging record, not from the first: at 0, 400, 800
// and 1200 ms each gap is 400, and only document 1 is stored. In UndoUndoRedo, undo with 3 returns
// 2 and undo with 2 returns 1, leaving redo as 3, 2. Redo with 1 then returns 2, leaving undo as 1
// and redo as 3.
INSTANTIATE_TEST_SUITE_P(
    Cases, UndoSteps,
    ::testing::Values(
        HistoryCase{"SeventyStatesKeepTheNewest64", seventy_records(), range(6, 70), {}, false},
        HistoryCase{"SameStateTwiceIsStoredOnceAndStillEmptiesRedo",
                    {{Op::Record, 1}, {Op::Record, 2}, {Op::Undo, 3, 0, 2}, {Op::Record, 1}},
                    {1},
                    {},
                    false},
        HistoryCase{"MergesWithin450MsAndAPauseOpensANewStep",
                    {{Op::Merge, 1, 0}, {Op::Merge, 2, 200}, {Op::Merge, 3, 400}, {Op::Merge, 4, 900}},
                    {1, 4},
                    {},
                    true},
        // 449 ms still joins; 450 ms is a pause.
        HistoryCase{"TheWindowEndsAt450Ms",
                    {{Op::Merge, 1, 0}, {Op::Merge, 2, 449}, {Op::Merge, 3, 899}},
                    {1, 3},
                    {},
                    true},
        HistoryCase{"AMergeChainNeverEndsWhileRecordsKeepComing",
                    {{Op::Merge, 1, 0}, {Op::Merge, 2, 400}, {Op::Merge, 3, 800}, {Op::Merge, 4, 1200}},
                    {1},
                    {},
                    true},
        HistoryCase{"ANonMergingRecordClosesTheStep",
                    {{Op::Merge, 1, 0}, {Op::Record, 2, 100}, {Op::Merge, 3, 200}},
                    {1, 2, 3},
                    {},
                    true},
        HistoryCase{"AMergeRightAfterAnUndoOpensANewStep",
                    {{Op::Merge, 1, 0}, {Op::Undo, 2, 0, 1}, {Op::Merge, 3, 100}},
                    {3},
                    {},
                    true},
        HistoryCase{"UndoOnEmptyReturnsNoneAndLeavesRedo",
                    {{Op::Record, 1}, {Op::Undo, 2, 0, 1}, {Op::Undo, 3, 0, -1}},
                    {},
                    {2},
                    false},
        HistoryCase{"AFailedRedoStillClosesTheMerge",
                    {{Op::Merge, 1, 0}, {Op::Redo, 2, 0, -1}, {Op::Merge, 3, 100}},
                    {1, 3},
                    {},
                    true},
        HistoryCase{"UndoUndoRedo",
                    {{Op::Record, 1}, {Op::Record, 2}, {Op::Undo, 3, 0, 2}, {Op::Undo, 2, 0, 1}, {Op::Redo, 1, 0, 2}},
                    {1},
                    {3},
                    false},
        HistoryCase{"ARecordAfterAnUndoEmptiesRedo",
                    {{Op::Record, 1}, {Op::Record, 2}, {Op::Undo, 3, 0, 2}, {Op::Record, 4}, {Op::Redo, 5, 0, -1}},
                    {1, 4},
                    {},
                    false},
        HistoryCase{"RedoOnEmptyReturnsNone", {{Op::Record, 1}, {Op::Redo, 2, 0, -1}}, {1}, {}, false}),
    [](const ::testing::TestParamInfo<HistoryCase>& info) { return std::string(info.param.name); });

// The two sides together stay within the depth through any mix of steps.
TEST(UndoHistory, SidesNeverExceedTheDepthTogether) {
  UndoHistory history;
  // 100 records leave 64 entries. The 40 undos move the sides to 24 and 40, and the 30 redos bring
  // them to 54 and 10, which is 64 together again.
  for (int i = 0; i < 100; ++i) record_undo_step(history, doc(i), false);
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(undo_or_redo(history, false, doc(1000 + i)).has_value());
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(undo_or_redo(history, true, doc(2000 + i)).has_value());
  EXPECT_EQ(history.undo.size() + history.redo.size(), kUndoDepth);
  EXPECT_EQ(history.undo.size(), 54u);
}

TEST(UndoHistory, ANaNLevelNeverMatchesTheNewestEntry) {
  UndoHistory history;
  Document document = doc(1);
  // NaN is not equal to itself, so a document with it differs even from its own copy and is stored
  // twice.
  document.level = std::numeric_limits<float>::quiet_NaN();
  record_undo_step(history, document, false);
  record_undo_step(history, document, false);
  EXPECT_EQ(history.undo.size(), 2u);
}

TEST(UndoHistory, ZeroAndNegativeZeroLevelsAreTheSameState) {
  UndoHistory history;
  Document document = doc(1);
  document.level = 0.0f;
  record_undo_step(history, document, false);
  // The two zeros differ in their bits but compare equal as floats, so comparing documents byte by
  // byte would store a second entry here.
  document.level = -0.0f;
  record_undo_step(history, document, false);
  EXPECT_EQ(history.undo.size(), 1u);
}

TEST(UndoHistory, AStoredEntryIsAnIndependentCopy) {
  UndoHistory history;
  Document live = doc(1);
  live.takes[1].variations = {{{0, 4}, 9}};
  record_undo_step(history, live, false);
  // Changes the live document after it was recorded, both inside a nested list and in a string.
  // Storage shared with the history would let these edits show up in the entry that comes back.
  live.takes[1].variations[0].take = 10;
  live.takes[1].chart = "F | G";
  const auto back = undo_or_redo(history, false, live);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->takes[1].variations[0].take, 9u);
  EXPECT_NE(back->takes[1].chart, "F | G");
}

TEST(UndoHistory, OpeningAFileEmptiesBothSides) {
  UndoHistory history;
  // Two records and one undo leave document 1 to undo and document 3 to redo, so the clear has
  // something to remove on both sides.
  record_undo_step(history, doc(1), true);
  record_undo_step(history, doc(2), false);
  ASSERT_TRUE(undo_or_redo(history, false, doc(3)).has_value());
  clear_undo_history(history);
  EXPECT_FALSE(undo_or_redo(history, false, doc(4)).has_value());
  EXPECT_FALSE(undo_or_redo(history, true, doc(4)).has_value());
  // Also shows that the failed calls above did not store the document they were given on the
  // opposite side.
  EXPECT_TRUE(history.undo.empty());
  EXPECT_TRUE(history.redo.empty());
}

}  // namespace
}  // namespace velloran::player_kit
