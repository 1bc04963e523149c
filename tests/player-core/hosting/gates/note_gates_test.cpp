// Note gates: every case is a run of blocks, each block given its events,
// its length, whether it is active and whether the plug-in processed it
// (committed); the gate events of every block are compared whole.

#include "player-core/hosting/gates/note_gates.hpp"

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test-support/counting_allocator.hpp"

namespace velloran::player {
namespace {

// The third field is the kind: 0 is a note on, 1 a note off, and anything above is the pedal.
InsertEvent on(std::uint64_t t, std::uint8_t source, std::uint8_t key, std::uint8_t velocity = 100) {
  return {t, source, 0, key, velocity};
}
InsertEvent off(std::uint64_t t, std::uint8_t source, std::uint8_t key) { return {t, source, 1, key, 0}; }
// The pedal's value travels in the field that holds the key of a note: 0 lifts it, 1 presses it.
InsertEvent pedal(std::uint64_t t, std::uint8_t source, std::uint8_t value, std::uint8_t kind = 2) {
  return {t, source, kind, value, 0};
}

// Holds the part of a GateEvent that the block cases compare. Velocity is left out and has its own
// test below.
struct Gate {
  std::uint32_t time;
  std::uint32_t key;
  bool on;
  friend bool operator==(const Gate&, const Gate&) = default;
};
void PrintTo(const Gate& g, std::ostream* os) { *os << (g.on ? "on " : "off ") << g.key << " @" << g.time; }

// The cases fill this by position, as in {events, expected, true, true, false, 64}. Reordering the
// fields would quietly change what the bool arguments mean.
struct Block {
  std::vector<InsertEvent> events;
  std::vector<Gate> expected;
  bool active = true;
  bool commit = true;
  bool events_overflowed = false;
  std::uint64_t frames = 512;
};

struct GateCase {
  std::string name;
  std::vector<Block> blocks;
};
void PrintTo(const GateCase& c, std::ostream* os) { *os << c.name; }

std::vector<Gate> gates_of(std::span<const GateEvent> events) {
  std::vector<Gate> out;
  for (const GateEvent& e : events) out.push_back({e.time, e.key, e.note_off == 0});
  return out;
}

class NoteGateBlocks : public ::testing::TestWithParam<GateCase> {};

// One NoteGates lives through all blocks of a case, since what is held and what was delivered
// carry over from block to block. Skipping the commit stands for a block the plug-in did not
// process, and its gates must then come again.
TEST_P(NoteGateBlocks, GiveOneCleanGatePerKey) {
  auto gates = std::make_unique<NoteGates>();
  std::size_t index = 0;
  for (const Block& block : GetParam().blocks) {
    const auto out = run_note_gates(*gates, block.events, block.events_overflowed, block.frames, block.active);
    EXPECT_EQ(gates_of(out), block.expected) << "block " << index;
    for (const GateEvent& e : out) {
      EXPECT_EQ(e.key_again, e.key);
      EXPECT_EQ(e.zero, 0);
    }
    if (block.commit) commit_note_gates(*gates);
    ++index;
  }
}

// Keys held but not yet delivered are stated at frame 0 of the next block. With 64 frames the
// valid times are 0 to 63, so the press of 61 and release of 60 at time 64 give nothing in the
// first block and appear at 0 in the second, the off before the on. An uncommitted on at 3
// likewise returns at 0. An inactive block yields only the offs of delivered keys: 60 and 62 end
// at 0, and the press of 64 at time 5 stays unsaid.
INSTANTIATE_TEST_SUITE_P(
    Cases, NoteGateBlocks,
    ::testing::Values(
        GateCase{"TwoSourcesHoldOneKey",
                 {{{on(0, 0, 60), on(10, 3, 60), off(20, 0, 60), off(30, 3, 60)},
                   // the second source's press retriggers; only the last release ends the gate
                   {{0, 60, true}, {10, 60, false}, {10, 60, true}, {30, 60, false}}}}},
        GateCase{"RetriggerOfASoundingKey",
                 {{{on(5, 0, 40)}, {{5, 40, true}}}, {{on(7, 0, 40)}, {{7, 40, false}, {7, 40, true}}}}},
        GateCase{"PedalHoldsAReleasedKeyUntilLifted",
                 {{{pedal(0, 7, 1), on(1, 3, 64), off(2, 3, 64), pedal(300, 7, 0)},
                   {{1, 64, true}, {300, 64, false}}}}},
        GateCase{"PedalUpReleasesEveryPedalledKeyAtItsTime",
                 {{{on(0, 0, 50), on(0, 0, 52), pedal(4, 0, 1), off(8, 0, 50), off(9, 0, 52), pedal(100, 0, 0)},
                   {{0, 50, true}, {0, 52, true}, {100, 50, false}, {100, 52, false}}}}},
        GateCase{"LiftingThePedalLeavesAPressedKeyOn",
                 // any kind beyond note off is the pedal, not only 2
                 {{{pedal(0, 1, 1, 9), on(5, 1, 70), pedal(6, 1, 0, 9), off(9, 1, 70)},
                   {{5, 70, true}, {9, 70, false}}}}},
        GateCase{"AStrayNoteOffUnderThePedalSoundsNothing",
                 {{{pedal(0, 7, 1), off(3, 0, 70), pedal(6, 7, 0)}, {}}, {{}, {}}}},
        GateCase{"TheAuditionSourceIsNeverPedalled",
                 {{{pedal(0, 7, 1), on(1, 15, 72), off(2, 15, 72)}, {{1, 72, true}, {2, 72, false}}}}},
        GateCase{"SourcesAbove15ShareTheLastBitButArePedalled",
                 {{{pedal(0, 7, 1), on(1, 200, 72), off(2, 200, 72), pedal(3, 7, 0)},
                   {{1, 72, true}, {3, 72, false}}}}},
        GateCase{"KeysFrom128AreIgnored", {{{on(0, 0, 128), on(1, 0, 200), off(2, 0, 128)}, {}}}},
        GateCase{"EventsAtTheBlockEndWaitForTheNextBlock",
                 {{{on(0, 0, 60), on(64, 0, 61), off(64, 0, 60)}, {{0, 60, true}}, true, true, false, 64},
                  {{}, {{0, 60, false}, {0, 61, true}}}}},
        GateCase{"AnUnprocessedBlockIsSaidAgain",
                 {{{on(3, 0, 60)}, {{3, 60, true}}, true, false},
                  {{}, {{0, 60, true}}},
                  {{off(4, 0, 60)}, {{4, 60, false}}}}},
        GateCase{"AFlushTurnsOffEverySentKeyAndNothingElse",
                 {{{on(0, 0, 60), on(0, 0, 62)}, {{0, 60, true}, {0, 62, true}}},
                  {{on(5, 0, 64), off(6, 0, 60)}, {{0, 60, false}, {0, 62, false}}, false}}},
        GateCase{"InputOverflowGivesOnlyTheOffsOfDeliveredKeys",
                 {{{on(0, 0, 60), on(0, 1, 61), pedal(0, 0, 1)}, {{0, 60, true}, {0, 61, true}}},
                  {{on(3, 0, 62), off(4, 0, 60)}, {{0, 60, false}, {0, 61, false}}, true, true, true},
                  // the held state went with it: nothing comes back
                  {{}, {}}}},
        GateCase{"OverflowBeforeAnythingWasDeliveredGivesNothing",
                 {{{on(0, 0, 60)}, {}, true, true, true}, {{}, {}}}}),
    [](const auto& info) { return info.param.name; });

TEST(NoteGates, TooManyOutputEventsBecomeTheOffsOfDeliveredKeys) {
  auto gates = std::make_unique<NoteGates>();
  const std::vector<InsertEvent> first{on(0, 0, 10, 90), on(0, 0, 11, 90)};
  // Two keys sound after this block, and the commit below makes them count as delivered. Only
  // delivered keys get an off when the next block runs over.
  ASSERT_EQ(run_note_gates(*gates, first, false, 512, true).size(), 2u);
  commit_note_gates(*gates);

  // 600 retriggers of key 10 ask for 1200 events, beyond the room of 1024.
  std::vector<InsertEvent> storm;
  // Key 10 already sounds, so each press asks for an off and an on.
  for (std::uint64_t i = 0; i < 600; ++i) storm.push_back(on(0, 0, 10, 90));
  const auto out = run_note_gates(*gates, storm, false, 512, true);
  // The retriggers are dropped as a whole, not cut at the limit, because a cut list could end on a
  // note that nothing turns off. What remains is one off at frame 0 for each delivered key,
  // including 11, which the storm never touched.
  EXPECT_EQ(gates_of(out), (std::vector<Gate>{{0, 10, false}, {0, 11, false}}));
  EXPECT_TRUE(gates->overflow);
  for (const GateEvent& e : out) EXPECT_EQ(e.velocity, 0.0f);
  commit_note_gates(*gates);
  EXPECT_TRUE(run_note_gates(*gates, {}, false, 512, true).empty()) << "the held state was cleared";
}

// Velocity 127 must give exactly 1 and an off exactly 0, so these use EXPECT_EQ; 1/127 has no
// exact float and is compared with a tolerance.
TEST(NoteGates, ANoteOnCarriesItsVelocityOver127) {
  auto gates = std::make_unique<NoteGates>();
  const std::vector<InsertEvent> events{on(2, 0, 60, 127), on(3, 0, 61, 1), off(4, 0, 60)};
  const auto out = run_note_gates(*gates, events, false, 512, true);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].velocity, 1.0f);
  EXPECT_FLOAT_EQ(out[1].velocity, 1.0f / 127.0f);
  EXPECT_EQ(out[2].velocity, 0.0f);
  EXPECT_EQ(out[2].note_off, 1);
}

// Every key goes down, is released under the pedal and ends when the pedal lifts at 400. The
// releases at 300 give no gates of their own, so the count is 128 ons plus 128 offs, 256, well
// within the room of 1024.
TEST(NoteGates, ABlockAllocatesNothing) {
  auto gates = std::make_unique<NoteGates>();
  std::vector<InsertEvent> events;
  for (std::uint8_t k = 0; k < 128; ++k) events.push_back(on(k, 0, k));
  events.push_back(pedal(200, 0, 1));
  for (std::uint8_t k = 0; k < 128; ++k) events.push_back(off(300, 0, k));
  events.push_back(pedal(400, 0, 0));
  // Counting starts after the event list is built, since the vector's own growth allocates. Inside
  // the scope only the size is taken, because gates_of would allocate too.
  test::AllocationScope scope;
  const std::size_t count = run_note_gates(*gates, events, false, 512, true).size();
  commit_note_gates(*gates);
  EXPECT_EQ(scope.allocations(), 0u);
  EXPECT_EQ(count, 256u);
}

}  // namespace
}  // namespace velloran::player
