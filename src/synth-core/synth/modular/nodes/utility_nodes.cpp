#include "synth-core/synth/modular/nodes/utility_nodes.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "base/float_bits.hpp"
#include "base/result.hpp"
#include "dsp-core/cpu/cpu_features.hpp"
#include "filter-core/sanitize.hpp"
#include "synth-core/synth/modular/nodes/lockstep_lanes.hpp"
#include "synth-core/synth/modular/nodes/lockstep_step.hpp"
#include "synth-core/synth/modular/nodes/wide_dispatch.hpp"
#include "state_variable_lanes.hpp"

namespace velloran::synth {
namespace {

void require(bool ok, const char* what) {
  if (!ok) base::panic(what);
}

float math_result(std::uint8_t operation, float a, float b) {
  switch (operation) {
    case 1:
      return a - b;
    case 2:
      return a * b;
    case 3:
      return (std::isnan(a) || b < a) ? b : a;
    case 4:
      return (std::isnan(a) || b > a) ? b : a;
    case 5:
      return std::fabs(a);
    case 6: {
      const float bound = std::fabs(b);
      if (std::isnan(bound)) {
        base::panic(fmt::format("min > max, or either was NaN. min = {}, max = {}", -bound, bound));
      }
      return std::clamp(a, -bound, bound);
    }
    default:
      return a + b;
  }
}

// Inline: every vca voice takes one per sample, and the call cost more
// than its held-response path.
inline __attribute__((always_inline)) float vca_amount(UtilityState& state, float control_bias, float control_input,
                                                       float response) {
  // The response update is idempotent: the same bits again change nothing.
  DerivedControlCache& key = state.derived;
  const auto bits = std::bit_cast<std::uint32_t>(response);
  if (!key.keyed || bits != key.bits) {
    key.keyed = true;
    key.bits = bits;
    update_vca_response(state.vca, response);
  }
  float b = control_bias + control_input;
  const float r = state.vca.last_exponent;
  if (!std::isfinite(b) || b <= 0.0f) return 0.0f;
  if (b >= 1.0f) return 1.0f;
  if (r != 0.0f) b = static_cast<float>(std::expm1(static_cast<double>(b) * static_cast<double>(r)) / state.vca.scale);
  return b;
}

// The filter's operands to coefficients, as process_state_variable_filter.
inline __attribute__((always_inline)) void tune_state_variable_filter(FilterNodeState& state,
                                                                      std::span<const float> c,
                                                                      std::span<const float> in, float note) {
  require(c.size() >= 3 && in.size() >= 3, "filter spans cover its ports");
  const float offset = std::clamp((note - 60.0f) * c[2] + in[1], -192.0f, 192.0f);
  if (!base::same_bits(offset, state.offset)) {
    state.offset = offset;
    state.factor = std::exp2(offset / 12.0f);
  }
  const float cutoff = c[0] * state.factor;
  const float resonance = c[1] + in[2];
  const auto cutoff_bits = std::bit_cast<std::uint32_t>(cutoff);
  const auto resonance_bits = std::bit_cast<std::uint32_t>(resonance);
  // The update is idempotent (its sanitised values are never NaN), so the
  // same operands again would leave every coefficient as it is.
  if (!state.keyed || cutoff_bits != state.cutoff_bits || resonance_bits != state.resonance_bits) {
    state.keyed = true;
    state.cutoff_bits = cutoff_bits;
    state.resonance_bits = resonance_bits;
    filter::update_svf_f32_resonance(state.svf, cutoff, resonance);
  }
}

// The voices of a group share their program, so each holds the state the
// first one does; anything else is a broken invariant.
template <class State>
inline __attribute__((always_inline)) State& group_state_of(const LockstepVoiceStep& v) {
  auto* state = std::get_if<State>(&v.node->state);
  if (state == nullptr) base::panic("the voices of a lockstep group share their program");
  return *state;
}

inline __attribute__((always_inline)) UtilityState& utility_state_of(const LockstepVoiceStep& v) {
  return group_state_of<UtilityState>(v);
}

}  // namespace

namespace {

// One utility step of the given kind; inlined so that a group of voices
// with one kind folds the switch away.
inline __attribute__((always_inline)) void step_utility(std::uint8_t kind, UtilityState& state,
                                                        std::span<const float> in, std::span<const float> c,
                                                        const VoicePerformanceContext& signals,
                                                        std::span<float> out) {
  switch (kind) {
    case 1:
      require(in.size() >= 4 && c.size() >= 4 && !out.empty(), "mixer spans cover its ports");
      out[0] = in[0] * c[0] + in[1] * c[1];
      out[0] = out[0] + in[2] * c[2];
      out[0] = out[0] + in[3] * c[3];
      return;
    case 2:
      require(in.size() >= 2 && c.size() >= 3 && !out.empty(), "vca spans cover its ports");
      out[0] = in[0] * vca_amount(state, c[1], in[1], c[2]) * c[0];
      return;
    case 3:
      require(in.size() >= 2 && c.size() >= 2 && !out.empty(), "math spans cover its ports");
      out[0] = math_result(state.operation, in[0], in[1]) * c[0] + c[1];
      return;
    case 4:
      require(!c.empty() && !out.empty(), "constant spans cover its ports");
      out[0] = c[0];
      return;
    case 5: {
      require(in.size() >= 2 && c.size() >= 2 && out.size() >= 2, "output spans cover its ports");
      DerivedControlCache& gains = state.derived;
      const auto bits = std::bit_cast<std::uint32_t>(c[1]);
      if (!gains.keyed || bits != gains.bits) {
        gains.keyed = true;
        gains.bits = bits;
        gains.left = std::sqrt(1.0f - c[1]);
        gains.right = std::sqrt(1.0f + c[1]);
      }
      out[0] = c[0] * in[0] * gains.left;
      out[1] = c[0] * in[1] * gains.right;
      return;
    }
    default:
      require(out.size() >= 8, "performance node has eight outputs");
      out[0] = signals.frequency;
      out[1] = signals.note;
      out[2] = signals.gate;
      out[3] = signals.velocity;
      out[4] = signals.pressure;
      out[5] = signals.mod_wheel;
      out[6] = signals.pitch_bend;
      out[7] = signals.timbre;
      return;
  }
}

// The utility steps voice by voice: each voice's outputs computed into a
// local record and stored once, sanitised in the select form (so the eight
// performance signals take no branch each); the slots beyond the kind's
// own get the zero of the clearing, which sanitising keeps. Outside a
// kept-lane scope the mixer, vca and output step here too: gathering their
// operands into lanes every sample cost more than the few products they
// share (measured).
#if defined(__x86_64__)
// The constants of a group, four voices a row: each value is its control,
// sanitised in lanes (the scalar select form cost more than the step),
// the slots past it cleared.
void step_constant_group(std::span<const LockstepVoiceStep> voices, std::uint32_t output_count) {
  require(output_count != 0, "constant spans cover its ports");
  const auto control = [](const LockstepVoiceStep& v) __attribute__((always_inline)) {
    (void)utility_state_of(v);
    const std::vector<float>& c = v.node->controls.controls;
    require(!c.empty(), "constant spans cover its ports");
    return c[0];
  };
  const std::size_t n = voices.size();
  const LockstepVoiceStep* const e = voices.data();
  std::size_t j = 0;
  for (; j + 4 <= n; j += 4) {
    const __m128 v =
        lanes::sanitized_sse(_mm_setr_ps(control(e[j]), control(e[j + 1]), control(e[j + 2]), control(e[j + 3])));
    _mm_store_ss(e[j].outputs, v);
    _mm_store_ss(e[j + 1].outputs, _mm_shuffle_ps(v, v, 1));
    _mm_store_ss(e[j + 2].outputs, _mm_movehl_ps(v, v));
    _mm_store_ss(e[j + 3].outputs, _mm_shuffle_ps(v, v, 3));
  }
  for (; j < n; ++j) e[j].outputs[0] = lanes::sanitized(control(e[j]));
  if (output_count == 1) return;
  for (const LockstepVoiceStep& v : voices) {
    for (std::uint32_t k = 1; k < output_count; ++k) v.outputs[k] = 0.0f;
  }
}
#endif

template <std::uint8_t Kind>
void step_utility_group(std::span<const LockstepVoiceStep> voices, std::uint32_t input_span,
                        std::uint32_t output_count) {
#if defined(__x86_64__)
  if constexpr (Kind == 4) return step_constant_group(voices, output_count);
#endif
  constexpr std::uint32_t kOwn = Kind == 0 ? 8 : (Kind == 5 ? 2 : 1);
  const std::uint32_t own = std::min(output_count, kOwn);
  for (const LockstepVoiceStep& v : voices) {
    std::array<float, kOwn> local{};
    step_utility(Kind, utility_state_of(v), std::span<const float>(v.inputs, input_span), v.node->controls.controls,
                 *v.context, std::span<float>(local.data(), own));
    for (std::uint32_t k = 0; k < own; ++k) v.outputs[k] = lanes::sanitized(local[k]);
    for (std::uint32_t k = own; k < output_count; ++k) v.outputs[k] = 0.0f;
  }
}

// The performance signals of every voice: the context's eight signals,
// which it holds side by side, sanitised in one row of lanes and stored,
// the slots past them cleared (as step_utility_group<0>).
inline __attribute__((always_inline)) void step_performance_rows(std::span<const LockstepVoiceStep> voices,
                                                                 std::uint32_t output_count) {
  for (const LockstepVoiceStep& v : voices) {
    const VoicePerformanceContext& signals = *v.context;
    std::array<float, 8> row;
    std::memcpy(row.data(), &signals.frequency, sizeof(row));
    std::array<float, 8> out;
    for (std::size_t k = 0; k < 8; ++k) out[k] = lanes::sanitized(row[k]);
    std::memcpy(v.outputs, out.data(), sizeof(out));
    for (std::uint32_t k = 8; k < output_count; ++k) v.outputs[k] = 0.0f;
  }
}

void step_performance_rows_sse2(std::span<const LockstepVoiceStep> voices, std::uint32_t output_count) {
  step_performance_rows(voices, output_count);
}
__attribute__((target("avx"))) void step_performance_rows_avx(std::span<const LockstepVoiceStep> voices,
                                                              std::uint32_t output_count) {
  step_performance_rows(voices, output_count);
}

// The eight signals lie in the context in their output order.
static_assert(offsetof(VoicePerformanceContext, note) == offsetof(VoicePerformanceContext, frequency) + 4);
static_assert(offsetof(VoicePerformanceContext, gate) == offsetof(VoicePerformanceContext, frequency) + 8);
static_assert(offsetof(VoicePerformanceContext, velocity) == offsetof(VoicePerformanceContext, frequency) + 12);
static_assert(offsetof(VoicePerformanceContext, pressure) == offsetof(VoicePerformanceContext, frequency) + 16);
static_assert(offsetof(VoicePerformanceContext, mod_wheel) == offsetof(VoicePerformanceContext, frequency) + 20);
static_assert(offsetof(VoicePerformanceContext, pitch_bend) == offsetof(VoicePerformanceContext, frequency) + 24);
static_assert(offsetof(VoicePerformanceContext, timbre) == offsetof(VoicePerformanceContext, frequency) + 28);

// The performance step of the group in rows of eight lanes where the
// outputs hold all eight signals; false when it takes the plain step.
bool step_performance_across_voices(std::span<const LockstepVoiceStep> voices, std::uint32_t output_count) {
  if (output_count < 8) return false;
  if (lanes::lane_level() >= 1) {
    step_performance_rows_avx(voices, output_count);
  } else {
    step_performance_rows_sse2(voices, output_count);
  }
  return true;
}

// The mixers, vcas and outputs of a lockstep group, kept across the
// samples of a kept-lane scope: each voice's controls (the output's gains
// in place of its pan) in a compact record beside the others, so a sample
// reads its inputs and that record alone. No kind keeps state of its own
// past its controls' caches, so nothing is written back; a voice whose
// controls moved steps through its node and takes the record anew.
struct UtilityLaneSlot {
  std::array<NodeRuntime*, lanes::kGroup> nodes;
  // 0 when free.
  std::uint32_t count;
  std::uint8_t kind;
  // By lane: mixer, its four levels; vca, its level, its bias and whether
  // its response is curved (1, else 0); output, its level, left gain,
  // right gain. Then the sample's inputs and outputs; lanes past the
  // group's voices hold zeros.
  alignas(64) std::array<std::array<float, lanes::kGroup>, 4> operands;
  alignas(64) std::array<std::array<float, lanes::kGroup>, 4> in;
  alignas(64) std::array<std::array<float, lanes::kGroup>, 2> out;
  // Whether any lane's vca response is curved: those lanes step through
  // their nodes after the others.
  bool any_curved;
  WalkedGroup walked;
};

constexpr std::size_t kUtilityLaneSlots = 6;

using UtilityLaneStore = lanes::KeptLaneStore<UtilityLaneSlot, kUtilityLaneSlots>;

thread_local UtilityLaneStore t_utility_lanes;

// The record of one voice from its node, just stepped, so its caches hold
// what its controls derive.
void take_utility_operands(UtilityLaneSlot& slot, std::size_t j, const NodeRuntime& node) {
  const std::span<const float> c = node.controls.controls;
  const auto& state = std::get<UtilityState>(node.state);
  auto& r = slot.operands;
  r[0][j] = c[0];
  if (slot.kind == 1) {
    for (std::size_t k = 1; k < 4; ++k) r[k][j] = c[k];
    return;
  }
  if (slot.kind == 2) {
    // The step just taken keyed the response cache on this response.
    r[1][j] = c[1];
    r[2][j] = state.vca.last_exponent != 0.0f ? 1.0f : 0.0f;
    r[3][j] = 0.0f;
    return;
  }
  r[1][j] = state.derived.left;
  r[2][j] = state.derived.right;
  r[3][j] = 0.0f;
}

// Whether a lane's vca response is curved, so that it steps through its
// node: the lanes take the straight response alone.
bool any_curved_lane(const UtilityLaneSlot& slot) {
  if (slot.kind != 2) return false;
  bool any = false;
  for (std::uint32_t j = 0; j < slot.count; ++j) any = any || slot.operands[2][j] != 0.0f;
  return any;
}

// One voice stepped through its node, as the group step does.
template <std::uint8_t Kind>
inline __attribute__((always_inline)) void step_utility_voice(const LockstepVoiceStep& v, std::uint32_t input_span,
                                                              std::uint32_t output_count) {
  constexpr std::uint32_t kOwn = Kind == 0 ? 8 : (Kind == 5 ? 2 : 1);
  const std::uint32_t own = std::min(output_count, kOwn);
  std::array<float, kOwn> local{};
  step_utility(Kind, utility_state_of(v), std::span<const float>(v.inputs, input_span), v.node->controls.controls,
               *v.context, std::span<float>(local.data(), own));
  for (std::uint32_t k = 0; k < own; ++k) v.outputs[k] = lanes::sanitized(local[k]);
  for (std::uint32_t k = own; k < output_count; ++k) v.outputs[k] = 0.0f;
}

// The slot holding exactly this group; else a free one loaded for it, its
// voices stepped through their nodes for this sample (true either way);
// false, nothing stepped, when no slot is free or the spans are short.
template <std::uint8_t Kind>
UtilityLaneSlot* utility_slot_for(std::span<const LockstepVoiceStep> voices, std::uint32_t input_span,
                                  std::uint32_t output_count, bool& stepped) {
  stepped = false;
  UtilityLaneStore& store = t_utility_lanes;
  const LockstepStepFacts* facts = lockstep_step_facts_for(voices);
  if (UtilityLaneSlot* slot = lanes::held_slot(store.slots, voices, facts)) return slot;
  if (store.declined.holds(voices[0].node)) return nullptr;
  const auto decline = [&store, &voices]() -> UtilityLaneSlot* {
    store.declined.add(voices[0].node);
    return nullptr;
  };
  // A slot holding one of these voices in another group holds nothing to
  // write back; it is dropped.
  lanes::for_slots_holding(t_utility_lanes.slots, voices, [](UtilityLaneSlot& slot) { slot.count = 0; });
  const std::uint32_t own = Kind == 5 ? 2 : 1;
  const std::size_t inputs = Kind == 1 ? 4 : 2;
  const std::size_t controls = Kind == 1 ? 4 : (Kind == 2 ? 3 : 2);
  if (input_span < inputs || output_count < own) return decline();
  for (const LockstepVoiceStep& v : voices) {
    if (v.node->controls.controls.size() < controls || utility_state_of(v).kind != Kind) return decline();
  }
  for (UtilityLaneSlot& slot : t_utility_lanes.slots) {
    if (slot.count != 0) continue;
    ++store.declined.loads;
    slot.kind = Kind;
    for (std::size_t k = 0; k < 4; ++k) {
      slot.operands[k].fill(0.0f);
      slot.in[k].fill(0.0f);
    }
    for (std::size_t j = 0; j < voices.size(); ++j) {
      step_utility_voice<Kind>(voices[j], input_span, output_count);
      slot.nodes[j] = voices[j].node;
      take_utility_operands(slot, j, *voices[j].node);
    }
    slot.count = static_cast<std::uint32_t>(voices.size());
    slot.any_curved = any_curved_lane(slot);
    note_walked(slot, facts);
    stepped = true;
    return &slot;
  }
  return decline();
}

// The mixer, vca or output of every lane: the single step's operations on
// the same operands, then the sanitiser. A vca lane takes vca_amount's
// straight response (a curved lane's result is replaced after).
template <std::uint8_t Kind>
inline __attribute__((always_inline)) void kept_utility_lanes(UtilityLaneSlot& slot) {
  const auto& c = slot.operands;
  const auto& in = slot.in;
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC ivdep
#endif
  for (std::size_t i = 0; i < lanes::kGroup; ++i) {
    if constexpr (Kind == 1) {
      float o = in[0][i] * c[0][i] + in[1][i] * c[1][i];
      o = o + in[2][i] * c[2][i];
      o = o + in[3][i] * c[3][i];
      slot.out[0][i] = lanes::sanitized(o);
    } else if constexpr (Kind == 2) {
      const float b = c[1][i] + in[1][i];
      const float magnitude = std::bit_cast<float>(std::bit_cast<std::uint32_t>(b) & 0x7fffffffu);
      // Bitwise, not short-circuit, so the loop has no branch.
      const bool silent = !(magnitude <= std::numeric_limits<float>::max()) | (b <= 0.0f);
      const float amount = lanes::select(silent, 0.0f, lanes::select(b >= 1.0f, 1.0f, b));
      slot.out[0][i] = lanes::sanitized(in[0][i] * amount * c[0][i]);
    } else {
      slot.out[0][i] = lanes::sanitized(c[0][i] * in[0][i] * c[1][i]);
      slot.out[1][i] = lanes::sanitized(c[0][i] * in[1][i] * c[2][i]);
    }
  }
}

template <std::uint8_t Kind>
void kept_utility_lanes_sse2(UtilityLaneSlot& slot) {
  kept_utility_lanes<Kind>(slot);
}
template <std::uint8_t Kind>
__attribute__((target("avx"))) void kept_utility_lanes_avx(UtilityLaneSlot& slot) {
  kept_utility_lanes<Kind>(slot);
}
template <std::uint8_t Kind>
__attribute__((target("avx2"))) void kept_utility_lanes_avx2(UtilityLaneSlot& slot) {
  kept_utility_lanes<Kind>(slot);
}
template <std::uint8_t Kind>
__attribute__((target("avx512f"))) void kept_utility_lanes_avx512(UtilityLaneSlot& slot) {
  kept_utility_lanes<Kind>(slot);
}

// The mixer or output step of every voice from its kept record: inputs
// into lanes, the lanes stepped, each voice's outputs stored; a voice whose
// controls moved steps through its node and takes its record anew.
template <std::uint8_t Kind>
void step_kept_utilities(UtilityLaneSlot& slot, std::span<const LockstepVoiceStep> voices, std::uint32_t input_span,
                         std::uint32_t output_count) {
  constexpr std::uint32_t kOwn = Kind == 5 ? 2 : 1;
  constexpr std::size_t kInputs = Kind == 1 ? 4 : 2;
  const std::size_t n = voices.size();
  std::array<float*, kInputs> rows;
  for (std::size_t k = 0; k < kInputs; ++k) rows[k] = slot.in[k].data();
  lanes::gather_inputs<kInputs>(voices, rows.data());
  switch (lanes::lane_level()) {
    case 3: kept_utility_lanes_avx512<Kind>(slot); break;
    case 2: kept_utility_lanes_avx2<Kind>(slot); break;
    case 1: kept_utility_lanes_avx<Kind>(slot); break;
    default: kept_utility_lanes_sse2<Kind>(slot); break;
  }
  // Whether any voice's controls moved, read in the loop that stores the
  // outputs rather than in a pass of its own; most steps hold exactly the
  // kind's own outputs, so they skip the clearing loop's test.
  bool changed = false;
  if (output_count == kOwn) {
    for (std::size_t j = 0; j < n; ++j) {
      const LockstepVoiceStep& v = voices[j];
      changed |= v.controls_changed;
      for (std::uint32_t k = 0; k < kOwn; ++k) v.outputs[k] = slot.out[k][j];
    }
  } else {
    for (std::size_t j = 0; j < n; ++j) {
      const LockstepVoiceStep& v = voices[j];
      changed |= v.controls_changed;
      for (std::uint32_t k = 0; k < kOwn; ++k) v.outputs[k] = slot.out[k][j];
      for (std::uint32_t k = kOwn; k < output_count; ++k) v.outputs[k] = 0.0f;
    }
  }
  if (!changed && !slot.any_curved) return;
  for (std::size_t j = 0; j < n; ++j) {
    const LockstepVoiceStep& v = voices[j];
    if (!v.controls_changed && !(Kind == 2 && slot.operands[2][j] != 0.0f)) continue;
    step_utility_voice<Kind>(v, input_span, output_count);
    take_utility_operands(slot, j, *v.node);
  }
  if (changed) slot.any_curved = any_curved_lane(slot);
}

// The group's step through the kept records when a scope lives; false when
// it takes the plain group step.
template <std::uint8_t Kind>
bool step_utilities_kept(std::span<const LockstepVoiceStep> voices, std::uint32_t input_span,
                         std::uint32_t output_count) {
  if (t_utility_lanes.depth == 0 || voices.size() > lanes::kGroup) return false;
  bool stepped = false;
  UtilityLaneSlot* slot = utility_slot_for<Kind>(voices, input_span, output_count, stepped);
  if (slot == nullptr) return false;
  if (!stepped) step_kept_utilities<Kind>(*slot, voices, input_span, output_count);
  return true;
}

}  // namespace

namespace lanes {

void open_kept_utility_lanes() { ++t_utility_lanes.depth; }

void close_kept_utility_lanes() {
  for (UtilityLaneSlot& slot : t_utility_lanes.slots) slot.count = 0;
  t_utility_lanes.declined.count = 0;
  --t_utility_lanes.depth;
}

}  // namespace lanes

void process_utility_node(UtilityState& state, std::span<const float> in, std::span<const float> c,
                          const VoicePerformanceContext& signals, std::span<float> out) {
  step_utility(state.kind, state, in, c, signals, out);
}

template <class C>
void process_utility_node_wide(UtilityState& state, std::span<const double> in, std::span<const C> controls,
                               const WideVoicePerformanceContext& signals, std::span<double> out) {
  const auto c = [&](std::size_t i) { return static_cast<double>(controls[i]); };
  switch (state.kind) {
    case 1:
      require(in.size() >= 4 && controls.size() >= 4 && !out.empty(), "mixer spans cover its ports");
      out[0] = in[0] * c(0) + in[1] * c(1);
      out[0] = out[0] + in[2] * c(2);
      out[0] = out[0] + in[3] * c(3);
      return;
    case 2: {
      require(in.size() >= 2 && controls.size() >= 3 && !out.empty(), "vca spans cover its ports");
      const double k = std::isfinite(c(2)) ? std::clamp(c(2), 0.0, 8.0) : 0.0;
      if (!base::same_bits(k, state.wide_curve)) {
        state.wide_curve = k;
        state.wide_curve_scale = std::expm1(k);
      }
      double g = c(1) + in[1];
      if (!std::isfinite(g) || g <= 0.0) {
        g = 0.0;
      } else if (g >= 1.0) {
        g = 1.0;
      } else if (k != 0.0) {
        g = std::expm1(g * k) / state.wide_curve_scale;
      }
      out[0] = in[0] * g * c(0);
      return;
    }
    case 3: {
      require(in.size() >= 2 && controls.size() >= 2 && !out.empty(), "math spans cover its ports");
      const double a = in[0];
      const double b = in[1];
      double r = a + b;
      switch (state.operation) {
        case 1: r = a - b; break;
        case 2: r = a * b; break;
        case 3: r = (std::isnan(a) || b < a) ? b : a; break;
        case 4: r = (std::isnan(a) || b > a) ? b : a; break;
        case 5: r = std::fabs(a); break;
        case 6: {
          const double bound = std::fabs(b);
          if (std::isnan(bound)) {
            base::panic(fmt::format("min > max, or either was NaN. min = {}, max = {}", -bound, bound));
          }
          r = std::clamp(a, -bound, bound);
          break;
        }
        default: break;
      }
      out[0] = r * c(0) + c(1);
      return;
    }
    case 4:
      require(!controls.empty() && !out.empty(), "constant spans cover its ports");
      out[0] = c(0);
      return;
    case 5: {
      require(in.size() >= 2 && controls.size() >= 2 && out.size() >= 2, "output spans cover its ports");
      out[0] = c(0) * in[0] * std::sqrt(1.0 - c(1));
      out[1] = c(0) * in[1] * std::sqrt(1.0 + c(1));
      return;
    }
    default:
      require(out.size() >= 8, "performance node has eight outputs");
      out[0] = signals.frequency;
      out[1] = signals.note;
      out[2] = signals.gate;
      out[3] = signals.velocity;
      out[4] = signals.pressure;
      out[5] = signals.mod_wheel;
      out[6] = signals.pitch_bend;
      out[7] = signals.timbre;
      return;
  }
}

template void process_utility_node_wide<float>(UtilityState&, std::span<const double>, std::span<const float>,
                                               const WideVoicePerformanceContext&, std::span<double>);
template void process_utility_node_wide<double>(UtilityState&, std::span<const double>, std::span<const double>,
                                                const WideVoicePerformanceContext&, std::span<double>);

FilterNodeState new_filter_node_state(float sample_rate, std::uint8_t mode) {
  FilterNodeState state;
  state.svf = filter::new_svf_filter_f32(sample_rate);
  state.svf.response = mode;
  return state;
}

float process_state_variable_filter(FilterNodeState& state, std::span<const float> c, std::span<const float> in,
                                    float note) {
  tune_state_variable_filter(state, c, in, note);
  return filter::process_svf_f32_sample(state.svf, in[0]);
}

namespace {

// A group's filter operands, coefficients and states, lanes = voices.
// Left unset at construction: the gather fills every lane the step reads.
struct FilterLanes {
  alignas(64) std::array<float, lanes::kGroup> x;
  alignas(64) std::array<float, lanes::kGroup> ic1;
  alignas(64) std::array<float, lanes::kGroup> ic2;
  alignas(64) std::array<float, lanes::kGroup> a1;
  alignas(64) std::array<float, lanes::kGroup> a2;
  alignas(64) std::array<float, lanes::kGroup> a3;
  alignas(64) std::array<float, lanes::kGroup> k;
  alignas(64) std::array<float, lanes::kGroup> out;
};

// filter::process_svf_f32_sample for response R (0 lowpass, 1 bandpass,
// any other highpass) and the sanitising, in every lane.
template <std::uint8_t R>
inline __attribute__((always_inline)) void step_filter_lanes(FilterLanes& l) {
  const float* __restrict xs = l.x.data();
  float* __restrict ic1 = l.ic1.data();
  float* __restrict ic2 = l.ic2.data();
  const float* __restrict a1 = l.a1.data();
  const float* __restrict a2 = l.a2.data();
  const float* __restrict a3 = l.a3.data();
  const float* __restrict ks = l.k.data();
  float* __restrict out = l.out.data();
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC ivdep
#endif
  for (std::size_t i = 0; i < lanes::kGroup; ++i) {
    const float x = xs[i];
    const float c1 = ic1[i];
    const float c2 = ic2[i];
    const float d = x - c2;
    const float band = d * a2[i] + a1[i] * c1;
    const float low = d * a3[i] + (a2[i] * c1 + c2);
    ic1[i] = 2.0f * band - c1;
    ic2[i] = 2.0f * low - c2;
    float y;
    if constexpr (R == filter::kSvfLowpass) {
      y = low;
    } else if constexpr (R == filter::kSvfBandpass) {
      y = band;
    } else {
      y = x - band * ks[i] - low;
    }
    out[i] = lanes::sanitized(y);
  }
}

template <std::uint8_t R>
void step_filter_lanes_sse2(FilterLanes& l) {
  step_filter_lanes<R>(l);
}
template <std::uint8_t R>
__attribute__((target("avx"))) void step_filter_lanes_avx(FilterLanes& l) {
  step_filter_lanes<R>(l);
}
template <std::uint8_t R>
__attribute__((target("avx2"))) void step_filter_lanes_avx2(FilterLanes& l) {
  step_filter_lanes<R>(l);
}
template <std::uint8_t R>
__attribute__((target("avx512f"))) void step_filter_lanes_avx512(FilterLanes& l) {
  step_filter_lanes<R>(l);
}

template <std::uint8_t R>
void step_filter_lanes_at(std::uint8_t level, FilterLanes& l) {
  switch (level) {
    case 3: step_filter_lanes_avx512<R>(l); break;
    case 2: step_filter_lanes_avx2<R>(l); break;
    case 1: step_filter_lanes_avx<R>(l); break;
    default: step_filter_lanes_sse2<R>(l); break;
  }
}

// Each voice tuned as its single step tunes it (the bit-keyed caches move
// here), its sample in a lane, its states back. A voice of another
// response (none in a program's group) takes its single step in the
// gather and is left out of the scatter.
template <std::uint8_t R>
void step_filter_group(std::span<const LockstepVoiceStep> voices, std::uint32_t input_span,
                       std::uint32_t output_count) {
  const std::uint8_t level = lanes::lane_level();
  FilterLanes l;
  std::array<filter::SvfFilterF32*, lanes::kGroup> lane_of;
  for (std::size_t first = 0; first < voices.size(); first += lanes::kGroup) {
    const std::size_t count = std::min(lanes::kGroup, voices.size() - first);
    for (std::size_t i = 0; i < lanes::kGroup; ++i) {
      if (i >= count) {
        l.x[i] = 0.0f;
        l.ic1[i] = 0.0f;
        l.ic2[i] = 0.0f;
        l.a1[i] = 0.0f;
        l.a2[i] = 0.0f;
        l.a3[i] = 0.0f;
        l.k[i] = 0.0f;
        continue;
      }
      const LockstepVoiceStep& v = voices[first + i];
      clear_step_outputs(v, output_count);
      auto& state = group_state_of<FilterNodeState>(v);
      const std::span<const float> in(v.inputs, input_span);
      tune_state_variable_filter(state, v.node->controls.controls, in, v.context->note);
      filter::SvfFilterF32& f = state.svf;
      l.x[i] = in[0];
      l.ic1[i] = f.ic1eq;
      l.ic2[i] = f.ic2eq;
      l.a1[i] = f.a1;
      l.a2[i] = f.a2;
      l.a3[i] = f.a3;
      l.k[i] = f.k;
      const std::uint8_t response = f.response > 2 ? 2 : f.response;
      if (response == R) {
        lane_of[i] = &f;
      } else {
        lane_of[i] = nullptr;
        v.outputs[0] = filter::sanitize_signal(filter::process_svf_f32_sample(f, in[0]));
      }
    }
    step_filter_lanes_at<R>(level, l);
    for (std::size_t i = 0; i < count; ++i) {
      filter::SvfFilterF32* f = lane_of[i];
      if (f == nullptr) continue;
      f->ic1eq = l.ic1[i];
      f->ic2eq = l.ic2[i];
      // The other output slots hold the zero of the clearing, which
      // sanitising keeps.
      voices[first + i].outputs[0] = l.out[i];
    }
  }
}

// The filters of a lockstep group, kept across the samples of a kept-lane
// scope: each voice's integrator states and step coefficients in lanes,
// with the controls and keys its tuning reads (its cutoff, resonance and
// key tracking controls, the offset its factor was taken at, the factor,
// and the cutoff and resonance its coefficients were set from). A sample
// gathers the input, the two tuning inputs and the note, and checks in
// lanes whether a voice's offset, cutoff or resonance moved in bits: such
// a voice is tuned through the node's own function (the exponential and
// the tangent), and its coefficients taken anew. A voice whose controls
// moved takes them first. The scope's end, or a group that changes,
// writes the states back; the node holds everything else already.
struct FilterLaneSlot {
  std::array<NodeRuntime*, lanes::kGroup> nodes;
  // 0 when free.
  std::uint32_t count;
  std::uint8_t response;
  FilterLanes l;
  alignas(64) std::array<float, lanes::kGroup> cutoff_control;
  alignas(64) std::array<float, lanes::kGroup> resonance_control;
  alignas(64) std::array<float, lanes::kGroup> tracking;
  alignas(64) std::array<float, lanes::kGroup> factor;
  alignas(64) std::array<std::uint32_t, lanes::kGroup> offset_bits;
  alignas(64) std::array<std::uint32_t, lanes::kGroup> cutoff_bits;
  alignas(64) std::array<std::uint32_t, lanes::kGroup> resonance_bits;
  // The sample's tuning operands (lanes past the group's voices hold
  // zeros) and the lanes whose tuning moved.
  alignas(64) std::array<float, lanes::kGroup> note;
  alignas(64) std::array<float, lanes::kGroup> cutoff_input;
  alignas(64) std::array<float, lanes::kGroup> resonance_input;
  alignas(64) std::array<std::uint32_t, lanes::kGroup> moved;
  WalkedGroup walked;
};

constexpr std::size_t kFilterLaneSlots = 4;

// Zero-initialised thread storage, so no guard and no constructor run on
// the render path.
struct FilterLaneStore {
  std::uint32_t depth;
  std::array<FilterLaneSlot, kFilterLaneSlots> slots;
  lanes::DeclinedGroups declined;
  // The binary32 state-variable nodes' slots, kept in the same scope.
  StateVariableLaneStore state_variable;
};

thread_local FilterLaneStore t_filter_lanes;

FilterNodeState& filter_state_of(NodeRuntime& node) {
  auto* state = std::get_if<FilterNodeState>(&node.state);
  if (state == nullptr) base::panic("the voices of a lockstep group share their program");
  return *state;
}

// Lane j's controls, keys and coefficients from its node's state, as its
// own tuning left them (the keys are set: every lane was tuned once).
inline __attribute__((always_inline)) void take_filter_tuning(FilterLaneSlot& slot, std::size_t j,
                                                              const FilterNodeState& state,
                                                              std::span<const float> c) {
  slot.cutoff_control[j] = c[0];
  slot.resonance_control[j] = c[1];
  slot.tracking[j] = c[2];
  slot.factor[j] = state.factor;
  slot.offset_bits[j] = std::bit_cast<std::uint32_t>(state.offset);
  slot.cutoff_bits[j] = state.cutoff_bits;
  slot.resonance_bits[j] = state.resonance_bits;
  slot.l.a1[j] = state.svf.a1;
  slot.l.a2[j] = state.svf.a2;
  slot.l.a3[j] = state.svf.a3;
  slot.l.k[j] = state.svf.k;
}

// Voice j tuned through its node, as its single step tunes it, and its
// lane taken from the result.
inline __attribute__((always_inline)) void tune_filter_lane(FilterLaneSlot& slot, std::size_t j,
                                                            const LockstepVoiceStep& v, std::uint32_t input_span) {
  FilterNodeState& state = filter_state_of(*v.node);
  const std::span<const float> c = v.node->controls.controls;
  tune_state_variable_filter(state, c, std::span<const float>(v.inputs, input_span), v.context->note);
  take_filter_tuning(slot, j, state, c);
}

void write_back(FilterLaneSlot& slot) {
  for (std::uint32_t j = 0; j < slot.count; ++j) {
    filter::SvfFilterF32& f = filter_state_of(*slot.nodes[j]).svf;
    f.ic1eq = slot.l.ic1[j];
    f.ic2eq = slot.l.ic2[j];
  }
  slot.count = 0;
  slot.walked = WalkedGroup{};
}

// Writes back every slot holding one of these voices.
void release_filter_slots_of(std::span<const LockstepVoiceStep> voices) {
  lanes::for_slots_holding(t_filter_lanes.slots, voices, [](FilterLaneSlot& slot) { write_back(slot); });
}

// Whether the slot can hold the group (every voice of response R, with the
// ports and controls the tuning reads); if so each voice is tuned through
// its node for this sample, so that its keys are set, and taken.
template <std::uint8_t R>
bool load_filter_slot(FilterLaneSlot& slot, std::span<const LockstepVoiceStep> voices, std::uint32_t input_span) {
  if (input_span < 3) return false;
  for (const LockstepVoiceStep& v : voices) {
    const auto* state = std::get_if<FilterNodeState>(&v.node->state);
    if (state == nullptr || v.node->controls.controls.size() < 3) return false;
    if ((state->svf.response > 2 ? 2 : state->svf.response) != R) return false;
  }
  slot.response = R;
  for (std::size_t j = 0; j < voices.size(); ++j) {
    const LockstepVoiceStep& v = voices[j];
    const filter::SvfFilterF32& f = filter_state_of(*v.node).svf;
    slot.nodes[j] = v.node;
    slot.l.ic1[j] = f.ic1eq;
    slot.l.ic2[j] = f.ic2eq;
    tune_filter_lane(slot, j, v, input_span);
  }
  for (std::size_t j = voices.size(); j < lanes::kGroup; ++j) {
    slot.nodes[j] = nullptr;
    slot.l.x[j] = 0.0f;
    slot.l.ic1[j] = 0.0f;
    slot.l.ic2[j] = 0.0f;
    slot.l.a1[j] = 0.0f;
    slot.l.a2[j] = 0.0f;
    slot.l.a3[j] = 0.0f;
    slot.l.k[j] = 0.0f;
    slot.cutoff_control[j] = 0.0f;
    slot.resonance_control[j] = 0.0f;
    slot.tracking[j] = 0.0f;
    slot.factor[j] = 0.0f;
    slot.offset_bits[j] = 0;
    slot.cutoff_bits[j] = 0;
    slot.resonance_bits[j] = 0;
    slot.note[j] = 0.0f;
    slot.cutoff_input[j] = 0.0f;
    slot.resonance_input[j] = 0.0f;
  }
  slot.count = static_cast<std::uint32_t>(voices.size());
  return true;
}

// The slot holding exactly this group (`loaded` false), or a free one
// loaded for it (`loaded` true: its voices are tuned for this sample); none
// when the group does not fit the lanes or every slot is taken.
template <std::uint8_t R>
FilterLaneSlot* filter_slot_for(std::span<const LockstepVoiceStep> voices, std::uint32_t input_span, bool& loaded) {
  FilterLaneStore& store = t_filter_lanes;
  loaded = false;
  const LockstepStepFacts* facts = lockstep_step_facts_for(voices);
  if (FilterLaneSlot* slot = lanes::held_slot(store.slots, voices, facts)) return slot;
  if (store.declined.holds(voices[0].node)) return nullptr;
  release_filter_slots_of(voices);
  for (FilterLaneSlot& slot : store.slots) {
    if (slot.count != 0) continue;
    ++store.declined.loads;
    if (load_filter_slot<R>(slot, voices, input_span)) {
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

// tune_state_variable_filter's keys in every lane: `moved` is set where the
// clamped offset, the cutoff or the resonance differs in bits from what the
// lane's coefficients were set from (the node's tuning then takes it).
inline __attribute__((always_inline)) std::uint32_t filter_tuning_moved(FilterLaneSlot& slot) {
  std::uint32_t any = 0;
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC ivdep
#endif
  for (std::size_t i = 0; i < lanes::kGroup; ++i) {
    const float offset = lanes::clamp((slot.note[i] - 60.0f) * slot.tracking[i] + slot.cutoff_input[i], -192.0f, 192.0f);
    const float cutoff = slot.cutoff_control[i] * slot.factor[i];
    const float resonance = slot.resonance_control[i] + slot.resonance_input[i];
    // Differences joined bit by bit, so the loop has no branch.
    const std::uint32_t differs = (std::bit_cast<std::uint32_t>(offset) ^ slot.offset_bits[i]) |
                                  (std::bit_cast<std::uint32_t>(cutoff) ^ slot.cutoff_bits[i]) |
                                  (std::bit_cast<std::uint32_t>(resonance) ^ slot.resonance_bits[i]);
    slot.moved[i] = differs != 0u ? 1u : 0u;
    any |= slot.moved[i];
  }
  return any;
}

template <std::uint8_t R>
inline __attribute__((always_inline)) void step_filter_slot(FilterLaneSlot& slot,
                                                            std::span<const LockstepVoiceStep> voices,
                                                            std::uint32_t input_span, std::uint32_t output_count,
                                                            bool loaded) {
  const std::size_t n = voices.size();
  bool changed = false;
  for (std::size_t j = 0; j < n; ++j) {
    const LockstepVoiceStep& v = voices[j];
    slot.l.x[j] = v.inputs[0];
    slot.cutoff_input[j] = v.inputs[1];
    slot.resonance_input[j] = v.inputs[2];
    slot.note[j] = v.context->note;
    changed = changed || v.controls_changed;
  }
  if (!loaded) {
    // A voice whose controls moved is tuned through its node at once (so
    // its lane then holds); the others where the check finds a move.
    if (changed) {
      for (std::size_t j = 0; j < n; ++j) {
        if (voices[j].controls_changed) tune_filter_lane(slot, j, voices[j], input_span);
      }
    }
    if (filter_tuning_moved(slot) != 0u) {
      for (std::size_t j = 0; j < n; ++j) {
        if (slot.moved[j] != 0u) tune_filter_lane(slot, j, voices[j], input_span);
      }
    }
  }
  step_filter_lanes<R>(slot.l);
  for (std::size_t j = 0; j < n; ++j) {
    clear_step_outputs(voices[j], output_count);
    voices[j].outputs[0] = slot.l.out[j];
  }
}

template <std::uint8_t R>
void step_filter_slot_sse2(FilterLaneSlot& slot, std::span<const LockstepVoiceStep> voices, std::uint32_t input_span,
                           std::uint32_t output_count, bool loaded) {
  step_filter_slot<R>(slot, voices, input_span, output_count, loaded);
}
template <std::uint8_t R>
__attribute__((target("avx"))) void step_filter_slot_avx(FilterLaneSlot& slot,
                                                         std::span<const LockstepVoiceStep> voices,
                                                         std::uint32_t input_span, std::uint32_t output_count,
                                                         bool loaded) {
  step_filter_slot<R>(slot, voices, input_span, output_count, loaded);
}
template <std::uint8_t R>
__attribute__((target("avx2"))) void step_filter_slot_avx2(FilterLaneSlot& slot,
                                                           std::span<const LockstepVoiceStep> voices,
                                                           std::uint32_t input_span, std::uint32_t output_count,
                                                           bool loaded) {
  step_filter_slot<R>(slot, voices, input_span, output_count, loaded);
}
template <std::uint8_t R>
__attribute__((target("avx512f"))) void step_filter_slot_avx512(FilterLaneSlot& slot,
                                                                std::span<const LockstepVoiceStep> voices,
                                                                std::uint32_t input_span, std::uint32_t output_count,
                                                                bool loaded) {
  step_filter_slot<R>(slot, voices, input_span, output_count, loaded);
}

// The group's step through the kept lanes when a scope lives; false when
// it takes the plain group step.
template <std::uint8_t R>
bool step_filters_kept(std::span<const LockstepVoiceStep> voices, std::uint32_t input_span,
                       std::uint32_t output_count) {
  if (t_filter_lanes.depth == 0) return false;
  if (voices.size() > lanes::kGroup) {
    release_filter_slots_of(voices);
    return false;
  }
  bool loaded = false;
  FilterLaneSlot* slot = filter_slot_for<R>(voices, input_span, loaded);
  if (slot == nullptr) return false;
  switch (lanes::lane_level()) {
    case 3: step_filter_slot_avx512<R>(*slot, voices, input_span, output_count, loaded); break;
    case 2: step_filter_slot_avx2<R>(*slot, voices, input_span, output_count, loaded); break;
    case 1: step_filter_slot_avx<R>(*slot, voices, input_span, output_count, loaded); break;
    default: step_filter_slot_sse2<R>(*slot, voices, input_span, output_count, loaded); break;
  }
  return true;
}

template <std::uint8_t R>
void step_filters_of(std::span<const LockstepVoiceStep> voices, std::uint32_t input_span,
                     std::uint32_t output_count) {
  if (!step_filters_kept<R>(voices, input_span, output_count)) step_filter_group<R>(voices, input_span, output_count);
}

}  // namespace

namespace lanes {

void open_kept_filter_lanes() { ++t_filter_lanes.depth; }

void close_kept_filter_lanes() {
  lanes::for_slots_in_use(t_filter_lanes.slots, [](FilterLaneSlot& slot) { write_back(slot); });
  t_filter_lanes.declined.count = 0;
  close_state_variable_lanes(t_filter_lanes.state_variable);
  --t_filter_lanes.depth;
}

}  // namespace lanes

StateVariableLaneStore* kept_state_variable_lanes() {
  return t_filter_lanes.depth != 0 ? &t_filter_lanes.state_variable : nullptr;
}

bool step_filters_across_voices(std::span<const LockstepVoiceStep> voices, std::uint32_t input_span,
                                std::uint32_t output_count) {
  if (voices.empty()) return true;
  const auto* first = std::get_if<FilterNodeState>(&voices[0].node->state);
  if (first == nullptr) return false;
  // The response is the node's mode, so the group takes it once.
  switch (first->svf.response) {
    case filter::kSvfLowpass: step_filters_of<filter::kSvfLowpass>(voices, input_span, output_count); break;
    case filter::kSvfBandpass: step_filters_of<filter::kSvfBandpass>(voices, input_span, output_count); break;
    default: step_filters_of<filter::kSvfHighpass>(voices, input_span, output_count); break;
  }
  return true;
}

bool step_utilities_across_voices(std::span<const LockstepVoiceStep> voices, std::uint32_t input_span,
                                  std::uint32_t output_count) {
  if (voices.empty()) return true;
  const auto* first = std::get_if<UtilityState>(&voices[0].node->state);
  if (first == nullptr) return false;
  // One compiled node, so one kind in every voice.
  switch (first->kind) {
    case 1:
      if (!step_utilities_kept<1>(voices, input_span, output_count)) step_utility_group<1>(voices, input_span, output_count);
      break;
    case 2:
      if (!step_utilities_kept<2>(voices, input_span, output_count)) step_utility_group<2>(voices, input_span, output_count);
      break;
    case 3:
      step_utility_group<3>(voices, input_span, output_count);
      break;
    case 4:
      step_utility_group<4>(voices, input_span, output_count);
      break;
    case 5:
      if (!step_utilities_kept<5>(voices, input_span, output_count)) step_utility_group<5>(voices, input_span, output_count);
      break;
    default:
      if (!step_performance_across_voices(voices, output_count)) step_utility_group<0>(voices, input_span, output_count);
      break;
  }
  return true;
}

namespace lanes {
// Read at load (the processor's features are read once, on first use).
const std::uint8_t g_processor_lane_level =
    static_cast<std::uint8_t>(dsp::highest_kernel_level(dsp::detected_cpu_features()));

}  // namespace lanes

}  // namespace velloran::synth
