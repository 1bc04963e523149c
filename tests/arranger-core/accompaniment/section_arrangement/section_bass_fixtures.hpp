/*
 * The builders turn a few positional arguments into complete records, so a test spells out just
 * the values it is about. Notes from `bass_note` feed `source_bass`, and a written line can then
 * be placed in the performance through `occurrence`. They share no state and check nothing, so a
 * caller must pass ticks that agree with each other.
 */
#pragma once

// Small builders for the section bass tests: notes, sources, occurrences and
// a plain 4/4 song.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "arranger-core/accompaniment/generate/engine/bass_drum_records.hpp"
#include "arranger-core/accompaniment/section_arrangement/performed_bass.hpp"
#include "sequencer-core/model/performance.hpp"
#include "sequencer-core/model/song.hpp"

namespace velloran::arranger::testing {

inline BassEvent bass_note(std::uint64_t start, std::uint64_t duration, std::uint8_t pitch,
                           BassRole role = BassRole::Root, bool required = false) {
  BassEvent event;
  // The chord id comes from the start tick: a note at 960 gets "c960", so notes at different
  // starts never share a chord, while two at one tick do.
  event.chord = fmt::format("c{}", start);
  event.section = "written";
  event.start = start;
  event.duration = duration;
  event.pitched = true;
  event.pitch = pitch;
  event.required = required;
  event.role = role;
  event.velocity = 90;
  return event;
}

inline SourceBass source_bass(std::vector<BassEvent> written,
                              BassTimbreKind technique = BassTimbreKind::Finger,
                              bool editable = true) {
  SourceBass source;
  // The copy must come before the move below, which may leave `written` empty. Both lines start
  // out equal, so any difference between them is one the test made.
  source.realized.assign(written.begin(), written.end());
  source.written = std::move(written);
  source.editable = editable;
  source.technique = technique;
  return source;
}

inline sequencer::PerformedPart occurrence(std::string step, std::string section,
                                           std::uint64_t start, std::uint16_t repetition = 0,
                                           std::uint64_t length = 3840) {
  sequencer::PerformedPart part;
  part.step_id = std::move(step);
  part.section_id = std::move(section);
  part.source_start = 0;
  // The source span starts at 0, so `length` sets the end of both spans: start 3840 with the
  // default length covers 3840 to 7680 of the performance. `repetition` moves nothing; the caller
  // passes the later start itself.
  part.source_end = length;
  part.performance_start = start;
  part.performance_end = start + length;
  part.repetition = repetition;
  return part;
}

inline sequencer::Song plain_song(std::uint64_t length, float tempo = 120.0f,
                                  std::uint16_t ticks_per_quarter = 960) {
  sequencer::Song song;
  song.title = "test";
  song.tempo_bpm = tempo;
  song.ticks_per_quarter = ticks_per_quarter;
  song.length_ticks = length;
  song.sections.push_back({.id = "all", .label = "All", .start_tick = 0, .end_tick = length});
  song.chords.push_back({.id = "c", .symbol = "C", .source = "user", .start_tick = 0,
                         .length_ticks = length});
  return song;
}

// A performed note of `source` whose canonical index is `index`, at `tick`.
inline MappedNote mapped(std::string source, std::uint64_t index, BassEvent note) {
  return MappedNote{std::move(source), index, std::move(note)};
}

}  // namespace velloran::arranger::testing
