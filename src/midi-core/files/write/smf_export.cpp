/*
 * Turns a take (header, part tracks and a list of controls) into the bytes of a Standard MIDI
 * File. encode_smf validates first, because the later steps index by control track and subtract
 * unsigned ticks without checking again. It then groups the controls by part, builds one
 * delta-timed event list per part behind a tempo list, on one thread or several, and hands the
 * lists to write_smf_format1. Refusals come back as SmfExportError, with the writer's own message
 * kept under Encoding.
 */
#include "midi-core/files/write/smf_export.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

namespace velloran::midi {
namespace {

// At equal ticks a note off comes first so that a repeated key is released
// before it sounds again, and a controller comes before the notes it shapes.
enum class EventClass : std::uint8_t { NoteOff = 0, Controller = 1, NoteOn = 2 };

struct Timed {
  std::uint64_t tick;
  EventClass cls;
  std::uint8_t a;  // key or controller
  std::uint8_t b;  // velocity or value
};

// Deltas wider than a variable-length quantity are carried by empty text
// events in front of the event.
void push_with_delta(SmfEventList& out, std::uint64_t delta, SmfEvent event) {
  // A length of 4294967295 ticks gives 16 fillers of 268435455 and leaves 15 for the event itself.
  // The comparison is strict, so a delta of exactly 268435455 needs no filler.
  while (delta > kSmfMaxDelta) {
    out.push_back({kSmfMaxDelta, SmfText{}});
    delta -= kSmfMaxDelta;
  }
  out.push_back({static_cast<std::uint32_t>(delta), std::move(event)});
}

// A note on with velocity 0 means a release in MIDI, so velocity 0 is refused. Empty notes are
// refused too: note offs sort first at equal ticks, so the release would precede its own note on
// and the key would keep sounding.
bool note_is_valid(const SmfNote& note, std::uint64_t length_ticks) {
  return note.start_tick < note.end_tick && note.end_tick <= length_ticks && note.pitch < 128 &&
         note.velocity != 0 && note.velocity < 128;
}

}  // namespace

std::string SmfExportError::display() const {
  switch (kind) {
    case SmfExportErrorKind::InvalidExport:
      return fmt::format("invalid SMF export: {}", detail);
    case SmfExportErrorKind::SizeBounds:
      return "SMF export exceeds its supported size bounds";
    case SmfExportErrorKind::Encoding:
      return fmt::format("SMF encoding failed: {}", detail);
  }
  base::panic("SMF export error kind is one of its variants");
}

std::string fmt_smf_export_error(const SmfExportError& error) { return error.display(); }

base::Result<void, SmfExportError> validate_smf_export(const SmfHeader& header,
                                                       std::span<const SmfTrack> tracks,
                                                       std::span<const SmfControl> controls) {
  // ticks_per_quarter is signed 16 bit, so a positive value is at most 32767, which is also the
  // largest division the writer accepts.
  if (header.ticks_per_quarter <= 0 || header.tempo_us_per_quarter == 0 ||
      header.tempo_us_per_quarter > kSmfMaxTempoUsPerQuarter) {
    return base::unexpected(SmfExportError::invalid_export(kSmfTempoOrPpqReason));
  }
  if (tracks.empty() || tracks.size() > kSmfMaxTracks ||
      header.length_ticks > kSmfMaxLengthTicks || controls.size() > kSmfMaxControls) {
    return base::unexpected(SmfExportError::size_bounds());
  }
  std::size_t notes = 0;
  for (const SmfTrack& track : tracks) {
    notes += track.notes.size();
    if (notes > kSmfMaxNotes || track.name.size() > kSmfMaxTrackNameBytes) {
      return base::unexpected(SmfExportError::size_bounds());
    }
    if (track.channel > 15 || (track.program.has_value() && *track.program >= 128)) {
      return base::unexpected(SmfExportError::invalid_export(kSmfChannelOrProgramReason));
    }
    for (const SmfNote& note : track.notes) {
      if (!note_is_valid(note, header.length_ticks)) {
        return base::unexpected(SmfExportError::invalid_export(kSmfNoteReason));
      }
    }
  }
  for (const SmfControl& control : controls) {
    // A control may sit exactly on the final tick. The track check is what lets encode_smf use
    // that field as an index.
    if (control.track >= tracks.size() || control.tick > header.length_ticks ||
        control.controller >= 128 || control.value >= 128) {
      return base::unexpected(SmfExportError::invalid_export(kSmfControlReason));
    }
  }
  return {};
}

SmfEventList encode_smf_tempo_track(const SmfHeader& header) {
  SmfEventList events;
  events.push_back({0, SmfTrackName{"Tempo"}});
  events.emplace_back(0u, SmfTempo{header.tempo_us_per_quarter});
  push_with_delta(events, header.length_ticks, SmfEndOfTrack{});
  return events;
}

SmfEventList encode_smf_part_track(const SmfTrack& track, std::span<const SmfControl> controls,
                                   std::uint64_t length_ticks) {
  std::vector<Timed> timed;
  timed.reserve(track.notes.size() * 2 + controls.size());
  for (const SmfNote& note : track.notes) {
    timed.push_back({note.start_tick, EventClass::NoteOn, note.pitch, note.velocity});
    timed.push_back({note.end_tick, EventClass::NoteOff, note.pitch, 0});
  }
  for (const SmfControl& control : controls) {
    timed.push_back({control.tick, EventClass::Controller, control.controller, control.value});
  }
  // Stable, so entries with the same tick and class keep their list order, and of two values for
  // one controller at one tick the later in the list is written last. Key 60 held from 0 to 480
  // and again from 480 to 960 comes out as on, off, on, off with deltas 0, 480, 0, 480.
  std::stable_sort(timed.begin(), timed.end(), [](const Timed& x, const Timed& y) {
    if (x.tick != y.tick) return x.tick < y.tick;
    return x.cls < y.cls;
  });

  SmfEventList events;
  events.reserve(timed.size() + 3);
  events.push_back({0, SmfTrackName{track.name}});
  if (track.program.has_value()) {
    events.emplace_back(0u, SmfProgramChange{track.channel, *track.program});
  }
  const std::uint8_t ch = track.channel;
  std::uint64_t previous = 0;
  for (const Timed& t : timed) {
    SmfEvent event;
    switch (t.cls) {
      case EventClass::NoteOff:
        event = SmfNoteOff{ch, t.a, 0};
        break;
      case EventClass::Controller:
        event = SmfControlChange{ch, t.a, t.b};
        break;
      case EventClass::NoteOn:
        event = SmfNoteOn{ch, t.a, t.b};
        break;
    }
    push_with_delta(events, t.tick - previous, std::move(event));
    previous = t.tick;
  }
  // This unsigned subtraction would wrap if an event lay past length_ticks, which validation rules
  // out. It puts the end of track at the take's length even when the part falls silent earlier.
  push_with_delta(events, length_ticks - previous, SmfEndOfTrack{});
  return events;
}

base::Result<std::vector<std::uint8_t>, SmfExportError> encode_smf(
    const SmfHeader& header, std::span<const SmfTrack> tracks,
    std::span<const SmfControl> controls, SmfEncoding encoding) {
  VL_TRY(validate_smf_export(header, tracks, controls));

  std::vector<std::vector<SmfControl>> per_track(tracks.size());
  for (const SmfControl& control : controls) per_track[control.track].push_back(control);

  std::vector<SmfEventList> lists(tracks.size() + 1);
  lists[0] = encode_smf_tempo_track(header);
  auto build = [&](std::size_t i) {
    // Slot 0 is the tempo track, so part i lands in slot i + 1. Each call writes only its own slot
    // of a vector sized beforehand, so the parallel loop needs no lock.
    lists[i + 1] = encode_smf_part_track(tracks[i], per_track[i], header.length_ticks);
  };
  // Auto is settled here, so the writer receives Serial or Parallel and does not count again. Two
  // tracks with 1024 notes each give 4096 events and reach the threshold; a single track stays
  // serial.
  if (encoding == SmfEncoding::Auto) {
    std::size_t events = controls.size();
    for (const SmfTrack& t : tracks) events += t.notes.size() * 2;
    encoding = tracks.size() > 1 && events >= kSmfParallelEventThreshold ? SmfEncoding::Parallel
                                                                         : SmfEncoding::Serial;
  }
  const bool parallel = encoding == SmfEncoding::Parallel;
  if (parallel) {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, tracks.size(), 1),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                        for (std::size_t i = range.begin(); i != range.end(); ++i) build(i);
                      });
  } else {
    for (std::size_t i = 0; i < tracks.size(); ++i) build(i);
  }

  auto file = write_smf_format1(static_cast<std::uint16_t>(header.ticks_per_quarter), lists,
                                encoding);
  if (!file.has_value()) return base::unexpected(SmfExportError::encoding(file.error()));
  return std::move(file).value();
}

}  // namespace velloran::midi
