/*
 * Moves bass and drum events from source ticks to performed ticks, in place. Each event is looked
 * up in the clock segments, cut to the one holding its start, then given a new chord label and the
 * section and energy found at its performed start. Events that cannot be mapped are dropped and
 * the survivors keep their order. Both public overloads share one template; only the relabel step
 * differs by event type.
 */
#include "arranger-core/accompaniment/section_arrangement/event_remap.hpp"

#include <algorithm>
#include <limits>
#include <optional>

namespace velloran::arranger {

namespace {

// Energy given to events whose performed start lies in no section.
constexpr std::uint8_t kOutsideSections = 10;

struct MappedSpan {
  std::uint64_t start = 0;
  std::uint64_t length = 0;
};

std::optional<MappedSpan> map_span(std::span<const PerformedClockSegment> segments,
                                   std::uint64_t start, std::uint64_t length) {
  // Finds the first segment ending after `start`, so the segments must be sorted by source_end. An
  // event starting exactly at a segment's end belongs to a later one.
  const auto segment = std::ranges::upper_bound(segments, start, {},
                                                &PerformedClockSegment::source_end);
  if (segment == segments.end() || segment->source_start > start) return std::nullopt;
  // Without this check `start + length` below could wrap and give a false end.
  if (length > std::numeric_limits<std::uint64_t>::max() - start) return std::nullopt;
  const std::uint64_t offset = start - segment->source_start;
  if (offset > std::numeric_limits<std::uint64_t>::max() - segment->performed_start) {
    return std::nullopt;
  }
  // A segment with source 100 to 200 performed at 500 turns start 180, length 40 into start 580,
  // length 20; the part past 200 is not carried into the next segment. Only a zero length gives 0
  // here.
  const std::uint64_t kept = std::min(segment->source_end, start + length) - start;
  if (kept == 0) return std::nullopt;
  return MappedSpan{segment->performed_start + offset, kept};
}

const sequencer::SongSection* section_at(std::span<const sequencer::SongSection> sections,
                                         std::uint64_t tick) {
  // Section ends are exclusive, and the first match wins if sections overlap.
  const auto found = std::ranges::find_if(sections, [&](const sequencer::SongSection& section) {
    return section.start_tick <= tick && tick < section.end_tick;
  });
  return found == sections.end() ? nullptr : &*found;
}

std::optional<std::string> translate(const std::optional<std::string>& label,
                                     const std::map<std::string, std::string>& chord_labels) {
  if (!label) return std::nullopt;
  const auto found = chord_labels.find(*label);
  // A label without an entry is cleared, not kept under its old name.
  if (found == chord_labels.end()) return std::nullopt;
  return found->second;
}

void relabel(BassEvent& event, const std::map<std::string, std::string>& chord_labels,
             const sequencer::SongSection* section) {
  event.chord = translate(event.chord, chord_labels);
  event.section = section ? std::optional<std::string>(section->id) : std::nullopt;
  event.energy = section ? section->energy : kOutsideSections;
}

void relabel(DrumEvent& event, const std::map<std::string, std::string>& chord_labels,
             const sequencer::SongSection* section) {
  event.chord_id = translate(event.chord_id, chord_labels);
  event.section_id = section ? section->id : std::string();
  event.energy = section ? section->energy : kOutsideSections;
}

template <class Event>
void remap(std::vector<Event>& events, std::span<const PerformedClockSegment> segments,
           const std::map<std::string, std::string>& chord_labels,
           std::span<const sequencer::SongSection> sections) {
  std::size_t kept = 0;
  for (Event& event : events) {
    const auto span = map_span(segments, event.start, event.duration);
    if (!span) continue;
    event.start = span->start;
    event.duration = span->length;
    // Must follow the new start: sections are looked up by performed tick, not source tick.
    relabel(event, chord_labels, section_at(sections, event.start));
    // Closes the gaps left by dropped events; the test avoids moving an event onto itself.
    if (&events[kept] != &event) events[kept] = std::move(event);
    ++kept;
  }
  events.resize(kept);
}

}  // namespace

void remap_performed_events(std::vector<BassEvent>& events,
                            std::span<const PerformedClockSegment> segments,
                            const std::map<std::string, std::string>& chord_labels,
                            std::span<const sequencer::SongSection> sections) {
  remap(events, segments, chord_labels, sections);
}

void remap_performed_events(std::vector<DrumEvent>& events,
                            std::span<const PerformedClockSegment> segments,
                            const std::map<std::string, std::string>& chord_labels,
                            std::span<const sequencer::SongSection> sections) {
  remap(events, segments, chord_labels, sections);
}

}  // namespace velloran::arranger
