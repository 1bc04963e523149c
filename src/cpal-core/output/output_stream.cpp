/*
 * Opens a playback stream on an output device and starts it. Opening settles the device and sample
 * format first, then has the caller's engine prepared for the rate that was chosen. The resulting
 * renderer goes into a shared slot, from which the stream's callback fills each buffer. If the
 * stream cannot be built with the wanted buffer size, the same renderer is tried again with the
 * device's default. Errors after the start reach the owner through the shared status code.
 */
#include "cpal-core/output/output_stream.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <utility>

#include "cpal-core/output/output_format.hpp"

namespace velloran::cpal {
namespace {

// T must be the C++ type that matches format, because the callback casts the device's untyped
// buffer to T. The switch in build_output_stream_for_format is what keeps the two in step.
template <typename T>
base::Result<std::unique_ptr<OutputStream>, AudioStartError> build_typed(
    const OutputDevice& device, std::uint16_t channels, std::uint32_t sample_rate, RequestedBufferSize buffer,
    SampleFormat format, std::shared_ptr<RendererSlot> slot, std::shared_ptr<OutputStatus> status) {
  // The callback holds this state by shared pointer, so the state and its slot live as long as the
  // callback does, even after this function returns.
  auto state = std::make_shared<OutputCallbackState>();
  state->slot = std::move(slot);
  state->sample_rate = sample_rate;
  auto stream = build_output_stream(
      device, channels, sample_rate, buffer, format,
      [state](void* out, std::size_t samples) {
        fill_output_buffer(static_cast<T*>(out), samples, *state, state->sample_rate);
      },
      [status](const StreamError& error) { on_output_stream_error(*status, error); });
  if (!stream) return base::unexpected(AudioStartError::stream(std::move(stream).error()));
  return std::move(*stream);
}

}  // namespace

std::shared_ptr<OutputStatus> new_output_status(bool realtime) {
  auto status = std::make_shared<OutputStatus>();
  // A realtime stream stays pending until keep_output_alive has a clock verdict. Other streams
  // have no such wait and count as running from the start.
  status->code.store(realtime ? kOutputClockPending : kOutputRunning);
  return status;
}

void on_output_stream_error(OutputStatus& status, const StreamError& error) {
  // The store is unconditional, so an error also replaces the pending code. The later switch from
  // pending to running then fails and leaves the error visible.
  status.code.store(error.kind == StreamErrorKind::DeviceNotAvailable ? kOutputDeviceGone : kOutputStreamError);
}

OutputRenderer new_output_renderer(std::unique_ptr<BlockEngine> engine, std::optional<ClockMonitor> clock_monitor,
                                   std::uint32_t frames, std::uint16_t channels) {
  OutputRenderer renderer;
  renderer.engine = std::move(engine);
  renderer.clock_monitor = std::move(clock_monitor);
  // Both channel buffers get their full length here, and max_chunk records that same length. The
  // three must change together.
  renderer.left.assign(frames, 0.0f);
  renderer.right.assign(frames, 0.0f);
  // A channel count of 0 is raised to 1, as it is in the stream info.
  renderer.channels = std::max<std::uint64_t>(channels, 1);
  renderer.max_chunk = frames;
  return renderer;
}

base::Result<std::unique_ptr<OutputStream>, AudioStartError> build_output_stream_for_format(
    const OutputDevice& device, std::uint16_t channels, std::uint32_t sample_rate, RequestedBufferSize buffer,
    SampleFormat format, std::shared_ptr<RendererSlot> slot, std::shared_ptr<OutputStatus> status) {
  switch (format) {
    case SampleFormat::I8: return build_typed<std::int8_t>(device, channels, sample_rate, buffer, format, slot, status);
    case SampleFormat::I16: return build_typed<std::int16_t>(device, channels, sample_rate, buffer, format, slot, status);
    case SampleFormat::I32: return build_typed<std::int32_t>(device, channels, sample_rate, buffer, format, slot, status);
    case SampleFormat::I64: return build_typed<std::int64_t>(device, channels, sample_rate, buffer, format, slot, status);
    case SampleFormat::U8: return build_typed<std::uint8_t>(device, channels, sample_rate, buffer, format, slot, status);
    case SampleFormat::U16: return build_typed<std::uint16_t>(device, channels, sample_rate, buffer, format, slot, status);
    case SampleFormat::U32: return build_typed<std::uint32_t>(device, channels, sample_rate, buffer, format, slot, status);
    case SampleFormat::U64: return build_typed<std::uint64_t>(device, channels, sample_rate, buffer, format, slot, status);
    case SampleFormat::F32: return build_typed<float>(device, channels, sample_rate, buffer, format, slot, status);
    case SampleFormat::F64: return build_typed<double>(device, channels, sample_rate, buffer, format, slot, status);
  }
  // Reached only when format holds a value that is none of the enumerators.
  return base::unexpected(AudioStartError::stream("unknown sample format"));
}

base::Result<OpenedOutput, AudioStartError> open_output_stream(const OutputConfig& config,
                                                               const PrepareRenderer& prepare,
                                                               std::shared_ptr<OutputStatus> status) {
  OutputDevice device = VL_TRY(find_output_device(config.device_name));
  StreamConfig format = VL_TRY(choose_output_format(device, config.sample_rate));
  std::uint32_t frames = effective_buffer_frames(config.buffer_frames, format.buffer_size);
  OutputStreamInfo info{device.name, format.sample_rate, frames, std::max<std::uint16_t>(format.channels, 1)};

  // The engine needs the rate the device settled on, which may differ from the configured one, so
  // it cannot be prepared earlier. A failure here returns before a stream is built.
  std::unique_ptr<BlockEngine> engine = VL_TRY(prepare(format.sample_rate));
  auto [monitor, clock_link] = new_clock_monitor(config.realtime, info);
  auto slot = std::make_shared<RendererSlot>();
  // The slot is filled before the stream is built, so the callback finds a renderer from its first
  // run.
  slot->renderer = new_output_renderer(std::move(engine), std::move(monitor), frames, format.channels);

  // Slot and status are passed as copies because the fallback below needs them again.
  auto stream = build_output_stream_for_format(device, format.channels, format.sample_rate, frames, format.format,
                                               slot, status);
  if (!stream) {
    // An empty buffer request leaves the size to the device. The engine is not prepared a second
    // time, and the renderer and info keep the frame count worked out above.
    auto fallback = build_output_stream_for_format(device, format.channels, format.sample_rate, std::nullopt,
                                                   format.format, slot, status);
    if (!fallback) {
      // Both errors are reported, since the first one explains why the default buffer was tried at
      // all.
      return base::unexpected(AudioStartError::stream(
          fmt::format("output stream failed with fixed buffer ({}); default buffer also failed: {}",
                      fmt_audio_start_error(stream.error()), fmt_audio_start_error(fallback.error()))));
    }
    stream = std::move(fallback);
  }
  // A stream that never starts would leave the caller waiting for sound
  // that cannot come, with nothing to show why.
  if (auto started = (*stream)->play(); !started) {
    return base::unexpected(AudioStartError::stream(std::move(started).error()));
  }
  return OpenedOutput{std::move(info), std::move(*stream), std::move(clock_link)};
}

}  // namespace velloran::cpal
