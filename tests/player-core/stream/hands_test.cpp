/*
 * Checks the hands, the record of which notes and pedal are currently held, and what they send to
 * a recording voice and, when given one, to an event list for an insert. Entries of a finished
 * score are dispatched, or the hands are made to chase a tick, stop, or repeat their state to a
 * newcomer. The slots carry state between these calls, so the order of the calls decides what is
 * released and struck. The tests compare the exact sequence of voice calls as well as the slots.
 */
#include "player-core/stream/hands.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "player-core/stream/insert_events.hpp"
#include "recording_voice.hpp"

namespace velloran::player {
namespace {

using testing::RecordingVoice;
using testing::VoiceCall;
using Kind = VoiceCall::Kind;

// The fixed velocity of 90 is the one that turns up in the expected note-on events below.
ScoreNote note_at(std::uint8_t key, std::uint64_t start, std::uint64_t end, std::uint8_t string = 0) {
  ScoreNote note;
  note.key = key;
  note.velocity = 90;
  note.start = start;
  note.end = end;
  note.string = string;
  return note;
}

PreparedScore finished(InstrumentKind kind, std::vector<ScoreNote> notes, std::vector<ScoreEntry> extra = {}) {
  PreparedScore score;
  score.length = 3840;
  score.instrument_kind = static_cast<std::uint8_t>(kind);
  score.notes = std::move(notes);
  // The extra entries, pedals in these tests, go in first; finish_score adds those of the notes
  // and sorts them all by tick.
  score.entries = std::move(extra);
  EXPECT_TRUE(finish_score(score));
  return score;
}

// Looks an entry up by key because finish_score may reorder the notes, so their place in the input
// is no guide to entry.note. Meant for note entries. If nothing matches, the test is marked as
// failed and 0 is returned so that the caller can carry on.
std::size_t entry_of(const PreparedScore& score, EntryKind kind, std::uint8_t key) {
  for (std::size_t i = 0; i < score.entries.size(); ++i) {
    const ScoreEntry& e = score.entries[i];
    if (e.kind == kind && score.notes[e.note].key == key) return i;
  }
  ADD_FAILURE() << "no entry for key " << int(key);
  return 0;
}

TEST(Hands, ANoteOffForASlotTakenOverByAnotherKeyLeavesTheNewerNote) {
  // Guitar: string 2 plays key 50, then key 52 on the same string while 50's
  // off is still ahead; the off of 50 must not end 52.
  PreparedScore score = finished(InstrumentKind::Guitar, {note_at(50, 0, 960, 2), note_at(52, 480, 960, 2)});
  // The entries are dispatched out of their sorted order, as a stale off
  // after a take-over would arrive.
  Hands hands;
  RecordingVoice voice(InstrumentKind::Guitar, 48000);
  InsertEvents events;
  // finish_score cuts key 50 at tick 480, where 52 takes the string, so in sorted order its off
  // would come before the on of 52. Picking the entries by hand puts it last.
  dispatch_score_entry(hands, voice, score, score.entries[entry_of(score, EntryKind::NoteOn, 50)], 0, &events);
  dispatch_score_entry(hands, voice, score, score.entries[entry_of(score, EntryKind::NoteOn, 52)], 5, &events);
  dispatch_score_entry(hands, voice, score, score.entries[entry_of(score, EntryKind::NoteOff, 50)], 9, &events);
  // For a guitar the slot is the string number, which is why both notes compete for slot 2. An off
  // has to match the key held there, not just the slot.
  EXPECT_TRUE(hands.slots[2].occupied());
  EXPECT_EQ(hands.slots[2].note.key, 52);
  // 50 on; taking the slot ends 50 (without release noise); 52 on. The
  // stale off does nothing.
  const std::vector<VoiceCall> expected = {{Kind::On, 50}, {Kind::Off, 50}, {Kind::On, 52}};
  EXPECT_EQ(voice.notes(), expected);
  ASSERT_EQ(events.count, 3u);
  // Guitar string 2 plays on channel 3.
  EXPECT_EQ(events.events[0], (insert_event(0, 3, InsertEventKind::NoteOn, 50, 90)));
  // The forced off carries the offset of the note that takes the slot, 5, and comes just before
  // its on. Nothing is mirrored at offset 9, where the stale off was dispatched.
  EXPECT_EQ(events.events[1], (insert_event(5, 3, InsertEventKind::NoteOff, 50, 0)));
  EXPECT_EQ(events.events[2], (insert_event(5, 3, InsertEventKind::NoteOn, 52, 90)));
}

TEST(Hands, AScoredReleaseKeepsTheReleaseNoiseAndATakeOverDropsIt) {
  ScoreNote noisy = note_at(50, 0, 960, 3);
  noisy.release_noise = 1;
  ScoreNote next = note_at(55, 960, 1920, 3);
  next.release_noise = 1;
  PreparedScore score = finished(InstrumentKind::Guitar, {noisy, next, note_at(40, 0, 480, 0)});
  Hands hands;
  RecordingVoice voice(InstrumentKind::Guitar, 48000);
  // At tick 960 the off of 50 sorts before the on of 55 on the same string, so 50 ends by its own
  // entry and is not taken over.
  for (const ScoreEntry& entry : score.entries) dispatch_score_entry(hands, voice, score, entry, 0, nullptr);
  // 40 and 50 end as scored, with their noise flags; 55 ends as scored too.
  const std::vector<VoiceCall> offs = voice.of(Kind::Off);
  ASSERT_EQ(offs.size(), 3u);
  for (const VoiceCall& off : offs) EXPECT_EQ(off.release_noise, off.key == 40 ? 0 : 1) << int(off.key);

  // A note taking over a sounding slot ends it without the noise.
  Hands taken;
  RecordingVoice other(InstrumentKind::Guitar, 48000);
  // The off of 50 is left out here, so the slot is still occupied when 55 arrives.
  dispatch_score_entry(taken, other, score, score.entries[entry_of(score, EntryKind::NoteOn, 50)], 0, nullptr);
  dispatch_score_entry(taken, other, score, score.entries[entry_of(score, EntryKind::NoteOn, 55)], 0, nullptr);
  ASSERT_EQ(other.of(Kind::Off).size(), 1u);
  EXPECT_EQ(other.of(Kind::Off)[0].release_noise, 0);
}

struct ChaseCase {
  std::string name;
  InstrumentKind kind;
  std::vector<std::uint8_t> held_before;  // struck at tick 0 before the jump
  double tick;
  std::vector<std::uint8_t> restarted;  // keys struck by the chase
  std::vector<std::uint8_t> released;   // keys released by the chase
};

class ChaseHands : public ::testing::TestWithParam<ChaseCase> {};

// A chord 60 64 67 over beats 1-2 (ticks 960..2880), a note 48 over beat 0
// and a note 72 over beat 3.
TEST_P(ChaseHands, JumpingRestartsExactlyTheNotesThatSoundThere) {
  const ChaseCase& c = GetParam();
  PreparedScore score = finished(c.kind, {note_at(48, 0, 960), note_at(60, 960, 2880), note_at(64, 960, 2880),
                                          note_at(67, 960, 2880), note_at(72, 2880, 3840)});
  Hands hands;
  RecordingVoice voice(c.kind, 48000);
  // The notes are started directly, whatever their scored time, which sets up hands that hold
  // notes from another place in the score.
  for (std::uint8_t key : c.held_before) {
    for (std::size_t i = 0; i < score.notes.size(); ++i) {
      if (score.notes[i].key == key) start_hand_note(hands, voice, score, score.notes[i], 0, nullptr);
    }
  }
  // Dropping the setup calls leaves only what the chase itself sends.
  voice.calls.clear();
  chase_hands(hands, voice, score, c.tick, nullptr);
  std::vector<std::uint8_t> on;
  std::vector<std::uint8_t> off;
  for (const VoiceCall& call : voice.calls) {
    if (call.kind == Kind::On) on.push_back(call.key);
    if (call.kind == Kind::Off) off.push_back(call.key);
  }
  // The vectors are compared whole, so the order of the strikes counts too and a note struck twice
  // would fail.
  EXPECT_EQ(on, c.restarted);
  EXPECT_EQ(off, c.released);
  // For keys the slot is the key number itself.
  for (std::uint8_t key : c.restarted) EXPECT_TRUE(hands.slots[key].occupied()) << int(key);
}

// A chase compares what is held with what sounds at the tick: stale notes are released, missing
// ones struck and matching ones left alone, so 60 and 64 are not struck again at 1500. At tick 960
// the chord only begins, and its own entries will strike it; chasing it as well would sound it
// twice. Drums get the release but no late strike.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChaseHands,
    ::testing::Values(ChaseCase{"IntoAHeldChordFromSilence", InstrumentKind::Keys, {}, 1500.0, {60, 64, 67}, {}},
                      ChaseCase{"StaleNoteReleasedChordStruck", InstrumentKind::Keys, {48}, 1500.0, {60, 64, 67},
                                {48}},
                      ChaseCase{"AlreadySoundingNotesKeepSounding", InstrumentKind::Keys, {60, 64}, 1500.0, {67},
                                {}},
                      ChaseCase{"AtANoteStartItIsLeftToItsEntry", InstrumentKind::Keys, {}, 960.0, {}, {}},
                      ChaseCase{"DrumHitsAreNeverChased", InstrumentKind::Drums, {48}, 1500.0, {}, {48}}),
    [](const auto& info) { return info.param.name; });

TEST(Hands, ChaseLiftsAStalePedalFirstAndSetsTheScoredOne) {
  // Pedal down over beat 2 only (ticks 1920..2880).
  PreparedScore score =
      finished(InstrumentKind::Keys, {note_at(60, 0, 960), note_at(62, 1920, 2880)},
               {{EntryKind::PedalDown, 0, 1920}, {EntryKind::PedalUp, 0, 2880}});
  Hands hands;
  RecordingVoice voice(InstrumentKind::Keys, 48000);
  InsertEvents events;
  // Tick 2000 lies inside both note 62 and the pedal, so both are set. The pedal was up before,
  // and the voice gets a single sustain call with no lift in front.
  chase_hands(hands, voice, score, 2000.0, &events);
  EXPECT_TRUE(hands.sustain);
  EXPECT_EQ(voice.of(Kind::Sustain), (std::vector<VoiceCall>{{Kind::Sustain, 0, true}}));
  voice.calls.clear();
  // Back to beat 0: the held 62 is not wanted, so the pedal lifts before it ends.
  chase_hands(hands, voice, score, 100.0, &events);
  ASSERT_GE(voice.calls.size(), 3u);
  EXPECT_EQ(voice.calls[0], (VoiceCall{Kind::Sustain, 0, false}));
  EXPECT_EQ(voice.calls[1], (VoiceCall{Kind::Off, 62}));
  EXPECT_EQ(voice.calls[2], (VoiceCall{Kind::On, 60}));
  EXPECT_FALSE(hands.sustain);
  // The mirrored events, all at offset 0: 62 on and the pedal down, then
  // the pedal up, 62 off and 60 on; pedals travel on the keys channel.
  const std::vector<InsertEvent> expected = {insert_event(0, 7, InsertEventKind::NoteOn, 62, 90),
                                             insert_event(0, 7, InsertEventKind::Sustain, 1, 0),
                                             insert_event(0, 7, InsertEventKind::Sustain, 0, 0),
                                             insert_event(0, 7, InsertEventKind::NoteOff, 62, 0),
                                             insert_event(0, 7, InsertEventKind::NoteOn, 60, 90)};
  EXPECT_EQ(std::vector<InsertEvent>(events.used().begin(), events.used().end()), expected);
}

TEST(Hands, StopEndsEverythingWithThePedalUpThenStopsTheInstrument) {
  PreparedScore score = finished(InstrumentKind::Keys, {note_at(60, 0, 960), note_at(64, 0, 960)},
                                 {{EntryKind::PedalDown, 0, 0}});
  Hands hands;
  RecordingVoice voice(InstrumentKind::Keys, 48000);
  // Only the entries at tick 0 are dispatched, which leaves both notes and the pedal held; the
  // offs at 960 would empty the slots.
  for (const ScoreEntry& e : score.entries) {
    if (e.tick == 0) dispatch_score_entry(hands, voice, score, e, 0, nullptr);
  }
  voice.calls.clear();
  stop_hands(hands, voice, StopMode::HostJump, 0, nullptr);
  // The pedal is lifted before the offs for the same reason as in a chase, and the instrument's
  // own stop comes last, once the hands are empty.
  const std::vector<VoiceCall> expected = {
      {Kind::Sustain, 0, false}, {Kind::Off, 60}, {Kind::Off, 64}, {Kind::Stop, 0, true}};
  EXPECT_EQ(voice.calls, expected);
  for (const HandSlot& slot : hands.slots) EXPECT_FALSE(slot.occupied());
}

TEST(Hands, ResendAndBroadcastCarryThePedalAndHeldNotes) {
  PreparedScore score = finished(InstrumentKind::Guitar, {note_at(52, 0, 960, 1), note_at(59, 0, 960, 4)});
  Hands hands;
  RecordingVoice voice(InstrumentKind::Guitar, 48000);
  for (const ScoreNote& n : score.notes) start_hand_note(hands, voice, score, n, 0, nullptr);
  // The pedal is set after the notes were struck, yet it comes first in what is repeated below:
  // the order follows the held state and not the history.
  set_hands_sustain(hands, voice, true, 0, nullptr);

  InsertEvents events;
  // Writes to the event list alone and leaves the hands as they are, since the broadcast below
  // still finds the pedal and both notes.
  resend_held_notes(hands, events);
  ASSERT_EQ(events.count, 3u);
  EXPECT_EQ(events.events[0], (insert_event(0, 7, InsertEventKind::Sustain, 1, 0)));
  // Strings 1 and 4 go out on channels 2 and 5, one above the string number, while the pedal uses
  // channel 7.
  EXPECT_EQ(events.events[1], (insert_event(0, 2, InsertEventKind::NoteOn, 52, 90)));
  EXPECT_EQ(events.events[2], (insert_event(0, 5, InsertEventKind::NoteOn, 59, 90)));

  RecordingVoice fresh(InstrumentKind::Guitar, 48000);
  // Despite its name it also strikes the held notes, so a fresh voice takes over the whole state.
  broadcast_sustain_to_parts(hands, fresh);
  const std::vector<VoiceCall> expected = {{Kind::Sustain, 0, true}, {Kind::On, 52}, {Kind::On, 59}};
  EXPECT_EQ(fresh.calls, expected);

  RecordingVoice kit(InstrumentKind::Drums, 48000);
  // The same hands send nothing to a drum voice, not even the pedal.
  broadcast_sustain_to_parts(hands, kit);
  EXPECT_TRUE(kit.calls.empty());
}

}  // namespace
}  // namespace velloran::player
