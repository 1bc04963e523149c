#pragma once

// The timing engine of the trigger-delay node: up to 32 channels that detect
// a trigger, wait a delay and emit a pulse. Delays and widths are converted
// from milliseconds to samples exactly, on the bit patterns of the binary32
// values, so n ms lands on the same sample at every rate. Also the
// transport-locked phase of the musical clock.

#include <array>
#include <cstdint>

#include "synth-core/synth/modular/runtime/performance_signals.hpp"

namespace velloran::synth {

inline constexpr std::size_t kTriggerChannels = 32;

struct TriggerChannelControls {
  float delay_ms = 0.0f;
  float width_ms = 10.0f;
  float threshold = 0.5f;
  float hysteresis = 0.0f;
  float level = 1.0f;
  // 0 ignore, 1 restart, 2 extend.
  std::uint8_t busy_policy = 1;
};

struct TriggerChannelTimer {
  std::uint64_t delay_left = 0;
  std::uint64_t width = 0;
  std::uint64_t pulse_left = 0;
  bool waiting = false;
  // An event of this channel triggers the next channel.
  bool link = false;
};

// A 256-bit unsigned integer, least significant word first.
struct DelayWord {
  std::array<std::uint64_t, 4> w{};
};

struct DelayClock {
  // 60000 ms x rate x 2^160.
  DelayWord cap;
  // The clamped sample rate's binary32 bit pattern.
  std::uint32_t rate = 0;
};

struct TriggerDelayBank {
  std::array<bool, kTriggerChannels> levels{};
  std::array<TriggerChannelTimer, kTriggerChannels> timers{};
  std::uint64_t channel_count = 1;
  DelayClock clock;
  bool reset_high = false;
};

struct TriggerBankInputs {
  std::array<float, kTriggerChannels> trigger{};
  std::array<bool, kTriggerChannels> trigger_wired{};
  std::array<float, kTriggerChannels> delay_offset{};
  std::array<float, kTriggerChannels> width_offset{};
  float reset = 0.0f;
  bool reset_wired = false;
  bool enable = true;
};

struct TriggerBankOutputs {
  std::array<float, kTriggerChannels> gate{};
  std::array<bool, kTriggerChannels> active{};
  std::array<bool, kTriggerChannels> event{};
  std::array<bool, kTriggerChannels> busy{};
  bool any_busy = false;
  bool any_event = false;
};

struct MusicalPhaseCache {
  bool valid = false;
  double last_beats = 0.0;
  double last_fraction = 0.0;
  float last_cycles = 0.0f;
};

TriggerChannelControls sanitize_trigger_channel_controls(const TriggerChannelControls& raw);

// Re-arms a channel for a trigger under its busy policy.
void arm_trigger_channel(TriggerChannelTimer& timer, std::uint64_t delay, std::uint64_t width, bool link,
                         std::uint8_t busy_policy);

DelayClock new_delay_clock(float sample_rate);

// ceil((ms + offset) x rate / 1000) without rounding error, with ms + offset
// limited to 0..=60000.
std::uint64_t delay_samples(const DelayClock& clock, float ms, float offset_ms);

TriggerDelayBank new_trigger_delay_bank(std::uint8_t channel_count, float sample_rate);

// Clears every timer, level and flag (note start, reset).
void clear_trigger_delay_bank(TriggerDelayBank& bank);

// One sample. `controls` are raw; channels at or beyond `node_channels` use
// the defaults. Coupling: 0 independent, 1 parallel, 2 series.
void step_trigger_delay_bank(TriggerDelayBank& bank, TriggerBankOutputs& outputs,
                             const std::array<TriggerChannelControls, kTriggerChannels>& controls,
                             std::size_t node_channels, std::uint8_t coupling, const TriggerBankInputs& inputs);

// The same sample from controls that are already sanitised, one record per
// channel of the bank; records past the bank's count are not read.
void step_trigger_delay_bank_sanitized(TriggerDelayBank& bank, TriggerBankOutputs& outputs,
                                       const std::array<TriggerChannelControls, kTriggerChannels>& sanitized,
                                       std::uint8_t coupling, const TriggerBankInputs& inputs);

// The tempo-locked phase in [0, 1): frac(offset + frac(beats x cycles) +
// frac(frame x tempo x cycles / (rate x 60))).
double musical_clock_phase(MusicalPhaseCache& cache, const InstrumentTransport& transport, float cycles,
                           float offset);

}  // namespace velloran::synth
