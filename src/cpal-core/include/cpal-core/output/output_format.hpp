#pragma once

// Choosing the output device, its stream format and buffer size.

#include <cstdint>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "cpal-core/device/alsa/alsa_device.hpp"
#include "cpal-core/output/output_errors.hpp"

namespace velloran::cpal {

// The system's default output device without a name; with one, the output
// device of exactly that name.
base::Result<OutputDevice, AudioStartError> find_output_device(const std::optional<std::string>& name);

// The device's default configuration, or, for another rate, the first
// supported range holding that rate (preferring the default's channels and
// format).
base::Result<StreamConfig, AudioStartError> choose_output_format(const OutputDevice& device,
                                                                 std::optional<std::uint32_t> sample_rate);

// The buffer frames a stream is opened with: 0 asks for 512; a request is
// clamped to 16..=16384 and then into the device's range when it has one.
std::uint32_t effective_buffer_frames(std::uint32_t requested, const std::optional<BufferSizeRange>& device_range);

}  // namespace velloran::cpal
