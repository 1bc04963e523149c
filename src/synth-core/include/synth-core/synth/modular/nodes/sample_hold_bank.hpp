#pragma once

// Up to 32 sample-and-hold channels sharing a clock, a reset and an enable.
// One bank step serves both precisions: the binary32 node and the binary64
// graph's wide value run the same template.

#include <array>
#include <cstdint>
#include <span>

namespace velloran::synth {

inline constexpr std::size_t kSampleHoldChannels = 32;

template <class T>
struct SampleHoldChannelControls {
  T threshold = T(0.5);
  T hysteresis = T(0);
  T gain = T(1);
  T offset = T(0);
  T reset_value = T(0);
  // 0 rising, 1 falling, 2 both, 3 track high, 4 track low.
  std::uint8_t capture_mode = 0;
};

template <class T>
struct SampleHoldBankState {
  std::array<bool, kSampleHoldChannels> clock_high{};
  std::array<bool, kSampleHoldChannels> reset_high{};
  std::array<T, kSampleHoldChannels> held{};
  bool common_reset_high = false;
  bool initialised = false;
  std::size_t channel_count = 1;
};

template <class T>
struct SampleHoldBankInputs {
  std::array<T, kSampleHoldChannels> signal{};
  std::array<T, kSampleHoldChannels> clock{};
  std::array<bool, kSampleHoldChannels> clock_present{};
  std::array<T, kSampleHoldChannels> reset{};
  std::array<bool, kSampleHoldChannels> reset_wired{};
  T common_clock = T(0);
  bool common_clock_present = true;
  T common_reset = T(0);
  bool common_reset_wired = false;
  bool enable = true;
};

template <class T>
struct SampleHoldBankOutputs {
  std::array<T, kSampleHoldChannels> raw{};
  std::array<T, kSampleHoldChannels> value{};
  std::array<bool, kSampleHoldChannels> sampled{};
  std::array<bool, kSampleHoldChannels> tracking{};
  bool any_sampled = false;
  bool any_tracking = false;
};

// A capture-mode code from a control: clamped to 0..=255 and truncated,
// 5 or more becoming 0.
std::uint8_t sample_hold_capture_mode(double control);

// The channel count the bank runs: 1 for 0, at most 32.
std::size_t sample_hold_channel_count(std::size_t document_count);

template <class T>
void step_sample_hold_bank(SampleHoldBankState<T>& state,
                           const std::array<SampleHoldChannelControls<T>, kSampleHoldChannels>& controls,
                           const SampleHoldBankInputs<T>& inputs, SampleHoldBankOutputs<T>& outputs);

extern template void step_sample_hold_bank<float>(
    SampleHoldBankState<float>&, const std::array<SampleHoldChannelControls<float>, kSampleHoldChannels>&,
    const SampleHoldBankInputs<float>&, SampleHoldBankOutputs<float>&);
extern template void step_sample_hold_bank<double>(
    SampleHoldBankState<double>&, const std::array<SampleHoldChannelControls<double>, kSampleHoldChannels>&,
    const SampleHoldBankInputs<double>&, SampleHoldBankOutputs<double>&);

// The binary32 node: its bank state, the wiring fixed at construction and
// the per-channel control records.
struct SampleHoldBank {
  SampleHoldBankState<float> bank;
  std::array<bool, kSampleHoldChannels> clock_wired{};
  std::array<bool, kSampleHoldChannels> reset_wired{};
  bool common_reset_wired = false;
  std::array<SampleHoldChannelControls<float>, kSampleHoldChannels> controls{};
};

// `wired` holds one flag per input port in catalogue order (clock, reset,
// enable, then signal, clock, reset per channel).
SampleHoldBank new_sample_hold_bank(std::size_t channel_count, std::span<const bool> wired);

// Note start: the next step reloads every held value from its reset value.
void reset_sample_hold_bank(SampleHoldBankState<float>& bank);

// One sample of the binary32 node.
void process_sample_hold_bank(SampleHoldBank& node, std::span<const float> inputs, std::span<const float> controls,
                              std::span<float> outputs);

}  // namespace velloran::synth
