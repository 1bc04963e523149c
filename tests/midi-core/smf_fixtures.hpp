#pragma once

// Takes for the export tests: band-like parts with notes and controllers
// spread over several tracks.

#include <cstdint>
#include <vector>

#include <fmt/format.h>

#include "midi-core/files/write/smf_export.hpp"

namespace velloran::midi {

struct SmfTestExport {
  SmfHeader header;
  std::vector<SmfTrack> tracks;
  std::vector<SmfControl> controls;
};

// About `events` channel events over `track_count` tracks. Each track is a
// monophonic line (a note may end on the tick the next one starts, often on
// the same key), so a reader can pair note ons and offs unambiguously.
inline SmfTestExport make_pseudo_random_export(std::size_t events, std::size_t track_count,
                                               std::uint64_t seed) {
  std::uint64_t state = seed * 0x9e3779b97f4a7c15ull + 1;
  auto next = [&state](std::uint64_t bound) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return (state >> 33) % bound;
  };
  SmfTestExport take;
  take.header = {0, 652174, 480};
  take.tracks.resize(track_count);
  std::vector<std::uint64_t> cursor(track_count, 0);
  for (std::size_t t = 0; t < track_count; ++t) {
    take.tracks[t].name = fmt::format("Part {}", t);
    take.tracks[t].channel = static_cast<std::uint8_t>(t % 16);
    if (t % 3 != 1) take.tracks[t].program = static_cast<std::uint8_t>((t * 37) % 128);
  }
  std::uint8_t last_pitch = 60;
  for (std::size_t e = 0; e < events;) {
    const std::size_t t = next(track_count);
    if (next(4) == 0) {
      take.controls.push_back({t, cursor[t] + next(3) * 120, static_cast<std::uint8_t>(next(128)),
                               static_cast<std::uint8_t>(next(128))});
      e += 1;
      continue;
    }
    const std::uint64_t start = cursor[t] + (next(2) == 0 ? 0 : next(4) * 60);
    const std::uint64_t end = start + 1 + next(960);
    if (next(3) != 0) last_pitch = static_cast<std::uint8_t>(24 + next(80));
    take.tracks[t].notes.push_back(
        {start, end, last_pitch, static_cast<std::uint8_t>(1 + next(127))});
    cursor[t] = end;
    e += 2;
  }
  std::uint64_t length = 0;
  for (std::uint64_t c : cursor) length = std::max(length, c);
  for (const SmfControl& c : take.controls) length = std::max(length, c.tick);
  take.header.length_ticks = length + next(2000);
  return take;
}

}  // namespace velloran::midi
