#pragma once

// ALT TIME: the written chart heard in half-time or double-time feel without
// changing how long anything lasts. Tempo and ticks are scaled together, so a
// part composed on the scaled song keeps its time in seconds and maps back.

#include <cstdint>

#include "arranger-core/accompaniment/accompaniment.hpp"
#include "arranger-core/accompaniment/alt_time_mode.hpp"
#include "arranger-core/accompaniment/generation_error.hpp"
#include "base/result.hpp"
#include "sequencer-core/model/song.hpp"

namespace velloran::arranger {

// An event's place on the written timeline.
struct AltTimeEvent {
  std::uint64_t start = 0;
  std::uint64_t length = 0;

  friend bool operator==(const AltTimeEvent&, const AltTimeEvent&) = default;
};

// Half-time 0.5, double-time 2.0, normal 1.0.
float alt_time_tempo_scale(AltTimeMode mode);

base::Result<std::uint64_t, GenerationError> scale_alt_time_tick(AltTimeMode mode,
                                                                 std::uint64_t tick);

// The song to compose on in normal time for `mode`.
base::Result<sequencer::Song, GenerationError> build_alt_time_song(AltTimeMode mode,
                                                                   const sequencer::Song& song);

// Maps one composed event back onto a written song of `written_length` ticks;
// the result always lies inside it and lasts at least one tick.
AltTimeEvent map_event_from_alt_time(AltTimeMode mode, std::uint64_t start, std::uint64_t length,
                                     std::uint64_t written_length);

// Puts a plan composed on the ALT song of `song` back onto `song` itself:
// every event mapped back, the written timeline, then validated.
base::Result<Accompaniment, GenerationError> restore_alt_time_plan(AltTimeMode mode,
                                                                   const sequencer::Song& song,
                                                                   Accompaniment plan);

}  // namespace velloran::arranger
