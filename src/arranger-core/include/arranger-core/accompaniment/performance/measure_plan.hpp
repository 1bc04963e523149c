#pragma once

// The chart's chords grouped by section with their times in seconds, and the
// conversions between seconds, milliseconds and ticks on the song's tempo.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sequencer-core/model/song.hpp"

namespace velloran::arranger {

struct TimedChord {
  std::string symbol;
  float start = 0.0f;  // seconds
  float end = 0.0f;

  friend bool operator==(const TimedChord&, const TimedChord&) = default;
};

struct MeasurePlanSection {
  std::size_t section_index = 0;
  std::vector<TimedChord> chords;

  friend bool operator==(const MeasurePlanSection&, const MeasurePlanSection&) = default;
};

struct MeasurePlan {
  // Sections holding at least one selected chord, in section order.
  std::vector<MeasurePlanSection> sections;
  // Selected chords that no section holds, in selection order.
  std::vector<TimedChord> unsectioned;

  friend bool operator==(const MeasurePlan&, const MeasurePlan&) = default;
};

// Each chord goes to the first section whose span holds its start; an index
// given twice is used once. Every index must lie inside the chord list.
MeasurePlan build_measure_plan(const sequencer::Song& song,
                               std::span<const std::size_t> chord_indices);

// The index must lie inside the chord list.
TimedChord chord_span_seconds(const sequencer::Song& song, std::size_t chord_index);

// Seconds on the song's tempo, f32, converted in double precision.
float ticks_to_seconds(const sequencer::Song& song, std::uint64_t ticks);

// No value for zero, negative or non-finite times; never past the song end.
std::optional<std::uint64_t> seconds_to_ticks(const sequencer::Song& song, float seconds);

// Time for the hand to shift between two frets, rounded up; nothing to shift
// when the hand holds no fret yet.
std::uint64_t ms_interval_to_ticks(const sequencer::Song& song, std::uint16_t ms_per_fret,
                                   std::optional<std::uint8_t> from_fret, std::uint8_t to_fret);

// The legacy drum path's energy class of a section energy 0..=10.
std::uint8_t section_energy_class(std::uint8_t energy);

template <class Payload>
struct TimedSection {
  std::string label;
  Payload payload;
  float start = 0.0f;  // seconds
  float end = 0.0f;
  std::uint8_t energy_class = 0;

  friend bool operator==(const TimedSection&, const TimedSection&) = default;
};

// The index must lie inside the section list.
template <class Payload>
TimedSection<Payload> time_section(const sequencer::Song& song, std::size_t section_index,
                                   Payload payload) {
  const auto& section = song.sections.at(section_index);
  return {section.label, std::move(payload), ticks_to_seconds(song, section.start_tick),
          ticks_to_seconds(song, section.end_tick), section_energy_class(section.energy)};
}

// Keeps a chord whose symbol parses; for any other, records why it is left
// out of the generation and returns false.
bool omit_unparsed_chord(std::vector<std::string>& messages, const sequencer::SongChord& chord);

}  // namespace velloran::arranger
