#include "synth-core/synth/modular/nodes/precise_filter_nodes.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/float_bits.hpp"
#include "base/result.hpp"
#include "filter-core/sanitize.hpp"
#include "synth-core/synth/modular/nodes/lockstep_lanes.hpp"
#include "synth-core/synth/modular/nodes/lockstep_step.hpp"
#include "state_variable_lanes.hpp"

namespace velloran::synth {
namespace {

template <class T>
T cached_exp2_semitones(ExponentCache<T>& cache, T semitones) {
  if (!base::same_bits(semitones, cache.argument)) {
    cache.argument = semitones;
    cache.result = std::exp2(semitones / T(12));
  }
  return cache.result;
}

// 0 dB when not finite, else clamped; 10^(dB / 20) through the cache.
template <class T>
T cached_decibels(ExponentCache<T>& cache, T db, T lo, T hi) {
  db = std::isfinite(db) ? std::clamp(db, lo, hi) : T(0);
  if (!base::same_bits(db, cache.argument)) {
    cache.argument = db;
    cache.result = std::pow(T(10), db / T(20));
  }
  return cache.result;
}

template <class T>
T tuning_factor(ExponentCache<T>& cache, T note, T key_tracking, T offset) {
  return cached_exp2_semitones(cache, std::clamp((note - T(60)) * key_tracking + offset, T(-192), T(192)));
}

void require_ports(std::size_t inputs, std::size_t controls) {
  if (inputs < kStateVariableInputs || controls < kStateVariableControls) {
    base::panic("filter node spans cover its ports");
  }
}

}  // namespace

template <class T>
StateVariableNodeState<T> new_state_variable_node(float sample_rate) {
  StateVariableNodeState<T> s;
  s.svf = filter::new_svf_filter(sample_rate);
  return s;
}

template StateVariableNodeState<float> new_state_variable_node<float>(float);
template StateVariableNodeState<double> new_state_variable_node<double>(float);

namespace {

inline __attribute__((always_inline)) void step_narrow_state_variable(NarrowStateVariableNode& s,
                                                                      std::span<const float> in,
                                                                      std::span<const float> c, float note,
                                                                      std::span<float> out) {
  require_ports(in.size(), c.size());
  const float factor = tuning_factor(s.tuning, note, c[2], in[1]);
  const float cutoff = c[0] * factor;
  const float resonance = c[1] + in[2];
  const auto cutoff_bits = std::bit_cast<std::uint32_t>(cutoff);
  const auto resonance_bits = std::bit_cast<std::uint32_t>(resonance);
  // The update is idempotent (its sanitised values are never NaN), so the
  // same operands again would leave every coefficient as it is.
  if (!s.keyed || cutoff_bits != s.cutoff_bits || resonance_bits != s.resonance_bits) {
    s.keyed = true;
    s.cutoff_bits = cutoff_bits;
    s.resonance_bits = resonance_bits;
    filter::update_svf_coefficients_narrow(s.svf, cutoff, resonance);
  }
  const float input_gain = cached_decibels(s.input_gain, c[6] + in[3], -96.0f, 24.0f);
  const float output_gain = cached_decibels(s.output_gain, c[7], -96.0f, 24.0f);
  const double x = static_cast<double>(in[0] * input_gain);
  const filter::SvfOutputs<double> r = filter::step_svf(s.svf, x);
  const auto low = static_cast<float>(r.low);
  const auto band = static_cast<float>(r.band);
  const auto high = static_cast<float>(r.high);
  const float mixed = c[5] * high + (c[3] * low + c[4] * band);
  const auto notch = static_cast<float>(r.low + r.high);
  const auto allpass = static_cast<float>(r.low + r.high - s.svf.k * r.band);
  const auto normalised = static_cast<float>(s.svf.k * r.band);
  // Every port is wired in a walk; straight stores spare the round trip
  // through a table.
  if (out.size() >= kStateVariableOutputs) {
    out[0] = mixed * output_gain;
    out[1] = low * output_gain;
    out[2] = band * output_gain;
    out[3] = high * output_gain;
    out[4] = notch * output_gain;
    out[5] = allpass * output_gain;
    out[6] = normalised * output_gain;
    return;
  }
  const float values[kStateVariableOutputs] = {mixed, low, band, high, notch, allpass, normalised};
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = values[i] * output_gain;
}

}  // namespace

void process_state_variable_filter_node(NarrowStateVariableNode& s, std::span<const float> in,
                                        std::span<const float> c, float note, std::span<float> out) {
  step_narrow_state_variable(s, in, c, note, out);
}

namespace {

// The filter's step coefficients (derived from g and k when Derive, else
// the lanes' own), filter::step_svf and the adapter's seven outputs,
// scaled and sanitised, in every lane: each lane takes the scalar
// operations in their order. A lane whose cutoff and damping did not move
// derives the coefficients it holds again, the same bits.
template <bool Derive, bool Sanitize = true>
[[gnu::always_inline]] inline void step_state_variable_lanes(StateVariableLanes& l) {
  const double* __restrict xs = l.x;
  double* __restrict ic1 = l.ic1;
  double* __restrict ic2 = l.ic2;
  const double* __restrict gs = l.g;
  const double* __restrict ks = l.k;
  double* __restrict a1 = l.a1;
  double* __restrict a2 = l.a2;
  double* __restrict a3 = l.a3;
  const float* __restrict c3 = l.low_gain;
  const float* __restrict c4 = l.band_gain;
  const float* __restrict c5 = l.high_gain;
  const float* __restrict gains = l.output_gain;
  float* __restrict o0 = l.out[0];
  float* __restrict o1 = l.out[1];
  float* __restrict o2 = l.out[2];
  float* __restrict o3 = l.out[3];
  float* __restrict o4 = l.out[4];
  float* __restrict o5 = l.out[5];
  float* __restrict o6 = l.out[6];
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC ivdep
#endif
  for (std::size_t i = 0; i < lanes::kGroup; ++i) {
    const double x = xs[i];
    const double c1 = ic1[i];
    const double c2 = ic2[i];
    const double k = ks[i];
    filter::SvfStepCoefficients<double> a;
    if constexpr (Derive) {
      a = filter::svf_step_coefficients(gs[i], k);
      a1[i] = a.a1;
      a2[i] = a.a2;
      a3[i] = a.a3;
    } else {
      a = {a1[i], a2[i], a3[i]};
    }
    const double d = x - c2;
    const double band = d * a.a2 + a.a1 * c1;
    const double low = d * a.a3 + (a.a2 * c1 + c2);
    ic1[i] = 2.0 * band - c1;
    ic2[i] = 2.0 * low - c2;
    const double high = x - band * k - low;
    const auto low_f = static_cast<float>(low);
    const auto band_f = static_cast<float>(band);
    const auto high_f = static_cast<float>(high);
    const float gain = gains[i];
    const float mixed = c5[i] * high_f + (c3[i] * low_f + c4[i] * band_f);
    const auto out = [](float v) __attribute__((always_inline)) { return Sanitize ? lanes::sanitized(v) : v; };
    o0[i] = out(mixed * gain);
    o1[i] = out(low_f * gain);
    o2[i] = out(band_f * gain);
    o3[i] = out(high_f * gain);
    o4[i] = out(static_cast<float>(low + high) * gain);
    o5[i] = out(static_cast<float>(low + high - k * band) * gain);
    o6[i] = out(static_cast<float>(k * band) * gain);
  }
}

template <bool Derive>
void step_state_variable_lanes_sse2(StateVariableLanes& l) {
  step_state_variable_lanes<Derive>(l);
}
template <bool Derive>
__attribute__((target("avx"))) void step_state_variable_lanes_avx(StateVariableLanes& l) {
  step_state_variable_lanes<Derive>(l);
}
template <bool Derive>
__attribute__((target("avx2"))) void step_state_variable_lanes_avx2(StateVariableLanes& l) {
  step_state_variable_lanes<Derive>(l);
}
template <bool Derive>
__attribute__((target("avx512f"))) void step_state_variable_lanes_avx512(StateVariableLanes& l) {
  step_state_variable_lanes<Derive>(l);
}

template <bool Derive>
void step_state_variable_lanes_at(std::uint8_t level, StateVariableLanes& l) {
  switch (level) {
    case 3: step_state_variable_lanes_avx512<Derive>(l); break;
    case 2: step_state_variable_lanes_avx2<Derive>(l); break;
    case 1: step_state_variable_lanes_avx<Derive>(l); break;
    default: step_state_variable_lanes_sse2<Derive>(l); break;
  }
}

struct StateVariableGains {
  float input;
  float output;
};

// The adapter's tuning, coefficient staging and gains for one voice, as
// its single step takes them (the bit-keyed caches move here), up to the
// step coefficients, which the caller derives.
StateVariableGains tune_state_variable_voice(NarrowStateVariableNode& s, std::span<const float> in,
                                             std::span<const float> c, float note) {
  require_ports(in.size(), c.size());
  const float factor = tuning_factor(s.tuning, note, c[2], in[1]);
  const float cutoff = c[0] * factor;
  const float resonance = c[1] + in[2];
  const auto cutoff_bits = std::bit_cast<std::uint32_t>(cutoff);
  const auto resonance_bits = std::bit_cast<std::uint32_t>(resonance);
  if (!s.keyed || cutoff_bits != s.cutoff_bits || resonance_bits != s.resonance_bits) {
    // The damping was derived from these resonance bits when they were
    // keyed, so only the cutoff is new.
    const bool same_resonance = s.keyed && resonance_bits == s.resonance_bits;
    s.keyed = true;
    s.cutoff_bits = cutoff_bits;
    s.resonance_bits = resonance_bits;
    if (same_resonance) {
      filter::stage_svf_cutoff_narrow(s.svf, cutoff);
    } else {
      filter::stage_svf_coefficients_narrow(s.svf, cutoff, resonance);
    }
  }
  return {cached_decibels(s.input_gain, c[6] + in[3], -96.0f, 24.0f),
          cached_decibels(s.output_gain, c[7], -96.0f, 24.0f)};
}

// One voice tuned, its filter operands into lane i.
void gather_state_variable_lane(StateVariableLanes& l, std::size_t i, NarrowStateVariableNode& s,
                                std::span<const float> in, std::span<const float> c, float note) {
  const StateVariableGains gains = tune_state_variable_voice(s, in, c, note);
  l.output_gain[i] = gains.output;
  l.x[i] = static_cast<double>(in[0] * gains.input);
  l.ic1[i] = s.svf.ic1eq;
  l.ic2[i] = s.svf.ic2eq;
  l.g[i] = s.svf.g;
  l.k[i] = s.svf.k;
  l.low_gain[i] = c[3];
  l.band_gain[i] = c[4];
  l.high_gain[i] = c[5];
}

void clear_state_variable_lane(StateVariableLanes& l, std::size_t i) {
  for (double* a : {l.x, l.ic1, l.ic2, l.g, l.k, l.a1, l.a2, l.a3}) a[i] = 0.0;
  for (float* a : {l.low_gain, l.band_gain, l.high_gain, l.output_gain}) a[i] = 0.0f;
}

NarrowStateVariableNode& state_variable_of(NodeRuntime& node) {
  auto* state = std::get_if<NarrowStateVariableNode>(&node.state);
  if (state == nullptr) base::panic("the voices of a lockstep group share their program");
  return *state;
}

// Voice j tuned through its node, as its single step tunes it, the step
// coefficients derived into the node (as the lanes would derive them),
// and its lane and keys taken from the result.
void tune_kept_lane(StateVariableLaneSlot& slot, std::size_t j, const LockstepVoiceStep& v,
                    std::uint32_t input_span) {
  NarrowStateVariableNode& s = state_variable_of(*v.node);
  const std::span<const float> c = v.node->controls.controls;
  const StateVariableGains gains =
      tune_state_variable_voice(s, std::span<const float>(v.inputs, input_span), c, v.context->note);
  const filter::SvfStepCoefficients<double> a = filter::svf_step_coefficients(s.svf.g, s.svf.k);
  s.svf.a1 = a.a1;
  s.svf.a2 = a.a2;
  s.svf.a3 = a.a3;
  StateVariableLanes& l = slot.l;
  l.g[j] = s.svf.g;
  l.k[j] = s.svf.k;
  l.a1[j] = a.a1;
  l.a2[j] = a.a2;
  l.a3[j] = a.a3;
  l.low_gain[j] = c[3];
  l.band_gain[j] = c[4];
  l.high_gain[j] = c[5];
  l.output_gain[j] = gains.output;
  slot.input_gain[j] = gains.input;
  slot.cutoff_control[j] = c[0];
  slot.resonance_control[j] = c[1];
  slot.tracking[j] = c[2];
  slot.gain_control[j] = c[6];
  slot.factor[j] = s.tuning.result;
  slot.semitone_bits[j] = std::bit_cast<std::uint32_t>(s.tuning.argument);
  slot.cutoff_bits[j] = s.cutoff_bits;
  slot.resonance_bits[j] = s.resonance_bits;
  slot.level_bits[j] = std::bit_cast<std::uint32_t>(s.input_gain.argument);
}

void write_back(StateVariableLaneSlot& slot) {
  for (std::uint32_t j = 0; j < slot.count; ++j) {
    filter::SvfFilter& f = state_variable_of(*slot.nodes[j]).svf;
    f.ic1eq = slot.l.ic1[j];
    f.ic2eq = slot.l.ic2[j];
  }
  slot.count = 0;
  slot.walked = WalkedGroup{};
}

// Writes back every slot holding one of these voices.
void release_state_variable_slots_of(StateVariableLaneStore& store, std::span<const LockstepVoiceStep> voices) {
  lanes::for_slots_holding(store.slots, voices, [](StateVariableLaneSlot& slot) { write_back(slot); });
}

// Whether the slot can hold the group (binary32 filters whose outputs
// take all seven slots, with the ports and controls the tuning reads); if
// so each voice is tuned through its node for this sample and taken.
bool load_state_variable_slot(StateVariableLaneSlot& slot, std::span<const LockstepVoiceStep> voices,
                              std::uint32_t input_span, std::uint32_t output_count) {
  if (input_span < kStateVariableInputs || output_count < kStateVariableOutputs) return false;
  for (const LockstepVoiceStep& v : voices) {
    if (!std::holds_alternative<NarrowStateVariableNode>(v.node->state)) return false;
    if (v.node->output_count < kStateVariableOutputs) return false;
    if (v.node->controls.controls.size() < kStateVariableControls) return false;
  }
  for (std::size_t j = 0; j < voices.size(); ++j) {
    const LockstepVoiceStep& v = voices[j];
    const filter::SvfFilter& f = state_variable_of(*v.node).svf;
    slot.nodes[j] = v.node;
    slot.l.ic1[j] = f.ic1eq;
    slot.l.ic2[j] = f.ic2eq;
    tune_kept_lane(slot, j, v, input_span);
  }
  for (std::size_t j = voices.size(); j < lanes::kGroup; ++j) {
    slot.nodes[j] = nullptr;
    clear_state_variable_lane(slot.l, j);
    for (auto* a : {&slot.cutoff_control, &slot.resonance_control, &slot.tracking, &slot.gain_control, &slot.factor,
                    &slot.input_gain, &slot.audio, &slot.note, &slot.cutoff_input, &slot.resonance_input,
                    &slot.gain_input}) {
      (*a)[j] = 0.0f;
    }
    for (auto* a : {&slot.semitone_bits, &slot.cutoff_bits, &slot.resonance_bits, &slot.level_bits}) (*a)[j] = 0;
  }
  slot.count = static_cast<std::uint32_t>(voices.size());
  return true;
}

// The slot holding exactly this group (`loaded` false), or a free one
// loaded for it (`loaded` true: its voices are tuned for this sample); none
// when the group does not fit the lanes or every slot is taken.
StateVariableLaneSlot* state_variable_slot_for(StateVariableLaneStore& store,
                                               std::span<const LockstepVoiceStep> voices, std::uint32_t input_span,
                                               std::uint32_t output_count, bool& loaded) {
  loaded = false;
  const LockstepStepFacts* facts = lockstep_step_facts_for(voices);
  if (StateVariableLaneSlot* slot = lanes::held_slot(store.slots, voices, facts)) return slot;
  if (store.declined.holds(voices[0].node)) return nullptr;
  release_state_variable_slots_of(store, voices);
  for (StateVariableLaneSlot& slot : store.slots) {
    if (slot.count != 0) continue;
    ++store.declined.loads;
    if (load_state_variable_slot(slot, voices, input_span, output_count)) {
      note_walked(slot, facts);
      loaded = true;
      return &slot;
    }
    slot.count = 0;
    break;
  }
  store.declined.add(voices[0].node);
  return nullptr;
}

// The tuning's and the input gain's keys in every lane: `moved` is set
// where the clamped semitones, the cutoff, the Q or the clamped input level
// differs in bits from what the lane was last tuned at (the node's tuning
// then takes it).
[[gnu::always_inline]] inline std::uint32_t state_variable_tuning_moved(StateVariableLaneSlot& slot) {
  std::uint32_t any = 0;
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC ivdep
#endif
  for (std::size_t i = 0; i < lanes::kGroup; ++i) {
    const float semitones =
        lanes::clamp((slot.note[i] - 60.0f) * slot.tracking[i] + slot.cutoff_input[i], -192.0f, 192.0f);
    const float cutoff = slot.cutoff_control[i] * slot.factor[i];
    const float resonance = slot.resonance_control[i] + slot.resonance_input[i];
    const float raw = slot.gain_control[i] + slot.gain_input[i];
    const float magnitude = std::bit_cast<float>(std::bit_cast<std::uint32_t>(raw) & 0x7fffffffu);
    const float level =
        lanes::select(magnitude <= std::numeric_limits<float>::max(), lanes::clamp(raw, -96.0f, 24.0f), 0.0f);
    // Differences joined bit by bit, so the loop has no branch.
    const std::uint32_t differs = (std::bit_cast<std::uint32_t>(semitones) ^ slot.semitone_bits[i]) |
                                  (std::bit_cast<std::uint32_t>(cutoff) ^ slot.cutoff_bits[i]) |
                                  (std::bit_cast<std::uint32_t>(resonance) ^ slot.resonance_bits[i]) |
                                  (std::bit_cast<std::uint32_t>(level) ^ slot.level_bits[i]);
    slot.moved[i] = differs != 0u ? 1u : 0u;
    any |= slot.moved[i];
  }
  return any;
}

using Floats8 = float __attribute__((vector_size(32)));

// Every function taking or giving these is inlined, so no call passes a
// vector and the calling convention GCC warns about never applies.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

// Each voice's seven outputs from the lanes' rows: eight voices at a time
// turned into columns in registers (an 8 x 8 transpose, the eighth row
// zero), each column stored as one run. Reading the rows lane by lane
// instead waits on the wide stores that just wrote them. Only moves: the
// bits are the lanes'.
[[gnu::always_inline]] inline void store_state_variable_outputs(const StateVariableLanes& l,
                                                                std::span<const LockstepVoiceStep> voices,
                                                                std::uint32_t output_count) {
  static_assert(kStateVariableOutputs == 7 && lanes::kGroup % 8 == 0);
  const std::size_t n = voices.size();
  for (std::size_t first = 0; first < n; first += 8) {
    Floats8 r[8];
    for (std::size_t k = 0; k < kStateVariableOutputs; ++k) std::memcpy(&r[k], &l.out[k][first], sizeof r[k]);
    r[7] = Floats8{};
    // Column j holds voice first + j's outputs in order.
    lanes::transpose8(r);
    const std::size_t count = std::min<std::size_t>(8, n - first);
    for (std::size_t j = 0; j < count; ++j) {
      float* const out = voices[first + j].outputs;
      std::memcpy(out, &r[j], kStateVariableOutputs * sizeof(float));
      // Slots past the seven outputs hold the clearing's zero, which
      // sanitising keeps.
      for (std::uint32_t k = kStateVariableOutputs; k < output_count; ++k) out[k] = 0.0f;
    }
  }
}

#if defined(__x86_64__)
// store_state_variable_outputs at SSE2, the rows sanitised on the way (the
// lanes left them raw): four voices at a time, two 4 x 4 transposes in
// registers, where the eight-lane transpose's wide shuffles went through
// memory. The sanitiser takes SSE's minimum and maximum, which give its
// selects' bits; the rest only moves them.
[[gnu::always_inline]] inline void store_state_variable_outputs_sse2(const StateVariableLanes& l,
                                                                     std::span<const LockstepVoiceStep> voices,
                                                                     std::uint32_t output_count) {
  static_assert(kStateVariableOutputs == 7 && lanes::kGroup % 4 == 0);
  const std::size_t n = voices.size();
  for (std::size_t first = 0; first < n; first += 4) {
    __m128 r[8];
    for (std::size_t k = 0; k < kStateVariableOutputs; ++k) r[k] = lanes::sanitized_sse(_mm_loadu_ps(&l.out[k][first]));
    r[7] = _mm_setzero_ps();
    // Column j of each block holds voice first + j's outputs 0 .. 3, then
    // 4 .. 6 and the zero.
    _MM_TRANSPOSE4_PS(r[0], r[1], r[2], r[3]);
    _MM_TRANSPOSE4_PS(r[4], r[5], r[6], r[7]);
    const std::size_t count = std::min<std::size_t>(4, n - first);
    for (std::size_t j = 0; j < count; ++j) {
      float* const out = voices[first + j].outputs;
      _mm_storeu_ps(out, r[j]);
      _mm_storel_pi(reinterpret_cast<__m64*>(out + 4), r[4 + j]);
      _mm_store_ss(out + 6, _mm_movehl_ps(r[4 + j], r[4 + j]));
      for (std::uint32_t k = kStateVariableOutputs; k < output_count; ++k) out[k] = 0.0f;
    }
  }
}
#endif

// The group's sample from its slot: operands into lanes, the voices whose
// controls or tuning moved tuned through their nodes, the filters stepped
// on the coefficients the lanes hold, each voice's seven outputs stored.
template <bool Sse2>
[[gnu::always_inline]] inline void step_state_variable_slot(StateVariableLaneSlot& slot,
                                                            std::span<const LockstepVoiceStep> voices,
                                                            std::uint32_t input_span, std::uint32_t output_count,
                                                            bool loaded) {
  const std::size_t n = voices.size();
  bool changed = false;
  for (std::size_t j = 0; j < n; ++j) {
    const LockstepVoiceStep& v = voices[j];
    slot.audio[j] = v.inputs[0];
    slot.cutoff_input[j] = v.inputs[1];
    slot.resonance_input[j] = v.inputs[2];
    slot.gain_input[j] = v.inputs[3];
    slot.note[j] = v.context->note;
    changed = changed || v.controls_changed;
  }
  if (!loaded) {
    if (changed) {
      for (std::size_t j = 0; j < n; ++j) {
        if (voices[j].controls_changed) tune_kept_lane(slot, j, voices[j], input_span);
      }
    }
    if (state_variable_tuning_moved(slot) != 0u) {
      for (std::size_t j = 0; j < n; ++j) {
        if (slot.moved[j] != 0u) tune_kept_lane(slot, j, voices[j], input_span);
      }
    }
  }
  for (std::size_t j = 0; j < lanes::kGroup; ++j) {
    slot.l.x[j] = static_cast<double>(slot.audio[j] * slot.input_gain[j]);
  }
#if defined(__x86_64__)
  if constexpr (Sse2) {
    step_state_variable_lanes<false, false>(slot.l);
    store_state_variable_outputs_sse2(slot.l, voices, output_count);
    return;
  }
#endif
  step_state_variable_lanes<false>(slot.l);
  store_state_variable_outputs(slot.l, voices, output_count);
}

void step_state_variable_slot_sse2(StateVariableLaneSlot& slot, std::span<const LockstepVoiceStep> voices,
                                   std::uint32_t input_span, std::uint32_t output_count, bool loaded) {
  step_state_variable_slot<true>(slot, voices, input_span, output_count, loaded);
}
__attribute__((target("avx"))) void step_state_variable_slot_avx(StateVariableLaneSlot& slot,
                                                                 std::span<const LockstepVoiceStep> voices,
                                                                 std::uint32_t input_span,
                                                                 std::uint32_t output_count, bool loaded) {
  step_state_variable_slot<false>(slot, voices, input_span, output_count, loaded);
}
__attribute__((target("avx2"))) void step_state_variable_slot_avx2(StateVariableLaneSlot& slot,
                                                                   std::span<const LockstepVoiceStep> voices,
                                                                   std::uint32_t input_span,
                                                                   std::uint32_t output_count, bool loaded) {
  step_state_variable_slot<false>(slot, voices, input_span, output_count, loaded);
}
__attribute__((target("avx512f"))) void step_state_variable_slot_avx512(StateVariableLaneSlot& slot,
                                                                        std::span<const LockstepVoiceStep> voices,
                                                                        std::uint32_t input_span,
                                                                        std::uint32_t output_count, bool loaded) {
  step_state_variable_slot<false>(slot, voices, input_span, output_count, loaded);
}

// The group's step through the kept lanes when a scope lives; false when
// it takes the plain group step.
bool step_state_variable_filters_kept(std::span<const LockstepVoiceStep> voices, std::uint32_t input_span,
                                      std::uint32_t output_count) {
  StateVariableLaneStore* store = kept_state_variable_lanes();
  if (store == nullptr) return false;
  if (voices.size() > lanes::kGroup) {
    release_state_variable_slots_of(*store, voices);
    return false;
  }
  bool loaded = false;
  StateVariableLaneSlot* slot = state_variable_slot_for(*store, voices, input_span, output_count, loaded);
  if (slot == nullptr) return false;
  switch (lanes::lane_level()) {
    case 3: step_state_variable_slot_avx512(*slot, voices, input_span, output_count, loaded); break;
    case 2: step_state_variable_slot_avx2(*slot, voices, input_span, output_count, loaded); break;
    case 1: step_state_variable_slot_avx(*slot, voices, input_span, output_count, loaded); break;
    default: step_state_variable_slot_sse2(*slot, voices, input_span, output_count, loaded); break;
  }
  return true;
}

}  // namespace

void close_state_variable_lanes(StateVariableLaneStore& store) {
  lanes::for_slots_in_use(store.slots, [](StateVariableLaneSlot& slot) { write_back(slot); });
  store.declined.count = 0;
}

bool step_state_variable_filters_across_voices(std::span<const LockstepVoiceStep> voices, std::uint32_t input_span,
                                               std::uint32_t output_count) {
  if (voices.empty()) return true;
  if (!std::holds_alternative<NarrowStateVariableNode>(voices[0].node->state)) return false;
  if (step_state_variable_filters_kept(voices, input_span, output_count)) return true;
  // Each voice's state, controls and inputs lie apart from the others'; the
  // gather waits on them one voice after another unless fetched first.
  for (const LockstepVoiceStep& v : voices) {
    const char* state = reinterpret_cast<const char*>(&v.node->state);
    for (std::size_t b = 0; b < sizeof(NarrowStateVariableNode); b += 64) __builtin_prefetch(state + b, 1);
    __builtin_prefetch(v.node->controls.controls.data());
    __builtin_prefetch(v.inputs);
    __builtin_prefetch(v.context);
  }
  const std::uint8_t level = lanes::lane_level();
  StateVariableLanes l;
  std::array<NarrowStateVariableNode*, lanes::kGroup> lane_of;
  for (std::size_t first = 0; first < voices.size(); first += lanes::kGroup) {
    const std::size_t count = std::min(lanes::kGroup, voices.size() - first);
    for (std::size_t i = 0; i < lanes::kGroup; ++i) {
      lane_of[i] = nullptr;
      if (i >= count) {
        clear_state_variable_lane(l, i);
        continue;
      }
      const LockstepVoiceStep& v = voices[first + i];
      // The voices of a group share their program, so each holds this state.
      auto* state = std::get_if<NarrowStateVariableNode>(&v.node->state);
      if (state == nullptr) base::panic("the voices of a lockstep group share their program");
      const std::span<const float> in(v.inputs, input_span);
      const std::size_t own = std::min<std::size_t>(v.node->output_count, output_count);
      if (own < kStateVariableOutputs) {
        // Fewer slots than outputs: the single step's own writes.
        clear_step_outputs(v, output_count);
        step_narrow_state_variable(*state, in, v.node->controls.controls, v.context->note,
                                   std::span<float>(v.outputs, own));
        for (std::uint32_t k = 0; k < output_count; ++k) v.outputs[k] = filter::sanitize_signal(v.outputs[k]);
        clear_state_variable_lane(l, i);
        continue;
      }
      gather_state_variable_lane(l, i, *state, in, v.node->controls.controls, v.context->note);
      lane_of[i] = state;
    }
    step_state_variable_lanes_at<true>(level, l);
    for (std::size_t i = 0; i < count; ++i) {
      NarrowStateVariableNode* state = lane_of[i];
      if (state == nullptr) continue;
      state->svf.a1 = l.a1[i];
      state->svf.a2 = l.a2[i];
      state->svf.a3 = l.a3[i];
      state->svf.ic1eq = l.ic1[i];
      state->svf.ic2eq = l.ic2[i];
      float* const out = voices[first + i].outputs;
      for (std::size_t k = 0; k < kStateVariableOutputs; ++k) out[k] = l.out[k][i];
      // Slots past the seven outputs hold the clearing's zero, which
      // sanitising keeps.
      for (std::uint32_t k = kStateVariableOutputs; k < output_count; ++k) out[k] = 0.0f;
    }
  }
  return true;
}

void process_precise_state_variable_filter_node(PreciseStateVariableNode& s, std::span<const double> in,
                                                std::span<const double> c, double note, std::span<double> out) {
  require_ports(in.size(), c.size());
  const double factor = tuning_factor(s.tuning, note, c[2], in[1]);
  filter::update_svf_coefficients(s.svf, c[0] * factor, c[1] + in[2]);
  const double input_gain = cached_decibels(s.input_gain, c[6] + in[3], -96.0, 24.0);
  const double output_gain = cached_decibels(s.output_gain, c[7], -96.0, 24.0);
  const filter::SvfOutputs<double> r = filter::step_svf(s.svf, in[0] * input_gain);
  const double values[kStateVariableOutputs] = {
      c[5] * r.high + (c[3] * r.low + c[4] * r.band),
      r.low,
      r.band,
      r.high,
      r.low + r.high,
      r.low + r.high - s.svf.k * r.band,
      s.svf.k * r.band,
  };
  const std::size_t n = std::min(out.size(), kStateVariableOutputs);
  for (std::size_t i = 0; i < n; ++i) out[i] = values[i] * output_gain;
}

PreciseLadderNodeState new_precise_ladder_node(float sample_rate, std::uint8_t mode) {
  PreciseLadderNodeState s;
  s.filter = filter::new_ladder_filter(sample_rate);
  s.mode = mode == 1 ? filter::LadderMode::highpass : filter::LadderMode::lowpass;
  return s;
}

void process_precise_ladder_filter_node(PreciseLadderNodeState& s, std::span<const double> in,
                                        std::span<const double> c, double note, std::span<double> out) {
  if (in.size() < 4 || c.size() < 8 || out.size() < kPreciseLadderOutputs) {
    base::panic("ladder spans cover its ports");
  }
  const double factor = tuning_factor(s.tuning, note, c[2], in[1]);
  filter::update_ladder_filter(s.filter, {c[0] * factor, c[1] + in[2], c[3] + in[3], c[4], c[5]});
  const filter::LadderOutputs r = filter::process_ladder_sample(s.filter, in[0]);
  const double gain = cached_decibels(s.output_gain, c[7], -36.0, 12.0);
  out[0] = filter::interpolate_ladder_slope(r, s.mode, c[6]) * gain;
  out[1] = r.lowpass[0] * gain;
  out[2] = r.lowpass[1] * gain;
  out[3] = r.lowpass[2] * gain;
  out[4] = r.lowpass[3] * gain;
  out[5] = r.highpass[3] * gain;
  out[6] = r.bandpass[0] * gain;
  out[7] = r.bandpass[1] * gain;
}

}  // namespace velloran::synth
