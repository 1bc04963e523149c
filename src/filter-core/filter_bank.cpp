#include "filter-core/filter_bank.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "dsp-core/cpu/cpu_features.hpp"
#include "filter-core/sanitize.hpp"

namespace velloran::filter {
namespace {

// The two section Qs of a fourth-order Butterworth response, 1/(2 cos(pi/8))
// and 1/(2 cos(3 pi/8)), and the width factor that keeps a cascade of two
// equal sections at the bandwidth of one.
constexpr float kButterworthQ1 = 0.5411961f;
constexpr float kButterworthQ2 = 1.306563f;
constexpr float kCascadeWidth = 0.64359426f;

constexpr FilterBankRawControls kDefaults = {
    125, 175, 250, 350, 500, 700, 1000, 1400, 2000, 2800, 4000, 5600,  // centres
    0,     // tuning
    7,     // bandpass_q
    1,     // spacing
    100,   // lowpass_cutoff
    7500,  // highpass_cutoff
};

float sanitize_bank_rate(float sample_rate) {
  return sanitize_control(sample_rate, 48000.0f, 8000.0f, 1536000.0f);
}

// Band order: lowpass cutoff, the twelve centres, highpass cutoff.
float control_frequency(const FilterBankControls& controls, std::size_t band) {
  if (band == 0) return controls.lowpass_cutoff;
  if (band == kFilterBankBands - 1) return controls.highpass_cutoff;
  return controls.centers[band - 1];
}

// Values 12..16 first, then the centres, as the update compares them.
bool same_controls(const FilterBankControls& a, const FilterBankRawControls& b) {
  return a.tuning == b[12] && a.bandpass_q == b[13] && a.spacing == b[14] &&
         a.lowpass_cutoff == b[15] && a.highpass_cutoff == b[16] &&
         std::equal(a.centers.begin(), a.centers.end(), b.begin());
}

bool same_controls(const FilterBankControls& a, const FilterBankControls& b) {
  return a.tuning == b.tuning && a.bandpass_q == b.bandpass_q && a.spacing == b.spacing &&
         a.lowpass_cutoff == b.lowpass_cutoff && a.highpass_cutoff == b.highpass_cutoff &&
         a.centers == b.centers;
}

void copy_section_to_lane(FilterBankSectionLanes& lanes, std::size_t lane, const SvfFilterF32& section) {
  lanes.a1[lane] = section.a1;
  lanes.a2[lane] = section.a2;
  lanes.a3[lane] = section.a3;
  lanes.k[lane] = section.k;
}

void copy_band_to_lane(FilterBankState& bank, std::size_t i) {
  const FilterBankBand& band = bank.bands[i];
  copy_section_to_lane(bank.lanes.first, i, band.first);
  copy_section_to_lane(bank.lanes.second, i, band.second);
  bank.lanes.gain[i] = band.gain;
  bank.lanes.take_low[i] = band.kind == kBankLowpass ? ~0u : 0u;
  bank.lanes.take_band[i] = band.kind == kBankBandpass ? ~0u : 0u;
  bank.lanes.take_high[i] = band.kind == kBankHighpass ? ~0u : 0u;
}

void design_band(FilterBankState& bank, std::size_t i, float frequency, float width) {
  FilterBankBand& band = bank.bands[i];
  if (band.kind == kBankBandpass) {
    band.gain = 1.0f / width;
    update_svf_f32_coefficients(band.first, frequency, width);
    update_svf_f32_coefficients(band.second, frequency, width);
  } else {
    update_svf_f32_coefficients(band.first, frequency, kButterworthQ1);
    update_svf_f32_coefficients(band.second, frequency, kButterworthQ2);
  }
  copy_band_to_lane(bank, i);
}

float flush_tiny(float value) { return std::fabs(value) < 1e-30f ? 0.0f : value; }

float run_section(SvfFilterF32& section, std::uint8_t kind, float gain, float x) {
  const float d = x - section.ic2eq;
  const float band = d * section.a2 + section.a1 * section.ic1eq;
  const float low = d * section.a3 + (section.a2 * section.ic1eq + section.ic2eq);
  section.ic1eq = flush_tiny(2.0f * band - section.ic1eq);
  section.ic2eq = flush_tiny(2.0f * low - section.ic2eq);
  switch (kind) {
    case kBankLowpass:
      return low;
    case kBankBandpass:
      return gain * band;
    default:
      return x - band * section.k - low;
  }
}

// One section of every band at once. Each lane is the scalar section above,
// operation for operation; the flush and the response are chosen by bit
// masks instead of branches, so every step is computed in every lane and
// the compiler keeps the loop straight. Nothing mixes lanes, so every
// vector width gives the same bits.
inline __attribute__((always_inline)) std::uint32_t bits_of(float v) { return std::bit_cast<std::uint32_t>(v); }

inline __attribute__((always_inline)) std::uint32_t unless_tiny(float v) {
  return std::fabs(v) < 1e-30f ? 0u : ~0u;
}

inline __attribute__((always_inline)) void run_section_lanes(FilterBankSectionLanes& s, const FilterBankLanes& l,
                                                            const float* __restrict in, float* __restrict out) {
  float* __restrict ic1 = s.ic1eq.data();
  float* __restrict ic2 = s.ic2eq.data();
  const float* __restrict a1 = s.a1.data();
  const float* __restrict a2 = s.a2.data();
  const float* __restrict a3 = s.a3.data();
  const float* __restrict k = s.k.data();
  const float* __restrict gain = l.gain.data();
  const std::uint32_t* __restrict take_low = l.take_low.data();
  const std::uint32_t* __restrict take_band = l.take_band.data();
  const std::uint32_t* __restrict take_high = l.take_high.data();
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC ivdep
#endif
  for (std::size_t i = 0; i < kFilterBankLanes; ++i) {
    const float x = in[i];
    const float d = x - ic2[i];
    const float band = d * a2[i] + a1[i] * ic1[i];
    const float low = d * a3[i] + (a2[i] * ic1[i] + ic2[i]);
    const float next1 = 2.0f * band - ic1[i];
    const float next2 = 2.0f * low - ic2[i];
    ic1[i] = std::bit_cast<float>(bits_of(next1) & unless_tiny(next1));
    ic2[i] = std::bit_cast<float>(bits_of(next2) & unless_tiny(next2));
    const float high = x - band * k[i] - low;
    const float bandpass = gain[i] * band;
    out[i] = std::bit_cast<float>((bits_of(low) & take_low[i]) | (bits_of(bandpass) & take_band[i]) |
                                  (bits_of(high) & take_high[i]));
  }
}

inline __attribute__((always_inline)) void run_lanes(FilterBankLanes& l, float x, float* __restrict out) {
  alignas(64) std::array<float, kFilterBankLanes> input;
  alignas(64) std::array<float, kFilterBankLanes> mid;
  input.fill(x);
  run_section_lanes(l.first, l, input.data(), mid.data());
  run_section_lanes(l.second, l, mid.data(), out);
  // The signal limit of sanitize_signal, lane by lane: not finite is 0.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC ivdep
#endif
  for (std::size_t i = 0; i < kFilterBankLanes; ++i) {
    const float v = out[i];
    const float limited = v < -1e6f ? -1e6f : (v > 1e6f ? 1e6f : v);
    out[i] = std::fabs(v) <= std::numeric_limits<float>::max() ? limited : 0.0f;
  }
}

void run_lanes_sse2(FilterBankLanes& l, float x, float* out) { run_lanes(l, x, out); }
__attribute__((target("avx"))) void run_lanes_avx(FilterBankLanes& l, float x, float* out) {
  run_lanes(l, x, out);
}
__attribute__((target("avx2"))) void run_lanes_avx2(FilterBankLanes& l, float x, float* out) {
  run_lanes(l, x, out);
}
__attribute__((target("avx512f"))) void run_lanes_avx512(FilterBankLanes& l, float x, float* out) {
  run_lanes(l, x, out);
}

// The same bank step as run_lanes for several banks in one loop: no bank's
// recursion waits for another's, so the processor overlaps their chains.
// Each bank's 16 lanes run as chunks of the level's own vector width (four
// lanes at SSE2, eight at AVX and AVX2, all sixteen at AVX-512F): GCC turns
// the vector conditionals of a wider type into lane-by-lane branches. Each
// operation is the scalar section's, lane by lane, with the same masks for
// the flush and the signal limit and the lane's own response, so every
// width gives the same bits. The functions below pass vectors by value;
// they are always inlined, so no call ever uses the vector calling
// convention GCC warns about.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif
template <std::size_t W>
struct BankChunk {
  static_assert(kFilterBankLanes % W == 0);
  typedef float Floats __attribute__((vector_size(4 * W)));
  typedef std::int32_t Masks __attribute__((vector_size(4 * W)));
  static constexpr std::size_t kCount = kFilterBankLanes / W;
};

template <class V, class A>
[[gnu::always_inline]] inline V load_chunk(const A& a, std::size_t at) {
  V v;
  std::memcpy(&v, a.data() + at, sizeof v);
  return v;
}

template <class V, class A>
[[gnu::always_inline]] inline void store_chunk(A& a, std::size_t at, V v) {
  std::memcpy(a.data() + at, &v, sizeof v);
}

template <class F, class M>
[[gnu::always_inline]] inline F chunk_magnitude(F v) {
  return reinterpret_cast<F>(reinterpret_cast<M>(v) & 0x7fffffff);
}

// Lane i of a chunk takes b's lane where Pick(at + i) holds, else a's: a
// select fixed at compile time (one blend, no mask loaded).
template <std::size_t W, std::size_t At, bool (*Pick)(std::size_t), class F, std::size_t... I>
[[gnu::always_inline]] inline F take_lanes(F a, F b, std::index_sequence<I...>) {
  return __builtin_shufflevector(a, b, (Pick(At + I) ? W + I : I)...);
}

// The lanes' responses never move: lane 0 is the lowpass, lanes 1 to 12
// the bandpasses, lane 13 the highpass, lanes 14 and 15 silent.
// new_filter_bank gives every bank its bands' kinds (and so its take
// masks) from these same predicates.
constexpr bool lowpass_lane(std::size_t lane) { return lane == 0; }
constexpr bool highpass_lane(std::size_t lane) { return lane == kFilterBankBands - 1; }
constexpr bool spare_lane(std::size_t lane) { return lane >= kFilterBankBands; }

// Chunk C (lanes C * W on) of one section of every band. The response is
// the scalar section's, chosen per lane by the fixed layout above; the
// highpass is computed only in the chunk that holds it.
template <std::size_t W, std::size_t C>
[[gnu::always_inline]] inline typename BankChunk<W>::Floats section_chunk(FilterBankSectionLanes& s,
                                                                          const FilterBankLanes& l,
                                                                          typename BankChunk<W>::Floats x) {
  using F = typename BankChunk<W>::Floats;
  using M = typename BankChunk<W>::Masks;
  constexpr std::size_t at = C * W;
  constexpr auto lanes = std::make_index_sequence<W>{};
  const F ic1 = load_chunk<F>(s.ic1eq, at);
  const F ic2 = load_chunk<F>(s.ic2eq, at);
  const F a1 = load_chunk<F>(s.a1, at);
  const F a2 = load_chunk<F>(s.a2, at);
  const F a3 = load_chunk<F>(s.a3, at);
  const F d = x - ic2;
  const F band = d * a2 + a1 * ic1;
  const F low = d * a3 + (a2 * ic1 + ic2);
  const F two = F{} + 2.0f;
  const F next1 = two * band - ic1;
  const F next2 = two * low - ic2;
  // Kept unless |v| < 1e-30 (a NaN is kept, as the scalar test keeps it).
  // Selections are vector conditionals, which AVX-512F takes as mask
  // registers (a comparison's lanes as integers it would build one by one).
  const F tiny = F{} + 1e-30f;
  const F zero = F{};
  const F kept1 = chunk_magnitude<F, M>(next1) < tiny ? zero : next1;
  const F kept2 = chunk_magnitude<F, M>(next2) < tiny ? zero : next2;
  store_chunk(s.ic1eq, at, kept1);
  store_chunk(s.ic2eq, at, kept2);
  F out = load_chunk<F>(l.gain, at) * band;
  if constexpr (at == 0) out = take_lanes<W, at, lowpass_lane>(out, low, lanes);
  if constexpr (at <= kFilterBankBands - 1 && kFilterBankBands - 1 < at + W) {
    const F high = x - band * load_chunk<F>(s.k, at) - low;
    out = take_lanes<W, at, highpass_lane>(out, high, lanes);
  }
  if constexpr (kFilterBankBands < at + W) out = take_lanes<W, at, spare_lane>(out, zero, lanes);
  return out;
}

// Every chunk of one section of a bank: mid[c] in, the chunk's response out.
template <std::size_t W, std::size_t... C>
[[gnu::always_inline]] inline void section_chunks(FilterBankSectionLanes& s, const FilterBankLanes& l,
                                                  typename BankChunk<W>::Floats* values, std::index_sequence<C...>) {
  ((values[C] = section_chunk<W, C>(s, l, values[C])), ...);
}

// P banks at once, each stage for all of them before the next, so that the
// banks' chains interleave in the instruction stream.
template <std::size_t P, std::size_t W>
[[gnu::always_inline]] inline void run_bank_group(FilterBankState* const* banks, const float* inputs,
                                                  float (*rows)[kFilterBankLanes]) {
  using F = typename BankChunk<W>::Floats;
  using M = typename BankChunk<W>::Masks;
  constexpr std::size_t kChunks = BankChunk<W>::kCount;
  constexpr auto chunks = std::make_index_sequence<kChunks>{};
  // The bounds pass through an empty asm: GCC keeps the nested choice
  // below as compares and selects when it sees constant bounds (three
  // instructions a choice at SSE2), and takes it as one minimum and one
  // maximum when it does not.
  float low_bound = -1e6f;
  float high_bound = 1e6f;
  asm("" : "+x"(low_bound), "+x"(high_bound));
  const F lowest = F{} + low_bound;
  const F highest = F{} + high_bound;
  const F largest = F{} + std::numeric_limits<float>::max();
  F mid[P][kChunks];
  for (std::size_t v = 0; v < P; ++v) {
    FilterBankLanes& l = banks[v]->lanes;
    const F x = F{} + sanitize_signal(inputs[v]);
    for (std::size_t c = 0; c < kChunks; ++c) mid[v][c] = x;
    section_chunks<W>(l.first, l, mid[v], chunks);
  }
  for (std::size_t v = 0; v < P; ++v) {
    FilterBankLanes& l = banks[v]->lanes;
    section_chunks<W>(l.second, l, mid[v], chunks);
    for (std::size_t c = 0; c < kChunks; ++c) {
      const F out = mid[v][c];
      // v < -1e6 ? -1e6 : (v > 1e6 ? 1e6 : v), and not finite is 0. The
      // processor's minimum and maximum take the second operand unless the
      // first lies below (above) it, so with -1e6 < 1e6 they pick the lanes
      // the nested choice picks, the equal cases and zeros included; a NaN
      // lane is 0 below either way.
      const F upper = out < highest ? out : highest;
      const F limited = lowest < upper ? upper : lowest;
      const F row = chunk_magnitude<F, M>(out) <= largest ? limited : F{};
      std::memcpy(rows[v] + c * W, &row, sizeof row);
    }
  }
}

template <std::size_t W>
[[gnu::always_inline]] inline void run_banks(FilterBankState* const* banks, const float* inputs, std::size_t count,
                                             float (*rows)[kFilterBankLanes]) {
  std::size_t v = 0;
  // A bank's four chunks at SSE2 already give four chains to overlap; two
  // banks at once there took twice the code and ran slower (measured).
  if constexpr (W == 4) {
    for (; v < count; ++v) run_bank_group<1, W>(banks + v, inputs + v, rows + v);
    return;
  }
  for (; v + 2 <= count; v += 2) run_bank_group<2, W>(banks + v, inputs + v, rows + v);
  if (v < count) run_bank_group<1, W>(banks + v, inputs + v, rows + v);
}

void run_banks_sse2(FilterBankState* const* banks, const float* inputs, std::size_t count,
                    float (*rows)[kFilterBankLanes]) {
  run_banks<4>(banks, inputs, count, rows);
}
__attribute__((target("avx"))) void run_banks_avx(FilterBankState* const* banks, const float* inputs,
                                                  std::size_t count, float (*rows)[kFilterBankLanes]) {
  run_banks<8>(banks, inputs, count, rows);
}
__attribute__((target("avx2"))) void run_banks_avx2(FilterBankState* const* banks, const float* inputs,
                                                    std::size_t count, float (*rows)[kFilterBankLanes]) {
  run_banks<8>(banks, inputs, count, rows);
}
__attribute__((target("avx512f"))) void run_banks_avx512(FilterBankState* const* banks, const float* inputs,
                                                         std::size_t count, float (*rows)[kFilterBankLanes]) {
  run_banks<16>(banks, inputs, count, rows);
}

}  // namespace

void process_filter_bank_samples(std::span<FilterBankState* const> banks, const float* inputs,
                                 float (*rows)[kFilterBankLanes]) {
  if (banks.empty()) return;
  switch (banks[0]->kernel) {
    case 3:
      run_banks_avx512(banks.data(), inputs, banks.size(), rows);
      return;
    case 2:
      run_banks_avx2(banks.data(), inputs, banks.size(), rows);
      return;
    case 1:
      run_banks_avx(banks.data(), inputs, banks.size(), rows);
      return;
    default:
      run_banks_sse2(banks.data(), inputs, banks.size(), rows);
      return;
  }
}

std::uint8_t filter_bank_kernel_for_effective_features() {
  const dsp::CpuFeatures features = dsp::effective_cpu_features();
  if (features.avx512f) return 3;
  if (features.avx2) return 2;
  return features.avx ? 1 : 0;
}

const FilterBankRawControls& filter_bank_default_controls() { return kDefaults; }

FilterBankControls sanitize_filter_bank_controls(const FilterBankRawControls& raw,
                                                 float sample_rate) {
  const float limit = 0.45f * sample_rate;
  FilterBankControls c;
  for (std::size_t i = 0; i < kFilterBankCenters; ++i) {
    c.centers[i] = sanitize_control(raw[i], kDefaults[i], 20.0f, limit);
  }
  c.tuning = sanitize_control(raw[12], kDefaults[12], -192.0f, 192.0f);
  c.bandpass_q = sanitize_control(raw[13], kDefaults[13], 0.5f, 32.0f);
  c.spacing = sanitize_control(raw[14], kDefaults[14], 0.25f, 4.0f);
  c.lowpass_cutoff = sanitize_control(raw[15], kDefaults[15], 20.0f, limit);
  c.highpass_cutoff = sanitize_control(raw[16], kDefaults[16], 20.0f, limit);
  return c;
}

FilterBankBand new_filter_bank_band(std::uint8_t kind, float sample_rate) {
  FilterBankBand band;
  band.gain = 1.0f;
  band.first = new_svf_filter_f32(sample_rate);
  band.second = new_svf_filter_f32(sample_rate);
  band.kind = kind;
  return band;
}

FilterBankState new_filter_bank(float sample_rate) {
  FilterBankState bank;
  bank.sample_rate = sanitize_bank_rate(sample_rate);
  const FilterBankControls controls = sanitize_filter_bank_controls(kDefaults, bank.sample_rate);
  for (std::size_t i = 0; i < kFilterBankBands; ++i) {
    const std::uint8_t kind =
        lowpass_lane(i) ? kBankLowpass : (highpass_lane(i) ? kBankHighpass : kBankBandpass);
    bank.bands[i] = new_filter_bank_band(kind, bank.sample_rate);
  }
  bank.kernel = filter_bank_kernel_for_effective_features();
  bank.controls = controls;
  design_filter_bank_bands(bank, controls, true);
  return bank;
}

void design_filter_bank_bands(FilterBankState& bank, const FilterBankControls& controls,
                              bool force) {
  force = force || controls.tuning != bank.controls.tuning ||
          controls.spacing != bank.controls.spacing;
  const double transpose = std::exp2(static_cast<double>(controls.tuning) / 12.0);
  const float width = kCascadeWidth * controls.bandpass_q;
  const float limit = 0.45f * bank.sample_rate;
  const bool new_q = controls.bandpass_q != bank.controls.bandpass_q;
  for (std::size_t i = 0; i < kFilterBankBands; ++i) {
    FilterBankBand& band = bank.bands[i];
    const float f = control_frequency(controls, i);
    if (force || f != control_frequency(bank.controls, i)) {
      double spread = static_cast<double>(f);
      if (controls.spacing != 1.0f) {
        spread = 1000.0 * std::pow(spread / 1000.0, static_cast<double>(controls.spacing));
      }
      const float effective =
          clamp_checked(static_cast<float>(spread * transpose), 20.0f, limit);
      bank.band_frequencies[i] = effective;
      design_band(bank, i, effective, width);
    } else if (band.kind == kBankBandpass && new_q) {
      design_band(bank, i, bank.band_frequencies[i], width);
    }
  }
  bank.controls = controls;
  bank.last_raw_valid = false;
}

// Only other bits than the last update's are compared and sanitised.
void update_filter_bank_design(FilterBankState& bank, const FilterBankRawControls& raw) {
  if (!same_controls(bank.controls, raw)) {
    const FilterBankControls clean = sanitize_filter_bank_controls(raw, bank.sample_rate);
    if (!same_controls(bank.controls, clean)) design_filter_bank_bands(bank, clean, false);
  }
  bank.last_raw = raw;
  bank.last_raw_valid = true;
}

float process_filter_bank_band(FilterBankBand& band, float x) {
  const float mid = run_section(band.first, band.kind, band.gain, x);
  return run_section(band.second, band.kind, band.gain, mid);
}

std::array<float, kFilterBankBands> process_filter_bank_sample(FilterBankState& bank,
                                                               float input) {
  const float x = sanitize_signal(input);
  alignas(64) std::array<float, kFilterBankLanes> lanes;
  switch (bank.kernel) {
    case 3:
      run_lanes_avx512(bank.lanes, x, lanes.data());
      break;
    case 2:
      run_lanes_avx2(bank.lanes, x, lanes.data());
      break;
    case 1:
      run_lanes_avx(bank.lanes, x, lanes.data());
      break;
    default:
      run_lanes_sse2(bank.lanes, x, lanes.data());
      break;
  }
  std::array<float, kFilterBankBands> out;
  std::copy_n(lanes.begin(), kFilterBankBands, out.begin());
  return out;
}

void reset_filter_bank(FilterBankState& bank) {
  for (FilterBankSectionLanes* section : {&bank.lanes.first, &bank.lanes.second}) {
    section->ic1eq.fill(0.0f);
    section->ic2eq.fill(0.0f);
  }
}

void copy_filter_bank_state(FilterBankState& destination, const FilterBankState& source) {
  if (destination.sample_rate != source.sample_rate) {
    base::panic("filter bank checkpoint twin built for another sample rate");
  }
  destination = source;
}

}  // namespace velloran::filter
