#pragma once

// The coloured and physical-Hz noise nodes: seeded xoshiro256++ white noise
// through a noise shaper. The same identity and seed give the same noise in
// every voice and every run.

#include <array>
#include <cstdint>
#include <span>

#include "synth-core/synth/noise/noise_shaper.hpp"

namespace velloran::synth {

inline constexpr std::size_t kNoiseNodeControls = 8;
// reset, slope_offset, range_start_shift, range_end_shift, reference_shift,
// amplitude (the caller gives 1 for an unwired amplitude).
inline constexpr std::size_t kNoiseNodeInputs = 6;
// audio, raw, white.
inline constexpr std::size_t kNoiseNodeOutputs = 3;

// The bits of the controls and inputs (slope, range start, range end,
// reference: controls 1 to 4, then inputs 1 to 4) the shaper was last
// retuned from by the node's step; valid once `keyed`. Retuning from the
// same bits changes nothing, so a held note skips the three exponentials.
struct NoiseControlKey {
  bool keyed = false;
  std::array<std::uint32_t, 8> bits{};
};

struct NoiseNodeState {
  std::array<std::uint64_t, 4> generator{};
  NoiseShaper shaper;
  std::uint32_t identity = 0;
  bool reset_high = false;
  NoiseControlKey tuned;
};

struct NoiseDraw {
  float shaped = 0.0f;
  float white = 0.0f;
};

// One xoshiro256++ step; the top 24 bits give a uniform value in [-1, 1).
float next_white_noise(std::array<std::uint64_t, 4>& generator);
NoiseDraw next_shaped_noise_sample(std::array<std::uint64_t, 4>& generator, NoiseShaper& shaper);

// (identity << 32) | the seed control truncated and saturated to 32 bits.
std::uint64_t noise_seed_word(std::uint32_t identity, float seed_control);

NoiseControls resolve_noise_node_controls(std::span<const float> controls, std::span<const float> inputs);

NoiseNodeState new_noise_node_state(std::uint8_t section_count, std::uint32_t identity,
                                    std::span<const float> controls, bool physical, float sample_rate);
void process_colored_noise(NoiseNodeState& state, std::span<const float> inputs, std::span<const float> controls,
                           std::span<float> outputs);
void restart_noise_node(NoiseNodeState& state, std::span<const float> controls);
// Note start: restarts the history only when "Restart history on note" is set.
void start_noise_note(NoiseNodeState& state, std::span<const float> controls);
void copy_noise_node_state(NoiseNodeState& destination, const NoiseNodeState& source);

}  // namespace velloran::synth
