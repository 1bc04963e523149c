/*
 * Finds places in a finished score by binary search. The searches rely on the order finish_score
 * leaves, with entries and pedal changes sorted by tick and notes by start; shapes must be sorted
 * by start too.
 */
#include "player-core/stream/cursor.hpp"

namespace velloran::player {

// Gives the pedal state just before tick: a change at tick itself does not count yet, and before
// the first change the pedal is up.
bool find_score_event_at(const PreparedScore& score, double tick) {
  const auto after = std::partition_point(score.pedal_changes.begin(), score.pedal_changes.end(),
                                          [&](const PedalChange& c) { return static_cast<double>(c.tick) < tick; });
  return after == score.pedal_changes.begin() ? false : std::prev(after)->down;
}

// Returns the first note that may still sound. With a longest note of 480 and tick 1000, starts up
// to 520 are skipped; later notes may have ended too.
std::size_t find_event_index(const PreparedScore& score, double tick) {
  const double longest = static_cast<double>(score.max_note_length);
  const auto ended = std::partition_point(score.notes.begin(), score.notes.end(), [&](const ScoreNote& note) {
    return static_cast<double>(note.start) + longest <= tick;
  });
  return static_cast<std::size_t>(ended - score.notes.begin());
}

std::size_t find_entry_index(const PreparedScore& score, double frames_per_tick, std::uint64_t position) {
  const auto below = std::partition_point(score.entries.begin(), score.entries.end(), [&](const ScoreEntry& e) {
    return saturating_frames(static_cast<double>(e.tick) * frames_per_tick) < position;
  });
  return static_cast<std::size_t>(below - score.entries.begin());
}

const ScoreShape* locate_chart_position(const PreparedScore& score, double quarter_position) {
  if (score.ticks_per_quarter == 0) return nullptr;
  const double loop_quarters = static_cast<double>(score.length) / static_cast<double>(score.ticks_per_quarter);
  // Wraps into the loop: with 16 quarters, 18 becomes 2 and -1 becomes 15.
  const double q = loop_quarters > 0.0 ? rem_euclid(quarter_position, loop_quarters) : 0.0;
  const std::uint64_t tick = saturating_frames(std::floor(q * static_cast<double>(score.ticks_per_quarter)));
  const auto after = std::partition_point(score.shapes.begin(), score.shapes.end(),
                                          [&](const ScoreShape& s) { return s.start <= tick; });
  if (after == score.shapes.begin()) return nullptr;
  const ScoreShape& shape = *std::prev(after);
  return tick < shape.end ? &shape : nullptr;
}

}  // namespace velloran::player
