#pragma once

// Export of a take as a Standard MIDI File: a conductor track "Tempo", then
// one track per part with its name, program, notes and controller changes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "midi-core/files/write/smf_writer.hpp"

namespace velloran::midi {

inline constexpr std::uint64_t kSmfMaxLengthTicks = 4294967295;
inline constexpr std::uint32_t kSmfMaxTempoUsPerQuarter = 0xffffff;
inline constexpr std::size_t kSmfMaxTracks = 128;
inline constexpr std::size_t kSmfMaxNotes = 262144;
inline constexpr std::size_t kSmfMaxControls = 262144;
inline constexpr std::size_t kSmfMaxTrackNameBytes = 1024;

struct SmfHeader {
  std::uint64_t length_ticks = 0;
  std::uint32_t tempo_us_per_quarter = 500000;
  std::int16_t ticks_per_quarter = 960;
  friend bool operator==(const SmfHeader&, const SmfHeader&) = default;
};

struct SmfNote {
  std::uint64_t start_tick = 0;
  std::uint64_t end_tick = 0;
  std::uint8_t pitch = 0;
  std::uint8_t velocity = 0;
  friend bool operator==(const SmfNote&, const SmfNote&) = default;
};

struct SmfTrack {
  std::string name;
  std::vector<SmfNote> notes;
  std::optional<std::uint8_t> program;  // absent: no program change (drums)
  std::uint8_t channel = 0;
  friend bool operator==(const SmfTrack&, const SmfTrack&) = default;
};

struct SmfControl {
  std::size_t track = 0;  // index into the track list
  std::uint64_t tick = 0;
  std::uint8_t controller = 0;
  std::uint8_t value = 0;
  friend bool operator==(const SmfControl&, const SmfControl&) = default;
};

enum class SmfExportErrorKind : std::uint8_t { InvalidExport, SizeBounds, Encoding };

inline constexpr std::string_view kSmfTempoOrPpqReason = "tempo or PPQ outside SMF bounds";
inline constexpr std::string_view kSmfChannelOrProgramReason =
    "channel or program outside MIDI bounds";
inline constexpr std::string_view kSmfNoteReason = "invalid note pitch, velocity or tick interval";
inline constexpr std::string_view kSmfControlReason =
    "invalid control track, tick, controller or value";

struct SmfExportError {
  SmfExportErrorKind kind = SmfExportErrorKind::InvalidExport;
  std::string detail;  // the reason (InvalidExport) or the writer's text (Encoding)

  static SmfExportError invalid_export(std::string_view reason) {
    return {SmfExportErrorKind::InvalidExport, std::string(reason)};
  }
  static SmfExportError size_bounds() { return {SmfExportErrorKind::SizeBounds, {}}; }
  static SmfExportError encoding(std::string text) {
    return {SmfExportErrorKind::Encoding, std::move(text)};
  }

  std::string display() const;
  friend bool operator==(const SmfExportError&, const SmfExportError&) = default;
};

std::string fmt_smf_export_error(const SmfExportError& error);

base::Result<void, SmfExportError> validate_smf_export(const SmfHeader& header,
                                                       std::span<const SmfTrack> tracks,
                                                       std::span<const SmfControl> controls);

// The conductor track: its name "Tempo", the tempo, and its end at the take's
// length.
SmfEventList encode_smf_tempo_track(const SmfHeader& header);

// One part track. `controls` are the controller events of this track, in
// their list order (their `track` field is not looked at). Expects a
// validated export.
SmfEventList encode_smf_part_track(const SmfTrack& track, std::span<const SmfControl> controls,
                                   std::uint64_t length_ticks);

// The file's bytes. `encoding` only chooses how the chunks are built; the
// bytes are the same either way.
base::Result<std::vector<std::uint8_t>, SmfExportError> encode_smf(
    const SmfHeader& header, std::span<const SmfTrack> tracks,
    std::span<const SmfControl> controls, SmfEncoding encoding = SmfEncoding::Auto);

}  // namespace velloran::midi
