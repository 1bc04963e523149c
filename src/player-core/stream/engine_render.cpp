#include "player-core/stream/engine_render.hpp"

#include <bit>
#include <cmath>
#include <cstdint>

namespace velloran::player {

void apply_output_gain(OutputShared& output, std::span<float> left, std::span<float> right, float& current_gain,
                       std::uint32_t sample_rate) {
  const float rate = static_cast<float>(std::max<std::uint32_t>(sample_rate, 1));
  const float target = output.gain_target.load(std::memory_order_relaxed);
  const float step = std::min(200.0f / rate, 1.0f);
  const std::size_t n = std::min(left.size(), right.size());
  float g = current_gain;
  if (g == target) {
    // At rest the ramp adds exactly 0 every frame: the same result without
    // the frame-to-frame dependency, so the loop vectorises.
    for (std::size_t i = 0; i < n; ++i) {
      left[i] *= g;
      right[i] *= g;
    }
  } else {
    for (std::size_t i = 0; i < n; ++i) {
      g += std::clamp(target - g, -step, step);
      left[i] *= g;
      right[i] *= g;
    }
  }
  // The magnitudes' bit patterns order as the magnitudes do and fit a
  // non-negative i32, so the peak is an integer maximum, which vectorises;
  // a NaN counts as 0 and never replaces the running maximum.
  const auto magnitude_bits = [](float sample) {
    const std::int32_t bits = std::bit_cast<std::int32_t>(sample) & 0x7FFFFFFF;
    return bits > 0x7F800000 ? 0 : bits;
  };
  std::int32_t peak_bits = 0;
  const float* l = left.data();
  const float* r = right.data();
  for (std::size_t i = 0; i < n; ++i) {
    const std::int32_t frame_bits = std::max(magnitude_bits(l[i]), magnitude_bits(r[i]));
    peak_bits = frame_bits > peak_bits ? frame_bits : peak_bits;
  }
  const float block_peak = std::bit_cast<float>(peak_bits);
  if (n > 0) current_gain = g;
  const float decay = std::exp(-static_cast<float>(left.size()) / (0.18f * rate));
  float peak = output.peak.load(std::memory_order_relaxed) * decay;
  if (block_peak > peak) peak = block_peak;
  output.peak.store(peak, std::memory_order_relaxed);
}

InstrumentSetBuilder<InstrumentSet> part_instrument_set_builder() {
  return [](InstrumentKind kind, std::uint32_t sample_rate,
            const Sound& sound) -> base::Result<std::unique_ptr<InstrumentSet>, std::string> {
    InstrumentSet set = VL_TRY(build_instrument_set(kind, sample_rate, sound));
    return std::make_unique<InstrumentSet>(std::move(set));
  };
}

template void render_port_block<InstrumentSet>(RenderPort&, const BlockTransport&, std::span<float>,
                                               std::span<float>, bool, InsertEvents*, bool);
template void render_engine_block<InstrumentSet>(OutputEngine&, std::span<float>, std::span<float>);

}  // namespace velloran::player
