#pragma once

// Moving composed events from the composition clock onto the performed
// clock, and unwrapping keyed events.

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "arranger-core/accompaniment/generate/engine/bass_drum_records.hpp"
#include "sequencer-core/model/song.hpp"

namespace velloran::arranger {

// One stretch of the composition clock and where it is performed.
struct PerformedClockSegment {
  std::uint64_t source_start = 0;
  std::uint64_t source_end = 0;
  std::uint64_t performed_start = 0;

  friend bool operator==(const PerformedClockSegment&, const PerformedClockSegment&) = default;
};

// `segments` sorted by source end. Each event that starts inside a segment
// moves with it and is cut at the segment's end; any other is dropped. Chord
// labels are translated (untranslatable ones dropped) and every event takes
// the id and energy of the performed section it now starts in.
void remap_performed_events(std::vector<BassEvent>& events,
                            std::span<const PerformedClockSegment> segments,
                            const std::map<std::string, std::string>& chord_labels,
                            std::span<const sequencer::SongSection> sections);
void remap_performed_events(std::vector<DrumEvent>& events,
                            std::span<const PerformedClockSegment> segments,
                            const std::map<std::string, std::string>& chord_labels,
                            std::span<const sequencer::SongSection> sections);

template <class Event>
std::vector<Event> unwrap_keyed_events(std::vector<std::pair<std::string, Event>> keyed) {
  std::vector<Event> events;
  events.reserve(keyed.size());
  for (auto& [key, event] : keyed) events.push_back(std::move(event));
  return events;
}

}  // namespace velloran::arranger
