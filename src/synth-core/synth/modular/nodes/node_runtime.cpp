/*
 * Constructs nodes and renders them one sample at a time in single precision, either singly, along
 * a compiled walk for one voice, or along that walk for a group of voices in step. A walk step
 * sums its cables into input ports, fills the unwired ports, refreshes the controls, and runs the
 * kernel chosen by the node's step kind, whose outputs land in the signal array that later steps
 * read. check_node_walk must have accepted a walk first, because the walkers index without checks.
 * The group walk keeps each voice's sums in the order of the single walk and shares work through
 * regions, tables, quiet flags and thread-local facts.
 */
#include "synth-core/synth/modular/nodes/node_runtime.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <immintrin.h>

#include "base/result.hpp"
#include "filter-core/sanitize.hpp"
#include "synth-core/synth/modular/compile/comb_memory.hpp"
#include "synth-core/synth/modular/nodes/lockstep_step.hpp"
#include "synth-core/synth/modular/nodes/modulation/precise_parameters/projection.hpp"
#include "synth-core/synth/modular/parameter/node_ports.hpp"
#include "synth-core/synth/modular/parameter/parameter_catalogue.hpp"
#include "synth-core/synth/modular/runtime/input_gathering.hpp"

namespace velloran::synth {
namespace {

using C = NodeKindCode;

// The number is what construct_node_state stores in UtilityState. An empty result doubles as the
// test for not being a utility node, which binary32_step_kind relies on.
std::optional<std::uint8_t> utility_kind(C code) {
  switch (code) {
    case C::Performance: return 0;
    case C::Mixer: return 1;
    case C::Vca: return 2;
    case C::Math: return 3;
    case C::Constant: return 4;
    case C::Output: return 5;
    default: return std::nullopt;
  }
}

// The stored binary64 values are used when the node has them in the right number; otherwise the
// float controls are widened, which is exact but cannot bring back digits lost earlier.
std::vector<double> wide_controls_of(const CompiledNode& node, std::span<const float> controls) {
  if (const auto* wide = std::get_if<std::vector<double>>(&node.controls.values)) {
    if (wide->size() == controls.size()) return *wide;
  }
  return {controls.begin(), controls.end()};
}

void render_oscillator(OscillatorNodeState& s, std::span<const float> in, std::span<const float> c,
                       std::span<float> out) {
  float width = c[4] + in[3];
  // The finite test comes first because NaN would pass through the clamp. A control of 0.9 with an
  // input of 0.3 gives 1.2 and is limited to 0.95; a non-finite sum falls back to an even 0.5.
  width = std::isfinite(width) ? std::clamp(width, 0.05f, 0.95f) : 0.5f;
  float sample = 0.0f;
  if (auto* basic = std::get_if<BasicOscillator>(&s.oscillator)) {
    set_oscillator_frequency(*basic, resolve_oscillator_frequency(s.tuning, in, c));
    basic->pulse_width = width;
    sample = render_oscillator_sample(*basic);
  } else {
    WideOscillator& wide = std::get<WideOscillator>(s.oscillator);
    // Law 1 pairs the wide oscillator with a frequency resolved in single precision; the other
    // laws that use it resolve the frequency in binary64 with their own tuning memory.
    if (s.law == 1) {
      set_wide_oscillator_frequency_f32(wide, resolve_oscillator_frequency(s.tuning, in, c));
    } else {
      set_wide_oscillator_frequency(wide, resolve_binary64_frequency(s.wide_tuning, in, c));
    }
    wide.pulse_width = width;
    sample = static_cast<float>(render_wide_oscillator_sample(wide));
  }
  // The level is applied after narrowing, so both forms of the oscillator scale a float.
  out[0] = sample * c[3];
}

void render_lfo(LfoState& s, std::span<const float> c, std::span<float> out) {
  // The rate is set on each sample because smoothing or modulation may have moved c[0] since the
  // last one.
  set_lfo_rate(s, limited_lfo_rate(c[0]));
  out[0] = process_lfo(s) * c[1] + c[2];
}

void render_noise(NoiseState& s, std::span<const float> c, std::span<float> out) {
  std::uint32_t x = s.word;
  // An xorshift step: zero maps to itself, so the word has to start non-zero to produce noise, and
  // from a non-zero word it never reaches zero.
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  s.word = x;
  // The upper 24 bits fit a float exactly. Scaled by 2^-23 they cover 0 up to just under 2, and
  // the subtraction moves that to [-1, 1): a shifted value of 8388608 gives 1.0 - 1.0 = 0.
  out[0] = (static_cast<float>(x >> 8) * 0x1p-23f - 1.0f) * c[0];
}

void render_sample_hold(SampleHoldState& s, std::span<const float> in, std::span<float> out) {
  // The input is captured on the sample where the trigger rises through 0.5 and held while it
  // stays high or falls. A NaN trigger compares false and reads as low.
  const bool high = in[1] >= 0.5f;
  if (high && !s.trigger_high) s.held = in[0];
  s.trigger_high = high;
  out[0] = s.held;
}

// One flag per input port: a cable feeds it.
std::array<bool, 128> port_wiring_flags(const CompiledNode& node) {
  // Entries past the node's ports stay false, so a node with fewer than 128 ports reports the rest
  // as unwired.
  std::array<bool, 128> wired{};
  for (std::size_t i = 0; i < std::min(node.ports.size(), wired.size()); ++i) wired[i] = !node.ports[i].cables.empty();
  return wired;
}


// Partials whose timing controls the plan's modulation targets.
std::uint64_t modulated_partial_timings(const ModulationPlan& plan, std::size_t first_partial_control) {
  // Scattered targets and dense runs can both name partial timings, so the masks of the two are
  // joined. In a run, entry i addresses parameter run.first + i.
  std::uint64_t bits = 0;
  for (const ScatteredTarget& t : plan.scattered) bits |= partial_timing_bit(t.parameter, first_partial_control);
  for (const DenseTargetRun& run : plan.runs) {
    for (std::size_t i = 0; i < run.expression_indices.size(); ++i) {
      bits |= partial_timing_bit(run.first + i, first_partial_control);
    }
  }
  return bits;
}

}  // namespace

NodePrecision classify_node_precision(const NodeKind& kind, const NodeLaws& laws, bool binary64_signals) {
  // Without binary64 signals no node runs wide, whatever its own laws say.
  if (!binary64_signals) return {};
  switch (kind.code()) {
    case C::Performance:
    case C::Mixer:
    case C::Math:
    case C::Constant:
    case C::Output:
    case C::Vca:
    case C::Slew:
    case C::SampleHold:
    case C::SampleHoldBank:
    case C::SequentialSwitch:
    case C::UnitDelay:
      return {true, false};
    case C::Oscillator:
      // For an oscillator the two answers differ: laws 2 and 3 set the first, law 3 alone sets the
      // second as well.
      return {laws.oscillator_law >= 2, laws.oscillator_law == 3};
    case C::FmOperator:
      return {laws.binary64_fm, false};
    case C::StateVariableFilter:
    case C::LadderFilter:
      return {laws.binary64_filter, false};
    case C::FunctionGenerator:
      return {laws.binary64_function, false};
    default:
      return {};
  }
}

// Maps a compiled node to its single-precision step, or to nothing where there is none.
// construct_node_state refuses a step that differs from this answer, so a new kind has to be
// entered here, in with_binary32_step_kind and in step_kind_binary32 together, unless it takes a
// checked step of its own as the wavetable does.
std::optional<NodeStepKind> binary32_step_kind(const CompiledNode& node) {
  switch (node.kind.code()) {
    case C::Oscillator: return NodeStepKind::Oscillator;
    case C::Lfo: return NodeStepKind::Lfo;
    case C::Envelope: return NodeStepKind::AdsrEnvelope;
    case C::Filter: return NodeStepKind::Filter;
    case C::LadderFilter: return NodeStepKind::LadderFilter;
    case C::Noise: return NodeStepKind::Noise;
    case C::SampleHold: return NodeStepKind::SampleHold;
    case C::UnitDelay: return NodeStepKind::UnitDelay;
    case C::SampleHoldBank: return NodeStepKind::SampleHoldBank;
    case C::TriggerDelay: return NodeStepKind::TriggerDelay;
    case C::StepSequencer: return NodeStepKind::StepSequencer;
    case C::MusicalClock: return NodeStepKind::MusicalClock;
    case C::Unison: return NodeStepKind::Unison;
    case C::SyncOscillator: return NodeStepKind::SyncOscillator;
    case C::SequentialSwitch: return NodeStepKind::SequentialSwitch;
    case C::ControlSequencer: return NodeStepKind::ControlSequencer;
    case C::Additive: return NodeStepKind::Additive;
    case C::SpectralMorph: return NodeStepKind::SpectralMorph;
    case C::ColoredNoise:
    case C::PhysicalNoise: return NodeStepKind::ColoredNoise;
    case C::ContourEnvelope: return NodeStepKind::ContourEnvelope;
    case C::FunctionGenerator: return NodeStepKind::FunctionGenerator;
    // The ordinary and the reconstructed forms; no other law is built.
    case C::FmOperator:
      if (node.phase_source_law > 1) return std::nullopt;
      return NodeStepKind::FmOperator;
    case C::FilterBank: return NodeStepKind::FilterBank;
    case C::CombResonator: return NodeStepKind::CombResonator;
    case C::StateVariableFilter: return NodeStepKind::StateVariableFilter;
    case C::Wavefolder: return NodeStepKind::Wavefolder;
    case C::MultiWaveOscillator: return NodeStepKind::MultiWaveOscillator;
    case C::SamplePlayer: return NodeStepKind::SamplePlayer;
    case C::Granular: return NodeStepKind::Granular;
    case C::Slew: return NodeStepKind::Slew;
    // The moment form renders only through the checked graph step.
    case C::Wavetable:
      return NodeStepKind::Wavetable;
    default:
      if (utility_kind(node.kind.code())) return NodeStepKind::Utility;
      return std::nullopt;
  }
}

// Builds a node's complete runtime: identity and port counts, control storage, modulation overlay,
// then the state for its step. The pointers to spectrum, samples, wavetable, phase tables, moment
// data and comb layout are read just by the kinds that use them, so other kinds may be given null.
NodeRuntime construct_node_state(const CompiledNode& node, std::span<const float> controls,
                                 const ControlStorageShape& shape, std::uint32_t seed, float sample_rate,
                                 NodeStepKind step, std::shared_ptr<const PreparedSpectrum> spectrum,
                                 const SampledNodeResources* sampled, std::shared_ptr<const WavetableBank> wavetable,
                                 std::shared_ptr<const PhaseSourceTables> phase_tables,
                                 const MomentNodeResources* moment, const CombHistoryLayout* comb_layout) {
  // Kernels address controls by fixed catalogue positions, so a count that differs from the
  // catalogue would shift or overrun those indices.
  if (list_node_parameters(node.kind).size() != controls.size()) {
    base::panic("compiled node control storage matches its catalog");
  }
  // Also refuses kinds for which no single-precision step exists, because an empty optional never
  // equals `step`. The switch below can therefore trust that step and node kind belong together.
  if (binary32_step_kind(node) != step) {
    base::panic(fmt::format("construction bound step kind {} to node kind {}", static_cast<int>(step),
                            debug_node_kind(node.kind)));
  }
  NodeRuntime n;
  n.step = step;
  n.kind = node.kind;
  // These counts are the lower bounds that render_node_binary32 and check_node_walk later hold the
  // spans to.
  n.input_count = list_input_ports(node.kind).size();
  n.output_count = list_output_ports(node.kind).size();
  std::optional<std::vector<double>> wide;
  if (shape.binary64_controls) wide = wide_controls_of(node, controls);
  // A node never gets more smoothers than it has controls: a shape asking for 12 on a node with 8
  // controls gets 8.
  const std::size_t smoothers = std::min(shape.smoother_count, controls.size());
  n.controls = new_control_storage({controls.begin(), controls.end()}, std::move(wide), shape.smoother_kind, smoothers);
  n.modulation = new_control_overlay(node.modulation, list_node_parameters(node.kind),
                                     plan_modulation_storage(node.modulation, shape.binary64_controls), sample_rate);
  switch (step) {
    case NodeStepKind::Oscillator: {
      const auto waveform = static_cast<Waveform>(node.kind.field(0));
      const std::uint8_t law = node.laws.oscillator_law;
      // Law 3 starts from the stored binary64 value exactly.
      const double start =
          law == 3 ? read_stored_mapping_value(node.controls, 5).widened() : static_cast<double>(controls[5]);
      // Both tuning memories start empty; the first rendered sample fills the one that its law
      // uses.
      n.state = OscillatorNodeState{new_oscillator_state(law, waveform, sample_rate, start), law, {}, {}};
      break;
    }
    case NodeStepKind::Lfo:
      n.state = new_lfo_state(node.laws.accurate_lfo, static_cast<LfoShape>(node.kind.field(0)), controls,
                              sample_rate);
      break;
    case NodeStepKind::AdsrEnvelope:
      n.state = new_envelope_node_state(controls, node.laws.accurate_envelope, sample_rate);
      break;
    case NodeStepKind::Filter:
      n.state = new_filter_node_state(sample_rate, static_cast<std::uint8_t>(node.kind.field(0)));
      break;
    case NodeStepKind::LadderFilter:
      n.state = new_ladder_node_state(sample_rate, static_cast<std::uint8_t>(node.kind.field(0)));
      break;
    case NodeStepKind::Noise:
      // Both fields start from the seed, and render_noise then advances the word alone.
      n.state = NoiseState{seed, seed};
      break;
    case NodeStepKind::SampleHold:
      n.state = SampleHoldState{};
      break;
    case NodeStepKind::UnitDelay:
      n.state = UnitDelayState{};
      break;
    case NodeStepKind::SampleHoldBank:
      n.state = Boxed<SampleHoldBank>(new_sample_hold_bank(node.kind.count().value_or(0), port_wiring_flags(node)));
      break;
    case NodeStepKind::TriggerDelay:
      n.state = Boxed<TriggerDelay>(new_trigger_delay(node.kind.count().value_or(1), port_wiring_flags(node), sample_rate));
      break;
    case NodeStepKind::ControlSequencer:
      n.state = Boxed<ControlSequencer>(
          new_control_sequencer(node.kind.count().value_or(1), port_wiring_flags(node), controls, sample_rate));
      break;
    case NodeStepKind::SequentialSwitch:
      n.state = new_sequential_switch<float, float>(controls, port_wiring_flags(node));
      break;
    case NodeStepKind::Unison:
      n.state = new_unison(node.kind.count().value_or(1), static_cast<Waveform>(node.kind.field(0)), controls,
                           sample_rate);
      break;
    case NodeStepKind::SyncOscillator: {
      // The size is tested first, since a node may have been compiled with fewer than nine ports;
      // it then counts as not driven from outside.
      const bool external = node.ports.size() > 8 && !node.ports[8].cables.empty();
      n.state = new_sync_oscillator_state(static_cast<Waveform>(node.kind.field(0)), node.cubic_source_filter,
                                          controls, external, sample_rate);
      break;
    }
    case NodeStepKind::StepSequencer:
      n.state = StepSequencer{};
      break;
    case NodeStepKind::MusicalClock: {
      MusicalClock clock;
      clock.trigonometric_outputs = node.auxiliary_clock_output;
      n.state = clock;
      break;
    }
    case NodeStepKind::Additive: {
      // The memo only spares repeated planning; partials step alike without it.
      Boxed<AdditiveState> s(new_additive(node.kind.count().value_or(1), true, controls, sample_rate));
      // These masks tell the bank which partials can move through modulation. They are taken from
      // the plan once, so a changed plan calls for a newly constructed node.
      s->bank.modulated_timing = modulated_partial_timings(node.modulation, kAdditiveGlobalControls);
      s->bank.modulated_controls = modulated_partials(node.modulation, kAdditiveGlobalControls);
      n.state = std::move(s);
      break;
    }
    case NodeStepKind::SpectralMorph: {
      Boxed<SpectralMorphState> s(new_spectral_morph(node.kind.count().value_or(1), true, controls,
                                                     std::move(spectrum),
                                                     static_cast<SpectralInterpolation>(node.kind.field(2)),
                                                     sample_rate));
      s->bank.modulated_timing = modulated_partial_timings(node.modulation, kSpectralMorphGlobalControls);
      n.state = std::move(s);
      break;
    }
    case NodeStepKind::ColoredNoise:
      n.state = Boxed<NoiseNodeState>(new_noise_node_state(static_cast<std::uint8_t>(node.kind.count().value_or(1)),
                                                           node.identity, controls,
                                                           node.kind.code() == C::PhysicalNoise, sample_rate));
      break;
    case NodeStepKind::ContourEnvelope:
      n.state = new_contour(controls, sample_rate);
      break;
    case NodeStepKind::FunctionGenerator:
      n.state = Boxed<FunctionState>(new_function_generator(
          node.kind.count().value_or(1), static_cast<FunctionMode>(node.kind.field(1)), controls, sample_rate));
      break;
    case NodeStepKind::Utility: {
      UtilityState u;
      // The dereference cannot fail: the step check above let Utility through just for kinds that
      // utility_kind knows.
      u.kind = *utility_kind(node.kind.code());
      if (node.kind.code() == C::Math) u.operation = static_cast<std::uint8_t>(node.kind.field(0));
      n.state = u;
      break;
    }
    case NodeStepKind::FmOperator:
      // Laws above 1 never get this far, because binary32_step_kind has no step for them and the
      // check at the top panics.
      if (node.phase_source_law == 1) {
        n.state = new_reconstructed_fm_operator(controls, sample_rate, std::move(phase_tables));
      } else {
        n.state = new_fm_operator(controls);
      }
      break;
    case NodeStepKind::FilterBank:
      n.state = Boxed<FilterBankNodeState>(new_filter_bank_node(sample_rate));
      break;
    case NodeStepKind::CombResonator: {
      // The instrument's prepared layout when it has one; else the comb's
      // law runs at the node rate, so its history is planned there.
      std::optional<CombHistoryLayout> layout;
      if (comb_layout != nullptr) {
        layout = *comb_layout;
      } else {
        // The upper bound equals the highest internal rate that node_resource_internal_rate can
        // return, 384000 * 4. A non-finite rate falls back to 48000, as it does there.
        const float rate = std::isfinite(sample_rate) ? std::clamp(sample_rate, 8000.0f, 1536000.0f) : 48000.0f;
        layout = plan_node_comb_history(node.kind, rate);
      }
      if (!layout) base::panic("prepared comb layout");
      n.state = new_comb_node_state(*layout, static_cast<CombMode>(node.kind.field(1)), controls);
      break;
    }
    case NodeStepKind::StateVariableFilter:
      n.state = new_state_variable_node<float>(sample_rate);
      break;
    case NodeStepKind::Wavefolder:
      n.state = new_wavefolder(controls);
      break;
    case NodeStepKind::MultiWaveOscillator: {
      const bool external = node.ports.size() > 8 && !node.ports[8].cables.empty();
      n.state = new_multi_wave_node(controls, external, node.cubic_source_filter, sample_rate);
      break;
    }
    case NodeStepKind::SamplePlayer:
      // A sampled node cannot be built without its bank, so the absence is caught here at
      // construction and not on the first rendered sample.
      if (sampled == nullptr || sampled->sample.sample == nullptr) base::panic("prepared sample bank of a sample player");
      n.state = Boxed<SamplePlayerNodeState>(new_sample_player_node(sampled->sample, sample_rate));
      break;
    case NodeStepKind::Granular: {
      if (sampled == nullptr || sampled->sample.sample == nullptr) base::panic("prepared sample bank of a granular node");
      const auto bank = plan_grain_bank_layout(node.kind.count().value_or(0));
      if (!bank) base::panic("consumed grain storage layout");
      // The grain slots are the voice's planned grain storage of this node.
      n.state = Boxed<GranularNodeState>(new_granular_node(*bank, build_idle_grain_slots(*bank), sampled->sample,
                                                           seed, sampled->window.form,
                                                           sampled->window.window, sample_rate));
      break;
    }
    case NodeStepKind::Slew:
      n.state = build_slew<float>(static_cast<SlewMode>(node.kind.field(0)), controls, sample_rate);
      break;
    case NodeStepKind::Wavetable:
      if (node.phase_source_law == 1) {
        base::panic("internal error: entered unreachable code: compiler restricts Reconstructed20 to FM");
      }
      // Law 2 takes the moment form and needs the reconstruction tables, the prefilter and the
      // kernels, each checked below. With law 1 already refused, the remaining laws use the plain
      // wavetable and ignore the moment resources.
      if (node.phase_source_law != 2) {
        n.state = new_wavetable_node(std::move(wavetable), controls);
        break;
      }
      if (moment == nullptr || !moment->reconstruction) base::panic("prepared source reconstruction");
      if (!moment->data.tables.prefilter) base::panic("prepared moment prefilter");
      if (!moment->data.tables.kernels) base::panic("compiled moment bank");
      n.state = new_moment_wavetable_node(std::move(wavetable), controls, moment->kind, moment->reconstruction,
                                          moment->data, sample_rate);
      break;
    default:
      base::panic("construction bound a step kind without a binary32 state");
  }
  return n;
}

namespace {

// Most nodes have one output and the output node two; a call to fill
// would cost more than either.
[[gnu::always_inline]] inline void zero_step_outputs(std::span<float> outputs) {
  if (outputs.size() == 1) {
    outputs[0] = 0.0f;
  } else if (outputs.size() == 2) {
    outputs[0] = 0.0f;
    outputs[1] = 0.0f;
  } else {
    std::fill(outputs.begin(), outputs.end(), 0.0f);
  }
}

[[gnu::always_inline]] inline void sanitize_step_outputs(std::span<float> outputs) {
  if (outputs.size() == 1) {
    outputs[0] = filter::sanitize_signal(outputs[0]);
  } else if (outputs.size() == 2) {
    outputs[0] = filter::sanitize_signal(outputs[0]);
    outputs[1] = filter::sanitize_signal(outputs[1]);
  } else {
    for (float& v : outputs) v = filter::sanitize_signal(v);
  }
}

// The step of one kind, outputs already zeroed and sanitised after by the
// caller; `K` is the node's step kind.
template <NodeStepKind K>
[[gnu::always_inline]] inline void step_kind_binary32(NodeRuntime& node, [[maybe_unused]] std::span<const float> inputs,
                                                      [[maybe_unused]] bool controls_changed,
                                                      [[maybe_unused]] const VoicePerformanceContext& signals,
                                                      [[maybe_unused]] float sample_rate,
                                                      [[maybe_unused]] bool clock_wired,
                                                      [[maybe_unused]] std::span<float> outputs) {
  // A view of the float controls after this sample's smoothing and modulation, which is why
  // controls have to be refreshed before the step.
  [[maybe_unused]] const std::span<const float> c = node.controls.controls;
  if constexpr (K == NodeStepKind::Oscillator) {
    render_oscillator(std::get<OscillatorNodeState>(node.state), inputs, c, outputs);
  } else if constexpr (K == NodeStepKind::Lfo) {
    render_lfo(std::get<LfoState>(node.state), c, outputs);
  } else if constexpr (K == NodeStepKind::AdsrEnvelope) {
    outputs[0] = apply_envelope_gate(std::get<EnvelopeNodeState>(node.state), c, controls_changed, inputs[0]);
  } else if constexpr (K == NodeStepKind::Filter) {
    outputs[0] = process_state_variable_filter(std::get<FilterNodeState>(node.state), c, inputs, signals.note);
  } else if constexpr (K == NodeStepKind::LadderFilter) {
    process_ladder_filter(std::get<LadderNodeState>(node.state), c, inputs, signals, outputs);
  } else if constexpr (K == NodeStepKind::Noise) {
    render_noise(std::get<NoiseState>(node.state), c, outputs);
  } else if constexpr (K == NodeStepKind::SampleHold) {
    render_sample_hold(std::get<SampleHoldState>(node.state), inputs, outputs);
  } else if constexpr (K == NodeStepKind::SampleHoldBank) {
    process_sample_hold_bank(*std::get<Boxed<SampleHoldBank>>(node.state), inputs, c, outputs);
  } else if constexpr (K == NodeStepKind::TriggerDelay) {
    process_trigger_delay(*std::get<Boxed<TriggerDelay>>(node.state), inputs, c, outputs);
  } else if constexpr (K == NodeStepKind::ControlSequencer) {
    process_control_sequencer(*std::get<Boxed<ControlSequencer>>(node.state), inputs, c, outputs);
  } else if constexpr (K == NodeStepKind::SequentialSwitch) {
    process_sequential_switch<float, float>(std::get<SequentialSwitch<float>>(node.state), inputs, c, outputs);
  } else if constexpr (K == NodeStepKind::Unison) {
    // Callers may pass a longer output span than the kind has ports, so it is trimmed to the
    // node's own count here.
    process_unison(std::get<Unison>(node.state), inputs, c, outputs.first(node.output_count));
  } else if constexpr (K == NodeStepKind::SyncOscillator) {
    process_sync_oscillator(std::get<SyncOscillatorState>(node.state), inputs, c, outputs.first(node.output_count));
  } else if constexpr (K == NodeStepKind::StepSequencer) {
    const StepClockOutput step =
        process_step_clock(std::get<StepSequencer>(node.state), inputs, c, clock_wired, sample_rate);
    outputs[0] = step.pitch;
    outputs[1] = step.gate;
  } else if constexpr (K == NodeStepKind::MusicalClock) {
    // A context without a transport steps the clock from a default-constructed one, so the kernel
    // always has a transport to read.
    static const InstrumentTransport stopped{};
    process_musical_clock(std::get<MusicalClock>(node.state), signals.transport ? *signals.transport : stopped, c,
                          outputs);
  } else if constexpr (K == NodeStepKind::Additive) {
    auto& s = *std::get<Boxed<AdditiveState>>(node.state);
    // The bank is told which partial timings to compare with their previous values, derived from
    // the control storage and the changed flag; the other partials need no comparison on this
    // sample.
    outputs[0] = process_additive(s, inputs, c, partial_timings_to_compare(node.controls, s.bank, controls_changed),
                                  static_cast<double>(sample_rate));
  } else if constexpr (K == NodeStepKind::SpectralMorph) {
    auto& s = *std::get<Boxed<SpectralMorphState>>(node.state);
    outputs[0] = process_spectral_morph(s, inputs, c,
                                        partial_timings_to_compare(node.controls, s.bank, controls_changed),
                                        static_cast<double>(sample_rate));
  } else if constexpr (K == NodeStepKind::ColoredNoise) {
    process_colored_noise(*std::get<Boxed<NoiseNodeState>>(node.state), inputs, c, outputs);
  } else if constexpr (K == NodeStepKind::ContourEnvelope) {
    outputs[0] = process_contour(std::get<ContourState>(node.state), c, controls_changed, inputs[0]);
  } else if constexpr (K == NodeStepKind::FunctionGenerator) {
    process_mseg_node(*std::get<Boxed<FunctionState>>(node.state), inputs, c, outputs);
  } else if constexpr (K == NodeStepKind::UnitDelay) {
    // The render loop publishes a unit delay's held value outside the pass.
  } else if constexpr (K == NodeStepKind::Utility) {
    process_utility_node(std::get<UtilityState>(node.state), inputs, c, signals, outputs);
  } else if constexpr (K == NodeStepKind::FmOperator) {
    outputs[0] = process_source_oscillator(std::get<FmOperatorState>(node.state), inputs, c, sample_rate);
  } else if constexpr (K == NodeStepKind::FilterBank) {
    process_filter_bank(*std::get<Boxed<FilterBankNodeState>>(node.state), c, inputs, signals, outputs);
  } else if constexpr (K == NodeStepKind::CombResonator) {
    process_comb_resonator(std::get<CombNodeState>(node.state), inputs, c, outputs.first(kCombOutputCount));
  } else if constexpr (K == NodeStepKind::StateVariableFilter) {
    process_state_variable_filter_node(std::get<NarrowStateVariableNode>(node.state), inputs, c, signals.note,
                                       outputs.first(node.output_count));
  } else if constexpr (K == NodeStepKind::Wavefolder) {
    process_wavefolder_node(std::get<WavefolderState>(node.state), inputs, c, outputs.first(kWavefolderOutputs));
  } else if constexpr (K == NodeStepKind::MultiWaveOscillator) {
    process_multi_wave_node(std::get<MultiWaveNodeState>(node.state), inputs, c, outputs);
  } else if constexpr (K == NodeStepKind::SamplePlayer) {
    process_sample_player_node(*std::get<Boxed<SamplePlayerNodeState>>(node.state), inputs, c, outputs);
  } else if constexpr (K == NodeStepKind::Granular) {
    process_granular_node(*std::get<Boxed<GranularNodeState>>(node.state), inputs, c, outputs);
  } else if constexpr (K == NodeStepKind::Slew) {
    process_slew<float, float>(std::get<SlewNodeState>(node.state), inputs, c, outputs);
  } else {
    // The condition depends on K, so it fires when a kind without a branch is instantiated and not
    // when the template is parsed. Listing a kind in the dispatcher below without giving it a
    // branch here is thus a build error.
    static_assert(K != K, "a binary32 step kind without a step");
  }
}

// Calls `f` with the step kind as a constant, for every kind that has a
// binary32 step; false for the others (the binary64 kinds and the
// wavetable, whose checked step is its own).
template <class F>
[[gnu::always_inline]] inline bool with_binary32_step_kind(NodeStepKind kind, F&& f) {
  using K = NodeStepKind;
  // The runtime kind becomes a compile-time constant, so each call of `f` is compiled with one
  // branch of step_kind_binary32 and no further test. A kind left out here compiles, but returns
  // false and panics in the caller.
  switch (kind) {
    case K::Oscillator: f(std::integral_constant<K, K::Oscillator>{}); return true;
    case K::Lfo: f(std::integral_constant<K, K::Lfo>{}); return true;
    case K::AdsrEnvelope: f(std::integral_constant<K, K::AdsrEnvelope>{}); return true;
    case K::Filter: f(std::integral_constant<K, K::Filter>{}); return true;
    case K::LadderFilter: f(std::integral_constant<K, K::LadderFilter>{}); return true;
    case K::Noise: f(std::integral_constant<K, K::Noise>{}); return true;
    case K::SampleHold: f(std::integral_constant<K, K::SampleHold>{}); return true;
    case K::SampleHoldBank: f(std::integral_constant<K, K::SampleHoldBank>{}); return true;
    case K::TriggerDelay: f(std::integral_constant<K, K::TriggerDelay>{}); return true;
    case K::ControlSequencer: f(std::integral_constant<K, K::ControlSequencer>{}); return true;
    case K::SequentialSwitch: f(std::integral_constant<K, K::SequentialSwitch>{}); return true;
    case K::Unison: f(std::integral_constant<K, K::Unison>{}); return true;
    case K::SyncOscillator: f(std::integral_constant<K, K::SyncOscillator>{}); return true;
    case K::StepSequencer: f(std::integral_constant<K, K::StepSequencer>{}); return true;
    case K::MusicalClock: f(std::integral_constant<K, K::MusicalClock>{}); return true;
    case K::Additive: f(std::integral_constant<K, K::Additive>{}); return true;
    case K::SpectralMorph: f(std::integral_constant<K, K::SpectralMorph>{}); return true;
    case K::ColoredNoise: f(std::integral_constant<K, K::ColoredNoise>{}); return true;
    case K::ContourEnvelope: f(std::integral_constant<K, K::ContourEnvelope>{}); return true;
    case K::FunctionGenerator: f(std::integral_constant<K, K::FunctionGenerator>{}); return true;
    case K::UnitDelay: f(std::integral_constant<K, K::UnitDelay>{}); return true;
    case K::Utility: f(std::integral_constant<K, K::Utility>{}); return true;
    case K::FmOperator: f(std::integral_constant<K, K::FmOperator>{}); return true;
    case K::FilterBank: f(std::integral_constant<K, K::FilterBank>{}); return true;
    case K::CombResonator: f(std::integral_constant<K, K::CombResonator>{}); return true;
    case K::StateVariableFilter: f(std::integral_constant<K, K::StateVariableFilter>{}); return true;
    case K::Wavefolder: f(std::integral_constant<K, K::Wavefolder>{}); return true;
    case K::MultiWaveOscillator: f(std::integral_constant<K, K::MultiWaveOscillator>{}); return true;
    case K::SamplePlayer: f(std::integral_constant<K, K::SamplePlayer>{}); return true;
    case K::Granular: f(std::integral_constant<K, K::Granular>{}); return true;
    case K::Slew: f(std::integral_constant<K, K::Slew>{}); return true;
    default: return false;
  }
}

// The per-kind step, shared by the single-node entry and the compiled walk
// (inlined into both so the walk keeps its loop in one frame).
[[gnu::always_inline]] inline NodeStepOutcome step_node_binary32(NodeRuntime& node, std::span<const float> inputs,
                                                                 bool controls_changed,
                                                                 const VoicePerformanceContext& signals,
                                                                 float sample_rate, bool clock_wired,
                                                                 std::span<float> outputs, RenderWork* frame_work) {
  // Handled ahead of the dispatcher because this is the one step that can report a failure. On
  // failure it returns before writing, so the outputs still hold their previous values.
  if (node.step == NodeStepKind::Wavetable) {
    auto& state = std::get<WavetableNodeState>(node.state);
    auto sample = process_checked_moment_source(state, inputs, node.controls.controls, sample_rate,
                                                {state.plan, &state.work, frame_work});
    if (!sample) return NodeStepFailure{std::move(sample.error())};
    // The source yields one sample; any further outputs are cleared so that they don't keep values
    // from an earlier sample.
    if (outputs.size() > 1) std::fill(outputs.begin() + 1, outputs.end(), 0.0f);
    outputs[0] = filter::sanitize_signal(*sample);
    return std::nullopt;
  }
  // Cleared before the step because a kernel may leave ports unwritten, as the unit delay leaves
  // all of its own.
  zero_step_outputs(outputs);
  const bool stepped = with_binary32_step_kind(node.step, [&](auto kind) {
    step_kind_binary32<decltype(kind)::value>(node, inputs, controls_changed, signals, sample_rate, clock_wired,
                                               outputs);
  });
  if (!stepped) {
    // Both branches panic; they differ in the message, which tells a binary64 node sent down the
    // wrong path from a kind that has no step at all.
    switch (node.step) {
      case NodeStepKind::NativeFmOperator:
      case NodeStepKind::WideLadderFilter:
      case NodeStepKind::WideStateVariableFilter:
      case NodeStepKind::WideValue:
      case NodeStepKind::NativeFunctionGenerator:
        base::panic("binary64-only node reached the binary32 dispatcher");
      default:
        base::panic("node step kind has no binary32 adapter");
    }
  }
  sanitize_step_outputs(outputs);
  return std::nullopt;
}

[[gnu::always_inline]] inline float walk_sanitized_sum(float sum) {
  // The finite test has to precede the limits: infinity then gives 0 and not 1000000, and NaN does
  // not slip past both comparisons. A sum of 3000000 becomes 1000000, and -0 is returned
  // unchanged.
  if (!std::isfinite(sum)) return 0.0f;
  if (sum > 1000000.0f) return 1000000.0f;
  if (sum < -1000000.0f) return -1000000.0f;
  return sum;
}

// walk_sanitized_sum's value in four lanes, without a branch: NaN and the
// infinities give 0, the rest is clamped to +-1e6, -0 stays -0. minps
// gives sum < 1e6 ? sum : 1e6 and maxps high > -1e6 ? high : -1e6 (a NaN
// takes the bound, then 0 below); the finite test's mask is all ones or
// zero, and 0.0f is all zero bits.
[[gnu::always_inline]] inline __m128 lockstep_sanitized_lanes(__m128 sum) {
  const __m128 clamped = _mm_max_ps(_mm_min_ps(sum, _mm_set1_ps(1000000.0f)), _mm_set1_ps(-1000000.0f));
  // Clearing the sign bit gives the magnitude, and comparing it with the largest float is false
  // for infinities and NaN alike, so one comparison covers every non-finite value.
  const __m128 magnitude = _mm_and_ps(sum, _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff)));
  const __m128 finite = _mm_cmple_ps(magnitude, _mm_set1_ps(std::numeric_limits<float>::max()));
  return _mm_and_ps(clamped, finite);
}

// The voices a port's sums take side by side: four lanes of four.
inline constexpr std::size_t kPortLaneVoices = 16;

// One port's cable sums for a group of voices, kPortLaneVoices at a time:
// each voice's source values are read into its lane, the lane adds its
// cables' terms in the walk's order from -0 and is sanitised as
// walk_sanitized_sum does, so every voice keeps the bits of its own
// chain; the sums are then written to each voice's input. `sig` holds a
// voice's signals for every lane of the last group (lanes past `n` repeat
// voice 0, whose values are read and dropped). The lane width is SSE2's at
// every kernel level: the loads and stores around it are one per voice
// whatever the width.
template <class Input>
[[gnu::always_inline]] inline void fill_port_across_voices(const WalkPort& port, const WalkCable* cables,
                                                           const float* const* sig, std::size_t n, Input&& input) {
  const WalkCable* const first = cables + port.first_cable;
  const std::uint32_t at = port.port;
  for (std::size_t start = 0; start < n; start += kPortLaneVoices) {
    const float* const* const s = sig + start;
    // The voices present in this group: for n = 20 the first pass has 16 and the second 4.
    const std::size_t m = std::min(kPortLaneVoices, n - start);
    // Four named sums, which the compiler keeps in registers; a group of
    // fewer voices skips the sums no voice takes.
    const auto lanes = [s](std::size_t g, std::uint32_t from) __attribute__((always_inline)) {
      // Four voices are read whatever m is, so the signal pointers must be filled up to the end of
      // the group; gather_walk_group does this.
      const float* const* const q = s + 4 * g;
      return _mm_setr_ps(q[0][from], q[1][from], q[2][from], q[3][from]);
    };
    // Negative zero is the exact identity of addition: -0 + -0 stays -0, while a start at +0 would
    // turn it into +0 and lose the sign. The single-voice walk starts the same way, which keeps
    // the two equal bit for bit.
    __m128 sum0 = _mm_set1_ps(-0.0f);
    __m128 sum1 = sum0;
    __m128 sum2 = sum0;
    __m128 sum3 = sum0;
    const WalkCable* cable = first;
    for (std::uint32_t c = 0; c < port.cable_count; ++c, ++cable) {
      const std::uint32_t from = cable->source;
      const __m128 scale = _mm_set1_ps(cable->scale);
      const __m128 offset = _mm_set1_ps(cable->offset);
      sum0 = _mm_add_ps(sum0, _mm_add_ps(_mm_mul_ps(scale, lanes(0, from)), offset));
      // Leaves the cable after the last sum that has a live voice. With m = 6 the first two sums
      // are updated; lanes 6 and 7 of the second are computed from voice 0 and dropped when
      // storing.
      if (m <= 4) continue;
      sum1 = _mm_add_ps(sum1, _mm_add_ps(_mm_mul_ps(scale, lanes(1, from)), offset));
      if (m <= 8) continue;
      sum2 = _mm_add_ps(sum2, _mm_add_ps(_mm_mul_ps(scale, lanes(2, from)), offset));
      if (m <= 12) continue;
      sum3 = _mm_add_ps(sum3, _mm_add_ps(_mm_mul_ps(scale, lanes(3, from)), offset));
    }
    static_assert(kPortLaneVoices == 16);
    // Each lane is stored from its register: a lane read back from a
    // vector store waits for the store to land (measured).
    const auto put = [&](std::size_t first, __m128 sum) __attribute__((always_inline)) {
      const __m128 v = lockstep_sanitized_lanes(sum);
      _mm_store_ss(input(start + first) + at, v);
      // Stops after the last live voice. The padded lanes have no input storage behind them, so
      // input() must not be called for an index at or past n.
      if (m <= first + 1) return;
      // Each store takes the lowest lane, so the wanted lane is moved there first: shuffle 1
      // brings lane 1, movehl lane 2 and shuffle 3 lane 3.
      _mm_store_ss(input(start + first + 1) + at, _mm_shuffle_ps(v, v, 1));
      if (m <= first + 2) return;
      _mm_store_ss(input(start + first + 2) + at, _mm_movehl_ps(v, v));
      if (m <= first + 3) return;
      _mm_store_ss(input(start + first + 3) + at, _mm_shuffle_ps(v, v, 3));
    };
    put(0, sum0);
    if (m <= 4) continue;
    put(4, sum1);
    if (m <= 8) continue;
    put(8, sum2);
    if (m <= 12) continue;
    put(12, sum3);
  }
}

}  // namespace

// Entry for rendering one node by itself. The spans may be longer than the node's ports but not
// shorter. The caller has to have refreshed the controls already and passes the result as
// controls_changed, unlike the walks, which refresh as they go.
NodeStepOutcome render_node_binary32(NodeRuntime& node, std::span<const float> inputs, bool controls_changed,
                                     const VoicePerformanceContext& signals, float sample_rate, bool clock_wired,
                                     std::span<float> outputs, RenderWork* frame_work) {
  if (inputs.size() < node.input_count || outputs.size() < node.output_count) {
    base::panic("node spans cover the kind's ports");
  }
  return step_node_binary32(node, inputs, controls_changed, signals, sample_rate, clock_wired, outputs, frame_work);
}

// Validates a compiled walk against the storage of a voice once, so that the render loops can use
// raw pointers and unchecked indices. It has to run again whenever the walk, the nodes or the
// sizes of the signal and input storage change.
void check_node_walk(const NodeWalk& walk, std::span<const NodeRuntime> nodes, std::span<const CompiledNode> compiled,
                     std::size_t signal_count, std::size_t input_count) {
  if (nodes.size() != compiled.size()) base::panic("one node state per compiled node");
  for (const WalkStep& step : walk.steps) {
    if (step.node >= nodes.size()) base::panic("walk steps name compiled nodes");
    const NodeRuntime& rt = nodes[step.node];
    // The sums are formed in 64 bits so that a base near the 32-bit limit cannot wrap around and
    // appear to fit.
    if (step.input_span < rt.input_count || step.output_count < rt.output_count || step.input_span > input_count ||
        step.output_base + std::uint64_t{step.output_count} > signal_count) {
      base::panic("node spans cover the kind's ports");
    }
    // The walk chooses its refresh path by the step's flag alone, so the flag has to agree with
    // the presence of an overlay in the runtime.
    if (step.modulated != rt.modulation.has_value()) base::panic("walk modulation matches the node's overlay");
    if (std::uint64_t{step.first_port} + step.port_count > walk.ports.size()) base::panic("walk ports");
    if (std::uint64_t{step.first_fallback} + step.row_count + step.earlier_count > walk.fallbacks.size()) {
      base::panic("walk fallbacks");
    }
    for (std::uint32_t i = 0; i < step.port_count; ++i) {
      if (walk.ports[step.first_port + i].port >= step.input_span) base::panic("walk ports");
    }
    for (std::uint32_t i = 0; i < step.row_count + step.earlier_count; ++i) {
      const WalkFallback& f = walk.fallbacks[step.first_fallback + i];
      // A step's fallbacks come in two runs. The first row_count entries index the row of context
      // values; the rest copy from a port below their own, so port 5 may copy from port 2 but not
      // from port 5 or 6.
      const bool row = i < step.row_count;
      if (f.port >= step.input_span || (row ? f.from >= kWalkRowSize : f.from >= f.port)) base::panic("walk fallbacks");
    }
  }
  for (const WalkPort& port : walk.ports) {
    if (std::uint64_t{port.first_cable} + port.cable_count > walk.cables.size()) base::panic("walk cables");
  }
  for (const WalkCable& cable : walk.cables) {
    if (cable.source >= signal_count) base::panic("cable source lies inside the voice's signals");
  }
  // Two signals are needed from output_pair on: with 10 signals the highest accepted value is 8.
  if (std::uint64_t{walk.output_pair} + 2 > signal_count) base::panic("the output node has a stereo pair");
}

// Renders one sample of one voice by running the steps in the walk's order. All steps share one
// input scratch, so each must fill its ports anew before it runs. A cable whose source step has
// not run yet reads what the signal array held on entry.
void render_node_walk_binary32(const NodeWalk& walk, std::span<NodeRuntime> nodes,
                               std::span<const CompiledNode> compiled, std::span<float> signals,
                               std::span<float> inputs, const VoicePerformanceContext& context, float sample_rate) {
  // check_node_walk has bounded every index below for this voice's storage.
  float* const in = inputs.data();
  float* const sig = signals.data();
  const WalkPort* const ports = walk.ports.data();
  const WalkCable* const cables = walk.cables.data();
  const WalkFallback* const fallbacks = walk.fallbacks.data();
  // Fallbacks pick from this row by index: 0 and 1 are the constants, 2 is the frequency and 3 the
  // gate.
  const std::array<float, kWalkRowSize> row{0.0f, 1.0f, context.frequency, context.gate};
  for (const WalkStep& step : walk.steps) {
    NodeRuntime& rt = nodes[step.node];
    const WalkPort* port = ports + step.first_port;
    for (std::uint32_t i = 0; i < step.port_count; ++i, ++port) {
      // Starting from -0 leaves the first term unchanged even when that term is -0.
      float sum = -0.0f;
      const WalkCable* cable = cables + port->first_cable;
      for (std::uint32_t j = 0; j < port->cable_count; ++j, ++cable) {
        const float term = cable->scale * sig[cable->source] + cable->offset;
        sum += term;
      }
      in[port->port] = walk_sanitized_sum(sum);
    }
    const WalkFallback* fallback = fallbacks + step.first_fallback;
    // The pointer runs on from this loop into the next. Row values must be in place first, because
    // the second run copies ports that may themselves have been filled by a cable or by a row
    // value.
    for (std::uint32_t i = 0; i < step.row_count; ++i, ++fallback) in[fallback->port] = row[fallback->from];
    for (std::uint32_t i = 0; i < step.earlier_count; ++i, ++fallback) in[fallback->port] = in[fallback->from];
    bool changed = false;
    if (step.modulated) {
      changed = refresh_node_controls_binary32(rt, compiled[step.node].modulation, signals);
    } else {
      ControlStorage& c = rt.controls;
      // Recorded before the advance: the flag says that this sample moved a control, even if the
      // smoothers come to rest during it.
      c.smoothed = c.any_active();
      if (c.smoothed) {
        advance_control_smoothers(c);
        changed = true;
      }
    }
    // The step writes straight into the voice's signals, which is how later steps in the walk see
    // its result on the same sample.
    const std::span<float> out(sig + step.output_base, step.output_count);
    NodeStepOutcome failed = step_node_binary32(rt, std::span<const float>(in, step.input_span), changed, context,
                                                sample_rate, step.clock_wired, out, nullptr);
    // The walk has no way to pass a failure on, so a wavetable that can fail has to be rendered
    // through the checked path instead.
    if (failed) base::panic("Moment20 uses checked graph rendering");
  }
}

// Steps the voices one after another through render_noise, so each keeps its own word and gives
// the same values as it would alone. The outputs are cleared and sanitised here because a caller
// that gets true does no further work on them.
bool step_noise_across_voices(std::span<const LockstepVoiceStep> voices, std::uint32_t output_count) {
  for (const LockstepVoiceStep& v : voices) {
    const std::span<float> out(v.outputs, output_count);
    std::fill(out.begin(), out.end(), 0.0f);
    render_noise(std::get<NoiseState>(v.node->state), v.node->controls.controls, out);
    for (float& x : out) x = filter::sanitize_signal(x);
  }
  return true;
}

// What the running group walk already knows about the step being rendered. It is written just
// before each group step and cleared when the walk ends; being constant-initialised, it is reached
// without an initialisation check.
constinit thread_local LockstepStepFacts t_lockstep_step_facts;

bool any_controls_changed(std::span<const LockstepVoiceStep> voices, const LockstepStepFacts* facts) {
  // The walk has already joined the voices' flags while refreshing the controls, so its answer
  // saves the scan; without facts the entries are asked one by one.
  if (facts != nullptr) return facts->changed;
  bool changed = false;
  for (const LockstepVoiceStep& v : voices) changed = changed || v.controls_changed;
  return changed;
}

bool lockstep_walk_takes_regions(const NodeWalk& walk, std::size_t voices) {
  // Regions need a walk that fills every port, since a step then reads nothing left from before,
  // and enough room: a region size of 200 floats for 16 voices takes 3200. The product is formed
  // in 64 bits.
  return walk.every_port_written && std::uint64_t{walk.region_size} * voices <= kLockstepRegionFloats;
}

namespace {

// The builds of step tables on this thread, and the last one's entries:
// a walk of that table hands its kernels the build as the group's name.
thread_local std::uint64_t t_table_builds = 0;
// Kept as an address for comparison and not dereferenced, so it may outlive the table it names.
thread_local const LockstepVoiceStep* t_built_table = nullptr;

// Leaves no facts behind a walk, so no later call with entries at the same
// address takes them for the walk's.
struct StepFactsScope {
  // Copying is deleted so that a temporary copy cannot clear the facts while the walk still needs
  // them.
  StepFactsScope() = default;
  StepFactsScope(const StepFactsScope&) = delete;
  StepFactsScope& operator=(const StepFactsScope&) = delete;
  ~StepFactsScope() { t_lockstep_step_facts = LockstepStepFacts{}; }
};

// The walkers' record as the walk reads it.
void gather_walk_group(std::span<const LockstepWalkVoice> voices, bool regions, LockstepWalkGroup& g) {
  const std::size_t n = voices.size();
  // The padding below rounds the voice count up to a multiple of the lane group, which stays
  // inside the arrays just when their capacity is itself such a multiple.
  static_assert(kMaxLockstepVoices % kPortLaneVoices == 0);
  g.count = n;
  g.contexts_held = true;
  g.any_fresh = false;
  for (std::size_t j = 0; j < n; ++j) {
    const LockstepWalkVoice& v = voices[j];
    // One voice with a moved context or a fresh region is enough to clear this for the group. A
    // fresh region counts because its row values have not been written yet, even if the context is
    // unchanged.
    g.contexts_held = g.contexts_held && v.context_held && !v.rows_fresh;
    g.any_fresh = g.any_fresh || v.rows_fresh;
    g.bases[j] = regions ? v.region : v.inputs;
    g.signals[j] = v.signals.data();
  }
  // Fills the last lane group with voice 0: for 18 voices the entries 18 to 31 repeat its signals,
  // so four-lane reads always find a valid pointer. A count already divisible by 16 adds nothing.
  for (std::size_t j = n; j % kPortLaneVoices != 0; ++j) g.signals[j] = g.signals[0];
}

// The walk of one sub-sample for the group. With regions each step reads
// its inputs from a region of its own, so the constant row values are
// written once per region and the pitch and gate rows only when a voice's
// context moves; without, every step's ports are rewritten in the voice's
// shared input scratch. With a table the step's entries were built for the
// group beforehand (entries + s * n for step s) and only their control
// flags are written; without, `entries` holds one step's and is refilled.
// `prepared`, when given, is the walkers' record (their flags unchanged
// since it was gathered); else the walk gathers it.
template <bool Regions, bool Table>
void walk_lockstep(const NodeWalk& walk, std::span<const CompiledNode> compiled,
                   std::span<const LockstepWalkVoice> voices, LockstepVoiceStep* const entries, float sample_rate,
                   std::span<bool> quiet, const LockstepWalkGroup* prepared = nullptr) {
  // At least one voice is required, since voices[0] is read below; the entry points return early
  // on an empty group.
  const std::size_t n = voices.size();
  const StepFactsScope facts_scope;
  // Zero means the group has no name: it is used for a walk without a table and for a table that
  // is not the last one built on this thread.
  const std::uint64_t group = Table && entries == t_built_table ? t_table_builds : 0;
  const WalkPort* const ports = walk.ports.data();
  const WalkCable* const cables = walk.cables.data();
  const WalkFallback* const fallbacks = walk.fallbacks.data();
  const std::size_t step_count = walk.steps.size();
  // Left uninitialised: only the first n rows are written and read.
  std::array<std::array<float, kWalkRowSize>, kMaxLockstepVoices> rows;
  // One pass over the walkers, unless their record is given: whether every
  // context holds, whether any region is fresh, and each voice's inputs and
  // signals. Left uninitialised when given.
  LockstepWalkGroup gathered;
  if (prepared == nullptr) {
    gather_walk_group(voices, Regions, gathered);
    prepared = &gathered;
  }
  const bool contexts_held = prepared->contexts_held;
  const bool any_fresh = prepared->any_fresh;
  float* const* const base = prepared->bases.data();
  const float* const* const sig = prepared->signals.data();
  // In regions, rows held by every voice are read by no step: their
  // contexts are left unread.
  if (!Regions || !contexts_held) {
    // Rows are gathered per voice up front, so the loops over fallbacks index a small local array
    // and don't go back to each context.
    for (std::size_t j = 0; j < n; ++j) {
      const VoicePerformanceContext& context = *voices[j].context;
      rows[j] = {0.0f, 1.0f, context.frequency, context.gate};
    }
  }
  if constexpr (Regions) {
    // A fresh region receives its complete rows once, constants included; later walks rewrite the
    // context part alone. The rows read here are always filled, because a fresh region has already
    // made contexts_held false.
    for (std::size_t j = 0; j < n && any_fresh; ++j) {
      if (!voices[j].rows_fresh) continue;
      for (const WalkStep& step : walk.steps) {
        float* const in = base[j] + step.region_base;
        const WalkFallback* fallback = fallbacks + step.first_fallback;
        for (std::uint32_t i = 0; i < step.row_count; ++i, ++fallback) in[fallback->port] = rows[j][fallback->from];
      }
    }
  }
  // The group is taken to run the same program, so voice 0's nodes stand for all when the step
  // kind is looked up.
  const NodeRuntime* const first_nodes = voices[0].nodes;
  std::array<float*, kMaxLockstepVoices> in;
  for (std::size_t s = 0; s < step_count; ++s) {
    const WalkStep& step = walk.steps[s];
    // With a table, step s begins at entry s * n: for 3 voices step 2 uses entries 6 to 8. Without
    // one, the same n entries are refilled for every step.
    LockstepVoiceStep* const e = Table ? entries + s * n : entries;
    // A table entry already holds the voice's inputs for its step (its
    // region's part or its scratch, both writable storage), which the walk
    // fills in place.
    if constexpr (!Table) {
      if constexpr (Regions) {
        for (std::size_t j = 0; j < n; ++j) in[j] = base[j] + step.region_base;
      } else {
        for (std::size_t j = 0; j < n; ++j) in[j] = base[j];
      }
    }
    const auto input = [&](std::size_t j) __attribute__((always_inline)) -> float* {
      if constexpr (Table) {
        // The entry exposes its inputs as const for the kernels, while the walk itself is what
        // writes them.
        return const_cast<float*>(e[j].inputs);
      } else {
        return in[j];
      }
    };
    // The step's ports, cables and fallbacks are read once for the group;
    // each voice sums its own cables in the walk's order.
    const WalkPort* port = ports + step.first_port;
    for (std::uint32_t i = 0; i < step.port_count; ++i, ++port) {
      fill_port_across_voices(*port, cables, sig, n, input);
    }
    const WalkFallback* fallback = fallbacks + step.first_fallback;
    // The context values must come first among a step's row entries, because just that leading
    // part is rewritten in a region. For a step with 5 row entries of which 2 depend on the
    // context, a region walk writes 0 or 2 and a scratch walk 5.
    const std::uint32_t row_writes = !Regions ? step.row_count : contexts_held ? 0 : step.context_row_count;
    for (std::uint32_t i = 0; i < row_writes; ++i) {
      const WalkFallback f = fallback[i];
      for (std::size_t j = 0; j < n; ++j) input(j)[f.port] = rows[j][f.from];
    }
    // Moves past every row entry, written or not, so that the copies between ports start at the
    // right place.
    fallback += step.row_count;
    for (std::uint32_t i = 0; i < step.earlier_count; ++i, ++fallback) {
      const WalkFallback f = *fallback;
      // These copies are repeated on every walk, in regions too, since the port they read may be
      // fed by a cable and change with each sample.
      for (std::size_t j = 0; j < n; ++j) {
        float* const at = input(j);
        at[f.port] = at[f.from];
      }
    }
    bool any_changed = false;
    // A modulated step is refreshed for all voices in one call, as the offsets depend on the
    // current signals. It therefore never turns quiet.
    if (step.modulated) {
      const ModulationPlan& modulation = compiled[step.node].modulation;
      std::array<NodeRuntime*, kMaxLockstepVoices> nodes;
      std::array<bool, kMaxLockstepVoices> changed;
      for (std::size_t j = 0; j < n; ++j) nodes[j] = Table ? e[j].node : &voices[j].nodes[step.node];
      refresh_modulated_controls_across_voices(std::span<NodeRuntime* const>(nodes.data(), n), modulation, voices,
                                               changed.data());
      for (std::size_t j = 0; j < n; ++j) {
        any_changed = any_changed || changed[j];
        if constexpr (Table) {
          e[j].controls_changed = changed[j];
        } else {
          e[j] = LockstepVoiceStep{nodes[j], in[j], voices[j].signals.data() + step.output_base, voices[j].context,
                                   changed[j]};
        }
      }
    } else if (s < quiet.size() && quiet[s]) {
      // A constant's outputs are its control alone, which no smoother has
      // moved since the step turned quiet in this block, and the step has
      // written them for every voice of the group since: they hold.
      if (step.constant && first_nodes[step.node].step == NodeStepKind::Utility) {
        // Leaving here also skips the kernel; the outputs written earlier in the block remain in
        // each voice's signals.
        continue;
      }
      // Every voice's smoothed flag was left false when the step turned
      // quiet, and nothing has set it since; so was every table entry's
      // control flag, and a table built since starts false.
      if constexpr (!Table) {
        for (std::size_t j = 0; j < n; ++j) {
          e[j] = LockstepVoiceStep{voices[j].nodes + step.node, in[j], voices[j].signals.data() + step.output_base,
                                   voices[j].context, false};
        }
      }
    } else {
      bool any = false;
      for (std::size_t j = 0; j < n; ++j) {
        NodeRuntime& rt = Table ? *e[j].node : voices[j].nodes[step.node];
        ControlStorage& c = rt.controls;
        // The same order as in the single-voice walk: note whether a smoother is active, then
        // advance. The flag goes into the voice's entry, so a voice at rest is not reported as
        // changed because a neighbour moved.
        c.smoothed = c.any_active();
        any = any || c.smoothed;
        if (c.smoothed) advance_control_smoothers(c);
        if constexpr (Table) {
          e[j].controls_changed = c.smoothed;
        } else {
          e[j] = LockstepVoiceStep{&rt, in[j], voices[j].signals.data() + step.output_base, voices[j].context,
                                   c.smoothed};
        }
      }
      // A step turns quiet once no voice of the group has an active smoother, and stays so until
      // the caller clears the flag. The caller must do that before a control starts moving again.
      // An empty span switches the shortcut off, since the size test then always fails.
      if (!any && s < quiet.size()) quiet[s] = true;
      any_changed = any;
    }
    const NodeStepKind kind = first_nodes[step.node].step;
    // The performance node's outputs are its voice's context signals alone:
    // when every context has the bits of its last walk in this block, whose
    // step left those outputs, they hold as they are.
    if (contexts_held && kind == NodeStepKind::Utility && compiled[step.node].kind.code() == C::Performance) continue;
    // Published immediately before the group kernel, which may use the joined change flag and the
    // group number in place of scanning the entries.
    t_lockstep_step_facts = LockstepStepFacts{e, n, group, any_changed};
    // True means that a kernel has rendered the step for the whole group, sanitised outputs
    // included; false leaves the entries to the per-voice code below.
    if (step_nodes_across_voices_binary32(kind, std::span<const LockstepVoiceStep>(e, n), step.input_span,
                                          step.output_count, sample_rate, step.clock_wired)) {
      continue;
    }
    // The kind's switch is taken once for the whole group; clocks and
    // switches step as a group here, their per-voice steps being mostly
    // the work every voice repeats.
    const bool stepped = with_binary32_step_kind(kind, [&](auto k) {
      constexpr NodeStepKind K = decltype(k)::value;
      if constexpr (K == NodeStepKind::MusicalClock) {
        step_musical_clocks_across_voices(std::span<const LockstepVoiceStep>(e, n), step.output_count);
      } else if constexpr (K == NodeStepKind::SequentialSwitch) {
        step_sequential_switches_across_voices(std::span<const LockstepVoiceStep>(e, n), step.input_span,
                                               step.output_count);
      } else {
        for (std::size_t j = 0; j < n; ++j) {
          const LockstepVoiceStep& v = e[j];
          const std::span<float> out(v.outputs, step.output_count);
          // The same three stages as in step_node_binary32, clear, step and sanitise, so a voice
          // gets equal results whether it is rendered in a group or alone.
          zero_step_outputs(out);
          step_kind_binary32<K>(*v.node, std::span<const float>(v.inputs, step.input_span), v.controls_changed,
                                *v.context, sample_rate, step.clock_wired, out);
          sanitize_step_outputs(out);
        }
      }
    });
    // Kinds that the dispatcher declines go through the single-node step below, voice by voice:
    // the wavetable is rendered there, and the binary64 kinds panic.
    if (stepped) continue;
    for (std::size_t j = 0; j < n; ++j) {
      const LockstepVoiceStep& v = e[j];
      NodeStepOutcome failed = step_node_binary32(*v.node, std::span<const float>(v.inputs, step.input_span),
                                                  v.controls_changed, *v.context, sample_rate, step.clock_wired,
                                                  std::span<float>(v.outputs, step.output_count), nullptr);
      if (failed) base::panic("Moment20 uses checked graph rendering");
    }
  }
}

void check_lockstep_group(const NodeWalk& walk, std::span<const LockstepWalkVoice> voices, std::size_t entries) {
  const std::size_t n = voices.size();
  if (n > kMaxLockstepVoices || entries < n) base::panic("a lockstep group fits its scratch");
  // Voice 0 decides for the group: if it has an input region, the others need one too, and the
  // regions together must fit. Callers must not pass an empty group.
  if (voices[0].region != nullptr) {
    if (!lockstep_walk_takes_regions(walk, n)) base::panic("a lockstep group's input regions fit the walk");
    for (const LockstepWalkVoice& v : voices) {
      if (v.region == nullptr) base::panic("every voice of a lockstep group has an input region");
    }
  }
}

}  // namespace

// Renders one sample for a group without a prebuilt table. The scratch needs one entry per voice,
// because the entries of a step are overwritten by the next. The choice between regions and shared
// inputs is made once here and compiled into the walk.
void render_node_walk_lockstep_binary32(const NodeWalk& walk, std::span<const CompiledNode> compiled,
                                        std::span<const LockstepWalkVoice> voices,
                                        std::span<LockstepVoiceStep> scratch, float sample_rate,
                                        std::span<bool> quiet) {
  if (voices.empty()) return;
  check_lockstep_group(walk, voices, scratch.size());
  if (voices[0].region != nullptr) {
    walk_lockstep<true, false>(walk, compiled, voices, scratch.data(), sample_rate, quiet);
  } else {
    walk_lockstep<false, false>(walk, compiled, voices, scratch.data(), sample_rate, quiet);
  }
}

bool lockstep_walk_takes_table(const NodeWalk& walk, std::size_t voices) {
  // The table holds one entry per step and voice, so 40 steps for 16 voices take 640.
  return std::uint64_t{walk.steps.size()} * voices <= kLockstepTableEntries;
}

// Fills in the pointers for each step and voice once, so that the table walk has just the control
// flags to update. Because the entries hold raw addresses, the table must be rebuilt when a
// voice's nodes, inputs, signals or context move, or when the voices or their order change.
void build_lockstep_walk_table(const NodeWalk& walk, std::span<const LockstepWalkVoice> voices,
                               std::span<LockstepVoiceStep> table) {
  const std::size_t n = voices.size();
  if (n == 0) return;
  check_lockstep_group(walk, voices, n);
  if (table.size() < walk.steps.size() * n) base::panic("a lockstep group's step table covers every step");
  const bool regions = voices[0].region != nullptr;
  // Counted up before use, so a build is never number 0, and rebuilding at the same address still
  // gives the group a new name.
  ++t_table_builds;
  t_built_table = table.data();
  for (std::size_t s = 0; s < walk.steps.size(); ++s) {
    const WalkStep& step = walk.steps[s];
    for (std::size_t j = 0; j < n; ++j) {
      const LockstepWalkVoice& v = voices[j];
      table[s * n + j] = LockstepVoiceStep{v.nodes + step.node, regions ? v.region + step.region_base : v.inputs,
                                           v.signals.data() + step.output_base, v.context, false};
    }
  }
}

// Renders one sample from a table that build_lockstep_walk_table filled for these same voices in
// this order; the size is checked here, the contents are not. The walkers' flags are gathered
// afresh on every call.
void render_node_walk_lockstep_table_binary32(const NodeWalk& walk, std::span<const CompiledNode> compiled,
                                              std::span<const LockstepWalkVoice> voices,
                                              std::span<LockstepVoiceStep> table, float sample_rate,
                                              std::span<bool> quiet) {
  const std::size_t n = voices.size();
  if (n == 0) return;
  check_lockstep_group(walk, voices, n);
  if (table.size() < walk.steps.size() * n) base::panic("a lockstep group's step table covers every step");
  if (voices[0].region != nullptr) {
    walk_lockstep<true, true>(walk, compiled, voices, table.data(), sample_rate, quiet);
  } else {
    walk_lockstep<false, true>(walk, compiled, voices, table.data(), sample_rate, quiet);
  }
}

// Gathers the walkers' flags and pointers once for reuse over several samples. The record is reset
// first, so an empty group leaves a default one and nothing from an earlier group.
void prepare_lockstep_walk_group(const NodeWalk& walk, std::span<const LockstepWalkVoice> voices,
                                 LockstepWalkGroup& group) {
  group = LockstepWalkGroup{};
  if (voices.empty()) return;
  check_lockstep_group(walk, voices, voices.size());
  gather_walk_group(voices, voices[0].region != nullptr, group);
}

void render_node_walk_lockstep_table_binary32(const NodeWalk& walk, std::span<const CompiledNode> compiled,
                                              std::span<const LockstepWalkVoice> voices,
                                              const LockstepWalkGroup& group, std::span<LockstepVoiceStep> table,
                                              float sample_rate, std::span<bool> quiet) {
  const std::size_t n = voices.size();
  if (n == 0) return;
  // The fuller group check was made when the record was prepared, so the count is compared here
  // and the rest is relied on. A record must not be reused for another group that happens to have
  // the same size.
  if (group.count != n) base::panic("a lockstep group's record is its walkers'");
  if (table.size() < walk.steps.size() * n) base::panic("a lockstep group's step table covers every step");
  if (voices[0].region != nullptr) {
    walk_lockstep<true, true>(walk, compiled, voices, table.data(), sample_rate, quiet, &group);
  } else {
    walk_lockstep<false, true>(walk, compiled, voices, table.data(), sample_rate, quiet, &group);
  }
}

// Copies a node's controls, modulation overlay and state into a twin constructed alike. The state
// is visited on the destination side and its type then taken from the source, which the index
// comparison at the top makes valid.
void copy_node_runtime(NodeRuntime& d, const NodeRuntime& s) {
  if (d.step != s.step || d.state.index() != s.state.index()) {
    base::panic("checkpoint twins share their step kind");
  }
  const ControlStorage& sc = s.controls;
  ControlStorage& dc = d.controls;
  // Every size is compared before the first element is written, because the std::copy calls below
  // check no bounds on the destination.
  if (dc.controls.size() != sc.controls.size() || dc.smoothers.index() != sc.smoothers.index() ||
      dc.smoother_count() != sc.smoother_count() || dc.overflow.size() != sc.overflow.size() ||
      dc.wide_controls.has_value() != sc.wide_controls.has_value()) {
    base::panic("checkpoint control storage shape");
  }
  std::copy(sc.controls.begin(), sc.controls.end(), dc.controls.begin());
  if (dc.wide_controls) std::copy(sc.wide_controls->begin(), sc.wide_controls->end(), dc.wide_controls->begin());
  std::visit(
      [&](auto& entries) {
        const auto& from = std::get<std::decay_t<decltype(entries)>>(sc.smoothers);
        std::copy(from.begin(), from.end(), entries.begin());
      },
      dc.smoothers);
  dc.active = sc.active;
  std::copy(sc.overflow.begin(), sc.overflow.end(), dc.overflow.begin());
  dc.summary = sc.summary;
  if (d.modulation.has_value() != s.modulation.has_value()) base::panic("checkpoint construction shape");
  // The overlay is part of the running state: the control values just copied may carry its
  // offsets, so values and overlay have to come from the same moment.
  if (d.modulation) copy_control_overlay(*d.modulation, *s.modulation);
  std::visit(
      [&](auto& state) {
        using T = std::decay_t<decltype(state)>;
        const T& from = std::get<T>(s.state);
        if constexpr (std::is_same_v<T, LfoState>) {
          // The LFO state is itself a variant; a different alternative would mean that the twins
          // were constructed under different laws.
          if (state.index() != from.index()) base::panic("internal error: entered unreachable code: checkpoint LFO phase law");
          state = from;
        } else if constexpr (std::is_same_v<T, UtilityState>) {
          // The kind is fixed at construction and therefore compared, while the remaining fields
          // are taken over one by one.
          if (state.kind != from.kind) base::panic("internal error: entered unreachable code: checkpoint utility kind");
          state.vca = from.vca;
          state.operation = from.operation;
          state.wide_curve = from.wide_curve;
          state.wide_curve_scale = from.wide_curve_scale;
          state.derived = from.derived;
        } else if constexpr (std::is_same_v<T, EnvelopeNodeState>) {
          // The engine has its own copy routine; the applied controls and the gate level go with
          // it, so that the next sample neither reapplies settings nor sees a gate edge that did
          // not happen.
          copy_envelope_law(state.engine, from.engine);
          state.applied = from.applied;
          state.gate_high = from.gate_high;
        } else if constexpr (std::is_same_v<T, SyncOscillatorState>) {
          copy_sync_oscillator_state(state, from);
        } else if constexpr (std::is_same_v<T, CombNodeState>) {
          copy_comb_node_state(state, from);
        } else if constexpr (std::is_same_v<T, MultiWaveNodeState>) {
          copy_multi_wave_state(state, from);
        } else if constexpr (std::is_same_v<T, Boxed<FilterBankNodeState>>) {
          copy_filter_bank_state(state->bank, from->bank);
          state->gain_db = from->gain_db;
          state->gain = from->gain;
        } else if constexpr (std::is_same_v<T, Boxed<SamplePlayerNodeState>>) {
          copy_sample_player_node(*state, *from);
        } else if constexpr (std::is_same_v<T, Boxed<GranularNodeState>>) {
          copy_granular_node(*state, *from);
        } else if constexpr (std::is_same_v<T, WavetableNodeState>) {
          copy_wavetable_node(state, from);
        } else if constexpr (std::is_same_v<T, FmOperatorState> || std::is_same_v<T, NativeFmOperatorState>) {
          copy_fm_operator_state(state, from);
        } else if constexpr (std::is_same_v<T, OscillatorNodeState>) {
          // Plain assignment could switch the variant to another oscillator form, so the
          // alternatives are compared first.
          if (state.oscillator.index() != from.oscillator.index()) {
            base::panic("internal error: entered unreachable code: checkpoint oscillator phase law");
          }
          state = from;
        } else {
          state = from;
        }
      },
      d.state);
}

// Brings the float controls up to date for one sample and tells whether they may have changed.
// Without an overlay that is the case just while a smoother is active. With one the answer is
// always true, since the offsets are applied anew from the current signals.
bool refresh_node_controls_binary32(NodeRuntime& node, const ModulationPlan& plan, std::span<const float> signals) {
  ControlStorage& c = node.controls;
  c.smoothed = c.any_active();
  if (!node.modulation) {
    if (!c.any_active()) return false;
    advance_control_smoothers(c);
    return true;
  }
  // The order matters: pending writes reach the controls first, the smoothers then advance, and
  // the offsets go on last, so smoothing does not act on this sample's modulation.
  apply_pending_control_writes(*node.modulation, c.controls, plan);
  if (c.any_active()) advance_control_smoothers(c);
  apply_modulation_offsets(*node.modulation, c.controls, plan, signals);
  return true;
}

// The variant for binary64 signals. A node without wide controls follows the same steps as the
// single-precision version, but reads its offsets from double signals; a node with them does the
// work in double and mirrors the result into the float controls.
bool refresh_node_controls(NodeRuntime& node, const ModulationPlan& plan, std::span<const double> signals) {
  ControlStorage& c = node.controls;
  c.smoothed = c.any_active();
  if (!c.wide_controls) {
    if (node.modulation) {
      apply_pending_control_writes(*node.modulation, c.controls, plan);
      if (c.any_active()) advance_control_smoothers(c);
      apply_modulation_offsets_wide_signals(*node.modulation, c.controls, plan, signals);
      return true;
    }
    if (!c.any_active()) return false;
    advance_control_smoothers(c);
    return true;
  }
  // Read before the controls are touched, so it tells whether a smoother has to advance on this
  // sample; an overlay then sets it to true regardless.
  bool changed = c.any_active();
  if (node.modulation) {
    // The bases are restored first, which removes the previous sample's offsets; otherwise the
    // smoothers would advance modulated values and the offsets would pile up from sample to
    // sample.
    restore_wide_modulation_bases(*node.modulation, *c.wide_controls, plan);
    if (changed) advance_wide_control_smoothers(c);
    apply_wide_modulation_offsets(*node.modulation, *c.wide_controls, plan, signals);
    changed = true;
  } else if (changed) {
    advance_wide_control_smoothers(c);
  }
  if (changed) {
    // The float controls follow the wide ones by narrowing, so code that reads floats sees the
    // same settings. When nothing changed, the earlier copies still hold and the loop is skipped.
    const std::size_t m = std::min(c.controls.size(), c.wide_controls->size());
    for (std::size_t i = 0; i < m; ++i) c.controls[i] = static_cast<float>((*c.wide_controls)[i]);
  }
  return changed;
}

}  // namespace velloran::synth
