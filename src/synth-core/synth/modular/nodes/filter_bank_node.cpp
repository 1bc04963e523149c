#include "synth-core/synth/modular/nodes/filter_bank_node.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>

#include <immintrin.h>

#include "base/result.hpp"
#include "dsp-core/cpu/lane_transpose.hpp"
#include "filter-core/sanitize.hpp"
#include "synth-core/synth/modular/nodes/lockstep_lanes.hpp"
#include "synth-core/synth/modular/nodes/lockstep_step.hpp"

namespace velloran::synth {
namespace {

float band_level(float level) {
  const float limited = level < -4.0f ? -4.0f : (4.0f < level ? 4.0f : level);
  return std::fabs(level) <= std::numeric_limits<float>::max() ? limited : 0.0f;
}

}  // namespace

FilterBankNodeState new_filter_bank_node(float sample_rate) {
  FilterBankNodeState s;
  s.bank = filter::new_filter_bank(sample_rate);
  return s;
}

namespace {

void check_ports(std::size_t controls, std::size_t inputs, std::size_t outputs) {
  if (controls < kFilterBankNodeControls || inputs < kFilterBankNodeInputs || outputs < kFilterBankNodeOutputs) {
    base::panic("filter bank spans cover its ports");
  }
}

// Whether the raw controls of this sample hold the bits of the bank's last
// update, read from where they come from without building them first: the
// 17 words compared four at a time, the differences folded into one vector
// and tested at once.
[[gnu::always_inline]] inline bool repeats_last_update(const filter::FilterBankState& bank, const float* c,
                                                       float tuning, float q) {
  if (!bank.last_raw_valid) return false;
  const float* last = bank.last_raw.data();
  static_assert(filter::kFilterBankCenters == 12 && filter::kFilterBankControlCount == 17);
  const __m128 centres = _mm_or_ps(_mm_or_ps(_mm_xor_ps(_mm_loadu_ps(c + 22), _mm_loadu_ps(last)),
                                             _mm_xor_ps(_mm_loadu_ps(c + 26), _mm_loadu_ps(last + 4))),
                                   _mm_xor_ps(_mm_loadu_ps(c + 30), _mm_loadu_ps(last + 8)));
  // tuning, q, c[2], c[3] against last[12..15]; c[4] against last[16].
  const __m128 rest = _mm_loadh_pi(_mm_unpacklo_ps(_mm_set_ss(tuning), _mm_set_ss(q)),
                                    reinterpret_cast<const __m64*>(c + 2));
  const __m128 tail = _mm_xor_ps(_mm_load_ss(c + 4), _mm_load_ss(last + 16));
  const __m128 differ = _mm_or_ps(_mm_or_ps(centres, _mm_xor_ps(rest, _mm_loadu_ps(last + 12))), tail);
  return _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_castps_si128(differ), _mm_setzero_si128())) == 0xffff;
}

// A redesign, off the path a held note takes.
[[gnu::noinline]] void redesign_bank(filter::FilterBankState& bank, const float* c, float tuning, float q) {
  filter::FilterBankRawControls raw{};
  for (std::size_t i = 0; i < filter::kFilterBankCenters; ++i) raw[i] = c[22 + i];
  raw[12] = tuning;
  raw[13] = q;
  raw[14] = c[2];
  raw[15] = c[3];
  raw[16] = c[4];
  filter::update_filter_bank(bank, raw);
}

// The controls and the output gain of one sample.
[[gnu::always_inline]] inline void update_bank(FilterBankNodeState& s, std::span<const float> c,
                                               std::span<const float> in,
                                               const VoicePerformanceContext& performance) {
  const float tuning = (performance.note - 60.0f) * c[7] + (c[0] + in[1]);
  const float q = c[1] + in[2];
  // The same bits as the last update leave the bank as it is.
  if (!repeats_last_update(s.bank, c.data(), tuning, q)) redesign_bank(s.bank, c.data(), tuning, q);
  // A NaN setting never compares equal, so it is looked at every sample.
  if (c[5] != s.gain_db) {
    s.gain_db = c[5];
    s.gain = std::pow(10.0f, c[5] / 20.0f);
  }
}

// The controls and the output gain of one sample, then the bank's bands.
std::array<float, filter::kFilterBankBands> run_bank(FilterBankNodeState& s, std::span<const float> c,
                                                     std::span<const float> in,
                                                     const VoicePerformanceContext& performance) {
  update_bank(s, c, in, performance);
  return filter::process_filter_bank_sample(s.bank, in[0]);
}

}  // namespace

void process_filter_bank(FilterBankNodeState& s, std::span<const float> c, std::span<const float> in,
                         const VoicePerformanceContext& performance, std::span<float> out) {
  check_ports(c.size(), in.size(), out.size());
  std::array<float, filter::kFilterBankBands> b = run_bank(s, c, in, performance);
  const float x = in[0];
  // Band i's level is control 8 + i plus input 4 + i.
  const float* __restrict levels = c.data() + 8;
  const float* __restrict offsets = in.data() + 4;
  for (std::size_t i = 0; i < filter::kFilterBankBands; ++i) b[i] *= band_level(levels[i] + offsets[i]);
  float sum = 0.0f;
  for (const float v : b) sum += v;
  const float wet = std::clamp(c[6] + in[3], 0.0f, 1.0f);
  out[0] = ((sum - x) * wet + x) * s.gain;
  for (std::size_t i = 0; i < filter::kFilterBankBands; ++i) out[1 + i] = b[i] * s.gain;
}

namespace {

constexpr std::size_t kBankVoiceLanes = 16;
constexpr std::size_t kBandLanes = filter::kFilterBankLanes;

// The helpers pass vectors by value; they are always inlined, so no call
// ever uses the vector calling convention GCC warns about.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif
using BandEight = float __attribute__((vector_size(32)));
using BandFour = float __attribute__((vector_size(16)));
using BandTwo = float __attribute__((vector_size(8)));

// Up to 16 voices, one row of band lanes each (bands 0 to 13, then two
// zero lanes).
struct BankVoiceRows {
  filter::FilterBankState* banks[kBankVoiceLanes];
  alignas(64) float dry[kBankVoiceLanes];
  alignas(64) float wet[kBankVoiceLanes];
  alignas(64) float gain[kBankVoiceLanes];
  alignas(64) float bands[kBankVoiceLanes][kBandLanes];
  // Each voice's band level controls (control 8 on) and inputs (input 4 on).
  const float* level_controls[kBankVoiceLanes];
  const float* level_inputs[kBankVoiceLanes];
};

// v < lo ? lo : (hi < v ? hi : v) lane by lane, then a lane whose value is
// not finite is 0: band_level with lo = -4, hi = 4; sanitize_signal with
// lo = -1e6, hi = 1e6 (its bounds never meet a NaN first).
template <std::size_t W>
struct BandChunk {
  typedef float Floats __attribute__((vector_size(4 * W)));
  typedef std::int32_t Masks __attribute__((vector_size(4 * W)));
};

// lo and hi in every lane, made once per kernel call.
template <std::size_t W>
struct LaneBounds {
  typename BandChunk<W>::Floats low;
  typename BandChunk<W>::Floats high;
};

// GCC keeps the choices of limit_lanes as compares and blends when the
// bounds are constants it can see; hidden, they become one minimum and one
// maximum.
template <std::size_t W>
[[gnu::always_inline]] inline LaneBounds<W> hidden_bounds(float lo, float hi) {
  asm("" : "+x"(lo), "+x"(hi));
  return LaneBounds<W>{typename BandChunk<W>::Floats{} + lo, typename BandChunk<W>::Floats{} + hi};
}

template <std::size_t W>
[[gnu::always_inline]] inline typename BandChunk<W>::Floats limit_lanes(typename BandChunk<W>::Floats v,
                                                                        const LaneBounds<W>& bounds) {
  using F = typename BandChunk<W>::Floats;
  using M = typename BandChunk<W>::Masks;
  const F largest = F{} + std::numeric_limits<float>::max();
  // The processor's minimum and maximum take the second operand unless the
  // first lies below (above) it: with lo < hi, neither zero, they pick the
  // lanes the nested choice picks, the equal cases included, and a NaN lane
  // is 0 below either way.
  const F upper = v < bounds.high ? v : bounds.high;
  const F limited = bounds.low < upper ? upper : bounds.low;
  const F magnitude = reinterpret_cast<F>(reinterpret_cast<M>(v) & 0x7fffffff);
  return magnitude <= largest ? limited : F{};
}

// Band i's level is control 8 + i plus input 4 + i: bands c * W to
// c * W + W - 1 of them, added where the mix takes them rather than stored
// and read back. Only 14 level inputs exist, so the chunk holding bands 12
// and 13 reads them as parts of 8, 4 and 2 with zeros past them; its lanes
// past band 13 (the centre controls plus zero) reach no output and no sum.
template <std::size_t W>
[[gnu::always_inline]] inline typename BandChunk<W>::Floats band_levels(const float* controls, const float* inputs,
                                                                        std::size_t c) {
  using F = typename BandChunk<W>::Floats;
  static_assert(filter::kFilterBankBands == 14 && kBandLanes == 16);
  F level;
  std::memcpy(&level, controls + c * W, sizeof level);
  F offset;
  if ((c + 1) * W <= 12) {
    std::memcpy(&offset, inputs + c * W, sizeof offset);
  } else {
    BandTwo third;
    std::memcpy(&third, inputs + 12, sizeof third);
    const BandFour last = __builtin_shufflevector(third, BandTwo{}, 0, 1, 2, 3);
    if constexpr (W == 4) {
      offset = last;
    } else {
      BandFour second;
      std::memcpy(&second, inputs + 8, sizeof second);
      const BandEight upper = __builtin_shufflevector(second, last, 0, 1, 2, 3, 4, 5, 6, 7);
      if constexpr (W == 8) {
        offset = upper;
      } else {
        BandEight first;
        std::memcpy(&first, inputs, sizeof first);
        offset = __builtin_shufflevector(first, upper, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
      }
    }
  }
  return level + offset;
}

// The loops over a few lanes and vectors below must unroll whole, or their
// vectors pass through the stack.
#if defined(__GNUC__) && !defined(__clang__)
#define BANK_UNROLLED _Pragma("GCC unroll 16")
#else
#define BANK_UNROLLED
#endif

// Bands c * W to c * W + W - 1 of one voice's outputs (output 1 + band),
// stored straight from the vector's parts (a copy of 14 floats would pass
// through the stack): whole vectors below band 12, then parts of 8, 4 and
// 2 lanes, as only 14 bands exist.
template <std::size_t W>
[[gnu::always_inline]] inline void store_band_outputs(float* out, std::size_t c, typename BandChunk<W>::Floats o) {
  static_assert(filter::kFilterBankBands == 14);
  if ((c + 1) * W <= 12) {
    std::memcpy(out + 1 + c * W, &o, sizeof o);
  } else if constexpr (W == 16) {
    const BandEight first = __builtin_shufflevector(o, o, 0, 1, 2, 3, 4, 5, 6, 7);
    const BandFour second = __builtin_shufflevector(o, o, 8, 9, 10, 11);
    const BandTwo third = __builtin_shufflevector(o, o, 12, 13);
    std::memcpy(out + 1, &first, sizeof first);
    std::memcpy(out + 9, &second, sizeof second);
    std::memcpy(out + 13, &third, sizeof third);
  } else if constexpr (W == 8) {
    const BandFour second = __builtin_shufflevector(o, o, 0, 1, 2, 3);
    const BandTwo third = __builtin_shufflevector(o, o, 4, 5);
    std::memcpy(out + 9, &second, sizeof second);
    std::memcpy(out + 13, &third, sizeof third);
  } else {
    const BandTwo third = __builtin_shufflevector(o, o, 0, 1);
    std::memcpy(out + 13, &third, sizeof third);
  }
}

// Voice j's bands c * W to c * W + W - 1 times their levels (returned, for
// the band sum), and times the output gain into the band outputs.
template <std::size_t W>
[[gnu::always_inline]] inline typename BandChunk<W>::Floats level_bands(const BankVoiceRows& k,
                                                                        const LockstepVoiceStep* voices, std::size_t j,
                                                                        std::size_t c, const LaneBounds<W>& levels,
                                                                        const LaneBounds<W>& signals) {
  using F = typename BandChunk<W>::Floats;
  F b;
  std::memcpy(&b, k.bands[j] + c * W, sizeof b);
  b *= limit_lanes<W>(band_levels<W>(k.level_controls[j], k.level_inputs[j], c), levels);
  store_band_outputs<W>(voices[j].outputs, c, limit_lanes<W>(b * k.gain[j], signals));
  return b;
}

// rows[r] lane i becomes lane r of the result's vector i (W of 4, 8 or 16).
template <std::size_t W>
[[gnu::always_inline]] inline void transpose_lanes(typename BandChunk<W>::Floats (&rows)[W]) {
  if constexpr (W == 16) {
    dsp::transpose16(rows);
  } else if constexpr (W == 4) {
    lanes::transpose4(rows);
  } else {
    static_assert(W == 8);
    lanes::transpose8(rows);
  }
}

// Each voice's band levels, band outputs and mix as process_filter_bank
// takes them: the levels and gains lane by lane over the bands, the band
// sum one addition after another in band order. The lanes run as chunks of
// the level's own vector width (W lanes): GCC turns the vector conditionals
// of a wider type into lane-by-lane branches. The band sums of W voices run
// as the lanes of one vector (their chunks transposed), so no voice's chain
// of 14 additions waits for another's; a group past the last voice repeats
// the last voice's row and stores nothing for it.
template <std::size_t W>
[[gnu::always_inline]] inline void mix_rows(const BankVoiceRows& k, const LockstepVoiceStep* voices, std::size_t n) {
  using F = typename BandChunk<W>::Floats;
  constexpr std::size_t kChunks = kBandLanes / W;
  static_assert(filter::kFilterBankBands == 14 && kBandLanes % W == 0 && W >= 4);
  const LaneBounds<W> levels = hidden_bounds<W>(-4.0f, 4.0f);
  const LaneBounds<W> signals = hidden_bounds<W>(-1e6f, 1e6f);
  for (std::size_t start = 0; start < n; start += W) {
    F sum = F{};
    BANK_UNROLLED
    for (std::size_t c = 0; c < kChunks; ++c) {
      F rows[W];
      BANK_UNROLLED
      for (std::size_t r = 0; r < W; ++r) {
        const std::size_t j = start + r;
        rows[r] = j < n ? level_bands<W>(k, voices, j, c, levels, signals) : rows[r - 1];
      }
      transpose_lanes<W>(rows);
      BANK_UNROLLED
      for (std::size_t i = 0; i < W; ++i) {
        if (c * W + i < filter::kFilterBankBands) sum += rows[i];
      }
    }
    // The mix of W voices as lanes: each lane the single step's
    // operations, sanitize_signal as the lane limit.
    F dry;
    F wet;
    F gain;
    std::memcpy(&dry, k.dry + start, sizeof dry);
    std::memcpy(&wet, k.wet + start, sizeof wet);
    std::memcpy(&gain, k.gain + start, sizeof gain);
    alignas(64) float mixed[W];
    const F m = limit_lanes<W>(((sum - dry) * wet + dry) * gain, signals);
    std::memcpy(mixed, &m, sizeof m);
    for (std::size_t r = 0; r < W && start + r < n; ++r) voices[start + r].outputs[0] = mixed[r];
  }
}

void mix_rows_sse2(const BankVoiceRows& k, const LockstepVoiceStep* voices, std::size_t n) { mix_rows<4>(k, voices, n); }
__attribute__((target("avx"))) void mix_rows_avx(const BankVoiceRows& k, const LockstepVoiceStep* voices,
                                                 std::size_t n) {
  mix_rows<8>(k, voices, n);
}
__attribute__((target("avx512f"))) void mix_rows_avx512(const BankVoiceRows& k, const LockstepVoiceStep* voices,
                                                        std::size_t n) {
  mix_rows<16>(k, voices, n);
}

}  // namespace

bool step_filter_banks_across_voices(std::span<const LockstepVoiceStep> voices, std::uint32_t input_span,
                                     std::uint32_t output_count) {
  if (voices.empty()) return true;
  if (!std::holds_alternative<Boxed<FilterBankNodeState>>(voices[0].node->state)) return false;
  BankVoiceRows k;
  // The mix reads its lanes in whole vectors: those past a group's voices
  // hold values set here or by an earlier group, and are stored nowhere.
  std::fill(std::begin(k.dry), std::end(k.dry), 0.0f);
  std::fill(std::begin(k.wet), std::end(k.wet), 0.0f);
  std::fill(std::begin(k.gain), std::end(k.gain), 0.0f);
  for (std::size_t start = 0; start < voices.size(); start += kBankVoiceLanes) {
    const std::size_t n = std::min(kBankVoiceLanes, voices.size() - start);
    for (std::size_t j = 0; j < n; ++j) {
      const LockstepVoiceStep& v = voices[start + j];
      // The mix stores all of the node's own outputs; only slots past them
      // are zeroed first, as the single step zeroes every slot.
      for (std::uint32_t o = kFilterBankNodeOutputs; o < output_count; ++o) v.outputs[o] = 0.0f;
      // The voices of a group share their program, so each holds this state.
      auto* state = std::get_if<Boxed<FilterBankNodeState>>(&v.node->state);
      if (state == nullptr) base::panic("the voices of a lockstep group share their program");
      FilterBankNodeState& s = **state;
      const std::span<const float> c = v.node->controls.controls;
      const std::span<const float> in(v.inputs, input_span);
      check_ports(c.size(), in.size(), output_count);
      update_bank(s, c, in, *v.context);
      k.banks[j] = &s.bank;
      k.level_controls[j] = c.data() + 8;
      k.level_inputs[j] = in.data() + 4;
      k.dry[j] = in[0];
      k.wet[j] = std::clamp(c[6] + in[3], 0.0f, 1.0f);
      k.gain[j] = s.gain;
    }
    filter::process_filter_bank_samples(std::span<filter::FilterBankState* const>(k.banks, n), k.dry, k.bands);
    // The mix's vectors are the bank's width; AVX2 adds nothing to them.
    switch (k.banks[0]->kernel) {
      case 3:
        mix_rows_avx512(k, voices.data() + start, n);
        break;
      case 2:
      case 1:
        mix_rows_avx(k, voices.data() + start, n);
        break;
      default:
        mix_rows_sse2(k, voices.data() + start, n);
        break;
    }
  }
  return true;
}

}  // namespace velloran::synth
