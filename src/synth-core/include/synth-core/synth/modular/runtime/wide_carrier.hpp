#pragma once

// The binary64 arrays of a voice whose Program runs on binary64 signals:
// signals, inputs, the binary32 scratch that narrowed nodes run through, the
// optional binary64 history and the voice pitch with its own glide. Built
// with the voice's storage; the epoch only writes into it.

#include <cstdint>
#include <optional>
#include <vector>

#include "synth-core/synth/modular/runtime/glide/glide.hpp"
#include "synth-core/synth/modular/runtime/input_gathering.hpp"

namespace velloran::synth {

struct VoiceProgram;

struct WideCarrier {
  std::vector<double> signals;
  std::vector<double> inputs;
  std::vector<float> narrow_inputs;
  std::vector<float> narrow_outputs;
  std::optional<WideSignalHistory> history;
  VoicePitch pitch;
};

// The planned counts a carrier is built to.
struct WideCarrierShape {
  std::uint64_t signals = 0;
  std::uint64_t inputs = 0;
  std::uint64_t narrow_outputs = 0;
  // Zero values: no history.
  std::uint64_t history_values = 0;
  std::uint64_t history_ring_length = 0;
};

// Requires the Program's wide flag and counts equal to the Program's; a
// history requires the Program's timing plan. Allocates.
WideCarrier create_wide_carrier(const VoiceProgram& program, const WideCarrierShape& shape, float sample_rate);
// Silencing: signals and history zeroed, the pitch back to 440 Hz and note 69
// with its glide at rest.
void reset_wide_carrier(WideCarrier& carrier);
// Checkpoint copy between carriers of one Program, without allocating.
void copy_wide_carrier(WideCarrier& destination, const WideCarrier& source);

}  // namespace velloran::synth
