/*
 * Runs a bank of unison oscillators from a flat control span, redoing the costly derivations only
 * when their operands change in bits. process_unison loads and sanitises the controls through the
 * memo, retunes the bank if anything it depends on moved, and renders on every call. The memo's
 * `tuned` flag links these stages: either control cache clears it on a change, which forces a
 * retune. Phase resets read the controls' targets from storage and set `recheck`, so the next step
 * compares the oscillator controls again. The lockstep step runs the same path voice by voice and
 * sanitises the outputs.
 */
#include "synth-core/synth/modular/nodes/unison_node.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <variant>

#include "base/result.hpp"
#include "filter-core/sanitize.hpp"
#include "synth-core/synth/modular/nodes/control_laws.hpp"
#include "synth-core/synth/modular/nodes/lockstep_lanes.hpp"
#include "synth-core/synth/modular/nodes/lockstep_step.hpp"

namespace velloran::synth {
namespace {

// Six controls per oscillator follow the globals, so oscillator k starts at 11 + 6k: the third one
// at 23.
constexpr std::size_t kUnisonGlobalControls = 11;

// The value a control is heading for: its smoother's target when it has
// one, else the control itself (binary64 rounded to binary32).
float control_target(const ControlStorage& storage, std::size_t index) {
  // Smoothed controls occupy the lowest indices, so the index serves both the smoother list and
  // the control array.
  if (index < storage.smoother_count()) {
    return std::visit([&](const auto& entries) { return static_cast<float>(entries[index].target); },
                      storage.smoothers);
  }
  if (storage.wide_controls && index < storage.wide_controls->size()) {
    return static_cast<float>((*storage.wide_controls)[index]);
  }
  return storage.controls[index];
}

UnisonGlobals sanitized(const UnisonGlobals& g) {
  // The values travel by position: this list, the returned array and the field order of the struct
  // must stay in step, or controls swap silently.
  const std::array<float, 7> s = sanitize_unison_outer_controls(
      {g.detune_cents, g.stereo_spread, g.normalization_exponent, g.gain, g.pulse_width, g.phase_base,
       g.phase_spread});
  return {s[0], s[1], s[2], s[3], s[4], s[5], s[6]};
}

UnisonOscillatorControls sanitized(const UnisonOscillatorControls& c) {
  const std::array<float, 6> s = sanitize_unison_oscillator_controls(
      {c.frequency_ratio, c.detune_cents, c.level, c.pan, c.phase_offset, c.pulse_width_offset});
  return {s[0], s[1], s[2], s[3], s[4], s[5]};
}

}  // namespace

UnisonGlobals load_unison_globals(std::span<const float> controls) {
  // Indices 0 to 2 and 6 are not loaded here. The pitch resolver receives the whole span, and
  // restart_unison_on_note reads control 6.
  if (controls.size() < kUnisonGlobalControls) base::panic("unison node has its 11 global controls");
  UnisonGlobals g;
  g.detune_cents = controls[7];
  g.stereo_spread = controls[8];
  g.normalization_exponent = controls[10];
  g.gain = controls[3];
  g.pulse_width = controls[4];
  g.phase_base = controls[5];
  g.phase_spread = controls[9];
  return g;
}

std::array<UnisonOscillatorControls, kMostUnisonVoices> load_unison_oscillator_controls(
    std::span<const float> controls) {
  std::array<UnisonOscillatorControls, kMostUnisonVoices> out{};
  // Returning here keeps the unsigned subtraction below from wrapping; the oscillators then keep
  // their default values.
  if (controls.size() <= kUnisonGlobalControls) return out;
  const std::size_t n = std::min((controls.size() - kUnisonGlobalControls) / 6, kMostUnisonVoices);
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t b = kUnisonGlobalControls + 6 * k;
    out[k] = {controls[b], controls[b + 1], controls[b + 2], controls[b + 3], controls[b + 4], controls[b + 5]};
  }
  return out;
}

Unison new_unison(std::size_t count, Waveform waveform, std::span<const float> controls, float sample_rate) {
  if (count == 0 || count > kMostUnisonVoices) base::panic("unison node has 1 to 16 oscillators");
  Unison u;
  u.count = count;
  std::array<UnisonOscillatorControls, kMostUnisonVoices> oscillators = load_unison_oscillator_controls(controls);
  for (auto& o : oscillators) o = sanitized(o);
  u.bank = new_unison_bank(waveform, count, sample_rate, sanitized(load_unison_globals(controls)), oscillators);
  return u;
}

namespace {

// The bytes compared: the library's compare takes whole vectors at a time,
// where the -O2 loop took one value per step.
bool same_bits_all(std::span<const float> a, const float* b) {
  // Comparing bytes lets an unchanged NaN match itself, while 0.0 and -0.0 count as different. The
  // empty test keeps a possibly null data pointer out of memcmp.
  return a.empty() || std::memcmp(a.data(), b, a.size_bytes()) == 0;
}

// The key is the raw values with modulation already added, so a moving modulation input misses the
// cache even when the controls rest. The returned reference points into the memo.
const UnisonGlobals& memo_globals(UnisonControlMemo& memo, const UnisonGlobals& g) {
  const std::array<float, 7> raw{g.detune_cents, g.stereo_spread, g.normalization_exponent, g.gain,
                                 g.pulse_width, g.phase_base, g.phase_spread};
  if (!memo.globals_valid || !same_bits_all(raw, memo.raw_globals.data())) {
    memo.raw_globals = raw;
    memo.globals = sanitized(g);
    memo.globals_valid = true;
    memo.tuned = false;
  }
  return memo.globals;
}

const std::array<UnisonOscillatorControls, kMostUnisonVoices>& memo_oscillators(UnisonControlMemo& memo,
                                                                               std::span<const float> controls,
                                                                               std::size_t count,
                                                                               bool controls_may_differ) {
  // The quick way out trusts the caller's word that nothing changed; `recheck` overrules it for
  // one call.
  if (memo.oscillators_valid && !controls_may_differ && !memo.recheck) return memo.oscillators;
  std::span<const float> raw;
  if (controls.size() > kUnisonGlobalControls) {
    // This count must match the one in load_unison_oscillator_controls, so that the key covers
    // exactly the values loaded.
    const std::size_t n = std::min((controls.size() - kUnisonGlobalControls) / 6, kMostUnisonVoices);
    raw = controls.subspan(kUnisonGlobalControls, 6 * n);
  }
  // The length is part of the key: a shorter span that is a prefix of the old one would otherwise
  // compare equal and keep stale oscillators.
  const bool same = memo.oscillators_valid && raw.size() == memo.raw_oscillator_count &&
                    same_bits_all(raw, memo.raw_oscillators.data());
  if (!same) {
    std::copy(raw.begin(), raw.end(), memo.raw_oscillators.begin());
    memo.raw_oscillator_count = raw.size();
    memo.oscillators = load_unison_oscillator_controls(controls);
    // Only the node's own oscillators are sanitised; entries from `count` on stay raw.
    for (std::size_t k = 0; k < count; ++k) memo.oscillators[k] = sanitized(memo.oscillators[k]);
    memo.oscillators_valid = true;
    memo.tuned = false;
  }
  return memo.oscillators;
}

}  // namespace

void process_unison(Unison& state, std::span<const float> inputs, std::span<const float> controls,
                    std::span<float> outputs) {
  // Without word from the caller, the oscillator controls are compared on every call.
  process_unison(state, inputs, controls, true, outputs);
}

void process_unison(Unison& state, std::span<const float> inputs, std::span<const float> controls,
                    bool controls_may_differ, std::span<float> outputs) {
  if (inputs.size() < 6 || outputs.size() != state.count + 2) base::panic("unison spans cover its ports");
  // Linear FM joins per oscillator, after the ratio and detune.
  const std::array<float, 3> pitch_inputs{inputs[0], inputs[1], 0.0f};
  const float frequency = resolve_oscillator_frequency(state.tuning, pitch_inputs, controls);
  UnisonGlobals g = load_unison_globals(controls);
  // Modulation is added before sanitising, so the limits apply to the sum and not to the control
  // alone.
  g.detune_cents += inputs[4];
  g.stereo_spread += inputs[5];
  UnisonControlMemo& memo = *state.memo;
  // Both memo calls must come before the `tuned` test below, since either may clear the flag.
  const UnisonGlobals& globals = memo_globals(memo, g);
  const auto& oscillators = memo_oscillators(memo, controls, state.count, controls_may_differ);
  memo.recheck = false;
  const std::uint32_t frequency_bits = std::bit_cast<std::uint32_t>(frequency);
  const std::uint32_t linear_fm_bits = std::bit_cast<std::uint32_t>(inputs[2]);
  const std::uint32_t pulse_width_bits = std::bit_cast<std::uint32_t>(inputs[3]);
  // Tuning depends on the two control sets, covered by `tuned`, and on these three per-call
  // values; a change in any of them retunes.
  if (!memo.tuned || frequency_bits != memo.frequency_bits || linear_fm_bits != memo.linear_fm_bits ||
      pulse_width_bits != memo.pulse_width_bits) {
    tune_unison_voices(state.bank, globals, oscillators, frequency, inputs[2], inputs[3], memo.tuning);
    memo.tuned = true;
    memo.frequency_bits = frequency_bits;
    memo.linear_fm_bits = linear_fm_bits;
    memo.pulse_width_bits = pulse_width_bits;
  }
  render_tuned_unison_voices(state.bank, memo.tuning, outputs);
}

void reset_unison_phases(Unison& state, const ControlStorage& storage) {
  // The next process_unison call then compares the oscillator controls even if told they cannot
  // differ.
  state.memo->recheck = true;
  UnisonGlobals g;
  // Targets are used so that the phases start where the controls are heading, not at a value still
  // gliding.
  g.phase_base = control_target(storage, 5);
  g.phase_spread = control_target(storage, 9);
  std::array<UnisonOscillatorControls, kMostUnisonVoices> oscillators{};
  for (std::size_t k = 0; k < state.count; ++k) {
    // 15 is the 11 globals plus the phase offset's place, 4, in a record; the second oscillator's
    // is at 21. One missing from storage keeps its default.
    const std::size_t index = 15 + 6 * k;
    if (index < storage.controls.size()) oscillators[k].phase_offset = control_target(storage, index);
  }
  reset_unison_phases(state.bank, g, oscillators);
}

bool restart_unison_on_note(Unison& state, const ControlStorage& storage) {
  state.memo->recheck = true;
  // The negated comparison makes a NaN control count as off. `recheck` is set above even when no
  // restart follows.
  if (!(control_target(storage, 6) >= 0.5f)) return false;
  reset_unison_phases(state, storage);
  return true;
}

bool step_unison_across_voices(std::span<const LockstepVoiceStep> voices, std::uint32_t input_span,
                               std::uint32_t output_count) {
  for (const LockstepVoiceStep& v : voices) {
    NodeRuntime& node = *v.node;
    ControlStorage& c = node.controls;
    // A rewrite is taken note of here: this step looks again at every
    // control the memo keeps.
    const bool may_differ = v.controls_changed || c.rewritten;
    // Cleared only after `may_differ` has taken it in; the other order would lose the rewrite.
    c.rewritten = false;
    // The node writes each of its outputs, so only the step's spare ones
    // need the zero the walk gives every output.
    const std::size_t written = std::min<std::size_t>(node.output_count, output_count);
    std::fill(v.outputs + written, v.outputs + output_count, 0.0f);
    float* const out = v.outputs;
    // process_unison panics unless `written` is the oscillator count plus 2, so a step offering
    // fewer slots than the node has outputs is not accepted.
    process_unison(std::get<Unison>(node.state), std::span<const float>(v.inputs, input_span), c.controls,
                   may_differ, std::span<float>(out, written));
    std::size_t k = 0;
#if defined(__x86_64__)
    // Four at a time: the scalar rule's branches cost more than the node's
    // mix of eight voices. A sanitised value sanitises to itself, so the
    // last four may overlap the ones before; they are read before any
    // store, which a read across a store just made would wait on.
    if (written >= 4) {
      float* const last = out + written - 4;
      const __m128 tail = _mm_loadu_ps(last);
      // With 6 outputs this loop covers 0 to 3 and stops, and the tail store covers 2 to 5. Slots
      // 2 and 3 are written twice with the same values.
      for (; k + 4 <= written; k += 4) _mm_storeu_ps(out + k, lanes::sanitized_sse(_mm_loadu_ps(out + k)));
      _mm_storeu_ps(last, lanes::sanitized_sse(tail));
      k = written;
    }
#endif
    // Where the vector path is compiled in, this handles only nodes with fewer than four outputs,
    // such as a single oscillator's three.
    for (; k < written; ++k) out[k] = filter::sanitize_signal(out[k]);
  }
  return true;
}

}  // namespace velloran::synth
