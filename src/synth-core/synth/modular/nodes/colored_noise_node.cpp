/*
 * Generates one sample per call of white noise and of the same noise after shaping. The state
 * pairs a four-word generator, seeded from the node's identity and a control, with a shaper that
 * is retuned only when the bits of its tuning controls or inputs change. Creation, a rising reset
 * input, a restart and a note start with controls[6] on all reseed the generator, so the same
 * identity and seed repeat the same white sequence.
 */
#include "synth-core/synth/modular/nodes/colored_noise_node.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "base/result.hpp"
#include "synth-core/synth/modular/runtime/performance_signals.hpp"

namespace velloran::synth {

namespace {

void check_spans(std::span<const float> controls) {
  if (controls.size() < kNoiseNodeControls) base::panic("noise node needs 8 controls");
}

float shifted(float frequency, float shift) {
  // std::clamp would pass NaN through; a NaN shift leaves the frequency NaN
  // and the shaper's sanitiser takes the default.
  const float s = shift < -192.0f ? -192.0f : (shift > 192.0f ? 192.0f : shift);
  // Twelve units of shift double the frequency, so 440 shifted by 12 gives 880. The limits above
  // keep the factor between 2^-16 and 2^16.
  return frequency * std::exp2(s / 12.0f);
}

void reseed(NoiseNodeState& state, std::span<const float> controls) {
  seed_splitmix_state(state.generator, noise_seed_word(state.identity, controls[5]));
}

// Raw bits are kept because a NaN never equals itself as a float: compared as floats, a steady NaN
// would force a retune on each sample.
std::array<std::uint32_t, 8> control_bits(std::span<const float> controls, std::span<const float> inputs) {
  std::array<std::uint32_t, 8> bits{};
  for (std::size_t i = 0; i < 4; ++i) {
    bits[i] = std::bit_cast<std::uint32_t>(controls[i + 1]);
    bits[i + 4] = std::bit_cast<std::uint32_t>(inputs[i + 1]);
  }
  return bits;
}

}  // namespace

// One step of xoshiro256++. The four words must not all be zero, or the state would stay at zero
// for good.
float next_white_noise(std::array<std::uint64_t, 4>& s) {
  const std::uint64_t result = std::rotl(s[0] + s[3], 23) + s[0];
  const std::uint64_t t = s[1] << 17;
  s[2] ^= s[0];
  s[3] ^= s[1];
  s[1] ^= s[2];
  s[0] ^= s[3];
  s[2] ^= t;
  s[3] = std::rotl(s[3], 45);
  // The top 24 bits give 0 to 16777215, which maps exactly onto -1 up to just below 1: 0 becomes
  // -1 and 8388608 becomes 0.
  return static_cast<float>(result >> 40) * 0x1p-23f - 1.0f;
}

NoiseDraw next_shaped_noise_sample(std::array<std::uint64_t, 4>& generator, NoiseShaper& shaper) {
  const float white = next_white_noise(generator);
  return {shape_noise_sample(shaper, white).narrow, white};
}

std::uint64_t noise_seed_word(std::uint32_t identity, float seed_control) {
  std::uint32_t u = 0;
  // The literal rounds to 2^32 as a float, so larger seeds saturate before a cast that would be
  // undefined. Negative and NaN seeds give 0.
  if (seed_control >= 4294967295.0f) {
    u = 4294967295u;
  } else if (seed_control > 0.0f) {
    u = static_cast<std::uint32_t>(seed_control);
  }
  // Identity 2 with seed 7.9 gives 0x0000000200000007, so nodes that share a seed but not an
  // identity get different words.
  return (static_cast<std::uint64_t>(identity) << 32) | u;
}

NoiseControls resolve_noise_node_controls(std::span<const float> controls, std::span<const float> inputs) {
  check_spans(controls);
  if (inputs.size() < kNoiseNodeInputs) base::panic("noise node needs 6 inputs");
  NoiseControls raw;
  raw.slope = controls[1] + inputs[1];
  raw.range_start = shifted(controls[2], inputs[2]);
  raw.range_end = shifted(controls[3], inputs[3]);
  raw.reference = shifted(controls[4], inputs[4]);
  return raw;
}

NoiseNodeState new_noise_node_state(std::uint8_t section_count, std::uint32_t identity,
                                    std::span<const float> controls, bool physical, float sample_rate) {
  static constexpr std::array<float, kNoiseNodeInputs> kQuiet{};
  NoiseNodeState state;
  state.identity = identity;
  reseed(state, controls);
  state.shaper = new_noise_shaper(section_count, resolve_noise_node_controls(controls, kQuiet), physical,
                                  sample_rate);
  state.reset_high = false;
  return state;
}

void process_colored_noise(NoiseNodeState& state, std::span<const float> inputs, std::span<const float> controls,
                           std::span<float> outputs) {
  if (outputs.size() < kNoiseNodeOutputs) base::panic("noise node needs 3 outputs");
  check_spans(controls);
  if (inputs.size() < kNoiseNodeInputs) base::panic("noise node needs 6 inputs");
  const std::array<std::uint32_t, 8> bits = control_bits(controls, inputs);
  if (!state.tuned.keyed || bits != state.tuned.bits) {
    retune_noise_shaper(state.shaper, resolve_noise_node_controls(controls, inputs));
    state.tuned.keyed = true;
    state.tuned.bits = bits;
  }
  const bool reset = inputs[0] >= 0.5f;
  // Only the rising edge acts. Reseeding for as long as the input is high would repeat the first
  // draw on each sample.
  if (reset && !state.reset_high) {
    reseed(state, controls);
    reset_noise_shaper(state.shaper);
  }
  state.reset_high = reset;
  const NoiseDraw draw = next_shaped_noise_sample(state.generator, state.shaper);
  // Level, input 5 and the offset shape this output alone; the other two carry the draw unscaled.
  outputs[0] = controls[0] * draw.shaped * inputs[5] + controls[7];
  outputs[1] = draw.shaped;
  outputs[2] = draw.white;
}

void restart_noise_node(NoiseNodeState& state, std::span<const float> controls) {
  static constexpr std::array<float, kNoiseNodeInputs> kQuiet{};
  retune_noise_shaper(state.shaper, resolve_noise_node_controls(controls, kQuiet));
  // The shaper was just tuned with zero inputs, so the stored key no longer describes it. Dropping
  // the key makes the next sample retune with its real inputs.
  state.tuned.keyed = false;
  reseed(state, controls);
  reset_noise_shaper(state.shaper);
  state.reset_high = false;
}

void start_noise_note(NoiseNodeState& state, std::span<const float> controls) {
  check_spans(controls);
  // The negated test also returns on NaN. With the control off, the noise runs on across notes.
  if (!(controls[6] >= 0.5f)) return;
  reseed(state, controls);
  reset_noise_shaper(state.shaper);
  state.reset_high = false;
}

void copy_noise_node_state(NoiseNodeState& destination, const NoiseNodeState& source) {
  destination.generator = source.generator;
  copy_noise_shaper(destination.shaper, source.shaper);
  destination.identity = source.identity;
  destination.reset_high = source.reset_high;
  // The key travels with the shaper it describes, so the copy neither skips a needed retune nor
  // repeats one.
  destination.tuned = source.tuned;
}

}  // namespace velloran::synth
