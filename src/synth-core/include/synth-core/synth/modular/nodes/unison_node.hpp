#pragma once

// The unison node: 1 to 16 detuned, spread copies of one waveform mixed to
// a stereo pair, each oscillator's signal also exposed.

#include <array>
#include <cstdint>
#include <span>

#include "synth-core/synth/modular/nodes/boxed_state.hpp"
#include "synth-core/synth/modular/nodes/frequency_law.hpp"
#include "synth-core/synth/modular/runtime/control_storage.hpp"
#include "synth-core/synth/modular/runtime/oscillators.hpp"

namespace velloran::synth {

// The controls as last sanitised, with the raw bits they came from: the
// sanitising is a function of those bits alone, so it reruns only when they
// change (a held note's controls mostly stay put).
struct UnisonControlMemo {
  std::array<float, 6 * kMostUnisonVoices> raw_oscillators{};
  std::size_t raw_oscillator_count = 0;  // floats of `raw_oscillators` in use
  bool oscillators_valid = false;
  // Set at a note start, whose restored modulation bases reach the controls
  // unflagged: the next step compares the raw controls whatever its flag.
  bool recheck = true;
  std::array<UnisonOscillatorControls, kMostUnisonVoices> oscillators{};
  std::array<float, 7> raw_globals{};
  bool globals_valid = false;
  UnisonGlobals globals;
  // The bank's tuning and the frequency, linear FM and pulse-width input
  // bits it was made from, with the controls above: while none of them
  // moves (a held note), the bank renders from it untuned. Valid once
  // `tuned`; a refresh of either sanitised set drops it.
  bool tuned = false;
  std::uint32_t frequency_bits = 0;
  std::uint32_t linear_fm_bits = 0;
  std::uint32_t pulse_width_bits = 0;
  UnisonTunedLanes tuning;
};

struct Unison {
  UnisonBank bank;
  std::size_t count = 1;
  FrequencyCacheF32 tuning;
  Boxed<UnisonControlMemo> memo;
};

// Controls 3, 4, 5, 7, 8, 9 and 10; at least 11 controls.
UnisonGlobals load_unison_globals(std::span<const float> controls);
// Six controls per oscillator from control 11; oscillators without controls
// take the neutral entry.
std::array<UnisonOscillatorControls, kMostUnisonVoices> load_unison_oscillator_controls(
    std::span<const float> controls);

Unison new_unison(std::size_t count, Waveform waveform, std::span<const float> controls, float sample_rate);

// Inputs: frequency, transpose, linear FM, pulse width, detune offset,
// spread offset. Outputs: left, right, then one per oscillator.
void process_unison(Unison& state, std::span<const float> inputs, std::span<const float> controls,
                    std::span<float> outputs);
// The same, told whether the controls may differ from the last step's: when
// not, the per-oscillator controls are not compared again.
void process_unison(Unison& state, std::span<const float> inputs, std::span<const float> controls,
                    bool controls_may_differ, std::span<float> outputs);

struct LockstepVoiceStep;

// The unison step of one program's node for several voices at once
// (lockstep_step.hpp), each voice's bits as it would step alone: a voice
// whose controls neither moved nor were rewritten keeps its sanitised
// oscillator controls uncompared, and only the outputs the node does not
// write are zeroed.
bool step_unison_across_voices(std::span<const LockstepVoiceStep> voices, std::uint32_t input_span,
                               std::uint32_t output_count);

// Note start: every oscillator restarts at its phase from the smoother
// targets of the start phase, the span and the per-oscillator offsets.
void reset_unison_phases(Unison& state, const ControlStorage& storage);
// The voice's note start: restarts the phases when the target of "Restart
// phase on note" is at least 0.5; true when it did.
bool restart_unison_on_note(Unison& state, const ControlStorage& storage);

}  // namespace velloran::synth
