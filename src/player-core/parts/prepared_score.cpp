/*
 * Turns a list of notes into the sorted timeline that playback reads. finish_score orders and
 * trims score.notes, appends their on and off entries to the entries already present, sorts the
 * whole list and derives the pedal changes from it. Because it only appends, a score that is
 * finished a second time needs strip_note_entries first, or its note entries would be doubled.
 */
#include "player-core/parts/prepared_score.hpp"

#include <algorithm>

namespace velloran::player {

void strip_note_entries(PreparedScore& score, bool pedal_downs_too) {
  std::erase_if(score.entries, [&](const ScoreEntry& e) {
    return e.kind == EntryKind::NoteOn || e.kind == EntryKind::NoteOff ||
           (pedal_downs_too && e.kind == EntryKind::PedalDown);
  });
}

base::Result<void, std::string> finish_score(PreparedScore& score) {
  std::stable_sort(score.notes.begin(), score.notes.end(), [](const ScoreNote& a, const ScoreNote& b) {
    if (a.start != b.start) return a.start < b.start;
    if (a.string != b.string) return a.string < b.string;
    return a.key < b.key;
  });

  // Walking backwards, each note is cut where the next note of its slot
  // starts: its key, or for guitar its string and key.
  const bool guitar = score.instrument_kind == 3;
  // Guitar slots begin at 128: string 2 with key 60 gives 128 + 256 + 60 = 444. Slots start out at
  // score.length, so the last note of a slot is cut at the end of the score.
  std::vector<std::uint64_t> next_start(guitar ? 128 + 6 * 128 : 128, score.length);
  for (std::size_t i = score.notes.size(); i-- > 0;) {
    ScoreNote& note = score.notes[i];
    if (note.key >= 128 || note.velocity == 0 || note.start >= score.length) {
      return base::unexpected(std::string("Invalid note on the performance clock"));
    }
    std::size_t slot = note.key;
    if (guitar) {
      if (note.string > 5) return base::unexpected(std::string("Invalid string"));
      slot = 128 + 128 * std::size_t{note.string} + note.key;
    }
    note.end = std::min(note.end, next_start[slot]);
    next_start[slot] = note.start;
  }
  // Of two notes with the same slot and start, the earlier in the order now has no length and is
  // dropped here.
  std::erase_if(score.notes, [](const ScoreNote& n) { return n.end <= n.start; });

  score.entries.reserve(score.entries.size() + 2 * score.notes.size());
  score.max_note_length = 0;
  for (std::size_t k = 0; k < score.notes.size(); ++k) {
    const ScoreNote& note = score.notes[k];
    // k indexes the trimmed notes, so they must not be reordered or erased from here on.
    score.entries.push_back({EntryKind::NoteOn, k, note.start});
    score.entries.push_back({EntryKind::NoteOff, k, note.end});
    score.max_note_length = std::max(score.max_note_length, note.end - note.start);
  }
  std::stable_sort(score.entries.begin(), score.entries.end(), [](const ScoreEntry& a, const ScoreEntry& b) {
    if (a.tick != b.tick) return a.tick < b.tick;
    // At equal ticks the numeric order of EntryKind decides.
    if (a.kind != b.kind) return a.kind < b.kind;
    if (a.kind == EntryKind::NoteOn || a.kind == EntryKind::NoteOff) return a.note < b.note;
    return false;
  });

  score.pedal_changes.clear();
  for (const ScoreEntry& entry : score.entries) {
    if (entry.kind == EntryKind::PedalUp || entry.kind == EntryKind::AllNotesOff) {
      score.pedal_changes.push_back({entry.tick, false});
    } else if (entry.kind == EntryKind::PedalDown) {
      score.pedal_changes.push_back({entry.tick, true});
    }
  }
  return {};
}

}  // namespace velloran::player
