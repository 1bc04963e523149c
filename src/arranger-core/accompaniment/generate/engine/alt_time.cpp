/*
 * Retimes a song to half or double speed and maps a plan made on that retimed clock back onto the
 * written timeline. The way out, build_alt_time_song, is strict and fails rather than round a
 * chord or section boundary. The way back, map_event_from_alt_time, rounds and clamps instead, so
 * an event gets a place on the written clock without an error path. restore_alt_time_plan must be
 * given the written song, not the scaled one, because it takes the tempo and length from it.
 */
#include "arranger-core/accompaniment/generate/engine/alt_time.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include "arranger-core/accompaniment/band/plan_validation.hpp"

namespace velloran::arranger {
namespace {

using sequencer::Song;

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
// Doubling a tick of 2^63 or more would wrap a 64-bit value, so ticks are compared with this bound
// before they are multiplied.
constexpr std::uint64_t kDoublingLimit = std::uint64_t{1} << 63;

base::Unexpected<GenerationError> options_error(std::string text) {
  return base::unexpected(GenerationError::options(std::move(text)));
}

// Scales `tick` in place.
base::Result<void, GenerationError> scale_in_place(AltTimeMode mode, std::uint64_t& tick) {
  tick = VL_TRY(scale_alt_time_tick(mode, tick));
  return {};
}

}  // namespace

float alt_time_tempo_scale(AltTimeMode mode) {
  switch (mode) {
    case AltTimeMode::Normal: return 1.0f;
    case AltTimeMode::HalfTime: return 0.5f;
    case AltTimeMode::DoubleTime: return 2.0f;
  }
  return 1.0f;
}

base::Result<std::uint64_t, GenerationError> scale_alt_time_tick(AltTimeMode mode,
                                                                 std::uint64_t tick) {
  switch (mode) {
    case AltTimeMode::Normal: return tick;
    case AltTimeMode::HalfTime:
      if (tick % 2 != 0) {
        return options_error(
            "Half-time would lose a chord or section boundary at this tick resolution");
      }
      return tick / 2;
    case AltTimeMode::DoubleTime:
      if (tick >= kDoublingLimit) return options_error("ALT TIME timeline overflowed");
      return tick * 2;
  }
  return tick;
}

base::Result<Song, GenerationError> build_alt_time_song(AltTimeMode mode, const Song& song) {
  // Validating the input first keeps its own errors apart from those of the second validation,
  // where a failure means the scaling broke a song that had been valid.
  VL_TRY_MAP(GenerationError::from_song, sequencer::validate_song(song));
  // Only the length, chords and sections are scaled below, so meter points or playback
  // instructions would stay at their written positions.
  if (mode != AltTimeMode::Normal &&
      (!song.meter_points.empty() || !song.playback_instructions.empty())) {
    return options_error(
        "ALT TIME is unavailable for songs with meter maps or playback instructions");
  }
  Song alt = song;
  // Tempo and ticks change by the same factor, so the time in seconds stays put: at 120 BPM and
  // 480 ticks per quarter, tick 960 falls at 1 s, and double time puts it at tick 1920 at 240 BPM.
  alt.tempo_bpm *= alt_time_tempo_scale(mode);
  VL_TRY(scale_in_place(mode, alt.length_ticks));
  for (sequencer::SongChord& chord : alt.chords) {
    VL_TRY(scale_in_place(mode, chord.start_tick));
    VL_TRY(scale_in_place(mode, chord.length_ticks));
  }
  for (sequencer::SongSection& section : alt.sections) {
    VL_TRY(scale_in_place(mode, section.start_tick));
    VL_TRY(scale_in_place(mode, section.end_tick));
  }
  if (auto valid = sequencer::validate_song(alt); !valid.has_value()) {
    return options_error(fmt::format("ALT TIME is unavailable: {}", valid.error().display()));
  }
  return alt;
}

AltTimeEvent map_event_from_alt_time(AltTimeMode mode, std::uint64_t start, std::uint64_t length,
                                     std::uint64_t written_length) {
  const std::uint64_t last = written_length == 0 ? 0 : written_length - 1;
  // The end saturates at the largest tick instead of wrapping to a small one.
  const std::uint64_t end = start > kU64Max - length ? kU64Max : start + length;
  std::uint64_t mapped_start = 0;
  std::uint64_t mapped_end = 0;
  switch (mode) {
    case AltTimeMode::DoubleTime:
      // Halved, rounding up.
      mapped_start = std::min(last, start - start / 2);
      // Subtracting the half rounds up without the overflow that adding 1 first could cause. An
      // event from 5 to 7 maps to 3 to 4.
      mapped_end = end - end / 2;
      break;
    case AltTimeMode::HalfTime:
      // The limit test has to come first, since it keeps start * 2 from being evaluated where it
      // would wrap.
      mapped_start = start >= kDoublingLimit || start * 2 > last ? last : start * 2;
      mapped_end = end >= kDoublingLimit ? kU64Max : end * 2;
      break;
    case AltTimeMode::Normal:
      mapped_start = std::min(last, start);
      mapped_end = end;
      break;
  }
  mapped_end = std::min(written_length, mapped_end);
  return AltTimeEvent{
      .start = mapped_start,
      .length = mapped_end > mapped_start ? mapped_end - mapped_start : 1,
  };
}

base::Result<Accompaniment, GenerationError> restore_alt_time_plan(AltTimeMode mode,
                                                                   const Song& song,
                                                                   Accompaniment plan) {
  if (mode != AltTimeMode::Normal && plan.meter_capture.has_value()) {
    return options_error("captured chart ALT requires an explicit scaled source clock");
  }
  // Only its checks matter here: a song that has no ALT form has no plan on it.
  VL_TRY(build_alt_time_song(mode, song));
  for (BassEvent& event : plan.bass_events) {
    const AltTimeEvent mapped =
        map_event_from_alt_time(mode, event.start, event.duration, song.length_ticks);
    event.start = mapped.start;
    event.duration = mapped.length;
  }
  for (DrumEvent& event : plan.drum_events) {
    const AltTimeEvent mapped =
        map_event_from_alt_time(mode, event.start, event.duration, song.length_ticks);
    event.start = mapped.start;
    event.duration = mapped.length;
  }
  plan.tempo_bpm = song.tempo_bpm;
  plan.time_signature = song.time_signature;
  plan.ticks_per_quarter = song.ticks_per_quarter;
  plan.length_ticks = song.length_ticks;
  // Validation comes last because the events and the clock fields agree only once both have been
  // restored.
  VL_TRY(validate_accompaniment(plan));
  return plan;
}

}  // namespace velloran::arranger
