/*
 * Converts between ticks, seconds and fret travel, and groups chords by section into a plan timed
 * in seconds. Conversions calculate in double, and the ones that return ticks limit large values
 * before casting, since casting a double outside the integer range is undefined. A chord index
 * outside the song is treated as a programming error and panics, while unusable times give an
 * empty or limited result.
 */
#include "arranger-core/accompaniment/performance/measure_plan.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/result.hpp"
#include "harmony-core/note/chord.hpp"

namespace velloran::arranger {

namespace {

constexpr std::uint64_t kMaxTicks = std::numeric_limits<std::uint64_t>::max();

// Compares before adding, so an end past the largest tick becomes that tick and does not wrap to a
// small one.
std::uint64_t saturating_end(std::uint64_t start, std::uint64_t length) {
  return start > kMaxTicks - length ? kMaxTicks : start + length;
}

}  // namespace

// At 120 bpm and 480 ticks per quarter, 960 ticks are 1 second. Tempo and ticks per quarter must
// both be nonzero for a finite result.
float ticks_to_seconds(const sequencer::Song& song, std::uint64_t ticks) {
  return static_cast<float>(static_cast<double>(ticks) /
                            static_cast<double>(song.ticks_per_quarter) * 60.0 /
                            static_cast<double>(song.tempo_bpm));
}

TimedChord chord_span_seconds(const sequencer::Song& song, std::size_t chord_index) {
  if (chord_index >= song.chords.size()) base::panic("measure plan chord index lies in the song");
  const auto& chord = song.chords[chord_index];
  return {chord.symbol, ticks_to_seconds(song, chord.start_tick),
          ticks_to_seconds(song, saturating_end(chord.start_tick, chord.length_ticks))};
}

MeasurePlan build_measure_plan(const sequencer::Song& song,
                               std::span<const std::size_t> chord_indices) {
  std::vector<bool> used(song.chords.size(), false);
  std::vector<std::vector<TimedChord>> by_section(song.sections.size());
  MeasurePlan plan;
  for (const std::size_t index : chord_indices) {
    if (index >= song.chords.size()) base::panic("measure plan chord index lies in the song");
    // A repeated index counts once, at its first place in the list. Chords keep the caller's order
    // inside each section, not their order in time.
    if (used[index]) continue;
    used[index] = true;
    const std::uint64_t start = song.chords[index].start_tick;
    // A section includes its start but not its end, so a chord on the border belongs to the later
    // one.
    const auto holder = std::find_if(song.sections.begin(), song.sections.end(), [&](const auto& s) {
      return s.start_tick <= start && start < s.end_tick;
    });
    TimedChord timed = chord_span_seconds(song, index);
    if (holder == song.sections.end()) {
      plan.unsectioned.push_back(std::move(timed));
    } else {
      by_section[static_cast<std::size_t>(holder - song.sections.begin())].push_back(
          std::move(timed));
    }
  }
  // Sections without chords are left out, so the stored index i is the link back to the song:
  // chords in sections 0 and 2 give two entries marked 0 and 2.
  for (std::size_t i = 0; i < by_section.size(); ++i) {
    if (!by_section[i].empty()) plan.sections.push_back({i, std::move(by_section[i])});
  }
  return plan;
}

std::optional<std::uint64_t> seconds_to_ticks(const sequencer::Song& song, float seconds) {
  if (!std::isfinite(seconds) || !(seconds > 0.0f)) return std::nullopt;
  const double ticks = std::round(static_cast<double>(seconds) *
                                  static_cast<double>(song.tempo_bpm) / 60.0 *
                                  static_cast<double>(song.ticks_per_quarter));
  // Written as a negation so that a NaN from the tempo also ends here and never reaches the cast.
  if (!(ticks < static_cast<double>(song.length_ticks))) return song.length_ticks;
  return static_cast<std::uint64_t>(ticks);
}

// Rounded up so the hand is not given less time than it needs. From fret 3 to 8 at 20 ms per fret
// is 100 ms, or 96 ticks at 120 bpm and 480 ticks per quarter. An unknown starting fret costs
// nothing.
std::uint64_t ms_interval_to_ticks(const sequencer::Song& song, std::uint16_t ms_per_fret,
                                   std::optional<std::uint8_t> from_fret, std::uint8_t to_fret) {
  if (!from_fret) return 0;
  const int frets = std::abs(static_cast<int>(to_fret) - static_cast<int>(*from_fret));
  const double ticks = std::ceil(static_cast<double>(frets) * static_cast<double>(ms_per_fret) *
                                 static_cast<double>(song.tempo_bpm) *
                                 static_cast<double>(song.ticks_per_quarter) / 60000.0);
  if (!(ticks > 0.0)) return 0;  // also a NaN tempo
  // The constant is 2^64, the first double too large for the cast.
  if (ticks >= 18446744073709551616.0) return kMaxTicks;
  return static_cast<std::uint64_t>(ticks);
}

// Folds 0 to 10 into ten classes: 0, 1 and 2 stay, 3 joins 2, and each later step drops by one, so
// 10 and above give 9.
std::uint8_t section_energy_class(std::uint8_t energy) {
  const std::uint8_t capped = std::min<std::uint8_t>(energy, 10);
  return capped <= 2 ? capped : static_cast<std::uint8_t>(capped - 1);
}

// Returns true when the symbol parses and the chord can be used; false means it is left out and a
// message has been added.
bool omit_unparsed_chord(std::vector<std::string>& messages, const sequencer::SongChord& chord) {
  if (harmony::parse_chord_symbol(chord.symbol)) return true;
  messages.push_back(fmt::format("chord {} ({}) was retained in the song but omitted from generation",
                                 chord.id, chord.symbol));
  return false;
}

}  // namespace velloran::arranger
