#pragma once

// The trigger_delay node: maps its ports and controls onto the trigger-delay
// bank and the bank's results onto its outputs.

#include <array>
#include <cstdint>
#include <span>

#include "synth-core/synth/modular/nodes/trigger_delay/trigger_delay_bank.hpp"

namespace velloran::synth {

struct TriggerDelay {
  TriggerDelayBank bank;
  std::size_t channel_count = 1;
  std::array<bool, kTriggerChannels> trigger_wired{};
  bool reset_wired = false;
  // Delay, width, threshold, hysteresis, live level and retrigger mode,
  // sanitised; refreshed only when a channel's raw controls change.
  std::array<TriggerChannelControls, kTriggerChannels> controls{};
  // The raw bit patterns the sanitised record of each channel came from,
  // valid for the channels whose bit in `controls_seen` is set.
  std::array<std::array<std::uint32_t, 6>, kTriggerChannels> control_bits{};
  std::uint32_t controls_seen = 0;
};

// A coupling or busy-retrigger code: clamped to 0..=255 and truncated; 0 and
// 2 stay, everything else is 1.
std::uint8_t trigger_mode_code(float control);

// `wired` holds one flag per input port in catalogue order (reset, enable,
// then trigger, delay offset, width offset per channel).
TriggerDelay new_trigger_delay(std::size_t channel_count, std::span<const bool> wired, float sample_rate);

void process_trigger_delay(TriggerDelay& node, std::span<const float> inputs, std::span<const float> controls,
                           std::span<float> outputs);

}  // namespace velloran::synth
