/*
 * Steps a bank of sample-and-hold channels, each keeping one value until its clock, read through a
 * threshold with hysteresis, lets it take a new one from its signal. The node entry point unpacks
 * flat input and control spans into typed records, runs the templated step and packs the results
 * into the output span. Latches and held values persist in the bank state, so steps must run in
 * signal order. A reset beats a capture in the same step.
 */
#include "synth-core/synth/modular/nodes/sample_hold_bank.hpp"

#include <algorithm>
#include <cmath>

#include "base/result.hpp"

namespace velloran::synth {
namespace {

constexpr double kSignalLimit = 1'000'000.0;

// The fixed 0.5 edge of a reset input; absent or non-finite clears it.
template <class T>
bool reset_edge(bool& high, bool wired, T value) {
  if (!wired || !std::isfinite(value)) {
    high = false;
    return false;
  }
  // A high latch only watches for the fall below 0.5, so an input held up fires once: 0, 0.7, 0.5,
  // 0.4, 0.6 fires at 0.7 and again at 0.6.
  if (high) {
    if (value < T(0.5)) high = false;
    return false;
  }
  if (value >= T(0.5)) {
    high = true;
    return true;
  }
  return false;
}

template <class T>
T finite_or(T v, T fallback) {
  return std::isfinite(v) ? v : fallback;
}

}  // namespace

// Truncates to a whole mode: 2.9 becomes 2, while 7, NaN and infinity become 0. Clamping first
// keeps the narrowing cast in range.
std::uint8_t sample_hold_capture_mode(double control) {
  const double c = std::isfinite(control) ? std::clamp(control, 0.0, 255.0) : 0.0;
  const auto mode = static_cast<std::uint8_t>(c);
  return mode >= 5 ? 0 : mode;
}

std::size_t sample_hold_channel_count(std::size_t document_count) {
  if (document_count == 0) return 1;
  return std::min(document_count, kSampleHoldChannels);
}

template <class T>
void step_sample_hold_bank(SampleHoldBankState<T>& state,
                           const std::array<SampleHoldChannelControls<T>, kSampleHoldChannels>& controls,
                           const SampleHoldBankInputs<T>& inputs, SampleHoldBankOutputs<T>& outputs) {
  if (state.channel_count > kSampleHoldChannels) base::panic("sample-and-hold bank has at most 32 channels");
  outputs = SampleHoldBankOutputs<T>{};
  const bool common_edge = reset_edge(state.common_reset_high, inputs.common_reset_wired, inputs.common_reset);
  for (std::size_t c = 0; c < state.channel_count; ++c) {
    const SampleHoldChannelControls<T>& k = controls[c];
    const T gain = finite_or(k.gain, T(1));
    const T offset = finite_or(k.offset, T(0));
    const T reset_value = finite_or(k.reset_value, T(0));
    const T o = std::isfinite(k.threshold) ? std::clamp(k.threshold, T(-16), T(16)) : T(0.5);
    // Half the hysteresis goes to each side of the threshold: 0.5 with a hysteresis of 0.2 rises
    // at 0.6 and falls below 0.4, and values between keep the current level.
    const T t = std::isfinite(k.hysteresis) ? std::clamp(k.hysteresis, T(0), T(32)) * T(0.5) : T(0);

    // A channel's own clock replaces the common one entirely; if its value is not finite, the
    // clock counts as absent rather than falling back.
    const T v = inputs.clock_present[c] ? inputs.clock[c] : inputs.common_clock;
    const bool present = (inputs.clock_present[c] || inputs.common_clock_present) && std::isfinite(v);
    bool rising = false;
    bool falling = false;
    bool level = false;
    if (!present) {
      // Losing the clock drops the latch without reporting a falling edge, so mode 1 captures
      // nothing here, and a clock that comes back high counts as rising.
      state.clock_high[c] = false;
    } else if (state.clock_high[c]) {
      if (v < o - t) {
        state.clock_high[c] = false;
        falling = true;
      } else {
        level = true;
      }
    } else if (v >= o + t) {
      state.clock_high[c] = true;
      rising = true;
      level = true;
    }

    const bool channel_edge = reset_edge(state.reset_high[c], inputs.reset_wired[c], inputs.reset[c]);
    const bool any_reset = common_edge || channel_edge;
    if (any_reset || !state.initialised) {
      state.held[c] = std::clamp(reset_value, T(-kSignalLimit), T(kSignalLimit));
    }

    bool capture = false;
    bool track = false;
    if (present) {
      switch (k.capture_mode) {
        case 0: capture = rising; break;
        case 1: capture = falling; break;
        case 2: capture = rising || falling; break;
        case 3: capture = track = level; break;
        case 4: capture = track = !level; break;
        default: break;
      }
    }
    const bool tracking = track && inputs.enable && !any_reset;
    bool sampled = false;
    // Enable and reset block the capture but not the clock latch above, so an edge that arrives
    // meanwhile is used up. A non-finite signal leaves the held value alone.
    if (capture && inputs.enable && !any_reset && std::isfinite(inputs.signal[c])) {
      state.held[c] = inputs.signal[c];
      sampled = true;
    }

    // Clamps again after the sum, since the terms together can pass the limit: offset 1000000 plus
    // gain 16 times 1000000 is 17000000, written as 1000000.
    const double mapped = std::clamp(static_cast<double>(offset), -kSignalLimit, kSignalLimit) +
                          std::clamp(static_cast<double>(gain), -16.0, 16.0) * static_cast<double>(state.held[c]);
    outputs.raw[c] = state.held[c];
    outputs.value[c] = static_cast<T>(std::clamp(mapped, -kSignalLimit, kSignalLimit));
    outputs.sampled[c] = sampled;
    outputs.tracking[c] = tracking;
    outputs.any_sampled = outputs.any_sampled || sampled;
    outputs.any_tracking = outputs.any_tracking || tracking;
  }
  state.initialised = true;
}

template void step_sample_hold_bank<float>(
    SampleHoldBankState<float>&, const std::array<SampleHoldChannelControls<float>, kSampleHoldChannels>&,
    const SampleHoldBankInputs<float>&, SampleHoldBankOutputs<float>&);
template void step_sample_hold_bank<double>(
    SampleHoldBankState<double>&, const std::array<SampleHoldChannelControls<double>, kSampleHoldChannels>&,
    const SampleHoldBankInputs<double>&, SampleHoldBankOutputs<double>&);

SampleHoldBank new_sample_hold_bank(std::size_t channel_count, std::span<const bool> wired) {
  SampleHoldBank node;
  node.bank.channel_count = sample_hold_channel_count(channel_count);
  // Input ports are 0 common clock, 1 common reset and 2 enable, then signal, clock and reset per
  // channel, so channel 1 has 6, 7 and 8. Ports past the end of the span count as unwired.
  const auto is_wired = [&](std::size_t port) { return port < wired.size() && wired[port]; };
  node.common_reset_wired = is_wired(1);
  const std::size_t channels = std::min(channel_count, kSampleHoldChannels);
  for (std::size_t c = 0; c < channels; ++c) {
    node.clock_wired[c] = is_wired(4 + 3 * c);
    node.reset_wired[c] = is_wired(5 + 3 * c);
  }
  return node;
}

// Held values stay as they are, because clearing initialised makes the next step overwrite them
// before they are output.
void reset_sample_hold_bank(SampleHoldBankState<float>& bank) {
  bank.clock_high.fill(false);
  bank.reset_high.fill(false);
  bank.common_reset_high = false;
  bank.initialised = false;
}

void process_sample_hold_bank(SampleHoldBank& node, std::span<const float> inputs, std::span<const float> controls,
                              std::span<float> outputs) {
  const std::size_t count = node.bank.channel_count;
  if (inputs.size() < 3 + 3 * count || controls.empty() || outputs.size() < 2) {
    base::panic("sample-and-hold bank spans cover its ports");
  }
  SampleHoldBankInputs<float> in;
  in.common_clock = inputs[0];
  in.common_clock_present = true;
  in.common_reset_wired = node.common_reset_wired;
  in.common_reset = node.common_reset_wired ? inputs[1] : 0.0f;
  in.enable = inputs[2] >= 0.5f;
  // Six controls per channel follow the first, so 13 controls give 2 records. Channels without a
  // complete record keep the controls they had. The empty check above stops the subtraction from
  // wrapping.
  const std::size_t records = std::min((controls.size() - 1) / 6, count);
  for (std::size_t c = 0; c < records; ++c) {
    SampleHoldChannelControls<float>& k = node.controls[c];
    k.capture_mode = sample_hold_capture_mode(controls[1 + 6 * c]);
    k.threshold = controls[2 + 6 * c];
    k.hysteresis = controls[3 + 6 * c];
    k.gain = controls[4 + 6 * c];
    k.offset = controls[5 + 6 * c];
    k.reset_value = controls[6 + 6 * c];
  }
  for (std::size_t c = 0; c < count; ++c) {
    in.signal[c] = inputs[3 + 3 * c];
    in.clock_present[c] = node.clock_wired[c];
    in.clock[c] = node.clock_wired[c] ? inputs[4 + 3 * c] : 0.0f;
    in.reset_wired[c] = node.reset_wired[c];
    in.reset[c] = node.reset_wired[c] ? inputs[5 + 3 * c] : 0.0f;
  }
  SampleHoldBankOutputs<float> out;
  step_sample_hold_bank(node.bank, node.controls, in, out);
  outputs[0] = out.any_sampled ? 1.0f : 0.0f;
  outputs[1] = out.any_tracking ? 1.0f : 0.0f;
  const std::size_t shown = std::min((outputs.size() - 2) / 4, count);
  for (std::size_t c = 0; c < shown; ++c) {
    outputs[2 + 4 * c] = out.raw[c];
    outputs[3 + 4 * c] = out.value[c];
    outputs[4 + 4 * c] = out.sampled[c] ? 1.0f : 0.0f;
    outputs[5 + 4 * c] = out.tracking[c] ? 1.0f : 0.0f;
  }
}

}  // namespace velloran::synth
