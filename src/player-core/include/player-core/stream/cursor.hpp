#pragma once

// The playback cursor: walks a prepared score through one audio sub-block,
// converting ticks to frames at the current tempo, looping over the score's
// length, rendering the part between events, and relocating (stale notes
// released, the notes and pedal that the score has at the new place set)
// whenever the play position jumps: start of play, a new score, a tempo
// change or a host transport jump. Audio thread only: no allocation, no
// lock; entry frames are computed from ticks on the fly.

#include <algorithm>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <optional>
#include <span>

#include "player-core/parts/prepared_score.hpp"

namespace velloran::player {

// Kept by the render port from one sub-block to the next.
struct CursorState {
  std::optional<std::uint64_t> score_identity;  // the revision last played
  std::uint64_t position = 0;                   // frames, below the loop length after a block
  std::uint64_t entry_index = 0;
  double frames_per_quarter = 0.0;
  bool running = false;
};

struct CursorTransport {
  bool playing = false;
  std::optional<double> host_tempo;             // BPM
  std::optional<double> host_quarter_position;  // the host's play position in quarters
};

// How `stop_hands` is asked: the transport stopped, or the host jumped.
enum class StopMode : std::uint8_t { TransportStopped = 0, HostJump = 1 };

// What the cursor plays on: the part instrument with its hands. The insert
// events (a hosted plug-in's note list, or nothing) travel through to the
// hand calls unchanged.
template <class I, class Events>
concept CursorInstrument = requires(I& instrument, const PreparedScore& score, const ScoreEntry& entry,
                                    std::span<float> channel, Events* events) {
  { instrument.instrument_kind() } -> std::convertible_to<std::uint8_t>;
  { instrument.sample_rate() } -> std::convertible_to<double>;
  instrument.stop_hands(StopMode::HostJump, events);
  instrument.chase_hands(score, double{}, events);
  instrument.dispatch_score_entry(score, entry, std::size_t{}, events);
  // Renders the instrument into both slices (the stretch between events).
  instrument.render(channel, channel);
};

// round(value) as u64; NaN and negatives give 0, beyond the range the maximum.
inline std::uint64_t saturating_frames(double value) {
  const double rounded = std::round(value);
  if (!(rounded > 0.0)) return 0;
  if (rounded >= 18446744073709551616.0) return ~std::uint64_t{0};
  return static_cast<std::uint64_t>(rounded);
}

// The remainder of a by b, made non-negative.
inline double rem_euclid(double a, double b) {
  const double r = std::fmod(a, b);
  return r < 0.0 ? r + std::fabs(b) : r;
}

// The pedal state at a tick: the last change strictly before it.
bool find_score_event_at(const PreparedScore& score, double tick);
// The number of notes that have certainly ended at the tick (start + the
// longest note length at or before it).
std::size_t find_event_index(const PreparedScore& score, double tick);
// The number of entries whose frame lies below the position.
std::size_t find_entry_index(const PreparedScore& score, double frames_per_tick, std::uint64_t position);
// The shape sounding at a play position in quarters, or none.
const ScoreShape* locate_chart_position(const PreparedScore& score, double quarter_position);

template <class Events, CursorInstrument<Events> Instrument>
void run_cursor(CursorState& cursor, Instrument& instrument, const PreparedScore& score,
                std::uint64_t revision, const CursorTransport& transport, std::span<float> left,
                std::span<float> right, Events* events) {
  const std::size_t n = std::min(left.size(), right.size());
  std::fill(left.begin(), left.end(), 0.0f);
  std::fill(right.begin(), right.end(), 0.0f);
  if (n == 0) return;
  if (score.instrument_kind != static_cast<std::uint8_t>(instrument.instrument_kind())) return;

  if (!transport.playing) {
    if (cursor.running) instrument.stop_hands(StopMode::TransportStopped, events);
    cursor.running = false;
    cursor.position = 0;
    cursor.entry_index = 0;
    instrument.render(left.first(n), right.first(n));  // releases ring out
    return;
  }

  double tempo = score.tempo;
  if (transport.host_tempo && std::isfinite(*transport.host_tempo) && *transport.host_tempo >= 10.0 &&
      *transport.host_tempo <= 500.0) {
    tempo = *transport.host_tempo;
  }
  const double frames_per_quarter = static_cast<double>(instrument.sample_rate()) * 60.0 / tempo;
  const double frames_per_tick = frames_per_quarter / static_cast<double>(score.ticks_per_quarter);
  const std::uint64_t loop =
      std::max<std::uint64_t>(saturating_frames(frames_per_tick * static_cast<double>(score.length)), 1);
  const double loop_quarters = static_cast<double>(score.length) / static_cast<double>(score.ticks_per_quarter);

  auto place = [&](double quarters) {
    const double q = loop_quarters > 0.0 ? rem_euclid(quarters, loop_quarters) : 0.0;
    return saturating_frames(q * frames_per_quarter) % loop;
  };
  const double own_quarters =
      cursor.frames_per_quarter > 0.0 ? static_cast<double>(cursor.position) / cursor.frames_per_quarter : 0.0;
  const std::uint64_t own = place(own_quarters);
  std::optional<std::uint64_t> host;
  if (transport.host_quarter_position && std::isfinite(*transport.host_quarter_position)) {
    host = place(*transport.host_quarter_position);
  }

  bool relocate = !cursor.running;
  if (host) {
    const std::uint64_t d = own > *host ? own - *host : *host - own;
    if (d >= 2 && d + 1 < loop) {
      instrument.stop_hands(StopMode::HostJump, events);
      relocate = true;
    }
  }
  if (cursor.score_identity != revision || cursor.frames_per_quarter != frames_per_quarter) relocate = true;

  auto frame_of = [&](const ScoreEntry& entry) {
    return saturating_frames(static_cast<double>(entry.tick) * frames_per_tick);
  };
  if (relocate) {
    cursor.position = host ? *host : own;
    cursor.entry_index = find_entry_index(score, frames_per_tick, cursor.position);
    instrument.chase_hands(score, static_cast<double>(cursor.position) / frames_per_tick, events);
  }
  cursor.frames_per_quarter = frames_per_quarter;
  cursor.score_identity = revision;
  cursor.running = true;

  const std::size_t entry_count = score.entries.size();
  std::size_t offset = 0;
  while (offset < n) {
    while (cursor.entry_index < entry_count && frame_of(score.entries[cursor.entry_index]) <= cursor.position) {
      instrument.dispatch_score_entry(score, score.entries[cursor.entry_index], offset, events);
      ++cursor.entry_index;
    }
    if (cursor.position >= loop) {
      cursor.position = 0;
      cursor.entry_index = 0;
      continue;
    }
    const std::uint64_t next =
        cursor.entry_index < entry_count ? std::min(frame_of(score.entries[cursor.entry_index]), loop) : loop;
    const std::size_t chunk =
        static_cast<std::size_t>(std::min<std::uint64_t>(next - cursor.position, n - offset));
    instrument.render(left.subspan(offset, chunk), right.subspan(offset, chunk));
    cursor.position += chunk;
    offset += chunk;
  }
}

}  // namespace velloran::player
