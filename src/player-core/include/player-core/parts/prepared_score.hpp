#pragma once

// The immutable score of the player's one part, shared by reference count
// between the session, the worker's cache and the audio thread, and the
// step that finishes it: sorted, overlap-trimmed notes and the timed entry
// and pedal lists the playback cursor walks.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace velloran::player {

// One played note; also what a hand slot keeps.
struct ScoreNote {
  std::uint64_t tag = 0;   // 0 or 1 (a bass note: its fingering entry's tag); 2 marks an empty hand slot
  std::uint64_t word = 0;  // a bass note's fingering word, carried unchanged
  std::uint64_t start = 0;
  std::uint64_t end = 0;  // exclusive
  std::uint8_t fingered = 0;
  std::uint8_t fret = 0;
  std::uint8_t release_noise = 0;
  std::uint8_t release_program = 0;
  std::uint8_t key = 0;
  std::uint8_t velocity = 0;
  std::uint8_t string = 0;     // guitar string, bass string, drum key or keys hand byte
  std::uint8_t variation = 0;  // SoundFont program or drum sample variation
  friend bool operator==(const ScoreNote&, const ScoreNote&) = default;
};

// Entry kinds in the order they sort at one tick.
enum class EntryKind : std::uint64_t { PedalUp = 0, NoteOff = 1, AllNotesOff = 2, NoteOn = 3, PedalDown = 4 };

struct ScoreEntry {
  EntryKind kind = EntryKind::NoteOn;
  std::uint64_t note = 0;  // index into the notes; ignored for pedal and stop entries
  std::uint64_t tick = 0;
  friend bool operator==(const ScoreEntry&, const ScoreEntry&) = default;
};

struct PedalChange {
  std::uint64_t tick = 0;
  bool down = false;
  friend bool operator==(const PedalChange&, const PedalChange&) = default;
};

struct ScoreChord {
  std::string symbol;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  friend bool operator==(const ScoreChord&, const ScoreChord&) = default;
};

// A guitar grip over a span of the chart.
inline constexpr std::uint8_t kShapeStateOmitted = 2;
struct ScoreShape {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::array<std::uint8_t, 6> frets{};
  std::array<std::uint8_t, 6> string_states{};
  std::uint8_t state = 0;  // kShapeStateOmitted: never shown
  friend bool operator==(const ScoreShape&, const ScoreShape&) = default;
};

struct PreparedScore {
  std::vector<ScoreNote> notes;
  std::vector<ScoreEntry> entries;
  std::vector<ScoreChord> chords;
  std::vector<ScoreShape> shapes;  // in start order
  std::vector<PedalChange> pedal_changes;
  std::uint64_t length = 0;  // loop length in ticks
  std::uint64_t max_note_length = 0;
  float tempo = 120.0f;
  std::uint16_t ticks_per_quarter = 960;
  std::uint8_t instrument_kind = 0;
  friend bool operator==(const PreparedScore&, const PreparedScore&) = default;
};

using SharedScore = std::shared_ptr<const PreparedScore>;

// Sorts and trims the notes, adds their on and off entries to those already
// present and rebuilds the pedal list. Fails with "Invalid note on the
// performance clock" or, for guitar, "Invalid string".
base::Result<void, std::string> finish_score(PreparedScore& score);

// Removes the note-on and note-off entries (and, when asked, pedal-downs),
// so that the score can be finished again after its notes changed.
void strip_note_entries(PreparedScore& score, bool pedal_downs_too);

}  // namespace velloran::player
