/*
 * Adapts flat spans of port and control values to the trigger delay bank and back.
 * new_trigger_delay fixes the channel count and records which ports are wired;
 * process_trigger_delay then sanitises only the channel records whose bits changed, steps the bank
 * once and spreads its results over the outputs. Inputs hold two shared values then three per
 * channel, controls two then six, outputs two then three.
 */
#include "synth-core/synth/modular/nodes/trigger_delay/trigger_delay_node.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "base/result.hpp"

namespace velloran::synth {

// Clamping comes before the cast because converting an out-of-range float to an integer is
// undefined. The cast truncates, so 2.9 gives 2 and 0.9 gives 0; 7 and NaN both give 1.
std::uint8_t trigger_mode_code(float control) {
  const float c = std::isfinite(control) ? std::clamp(control, 0.0f, 255.0f) : 1.0f;
  const auto code = static_cast<std::uint8_t>(c);
  return (code == 0 || code == 2) ? code : 1;
}

TriggerDelay new_trigger_delay(std::size_t channel_count, std::span<const bool> wired, float sample_rate) {
  if (channel_count > kTriggerChannels) base::panic("trigger delay has at most 32 channels");
  TriggerDelay node;
  node.bank = new_trigger_delay_bank(static_cast<std::uint8_t>(channel_count), sample_rate);
  node.channel_count = channel_count;
  const auto is_wired = [&](std::size_t port) { return port < wired.size() && wired[port]; };
  node.reset_wired = is_wired(0);
  // Channel c's trigger port is 2 + 3c, so the second channel looks at port 5; a port past the end
  // of `wired` counts as unwired.
  for (std::size_t c = 0; c < std::min(channel_count, kTriggerChannels); ++c) node.trigger_wired[c] = is_wired(2 + 3 * c);
  return node;
}

void process_trigger_delay(TriggerDelay& node, std::span<const float> inputs, std::span<const float> controls,
                           std::span<float> outputs) {
  const std::size_t count = std::max<std::size_t>(node.channel_count, 1);
  if (inputs.size() < 2 + 3 * count || controls.size() < 2 || outputs.size() < 2) {
    base::panic("trigger delay spans cover its ports");
  }
  TriggerBankInputs in;
  in.reset_wired = node.reset_wired;
  in.reset = node.reset_wired ? inputs[0] : 0.0f;
  in.enable = inputs[1] >= 0.5f;
  // An incomplete trailing record is ignored: 15 controls give (15 - 2) / 6 = 2 records.
  const std::size_t records = std::min((controls.size() - 2) / 6, node.channel_count);
  for (std::size_t c = 0; c < records; ++c) {
    std::array<std::uint32_t, 6> bits;
    for (std::size_t i = 0; i < bits.size(); ++i) bits[i] = std::bit_cast<std::uint32_t>(controls[2 + 6 * c + i]);
    const std::uint32_t mask = std::uint32_t{1} << c;
    // Bits are compared so that an unchanged NaN still matches. The seen bit makes a channel's
    // first record go through even if it equals the initial cache.
    if ((node.controls_seen & mask) != 0 && bits == node.control_bits[c]) continue;
    node.controls_seen |= mask;
    node.control_bits[c] = bits;
    TriggerChannelControls raw;
    raw.delay_ms = controls[2 + 6 * c];
    raw.width_ms = controls[3 + 6 * c];
    raw.threshold = controls[4 + 6 * c];
    raw.hysteresis = controls[5 + 6 * c];
    raw.busy_policy = trigger_mode_code(controls[6 + 6 * c]);
    raw.level = controls[7 + 6 * c];
    node.controls[c] = sanitize_trigger_channel_controls(raw);
  }
  for (std::size_t c = 0; c < count; ++c) {
    // Channel 1's unwired input carries the voice gate; other unwired
    // channels are driven by the coupling alone.
    in.trigger_wired[c] = c == 0 || node.trigger_wired[c];
    in.trigger[c] = in.trigger_wired[c] ? inputs[2 + 3 * c] : 0.0f;
    in.delay_offset[c] = inputs[3 + 3 * c];
    in.width_offset[c] = inputs[4 + 3 * c];
  }
  TriggerBankOutputs out;
  // Records past the node's channels keep their defaults, which need no sanitising.
  step_trigger_delay_bank_sanitized(node.bank, out, node.controls, trigger_mode_code(controls[0]), in);
  outputs[0] = out.any_busy ? 1.0f : 0.0f;
  outputs[1] = out.any_event ? 1.0f : 0.0f;
  // Channels without room for all three outputs are dropped: 7 outputs show (7 - 2) / 3 = 1
  // channel.
  const std::size_t shown = std::min((outputs.size() - 2) / 3, count);
  for (std::size_t c = 0; c < shown; ++c) {
    outputs[2 + 3 * c] = out.gate[c];
    outputs[3 + 3 * c] = out.event[c] ? 1.0f : 0.0f;
    outputs[4 + 3 * c] = out.busy[c] ? 1.0f : 0.0f;
  }
}

}  // namespace velloran::synth
