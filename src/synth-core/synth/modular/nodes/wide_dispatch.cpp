/*
 * Runs graph nodes on binary64 signals, with a binary32 fallback. construct_wide_node_state first
 * builds the ordinary node runtime, then swaps in a binary64 step kind and state where the
 * compiled laws ask for one; start_wide_value_note clears banks and switches at a note start when
 * their controls request it. render_wide_node then dispatches on the step kind, and whatever
 * render_native declines is narrowed to float, run through render_node_binary32 and widened again.
 * Step kind and the alternative held in node.state must change together, because std::get throws
 * when they disagree.
 */
#include "synth-core/synth/modular/nodes/wide_dispatch.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>

#include "base/result.hpp"
#include "filter-core/sanitize.hpp"
#include "synth-core/synth/modular/nodes/node_runtime.hpp"
#include "synth-core/synth/phase_reconstruction/kernel_tables.hpp"

namespace velloran::synth {
namespace {

using C = NodeKindCode;

// The binary32 bounds 0.05 and 0.95, widened.
constexpr double kWidestNarrowPulse = 0.05000000074505806;
// Both limits are float values on purpose: the double 0.95 lies slightly above this one, so using
// it would let the wide oscillator reach a width that a binary32 clamp refuses.
constexpr double kNarrowestWidePulse = 0.949999988079071;

// Ports past the 128th are dropped and unused entries stay false, so a port that does not exist
// reads the same as one without a cable.
std::array<bool, 128> wiring_of(const CompiledNode& node) {
  std::array<bool, 128> wired{};
  for (std::size_t i = 0; i < std::min(node.ports.size(), wired.size()); ++i) wired[i] = !node.ports[i].cables.empty();
  return wired;
}

// Needs at least four inputs and five controls. Control 3 is the output level and control 4 the
// base pulse width; controls 0 to 2 belong to the frequency law.
template <class Ctl>
void render_wide_oscillator(OscillatorNodeState& s, std::span<const double> in, std::span<const Ctl> c,
                            std::span<double> out) {
  WideOscillator& o = std::get<WideOscillator>(s.oscillator);
  // The frequency is set before the sample is rendered, so this sample's FM input acts on this
  // sample.
  set_wide_oscillator_frequency(o, resolve_wide_oscillator_frequency(s.wide_tuning, in, c));
  double width = static_cast<double>(c[4]) + in[3];
  // The finite test comes first because std::clamp would pass a NaN through. A base of 0.5 with
  // 0.6 of modulation gives 1.1 and is held at the upper limit; NaN or infinity gives 0.5.
  width = std::isfinite(width) ? std::clamp(width, kWidestNarrowPulse, kNarrowestWidePulse) : 0.5;
  o.pulse_width = width;
  double sample = render_wide_oscillator_sample(o);
  // Law 2 rounds the waveform to binary32 before the level is applied; law 3 keeps the full
  // double. The level product is binary64 for both.
  if (s.law == 2) sample = static_cast<double>(static_cast<float>(sample));
  out[0] = sample * static_cast<double>(c[3]);
}

// Controls are laid out as one leading value, skipped here, then six per channel. With 13 controls
// there are (13 - 1) / 6 = 2 records, and channel 1 reads c[7] to c[12]. The span must not be
// empty, since the unsigned subtraction would wrap; channels without a full record keep their
// previous controls.
template <class Ctl>
void load_bank_controls(WideSampleHoldBank& b, std::span<const Ctl> c) {
  const std::size_t records = std::min((c.size() - 1) / 6, b.bank.channel_count);
  for (std::size_t ch = 0; ch < records; ++ch) {
    SampleHoldChannelControls<double>& k = b.controls[ch];
    k.capture_mode = sample_hold_capture_mode(static_cast<double>(c[1 + 6 * ch]));
    k.threshold = static_cast<double>(c[2 + 6 * ch]);
    k.hysteresis = static_cast<double>(c[3 + 6 * ch]);
    k.gain = static_cast<double>(c[4 + 6 * ch]);
    k.offset = static_cast<double>(c[5 + 6 * ch]);
    k.reset_value = static_cast<double>(c[6 + 6 * ch]);
  }
}

template <class Ctl>
void render_wide_value(WideValue& value, std::span<const double> in, std::span<const Ctl> c, std::span<double> out) {
  if (auto* sh = std::get_if<WideSampleHold>(&value)) {
    const bool high = in[1] >= 0.5;
    // Captures on the rising edge only: triggers 0, 1, 1, 0 sample the input once, at the second
    // frame. The stored level is updated after this test, otherwise the edge would be missed.
    if (high && !sh->trigger_high) sh->held = in[0];
    sh->trigger_high = high;
    out[0] = sh->held;
    return;
  }
  if (auto* sw = std::get_if<WideSequentialSwitch>(&value)) {
    process_sequential_switch<double, Ctl>(*sw, in, c, out);
    return;
  }
  auto* boxed = std::get_if<Boxed<WideSampleHoldBank>>(&value);
  // A unit delay leaves here with its outputs untouched, which means zero after the fill in
  // render_wide_node.
  if (boxed == nullptr) return;
  WideSampleHoldBank* b = &**boxed;  // a unit delay: the render loop moves its value
  const std::size_t count = b->bank.channel_count;
  // Three common inputs plus three per channel are read below. A non-empty c guards the size
  // subtraction in load_bank_controls, and two outputs guard the one that computes shown.
  if (count > kSampleHoldChannels || in.size() < 3 + 3 * count || c.empty() || out.size() < 2) {
    base::panic("wide sample-and-hold bank spans cover its ports");
  }
  SampleHoldBankInputs<double>& g = b->inputs;
  g.common_clock = in[0];
  // The port table gives the common clock a note-gate fallback, so there is a clock value even
  // without a cable.
  g.common_clock_present = true;
  g.common_reset_wired = b->common_reset_wired;
  if (b->common_reset_wired) g.common_reset = in[1];
  g.enable = in[2] >= 0.5;
  load_bank_controls(*b, c);
  for (std::size_t ch = 0; ch < count; ++ch) {
    // Channel 2 reads in[9], in[10] and in[11]. The wiring flags travel with the values so that a
    // connected zero can be told from an unwired port.
    g.signal[ch] = in[3 + 3 * ch];
    g.clock_present[ch] = b->clock_wired[ch];
    g.clock[ch] = in[4 + 3 * ch];
    g.reset_wired[ch] = b->reset_wired[ch];
    g.reset[ch] = in[5 + 3 * ch];
  }
  step_sample_hold_bank(b->bank, b->controls, g, b->outputs);
  out[0] = b->outputs.any_sampled ? 1.0 : 0.0;
  out[1] = b->outputs.any_tracking ? 1.0 : 0.0;
  // Only channels whose four outputs all fit are written: 10 outputs give (10 - 2) / 4 = 2
  // channels.
  const std::size_t shown = std::min((out.size() - 2) / 4, count);
  for (std::size_t ch = 0; ch < shown; ++ch) {
    out[2 + 4 * ch] = b->outputs.raw[ch];
    out[3 + 4 * ch] = b->outputs.value[ch];
    out[4 + 4 * ch] = b->outputs.sampled[ch] ? 1.0 : 0.0;
    out[5 + 4 * ch] = b->outputs.tracking[ch] ? 1.0 : 0.0;
  }
}

// The precise filters read binary64 controls; binary32 ones are widened.
template <class Ctl, std::size_t N>
std::array<double, N> widened_controls(std::span<const Ctl> c) {
  // Surplus controls are ignored, but a short span stops here before the loop can read past its
  // end.
  if (c.size() < N) base::panic("wide filter controls cover the catalogue");
  std::array<double, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = static_cast<double>(c[i]);
  return out;
}

// Returns true once a binary64 step has written the outputs. The false returns happen before
// anything is written, so the caller can run the binary32 path on the same node.
template <class Ctl>
bool render_native(NodeRuntime& node, std::span<const double> inputs, std::span<const Ctl> c,
                   std::span<double> outputs, const WideVoicePerformanceContext& signals) {
  switch (node.step) {
    case NodeStepKind::NativeFmOperator: {
      auto& s = std::get<NativeFmOperatorState>(node.state);
      outputs[0] = process_native_fm<Ctl>(s, inputs, c, static_cast<double>(s.sample_rate));
      return true;
    }
    case NodeStepKind::WideStateVariableFilter: {
      const auto k = widened_controls<Ctl, kStateVariableControls>(c);
      // The span is cut to node.output_count, which therefore must not exceed the size of outputs.
      process_precise_state_variable_filter_node(std::get<PreciseStateVariableNode>(node.state), inputs, k,
                                                 signals.note, outputs.first(node.output_count));
      return true;
    }
    case NodeStepKind::WideLadderFilter: {
      const auto k = widened_controls<Ctl, 8>(c);
      process_precise_ladder_filter_node(std::get<PreciseLadderNodeState>(node.state), inputs, k, signals.note,
                                         outputs);
      return true;
    }
    case NodeStepKind::Utility:
      process_utility_node_wide<Ctl>(std::get<UtilityState>(node.state), inputs, c, signals, outputs);
      return true;
    case NodeStepKind::Slew:
      process_slew<double, Ctl>(std::get<SlewNodeState>(node.state), inputs, c, outputs);
      return true;
    case NodeStepKind::Oscillator: {
      auto& s = std::get<OscillatorNodeState>(node.state);
      // Other laws go to the binary32 path. This test also protects the std::get<WideOscillator>
      // in render_wide_oscillator, so laws 2 and 3 must hold that alternative.
      if (s.law != 2 && s.law != 3) return false;
      render_wide_oscillator(s, inputs, c, outputs);
      return true;
    }
    case NodeStepKind::WideValue:
      render_wide_value(std::get<WideValue>(node.state), inputs, c, outputs);
      return true;
    case NodeStepKind::NativeFunctionGenerator:
      process_mseg_node_wide<Ctl>(*std::get<Boxed<FunctionState64>>(node.state), inputs, c, outputs);
      return true;
    default:
      return false;
  }
}

}  // namespace

// Computes base times ratio times 2^(semitones / 12), plus linear FM in hertz. With inputs[0] =
// 440, controls[0] = 1 and a transpose of 12, the factor is 2 and the result 880 before FM. The
// result is not bounded and can be negative.
template <class Ctl>
double resolve_wide_oscillator_frequency(FrequencyCacheF64& cache, std::span<const double> inputs,
                                         std::span<const Ctl> controls) {
  if (inputs.size() < 3 || controls.size() < 3) base::panic("the frequency law reads three inputs and controls");
  const double semitones = static_cast<double>(controls[2]) / 100.0 + (inputs[1] + static_cast<double>(controls[1]));
  // Limiting to 192 semitones either way keeps x within -16 to 16, so the factor stays between
  // 2^-16 and 65536.
  const double x = std::clamp(semitones, -192.0, 192.0) / 12.0;
  const auto bits = std::bit_cast<std::uint64_t>(x);
  // Comparing bits skips exp2 while the pitch is steady, and also lets a repeated NaN match
  // itself. The two cache fields form a pair: octave_bits must never be set without its factor.
  if (bits != cache.octave_bits) {
    cache.octave_bits = bits;
    cache.factor = std::exp2(x);
  }
  // The fused operation rounds the final multiply and add once; splitting it could change the last
  // bit.
  return std::fma(static_cast<double>(controls[0]) * inputs[0], cache.factor, inputs[2]);
}

// The template body lives in this source file, so callers elsewhere link against these two
// instantiations. Another control type needs its own line.
template double resolve_wide_oscillator_frequency<float>(FrequencyCacheF64&, std::span<const double>,
                                                         std::span<const float>);
template double resolve_wide_oscillator_frequency<double>(FrequencyCacheF64&, std::span<const double>,
                                                          std::span<const double>);

// Accepts the four kinds listed and panics on others, so the caller tests the kind first.
WideValue construct_wide_value(NodeKind kind, std::span<const float> controls, std::span<const bool> wired) {
  const auto is_wired = [&](std::size_t port) { return port < wired.size() && wired[port]; };
  switch (kind.code()) {
    case C::SampleHold: return WideSampleHold{};
    case C::UnitDelay: return WideUnitDelay{};
    case C::SequentialSwitch: return new_sequential_switch<double, float>(controls, wired);
    case C::SampleHoldBank: {
      const std::size_t n = kind.count().value_or(0);
      WideSampleHoldBank b;
      b.bank.channel_count = sample_hold_channel_count(n);
      b.common_reset_wired = is_wired(1);
      // Skips the three common ports, then finds each channel's clock and reset at offsets 1 and 2
      // of its group of three: channel 0 uses ports 4 and 5, channel 1 uses 7 and 8.
      for (std::size_t c = 0; c < std::min(n, kSampleHoldChannels); ++c) {
        b.clock_wired[c] = is_wired(4 + 3 * c);
        b.reset_wired[c] = is_wired(5 + 3 * c);
      }
      return Boxed<WideSampleHoldBank>(std::move(b));
    }
    default: base::panic("compiled wide value family");
  }
}

// Forgets edge levels and the last inputs and outputs, but keeps the channel count, wiring flags
// and controls, so the bank stays configured for its node.
void reset_channel_bank_state(WideSampleHoldBank& b) {
  b.bank.clock_high.fill(false);
  b.bank.reset_high.fill(false);
  b.bank.common_reset_high = false;
  b.bank.initialised = false;
  b.inputs = SampleHoldBankInputs<double>{};
  b.outputs = SampleHoldBankOutputs<double>{};
  // Must follow the assignment that replaces the whole inputs struct, or it would be overwritten.
  b.inputs.enable = true;
}

// Control 0 asks a bank to reset at note start, control 5 a switch. Plain sample-and-hold and unit
// delay values are left alone here.
void start_wide_value_note(WideValue& value, std::span<const double> controls) {
  if (controls.empty()) return;
  if (auto* b = std::get_if<Boxed<WideSampleHoldBank>>(&value)) {
    if (controls[0] >= 0.5) reset_channel_bank_state(**b);
  } else if (auto* sw = std::get_if<WideSequentialSwitch>(&value)) {
    if (controls.size() > 5 && controls[5] >= 0.5) reset_switch_state<double, double>(*sw, controls);
  }
}

NodeRuntime construct_wide_node_state(const CompiledNode& node, std::span<const float> controls,
                                      const ControlStorageShape& shape, std::uint32_t seed, float sample_rate,
                                      std::shared_ptr<const PreparedSpectrum> spectrum,
                                      const SampledNodeResources* sampled,
                                      std::shared_ptr<const WavetableBank> wavetable,
                                      std::shared_ptr<const PhaseSourceTables> phase_tables,
                                      const MomentNodeResources* moment) {
  const std::optional<NodeStepKind> narrow = binary32_step_kind(node);
  if (!narrow) base::panic("wide construction of a node kind without a state");
  const bool reconstructed_fm = node.kind.code() == C::FmOperator && node.phase_source_law == 1;
  if (reconstructed_fm && !phase_tables) phase_tables = build_phase_source_tables();
  // phase_tables is copied while spectrum and wavetable are moved, because the FM branch below
  // still needs it.
  NodeRuntime n = construct_node_state(node, controls, shape, seed, sample_rate, *narrow, std::move(spectrum),
                                       sampled, std::move(wavetable), phase_tables, moment);
  const C code = node.kind.code();
  if (node.laws.wide_value && (code == C::SampleHold || code == C::SampleHoldBank || code == C::UnitDelay ||
                               code == C::SequentialSwitch)) {
    n.step = NodeStepKind::WideValue;
    n.state = construct_wide_value(node.kind, controls, wiring_of(node));
  }
  // The step is tested as well as the kind, so an FM node that was given some other step keeps it.
  if (code == C::FmOperator && node.laws.binary64_fm && n.step == NodeStepKind::FmOperator) {
    n.step = NodeStepKind::NativeFmOperator;
    // The start phase is read from the stored value exactly.
    const double start = read_stored_mapping_value(node.controls, 5).widened();
    if (reconstructed_fm) {
      n.state = new_reconstructed_native_fm_operator(start, sample_rate, std::move(phase_tables));
    } else {
      n.state = new_native_fm_operator(start, sample_rate);
    }
  }
  if (code == C::StateVariableFilter && node.laws.binary64_filter) {
    n.step = NodeStepKind::WideStateVariableFilter;
    n.state = new_state_variable_node<double>(sample_rate);
  }
  if (code == C::LadderFilter && node.laws.binary64_filter) {
    n.step = NodeStepKind::WideLadderFilter;
    n.state = new_precise_ladder_node(sample_rate, static_cast<std::uint8_t>(node.kind.field(0)));
  }
  if (code == C::FunctionGenerator && node.laws.binary64_function) {
    n.step = NodeStepKind::NativeFunctionGenerator;
    n.state = Boxed<FunctionState64>(new_function_generator_wide(
        node.kind.count().value_or(1), static_cast<FunctionMode>(node.kind.field(1)), node.controls, sample_rate));
  }
  return n;
}

NodeStepOutcome render_wide_node(NodeRuntime& node, std::span<const double> inputs, bool controls_changed,
                                 const WideVoicePerformanceContext& signals, float sample_rate, bool clock_wired,
                                 std::span<double> outputs, std::span<float> input_scratch,
                                 std::span<float> output_scratch, bool checked_route, RenderWork* frame_work) {
  // Some steps write only part of their outputs, such as a unit delay, so stale values have to be
  // cleared first.
  std::fill(outputs.begin(), outputs.end(), 0.0);
  bool native = false;
  // Stored binary64 controls are used when present; otherwise the float controls are widened where
  // they are read.
  if (node.controls.wide_controls) {
    native = render_native<double>(node, inputs, *node.controls.wide_controls, outputs, signals);
  } else {
    native = render_native<float>(node, inputs, node.controls.controls, outputs, signals);
  }
  if (!native) {
    // Scratch is checked only on this path because native steps do not use it.
    if (input_scratch.size() < inputs.size() || output_scratch.size() < outputs.size()) {
      base::panic("wide fallback scratch covers the node's ports");
    }
    for (std::size_t i = 0; i < inputs.size(); ++i) input_scratch[i] = static_cast<float>(inputs[i]);
    VoicePerformanceContext narrow;
    narrow.transport = signals.transport;
    narrow.frequency = static_cast<float>(signals.frequency);
    narrow.note = static_cast<float>(signals.note);
    narrow.gate = static_cast<float>(signals.gate);
    narrow.velocity = static_cast<float>(signals.velocity);
    narrow.pressure = static_cast<float>(signals.pressure);
    narrow.mod_wheel = static_cast<float>(signals.mod_wheel);
    narrow.pitch_bend = static_cast<float>(signals.pitch_bend);
    narrow.timbre = static_cast<float>(signals.timbre);
    const std::span<float> out = output_scratch.first(outputs.size());
    NodeStepOutcome failed = render_node_binary32(node, input_scratch.first(inputs.size()), controls_changed,
                                                  narrow, sample_rate, clock_wired, out, frame_work);
    // A failure returns with the outputs still zero, and is accepted only when the caller declared
    // a checked route.
    if (failed) {
      if (!checked_route) base::panic("ordinary graphs contain no checked source");
      return failed;
    }
    for (std::size_t i = 0; i < outputs.size(); ++i) outputs[i] = static_cast<double>(filter::sanitize_signal(out[i]));
  }
  // Native results have not been sanitized yet; for the fallback path this is a second pass.
  for (double& v : outputs) v = filter::sanitize_signal(v);
  return std::nullopt;
}

}  // namespace velloran::synth
