#pragma once

// The audio device layer: output devices, their configurations and output
// streams over ALSA. A stream runs its own thread that asks the data
// callback for one period of interleaved samples at a time and writes it to
// the PCM; trouble reaches the error callback, never the caller.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/result.hpp"
#include "cpal-core/device/callback/sample_format.hpp"

namespace velloran::cpal {

struct OutputDevice {
  std::string name;  // the PCM's ALSA name, e.g. "default", "null", "hw:0,0"
};

struct BufferSizeRange {
  std::uint32_t min = 0;
  std::uint32_t max = 0;
};

// One range of configurations a device supports.
struct SupportedOutputConfig {
  std::uint16_t channels = 0;
  std::uint32_t min_sample_rate = 0;
  std::uint32_t max_sample_rate = 0;
  std::optional<BufferSizeRange> buffer_size;  // none: unknown
  SampleFormat format = SampleFormat::F32;
};

// A configuration to open a stream with.
struct StreamConfig {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::optional<BufferSizeRange> buffer_size;
  SampleFormat format = SampleFormat::F32;
};

enum class StreamErrorKind : std::uint8_t { DeviceNotAvailable, BackendSpecific };
struct StreamError {
  StreamErrorKind kind = StreamErrorKind::BackendSpecific;
  std::string description;
};

// Fills `samples` interleaved samples of the stream's format at `buffer`.
using DataCallback = std::function<void(void* buffer, std::size_t samples)>;
using ErrorCallback = std::function<void(const StreamError&)>;

// Fixed(n) asks for periods of n frames; none lets the layer choose.
using RequestedBufferSize = std::optional<std::uint32_t>;

class OutputStream {
 public:
  ~OutputStream();  // stops the thread and closes the PCM
  OutputStream(const OutputStream&) = delete;
  OutputStream& operator=(const OutputStream&) = delete;

  base::Result<void, std::string> play();
  std::uint32_t period_frames() const { return period_frames_; }

 private:
  friend base::Result<std::unique_ptr<OutputStream>, std::string> build_output_stream(
      const OutputDevice&, std::uint16_t, std::uint32_t, RequestedBufferSize, SampleFormat, DataCallback,
      ErrorCallback);
  OutputStream() = default;
  void run();

  void* pcm_ = nullptr;  // snd_pcm_t
  std::uint16_t channels_ = 0;
  std::uint32_t period_frames_ = 0;
  SampleFormat format_ = SampleFormat::F32;
  DataCallback data_;
  ErrorCallback error_;
  std::vector<std::uint8_t> buffer_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

std::optional<OutputDevice> default_output_device();
base::Result<std::vector<OutputDevice>, std::string> output_devices();
base::Result<std::vector<SupportedOutputConfig>, std::string> supported_output_configs(const OutputDevice& device);
base::Result<StreamConfig, std::string> default_output_config(const OutputDevice& device);
base::Result<std::unique_ptr<OutputStream>, std::string> build_output_stream(const OutputDevice& device,
                                                                             std::uint16_t channels,
                                                                             std::uint32_t sample_rate,
                                                                             RequestedBufferSize buffer,
                                                                             SampleFormat format, DataCallback data,
                                                                             ErrorCallback error);

// Silences the ALSA library's own error lines on the calling thread while
// alive, restoring the previous handler after.
class SilentAlsaErrors {
 public:
  SilentAlsaErrors();
  ~SilentAlsaErrors();
  SilentAlsaErrors(const SilentAlsaErrors&) = delete;
  SilentAlsaErrors& operator=(const SilentAlsaErrors&) = delete;

 private:
  void* previous_;
};
// Installs the silent handler for the calling thread for good.
void silence_alsa_errors_on_this_thread();

}  // namespace velloran::cpal
