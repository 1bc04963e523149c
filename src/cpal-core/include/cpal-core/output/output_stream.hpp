#pragma once

// Opening the output stream: device, format, buffer size, the renderer and
// a stream that runs it, with a fixed buffer size first and the layer's
// default as the fallback.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "base/result.hpp"
#include "cpal-core/device/alsa/alsa_device.hpp"
#include "cpal-core/output/clock_monitor.hpp"
#include "cpal-core/output/output_config.hpp"
#include "cpal-core/output/output_errors.hpp"
#include "cpal-core/output/output_renderer.hpp"
#include "cpal-core/output/output_status.hpp"

namespace velloran::cpal {

struct OpenedOutput {
  OutputStreamInfo info;
  std::unique_ptr<OutputStream> stream;
  std::optional<ClockLink> clock_link;
};

// Builds the engine once device and rate are chosen (on the worker thread).
using PrepareRenderer = std::function<base::Result<std::unique_ptr<BlockEngine>, AudioStartError>(std::uint32_t)>;

// Builds a stream of the given format whose callback renders from `slot`
// and whose error callback writes `status`.
base::Result<std::unique_ptr<OutputStream>, AudioStartError> build_output_stream_for_format(
    const OutputDevice& device, std::uint16_t channels, std::uint32_t sample_rate, RequestedBufferSize buffer,
    SampleFormat format, std::shared_ptr<RendererSlot> slot, std::shared_ptr<OutputStatus> status);

// Opens and starts the stream; `prepare` builds the engine for the chosen rate.
base::Result<OpenedOutput, AudioStartError> open_output_stream(const OutputConfig& config,
                                                               const PrepareRenderer& prepare,
                                                               std::shared_ptr<OutputStatus> status);

}  // namespace velloran::cpal
