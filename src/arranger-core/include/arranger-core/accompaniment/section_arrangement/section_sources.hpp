#pragma once

// The one-section songs a section arrangement composes from, and the labels
// that tie a laid-out event to the occurrence it is played in.

#include <string>
#include <string_view>

#include "arranger-core/accompaniment/generation_error.hpp"
#include "base/result.hpp"
#include "sequencer-core/model/performance.hpp"
#include "sequencer-core/model/song.hpp"
#include "sequencer-core/timing/meter_clock.hpp"

namespace velloran::arranger {

// A meter-map failure as a song-model error carrying its text.
template <class T>
base::Result<T, GenerationError> meter_error_to_generation(
    base::Result<T, sequencer::MeterMapError> result) {
  if (!result) {
    return base::unexpected(
        GenerationError::song_model(sequencer::fmt_meter_map_error(result.error())));
  }
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(result).value();
  }
}

base::Result<const sequencer::SongSection*, GenerationError> find_song_section(
    const sequencer::Song& song, std::string_view section_id);

// The song cut to the section: rebased to tick 0, its chords clipped to it.
// Meter points and instructions are copied as they are.
sequencer::Song cut_song_to_section(const sequencer::Song& song,
                                    const sequencer::SongSection& section);

// The validated song of one section of a validated song.
base::Result<sequencer::Song, GenerationError> section_source_song(const sequencer::Song& song,
                                                                   std::string_view section_id);

// "performance-section:{step}:{repetition + 1}".
std::string performance_section_label(const sequencer::PerformedPart& occurrence);

// "performance-chord:{step}:{repetition + 1}:{label}".
std::string relabel_performance_chord(const sequencer::PerformedPart& occurrence,
                                      std::string_view label);

// The chord label `relabel_performance_chord` was given for this occurrence;
// a text without that prefix comes back whole.
std::string strip_performance_chord_label(const sequencer::PerformedPart& occurrence,
                                          std::string_view label);

}  // namespace velloran::arranger
