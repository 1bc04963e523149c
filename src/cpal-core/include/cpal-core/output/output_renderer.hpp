#pragma once

// The data callback of an output stream. The renderer is built on the
// output worker and handed to whichever stream actually runs through a slot
// that the first callback takes from atomically; from then on the callback
// owns it. Each call renders planar stereo in chunks of at most the stream's
// buffer into the renderer's own buffers, then interleaves, sanitises and
// converts it into the device's buffer. Nothing here allocates or blocks.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "cpal-core/device/alsa/alsa_device.hpp"
#include "cpal-core/device/callback/buffer.hpp"
#include "cpal-core/output/clock_monitor.hpp"

namespace velloran::cpal {

// The engine side of the callback: fills left and right (equal lengths) with
// the next frames of the performance. One indirect call per chunk.
class BlockEngine {
 public:
  virtual ~BlockEngine() = default;
  virtual void render_block(std::span<float> left, std::span<float> right) = 0;
};

struct OutputRenderer {
  std::unique_ptr<BlockEngine> engine;
  std::optional<ClockMonitor> clock_monitor;
  std::vector<float> left;
  std::vector<float> right;
  std::uint64_t channels = 1;
  std::uint64_t max_chunk = 0;
};

// Buffers of `frames` zeros each, channels raised to at least 1.
OutputRenderer new_output_renderer(std::unique_ptr<BlockEngine> engine, std::optional<ClockMonitor> clock_monitor,
                                   std::uint32_t frames, std::uint16_t channels);

struct RendererSlot {
  std::optional<OutputRenderer> renderer;
  std::atomic<bool> taken{false};
};

struct OutputCallbackState {
  std::optional<OutputRenderer> renderer;
  std::shared_ptr<RendererSlot> slot;
  std::uint32_t sample_rate = 0;
};

// One call of the data callback with `samples` samples of the device's type.
template <typename T>
void fill_output_buffer(T* buffer, std::size_t samples, OutputCallbackState& state, std::uint32_t sample_rate) {
  if (!state.renderer) {
    silence_alsa_errors_on_this_thread();
    bool expected = false;
    if (state.slot && state.slot->taken.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) {
      state.renderer = std::move(state.slot->renderer);
      state.slot->renderer.reset();
    }
    if (!state.renderer) {
      fill_silence(buffer, samples);
      return;
    }
  }
  OutputRenderer& renderer = *state.renderer;
  std::size_t d = static_cast<std::size_t>(std::max<std::uint64_t>(renderer.channels, 1));
  if (renderer.clock_monitor) {
    ClockMonitor monitor = std::move(*renderer.clock_monitor);
    renderer.clock_monitor = observe_output_callback(std::move(monitor), samples / d, sample_rate);
  }
  BlockEngine* engine = renderer.engine.get();
  render_into_output(buffer, samples, std::span<float>(renderer.left), std::span<float>(renderer.right), d,
                     static_cast<std::size_t>(renderer.max_chunk), [engine](float* left, float* right, std::size_t n) {
                       if (engine != nullptr) engine->render_block({left, n}, {right, n});
                     });
}

}  // namespace velloran::cpal
