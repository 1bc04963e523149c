#pragma once

// Helpers of the kernels across voices. The cheap ones (the filter) gather
// the few operands of a group of voices into lanes, run every lane through the scalar step's own
// operations (its branches as bit-mask selects, so both sides are computed
// and the loop stays straight), and scatter the results back. Nothing
// mixes lanes, so every vector width gives the scalar bits. The partial
// sums (additive, spectral morph) turn a block of voices' terms into lanes
// with one transpose.

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "dsp-core/cpu/cpu_features.hpp"

namespace velloran::synth {
struct NodeRuntime;
}  // namespace velloran::synth

namespace velloran::synth::lanes {

// Voices per lane group: a whole 512-bit register of binary32 lanes.
inline constexpr std::size_t kGroup = 16;

[[gnu::always_inline]] inline float select(bool b, float yes, float no) {
  const std::uint32_t m = b ? ~0u : 0u;
  return std::bit_cast<float>((std::bit_cast<std::uint32_t>(yes) & m) | (std::bit_cast<std::uint32_t>(no) & ~m));
}

[[gnu::always_inline]] inline double select(bool b, double yes, double no) {
  const std::uint64_t m = b ? ~std::uint64_t{0} : 0;
  return std::bit_cast<double>((std::bit_cast<std::uint64_t>(yes) & m) | (std::bit_cast<std::uint64_t>(no) & ~m));
}

// std::clamp(v, lo, hi): lo below, hi above, v otherwise (NaN stays).
template <class T>
[[gnu::always_inline]] inline T clamp(T v, T lo, T hi) {
  return select(v < lo, lo, select(hi < v, hi, v));
}

// filter::sanitize_signal: silence when not finite (|v| above the largest
// finite value or NaN), else clamped to plus or minus one million.
[[gnu::always_inline]] inline float sanitized(float v) {
  const float magnitude = std::bit_cast<float>(std::bit_cast<std::uint32_t>(v) & 0x7fffffffu);
  const float limited = select(v < -1e6f, -1e6f, select(v > 1e6f, 1e6f, v));
  return select(magnitude <= std::numeric_limits<float>::max(), limited, 0.0f);
}

#if defined(__x86_64__)
// sanitized on four lanes with SSE's minimum and maximum, which take each
// select of the clamp to the bit (minps(a, b) is a < b ? a : b, maxps
// a > b ? a : b, NaN and signed zeros alike): below SSE4.1 a select costs
// an and, an and-not and an or, which the vectoriser's form spent.
[[gnu::always_inline]] inline __m128 sanitized_sse(__m128 v) {
  const __m128 magnitude = _mm_and_ps(v, _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff)));
  const __m128 limited = _mm_max_ps(_mm_set1_ps(-1e6f), _mm_min_ps(_mm_set1_ps(1e6f), v));
  return _mm_and_ps(limited, _mm_cmple_ps(magnitude, _mm_set1_ps(std::numeric_limits<float>::max())));
}

// clamp(v, lo, hi) on four lanes, the same way.
[[gnu::always_inline]] inline __m128 clamp_sse(__m128 v, float lo, float hi) {
  return _mm_max_ps(_mm_set1_ps(lo), _mm_min_ps(_mm_set1_ps(hi), v));
}
#endif

// The level the kernels across voices run at: the processor's, capped by a
// forced level. The processor's is read at load, so the render path takes
// no first-use guard; a forced level is an atomic read per group.
// 0 SSE2, 1 AVX, 2 AVX2, 3 AVX-512F. Inline: every kernel call asks.
extern const std::uint8_t g_processor_lane_level;
inline std::uint8_t lane_level() {
  const std::optional<dsp::KernelLevel> forced = dsp::forced_kernel_level();
  if (!forced) return g_processor_lane_level;
  return std::min(g_processor_lane_level, static_cast<std::uint8_t>(*forced));
}

// The stores some kernels across voices keep across calls while a scope
// lives: the oscillators' phases (written back when the scope ends) and
// the utilities' controls. Each scope is one block of the lockstep render,
// in which only the group's own steps reach its nodes and a control moves
// only where the step's control flag says so; its end empties the stores.
void open_kept_oscillator_lanes();
void close_kept_oscillator_lanes();
void open_kept_utility_lanes();
void close_kept_utility_lanes();
void open_kept_lfo_lanes();
void close_kept_lfo_lanes();
void open_kept_ladder_lanes();
void close_kept_ladder_lanes();
// The envelopes' stages and the filters' states, written back at the end.
void open_kept_envelope_lanes();
void close_kept_envelope_lanes();
void open_kept_filter_lanes();
void close_kept_filter_lanes();
void open_kept_sync_lanes();
void close_kept_sync_lanes();
void open_kept_wavetable_lanes();
void close_kept_wavetable_lanes();
void open_kept_fm_lanes();
void close_kept_fm_lanes();

// The first nodes of groups that took the plain step in a scope (a shape
// the lanes do not hold, no slot free), so that their later samples go
// there without the slot search while no slot has been loaded since (then
// no slot can hold one of their voices). Zero-initialised in thread
// storage: no member initialisers, so no guard runs on the render path.
struct DeclinedGroups {
  std::array<const NodeRuntime*, 16> first;
  std::uint32_t count;
  // Slots loaded in this scope, and the figure when the list was added to.
  std::uint32_t loads;
  std::uint32_t counted_at;

  bool holds(const NodeRuntime* node) {
    if (counted_at != loads) count = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
      if (first[i] == node) return true;
    }
    return false;
  }
  void add(const NodeRuntime* node) {
    if (counted_at != loads) count = 0;
    counted_at = loads;
    if (count < first.size()) first[count++] = node;
  }
};

// A kept store: the open scopes' depth, the slots and the groups declined.
// Kept in thread storage zero-initialised (no member initialisers), so no
// guard and no constructor run on the render path.
template <typename Slot, std::size_t N>
struct KeptLaneStore {
  std::uint32_t depth;
  std::array<Slot, N> slots;
  DeclinedGroups declined;
};

// Whether a kept store's slot holds exactly this group of steps: the same
// nodes, voice by voice, in the same order.
template <typename Slot, typename Steps>
[[gnu::always_inline]] inline bool holds_group(const Slot& slot, const Steps& voices) {
  if (slot.count != voices.size() || slot.nodes[0] != voices[0].node) return false;
  for (std::size_t j = 1; j < voices.size(); ++j) {
    if (slot.nodes[j] != voices[j].node) return false;
  }
  return true;
}

// The slot in use holding exactly this group: the one whose note names
// the walk's entries, else the one matching node by node (noted then for
// the walk's next visit). Null when none holds it.
template <typename Slots, typename Steps, typename Facts>
[[gnu::always_inline]] inline auto* held_slot(Slots& slots, const Steps& voices, const Facts* facts) {
  if (auto* slot = walked_slot(slots, facts)) return slot;
  for (auto& slot : slots) {
    if (!holds_group(slot, voices)) continue;
    note_walked(slot, facts);
    return &slot;
  }
  return static_cast<decltype(&slots[0])>(nullptr);
}

// Each step's first K inputs (2 or 4, side by side in its storage) into
// rows[0 .. K - 1], one lane per step: four steps' inputs a load each and a
// transpose, where a float at a time spent more on the loads and stores
// than the lanes save (measured). Moves only, so the bits are the inputs'.
template <std::size_t K, typename Steps>
[[gnu::always_inline]] inline void gather_inputs(const Steps& voices, float* const* rows) {
  static_assert(K == 2 || K == 4);
  const std::size_t n = voices.size();
  std::size_t j = 0;
#if defined(__x86_64__)
  const auto row = [&](std::size_t at) __attribute__((always_inline)) {
    const float* in = voices[at].inputs;
    if constexpr (K == 4) {
      return _mm_loadu_ps(in);
    } else {
      return _mm_castsi128_ps(_mm_loadu_si64(in));
    }
  };
  for (; j + 4 <= n; j += 4) {
    const __m128 r0 = row(j);
    const __m128 r1 = row(j + 1);
    const __m128 r2 = row(j + 2);
    const __m128 r3 = row(j + 3);
    const __m128 low01 = _mm_unpacklo_ps(r0, r1);
    const __m128 low23 = _mm_unpacklo_ps(r2, r3);
    _mm_storeu_ps(rows[0] + j, _mm_movelh_ps(low01, low23));
    _mm_storeu_ps(rows[1] + j, _mm_movehl_ps(low23, low01));
    if constexpr (K == 4) {
      const __m128 high01 = _mm_unpackhi_ps(r0, r1);
      const __m128 high23 = _mm_unpackhi_ps(r2, r3);
      _mm_storeu_ps(rows[2] + j, _mm_movelh_ps(high01, high23));
      _mm_storeu_ps(rows[3] + j, _mm_movehl_ps(high23, high01));
    }
  }
#endif
  for (; j < n; ++j) {
    for (std::size_t k = 0; k < K; ++k) rows[k][j] = voices[j].inputs[k];
  }
}

// `take` on every slot of a kept store that holds one of these voices (to
// hand it back before a group with them loads elsewhere or they take the
// plain step).
template <typename Slots, typename Steps, typename Take>
inline void for_slots_holding(Slots& slots, const Steps& voices, Take take) {
  for (auto& slot : slots) {
    bool shared = false;
    for (std::uint32_t j = 0; j < slot.count && !shared; ++j) {
      for (const auto& v : voices) shared = shared || slot.nodes[j] == v.node;
    }
    if (shared) take(slot);
  }
}

// `take` on every slot of a kept store in use (to hand it back as the
// scope ends).
template <typename Slots, typename Take>
inline void for_slots_in_use(Slots& slots, Take take) {
  for (auto& slot : slots) {
    if (slot.count != 0) take(slot);
  }
}

class KeptLaneScope {
 public:
  KeptLaneScope() { open_all(); }
  ~KeptLaneScope() { close_all(); }
  // Every store hands its states back to their nodes and starts empty, as
  // at a block's edge: for a voice whose node states are about to be
  // rewritten outside the group's steps (its silence inside the block).
  // The lanes load again when next stepped.
  static void renew() {
    close_all();
    open_all();
  }
  KeptLaneScope(const KeptLaneScope&) = delete;
  KeptLaneScope& operator=(const KeptLaneScope&) = delete;

 private:
  static void open_all() {
    open_kept_oscillator_lanes();
    open_kept_utility_lanes();
    open_kept_lfo_lanes();
    open_kept_ladder_lanes();
    open_kept_envelope_lanes();
    open_kept_filter_lanes();
    open_kept_sync_lanes();
    open_kept_wavetable_lanes();
    open_kept_fm_lanes();
  }
  static void close_all() {
    close_kept_fm_lanes();
    close_kept_wavetable_lanes();
    close_kept_sync_lanes();
    close_kept_filter_lanes();
    close_kept_envelope_lanes();
    close_kept_ladder_lanes();
    close_kept_lfo_lanes();
    close_kept_utility_lanes();
    close_kept_oscillator_lanes();
  }
};

// Eight lanes of binary64, as the sums across voices use them (one voice
// per lane, each in its own order).
using Doubles8 = double __attribute__((vector_size(64)));

// Rows 0..7 of an 8 x 8 block in, its columns out: a voice's terms, laid
// out by term, become one lane of each row.
[[gnu::always_inline]] inline void transpose8(Doubles8* r) {
  const Doubles8 t0 = __builtin_shufflevector(r[0], r[1], 0, 8, 2, 10, 4, 12, 6, 14);
  const Doubles8 t1 = __builtin_shufflevector(r[0], r[1], 1, 9, 3, 11, 5, 13, 7, 15);
  const Doubles8 t2 = __builtin_shufflevector(r[2], r[3], 0, 8, 2, 10, 4, 12, 6, 14);
  const Doubles8 t3 = __builtin_shufflevector(r[2], r[3], 1, 9, 3, 11, 5, 13, 7, 15);
  const Doubles8 t4 = __builtin_shufflevector(r[4], r[5], 0, 8, 2, 10, 4, 12, 6, 14);
  const Doubles8 t5 = __builtin_shufflevector(r[4], r[5], 1, 9, 3, 11, 5, 13, 7, 15);
  const Doubles8 t6 = __builtin_shufflevector(r[6], r[7], 0, 8, 2, 10, 4, 12, 6, 14);
  const Doubles8 t7 = __builtin_shufflevector(r[6], r[7], 1, 9, 3, 11, 5, 13, 7, 15);
  const Doubles8 u0 = __builtin_shufflevector(t0, t2, 0, 1, 8, 9, 4, 5, 12, 13);
  const Doubles8 u2 = __builtin_shufflevector(t0, t2, 2, 3, 10, 11, 6, 7, 14, 15);
  const Doubles8 u1 = __builtin_shufflevector(t1, t3, 0, 1, 8, 9, 4, 5, 12, 13);
  const Doubles8 u3 = __builtin_shufflevector(t1, t3, 2, 3, 10, 11, 6, 7, 14, 15);
  const Doubles8 u4 = __builtin_shufflevector(t4, t6, 0, 1, 8, 9, 4, 5, 12, 13);
  const Doubles8 u6 = __builtin_shufflevector(t4, t6, 2, 3, 10, 11, 6, 7, 14, 15);
  const Doubles8 u5 = __builtin_shufflevector(t5, t7, 0, 1, 8, 9, 4, 5, 12, 13);
  const Doubles8 u7 = __builtin_shufflevector(t5, t7, 2, 3, 10, 11, 6, 7, 14, 15);
  r[0] = __builtin_shufflevector(u0, u4, 0, 1, 2, 3, 8, 9, 10, 11);
  r[4] = __builtin_shufflevector(u0, u4, 4, 5, 6, 7, 12, 13, 14, 15);
  r[1] = __builtin_shufflevector(u1, u5, 0, 1, 2, 3, 8, 9, 10, 11);
  r[5] = __builtin_shufflevector(u1, u5, 4, 5, 6, 7, 12, 13, 14, 15);
  r[2] = __builtin_shufflevector(u2, u6, 0, 1, 2, 3, 8, 9, 10, 11);
  r[6] = __builtin_shufflevector(u2, u6, 4, 5, 6, 7, 12, 13, 14, 15);
  r[3] = __builtin_shufflevector(u3, u7, 0, 1, 2, 3, 8, 9, 10, 11);
  r[7] = __builtin_shufflevector(u3, u7, 4, 5, 6, 7, 12, 13, 14, 15);
}

// Four lanes of binary64.
using Doubles4 = double __attribute__((vector_size(32)));

#if defined(__x86_64__)
// A phase sum inside (-1, 2) taken back into [0, 1) as x - floor(x): there
// the floor is -1, 0 or 1, so this is the same operation as x + 1.0, x - 0.0
// or x - 1.0 to the bit, and the floor's zero made +0.0 keeps a sum of -0.0
// at -0.0. Sums outside that range are the caller's to step again.
[[gnu::always_inline]] __attribute__((target("avx"))) inline Doubles4 wrap_phase_sum(const Doubles4& x) {
  const auto floor = reinterpret_cast<Doubles4>(
      _mm256_round_pd(reinterpret_cast<__m256d>(x), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC));
  return x - (floor + 0.0);
}
#endif

// Eight lanes of binary32: one voice per lane.
using Floats8 = float __attribute__((vector_size(32)));

// Four rows of binary32 in, the 4 x 4 transposes of their low halves and of
// their high halves out: lane i of out[c] is lane c of row i, within each
// half. Moves only.
[[gnu::always_inline]] inline void transpose4_in_halves(const Floats8* r, Floats8* out) {
  const Floats8 t0 = __builtin_shufflevector(r[0], r[1], 0, 8, 1, 9, 4, 12, 5, 13);
  const Floats8 t1 = __builtin_shufflevector(r[0], r[1], 2, 10, 3, 11, 6, 14, 7, 15);
  const Floats8 t2 = __builtin_shufflevector(r[2], r[3], 0, 8, 1, 9, 4, 12, 5, 13);
  const Floats8 t3 = __builtin_shufflevector(r[2], r[3], 2, 10, 3, 11, 6, 14, 7, 15);
  out[0] = __builtin_shufflevector(t0, t2, 0, 1, 8, 9, 4, 5, 12, 13);
  out[1] = __builtin_shufflevector(t0, t2, 2, 3, 10, 11, 6, 7, 14, 15);
  out[2] = __builtin_shufflevector(t1, t3, 0, 1, 8, 9, 4, 5, 12, 13);
  out[3] = __builtin_shufflevector(t1, t3, 2, 3, 10, 11, 6, 7, 14, 15);
}

// The same for an 8 x 8 block of binary32 (rows[r] lane i becomes lane r
// of row i): moves only, so every level gives the same bits.
[[gnu::always_inline]] inline void transpose8(Floats8* r) {
  Floats8 u[8];
  transpose4_in_halves(r, u);
  transpose4_in_halves(r + 4, u + 4);
  r[0] = __builtin_shufflevector(u[0], u[4], 0, 1, 2, 3, 8, 9, 10, 11);
  r[1] = __builtin_shufflevector(u[1], u[5], 0, 1, 2, 3, 8, 9, 10, 11);
  r[2] = __builtin_shufflevector(u[2], u[6], 0, 1, 2, 3, 8, 9, 10, 11);
  r[3] = __builtin_shufflevector(u[3], u[7], 0, 1, 2, 3, 8, 9, 10, 11);
  r[4] = __builtin_shufflevector(u[0], u[4], 4, 5, 6, 7, 12, 13, 14, 15);
  r[5] = __builtin_shufflevector(u[1], u[5], 4, 5, 6, 7, 12, 13, 14, 15);
  r[6] = __builtin_shufflevector(u[2], u[6], 4, 5, 6, 7, 12, 13, 14, 15);
  r[7] = __builtin_shufflevector(u[3], u[7], 4, 5, 6, 7, 12, 13, 14, 15);
}

using Words8 = std::uint32_t __attribute__((vector_size(32)));

// Vectors of W binary32 lanes and of their masks. Kernels below AVX2 take
// four: GCC takes each comparison of a vector wider than the registers
// (and, at AVX, every integer one) an element at a time. (Each width
// spelled out: GCC drops a vector_size that depends on a template
// parameter.)
template <std::size_t W>
struct FloatLanes;
template <>
struct FloatLanes<4> {
  using Floats = float __attribute__((vector_size(16)));
  using Words = std::uint32_t __attribute__((vector_size(16)));
};
template <>
struct FloatLanes<8> {
  using Floats = Floats8;
  using Words = Words8;
};

// rows[r] lane i becomes lane r of rows[i], four by four: moves only, so
// every level gives the same bits.
[[gnu::always_inline]] inline void transpose4(FloatLanes<4>::Floats (&rows)[4]) {
  using F = FloatLanes<4>::Floats;
  const F t0 = __builtin_shufflevector(rows[0], rows[1], 0, 4, 1, 5);
  const F t1 = __builtin_shufflevector(rows[0], rows[1], 2, 6, 3, 7);
  const F t2 = __builtin_shufflevector(rows[2], rows[3], 0, 4, 1, 5);
  const F t3 = __builtin_shufflevector(rows[2], rows[3], 2, 6, 3, 7);
  rows[0] = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
  rows[1] = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
  rows[2] = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
  rows[3] = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
}

// sanitized, lane for lane, at any width: the same comparisons and
// choices, so the same bits. In place, so that no vector is passed by
// value.
template <class F>
[[gnu::always_inline]] inline void sanitize(F& v) {
  using M = decltype(v < v);
  const F magnitude = (F)((M)v & 0x7fffffff);
  const F limited = v < -1e6f ? F{} - 1e6f : (v > 1e6f ? F{} + 1e6f : v);
  v = magnitude <= std::numeric_limits<float>::max() ? limited : F{};
}

}  // namespace velloran::synth::lanes
