/*
 * Cuts single sections out of a song as songs of their own, and makes the labels that tell
 * repeated passes of a section apart. section_source_song validates, looks up, cuts and validates
 * again. The chord labels form a pair: strip_performance_chord_label undoes what
 * relabel_performance_chord adds for the same occurrence.
 */
#include "arranger-core/accompaniment/section_arrangement/section_sources.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "sequencer-core/model/song_lookup.hpp"

namespace velloran::arranger {

namespace {

// Repetitions are stored from 0 and shown from 1, so step s1 with repetition 0 gives
// "performance-chord:s1:1:". The closing colon keeps repetition 1 from matching as a prefix of 10.
std::string chord_prefix(const sequencer::PerformedPart& occurrence) {
  return fmt::format("performance-chord:{}:{}:", occurrence.step_id,
                     std::uint32_t{occurrence.repetition} + 1);
}

}  // namespace

base::Result<const sequencer::SongSection*, GenerationError> find_song_section(
    const sequencer::Song& song, std::string_view section_id) {
  const auto found = std::ranges::find(song.sections, section_id, &sequencer::SongSection::id);
  if (found == song.sections.end()) {
    return base::unexpected(
        GenerationError::song_model("section band settings refer to a missing source"));
  }
  // Points into the caller's song, so it is valid only while that song lives and its section list
  // is unchanged.
  return &*found;
}

sequencer::Song cut_song_to_section(const sequencer::Song& song,
                                    const sequencer::SongSection& section) {
  // Starts from a full copy; fields other than length, sections and chords are kept as they are.
  sequencer::Song cut = song;
  cut.length_ticks = section.end_tick - section.start_tick;
  sequencer::SongSection rebased = section;
  rebased.start_tick = 0;
  rebased.end_tick = cut.length_ticks;
  cut.sections = {std::move(rebased)};
  cut.chords.clear();
  for (const sequencer::SongChord& chord : song.chords) {
    // Chords are clipped to the section and rebased. With a section from 1440 to 3360, a chord
    // from 960 to 1920 becomes start 0, length 480. Chords that merely touch a boundary are
    // dropped.
    const std::uint64_t start = std::max(chord.start_tick, section.start_tick);
    const std::uint64_t end =
        std::min(sequencer::chord_end_tick(chord), section.end_tick);
    if (start >= end) continue;
    sequencer::SongChord clipped = chord;
    clipped.start_tick = start - section.start_tick;
    clipped.length_ticks = end - start;
    cut.chords.push_back(std::move(clipped));
  }
  return cut;
}

base::Result<sequencer::Song, GenerationError> section_source_song(const sequencer::Song& song,
                                                                   std::string_view section_id) {
  VL_TRY_MAP(GenerationError::from_song, sequencer::validate_song(song));
  const sequencer::SongSection* section = VL_TRY(find_song_section(song, section_id));
  sequencer::Song cut = cut_song_to_section(song, *section);
  // Clipping has produced new ranges, so the cut is validated on its own.
  VL_TRY_MAP(GenerationError::from_song, sequencer::validate_song(cut));
  return cut;
}

std::string performance_section_label(const sequencer::PerformedPart& occurrence) {
  return fmt::format("performance-section:{}:{}", occurrence.step_id,
                     std::uint32_t{occurrence.repetition} + 1);
}

std::string relabel_performance_chord(const sequencer::PerformedPart& occurrence,
                                      std::string_view label) {
  return chord_prefix(occurrence) + std::string(label);
}

std::string strip_performance_chord_label(const sequencer::PerformedPart& occurrence,
                                          std::string_view label) {
  const std::string prefix = chord_prefix(occurrence);
  // A label without this occurrence's prefix is returned unchanged.
  if (label.starts_with(prefix)) return std::string(label.substr(prefix.size()));
  return std::string(label);
}

}  // namespace velloran::arranger
