#pragma once

// The step_sequencer node (pitch offsets on an internal rate or a wired
// clock) and the musical_clock node (a phase locked to the transport).

#include <cstdint>
#include <span>

#include "synth-core/synth/modular/nodes/trigger_delay/trigger_delay_bank.hpp"
#include "synth-core/synth/modular/runtime/performance_signals.hpp"

namespace velloran::synth {

struct StepSequencer {
  double phase = 0.0;
  double compensation = 0.0;
  std::uint32_t index = 0;
  bool clock_high = false;
  bool started = false;
};

struct MusicalClock {
  MusicalPhaseCache cache;
  double phase = 0.0;
  // A cable reads `sine` or `cosine`.
  bool trigonometric_outputs = false;
};

struct StepClockOutput {
  float pitch = 0.0f;
  float gate = 0.0f;
};

// Inputs: clock, enable. Controls: rate, steps, gate fraction, 32 offsets.
StepClockOutput process_step_clock(StepSequencer& state, std::span<const float> inputs,
                                   std::span<const float> controls, bool clock_wired, float sample_rate);

// Note start: phase, compensation, index and flags return to zero.
void reset_step_sequencer(StepSequencer& state);

// Writes phase, pulse, sine, cosine, quarter_hz and playing.
void process_musical_clock(MusicalClock& state, const InstrumentTransport& transport,
                           std::span<const float> controls, std::span<float> outputs);

struct LockstepVoiceStep;

// The musical clocks of one program's node for several voices, each voice's
// outputs zeroed, stepped and sanitised as its own step does. A voice whose
// transport and controls have the bits of an earlier voice's takes that
// voice's phase, cache and outputs, which its own step would give.
void step_musical_clocks_across_voices(std::span<const LockstepVoiceStep> voices, std::uint32_t output_count);

}  // namespace velloran::synth
