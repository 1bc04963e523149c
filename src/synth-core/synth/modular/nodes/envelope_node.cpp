#include "synth-core/synth/modular/nodes/envelope_node.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "base/float_bits.hpp"
#include "base/result.hpp"
#include "filter-core/sanitize.hpp"
#include "synth-core/synth/modular/nodes/lockstep_lanes.hpp"
#include "synth-core/synth/modular/nodes/lockstep_step.hpp"

namespace velloran::synth {
namespace {

AdsrConfig config_of(std::span<const float> c) { return {c[0], c[1], c[2], c[3]}; }

}  // namespace

EnvelopeNodeState new_envelope_node_state(std::span<const float> controls, bool accurate, float sample_rate) {
  if (controls.size() < 4) base::panic("envelope node reads four stage controls");
  EnvelopeNodeState state{build_envelope_law(config_of(controls), accurate, sample_rate), {}, false};
  for (std::size_t i = 0; i < 4; ++i) state.applied[i] = controls[i];
  return state;
}

namespace {

// gate_envelope for a voice whose law has form L, found once: the stage is
// read and set in the form itself, with no look at the variant between.
template <class L>
inline __attribute__((always_inline)) float gate_envelope_form(EnvelopeNodeState& state, L* e,
                                                               std::span<const float> c, bool controls_changed,
                                                               float gate) {
  if (c.size() < 5) base::panic("envelope node reads five controls");
  if (controls_changed) {
    bool differs = false;
    for (std::size_t i = 0; i < 4; ++i) differs = differs || !base::same_bits(c[i], state.applied[i]);
    if (differs) {
      reconfigure_envelope_law(state.engine, config_of(c));
      for (std::size_t i = 0; i < 4; ++i) state.applied[i] = c[i];
    }
  }
  // Reconfiguring retunes the form in place, so `e` still holds the law.
  const bool high = gate >= 0.5f;
  if (high && !state.gate_high) {
    e->stage = EnvelopeStage::Attack;
  } else if (!high && state.gate_high && e->stage != EnvelopeStage::Idle) {
    e->stage = EnvelopeStage::Release;
  }
  state.gate_high = high;
  if constexpr (std::is_same_v<L, AccurateEnvelope>) {
    return step_accurate_envelope(*e) * c[4];
  } else {
    return step_legacy_envelope(*e) * c[4];
  }
}

// gate_envelope_form on whichever form the voice's law has.
inline __attribute__((always_inline)) float gate_envelope(EnvelopeNodeState& state, std::span<const float> c,
                                                          bool controls_changed, float gate) {
  if (auto* a = std::get_if<AccurateEnvelope>(&state.engine.form)) {
    return gate_envelope_form<AccurateEnvelope>(state, a, c, controls_changed, gate);
  }
  return gate_envelope_form<LegacyEnvelope>(state, std::get_if<LegacyEnvelope>(&state.engine.form), c,
                                            controls_changed, gate);
}

// The group's step when the first voice's law has form L (the program's
// law, so every voice's); a voice of the other form (none in a program's
// group) takes the gate that looks.
template <class L>
void step_envelope_group(std::span<const LockstepVoiceStep> voices, std::uint32_t output_count) {
  for (const LockstepVoiceStep& v : voices) {
    clear_step_outputs(v, output_count);
    // The voices of a group share their program, so each holds this state.
    auto* state = std::get_if<EnvelopeNodeState>(&v.node->state);
    if (state == nullptr) base::panic("the voices of a lockstep group share their program");
    const std::span<const float> c = v.node->controls.controls;
    L* const form = std::get_if<L>(&state->engine.form);
    const float y = form != nullptr ? gate_envelope_form<L>(*state, form, c, v.controls_changed, v.inputs[0])
                                    : gate_envelope(*state, c, v.controls_changed, v.inputs[0]);
    v.outputs[0] = filter::sanitize_signal(y);
    for (std::uint32_t k = 1; k < output_count; ++k) v.outputs[k] = filter::sanitize_signal(v.outputs[k]);
  }
}

// The binary32 envelopes of a lockstep group, kept across the samples of
// a kept-lane scope: each voice's stage, value and gate in lanes, with the
// constants a held stage reads (its coefficients and sustain level, as the
// law last set them from the stage controls, and the output level). A
// voice whose controls moved steps through its node and takes its lanes
// anew; the scope's end, or a group that changes, writes the stages back.
struct EnvelopeLaneSlot {
  std::array<NodeRuntime*, lanes::kGroup> nodes;
  // 0 when free.
  std::uint32_t count;
  alignas(64) std::array<float, lanes::kGroup> value;
  alignas(64) std::array<std::uint32_t, lanes::kGroup> stage;
  // ~0 where the gate was high on the last sample.
  alignas(64) std::array<std::uint32_t, lanes::kGroup> gate_high;
  alignas(64) std::array<float, lanes::kGroup> attack;
  alignas(64) std::array<float, lanes::kGroup> decay;
  alignas(64) std::array<float, lanes::kGroup> release;
  alignas(64) std::array<float, lanes::kGroup> sustain;
  alignas(64) std::array<float, lanes::kGroup> level;
  // The sample's gates and outputs; lanes past the group's voices hold
  // zeros.
  alignas(64) std::array<float, lanes::kGroup> gate;
  alignas(64) std::array<float, lanes::kGroup> out;
  WalkedGroup walked;
  // The last sample moved no lane: no gate opened or closed, no control
  // moved, and every lane's stage and value stepped to their own bits (a
  // held sustain, an idle lane). The step is a function of those alone, so
  // until a gate or a control moves each sample gives the same outputs.
  bool still;
  // Samples left before the lanes look for stillness again; while nonzero
  // the slot is not still. A group that moved mostly goes on moving (an
  // attack, a decay, a chord's notes coming and going), and there the check
  // costs more than it saves, so a move defers the next check.
  std::uint32_t unchecked;
};

// A held note's still run starts at most this many samples late.
constexpr std::uint32_t kStillCheckGap = 16;

constexpr std::size_t kEnvelopeLaneSlots = 4;

using EnvelopeLaneStore = lanes::KeptLaneStore<EnvelopeLaneSlot, kEnvelopeLaneSlots>;

thread_local EnvelopeLaneStore t_envelope_lanes;

EnvelopeNodeState& envelope_state_of(NodeRuntime& node) {
  auto* state = std::get_if<EnvelopeNodeState>(&node.state);
  if (state == nullptr) base::panic("the voices of a lockstep group share their program");
  return *state;
}

LegacyEnvelope& legacy_of(EnvelopeNodeState& state) {
  auto* e = std::get_if<LegacyEnvelope>(&state.engine.form);
  if (e == nullptr) base::panic("the voices of a lockstep group share their program");
  return *e;
}

// Lane j from its node, as its own step left it.
void take_envelope(EnvelopeLaneSlot& slot, std::size_t j, NodeRuntime& node) {
  EnvelopeNodeState& state = envelope_state_of(node);
  const LegacyEnvelope& e = legacy_of(state);
  slot.value[j] = e.value;
  slot.stage[j] = static_cast<std::uint32_t>(e.stage);
  slot.gate_high[j] = state.gate_high ? ~0u : 0u;
  slot.attack[j] = e.attack_coefficient;
  slot.decay[j] = e.decay_coefficient;
  slot.release[j] = e.release_coefficient;
  slot.sustain[j] = e.config.sustain;
  slot.level[j] = node.controls.controls[4];
}

// Lane j's stage, value and gate into its node.
void put_envelope(const EnvelopeLaneSlot& slot, std::size_t j, NodeRuntime& node) {
  EnvelopeNodeState& state = envelope_state_of(node);
  LegacyEnvelope& e = legacy_of(state);
  e.value = slot.value[j];
  e.stage = static_cast<EnvelopeStage>(slot.stage[j]);
  state.gate_high = slot.gate_high[j] != 0;
}

void write_back(EnvelopeLaneSlot& slot) {
  for (std::uint32_t j = 0; j < slot.count; ++j) put_envelope(slot, j, *slot.nodes[j]);
  slot.count = 0;
  slot.walked = WalkedGroup{};
}

// Writes back every slot holding one of these voices.
void release_envelope_slots_of(std::span<const LockstepVoiceStep> voices) {
  lanes::for_slots_holding(t_envelope_lanes.slots, voices, [](EnvelopeLaneSlot& slot) { write_back(slot); });
}

// Whether the slot can hold the group: binary32 laws only, with the five
// controls and the gate the lanes read.
bool load_envelope_slot(EnvelopeLaneSlot& slot, std::span<const LockstepVoiceStep> voices,
                        std::uint32_t input_span) {
  if (input_span < 1) return false;
  for (const LockstepVoiceStep& v : voices) {
    const auto* state = std::get_if<EnvelopeNodeState>(&v.node->state);
    if (state == nullptr || state->engine.accurate() || v.node->controls.controls.size() < 5) return false;
  }
  for (std::size_t j = 0; j < voices.size(); ++j) {
    slot.nodes[j] = voices[j].node;
    take_envelope(slot, j, *voices[j].node);
  }
  for (std::size_t j = voices.size(); j < lanes::kGroup; ++j) {
    slot.nodes[j] = nullptr;
    slot.value[j] = 0.0f;
    slot.stage[j] = 0;
    slot.gate_high[j] = 0;
    slot.attack[j] = 0.0f;
    slot.decay[j] = 0.0f;
    slot.release[j] = 0.0f;
    slot.sustain[j] = 0.0f;
    slot.level[j] = 0.0f;
    slot.gate[j] = 0.0f;
  }
  slot.count = static_cast<std::uint32_t>(voices.size());
  slot.still = false;
  slot.unchecked = 0;
  return true;
}

// The slot holding exactly this group, or a free one loaded for it (any
// slot holding one of its voices written back first); none when the group
// does not fit the lanes or every slot is taken.
EnvelopeLaneSlot* envelope_slot_for(std::span<const LockstepVoiceStep> voices, std::uint32_t input_span,
                                    const LockstepStepFacts* facts) {
  EnvelopeLaneStore& store = t_envelope_lanes;
  if (EnvelopeLaneSlot* slot = lanes::held_slot(store.slots, voices, facts)) return slot;
  if (store.declined.holds(voices[0].node)) return nullptr;
  release_envelope_slots_of(voices);
  for (EnvelopeLaneSlot& slot : store.slots) {
    if (slot.count != 0) continue;
    ++store.declined.loads;
    if (load_envelope_slot(slot, voices, input_span)) {
      note_walked(slot, facts);
      return &slot;
    }
    slot.count = 0;
    break;
  }
  store.declined.add(voices[0].node);
  return nullptr;
}

constexpr auto kIdle = static_cast<std::uint32_t>(EnvelopeStage::Idle);
constexpr auto kAttack = static_cast<std::uint32_t>(EnvelopeStage::Attack);
constexpr auto kDecay = static_cast<std::uint32_t>(EnvelopeStage::Decay);
constexpr auto kSustain = static_cast<std::uint32_t>(EnvelopeStage::Sustain);
constexpr auto kRelease = static_cast<std::uint32_t>(EnvelopeStage::Release);

// Lanes of binary32 and of lane masks, W of them a vector. The step is
// written on them rather than left to the vectoriser, which kept it scalar
// (its selects mix masks and values); every lane still takes the scalar
// operations in their order, so each width gives the same bits. Levels
// below AVX2 take four lanes (see lanes::FloatLanes).

// Every function taking or giving these is inlined, so no call passes a
// vector and the calling convention GCC warns about never applies.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

template <class V, class T>
[[gnu::always_inline]] inline V splat(T x) {
  return V{} + x;
}

// yes where m is all ones, else no; m's lanes are all ones or zero.
template <class M, class V>
[[gnu::always_inline]] inline V pick(M m, V yes, V no) {
  return (V)(((M)yes & m) | ((M)no & ~m));
}

template <class V, class T>
[[gnu::always_inline]] inline V load_lanes(const T* p) {
  V v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <class V, class T>
[[gnu::always_inline]] inline void store_lanes(T* p, V v) {
  std::memcpy(p, &v, sizeof v);
}

// Whether any lane of m has a bit set, its halves folded together.
template <std::size_t W, class M>
[[gnu::always_inline]] inline bool any_lane(M m) {
  if constexpr (W == 8) {
    using H = typename lanes::FloatLanes<4>::Words;
    const H folded = __builtin_shufflevector(m, m, 0, 1, 2, 3) | __builtin_shufflevector(m, m, 4, 5, 6, 7);
    return any_lane<4>(folded);
  } else {
    static_assert(W == 4);
    return ((m[0] | m[1]) | (m[2] | m[3])) != 0;
  }
}

// One sample in every lane: the gate as the node's step reads it, then
// step_legacy_envelope with its branches as selects (each stage's one
// follow on its own target and coefficient, an idle lane's value kept),
// the clamp, the level and the sanitiser (lanes::clamp and
// lanes::sanitized, lane for lane). Conditions are lane masks joined bit
// by bit, so the loop has no branch. With kTracked, true when some lane
// moved: a gate edge, or a stage or value that changed its bits; else
// true.
template <std::size_t W, bool kTracked>
[[gnu::always_inline]] inline bool step_envelope_lanes(EnvelopeLaneSlot& slot) {
  using F = typename lanes::FloatLanes<W>::Floats;
  using M = typename lanes::FloatLanes<W>::Words;
  static_assert(sizeof(F) == 4 * W && sizeof(M) == 4 * W);
  static_assert(lanes::kGroup % W == 0);
  M moved{};
  for (std::size_t i = 0; i < lanes::kGroup; i += W) {
    const F gate = load_lanes<F>(&slot.gate[i]);
    const M high = (M)(gate >= splat<F>(0.5f));
    const M was_high = load_lanes<M>(&slot.gate_high[i]);
    const M was_stage = load_lanes<M>(&slot.stage[i]);
    M stage = was_stage;
    if constexpr (kTracked) moved |= high ^ was_high;
    const M opens = high & ~was_high;
    const M closes = ~high & was_high & ~(M)(stage == splat<M>(kIdle));
    stage = pick(opens, splat<M>(kAttack), pick(closes, splat<M>(kRelease), stage));
    store_lanes(&slot.gate_high[i], high);
    const F v = load_lanes<F>(&slot.value[i]);
    const F s = load_lanes<F>(&slot.sustain[i]);
    const M idle = (M)(stage == splat<M>(kIdle));
    const M attack = (M)(stage == splat<M>(kAttack));
    const M decay = (M)(stage == splat<M>(kDecay));
    const M sustain = (M)(stage == splat<M>(kSustain));
    const M release = (M)(stage == splat<M>(kRelease));
    const F target =
        pick(attack, splat<F>(1.3f), pick(decay, s - splat<F>(0.001f), pick(sustain, s, splat<F>(-0.0001f))));
    const F coefficient =
        pick(attack, load_lanes<F>(&slot.attack[i]),
             pick(decay | sustain, load_lanes<F>(&slot.decay[i]), load_lanes<F>(&slot.release[i])));
    const F followed = v + (target - v) * coefficient;
    const M peaked = attack & (M)(followed >= splat<F>(1.0f));
    const M settled = decay & (M)(followed <= s);
    const M ended = release & (M)(followed <= splat<F>(0.0001f));
    F next = pick(idle, v, followed);
    next = pick(peaked, splat<F>(1.0f), pick(ended, splat<F>(0.0f), next));
    stage = pick(peaked, splat<M>(kDecay), pick(settled, splat<M>(kSustain), pick(ended, splat<M>(kIdle), stage)));
    if constexpr (kTracked) moved |= (M)((M)next != (M)v) | (M)(stage != was_stage);
    store_lanes(&slot.value[i], next);
    store_lanes(&slot.stage[i], stage);
    // lanes::clamp(next, 0, 1), then the level, then lanes::sanitized.
    const F clamped =
        pick((M)(next < splat<F>(0.0f)), splat<F>(0.0f), pick((M)(splat<F>(1.0f) < next), splat<F>(1.0f), next));
    F y = clamped * load_lanes<F>(&slot.level[i]);
    lanes::sanitize(y);
    store_lanes(&slot.out[i], y);
  }
  if constexpr (kTracked) return any_lane<W>(moved);
  return true;
}

// Whether a still slot's gates keep their sides this sample: then no lane
// moves, and its outputs are the last sample's.
template <std::size_t W>
[[gnu::always_inline]] inline bool gates_hold(const EnvelopeLaneSlot& slot) {
  using F = typename lanes::FloatLanes<W>::Floats;
  using M = typename lanes::FloatLanes<W>::Words;
  M edges{};
  for (std::size_t i = 0; i < lanes::kGroup; i += W) {
    const M high = (M)(load_lanes<F>(&slot.gate[i]) >= splat<F>(0.5f));
    edges |= high ^ load_lanes<M>(&slot.gate_high[i]);
  }
  return !any_lane<W>(edges);
}

// The group's sample from its slot: gates into lanes, the lanes stepped,
// each voice's output stored. A voice whose controls moved steps through
// its node first (its lanes written to it), and after the lanes its lanes
// and output are taken from the node, so what the lanes did with it is
// dropped. A still slot whose gates keep their sides hands its last
// outputs again, as stepping its lanes would (a held note's envelope
// spends most of its samples so).
template <std::size_t W>
[[gnu::always_inline]] inline void step_envelope_slot(EnvelopeLaneSlot& slot,
                                                      std::span<const LockstepVoiceStep> voices,
                                                      std::uint32_t output_count, bool changed) {
  const std::size_t n = voices.size();
  for (std::size_t j = 0; j < n; ++j) slot.gate[j] = voices[j].inputs[0];
  if (slot.still && !changed && gates_hold<W>(slot)) {
    put_lane_outputs(voices, slot.out.data(), output_count);
    return;
  }
  std::array<float, lanes::kGroup> own;
  if (changed) {
    for (std::size_t j = 0; j < n; ++j) {
      const LockstepVoiceStep& v = voices[j];
      if (!v.controls_changed) continue;
      put_envelope(slot, j, *v.node);
      EnvelopeNodeState& state = envelope_state_of(*v.node);
      own[j] = filter::sanitize_signal(gate_envelope_form<LegacyEnvelope>(
          state, &legacy_of(state), v.node->controls.controls, true, v.inputs[0]));
    }
  }
  if (slot.unchecked != 0) {
    --slot.unchecked;
    step_envelope_lanes<W, false>(slot);
  } else {
    slot.still = !step_envelope_lanes<W, true>(slot) && !changed;
    if (!slot.still) slot.unchecked = kStillCheckGap;
  }
  if (changed) {
    for (std::size_t j = 0; j < n; ++j) {
      if (!voices[j].controls_changed) continue;
      take_envelope(slot, j, *voices[j].node);
      slot.out[j] = own[j];
    }
  }
  put_lane_outputs(voices, slot.out.data(), output_count);
}

void step_envelope_slot_sse2(EnvelopeLaneSlot& slot, std::span<const LockstepVoiceStep> voices,
                             std::uint32_t output_count, bool changed) {
  step_envelope_slot<4>(slot, voices, output_count, changed);
}
__attribute__((target("avx"))) void step_envelope_slot_avx(EnvelopeLaneSlot& slot,
                                                           std::span<const LockstepVoiceStep> voices,
                                                           std::uint32_t output_count, bool changed) {
  step_envelope_slot<4>(slot, voices, output_count, changed);
}
__attribute__((target("avx2"))) void step_envelope_slot_avx2(EnvelopeLaneSlot& slot,
                                                             std::span<const LockstepVoiceStep> voices,
                                                             std::uint32_t output_count, bool changed) {
  step_envelope_slot<8>(slot, voices, output_count, changed);
}
__attribute__((target("avx512f"))) void step_envelope_slot_avx512(EnvelopeLaneSlot& slot,
                                                                  std::span<const LockstepVoiceStep> voices,
                                                                  std::uint32_t output_count, bool changed) {
  step_envelope_slot<8>(slot, voices, output_count, changed);
}

// The group's step through the kept lanes when a scope lives; false when
// it takes the plain group step.
bool step_envelopes_kept(std::span<const LockstepVoiceStep> voices, std::uint32_t input_span,
                         std::uint32_t output_count) {
  if (t_envelope_lanes.depth == 0) return false;
  if (voices.size() > lanes::kGroup) {
    release_envelope_slots_of(voices);
    return false;
  }
  const LockstepStepFacts* facts = lockstep_step_facts_for(voices);
  EnvelopeLaneSlot* slot = envelope_slot_for(voices, input_span, facts);
  if (slot == nullptr) return false;
  const bool changed = any_controls_changed(voices, facts);
  switch (lanes::lane_level()) {
    case 3: step_envelope_slot_avx512(*slot, voices, output_count, changed); break;
    case 2: step_envelope_slot_avx2(*slot, voices, output_count, changed); break;
    case 1: step_envelope_slot_avx(*slot, voices, output_count, changed); break;
    default: step_envelope_slot_sse2(*slot, voices, output_count, changed); break;
  }
  return true;
}

}  // namespace

namespace lanes {

void open_kept_envelope_lanes() { ++t_envelope_lanes.depth; }

void close_kept_envelope_lanes() {
  lanes::for_slots_in_use(t_envelope_lanes.slots, [](EnvelopeLaneSlot& slot) { write_back(slot); });
  t_envelope_lanes.declined.count = 0;
  --t_envelope_lanes.depth;
}

}  // namespace lanes

float apply_envelope_gate(EnvelopeNodeState& state, std::span<const float> c, bool controls_changed, float gate) {
  return gate_envelope(state, c, controls_changed, gate);
}

bool step_envelopes_across_voices(std::span<const LockstepVoiceStep> voices, std::uint32_t input_span,
                                  std::uint32_t output_count) {
  if (voices.empty()) return true;
  const auto* first = std::get_if<EnvelopeNodeState>(&voices[0].node->state);
  if (first == nullptr) return false;
  if (step_envelopes_kept(voices, input_span, output_count)) return true;
  if (first->engine.accurate()) {
    step_envelope_group<AccurateEnvelope>(voices, output_count);
  } else {
    step_envelope_group<LegacyEnvelope>(voices, output_count);
  }
  return true;
}

}  // namespace velloran::synth
