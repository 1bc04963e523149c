#include "synth-core/synth/modular/nodes/ladder_node.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <variant>

#include <immintrin.h>

#include "base/float_bits.hpp"
#include "base/result.hpp"
#include "filter-core/ladder_kept_lanes.hpp"
#include "filter-core/sanitize.hpp"
#include "synth-core/synth/modular/nodes/lockstep_lanes.hpp"
#include "synth-core/synth/modular/nodes/lockstep_step.hpp"

namespace velloran::synth {
namespace {

bool same_but_cutoff(const filter::LadderControlsF32& a, const filter::LadderControlsF32& b) {
  return base::same_bits(a.resonance, b.resonance) && base::same_bits(a.drive, b.drive) &&
         base::same_bits(a.saturation, b.saturation) &&
         base::same_bits(a.passband_compensation, b.passband_compensation);
}

// The controls into the filter, as prepare_ladder hands them: an envelope
// on the shift moves the cutoff alone most samples, and then the filter
// takes apart only the cutoff.
void apply_controls(LadderNodeState& state, const filter::LadderControlsF32& controls) {
  // The update is a function of these bits and of what it stored last time.
  if (state.applied_valid && same_but_cutoff(controls, state.applied)) {
    if (base::same_bits(controls.cutoff, state.applied.cutoff)) return;
    filter::update_ladder_cutoff_f32(state.filter, controls);
    state.applied.cutoff = controls.cutoff;
    return;
  }
  filter::update_ladder_filter_f32(state.filter, controls);
  state.applied = controls;
  state.applied_valid = true;
}

float shift_of(std::span<const float> c, float shift_input, float note) {
  return std::clamp((note - 60.0f) * c[2] + shift_input, -192.0f, 192.0f);
}

// Key tracking and the modulated controls into the filter, before its sample.
void prepare_ladder(LadderNodeState& state, std::span<const float> c, std::span<const float> in,
                    const VoicePerformanceContext& signals, std::size_t output_slots) {
  if (c.size() < 8 || in.size() < 4 || output_slots < kLadderOutputs) base::panic("ladder spans cover its ports");
  const float shift = shift_of(c, in[1], signals.note);
  if (!base::same_bits(shift, state.last_shift)) {
    state.last_shift = shift;
    state.last_factor = std::exp2(shift / 12.0f);
  }
  apply_controls(state, {c[0] * state.last_factor, c[1] + in[2], c[3] + in[3], c[4], c[5]});
}

// prepare_ladder when only the shift input moved since the filter's last
// update (the note, the other inputs and the controls keep their bits), so
// that only the cutoff can: whether it did.
bool retune_ladder(LadderNodeState& state, std::span<const float> c, float shift_input, float note) {
  const float shift = shift_of(c, shift_input, note);
  if (base::same_bits(shift, state.last_shift)) return false;
  state.last_shift = shift;
  state.last_factor = std::exp2(shift / 12.0f);
  filter::LadderControlsF32 controls = state.applied;
  controls.cutoff = c[0] * state.last_factor;
  if (base::same_bits(controls.cutoff, state.applied.cutoff)) return false;
  filter::update_ladder_cutoff_f32(state.filter, controls);
  state.applied.cutoff = controls.cutoff;
  return true;
}

// The output gain and the tap slope, taken apart again only when their
// controls moved.
void take_ladder_output_controls(LadderNodeState& state, std::span<const float> c) {
  // Compared as floats: a NaN gain control is recomputed every sample.
  if (c[7] != state.last_gain_db) {
    state.last_gain_db = c[7];
    state.gain = std::pow(10.0f, c[7] / 20.0f);
  }
  if (!state.slope_valid || !base::same_bits(c[6], state.last_slope)) {
    state.last_slope = c[6];
    state.slope_tap = filter::ladder_slope_tap_f32(c[6]);
    state.slope_valid = true;
  }
}

filter::LadderMode ladder_mode(const LadderNodeState& state) {
  return state.mode == 1 ? filter::LadderMode::highpass : filter::LadderMode::lowpass;
}

void write_ladder_outputs(LadderNodeState& state, std::span<const float> c, const filter::LadderOutputsF32& r,
                          float* out) {
  take_ladder_output_controls(state, c);
  out[0] = filter::blend_ladder_slope_f32(r, ladder_mode(state), state.slope_tap) * state.gain;
  out[1] = r.lowpass[0] * state.gain;
  out[2] = r.lowpass[1] * state.gain;
  out[3] = r.lowpass[2] * state.gain;
  out[4] = r.lowpass[3] * state.gain;
  out[5] = r.highpass[3] * state.gain;
  out[6] = r.bandpass[0] * state.gain;
  out[7] = r.bandpass[1] * state.gain;
}

// The same from ladder `v` of a group's taps, sanitised as the walk
// sanitises a single step's outputs (a gain past the taps' limit, or NaN).
void write_ladder_outputs(LadderNodeState& state, std::span<const float> c, const filter::LadderTapLanes& r,
                          std::size_t v, float* out) {
  take_ladder_output_controls(state, c);
  const float gain = state.gain;
  out[0] = filter::sanitize_signal(filter::blend_ladder_slope_f32(r, v, ladder_mode(state), state.slope_tap) * gain);
  out[1] = filter::sanitize_signal(r.taps[0][v] * gain);
  out[2] = filter::sanitize_signal(r.taps[1][v] * gain);
  out[3] = filter::sanitize_signal(r.taps[2][v] * gain);
  out[4] = filter::sanitize_signal(r.taps[3][v] * gain);
  out[5] = filter::sanitize_signal(r.taps[7][v] * gain);
  out[6] = filter::sanitize_signal(r.taps[8][v] * gain);
  out[7] = filter::sanitize_signal(r.taps[9][v] * gain);
}

// The ladders of a lockstep group, kept in lanes across the samples of a
// block while a lane scope lives (no note event, checkpoint copy or single
// step reaches a grouped voice then, and a control moves only where the
// step's flag says so): the filters' states and counts in the filter's kept
// lanes, the operands prepare_ladder read last by their bits (a voice whose
// operands all keep their bits would leave its filter as it is), and the
// output gain and slope tap. The node states stay authoritative for the
// coefficients and caches: a voice whose operands move takes them through
// prepare_ladder and copies the results here. The scope's end, or a group
// that changes, stores the filters back.
struct LadderLaneSlot {
  std::array<NodeRuntime*, lanes::kGroup> nodes;
  std::array<filter::LadderFilterState*, lanes::kGroup> filters;
  // 0 when free.
  std::uint32_t count;
  alignas(64) std::array<std::uint32_t, lanes::kGroup> note_bits;
  alignas(64) std::array<std::uint32_t, lanes::kGroup> shift_bits;
  alignas(64) std::array<std::uint32_t, lanes::kGroup> resonance_bits;
  alignas(64) std::array<std::uint32_t, lanes::kGroup> drive_bits;
  alignas(64) std::array<float, lanes::kGroup> gain;
  alignas(64) std::array<float, lanes::kGroup> fraction;
  // The blended taps' rows of the tap lanes, the mode's group included.
  std::array<std::uint8_t, lanes::kGroup> low;
  std::array<std::uint8_t, lanes::kGroup> high;
  // Set until a voice's first sample has taken prepare_ladder.
  bool fresh;
  WalkedGroup walked;
  filter::LadderKeptLanes filter;
  filter::LadderTapLanes taps;
};

constexpr std::size_t kLadderLaneSlots = 4;

using LadderLaneStore = lanes::KeptLaneStore<LadderLaneSlot, kLadderLaneSlots>;

thread_local LadderLaneStore t_ladder_lanes;

std::uint32_t float_bits(float v) { return std::bit_cast<std::uint32_t>(v); }

void write_back(LadderLaneSlot& slot) {
  filter::store_ladder_lanes(slot.filter, std::span(slot.filters).first(slot.count));
  slot.count = 0;
  slot.walked = WalkedGroup{};
}

void take_output_controls(LadderLaneSlot& slot, std::size_t j, const LadderNodeState& state) {
  const std::uint8_t group = ladder_mode(state) == filter::LadderMode::highpass ? 4 : 0;
  slot.gain[j] = state.gain;
  slot.fraction[j] = state.slope_tap.fraction;
  slot.low[j] = static_cast<std::uint8_t>(group + state.slope_tap.low);
  slot.high[j] = static_cast<std::uint8_t>(group + state.slope_tap.high);
}

// Whether the slot can hold the group: ladders whose spans cover their
// ports (the plain step refuses the others).
bool load_slot(LadderLaneSlot& slot, std::span<const LockstepVoiceStep> voices, std::uint32_t input_span,
               std::uint32_t output_count) {
  if (input_span < 4 || output_count < kLadderOutputs) return false;
  for (const LockstepVoiceStep& v : voices) {
    if (v.node->controls.controls.size() < 8 || !std::holds_alternative<LadderNodeState>(v.node->state)) return false;
  }
  for (std::size_t j = 0; j < voices.size(); ++j) {
    auto& state = std::get<LadderNodeState>(voices[j].node->state);
    slot.nodes[j] = voices[j].node;
    slot.filters[j] = &state.filter;
  }
  filter::load_ladder_lanes(slot.filter, std::span(slot.filters).first(voices.size()));
  slot.fresh = true;
  slot.count = static_cast<std::uint32_t>(voices.size());
  return true;
}

void release_slots_of(std::span<const LockstepVoiceStep> voices) {
  lanes::for_slots_holding(t_ladder_lanes.slots, voices, [](LadderLaneSlot& slot) { write_back(slot); });
}

// The slot holding exactly this group, or a free one loaded for it (any
// slot holding one of its voices written back first); none, with the
// group's voices written back, when it does not fit or every slot is taken.
LadderLaneSlot* slot_for(std::span<const LockstepVoiceStep> voices, std::uint32_t input_span,
                         std::uint32_t output_count) {
  LadderLaneStore& store = t_ladder_lanes;
  const LockstepStepFacts* facts = lockstep_step_facts_for(voices);
  if (LadderLaneSlot* slot = lanes::held_slot(store.slots, voices, facts)) return slot;
  if (store.declined.holds(voices[0].node)) return nullptr;
  release_slots_of(voices);
  for (LadderLaneSlot& slot : store.slots) {
    if (slot.count != 0) continue;
    ++store.declined.loads;
    if (load_slot(slot, voices, input_span, output_count)) {
      note_walked(slot, facts);
      return &slot;
    }
    slot.count = 0;
    break;
  }
  store.declined.add(voices[0].node);
  return nullptr;
}

// Every function taking or giving the lanes below is inlined, so no call
// passes a vector and the calling convention GCC warns about never applies.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

// lanes::sanitize in one SSE register: without AVX, GCC takes the eight
// lanes' comparisons and selects apart one lane at a time.
// Each bound is minps's and maxps's second operand, so that GCC reads it
// from memory instead of broadcasting it into a register the operation
// overwrites: a number gets the same bits either way (the bounds are
// never a zero, and a tie gives the same value), and a NaN gives 0 after
// the magnitude's test either way.
[[gnu::always_inline]] inline __m128 sanitized_four(__m128 v) {
  const __m128 magnitude = _mm_and_ps(v, _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff)));
  const __m128 limited = _mm_max_ps(_mm_min_ps(v, _mm_set1_ps(1e6f)), _mm_set1_ps(-1e6f));
  return _mm_and_ps(limited, _mm_cmple_ps(magnitude, _mm_set1_ps(std::numeric_limits<float>::max())));
}

// The taps each output reads after the blend (lowpass 1-4, highpass 4,
// bandpass 2 and 4).
constexpr int kOutputTaps[kLadderOutputs] = {0, 0, 1, 2, 3, 7, 8, 9};

// Whether the `last` voices from `first` all blend the first one's pair of
// taps, their tap indices read as the bytes of one word (eight or four
// voices): then the pair's rows serve every lane.
template <class Word>
[[gnu::always_inline]] inline bool one_tap_pair(const LadderLaneSlot& slot, std::size_t first, std::size_t last) {
  constexpr std::size_t kWidth = sizeof(Word);
  Word low_bytes;
  Word high_bytes;
  __builtin_memcpy(&low_bytes, &slot.low[first], sizeof low_bytes);
  __builtin_memcpy(&high_bytes, &slot.high[first], sizeof high_bytes);
  const Word used = last == kWidth ? ~Word{0} : (Word{1} << (8 * last)) - 1;
  constexpr Word kEveryByte = ~Word{0} / 0xff;
  return ((low_bytes ^ slot.low[first] * kEveryByte) & used) == 0 &&
         ((high_bytes ^ slot.high[first] * kEveryByte) & used) == 0;
}

// The outputs the single step writes, for eight voices at a time: each
// output's row of lanes blended, scaled and sanitised with the single
// step's operations for each voice, then one transpose makes a row of each
// voice's outputs. The lanes past the group hold set values (the slot
// lives in zeroed storage, its tap rows at most 7); their rows are not
// stored.
template <std::size_t... K>
[[gnu::always_inline]] inline void write_slot_block(const LadderLaneSlot& slot, std::size_t first, std::size_t last,
                                                    std::span<const LockstepVoiceStep> voices,
                                                    std::uint32_t output_count, std::index_sequence<K...>) {
  constexpr std::size_t kWidth = sizeof...(K);
  static_assert(kWidth == sizeof(std::uint64_t));
  const filter::LadderTapLanes& r = slot.taps;
  auto row = [&](std::size_t tap) __attribute__((always_inline)) {
    lanes::Floats8 v;
    __builtin_memcpy(&v, &r.taps[tap][first], sizeof v);
    return v;
  };
  // The voices of a group blend one pair of taps mostly: then the pair's
  // rows serve every lane, else each lane takes its own.
  lanes::Floats8 low;
  lanes::Floats8 high;
  if (one_tap_pair<std::uint64_t>(slot, first, last)) {
    low = row(slot.low[first]);
    high = row(slot.high[first]);
  } else {
    ((low[K] = r.taps[slot.low[first + K]][first + K]), ...);
    ((high[K] = r.taps[slot.high[first + K]][first + K]), ...);
  }
  lanes::Floats8 gain;
  lanes::Floats8 fraction;
  __builtin_memcpy(&gain, &slot.gain[first], sizeof gain);
  __builtin_memcpy(&fraction, &slot.fraction[first], sizeof fraction);
  // blend_slope_taps's operations, lane by lane (the template would take
  // the vectors by value).
  const lanes::Floats8 blend = (high - low) * fraction + low;
  lanes::Floats8 rows[kWidth] = {(K == 0 ? blend : row(kOutputTaps[K]))...};
  ((rows[K] *= gain, lanes::sanitize(rows[K])), ...);
  lanes::transpose8(rows);
  auto store = [&](std::size_t j) {
    if (j >= last) return;
    float* out = voices[first + j].outputs;
    __builtin_memcpy(out, &rows[j], sizeof rows[j]);
    if (output_count > kLadderOutputs) std::fill(out + kLadderOutputs, out + output_count, 0.0f);
  };
  (store(K), ...);
}

[[gnu::always_inline]] inline void write_slot_outputs(const LadderLaneSlot& slot,
                                                      std::span<const LockstepVoiceStep> voices,
                                                      std::uint32_t output_count) {
  constexpr std::size_t kWidth = 8;
  static_assert(kLadderOutputs == kWidth && lanes::kGroup % kWidth == 0);
  const std::size_t n = voices.size();
  for (std::size_t first = 0; first < n; first += kWidth) {
    write_slot_block(slot, first, std::min(kWidth, n - first), voices, output_count,
                             std::make_index_sequence<kWidth>{});
  }
}

// write_slot_block's operations four voices at a time, each output's row
// one SSE register and the rows turned into the voices' outputs by two
// 4 x 4 transposes: SSE2 has no register for eight lanes, and GCC moves
// those of the eight-lane transpose one at a time through memory.
void write_slot_quad_sse2(const LadderLaneSlot& slot, std::size_t first, std::size_t last,
                          std::span<const LockstepVoiceStep> voices, std::uint32_t output_count) {
  constexpr std::size_t kWidth = 4;
  const filter::LadderTapLanes& r = slot.taps;
  __m128 low;
  __m128 high;
  if (one_tap_pair<std::uint32_t>(slot, first, last)) {
    low = _mm_load_ps(&r.taps[slot.low[first]][first]);
    high = _mm_load_ps(&r.taps[slot.high[first]][first]);
  } else {
    low = _mm_setr_ps(r.taps[slot.low[first]][first], r.taps[slot.low[first + 1]][first + 1],
                      r.taps[slot.low[first + 2]][first + 2], r.taps[slot.low[first + 3]][first + 3]);
    high = _mm_setr_ps(r.taps[slot.high[first]][first], r.taps[slot.high[first + 1]][first + 1],
                       r.taps[slot.high[first + 2]][first + 2], r.taps[slot.high[first + 3]][first + 3]);
  }
  const __m128 gain = _mm_load_ps(&slot.gain[first]);
  const __m128 fraction = _mm_load_ps(&slot.fraction[first]);
  __m128 rows[kLadderOutputs];
  rows[0] = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(high, low), fraction), low);
  // Unrolled, so that the rows stay in registers (GCC at -O2 keeps these
  // loops, and the rows in memory between them and the transposes).
#pragma GCC unroll 8
  for (std::size_t k = 1; k < kLadderOutputs; ++k) rows[k] = _mm_load_ps(&r.taps[kOutputTaps[k]][first]);
#pragma GCC unroll 8
  for (__m128& row : rows) row = sanitized_four(_mm_mul_ps(row, gain));
  _MM_TRANSPOSE4_PS(rows[0], rows[1], rows[2], rows[3]);
  _MM_TRANSPOSE4_PS(rows[4], rows[5], rows[6], rows[7]);
#pragma GCC unroll 4
  for (std::size_t j = 0; j < kWidth; ++j) {
    if (j >= last) break;
    float* out = voices[first + j].outputs;
    _mm_storeu_ps(out, rows[j]);
    _mm_storeu_ps(out + 4, rows[4 + j]);
    if (output_count > kLadderOutputs) std::fill(out + kLadderOutputs, out + output_count, 0.0f);
  }
}

void write_slot_outputs_sse2(const LadderLaneSlot& slot, std::span<const LockstepVoiceStep> voices,
                             std::uint32_t output_count) {
  static_assert(lanes::kGroup % 4 == 0);
  const std::size_t n = voices.size();
  for (std::size_t first = 0; first < n; first += 4) {
    write_slot_quad_sse2(slot, first, std::min<std::size_t>(4, n - first), voices, output_count);
  }
}
[[gnu::target("avx")]] void write_slot_outputs_avx(const LadderLaneSlot& slot,
                                                   std::span<const LockstepVoiceStep> voices,
                                                   std::uint32_t output_count) {
  write_slot_outputs(slot, voices, output_count);
}
// AVX-512F takes this body too: its sixteen lanes would not shorten the
// transpose.
[[gnu::target("avx2")]] void write_slot_outputs_avx2(const LadderLaneSlot& slot,
                                                     std::span<const LockstepVoiceStep> voices,
                                                     std::uint32_t output_count) {
  write_slot_outputs(slot, voices, output_count);
}

void step_slot(LadderLaneSlot& slot, std::span<const LockstepVoiceStep> voices, std::uint32_t input_span,
               std::uint32_t output_count) {
  const std::size_t n = voices.size();
  const bool fresh = slot.fresh;
  slot.fresh = false;
  for (std::size_t j = 0; j < n; ++j) {
    const LockstepVoiceStep& voice = voices[j];
    const float* in = voice.inputs;
    slot.filter.inputs[j] = in[0];
    const std::uint32_t note = float_bits(voice.context->note);
    const std::uint32_t shift = float_bits(in[1]);
    const std::uint32_t resonance = float_bits(in[2]);
    const std::uint32_t drive = float_bits(in[3]);
    const bool held = note == slot.note_bits[j] && shift == slot.shift_bits[j] &&
                      resonance == slot.resonance_bits[j] && drive == slot.drive_bits[j];
    if (held && !voice.controls_changed && !fresh) continue;
    auto& state = std::get<LadderNodeState>(voice.node->state);
    const std::span<const float> c = voice.node->controls.controls;
    // The envelope's usual move: the shift alone.
    if (note == slot.note_bits[j] && resonance == slot.resonance_bits[j] && drive == slot.drive_bits[j] &&
        !voice.controls_changed && !fresh && state.applied_valid) {
      slot.shift_bits[j] = shift;
      if (retune_ladder(state, c, in[1], voice.context->note)) filter::take_ladder_cutoff(slot.filter, j, state.filter);
      continue;
    }
    prepare_ladder(state, c, std::span<const float>(in, input_span), *voice.context, output_count);
    filter::take_ladder_coefficients(slot.filter, j, state.filter);
    slot.note_bits[j] = note;
    slot.shift_bits[j] = shift;
    slot.resonance_bits[j] = resonance;
    slot.drive_bits[j] = drive;
    if (voice.controls_changed || fresh) {
      take_ladder_output_controls(state, c);
      take_output_controls(slot, j, state);
    }
  }
  filter::process_kept_ladder_samples_f32(slot.filter, slot.taps);
  switch (lanes::lane_level()) {
    case 0: write_slot_outputs_sse2(slot, voices, output_count); break;
    case 1: write_slot_outputs_avx(slot, voices, output_count); break;
    default: write_slot_outputs_avx2(slot, voices, output_count); break;
  }
}

}  // namespace

namespace lanes {

void open_kept_ladder_lanes() { ++t_ladder_lanes.depth; }

void close_kept_ladder_lanes() {
  lanes::for_slots_in_use(t_ladder_lanes.slots, [](LadderLaneSlot& slot) { write_back(slot); });
  t_ladder_lanes.declined.count = 0;
  --t_ladder_lanes.depth;
}

}  // namespace lanes

LadderNodeState new_ladder_node_state(float sample_rate, std::uint8_t mode) {
  LadderNodeState state;
  state.filter = filter::new_ladder_filter(sample_rate);
  state.mode = mode;
  return state;
}

void process_ladder_filter(LadderNodeState& state, std::span<const float> c, std::span<const float> in,
                           const VoicePerformanceContext& signals, std::span<float> out) {
  prepare_ladder(state, c, in, signals, out.size());
  const filter::LadderOutputsF32 r = filter::process_ladder_sample_f32(state.filter, in[0]);
  write_ladder_outputs(state, c, r, out.data());
}

bool step_ladder_nodes_across_voices(std::span<const LockstepVoiceStep> voices, std::uint32_t input_span,
                                     std::uint32_t output_count) {
  if (voices.empty()) return true;
  if (t_ladder_lanes.depth != 0 && voices.size() > lanes::kGroup) release_slots_of(voices);
  if (t_ladder_lanes.depth != 0 && voices.size() <= lanes::kGroup) {
    if (LadderLaneSlot* slot = slot_for(voices, input_span, output_count)) {
      step_slot(*slot, voices, input_span, output_count);
      return true;
    }
  }
  constexpr std::size_t kGroup = filter::kLadderTapWidth;
  std::array<LadderNodeState*, kGroup> nodes;
  std::array<filter::LadderFilterState*, kGroup> filters;
  std::array<float, kGroup> samples;
  filter::LadderTapLanes taps;
  for (std::size_t first = 0; first < voices.size(); first += kGroup) {
    const std::size_t n = std::min(kGroup, voices.size() - first);
    for (std::size_t v = 0; v < n; ++v) {
      const LockstepVoiceStep& voice = voices[first + v];
      // The eight responses are all written below; only slots past them
      // need the walk's zeroing.
      if (output_count > kLadderOutputs) std::fill(voice.outputs + kLadderOutputs, voice.outputs + output_count, 0.0f);
      auto& state = std::get<LadderNodeState>(voice.node->state);
      const std::span<const float> in(voice.inputs, input_span);
      prepare_ladder(state, voice.node->controls.controls, in, *voice.context, output_count);
      nodes[v] = &state;
      filters[v] = &state.filter;
      samples[v] = in[0];
    }
    filter::process_ladder_samples_f32(std::span(filters).first(n), std::span(samples).first(n), taps);
    for (std::size_t v = 0; v < n; ++v) {
      const LockstepVoiceStep& voice = voices[first + v];
      write_ladder_outputs(*nodes[v], voice.node->controls.controls, taps, v, voice.outputs);
    }
  }
  return true;
}

}  // namespace velloran::synth
