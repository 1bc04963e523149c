#include "synth-core/synth/modular/nodes/lfo_node.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include <immintrin.h>

#include "base/result.hpp"
#include "filter-core/sanitize.hpp"
#include "synth-core/synth/modular/nodes/lockstep_lanes.hpp"
#include "synth-core/synth/modular/nodes/lockstep_step.hpp"

namespace velloran::synth {
namespace {

constexpr float kTwoPiF = 6.2831855f;
constexpr double kTwoPi = 6.283185307179586;

// A held rate keeps its increment: no division per sample.
[[gnu::always_inline]] inline void set_legacy_rate(LegacyLfo& lfo, float rate) {
  const auto bits = std::bit_cast<std::uint32_t>(rate);
  if (!lfo.keyed || bits != lfo.rate_bits) {
    lfo.keyed = true;
    lfo.rate_bits = bits;
    lfo.increment = rate / lfo.sample_rate;
  }
}

[[gnu::always_inline]] inline float step_legacy_lfo(LegacyLfo& s) {
  const float p = s.phase;
  const float value = s.shape == LfoShape::Triangle ? 1.0f - 4.0f * std::fabs(p - 0.5f) : std::sin(kTwoPiF * p);
  s.phase = p + s.increment;
  if (s.phase >= 1.0f) s.phase -= 1.0f;
  return value;
}

// filter::sanitize_signal's value without a branch, for a level that moves
// from sample to sample: minss gives x < 1e6 ? x : 1e6 and maxss
// high > -1e6 ? high : -1e6 (a NaN takes the bound), then the finite
// test's all-ones or zero mask keeps the clamp or gives 0.0f's zero bits;
// -0 stays -0.
[[gnu::always_inline]] inline float sanitized_level(float x) {
  const __m128 v = _mm_set_ss(x);
  const __m128 clamped = _mm_max_ss(_mm_min_ss(v, _mm_set_ss(1000000.0f)), _mm_set_ss(-1000000.0f));
  const __m128 magnitude = _mm_and_ps(v, _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff)));
  const __m128 finite = _mm_cmple_ss(magnitude, _mm_set_ss(std::numeric_limits<float>::max()));
  return _mm_cvtss_f32(_mm_and_ps(clamped, finite));
}

}  // namespace

LfoState new_lfo_state(bool accurate, LfoShape shape, std::span<const float> controls, float sample_rate) {
  if (controls.empty()) base::panic("lfo reads its rate control");
  float r = controls[0];
  if (!std::isfinite(r)) r = 1.0f;
  if (r < 0.0f) r = 0.0f;
  if (accurate) {
    AccurateLfo lfo;
    lfo.sample_rate = std::isfinite(sample_rate) ? std::max(static_cast<double>(sample_rate), 8000.0) : 8000.0;
    lfo.phase = PrecisePhase{0.0, 0.0, lfo.sample_rate};
    lfo.rate = std::min(r, 40.0f);
    lfo.shape = shape;
    return lfo;
  }
  LegacyLfo lfo;
  lfo.sample_rate = std::isfinite(sample_rate) ? std::max(sample_rate, 8000.0f) : 8000.0f;
  lfo.increment = std::min(r, 40.0f) / lfo.sample_rate;
  lfo.shape = shape;
  return lfo;
}

void set_lfo_rate(LfoState& state, float rate) {
  if (auto* legacy = std::get_if<LegacyLfo>(&state)) {
    set_legacy_rate(*legacy, rate);
  } else {
    std::get<AccurateLfo>(state).rate = rate;
  }
}

float evaluate_accurate_lfo(AccurateLfo& s) {
  double q = 0.0;
  if (s.rate != 0.0f) {
    q = advance_precise_phase(s.phase, static_cast<double>(s.rate), 1.0).new_fraction;
  } else {
    const double whole = s.phase.hi;
    const double fs = s.sample_rate;
    q = std::clamp(whole / fs + (std::fma(-(whole / fs), fs, whole) + s.phase.lo) / fs, 0.0, kLargestFraction);
  }
  const double v = s.shape == LfoShape::Triangle ? 1.0 - 4.0 * std::fabs(q - 0.5) : std::sin(kTwoPi * q);
  return static_cast<float>(v);
}

float process_lfo(LfoState& state) {
  if (auto* accurate = std::get_if<AccurateLfo>(&state)) return evaluate_accurate_lfo(*accurate);
  return step_legacy_lfo(std::get<LegacyLfo>(state));
}

namespace {

// One voice's LFO step as the single step takes it: the rate limit, the
// law and the level, the other outputs cleared.
[[gnu::always_inline]] inline void step_lfo_voice(const LockstepVoiceStep& v, std::uint32_t output_count) {
  clear_step_outputs(v, output_count);
  const std::span<const float> c = v.node->controls.controls;
  LfoState& state = std::get<LfoState>(v.node->state);
  const float rate = limited_lfo_rate(c[0]);
  float value = 0.0f;
  if (auto* legacy = std::get_if<LegacyLfo>(&state)) {
    set_legacy_rate(*legacy, rate);
    value = step_legacy_lfo(*legacy);
  } else {
    AccurateLfo& accurate = std::get<AccurateLfo>(state);
    accurate.rate = rate;
    value = evaluate_accurate_lfo(accurate);
  }
  // The other outputs stay the zeros cleared above, which sanitise to
  // themselves.
  v.outputs[0] = sanitized_level(value * c[1] + c[2]);
}

// The legacy LFOs of a lockstep group, kept across samples while a lane
// scope lives (one block of the lockstep render: no note event, checkpoint
// copy or single step reaches a grouped voice, and a control moves only
// where the step's control flag says so): each voice's phase in a lane,
// with its increment, level and offset. The node keeps its keyed rate and
// increment, which only a voice whose controls moved sets again (through
// the single step, its phase handed back first); the scope's end, a group
// that changes, or a voice silenced inside the block writes the phases
// back.
struct LfoLaneSlot {
  std::array<NodeRuntime*, lanes::kGroup> nodes;
  // 0 when free.
  std::uint32_t count;
  bool sine;
  // Lanes past the group's voices hold zeros.
  alignas(64) std::array<float, lanes::kGroup> phase;
  alignas(64) std::array<float, lanes::kGroup> increment;
  alignas(64) std::array<float, lanes::kGroup> level;
  alignas(64) std::array<float, lanes::kGroup> offset;
  alignas(64) std::array<float, lanes::kGroup> value;
  alignas(64) std::array<float, lanes::kGroup> out;
  WalkedGroup walked;
};

constexpr std::size_t kLfoLaneSlots = 4;

using LfoLaneStore = lanes::KeptLaneStore<LfoLaneSlot, kLfoLaneSlots>;

thread_local LfoLaneStore t_lfo_lanes;

LegacyLfo& legacy_of(NodeRuntime& node) {
  auto* s = std::get_if<LfoState>(&node.state);
  auto* legacy = s != nullptr ? std::get_if<LegacyLfo>(s) : nullptr;
  if (legacy == nullptr) base::panic("the voices of a lockstep group share their program");
  return *legacy;
}

void write_back(LfoLaneSlot& slot) {
  for (std::uint32_t j = 0; j < slot.count; ++j) legacy_of(*slot.nodes[j]).phase = slot.phase[j];
  slot.count = 0;
  slot.walked = WalkedGroup{};
}

// A voice's lane from its node, just stepped: its keyed increment and its
// level controls.
void take_lfo_lane(LfoLaneSlot& slot, std::size_t j, NodeRuntime& node) {
  const LegacyLfo& lfo = legacy_of(node);
  const std::span<const float> c = node.controls.controls;
  slot.phase[j] = lfo.phase;
  slot.increment[j] = lfo.increment;
  slot.level[j] = c[1];
  slot.offset[j] = c[2];
}

// Writes back every slot holding one of these voices.
void release_lfo_slots_of(std::span<const LockstepVoiceStep> voices) {
  lanes::for_slots_holding(t_lfo_lanes.slots, voices, [](LfoLaneSlot& slot) { write_back(slot); });
}

// The slot holding exactly this group; else a free one loaded for it, its
// voices stepped alone for this sample (`stepped`); none, with the
// group's voices written back, when a voice runs the accurate law or no
// slot is free.
LfoLaneSlot* lfo_slot_for(std::span<const LockstepVoiceStep> voices, std::uint32_t output_count,
                          const LockstepStepFacts* facts, bool& stepped) {
  stepped = false;
  LfoLaneStore& store = t_lfo_lanes;
  if (LfoLaneSlot* slot = lanes::held_slot(store.slots, voices, facts)) return slot;
  if (store.declined.holds(voices[0].node)) return nullptr;
  release_lfo_slots_of(voices);
  const auto decline = [&store, &voices]() -> LfoLaneSlot* {
    store.declined.add(voices[0].node);
    return nullptr;
  };
  const LfoShape shape = std::get_if<LegacyLfo>(&std::get<LfoState>(voices[0].node->state)) != nullptr
                             ? legacy_of(*voices[0].node).shape
                             : LfoShape::Sine;
  for (const LockstepVoiceStep& v : voices) {
    const auto* legacy = std::get_if<LegacyLfo>(&std::get<LfoState>(v.node->state));
    if (legacy == nullptr || legacy->shape != shape || v.node->controls.controls.size() < 3) return decline();
  }
  for (LfoLaneSlot& slot : store.slots) {
    if (slot.count != 0) continue;
    ++store.declined.loads;
    slot.sine = shape != LfoShape::Triangle;
    for (std::size_t j = voices.size(); j < lanes::kGroup; ++j) {
      slot.nodes[j] = nullptr;
      slot.phase[j] = 0.0f;
      slot.increment[j] = 0.0f;
      slot.level[j] = 0.0f;
      slot.offset[j] = 0.0f;
      slot.value[j] = 0.0f;
    }
    for (std::size_t j = 0; j < voices.size(); ++j) {
      step_lfo_voice(voices[j], output_count);
      slot.nodes[j] = voices[j].node;
      take_lfo_lane(slot, j, *voices[j].node);
    }
    slot.count = static_cast<std::uint32_t>(voices.size());
    note_walked(slot, facts);
    stepped = true;
    return &slot;
  }
  return decline();
}

// Every lane's level from its law's value, and its phase stepped: the
// single step's operations on W lanes at a time (the wrap and the
// sanitiser's limits as bit selects, |x| as the sign bit cleared), then
// the sanitiser.
template <std::size_t W>
struct LfoLaneTypes;
template <>
struct LfoLaneTypes<4> {
  using V = float __attribute__((vector_size(16)));
  using I = std::int32_t __attribute__((vector_size(16)));
};
template <>
struct LfoLaneTypes<8> {
  using V = float __attribute__((vector_size(32)));
  using I = std::int32_t __attribute__((vector_size(32)));
};
template <>
struct LfoLaneTypes<16> {
  using V = float __attribute__((vector_size(64)));
  using I = std::int32_t __attribute__((vector_size(64)));
};

template <std::size_t W, bool Sine>
[[gnu::always_inline]] inline void kept_lfo_lanes(LfoLaneSlot& slot) {
  using V = typename LfoLaneTypes<W>::V;
  using I = typename LfoLaneTypes<W>::I;
  const V one = V{} + 1.0f;
  const V limit = V{} + 1000000.0f;
  const V largest = V{} + std::numeric_limits<float>::max();
  const I magnitude_bits = I{} + 0x7fffffff;
  for (std::size_t i = 0; i < lanes::kGroup; i += W) {
    V p;
    V increment;
    V level;
    V offset;
    V value;
    std::memcpy(&p, &slot.phase[i], sizeof p);
    std::memcpy(&increment, &slot.increment[i], sizeof increment);
    std::memcpy(&level, &slot.level[i], sizeof level);
    std::memcpy(&offset, &slot.offset[i], sizeof offset);
    if constexpr (Sine) {
      std::memcpy(&value, &slot.value[i], sizeof value);
    } else {
      const V d = p - (V{} + 0.5f);
      const V a = reinterpret_cast<V>(reinterpret_cast<I>(d) & magnitude_bits);
      value = one - (V{} + 4.0f) * a;
    }
    const V next = p + increment;
    const I wrap = next >= one;
    const V q = reinterpret_cast<V>((reinterpret_cast<I>(next - one) & wrap) | (reinterpret_cast<I>(next) & ~wrap));
    std::memcpy(&slot.phase[i], &q, sizeof q);
    const V x = value * level + offset;
    const I high = x > limit;
    const I low = x < -limit;
    const I inner = (reinterpret_cast<I>(limit) & high) | (reinterpret_cast<I>(x) & ~high);
    const I limited = (reinterpret_cast<I>(-limit) & low) | (inner & ~low);
    const V magnitude = reinterpret_cast<V>(reinterpret_cast<I>(x) & magnitude_bits);
    const I finite = magnitude <= largest;
    const V out = reinterpret_cast<V>(limited & finite);
    std::memcpy(&slot.out[i], &out, sizeof out);
  }
}

template <bool Sine>
void kept_lfo_lanes_sse2(LfoLaneSlot& slot) {
  kept_lfo_lanes<4, Sine>(slot);
}
template <bool Sine>
__attribute__((target("avx"))) void kept_lfo_lanes_avx(LfoLaneSlot& slot) {
  kept_lfo_lanes<8, Sine>(slot);
}
template <bool Sine>
__attribute__((target("avx2"))) void kept_lfo_lanes_avx2(LfoLaneSlot& slot) {
  kept_lfo_lanes<8, Sine>(slot);
}
template <bool Sine>
__attribute__((target("avx512f"))) void kept_lfo_lanes_avx512(LfoLaneSlot& slot) {
  kept_lfo_lanes<16, Sine>(slot);
}

template <bool Sine>
void kept_lfo_lanes_at_level(LfoLaneSlot& slot) {
  switch (lanes::lane_level()) {
    case 3: kept_lfo_lanes_avx512<Sine>(slot); break;
    case 2: kept_lfo_lanes_avx2<Sine>(slot); break;
    case 1: kept_lfo_lanes_avx<Sine>(slot); break;
    default: kept_lfo_lanes_sse2<Sine>(slot); break;
  }
}

// One sample of the group from its slot; a voice whose controls moved takes
// the single step from its phase and gives the slot its lane anew.
void step_kept_lfos(LfoLaneSlot& slot, std::span<const LockstepVoiceStep> voices, std::uint32_t output_count,
                    bool changed) {
  const std::size_t n = voices.size();
  if (changed) {
    for (std::size_t j = 0; j < n; ++j) {
      if (voices[j].controls_changed) legacy_of(*voices[j].node).phase = slot.phase[j];
    }
  }
  // The sine is the library's, lane by lane, as the single step calls it.
  // Voices struck together hold the same phase bits, and the same argument
  // gives the same sine: such a voice takes the one before it.
  if (slot.sine) {
    std::uint32_t before = 0;
    for (std::size_t j = 0; j < n; ++j) {
      const std::uint32_t bits = std::bit_cast<std::uint32_t>(slot.phase[j]);
      slot.value[j] = j != 0 && bits == before ? slot.value[j - 1] : std::sin(kTwoPiF * slot.phase[j]);
      before = bits;
    }
  }
  if (slot.sine) {
    kept_lfo_lanes_at_level<true>(slot);
  } else {
    kept_lfo_lanes_at_level<false>(slot);
  }
  put_lane_outputs(voices, slot.out.data(), output_count);
  if (!changed) return;
  for (std::size_t j = 0; j < n; ++j) {
    const LockstepVoiceStep& v = voices[j];
    if (!v.controls_changed) continue;
    step_lfo_voice(v, output_count);
    take_lfo_lane(slot, j, *v.node);
  }
}

}  // namespace

namespace lanes {

void open_kept_lfo_lanes() { ++t_lfo_lanes.depth; }

void close_kept_lfo_lanes() {
  write_back_lfo_lanes();
  t_lfo_lanes.declined.count = 0;
  --t_lfo_lanes.depth;
}

}  // namespace lanes

void write_back_lfo_lanes() {
  lanes::for_slots_in_use(t_lfo_lanes.slots, [](LfoLaneSlot& slot) { write_back(slot); });
}

bool step_lfos_across_voices(std::span<const LockstepVoiceStep> voices, std::uint32_t input_span,
                             std::uint32_t output_count) {
  (void)input_span;
  const LockstepStepFacts* facts = lockstep_step_facts_for(voices);
  // A slot the walk found for these entries holds legacy LFOs, checked
  // when it was loaded.
  if (t_lfo_lanes.depth != 0 && output_count >= 1) {
    if (LfoLaneSlot* slot = walked_slot(t_lfo_lanes.slots, facts)) {
      step_kept_lfos(*slot, voices, output_count, facts->changed);
      return true;
    }
  }
  for (const LockstepVoiceStep& v : voices) {
    if (!std::holds_alternative<LfoState>(v.node->state)) return false;
  }
  if (voices.empty()) return true;
  if (t_lfo_lanes.depth != 0 && output_count >= 1) {
    if (voices.size() <= lanes::kGroup) {
      bool stepped = false;
      if (LfoLaneSlot* slot = lfo_slot_for(voices, output_count, facts, stepped)) {
        if (!stepped) step_kept_lfos(*slot, voices, output_count, any_controls_changed(voices, facts));
        return true;
      }
    } else {
      release_lfo_slots_of(voices);
    }
  }
  // The single step's rate limit, law and level, one voice after another
  // in one loop; the legacy law's step inline.
  for (const LockstepVoiceStep& v : voices) step_lfo_voice(v, output_count);
  return true;
}

void restart_lfo_phase(LfoState& state) {
  if (auto* legacy = std::get_if<LegacyLfo>(&state)) {
    legacy->phase = 0.0f;
  } else {
    auto& a = std::get<AccurateLfo>(state);
    a.phase.hi = 0.0;
    a.phase.lo = 0.0;
  }
}

}  // namespace velloran::synth
