/*
 * Checks the rules a keyboard part has to meet, at three levels. Bare notes, pedals and silences
 * are tested against a timeline length; a whole source is tested against its own chord slots; and
 * a source is compared with the song it was composed from. The note tests use literal phrases with
 * small ticks, while the source tests compose a valid source from a three-chord song and then
 * break one thing in it. Spans are half-open throughout, so one may begin on the tick where
 * another ends.
 */
#include "arranger-core/comp/keys/validation.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "arranger-core/comp/keys/harmony.hpp"
#include "arranger-core/comp/keys/phrasing.hpp"
#include "comp/keys/keys_fixtures.hpp"

namespace velloran::arranger {
namespace {

using keys_test::keys_song;

// Velocity is fixed at 80, so cases built with this helper can fail only on time, key or hand.
KeyboardNote right(std::uint64_t start, std::uint64_t end, std::uint8_t note) {
  return {start, end, note, 80, kRightHand};
}
KeyboardNote left(std::uint64_t start, std::uint64_t end, std::uint8_t note) {
  return {start, end, note, 80, kLeftHand};
}

// Limits apply to the keys a hand holds at one moment, not only to those struck together. An
// octave is 12 semitones, so 60 with 72 passes and 60 with 73 fails. In the held stretch, 60 still
// sounds when 73 comes in at 50; once it ends at 50 the same reach is fine. A sounding key may not
// be struck again, even by the other hand.
TEST(CheckKeyboardNotes, HandsHoldAtMostFiveKeysWithinAnOctave) {
  struct Case {
    std::string name;
    std::vector<KeyboardNote> notes;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"five right-hand notes together",
       {right(0, 10, 60), right(0, 10, 62), right(0, 10, 64), right(0, 10, 65), right(0, 10, 67)}, true},
      {"a sixth right-hand note",
       {right(0, 10, 60), right(0, 10, 62), right(0, 10, 64), right(0, 10, 65), right(0, 10, 67),
        right(0, 10, 69)},
       false},
      {"a sixth note in the other hand", 
       {left(0, 10, 55), right(0, 10, 60), right(0, 10, 62), right(0, 10, 64), right(0, 10, 65),
        right(0, 10, 67)},
       true},
      {"an octave in one hand", {right(0, 10, 60), right(0, 10, 72)}, true},
      {"more than an octave in one hand", {right(0, 10, 60), right(0, 10, 73)}, false},
      {"more than an octave across hands", {left(0, 10, 48), right(0, 10, 72)}, true},
      {"a held stretch", {right(0, 100, 60), right(50, 100, 73)}, false},
      {"the stretch after release", {right(0, 50, 60), right(50, 100, 73)}, true},
      {"a repeated held key", {left(0, 100, 60), right(50, 100, 60)}, false},
      {"a key struck again after release", {right(0, 50, 60), right(50, 100, 60)}, true},
  };
  for (const auto& c : cases) {
    auto checked = check_keyboard_notes(KeyboardPhrase{.notes = c.notes}, 1000);
    if (c.ok) {
      EXPECT_TRUE(checked.has_value()) << c.name << ": " << checked.error();
    } else {
      ASSERT_FALSE(checked.has_value()) << c.name;
      EXPECT_EQ(checked.error(), "Repeated active key or unplayable hand span.") << c.name;
    }
  }
}

// Order is strict by start and then key, so two notes with the same start and key are refused even
// when their ends differ. A note may not touch any tick of a silence: one ending at 501 already
// enters the silence that starts at 500.
TEST(CheckKeyboardNotes, RefusesBadUnsortedOrSilencedNotes) {
  const std::vector<KeyboardSpan> silence{{500, 600}};
  struct Case {
    std::string name;
    std::vector<KeyboardNote> notes;
  };
  const std::vector<Case> cases = {
      {"below the keyboard", {right(0, 10, 20)}},
      {"above the keyboard", {right(0, 10, 109)}},
      {"silent velocity", {{0, 10, 60, 0, kRightHand}}},
      {"loud past MIDI", {{0, 10, 60, 128, kRightHand}}},
      {"empty", {right(10, 10, 60)}},
      {"past the end", {right(990, 1001, 60)}},
      {"unsorted start", {right(10, 20, 60), right(0, 20, 64)}},
      {"unsorted note", {right(0, 20, 64), right(0, 20, 60)}},
      {"same start and note", {right(0, 20, 60), right(0, 30, 60)}},
      {"no hand", {{0, 10, 60, 80, 2}}},
      {"into a silence", {right(400, 501, 60)}},
      {"inside a silence", {right(550, 560, 60)}},
  };
  for (const auto& c : cases) {
    auto checked = check_keyboard_notes(KeyboardPhrase{.notes = c.notes, .rests = silence}, 1000);
    ASSERT_FALSE(checked.has_value()) << c.name;
    EXPECT_EQ(checked.error(), "Invalid, unsorted or silenced keyboard note.") << c.name;
  }
  // The accepted edges: keys 21 and 108, a note ending as the silence starts, one starting as it
  // ends, and an end equal to the length.
  EXPECT_TRUE(check_keyboard_notes(
                  KeyboardPhrase{.notes = {right(400, 500, 21), right(600, 1000, 108)}, .rests = silence}, 1000)
                  .has_value());
}

// Pedals may not overlap each other, and neither may silences; both must be non-empty and end
// within the length. A pedal may touch a silence at either edge but not enter it, so 400 to 501
// fails against 500 to 600 while 0 to 500 passes.
TEST(CheckKeyboardNotes, ControlsAreOrderedAndDampersStopAtSilences) {
  struct Case {
    std::string name;
    std::vector<KeyboardSpan> pedal;
    std::vector<KeyboardSpan> silences;
    std::uint64_t length;
    std::string expected;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {"touching a silence", {{0, 500}}, {{500, 600}}, 1000, ""},
      {"after a silence", {{600, 700}}, {{500, 600}}, 1000, ""},
      {"no timeline", {}, {}, 0, "Invalid keyboard performance length."},
      {"overlapping dampers", {{0, 500}, {499, 600}}, {}, 1000, "Overlapping or invalid keyboard controls."},
      {"empty damper", {{10, 10}}, {}, 1000, "Overlapping or invalid keyboard controls."},
      {"silence past the end", {}, {{900, 1001}}, 1000, "Overlapping or invalid keyboard controls."},
      {"overlapping silences", {}, {{0, 500}, {100, 200}}, 1000, "Overlapping or invalid keyboard controls."},
      {"damper over a silence", {{400, 501}}, {{500, 600}}, 1000, "Keyboard damper crosses a hard silence."},
      {"damper inside a silence", {{550, 560}}, {{500, 600}}, 1000, "Keyboard damper crosses a hard silence."},
  };
  for (const auto& c : cases) {
    auto checked = check_keyboard_notes(KeyboardPhrase{.pedal = c.pedal, .rests = c.silences}, c.length);
    // An empty expected text marks an accepted case, so a new refusal case must name its message.
    if (c.expected.empty()) {
      EXPECT_TRUE(checked.has_value()) << c.name << ": " << checked.error();
    } else {
      ASSERT_FALSE(checked.has_value()) << c.name;
      EXPECT_EQ(checked.error(), c.expected) << c.name;
    }
  }
}

TEST(CheckKeyboardNotes, BoundsEveryList) {
  KeyboardPhrase many_dampers;
  // The <= makes one span more than the limit. The length of kMaxKeyboardEvents + 1 leaves room
  // for the last span, so the count is the only thing wrong.
  for (std::uint64_t i = 0; i <= kMaxKeyboardEvents; ++i) many_dampers.pedal.push_back({i, i + 1});
  auto checked = check_keyboard_notes(many_dampers, kMaxKeyboardEvents + 1);
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error(), "Too many keyboard controls.");
  // Exactly the limit passes, which also shows that pedals may follow one another without a gap.
  many_dampers.pedal.pop_back();
  EXPECT_TRUE(check_keyboard_notes(many_dampers, kMaxKeyboardEvents + 1).has_value());

  KeyboardPhrase many_notes;
  // Each note is released on the tick where the next strikes the same key, so no key is held
  // twice. Too many notes are reported with the length message, unlike too many pedals.
  for (std::uint64_t i = 0; i <= kMaxKeyboardEvents; ++i) many_notes.notes.push_back(right(i, i + 1, 60));
  checked = check_keyboard_notes(many_notes, kMaxKeyboardEvents + 1);
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error(), "Invalid keyboard performance length.");
}

// Harmony comes first because phrasing needs the chord slots. Length, resolution and meter are
// copied from the song, so the result agrees with it until a test changes one of the two.
KeyboardSource composed_source(const sequencer::Song& song) {
  auto slots = harmonize_keyboard_source(song);
  EXPECT_TRUE(slots.has_value());
  KeyboardRequest request{.seed = 42, .intensity = 0.7f, .spread = 0.4f, .fill = 0.5f, .humanize = 0.3f,
                          .pattern = 1, .keyboard_mode = 1};
  auto phrase = phrase_keyboard_source(song, slots.value(), request);
  EXPECT_TRUE(phrase.has_value()) << phrase.error();
  return KeyboardSource{song.meter_points, slots.value(), phrase.value(), song.length_ticks,
                        song.ticks_per_quarter, song.time_signature};
}

// Slot 0 is C from 0 to 3840, slot 1 is the written rest up to 7680, and slot 2 is Am7 up to
// 11520; the cases below rely on these indexes and ticks. The song is built once and shared, so
// callers copy it before making changes.
const sequencer::Song& three_chord_song() {
  static const sequencer::Song song =
      keys_song({{"C", 0, 3840}, {"N.C.", 3840, 3840}, {"Am7", 7680, 3840}});
  return song;
}

// The baseline for the fault cases: if a composed source were refused unedited, their messages
// would prove nothing.
TEST(CheckKeyboardSource, AcceptsAComposedSource) {
  const KeyboardSource source = composed_source(three_chord_song());
  auto checked = check_keyboard_source(source);
  EXPECT_TRUE(checked.has_value()) << checked.error();
  const KeyboardSource chart = composed_source(keys_test::default_chart_song());
  checked = check_keyboard_source(chart);
  EXPECT_TRUE(checked.has_value()) << checked.error();
}

TEST(CheckKeyboardSource, NamesTheFirstFault) {
  struct Case {
    std::string name;
    std::function<void(KeyboardSource&)> change;
    std::string expected;
  };
  // Takes the first note at or after the slot's start, relying on notes being sorted by start. It
  // does not check the slot's end, so a slot without notes would give a note of a later one.
  const auto first_note_of_slot = [](KeyboardSource& s, std::size_t slot) -> KeyboardNote& {
    for (KeyboardNote& note : s.phrase.notes) {
      if (note.start >= s.slots[slot].start) return note;
    }
    return s.phrase.notes.back();
  };
  // Several edits are wrong only against the rest of the source. Starting slot 2 at 7000 runs into
  // slot 1, which ends at 7680, and the voicing 57, 60, 64, 67 spells Am7 under a C symbol. Rests
  // must match the N.C. slot exactly: moving one by a tick, dropping it or writing a chord over it
  // gives the same error.
  const std::vector<Case> cases = {
      {"coarse resolution", [](KeyboardSource& s) { s.ticks_per_quarter = 23; },
       "Invalid keyboard source length or resolution."},
      {"fine resolution", [](KeyboardSource& s) { s.ticks_per_quarter = 9601; },
       "Invalid keyboard source length or resolution."},
      {"no length", [](KeyboardSource& s) { s.length_ticks = 0; },
       "Invalid keyboard source length or resolution."},
      {"meter", [](KeyboardSource& s) { s.time_signature = {4, 3}; },
       "invalid song model: time-signature denominator 3 must be a power of two in 1..=32"},
      {"note past the source", [](KeyboardSource& s) { s.phrase.notes.back().end = s.length_ticks + 1; },
       "Invalid, unsorted or silenced keyboard note."},
      {"overlapping slots", [](KeyboardSource& s) { s.slots[2].start = 7000; },
       "Invalid keyboard chord interval."},
      {"empty slot", [](KeyboardSource& s) { s.slots[0].end = 0; }, "Invalid keyboard chord interval."},
      {"slot past the source", [](KeyboardSource& s) { s.slots[2].end = s.length_ticks + 1; },
       "Invalid keyboard chord interval."},
      {"long symbol", [](KeyboardSource& s) { s.slots[0].symbol = std::string(257, 'C'); },
       "Invalid keyboard chord interval."},
      {"rest under a chord", [](KeyboardSource& s) { s.slots[1].symbol = std::string("C"); },
       "Keyboard rest does not match written harmony."},
      {"rest moved", [](KeyboardSource& s) { s.phrase.rests[0].start += 1; },
       "Keyboard rest does not match written harmony."},
      {"missing rest", [](KeyboardSource& s) { s.phrase.rests.clear(); },
       "Keyboard rest does not match written harmony."},
      {"voicing of another chord", [](KeyboardSource& s) { s.slots[0].voicing = {57, 60, 64, 67}; },
       "Keyboard fingering does not fit its harmony."},
      {"unvoiceable symbol", [](KeyboardSource& s) { s.slots[0].symbol = "Intro"; },
       "Cannot voice Intro on the keyboard."},
      {"wrong key", [&](KeyboardSource& s) { first_note_of_slot(s, 2).note -= 1; },
       "Keyboard note outside its written grip."},
      {"silent chord",
       [](KeyboardSource& s) {
         // Removes every note from the start of Am7 on and keeps its slot, since a chord slot must
         // have at least one note.
         std::erase_if(s.phrase.notes, [](const KeyboardNote& n) { return n.start >= 7680; });
       },
       "A keyboard chord has no sounding notes."},
      {"note after the last chord",
       [](KeyboardSource& s) {
         // Shortening the last slot to 11000 opens a stretch that no slot covers. Notes that run
         // past it go first, so the one added at 11100 is the only note outside a slot.
         s.slots[2].end = 11000;
         std::erase_if(s.phrase.notes, [](const KeyboardNote& n) { return n.end > 11000; });
         s.phrase.notes.push_back(right(11100, 11200, 60));
       },
       "Unbound keyboard note or rest."},
      {"rest after the last chord",
       [](KeyboardSource& s) {
         s.slots[2].end = 11000;
         std::erase_if(s.phrase.notes, [](const KeyboardNote& n) { return n.end > 11000; });
         // Pedals past 11000 have to go too: one reaching into the new rest at 11100 would be
         // refused earlier, as a damper crossing a silence.
         std::erase_if(s.phrase.pedal, [](const KeyboardSpan& p) { return p.end > 11000; });
         s.phrase.rests.push_back({11100, 11200});
       },
       "Unbound keyboard note or rest."},
  };
  for (const auto& c : cases) {
    // Composed afresh for each case so that edits do not add up.
    KeyboardSource source = composed_source(three_chord_song());
    c.change(source);
    auto checked = check_keyboard_source(source);
    // ASSERT ends the whole test at the first case that is wrongly accepted, because reading an
    // error from a success would not be valid.
    ASSERT_FALSE(checked.has_value()) << c.name;
    EXPECT_EQ(checked.error(), c.expected) << c.name;
  }
}

// Tempo and section labels may differ, since a source holds ticks and chords only. A change of one
// tick in a chord or in the song's length is enough to break the match, and so is a different
// resolution, meter or meter point.
TEST(KeyboardSourceMatchesSong, OnlyForTheSameClockAndChords) {
  struct Case {
    std::string name;
    std::function<void(sequencer::Song&)> change;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"unchanged", [](sequencer::Song&) {}, true},
      {"another tempo and section", [](sequencer::Song& s) {
         s.tempo_bpm = 90.0f;
         s.sections[0].label = std::string("B");
       }, true},
      {"chord symbol", [](sequencer::Song& s) { (void)sequencer::set_chord_symbol(s.chords[2], "Am"); }, false},
      {"chord start", [](sequencer::Song& s) { s.chords[2].start_tick += 1; }, false},
      {"chord length", [](sequencer::Song& s) { s.chords[2].length_ticks -= 1; }, false},
      {"one chord fewer", [](sequencer::Song& s) { s.chords.pop_back(); }, false},
      {"no-chord becomes a label", [](sequencer::Song& s) { s.chords[1].kind = sequencer::ChordKind::Major; }, false},
      {"length", [](sequencer::Song& s) { s.length_ticks += 1; }, false},
      {"resolution", [](sequencer::Song& s) { s.ticks_per_quarter = 480; }, false},
      {"meter", [](sequencer::Song& s) { s.time_signature = {3, 4}; }, false},
      {"meter point",
       [](sequencer::Song& s) {
         s.schema_version = 3;
         s.meter_points.push_back({.start_tick = 3840, .meter = {3, 4}});
       },
       false},
  };
  // One source serves all the cases because only the song is changed.
  const KeyboardSource source = composed_source(three_chord_song());
  for (const auto& c : cases) {
    // A copy, so that edits do not reach the shared static song and leak into later cases.
    sequencer::Song song = three_chord_song();
    c.change(song);
    EXPECT_EQ(keyboard_source_matches_song(source, song), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace velloran::arranger
