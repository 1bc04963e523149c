/*
 * Turns a prepared score into MIDI file bytes held in memory. The instrument kind picks channel
 * and program, the notes are sorted into one track or six, and the pedal and stop entries become a
 * separate control list that refers to tracks by index. The writer gets header, tracks and
 * controls together, and its refusal comes back as the error text.
 */
#include "player-core/export/midi_export.hpp"

#include <cmath>

#include <fmt/format.h>

#include "midi-core/files/write/smf_export.hpp"
#include "player-core/document/player_document.hpp"

namespace velloran::player {

namespace {

struct TrackLayout {
  std::uint8_t channel;
  std::optional<std::uint8_t> program;
};

// Channels count from 0, so 9 is the MIDI percussion channel; drums carry no program.
TrackLayout layout_of(InstrumentKind kind) {
  switch (kind) {
    case InstrumentKind::Keys: return {7, 0};
    case InstrumentKind::Bass: return {0, 33};
    case InstrumentKind::Drums: return {9, std::nullopt};
    case InstrumentKind::Guitar: return {1, 27};
  }
  return {7, 0};
}

constexpr std::size_t kGuitarStrings = 6;

}  // namespace

// Microseconds per quarter note: 120 bpm gives 500000. A tempo of +0 divides to infinity and takes
// the upper clamp, while a negative one gives 0. The range tests come before the cast because
// converting an out-of-range double is undefined.
std::uint32_t midi_tempo_of(float tempo_bpm) {
  const double us = std::round(60000000.0 / static_cast<double>(tempo_bpm));
  if (!(us > 0.0)) return 0;
  if (us >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(us);
}

base::Result<std::vector<std::uint8_t>, std::string> export_take_midi(const PreparedScore& score,
                                                                      std::string_view track_name) {
  // Must precede the cast, since layout_of would give an unknown kind the keys layout instead of
  // an error.
  if (score.instrument_kind > 3) return base::unexpected(std::string("Invalid instrument"));
  const auto kind = static_cast<InstrumentKind>(score.instrument_kind);

  midi::SmfHeader header;
  header.length_ticks = score.length;
  header.tempo_us_per_quarter = midi_tempo_of(score.tempo);
  // A resolution beyond the file's 15 bits is refused by the writer's own
  // bounds check, as a zero resolution is.
  header.ticks_per_quarter =
      score.ticks_per_quarter > 32767 ? std::int16_t{0} : static_cast<std::int16_t>(score.ticks_per_quarter);

  const TrackLayout layout = layout_of(kind);
  std::vector<midi::SmfTrack> tracks;
  if (kind == InstrumentKind::Guitar) {
    tracks.resize(kGuitarStrings);
    for (std::size_t s = 0; s < kGuitarStrings; ++s) {
      tracks[s].name = fmt::format("{} {}", track_name, s + 1);
      // Strings 0 to 5 take channels 1 to 6, so the same key sounding on two strings keeps
      // separate note-offs.
      tracks[s].channel = static_cast<std::uint8_t>(layout.channel + s);
      tracks[s].program = layout.program;
    }
    for (const ScoreNote& note : score.notes) {
      // A finished score has strings 0..=5 only; anything else would be lost
      // from the file without a word.
      if (note.string >= kGuitarStrings) return base::unexpected(std::string("Invalid string"));
      tracks[note.string].notes.push_back({note.start, note.end, note.key, note.velocity});
    }
  } else {
    tracks.resize(1);
    tracks[0].name = std::string(track_name);
    tracks[0].channel = layout.channel;
    tracks[0].program = layout.program;
    tracks[0].notes.reserve(score.notes.size());
    for (const ScoreNote& note : score.notes) {
      tracks[0].notes.push_back({note.start, note.end, note.key, note.velocity});
    }
  }

  // Every output track carries the controller changes: a guitar's six
  // string channels all need the pedal and the stop.
  std::vector<midi::SmfControl> controls;
  for (const ScoreEntry& entry : score.entries) {
    std::uint8_t controller = 0;
    std::uint8_t value = 0;
    switch (entry.kind) {
      case EntryKind::PedalDown: controller = 64; value = 127; break;
      case EntryKind::PedalUp: controller = 64; value = 0; break;
      case EntryKind::AllNotesOff: controller = 120; value = 0; break;
      // Continues the entry loop, so other kinds add no control.
      default: continue;
    }
    for (std::size_t t = 0; t < tracks.size(); ++t) controls.push_back({t, entry.tick, controller, value});
  }

  auto bytes = midi::encode_smf(header, tracks, controls);
  if (!bytes) return base::unexpected(bytes.error().display());
  return std::move(*bytes);
}

}  // namespace velloran::player
