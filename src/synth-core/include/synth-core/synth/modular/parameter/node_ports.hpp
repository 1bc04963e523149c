#pragma once

// The input and output ports of every node shape: the ordered lists cables
// name, what an input reads while no cable feeds it, and the signal each port
// carries. Constant data; the lookups return views into it and allocate
// nothing.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "synth-core/synth/modular/patch/node_kind.hpp"

namespace velloran::synth {

// What a port carries. Documentation only: nothing converts, checks or
// branches on it.
enum class SignalKind : std::uint8_t {
  Audio = 0,
  FrequencyHz = 1,
  PitchSemitones = 2,
  DetuneCents = 3,
  GainDecibels = 4,
  Trigger = 5,
  Unipolar = 6,
  Bipolar = 7,
  Value = 8,
  TimeMilliseconds = 9,
  RatePerSecond = 10,
  SlopeDecibelsPerOctave = 11,
  QualityFactor = 12,
};

// The value an input reads at every sample while no cable feeds it.
enum class InputFallback : std::uint8_t {
  Zero = 0,
  // The voice's note frequency with pitch bend, in hertz.
  NoteFrequency = 1,
  NoteGate = 2,
  One = 3,
  // The value of the same node's input at `fallback_input`, wired or not.
  EarlierInput = 4,
};

struct PortDescriptor {
  std::string_view name;
  std::string_view description;
  SignalKind signal = SignalKind::Value;
  // Inputs only.
  InputFallback fallback = InputFallback::Zero;
  std::uint8_t fallback_input = 0;
};

// Ports are addressed by an 8-bit position.
inline constexpr std::size_t kMaxPortsPerList = 256;

// The shape's inputs in the order its input signals are laid out; possibly
// empty. Outside its count range a unison keeps its fixed inputs and a
// sample_hold_bank, trigger_delay, sequential_switch or control_sequencer has
// none.
std::span<const PortDescriptor> list_input_ports(const NodeKind& shape);

// The shape's outputs; none for a unison, sample_hold_bank, trigger_delay,
// sequential_switch or control_sequencer whose count is outside its range.
std::span<const PortDescriptor> list_output_ports(const NodeKind& shape);

// True when both lists hold at most kMaxPortsPerList ports and every
// EarlierInput fallback names a position below its own.
bool port_lists_addressable(std::span<const PortDescriptor> inputs,
                            std::span<const PortDescriptor> outputs);

}  // namespace velloran::synth
