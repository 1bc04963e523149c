/*
 * Turns error values and stream status codes into text for the user. The error formatters switch
 * on the kind and read only the fields that kind fills. The status function also serves as a
 * health test: an empty result means the stream may go on, while polling the output closes it on
 * any text.
 */
#include "cpal-core/output/output_errors.hpp"

#include <fmt/format.h>

namespace velloran::cpal {

std::string fmt_audio_start_error(const AudioStartError& error) {
  switch (error.kind) {
    case AudioStartError::Kind::Device: return fmt::format("audio device error: {}", error.message);
    case AudioStartError::Kind::Stream: return fmt::format("audio stream error: {}", error.message);
    case AudioStartError::Kind::StartTimeout:
      return fmt::format("audio stream start timed out after {} ms", error.milliseconds);
  }
  // Reached only by a value outside the enumerators.
  return {};
}

std::string fmt_audio_file_error(const AudioFileError& error) {
  using Kind = AudioFileError::Kind;
  switch (error.kind) {
    case Kind::Io: return fmt::format("io error: {}", error.message);
    case Kind::Decode: return fmt::format("decode failed: {}", error.message);
    case Kind::Encode: return fmt::format("encode failed: {}", error.message);
    case Kind::UnsupportedChannelLayout: return fmt::format("unsupported channel layout: {}", error.message);
    case Kind::InvalidInput: return fmt::format("invalid input: {}", error.message);
    case Kind::LimitExceeded:
      // The message names the measured thing: "size" with 10 and 8 gives "audio size exceeds its
      // limit (10 > 8)".
      return fmt::format("audio {} exceeds its limit ({} > {})", error.message, error.actual, error.limit);
    case Kind::AllocationFailed:
      return fmt::format("audio allocation failed for {} ({} bytes requested)", error.message, error.actual);
    case Kind::BackendUnavailable: return fmt::format("backend unavailable: {}", error.message);
  }
  return {};
}

std::optional<std::string_view> describe_output_status(std::uint8_t code) {
  switch (code) {
    case kOutputRunning:
    // A pending clock check is no failure, so the stream keeps playing meanwhile.
    case kOutputClockPending: return std::nullopt;
    case kOutputDeviceGone: return "audio output device is no longer available";
    case kOutputStreamError: return "audio output backend reported a stream error";
    case kOutputNoPlaybackClock: return "audio output device is consuming samples without a playback clock";
    // Unknown codes count as failures and end the stream too.
    default: return "audio output stream reported an unknown error";
  }
}

}  // namespace velloran::cpal
