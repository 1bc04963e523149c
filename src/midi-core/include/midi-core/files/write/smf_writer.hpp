#pragma once

// A small Standard MIDI File encoder: format 1, metrical timing, running
// status. Callers decide what goes into each track; this only turns ordered
// (delta, event) lists into bytes.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/result.hpp"

namespace velloran::midi {

struct SmfNoteOn {
  std::uint8_t channel = 0;
  std::uint8_t key = 0;
  std::uint8_t velocity = 0;
  friend bool operator==(const SmfNoteOn&, const SmfNoteOn&) = default;
};

struct SmfNoteOff {
  std::uint8_t channel = 0;
  std::uint8_t key = 0;
  std::uint8_t velocity = 0;
  friend bool operator==(const SmfNoteOff&, const SmfNoteOff&) = default;
};

struct SmfControlChange {
  std::uint8_t channel = 0;
  std::uint8_t controller = 0;
  std::uint8_t value = 0;
  friend bool operator==(const SmfControlChange&, const SmfControlChange&) = default;
};

struct SmfProgramChange {
  std::uint8_t channel = 0;
  std::uint8_t program = 0;
  friend bool operator==(const SmfProgramChange&, const SmfProgramChange&) = default;
};

struct SmfTrackName {
  std::string name;
  friend bool operator==(const SmfTrackName&, const SmfTrackName&) = default;
};

struct SmfText {
  std::string text;
  friend bool operator==(const SmfText&, const SmfText&) = default;
};

struct SmfTempo {
  std::uint32_t us_per_quarter = 500000;  // 24 bits on the wire
  friend bool operator==(const SmfTempo&, const SmfTempo&) = default;
};

struct SmfEndOfTrack {
  friend bool operator==(const SmfEndOfTrack&, const SmfEndOfTrack&) = default;
};

using SmfEvent = std::variant<SmfNoteOn, SmfNoteOff, SmfControlChange, SmfProgramChange,
                              SmfTrackName, SmfText, SmfTempo, SmfEndOfTrack>;

// The largest delta a variable-length quantity can carry (28 bits).
inline constexpr std::uint32_t kSmfMaxDelta = 0x0fffffff;

struct SmfTimedEvent {
  std::uint32_t delta = 0;  // ticks since the previous event of the track
  SmfEvent event;
  friend bool operator==(const SmfTimedEvent&, const SmfTimedEvent&) = default;
};

using SmfEventList = std::vector<SmfTimedEvent>;

// How the track chunks are encoded. The bytes are the same in every mode;
// Auto goes parallel only when the file is large enough to pay for it.
enum class SmfEncoding : std::uint8_t { Auto, Serial, Parallel };

// Below this many events in all, spreading the tracks over threads costs
// more than it saves; Auto stays serial then.
inline constexpr std::size_t kSmfParallelEventThreshold = 4096;

// Writes a format 1 file with `division` ticks per quarter note. On several
// failing tracks the error of the first one in track order is returned.
base::Result<std::vector<std::uint8_t>, std::string> write_smf_format1(
    std::uint16_t division, std::span<const SmfEventList> tracks,
    SmfEncoding encoding = SmfEncoding::Auto);

// Appends `value` as a variable-length quantity; values above 28 bits are
// the caller's fault and are refused.
base::Result<void, std::string> append_smf_varlen(std::vector<std::uint8_t>& out,
                                                  std::uint32_t value);

}  // namespace velloran::midi
