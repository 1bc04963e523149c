/*
 * Resets or restarts the running state of one synth node, either because a note begins or because
 * the node has to fall silent. Both entry points first put modulated controls back to their bases,
 * then hand over to one switch on the node's step kind, which picks the matching alternative of
 * the state variant and changes it in place. On a note start, many kinds act only if their
 * retrigger control is on or if no cable drives the relevant input port; silencing bypasses those
 * conditions. The controls must be settled before the switch runs, because start phases and
 * retrigger flags are read from them there.
 */
#include "synth-core/synth/modular/runtime/node_note_events.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "base/result.hpp"
#include "synth-core/synth/modular/nodes/modulation/precise_parameters/projection.hpp"
#include "synth-core/synth/modular/parameter/parameter_catalogue.hpp"

namespace velloran::synth {
namespace {

// Finds the parameter's slot through the node's kind and panics if the kind has no such parameter
// or the slot lies past the stored controls. Ask only for parameters that the node's kind carries.
float control(const NodeRuntime& node, ParameterId id) {
  const auto slot = find_parameter_slot(node.kind, id);
  if (!slot || *slot >= node.controls.controls.size()) base::panic("note-start parameter lies in the node's controls");
  return node.controls.controls[*slot];
}

// The control is a float used as a switch: 0.5 and above is on, and NaN counts as off because the
// comparison fails.
bool retriggers(const NodeRuntime& node) { return control(node, FixedParameter::Retrigger) >= 0.5f; }

// A port index past the compiled port list counts as unpatched, so callers can ask about a port
// without checking the list's length first.
bool unpatched(const CompiledNode& compiled, std::size_t port) {
  return port >= compiled.ports.size() || compiled.ports[port].cables.empty();
}

// Control 5 is the start phase for both oscillator forms. The caller has already decided that a
// restart is due, so nothing here looks at the retrigger control.
void restart_oscillator(OscillatorNodeState& s, const NodeRuntime& node, const CompiledNode& compiled) {
  if (auto* basic = std::get_if<BasicOscillator>(&s.oscillator)) {
    basic->phase = wrap_start_phase(node.controls.controls[5]);
    // Sets the triangle to the level that belongs to the new phase, so the two agree from the
    // first sample: phase 0 gives -1, 0.25 gives 0 and 0.5 gives 1.
    basic->triangle_state = 1.0f - 4.0f * std::fabs(basic->phase - 0.5f);
    return;
  }
  WideOscillator& wide = std::get<WideOscillator>(s.oscillator);
  // Under law 3 the phase comes from the compiled node's stored value, widened, and not from the
  // binary32 runtime control that the other laws use.
  if (s.law == 3) {
    reset_wide_oscillator_phase(wide, read_stored_mapping_value(compiled.controls, 5).widened());
  } else {
    reset_wide_oscillator_phase_f32(wide, node.controls.controls[5]);
  }
}

// Each envelope form has a value, but only the accurate one keeps a compensation term beside it.
// Both go to zero together, so no remainder of the old level outlives the reset.
void clear_envelope_value(EnvelopeLaw& law) {
  std::visit([](auto& form) { form.value = 0; }, law.form);
  if (auto* accurate = std::get_if<AccurateEnvelope>(&law.form)) accurate->compensation = 0.0;
}

// The reactions of the kinds whose restart function reads its own
// "retrigger" control: silencing forces the restart with a copy of the
// controls whose retrigger reads 1.
template <class F>
void with_forced_retrigger(const NodeRuntime& node, ParameterId id, F&& restart) {
  const std::span<const float> c = node.controls.controls;
  std::array<float, 64> forced{};
  const auto slot = find_parameter_slot(node.kind, id);
  // The copy lives in a fixed array of 64 floats, so a node with more controls panics here instead
  // of overrunning it.
  if (!slot || c.size() > forced.size()) base::panic("restart controls fit the forced copy");
  std::copy(c.begin(), c.end(), forced.begin());
  forced[*slot] = 1.0f;
  // The span covers only the real controls, not the whole array, and points into a local. The
  // callback must not keep it after returning.
  restart(std::span<const float>(forced.data(), c.size()));
}

// Every partial envelope back to idle at level 0, gates low.
void clear_partial_envelopes(PartialBank& bank) {
  // The clamp keeps the index below kMaxPartials even if the bank's count is larger.
  for (std::size_t k = 0; k < std::min(bank.count, kMaxPartials); ++k) {
    PartialRecord& p = bank.partials[k];
    p.contour.value = 0.0;
    p.contour.elapsed = 0;
    p.contour.length = 0;
    p.contour.stage = ContourStage::Idle;
    p.contour.gate_high = false;
    p.gate = false;
  }
}

// The node's controls in binary64: its binary64 controls, or the binary32
// ones widened.
template <class F>
void with_wide_controls(const NodeRuntime& node, F&& use) {
  if (node.controls.wide_controls) {
    use(std::span<const double>(*node.controls.wide_controls));
    return;
  }
  const std::span<const float> c = node.controls.controls;
  std::array<double, 256> wide{};
  // At most 256 controls fit the local copy. As with the forced copy above, the span passed on is
  // valid only during the call.
  if (c.size() > wide.size()) base::panic("wide value controls fit the widened copy");
  std::copy(c.begin(), c.end(), wide.begin());
  use(std::span<const double>(wide.data(), c.size()));
}

// A bank or switch restarts unconditionally: the same reset as a note start
// whose restart control reads 1.
void restart_wide_value(WideValue& value, std::span<const double> controls) {
  if (auto* b = std::get_if<Boxed<WideSampleHoldBank>>(&value)) {
    reset_channel_bank_state(**b);
  } else if (auto* sw = std::get_if<WideSequentialSwitch>(&value)) {
    reset_switch_state<double, double>(*sw, controls);
  }
}

// With silence false this is a note start. The node's step must agree with the alternative held in
// node.state, since std::get throws on a mismatch.
void react(NodeRuntime& node, const CompiledNode& compiled, bool silence) {
  const std::span<const float> c = node.controls.controls;
  switch (node.step) {
    case NodeStepKind::Oscillator:
      if (silence || retriggers(node)) restart_oscillator(std::get<OscillatorNodeState>(node.state), node, compiled);
      return;
    case NodeStepKind::SyncOscillator: {
      auto& s = std::get<SyncOscillatorState>(node.state);
      if (silence) {
        with_forced_retrigger(node, FixedParameter::Retrigger,
                              [&](std::span<const float> forced) { restart_sync_oscillator_on_note(s, forced); });
      } else {
        // Called without a retrigger check because the function reads that control itself; the
        // wavefolder and multi-wave cases below work the same way.
        restart_sync_oscillator_on_note(s, c);
      }
      return;
    }
    case NodeStepKind::Lfo:
      if (silence || retriggers(node)) restart_lfo_phase(std::get<LfoState>(node.state));
      return;
    case NodeStepKind::AdsrEnvelope: {
      auto& s = std::get<EnvelopeNodeState>(node.state);
      // Silencing drops the envelope to idle at level zero whatever is patched. A note start acts
      // only when port 0 has no cable; otherwise the cable stays in charge and the envelope is
      // left as it is.
      if (silence) {
        s.engine.set_stage(EnvelopeStage::Idle);
        clear_envelope_value(s.engine);
        s.gate_high = false;
      } else if (unpatched(compiled, 0)) {
        s.engine.set_stage(EnvelopeStage::Attack);
        s.gate_high = true;
      }
      return;
    }
    case NodeStepKind::Filter:
      // Only silencing clears the filter's memory. A note start leaves it, so a filter still
      // ringing carries on through the new note.
      if (silence) {
        auto& svf = std::get<FilterNodeState>(node.state).svf;
        svf.ic1eq = 0.0f;
        svf.ic2eq = 0.0f;
      }
      return;
    case NodeStepKind::LadderFilter:
      if (silence) {
        auto& f = std::get<LadderNodeState>(node.state).filter;
        f.integrators.fill(0.0);
        f.stages.fill(0.0);
        f.last_residual = 0.0;
      }
      return;
    case NodeStepKind::Noise:
      if (silence) {
        auto& s = std::get<NoiseState>(node.state);
        // Goes back to the seed kept in the state, so the noise word is the same after every
        // silencing.
        s.word = s.restart_seed;
      }
      return;
    case NodeStepKind::ColoredNoise: {
      auto& s = *std::get<Boxed<NoiseNodeState>>(node.state);
      if (silence) {
        restart_noise_node(s, c);
      } else {
        start_noise_note(s, c);
      }
      return;
    }
    case NodeStepKind::SampleHold:
      if (silence) std::get<SampleHoldState>(node.state) = SampleHoldState{};
      return;
    case NodeStepKind::SampleHoldBank:
      if (silence || retriggers(node)) reset_sample_hold_bank(std::get<Boxed<SampleHoldBank>>(node.state)->bank);
      return;
    case NodeStepKind::StepSequencer:
      // Runs on both events with no retrigger check, so every note start puts the sequencer back.
      reset_step_sequencer(std::get<StepSequencer>(node.state));
      return;
    case NodeStepKind::MusicalClock:
      if (silence) {
        auto& clock = std::get<MusicalClock>(node.state);
        // Assigning a fresh clock would also wipe this setting, so it is saved first and put back
        // afterwards.
        const bool outputs = clock.trigonometric_outputs;
        clock = MusicalClock{};
        clock.trigonometric_outputs = outputs;
      }
      return;
    case NodeStepKind::SequentialSwitch:
      if (silence || retriggers(node)) reset_switch_state<float, float>(std::get<SequentialSwitch<float>>(node.state), c);
      return;
    case NodeStepKind::ControlSequencer:
      if (silence || retriggers(node)) reset_control_sequencer(*std::get<Boxed<ControlSequencer>>(node.state), c);
      return;
    case NodeStepKind::TriggerDelay:
      if (silence || retriggers(node)) clear_trigger_delay_bank(std::get<Boxed<TriggerDelay>>(node.state)->bank);
      return;
    case NodeStepKind::UnitDelay:
      if (silence) std::get<UnitDelayState>(node.state).value = 0.0f;
      return;
    case NodeStepKind::ContourEnvelope:
      if (silence) {
        auto& s = std::get<ContourState>(node.state);
        // The contour is rebuilt from the controls. Its sample rate is read from the old state
        // before the assignment replaces it, so the new one runs at the same rate.
        s = new_contour(c, static_cast<float>(s.sample_rate));
      } else if (unpatched(compiled, 0)) {
        start_contour_note(std::get<ContourState>(node.state), c);
      }
      return;
    case NodeStepKind::FunctionGenerator:
      if (silence) {
        silence_function_generator(*std::get<Boxed<FunctionState>>(node.state), c);
      } else if (unpatched(compiled, 0) && unpatched(compiled, 1)) {
        start_function_generator_note(*std::get<Boxed<FunctionState>>(node.state), c);
      }
      return;
    case NodeStepKind::NativeFunctionGenerator: {
      auto& s = *std::get<Boxed<FunctionState64>>(node.state);
      // Generic so that the same decision serves a binary64 or a binary32 span, whichever the node
      // stores.
      const auto apply = [&](auto controls) {
        if (silence) {
          silence_function_generator(s, controls);
        } else if (unpatched(compiled, 0) && unpatched(compiled, 1)) {
          start_function_generator_note(s, controls);
        }
      };
      if (node.controls.wide_controls) {
        apply(std::span<const double>(*node.controls.wide_controls));
      } else {
        apply(c);
      }
      return;
    }
    case NodeStepKind::Additive: {
      auto& s = *std::get<Boxed<AdditiveState>>(node.state);
      if (silence || retriggers(node)) reset_partial_phases(s.bank, c, wrap_start_phase(control(node, FixedParameter::Phase)));
      // Envelopes start only on a note. Controls from index 7 on belong to the partials, so the
      // size check skips the call when there are none; with eight controls the span passed holds
      // one.
      if (!silence && retriggers(node) && unpatched(compiled, 4) && c.size() > 7) {
        start_partial_envelopes(s.bank, c.subspan(7));
      }
      return;
    }
    case NodeStepKind::SpectralMorph: {
      auto& s = *std::get<Boxed<SpectralMorphState>>(node.state);
      // The partial phases follow the spectrum's ratios, which the next
      // sample reads; the restart waits for it.
      if (silence || retriggers(node)) {
        // Only the phase and a flag are stored here. The phase is wrapped now, from the restored
        // controls, while the partials are reset later.
        s.start_phase = wrap_start_phase(control(node, FixedParameter::Phase));
        s.restart_pending = true;
      }
      if (silence) {
        clear_partial_envelopes(s.bank);
      } else if (retriggers(node) && unpatched(compiled, 4) && c.size() > kSpectralMorphGlobalControls) {
        start_partial_envelopes(s.bank, c.subspan(kSpectralMorphGlobalControls));
      }
      return;
    }
    case NodeStepKind::WideValue: {
      auto& value = std::get<WideValue>(node.state);
      // The delay and the hold need no controls, so they are handled and left before any widening
      // takes place. A note start does not touch either.
      if (auto* delay = std::get_if<WideUnitDelay>(&value)) {
        if (silence) delay->value = 0.0;
        return;
      }
      if (auto* hold = std::get_if<WideSampleHold>(&value)) {
        if (silence) *hold = WideSampleHold{};
        return;
      }
      with_wide_controls(node, [&](std::span<const double> wide) {
        if (silence) {
          restart_wide_value(value, wide);
        } else {
          start_wide_value_note(value, wide);
        }
      });
      return;
    }
    case NodeStepKind::Unison: {
      auto& s = std::get<Unison>(node.state);
      if (silence) {
        reset_unison_phases(s, node.controls);
      } else {
        restart_unison_on_note(s, node.controls);
      }
      return;
    }
    case NodeStepKind::FmOperator:
      if (silence || retriggers(node)) retrigger_source_phase(std::get<FmOperatorState>(node.state), c[5]);
      return;
    case NodeStepKind::NativeFmOperator:
      if (silence || retriggers(node)) {
        // The phase is read from the compiled node's stored value, as for the law 3 oscillator,
        // and not from the runtime controls.
        retrigger_fm_phase(std::get<NativeFmOperatorState>(node.state),
                           read_stored_mapping_value(compiled.controls, 5).widened());
      }
      return;
    case NodeStepKind::CombResonator: {
      auto& s = std::get<CombNodeState>(node.state);
      if (silence) {
        clear_comb_resonance(s);
      } else {
        restart_comb_on_note(s, c);
      }
      return;
    }
    case NodeStepKind::Wavefolder: {
      auto& s = std::get<WavefolderState>(node.state);
      if (silence) {
        with_forced_retrigger(node, FixedParameter::Retrigger,
                              [&](std::span<const float> forced) { restart_wavefolder_on_note(s, forced); });
      } else {
        restart_wavefolder_on_note(s, c);
      }
      return;
    }
    case NodeStepKind::MultiWaveOscillator: {
      auto& s = std::get<MultiWaveNodeState>(node.state);
      if (silence) {
        with_forced_retrigger(node, FixedParameter::Retrigger,
                              [&](std::span<const float> forced) { restart_multi_wave_on_note(s, forced); });
      } else {
        restart_multi_wave_on_note(s, c);
      }
      return;
    }
    case NodeStepKind::Slew: {
      auto& s = std::get<SlewNodeState>(node.state);
      // Silencing and a note start call different slew functions, and only the note start depends
      // on the retrigger control.
      if (silence) {
        retrigger_slew<float>(s, c);
      } else if (retriggers(node)) {
        start_slew_note<float>(s, c);
      }
      return;
    }
    case NodeStepKind::Wavetable:
      if (silence || retriggers(node)) retrigger_moment_source_phase(std::get<WavetableNodeState>(node.state), c[5]);
      return;
    case NodeStepKind::FilterBank:
      if (silence) filter::reset_filter_bank(std::get<Boxed<FilterBankNodeState>>(node.state)->bank);
      return;
    case NodeStepKind::StateVariableFilter:
    case NodeStepKind::WideStateVariableFilter:
      if (silence) {
        // Both node states hold the same filter type, so one reference can serve either. The step
        // kind selects the alternative that is present.
        filter::SvfFilter& svf = node.step == NodeStepKind::StateVariableFilter
                                     ? std::get<NarrowStateVariableNode>(node.state).svf
                                     : std::get<PreciseStateVariableNode>(node.state).svf;
        svf.ic1eq = 0.0;
        svf.ic2eq = 0.0;
      }
      return;
    case NodeStepKind::WideLadderFilter:
      if (silence) {
        auto& f = std::get<PreciseLadderNodeState>(node.state).filter;
        f.integrators.fill(0.0);
        f.stages.fill(0.0);
        f.last_residual = 0.0;
      }
      return;
    case NodeStepKind::SamplePlayer: {
      auto& s = *std::get<Boxed<SamplePlayerNodeState>>(node.state);
      if (silence) {
        reset_sample_player_node(s);
      } else if (unpatched(compiled, 5)) {
        mark_sample_player_note(s);
      }
      return;
    }
    case NodeStepKind::Granular: {
      auto& s = *std::get<Boxed<GranularNodeState>>(node.state);
      if (silence) {
        reset_grain_cloud(s.cloud);
      } else if (unpatched(compiled, 7)) {
        mark_granular_note(s);
      }
      return;
    }
    // Kinds not listed have no reaction of their own; for them the entry points only settle the
    // controls.
    default:
      return;
  }
}

}  // namespace

// Maps any phase into the range from 0 up to but not including 1: 1.25 becomes 0.25, and NaN or
// infinity becomes 0.
float wrap_start_phase(float phase) {
  if (!std::isfinite(phase)) return 0.0f;
  float r = std::fmod(phase, 1.0f);
  // fmod keeps the sign of its input, so -0.25 stays -0.25 and needs the added turn to become
  // 0.75.
  if (r < 0.0f) r += 1.0f;
  // A tiny negative remainder rounds up to exactly 1.
  return r >= 1.0f ? 0.0f : r;
}

namespace {

// Binary64 controls keep their bases in the binary64 snapshot; the binary32
// array follows them rounded.
void restore_modulation_bases(NodeRuntime& node, const ModulationPlan& plan) {
  if (!node.modulation) return;
  ControlStorage& c = node.controls;
  if (!c.wide_controls) {
    apply_pending_control_writes(*node.modulation, c.controls, plan);
    return;
  }
  // Without applied modulation the controls already stand at their bases, and both arrays are left
  // as they are.
  if (!node.modulation->applied) return;
  restore_wide_modulation_bases(*node.modulation, *c.wide_controls, plan);
  // The two arrays may differ in length, so only the part they share is copied. Without this copy,
  // retrigger and phase reads from the binary32 array would still see modulated values.
  const std::size_t m = std::min(c.controls.size(), c.wide_controls->size());
  for (std::size_t i = 0; i < m; ++i) c.controls[i] = static_cast<float>((*c.wide_controls)[i]);
}

}  // namespace

// The bases go back first, so the new note reads its start phase and retrigger flag free of
// modulation left from before.
void start_node_note(NodeRuntime& node, const CompiledNode& compiled) {
  restore_modulation_bases(node, compiled.modulation);
  react(node, compiled, false);
}

void silence_node(NodeRuntime& node, const CompiledNode& compiled) {
  restore_modulation_bases(node, compiled.modulation);
  // Comes after the bases are restored, so it works on them and not on modulated values, and
  // before react, which reads the result.
  snap_node_controls(node.controls);
  react(node, compiled, true);
}

}  // namespace velloran::synth
