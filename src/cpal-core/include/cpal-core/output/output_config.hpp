#pragma once

// What the caller asks of the output, and what it got.

#include <cstdint>
#include <optional>
#include <string>

namespace velloran::cpal {

struct OutputConfig {
  std::optional<std::string> device_name;  // none: the system's default
  std::optional<std::uint32_t> sample_rate;  // none: the device's default
  std::uint32_t buffer_frames = 0;           // 0: 512
  bool realtime = false;                     // clock check and real-time promotion
};

// The program's own output: the default device at its own rate, short
// buffers, real-time scheduling where the device has a clock.
inline OutputConfig application_output_config() { return {std::nullopt, std::nullopt, 256, true}; }

struct OutputStreamInfo {
  std::string device_name;
  std::uint32_t sample_rate = 0;
  std::uint32_t buffer_frames = 0;
  std::uint16_t channels = 1;  // at least 1
};

}  // namespace velloran::cpal
