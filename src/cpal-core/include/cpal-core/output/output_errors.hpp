#pragma once

// The errors of starting the output and of the audio file writer, and the
// texts of a running stream's status codes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace velloran::cpal {

struct AudioStartError {
  enum class Kind : std::uint8_t { Device, Stream, StartTimeout };
  Kind kind = Kind::Device;
  std::string message;           // Device, Stream
  std::uint64_t milliseconds = 0;  // StartTimeout

  static AudioStartError device(std::string m) { return {Kind::Device, std::move(m), 0}; }
  static AudioStartError stream(std::string m) { return {Kind::Stream, std::move(m), 0}; }
  static AudioStartError start_timeout(std::uint64_t ms) { return {Kind::StartTimeout, {}, ms}; }
  friend bool operator==(const AudioStartError&, const AudioStartError&) = default;
};
std::string fmt_audio_start_error(const AudioStartError& error);

struct AudioFileError {
  enum class Kind : std::uint8_t {
    Io,
    Decode,
    Encode,
    UnsupportedChannelLayout,
    InvalidInput,
    LimitExceeded,
    AllocationFailed,
    BackendUnavailable
  };
  Kind kind = Kind::Io;
  std::string message;  // the text, the system error's, or what / context
  std::uint64_t actual = 0;  // LimitExceeded: actual; AllocationFailed: bytes
  std::uint64_t limit = 0;
  friend bool operator==(const AudioFileError&, const AudioFileError&) = default;
};
std::string fmt_audio_file_error(const AudioFileError& error);

// Status codes of a running stream.
inline constexpr std::uint8_t kOutputRunning = 0;
inline constexpr std::uint8_t kOutputDeviceGone = 1;
inline constexpr std::uint8_t kOutputStreamError = 2;
inline constexpr std::uint8_t kOutputNoPlaybackClock = 3;
inline constexpr std::uint8_t kOutputClockPending = 4;
std::optional<std::string_view> describe_output_status(std::uint8_t code);

}  // namespace velloran::cpal
