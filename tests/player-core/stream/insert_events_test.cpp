/*
 * Checks the capped, offset-ordered list that push_insert_event fills, and the rules by which
 * accepts_live_note takes or refuses a live note for an instrument kind. The list tests push
 * events and read back count, order and overflow. Each live note in the table, refused ones
 * included, also makes a round trip through to_ring_event and from_ring_event.
 */
#include "player-core/stream/insert_events.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "player-core/stream/live_note.hpp"

namespace velloran::player {
namespace {

TEST(InsertEvents, The385thEventIsDroppedAndRaisesOverflow) {
  InsertEvents events;
  for (std::uint64_t i = 0; i < 385; ++i) {
    // i stops at 384, so i % 512 never wraps and each offset equals its push index, which the last
    // loop relies on. The key does wrap, at 128.
    push_insert_event(events, insert_event(i % 512, 7, InsertEventKind::NoteOn, static_cast<std::uint8_t>(i % 128), 1));
  }
  EXPECT_EQ(events.count, 384u);
  EXPECT_TRUE(events.overflow);
  // The first 384 are the ones kept.
  for (std::uint64_t i = 0; i < 384; ++i) ASSERT_EQ(events.events[i].offset, i) << i;
}

TEST(InsertEvents, KeepsOffsetOrderAndAnEqualOffsetGoesAfter) {
  InsertEvents events;
  // The second number marks the push order. Sorted by offset the events stand at 0, 3, 3, 10, 10,
  // so key 4 leads, 2 stays before 5 and 1 before 3.
  const std::vector<std::pair<std::uint64_t, std::uint8_t>> pushed = {{10, 1}, {3, 2}, {10, 3}, {0, 4}, {3, 5}};
  for (auto [offset, key] : pushed) push_insert_event(events, insert_event(offset, 0, InsertEventKind::NoteOff, key, 0));
  std::vector<std::uint8_t> keys;
  for (const InsertEvent& e : events.used()) keys.push_back(e.data1);
  EXPECT_EQ(keys, (std::vector<std::uint8_t>{4, 2, 5, 1, 3}));
  EXPECT_FALSE(events.overflow);
}

struct LiveNoteCase {
  std::string name;
  InstrumentKind kind;
  LiveNote note;
  bool accepted;
};

class AcceptsLiveNote : public ::testing::TestWithParam<LiveNoteCase> {};

TEST_P(AcceptsLiveNote, EachKindTakesItsRange) {
  const LiveNoteCase& c = GetParam();
  const LiveNoteVerdict verdict = accepts_live_note(c.note, c.kind);
  EXPECT_EQ(verdict.accepted, c.accepted);
  // The string comes back in the verdict for refused notes as well.
  EXPECT_EQ(verdict.string, c.note.string);
  // The six bytes carry the note through the ring unchanged.
  EXPECT_EQ(from_ring_event(to_ring_event(c.note)), c.note);
}

// The rows sit on the edges: lengths 25 and 2500 pass while 24 and 2501 fail, and velocities 0 and
// 128 fail. Bass takes string 3 but not 4, guitar 5 but not 6; the keys and drums rows pass with
// strings 9 and 200.
INSTANTIATE_TEST_SUITE_P(
    Cases, AcceptsLiveNote,
    ::testing::Values(LiveNoteCase{"KeysLowest", InstrumentKind::Keys, {25, 21, 9, 1, 7}, true},
                      LiveNoteCase{"KeysBelow", InstrumentKind::Keys, {500, 20, 0, 64, 0}, false},
                      LiveNoteCase{"KeysHighest", InstrumentKind::Keys, {2500, 108, 0, 127, 0}, true},
                      LiveNoteCase{"TooShort", InstrumentKind::Keys, {24, 60, 0, 64, 0}, false},
                      LiveNoteCase{"TooLong", InstrumentKind::Keys, {2501, 60, 0, 64, 0}, false},
                      LiveNoteCase{"Silent", InstrumentKind::Keys, {500, 60, 0, 0, 0}, false},
                      LiveNoteCase{"VelocityAbove127", InstrumentKind::Keys, {500, 60, 0, 128, 0}, false},
                      LiveNoteCase{"BassString3", InstrumentKind::Bass, {500, 67, 3, 64, 0}, true},
                      LiveNoteCase{"BassString4", InstrumentKind::Bass, {500, 40, 4, 64, 0}, false},
                      LiveNoteCase{"BassBelow", InstrumentKind::Bass, {500, 27, 0, 64, 0}, false},
                      LiveNoteCase{"DrumsAnyString", InstrumentKind::Drums, {500, 59, 200, 64, 0}, true},
                      LiveNoteCase{"DrumsAbove", InstrumentKind::Drums, {500, 60, 0, 64, 0}, false},
                      LiveNoteCase{"GuitarString5", InstrumentKind::Guitar, {500, 88, 5, 64, 0}, true},
                      LiveNoteCase{"GuitarString6", InstrumentKind::Guitar, {500, 60, 6, 64, 0}, false},
                      LiveNoteCase{"GuitarBelow", InstrumentKind::Guitar, {500, 39, 0, 64, 0}, false}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace velloran::player
