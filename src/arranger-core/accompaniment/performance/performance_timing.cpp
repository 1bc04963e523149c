/*
 * Shifts event ticks by a seeded humanize offset without letting them leave their musical
 * surroundings. build_performance_touch prepares the humanize state once, and
 * performance_timing_map then uses it per tick, bounding the result by the chord and section
 * around the event.
 */
#include "arranger-core/accompaniment/performance/performance_timing.hpp"

#include <algorithm>

#include "base/result.hpp"
#include "sequencer-core/model/song_lookup.hpp"

namespace velloran::arranger {
namespace {

using i128 = __int128;
using u128 = unsigned __int128;

struct Window {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

}  // namespace

PerformanceTouch build_performance_touch(const sequencer::Song& song,
                                         const StyleEngineSettings& engine,
                                         const GenerationOptions& options) {
  // Switching humanize off sets the scale to zero, so the same path still builds a touch.
  const float scale = options.humanize_off ? 0.0f : engine.humanize_scale;
  auto humanize =
      rhythm::new_humanize(options.seed, song.ticks_per_quarter, options.humanize, scale);
  if (!humanize.has_value())
    base::panic("generation options and style performance controls are validated");
  return PerformanceTouch{humanize.value()};
}

std::uint64_t performance_timing_map(const sequencer::Song& song, const PerformanceTouch& touch,
                                     std::uint64_t tick) {
  const std::uint64_t quarter = song.ticks_per_quarter;
  const sequencer::TimeSignature meter = song.time_signature;
  const bool compound = meter.numerator >= 3 && meter.numerator % 3 == 0 && meter.denominator >= 8;
  // The beat test is multiplied out to avoid fractions, in 128 bits so it cannot overflow. With
  // 480 ticks per quarter, 4/4 has beats every 480 ticks and 6/8 every 720: 720 * 8 = 12 * 480.
  const u128 grid = u128{compound ? 12u : 4u} * quarter;
  const bool on_grid = grid != 0 && (u128{tick} * meter.denominator) % grid == 0;
  const bool on_quarter = quarter != 0 && tick % quarter == 0;

  Window window{0, song.length_ticks};
  bool anchored = false;
  const sequencer::SongChord* chord = nullptr;
  if (!on_grid && !on_quarter) {
    // An off-beat event on a chord's start takes that chord's window even if an earlier entry
    // overlaps it, so it cannot slip before the change.
    for (const auto& candidate : song.chords) {
      if (candidate.start_tick == tick) {
        chord = &candidate;
        break;
      }
    }
  }
  if (chord == nullptr) {
    chord = sequencer::chord_holding(song, tick);
    if (!on_grid && !on_quarter) {
      // An off-beat event that opens a section is where the section starts: it stays.
      anchored = std::any_of(song.sections.begin(), song.sections.end(),
                             [&](const sequencer::SongSection& s) { return s.start_tick == tick; });
    }
  }
  if (chord != nullptr) window = {chord->start_tick, sequencer::chord_end_tick(*chord)};
  if (const auto* section = sequencer::section_holding(song, tick)) {
    window.start = std::max(window.start, section->start_tick);
    window.end = std::min(window.end, section->end_tick);
  }
  if (window.start >= window.end) return window.start;

  std::int64_t offset = 0;
  // Windows of a sixteenth or less get no offset.
  if (!anchored && window.end - window.start > quarter / 4) {
    offset = rhythm::humanize_timing_offset(touch.humanize, tick, false);
  }
  const i128 moved = i128{tick} + offset;
  // The end is exclusive, hence the minus one.
  return static_cast<std::uint64_t>(std::clamp<i128>(moved, window.start, i128{window.end} - 1));
}

}  // namespace velloran::arranger
