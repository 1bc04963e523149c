#include "player-core/stream/engine_render.hpp"

#include <cmath>

namespace velloran::player {

void apply_output_gain(OutputShared& output, std::span<float> left, std::span<float> right, float& current_gain,
                       std::uint32_t sample_rate) {
  const float rate = static_cast<float>(std::max<std::uint32_t>(sample_rate, 1));
  const float target = output.gain_target.load(std::memory_order_relaxed);
  const float step = std::min(200.0f / rate, 1.0f);
  const std::size_t n = std::min(left.size(), right.size());
  float g = current_gain;
  float block_peak = 0.0f;
  for (std::size_t i = 0; i < n; ++i) {
    g += std::clamp(target - g, -step, step);
    left[i] *= g;
    right[i] *= g;
    // Written so that a NaN sample never replaces the running maximum.
    const float a = std::fabs(left[i]);
    const float b = std::fabs(right[i]);
    if (a > block_peak) block_peak = a;
    if (b > block_peak) block_peak = b;
  }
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
