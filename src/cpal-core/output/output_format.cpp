/*
 * Settles which device, format and buffer size the output opens with. A device that can't be found
 * or read is an error, whereas a rate that can't be met falls back to the device's default.
 * Callers must therefore take the rate from the returned configuration, not from their request.
 */
#include "cpal-core/output/output_format.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

namespace velloran::cpal {

base::Result<OutputDevice, AudioStartError> find_output_device(const std::optional<std::string>& name) {
  if (!name) {
    std::optional<OutputDevice> device = default_output_device();
    if (!device) return base::unexpected(AudioStartError::device("no default output device available"));
    return *device;
  }
  SilentAlsaErrors quiet;
  auto devices = output_devices();
  if (!devices) {
    return base::unexpected(
        AudioStartError::device(fmt::format("could not enumerate output devices: {}", devices.error())));
  }
  std::vector<std::string> seen;
  for (const OutputDevice& device : *devices) {
    auto configs = supported_output_configs(device);
    // A device without a readable configuration is passed over even if its name matches, and is
    // then reported as not found.
    if (!configs || configs->empty()) continue;
    if (device.name == *name) return device;
    // Keeps the error text short by listing at most eight names.
    if (seen.size() < 8) seen.push_back(device.name);
  }
  if (seen.empty()) return base::unexpected(AudioStartError::device(fmt::format("output device not found: {}", *name)));
  return base::unexpected(AudioStartError::device(
      fmt::format("output device not found: {}; available output devices: {}", *name, fmt::join(seen, ", "))));
}

base::Result<StreamConfig, AudioStartError> choose_output_format(const OutputDevice& device,
                                                                 std::optional<std::uint32_t> sample_rate) {
  auto fallback = default_output_config(device);
  if (!fallback) {
    return base::unexpected(
        AudioStartError::device(fmt::format("could not read the default output format: {}", fallback.error())));
  }
  const StreamConfig& default_config = *fallback;
  if (!sample_rate || *sample_rate == default_config.sample_rate) return default_config;
  auto configs = supported_output_configs(device);
  if (!configs) return default_config;
  const SupportedOutputConfig* first = nullptr;
  for (const SupportedOutputConfig& c : *configs) {
    if (c.min_sample_rate > *sample_rate || *sample_rate > c.max_sample_rate) continue;
    // With a stereo default at 48000 Hz and 44100 asked, a stereo range of the same format holding
    // 44100 wins at once, even after an earlier mono range.
    if (c.channels == default_config.channels && c.format == default_config.format) {
      return StreamConfig{default_config.channels, *sample_rate, c.buffer_size, default_config.format};
    }
    // Points into configs, which outlives its use below.
    if (first == nullptr) first = &c;
  }
  if (first != nullptr) return StreamConfig{first->channels, *sample_rate, first->buffer_size, first->format};
  return default_config;
}

std::uint32_t effective_buffer_frames(std::uint32_t requested, const std::optional<BufferSizeRange>& device_range) {
  std::uint32_t frames = requested == 0 ? 512 : std::clamp<std::uint32_t>(requested, 16, 16384);
  if (device_range) {
    // Sorts the bounds in case the device reports them reversed, and keeps the lower one at 1 or
    // more.
    std::uint32_t hi = std::max(device_range->min, device_range->max);
    std::uint32_t lo = std::max<std::uint32_t>(std::min(device_range->min, device_range->max), 1);
    // An upper bound of 0 leaves the range unused. Otherwise the device has the last word, even
    // below 16: a request of 256 becomes 512 for a range of 512 to 4096, and 8 for a range of 1 to
    // 8.
    if (hi != 0) frames = frames < lo ? lo : std::min(frames, hi);
  }
  return frames;
}

}  // namespace velloran::cpal
