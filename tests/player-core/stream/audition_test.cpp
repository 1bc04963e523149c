/*
 * Plays live notes through render_audition on a recording instrument and checks the calls, frame
 * positions and mixed samples that result. Notes travel from a ring into the set's audition slots,
 * where each slot counts down its own remaining frames while audition_remaining covers the whole
 * audition with its ringing tail. Insert events mirror the note calls when a list is passed, and
 * drain_live_notes empties the ring and cuts what is sounding.
 */
#include "player-core/stream/audition.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recording_voice.hpp"
#include "sync-core/channel/spsc/ring/spsc_ring.hpp"

namespace velloran::player {
namespace {

using testing::RecordingSet;
using testing::VoiceCall;
using Kind = VoiceCall::Kind;

void push_note(sync::SpscRing& ring, LiveNote note) {
  const sync::RingEvent event = to_ring_event(note);
  ASSERT_EQ(sync::push_ring_events(ring, std::span(&event, 1)), 1u);
}

// Renders in device-sized blocks until the audition falls silent or the
// frame budget runs out; gives the frames rendered.
std::uint64_t render_until_silent(RecordingSet& set, sync::SpscRing& ring, std::size_t block,
                                  std::uint64_t budget, InsertEvents* events = nullptr) {
  std::vector<float> left(block), right(block);
  std::uint64_t frames = 0;
  // The body runs before the condition is tested because audition_remaining is zero until the
  // first render takes the note off the ring.
  do {
    // render_audition adds to what the buffers already hold, so they are cleared for each block.
    std::fill(left.begin(), left.end(), 0.0f);
    std::fill(right.begin(), right.end(), 0.0f);
    render_audition(set, ring, left, right, events);
    frames += block;
  } while (set.audition_remaining > 0 && frames < budget);
  return frames;
}

struct LengthCase {
  std::string name;
  std::size_t block;
};

class AuditionLength : public ::testing::TestWithParam<LengthCase> {};

// At 48000 Hz, 500 ms is 24000 frames and the tail is two seconds, or 96000 frames. Neither 441
// nor 512 divides 24000 evenly, so the note-off has to fall inside a block, at the same frame as
// with blocks of 1.
TEST_P(AuditionLength, A500MsNoteLasts24000FramesAndTheInstrumentRings96000More) {
  RecordingSet set(InstrumentKind::Keys, 48000);
  sync::SpscRing ring(32);
  push_note(ring, {500, 60, 0, 100, 0});
  render_until_silent(set, ring, GetParam().block, 400000);
  const RecordingSet& s = set;
  const std::vector<VoiceCall> offs = s.audition.of(Kind::Off);
  ASSERT_EQ(offs.size(), 1u);
  EXPECT_EQ(offs[0].frame, 24000u);
  const std::vector<VoiceCall> stops = s.audition.of(Kind::Stop);
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_TRUE(stops[0].flag);  // silenced at once
  EXPECT_EQ(stops[0].frame, 24000u + 96000u);
  // The voice stops being rendered partway through the last block: with blocks of 512, 234 full
  // ones make 119808 frames and the next holds just 192.
  EXPECT_EQ(s.audition.frames_rendered, 120000u);
  EXPECT_FALSE(s.audition_slots[0].note.tag != kEmptyNoteTag);
}

INSTANTIATE_TEST_SUITE_P(Blocks, AuditionLength,
                         ::testing::Values(LengthCase{"Blocks512", 512}, LengthCase{"Blocks441", 441},
                                           LengthCase{"Blocks1", 1}),
                         [](const auto& info) { return info.param.name; });

TEST(Audition, MixesAt082OverThePartAndClampsAtOne) {
  RecordingSet set(InstrumentKind::Keys, 48000);
  set.audition.level = 0.5f;
  sync::SpscRing ring(32);
  push_note(ring, {100, 60, 0, 100, 0});
  std::vector<float> left(64, 0.25f), right(64, 0.9f);
  render_audition(set, ring, left, right, nullptr);
  // Left gives 0.25 + 0.41 = 0.66; right would reach 0.9 + 0.41 = 1.31 and is held at 1.
  EXPECT_FLOAT_EQ(left[10], 0.25f + 0.5f * 0.82f);
  EXPECT_EQ(right[10], 1.0f);
}

TEST(Audition, TwoNotesOnOneKeyShareASlotAndTheFirstEndsFirst) {
  RecordingSet set(InstrumentKind::Keys, 48000);
  sync::SpscRing ring(32);
  push_note(ring, {200, 64, 0, 90, 0});
  push_note(ring, {300, 64, 0, 80, 0});
  InsertEvents events;
  std::vector<float> left(16), right(16);
  render_audition(set, ring, left, right, &events);
  // Both notes are taken in one block. The second one on the same key ends the first before it
  // starts, so the note-off sits between two note-ons.
  const std::vector<VoiceCall> expected = {{Kind::On, 64}, {Kind::Off, 64}, {Kind::On, 64}};
  EXPECT_EQ(set.audition.notes(), expected);
  // The counter advances for both notes, even though the second reuses the slot.
  EXPECT_EQ(set.audition_counter, 2u);
  int occupied = 0;
  for (const auto& slot : set.audition_slots) occupied += slot.note.tag != kEmptyNoteTag;
  EXPECT_EQ(occupied, 1);
  // The second note's length replaces the first's: 14400 frames less the 16 just rendered leaves
  // 14384.
  EXPECT_EQ(set.audition_slots[0].remaining, 48000u * 300 / 1000 - 16);
  ASSERT_EQ(events.count, 3u);
  EXPECT_EQ(events.events[0], (insert_event(0, 15, InsertEventKind::NoteOn, 64, 90)));
  EXPECT_EQ(events.events[1], (insert_event(0, 15, InsertEventKind::NoteOff, 64, 0)));
  EXPECT_EQ(events.events[2], (insert_event(0, 15, InsertEventKind::NoteOn, 64, 80)));
}

struct SlotCase {
  std::string name;
  InstrumentKind kind;
  std::vector<LiveNote> notes;
  std::vector<std::size_t> slots;  // the slot each note lands in
  std::uint8_t release_noise;
};

class AuditionSlots : public ::testing::TestWithParam<SlotCase> {};

TEST_P(AuditionSlots, EachKindPicksItsSlot) {
  const SlotCase& c = GetParam();
  RecordingSet set(c.kind, 44100);
  for (std::size_t i = 0; i < c.notes.size(); ++i) {
    audition_note_on(set, c.notes[i], nullptr);
    const auto& slot = set.audition_slots[c.slots[i]];
    ASSERT_NE(slot.note.tag, kEmptyNoteTag) << i;
    EXPECT_EQ(slot.note.key, c.notes[i].key) << i;
    EXPECT_EQ(slot.note.release_noise, c.release_noise);
    // Release program and variation rotate with the note's number: i = 4 gives program 3 again,
    // with variation 0 on drums but 1 on keys.
    EXPECT_EQ(slot.note.release_program, 3 + i % 4);
    EXPECT_EQ(slot.note.variation, c.kind == InstrumentKind::Drums ? i % 4 : i % 3);
    EXPECT_EQ(slot.remaining, 44100u * c.notes[i].duration_ms / 1000);
  }
  // The first note sets the end: 44100 + 88200 = 132300 frames. A later 300 ms note needs 13230 +
  // 88200 = 101430 and must not shorten it.
  EXPECT_EQ(set.audition_remaining, 44100u * 1000 / 1000 + 2 * 44100);
}

// A second bass note takes over slot 0. On guitar the third value of a note, its string, is the
// slot number, so string 5 lands in slot 5 whatever the order. The keys and drums cases use
// distinct keys, which fill successive slots.
INSTANTIATE_TEST_SUITE_P(
    Kinds, AuditionSlots,
    ::testing::Values(
        SlotCase{"BassAlwaysSlot0", InstrumentKind::Bass, {{1000, 40, 1, 90, 0}, {300, 45, 2, 90, 0}}, {0, 0}, 0},
        SlotCase{"GuitarByString",
                 InstrumentKind::Guitar,
                 {{1000, 52, 3, 90, 0}, {300, 45, 5, 90, 0}, {200, 64, 0, 90, 0}},
                 {3, 5, 0},
                 1},
        SlotCase{"KeysByCounter",
                 InstrumentKind::Keys,
                 {{1000, 60, 0, 90, 0}, {300, 62, 0, 90, 0}, {200, 64, 0, 90, 0}, {200, 65, 0, 90, 0},
                  {200, 67, 0, 90, 0}},
                 {0, 1, 2, 3, 4},
                 0},
        SlotCase{"DrumsByCounter", InstrumentKind::Drums,
                 {{1000, 36, 36, 90, 0}, {300, 38, 38, 90, 0}, {300, 42, 42, 90, 0}, {300, 46, 46, 90, 0},
                  {300, 49, 49, 90, 0}},
                 {0, 1, 2, 3, 4}, 0}),
    [](const auto& info) { return info.param.name; });

TEST(Audition, DrainingDropsTheRingAndCutsASoundingAudition) {
  RecordingSet set(InstrumentKind::Keys, 48000);
  sync::SpscRing ring(32);
  push_note(ring, {500, 60, 0, 100, 0});
  std::vector<float> left(32), right(32);
  render_audition(set, ring, left, right, nullptr);
  // One note is already sounding and these 20 wait in the ring, so the drain has both to deal
  // with.
  for (int i = 0; i < 20; ++i) push_note(ring, {500, 62, 0, 100, 0});
  drain_live_notes(set, ring);
  EXPECT_TRUE(ring.empty());
  EXPECT_EQ(set.audition_remaining, 0u);
  for (const auto& slot : set.audition_slots) EXPECT_EQ(slot.note.tag, kEmptyNoteTag);
  ASSERT_EQ(set.audition.of(Kind::Stop).size(), 1u);
  EXPECT_TRUE(set.audition.of(Kind::Stop)[0].flag);
  // Nothing left to cut: a second drain does not stop again.
  drain_live_notes(set, ring);
  EXPECT_EQ(set.audition.of(Kind::Stop).size(), 1u);
}

}  // namespace
}  // namespace velloran::player
