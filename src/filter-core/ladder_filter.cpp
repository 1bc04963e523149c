#include "filter-core/ladder_filter.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <type_traits>

#include "base/saturating.hpp"
#include "dsp-core/cpu/cpu_features.hpp"
#include "filter-core/ladder_kept_lanes.hpp"
#include "filter-core/ladder_solvers.hpp"
#include "filter-core/lane_tanh.hpp"
#include "filter-core/sanitize.hpp"
#include "lane_tanh_kernel.hpp"

namespace velloran::filter {
namespace {

constexpr float kDefaultResonance = 0.2f;

template <class T>
LadderControlsT<T> sanitize_ladder_controls(const LadderControlsT<T>& raw, T cutoff_limit) {
  LadderControlsT<T> c;
  c.cutoff = sanitize_control(raw.cutoff, T(1200), T(20), cutoff_limit);
  c.resonance = sanitize_control(raw.resonance, static_cast<T>(kDefaultResonance), T(0), T(1.25));
  c.drive = sanitize_control(raw.drive, T(0), T(-24), T(36));
  c.saturation = sanitize_control(raw.saturation, T(1), T(0), T(1));
  c.passband_compensation = sanitize_control(raw.passband_compensation, T(0), T(0), T(1));
  return c;
}

// g, k and the input gain are evaluated again only for what moved, or for
// everything when the stored controls are of the other precision.
template <class T>
void apply_ladder_update(LadderFilterState& state, const LadderControlsT<T>& c) {
  const LadderControlsT<T>* stored = std::get_if<LadderControlsT<T>>(&state.controls);
  if (stored == nullptr || c.cutoff != stored->cutoff) {
    state.g = std::tan(std::numbers::pi * static_cast<double>(c.cutoff) / state.sample_rate);
  }
  if (stored == nullptr || c.resonance != stored->resonance || c.drive != stored->drive ||
      c.passband_compensation != stored->passband_compensation) {
    state.feedback = 4.0 * static_cast<double>(c.resonance);
    state.input_gain = (static_cast<double>(c.passband_compensation) * state.feedback + 1.0) *
                       std::pow(10.0, static_cast<double>(c.drive) / 20.0);
  }
  state.controls = c;
}

double stored_saturation(const LadderFilterState& state) {
  return std::visit([](const auto& c) { return static_cast<double>(c.saturation); },
                    state.controls);
}

LadderSolveInput solve_input(const LadderFilterState& state, double u, double saturation) {
  return {state.integrators, state.g, state.feedback, saturation, u};
}

bool runaway(double v) { return !std::isfinite(v) || std::fabs(v) > 1e6; }

// Cleans the solved stages into the stored stages and integrators, counting
// every stage whose value or new integrator ran away.
void store_stages(LadderFilterState& state, const std::array<double, 4>& y, bool flush_tiny) {
  for (int i = 0; i < 4; ++i) {
    const double c = 2.0 * y[i] - state.integrators[i];
    if (runaway(y[i]) || runaway(c)) {
      state.clamped_values = base::saturating_add(state.clamped_values, std::uint64_t{1});
    }
    auto clean = [flush_tiny](double v) {
      if (!std::isfinite(v)) return 0.0;
      if (flush_tiny && std::fabs(v) < 1e-30) return 0.0;
      return clamp_checked(v, -1e6, 1e6);
    };
    state.stages[i] = clean(y[i]);
    state.integrators[i] = clean(c);
  }
}

// The stages are stored clean (finite, within a million), so the lowpass
// taps need no cleaning of their own.
LadderOutputs ladder_outputs(const LadderFilterState& state, double u) {
  const auto& y = state.stages;
  const double x = u - state.feedback * y[3];
  LadderOutputs out;
  out.lowpass = {y[0], y[1], y[2], y[3]};
  out.highpass = {x - y[0], (x - 2.0 * y[0]) + y[1], 3.0 * y[1] + (x - 3.0 * y[0]) - y[2],
                  6.0 * y[1] + (x - 4.0 * y[0]) - 4.0 * y[2] + y[3]};
  out.bandpass = {2.0 * (y[0] - y[1]), 4.0 * ((y[1] - 2.0 * y[2]) + y[3])};
  for (double& v : out.highpass) v = sanitize_signal(v);
  for (double& v : out.bandpass) v = sanitize_signal(v);
  return out;
}

void count_unconverged(LadderFilterState& state) {
  state.unconverged_samples = base::saturating_add(state.unconverged_samples, std::uint64_t{1});
}

double max_integrator(const LadderFilterState& state) {
  double m = 0.0;
  for (double s : state.integrators) m = std::max(m, std::fabs(s));
  return m;
}

template <class T>
struct SlopeTap {
  int low;
  int high;
  T fraction;
};

template <class T>
SlopeTap<T> slope_tap(T slope) {
  const T clean = sanitize_control(slope, T(24), T(6), T(24));
  const T p = clean / T(6) - T(1);
  const int i = std::clamp(static_cast<int>(std::floor(p)), 0, 3);
  const int j = std::min(i, 2);
  return {i, j + 1, p - static_cast<T>(i)};
}

template <class T>
T slope_blend(const std::array<T, 4>& v, const SlopeTap<T>& tap) {
  return blend_slope_taps(v[tap.low], v[tap.high], tap.fraction);
}

template <class T>
T slope_blend(const std::array<T, 4>& v, T slope) {
  return slope_blend(v, slope_tap(slope));
}

template <class T>
const std::array<T, 4>& mode_group(const LadderOutputsT<T>& outputs, LadderMode mode) {
  switch (mode) {
    case LadderMode::lowpass:
      return outputs.lowpass;
    case LadderMode::highpass:
      return outputs.highpass;
  }
  return outputs.lowpass;
}

}  // namespace

LadderFilterState new_ladder_filter(float sample_rate) {
  LadderFilterState state;
  const float rate = sanitize_control(sample_rate, 48000.0f, 8000.0f, 1536000.0f);
  state.sample_rate = static_cast<double>(rate);
  const float cutoff = std::min(static_cast<float>(0.45 * state.sample_rate), 1200.0f);
  state.controls = LadderControlsF32{cutoff, kDefaultResonance, 0.0f, 1.0f, 0.0f};
  state.g = std::tan(static_cast<double>(cutoff) * std::numbers::pi / state.sample_rate);
  state.feedback = 4.0 * static_cast<double>(kDefaultResonance);
  state.input_gain = (0.0 * state.feedback + 1.0) * 1.0;
  state.kernel = ladder_kernel_for(dsp::effective_cpu_features());
  return state;
}

void update_ladder_filter(LadderFilterState& state, const LadderControls& controls) {
  apply_ladder_update(state, sanitize_ladder_controls(controls, 0.45 * state.sample_rate));
}

void update_ladder_filter_f32(LadderFilterState& state, const LadderControlsF32& controls) {
  const float limit = static_cast<float>(0.45 * state.sample_rate);
  apply_ladder_update(state, sanitize_ladder_controls(controls, limit));
}

// The other controls sanitise to what is stored, so only the cutoff is
// taken apart and compared.
void update_ladder_cutoff_f32(LadderFilterState& state, const LadderControlsF32& controls) {
  LadderControlsF32* stored = std::get_if<LadderControlsF32>(&state.controls);
  if (stored == nullptr) {
    update_ladder_filter_f32(state, controls);
    return;
  }
  const float limit = static_cast<float>(0.45 * state.sample_rate);
  const float cutoff = sanitize_control(controls.cutoff, 1200.0f, 20.0f, limit);
  if (cutoff != stored->cutoff) {
    state.g = std::tan(std::numbers::pi * static_cast<double>(cutoff) / state.sample_rate);
  }
  stored->cutoff = cutoff;
}

LadderOutputs process_ladder_sample(LadderFilterState& state, double input) {
  const double u = sanitize_signal(input) * state.input_gain;
  const LadderSolveInput in = solve_input(state, u, stored_saturation(state));
  const LadderSolveResult result = solve_ladder_accurate(in, state.stages);
  state.last_iterations = result.iterations;
  state.last_residual = result.residual;
  if (!result.converged) count_unconverged(state);
  store_stages(state, result.stages, false);
  return ladder_outputs(state, u);
}

namespace {

// The single-precision sample around its solve, in two halves so that
// several ladders can share the solve's vectors in between.
LadderSolveInput prepare_sample_f32(const LadderFilterState& state, float input) {
  const double u = static_cast<double>(sanitize_signal(input)) * state.input_gain;
  const double saturation = static_cast<double>(static_cast<float>(stored_saturation(state)));
  return solve_input(state, u, saturation);
}

LadderOutputsF32 finish_sample_f32(LadderFilterState& state, const LadderSolveResult& result, double u) {
  const double tolerance = (max_integrator(state) + 1.0) * 1e-10;
  state.last_iterations = result.iterations;
  state.last_residual = result.residual;
  if (!std::isfinite(result.residual) || result.residual > tolerance) count_unconverged(state);
  store_stages(state, result.stages, true);
  const LadderOutputs wide = ladder_outputs(state, u);
  LadderOutputsF32 out;
  for (int i = 0; i < 4; ++i) out.lowpass[i] = static_cast<float>(wide.lowpass[i]);
  for (int i = 0; i < 4; ++i) out.highpass[i] = static_cast<float>(wide.highpass[i]);
  for (int i = 0; i < 2; ++i) out.bandpass[i] = static_cast<float>(wide.bandpass[i]);
  return out;
}

}  // namespace

LadderOutputsF32 process_ladder_sample_f32(LadderFilterState& state, float input) {
  const LadderSolveInput in = prepare_sample_f32(state, input);
  return finish_sample_f32(state, solve_ladder_tanh(in, state.stages, state.kernel), in.u);
}

namespace {

// By a vector operation: lanes set one by one get kept apart as scalars,
// and everything they meet with them.
template <class V>
[[gnu::always_inline]] inline V splat_lanes(double c) {
  return V{} + c;
}

// |v| by its bits: a magnitude's bits order as its value, with infinity
// and NaN above every finite one, so that one unsigned comparison tests a
// range. (GCC splits combined comparison results into lanes at AVX-512F,
// so every choice below is one comparison.)
template <class V>
[[gnu::always_inline]] inline lanes::Bits<V> magnitude_bits(V v) {
  return lanes::to_bits(v) & (lanes::Bits<V>{} + 0x7fffffffffffffffull);
}

template <class V>
struct SignedLanes {
  typedef std::int64_t type __attribute__((vector_size(sizeof(V))));
};

// The same bits as signed integers, which order as the unsigned ones below
// 2^63: AVX2 compares signed 64-bit lanes in one operation, unsigned ones
// only after flipping the top bit on each side.
template <class V>
[[gnu::always_inline]] inline typename SignedLanes<V>::type signed_magnitude_bits(V v) {
  return std::bit_cast<typename SignedLanes<V>::type>(magnitude_bits(v));
}

inline constexpr std::uint64_t kLargestBits = std::bit_cast<std::uint64_t>(std::numeric_limits<double>::max());
inline constexpr std::uint64_t kMillionBits = std::bit_cast<std::uint64_t>(1e6);
inline constexpr std::uint64_t kTinyBits = std::bit_cast<std::uint64_t>(1e-30);

typedef float F2 __attribute__((vector_size(8)));
typedef float F4 __attribute__((vector_size(16)));
typedef float F8 __attribute__((vector_size(32)));

template <class V>
struct NarrowLanes;
template <>
struct NarrowLanes<lanes::D2> {
  using type = F2;
};
template <>
struct NarrowLanes<lanes::D4> {
  using type = F4;
};
template <>
struct NarrowLanes<lanes::D8> {
  using type = F8;
};

// v within [-1e6, 1e6] by minpd and maxpd, whose rule (the second operand
// on NaN or a tie) gives the two selects' bits wherever v is not NaN: GCC
// lowers each select into a comparison and a blend. Not inline-forced, the
// callers being compiled without the level: a caller marked flatten at
// the level takes them in.
struct SignalBounds {
  static inline void clamp(lanes::D2& r, const lanes::D2& v) {
    const __m128d below = _mm_min_pd(reinterpret_cast<__m128d>(v), _mm_set1_pd(1e6));
    r = reinterpret_cast<lanes::D2>(_mm_max_pd(below, _mm_set1_pd(-1e6)));
  }
  [[gnu::target("avx")]] static inline void clamp(lanes::D4& r, const lanes::D4& v) {
    const __m256d below = _mm256_min_pd(reinterpret_cast<__m256d>(v), _mm256_set1_pd(1e6));
    r = reinterpret_cast<lanes::D4>(_mm256_max_pd(below, _mm256_set1_pd(-1e6)));
  }
  [[gnu::target("avx512f")]] static inline void clamp(lanes::D8& r, const lanes::D8& v) {
    // The zero-masked forms: the plain ones' undefined start trips GCC's
    // uninitialised-use warning.
    const __m512d below = _mm512_maskz_min_pd(0xff, reinterpret_cast<__m512d>(v), _mm512_set1_pd(1e6));
    r = reinterpret_cast<lanes::D8>(_mm512_maskz_max_pd(0xff, below, _mm512_set1_pd(-1e6)));
  }
};

// sanitize_signal in lanes, and with `flush` the stored stage rule (tiny
// values to 0): each lane gives the bits the scalar rule gives. By value:
// ranges tested by the magnitudes' values (see below_or_at), for levels
// without 64-bit integer comparisons in the vector's width.
template <class V, bool kByValue = std::is_same_v<V, lanes::D2>>
[[gnu::always_inline]] inline V clamp_signal(V v, bool flush) {
  // A NaN's lane is zeroed below, whatever the bounds left in it.
  V r;
  SignalBounds::clamp(r, v);
  // Kept when finite and, flushing, at least 1e-30 in magnitude.
  if constexpr (kByValue) {
    // By the magnitude's value (see below_or_at): the same range.
    const V a = lanes::from_bits<V>(magnitude_bits(v));
    const V largest = splat_lanes<V>(std::numeric_limits<double>::max());
    if (flush) return ((a >= 1e-30) & (a <= largest)) ? r : splat_lanes<V>(0.0);
    return a <= largest ? r : splat_lanes<V>(0.0);
  }
  if (!flush) return signed_magnitude_bits(v) <= static_cast<std::int64_t>(kLargestBits) ? r : splat_lanes<V>(0.0);
  return magnitude_bits(v) - kTinyBits <= kLargestBits - kTinyBits ? r : splat_lanes<V>(0.0);
}

// clamp_signal(v, true) where |v| is at most 1e6: v, or 0 where it is
// tiny.
template <class V, bool kByValue = std::is_same_v<V, lanes::D2>>
[[gnu::always_inline]] inline V flush_tiny(V v) {
  if constexpr (std::is_same_v<V, lanes::D2>) {
    // Kept where not tiny: with no NaN the same lanes as at least 1e-30,
    // and one comparison against the bound in memory, where the other way
    // round GCC broadcasts the bound into a register at every use.
    const __m128d a = _mm_and_pd(reinterpret_cast<__m128d>(v), _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffffll)));
    const __m128d tiny = _mm_cmplt_pd(a, _mm_set1_pd(1e-30));
    return reinterpret_cast<lanes::D2>(_mm_andnot_pd(tiny, reinterpret_cast<__m128d>(v)));
  } else if constexpr (kByValue) {
    return lanes::from_bits<V>(magnitude_bits(v)) >= 1e-30 ? v : splat_lanes<V>(0.0);
  } else {
    return signed_magnitude_bits(v) >= static_cast<std::int64_t>(kTinyBits) ? v : splat_lanes<V>(0.0);
  }
}

template <class V>
using LaneMask = decltype(V{} < V{});

// Whether the finish takes its lanes as bounded: every lane of the
// comparison's mask set, by its sign bits. Not inline-forced, as
// SignalBounds.
struct BoundedFinish {
  // At SSE2 by the runaway counts, none in any lane: GCC takes the masks'
  // running conjunction apart lane by lane there.
  static inline bool none(const lanes::D2& runaways) {
    return _mm_movemask_pd(_mm_cmpeq_pd(reinterpret_cast<__m128d>(runaways), _mm_setzero_pd())) == 3;
  }
  [[gnu::target("avx")]] static inline bool taken(const LaneMask<lanes::D4>& m) {
    return _mm256_movemask_pd(reinterpret_cast<__m256d>(m)) == 15;
  }
  // Never at AVX-512F, whose comparisons give bit masks: the finish timed
  // slower with the test than with the bounds alone.
  static inline bool taken(const LaneMask<lanes::D8>&) { return false; }
};

// Where |v| is at most `bound` (a NaN nowhere): magnitude_bits(v) <= the
// bound's bits. By value, the magnitude's value, which orders as its
// bits: SSE2 has no 64-bit integer comparison, and GCC takes one apart
// lane by lane (AVX has one in 128-bit halves only).
template <class V, bool kByValue = std::is_same_v<V, lanes::D2>>
[[gnu::always_inline]] inline auto below_or_at(V v, double bound) {
  if constexpr (kByValue) {
    return lanes::from_bits<V>(magnitude_bits(v)) <= bound;
  } else {
    return magnitude_bits(v) <= std::bit_cast<std::uint64_t>(bound);
  }
}

// What the finish of a sample leaves in the lanes of one register width:
// the cleaned stages and integrators, per ladder 1 where it missed the
// tolerance and how many stages ran away (small whole numbers, exact as
// doubles), and the ten taps.
template <class V>
struct FinishedLanes {
  V stages[4];
  V integrators[4];
  V unconverged;
  V runaways;
  V taps[10];
};

// The short loops here and in kept_samples are asked to unroll: GCC at -O2
// keeps them as loops, and the finished lanes in memory between them.
template <class V, bool kByValue = std::is_same_v<V, lanes::D2>>
[[gnu::always_inline]] inline void finish_lanes(const LadderLanes& in, FinishedLanes<V>& out, std::size_t first) {
  const V one = splat_lanes<V>(1.0);
  const V none = splat_lanes<V>(0.0);
  V s[4];
  V y[4];
#pragma GCC unroll 10
  for (int i = 0; i < 4; ++i) {
    s[i] = lanes::load_lanes<V>(&in.integrators[i][first]);
    y[i] = lanes::load_lanes<V>(&in.stages[i][first]);
  }
  // max_integrator: std::max from 0 passes over a NaN.
  V m = none;
#pragma GCC unroll 10
  for (int i = 0; i < 4; ++i) {
    // Its bits' magnitude: -0 and a NaN pass over as they would with their
    // signs.
    const V a = lanes::from_bits<V>(magnitude_bits(s[i]));
    m = m < a ? a : m;
  }
  const V tolerance = (m + 1.0) * 1e-10;
  const V residual = lanes::load_lanes<V>(&in.residual[first]);
  // Not finite, or past the tolerance: nonzero.
  if constexpr (kByValue) {
    out.unconverged = (below_or_at<V, true>(residual, std::numeric_limits<double>::max()) ? none : one) +
                      (residual > tolerance ? one : none);
  } else {
    out.unconverged = (signed_magnitude_bits(residual) > static_cast<std::int64_t>(kLargestBits) ? one : none) +
                      (residual > tolerance ? one : none);
  }
  V runaways = none;
  V c[4];
  // Lanes whose stages and integrators all lie within 1e6 (so none is NaN).
  LaneMask<V> bounded = ~LaneMask<V>{};
#pragma GCC unroll 10
  for (int i = 0; i < 4; ++i) {
    c[i] = 2.0 * y[i] - s[i];
    LaneMask<V> inside;
    if constexpr (kByValue) {
      inside = below_or_at<V, true>(y[i], 1e6) & below_or_at<V, true>(c[i], 1e6);
    } else {
      const auto by = signed_magnitude_bits(y[i]);
      const auto bc = signed_magnitude_bits(c[i]);
      const auto larger = by > bc ? by : bc;
      inside = larger <= static_cast<std::int64_t>(kMillionBits);
    }
    runaways += inside ? none : one;
    bounded &= inside;
  }
  out.runaways = runaways;
  bool inside_bounds;
  if constexpr (std::is_same_v<V, lanes::D2>) {
    inside_bounds = BoundedFinish::none(runaways);
  } else {
    inside_bounds = BoundedFinish::taken(bounded);
  }
  if (inside_bounds) {
    // As a playing ladder's every sample is: the bounds leave each value's
    // bits as they are, and only the tiny ones go to 0.
#pragma GCC unroll 10
    for (int i = 0; i < 4; ++i) {
      out.stages[i] = flush_tiny<V, kByValue>(y[i]);
      out.integrators[i] = flush_tiny<V, kByValue>(c[i]);
    }
  } else {
#pragma GCC unroll 10
    for (int i = 0; i < 4; ++i) {
      out.stages[i] = clamp_signal<V, kByValue>(y[i], true);
      out.integrators[i] = clamp_signal<V, kByValue>(c[i], true);
    }
  }
  // ladder_outputs from the clean stages, its statements in its order.
  const V x = lanes::load_lanes<V>(&in.u[first]) - lanes::load_lanes<V>(&in.k[first]) * out.stages[3];
  const V* yc = out.stages;
  V* taps = out.taps;
#pragma GCC unroll 10
  for (int i = 0; i < 4; ++i) taps[i] = yc[i];
  taps[4] = x - yc[0];
  taps[5] = (x - 2.0 * yc[0]) + yc[1];
  taps[6] = 3.0 * yc[1] + (x - 3.0 * yc[0]) - yc[2];
  taps[7] = 6.0 * yc[1] + (x - 4.0 * yc[0]) - 4.0 * yc[2] + yc[3];
  taps[8] = 2.0 * (yc[0] - yc[1]);
  taps[9] = 4.0 * ((yc[1] - 2.0 * yc[2]) + yc[3]);
#pragma GCC unroll 10
  for (int t = 4; t < 10; ++t) taps[t] = clamp_signal<V, kByValue>(taps[t], false);
}

// A ladder's four-term arrays (integrators, stages, ...) are rows; the
// lanes hold columns, one term of every ladder. Moves only, so the bits
// are untouched; in shuffles where the level has registers for them.
using lanes::D2;
using lanes::D4;
using lanes::D8;

[[gnu::always_inline]] inline void to_columns(const D4 (&r)[8], D8 (&c)[4]) { lanes::rows_to_columns(r, c); }
[[gnu::always_inline]] inline void to_rows(const D8 (&c)[4], D4 (&r)[8]) { lanes::columns_to_rows(c, r); }

[[gnu::always_inline]] inline void to_columns(const D4 (&r)[4], D4 (&c)[4]) { lanes::transpose4x4(r, c); }
[[gnu::always_inline]] inline void to_rows(const D4 (&c)[4], D4 (&r)[4]) { lanes::transpose4x4(c, r); }

// SSE2 has no register for a row: lane by lane.
[[gnu::always_inline]] inline void to_columns(const D4 (&r)[2], D2 (&c)[4]) {
  for (int i = 0; i < 4; ++i) c[i] = D2{r[0][i], r[1][i]};
}
[[gnu::always_inline]] inline void to_rows(const D2 (&c)[4], D4 (&r)[2]) {
  for (int l = 0; l < 2; ++l) r[l] = D4{c[0][l], c[1][l], c[2][l], c[3][l]};
}

[[gnu::always_inline]] inline D4 load_row(const std::array<double, 4>& a) { return lanes::load_lanes<D4>(a.data()); }
[[gnu::always_inline]] inline void store_row(std::array<double, 4>& a, D4 v) { __builtin_memcpy(a.data(), &v, sizeof v); }

// The lanes rounded to binary32 and stored side by side. Two lanes by
// cvtpd2ps and movlps: the conversion's vector form zeroes its upper half
// by one more move first.
template <class V>
[[gnu::always_inline]] inline void store_narrowed(float* to, V v) {
  if constexpr (std::is_same_v<V, D2>) {
    _mm_storel_pi(reinterpret_cast<__m64*>(to), _mm_cvtpd_ps(reinterpret_cast<__m128d>(v)));
  } else {
    const typename NarrowLanes<V>::type narrow = __builtin_convertvector(v, typename NarrowLanes<V>::type);
    __builtin_memcpy(to, &narrow, sizeof narrow);
  }
}

template <class V>
[[gnu::always_inline]] inline void store_column(double* to, V v) {
  __builtin_memcpy(to, &v, sizeof v);
}

// One group of up to kWidth ladders: their states taken into the lanes a
// register at a time, solved together, finished in registers and given
// back.
template <class V>
[[gnu::always_inline]] inline void ladder_samples_group(LadderFilterState* const* states, const float* inputs,
                                                        LadderTapLanes& taps, std::size_t n, LadderLanes& lanes,
                                                        std::uint8_t kernel) {
  constexpr std::size_t w = lanes::LaneBits<V>::lanes;
  for (std::size_t first = 0; first < n; first += w) {
    D4 rows[4][w];
    for (std::size_t l = 0; l < w; ++l) {
      const std::size_t at = first + l;
      if (at < n) {
        const LadderFilterState& state = *states[at];
        rows[0][l] = load_row(state.integrators);
        rows[1][l] = load_row(state.stages);
        rows[2][l] = load_row(state.stage_tanh);
        rows[3][l] = load_row(state.tanh_of);
        lanes.g[at] = state.g;
        lanes.k[at] = state.feedback;
        lanes.saturation[at] = static_cast<double>(static_cast<float>(stored_saturation(state)));
        lanes.u[at] = static_cast<double>(sanitize_signal(inputs[at])) * state.input_gain;
      } else {
        // Idle lanes read zeros (the solve zeroes their coefficients).
        for (auto& r : rows) r[l] = D4{};
      }
    }
    V columns[4];
    to_columns(rows[0], columns);
    for (int i = 0; i < 4; ++i) store_column(&lanes.integrators[i][first], columns[i]);
    to_columns(rows[1], columns);
    for (int i = 0; i < 4; ++i) store_column(&lanes.stages[i][first], columns[i]);
    to_columns(rows[2], columns);
    for (int i = 0; i < 4; ++i) store_column(&lanes.stage_tanh[i][first], columns[i]);
    to_columns(rows[3], columns);
    for (int i = 0; i < 4; ++i) store_column(&lanes.tanh_of[i][first], columns[i]);
  }
  lanes.tanh_known = true;
  solve_ladder_lanes_tanh(lanes, n, kernel);
  for (std::size_t first = 0; first < n; first += w) {
    FinishedLanes<V> done;
    finish_lanes<V>(lanes, done, first);
    D4 stages[w];
    D4 integrators[w];
    D4 stage_tanh[w];
    D4 tanh_of[w];
    to_rows(done.stages, stages);
    to_rows(done.integrators, integrators);
    V columns[4];
    for (int i = 0; i < 4; ++i) columns[i] = lanes::load_lanes<V>(&lanes.stage_tanh[i][first]);
    to_rows(columns, stage_tanh);
    for (int i = 0; i < 4; ++i) columns[i] = lanes::load_lanes<V>(&lanes.tanh_of[i][first]);
    to_rows(columns, tanh_of);
    for (int t = 0; t < 10; ++t) store_narrowed(&taps.taps[t][first], done.taps[t]);
    const std::size_t last = std::min(w, n - first);
    for (std::size_t l = 0; l < last; ++l) {
      LadderFilterState& state = *states[first + l];
      state.last_iterations = lanes.iterations[first + l];
      state.last_residual = lanes.residual[first + l];
      if (done.unconverged[l] != 0.0) count_unconverged(state);
      if (done.runaways[l] != 0.0) {
        state.clamped_values =
            base::saturating_add(state.clamped_values, static_cast<std::uint64_t>(done.runaways[l]));
      }
      store_row(state.stages, stages[l]);
      store_row(state.integrators, integrators[l]);
      store_row(state.stage_tanh, stage_tanh[l]);
      store_row(state.tanh_of, tanh_of[l]);
    }
  }
}

// One sample of the kept ladders: the inputs into the lanes, the solve,
// and the finish's cleaned stages and integrators left in the lanes, its
// counts added to theirs.
template <class V, bool kByValue = std::is_same_v<V, lanes::D2>>
[[gnu::always_inline]] inline void kept_samples(LadderKeptLanes& kept, LadderTapLanes& taps) {
  constexpr std::size_t w = lanes::LaneBits<V>::lanes;
  using F = typename NarrowLanes<V>::type;
  LadderLanes& solve = kept.solve;
  const std::size_t n = kept.count;
  for (std::size_t first = 0; first < n; first += w) {
    F in;
    __builtin_memcpy(&in, &kept.inputs[first], sizeof in);
    // sanitize_signal in binary64: the float's value is exact there, and
    // the bounds are the same numbers.
    const V u = clamp_signal<V, kByValue>(__builtin_convertvector(in, V), false) *
                lanes::load_lanes<V>(&kept.input_gain[first]);
    store_column(&solve.u[first], u);
  }
  solve.tanh_known = true;
  // The lanes past the ladders were zeroed at the load and are left so by
  // every sample (their inputs and coefficients are zeros).
  solve_zeroed_ladder_lanes_tanh(solve, n, kept.kernel);
  const V one = splat_lanes<V>(1.0);
  const V none = splat_lanes<V>(0.0);
  for (std::size_t first = 0; first < n; first += w) {
    FinishedLanes<V> done;
    finish_lanes<V, kByValue>(solve, done, first);
#pragma GCC unroll 10
    for (int i = 0; i < 4; ++i) {
      store_column(&solve.stages[i][first], done.stages[i]);
      store_column(&solve.integrators[i][first], done.integrators[i]);
    }
#pragma GCC unroll 10
    for (int t = 0; t < 10; ++t) store_narrowed(&taps.taps[t][first], done.taps[t]);
    const V unconverged = lanes::load_lanes<V>(&kept.unconverged[first]) + (done.unconverged != 0.0 ? one : none);
    store_column(&kept.unconverged[first], unconverged);
    store_column(&kept.clamped[first], lanes::load_lanes<V>(&kept.clamped[first]) + done.runaways);
  }
}

// The AVX2 and AVX-512F bodies here are flattened, so that the signal
// bounds compiled for their level come inline.
void kept_samples_sse2(LadderKeptLanes& kept, LadderTapLanes& taps) { kept_samples<D2>(kept, taps); }
// Four ladders a vector where the processor has AVX but not AVX2, their
// ranges tested by value as at SSE2.
[[gnu::target("avx"), gnu::flatten]] void kept_samples_avx(LadderKeptLanes& kept, LadderTapLanes& taps) {
  kept_samples<D4, true>(kept, taps);
}
[[gnu::target("avx2"), gnu::flatten]] void kept_samples_avx2(LadderKeptLanes& kept, LadderTapLanes& taps) {
  kept_samples<D4>(kept, taps);
}
[[gnu::target("avx512f"), gnu::flatten]] void kept_samples_avx512(LadderKeptLanes& kept, LadderTapLanes& taps) {
  kept_samples<D8>(kept, taps);
}

void ladder_samples_sse2(LadderFilterState* const* states, const float* inputs, LadderTapLanes& taps,
                         std::size_t n, LadderLanes& lanes, std::uint8_t kernel) {
  ladder_samples_group<D2>(states, inputs, taps, n, lanes, kernel);
}
[[gnu::target("avx2"), gnu::flatten]] void ladder_samples_avx2(LadderFilterState* const* states,
                                                                const float* inputs, LadderTapLanes& taps,
                                                                std::size_t n, LadderLanes& lanes,
                                                                std::uint8_t kernel) {
  ladder_samples_group<D4>(states, inputs, taps, n, lanes, kernel);
}
[[gnu::target("avx512f"), gnu::flatten]] void ladder_samples_avx512(LadderFilterState* const* states,
                                                                     const float* inputs, LadderTapLanes& taps,
                                                                     std::size_t n, LadderLanes& lanes,
                                                                     std::uint8_t kernel) {
  ladder_samples_group<D8>(states, inputs, taps, n, lanes, kernel);
}

}  // namespace

void process_ladder_samples_f32(std::span<LadderFilterState* const> states, std::span<const float> inputs,
                                LadderTapLanes& taps) {
  const std::size_t n = std::min({states.size(), inputs.size(), kLadderTapWidth});
  if (n == 0) return;
  // Every body gives the same bits, so the first ladder's choice serves all.
  const std::uint8_t kernel = states[0]->kernel;
  LadderLanes lanes;
  switch (kernel) {
    case 2:
      ladder_samples_avx512(states.data(), inputs.data(), taps, n, lanes, kernel);
      break;
    case 1:
      ladder_samples_avx2(states.data(), inputs.data(), taps, n, lanes, kernel);
      break;
    default:
      // And the AVX kernel's ladders, whose solve takes its own body.
      ladder_samples_sse2(states.data(), inputs.data(), taps, n, lanes, kernel);
      break;
  }
}

void process_kept_ladder_samples_f32(LadderKeptLanes& lanes, LadderTapLanes& taps) {
  if (lanes.count == 0) return;
  switch (lanes.kernel) {
    case 2:
      kept_samples_avx512(lanes, taps);
      break;
    case 1:
      kept_samples_avx2(lanes, taps);
      break;
    case kLadderAvxKernel:
      kept_samples_avx(lanes, taps);
      break;
    default:
      kept_samples_sse2(lanes, taps);
      break;
  }
}

void process_ladder_samples_f32(std::span<LadderFilterState* const> states, std::span<const float> inputs,
                                std::span<LadderOutputsF32> outputs) {
  const std::size_t count = std::min({states.size(), inputs.size(), outputs.size()});
  LadderTapLanes taps;
  for (std::size_t first = 0; first < count; first += kLadderTapWidth) {
    const std::size_t n = std::min(kLadderTapWidth, count - first);
    process_ladder_samples_f32(states.subspan(first, n), inputs.subspan(first, n), taps);
    for (std::size_t i = 0; i < n; ++i) {
      LadderOutputsF32& out = outputs[first + i];
      for (int t = 0; t < 4; ++t) out.lowpass[t] = taps.taps[t][i];
      for (int t = 0; t < 4; ++t) out.highpass[t] = taps.taps[4 + t][i];
      for (int t = 0; t < 2; ++t) out.bandpass[t] = taps.taps[8 + t][i];
    }
  }
}

void load_ladder_lanes(LadderKeptLanes& lanes, std::span<LadderFilterState* const> states) {
  const std::size_t n = std::min(states.size(), kLadderTapWidth);
  LadderLanes& solve = lanes.solve;
  for (std::size_t l = 0; l < kLadderTapWidth; ++l) {
    const LadderFilterState* state = l < n ? states[l] : nullptr;
    for (int i = 0; i < 4; ++i) {
      solve.integrators[i][l] = state != nullptr ? state->integrators[i] : 0.0;
      solve.stages[i][l] = state != nullptr ? state->stages[i] : 0.0;
      solve.stage_tanh[i][l] = state != nullptr ? state->stage_tanh[i] : 0.0;
      solve.tanh_of[i][l] = state != nullptr ? state->tanh_of[i] : 0.0;
    }
    solve.residual[l] = state != nullptr ? state->last_residual : 0.0;
    solve.iterations[l] = state != nullptr ? state->last_iterations : 0;
    solve.converged[l] = false;
    solve.u[l] = 0.0;
    lanes.unconverged[l] = 0.0;
    lanes.clamped[l] = 0.0;
    lanes.inputs[l] = 0.0f;
    if (state != nullptr) {
      take_ladder_coefficients(lanes, l, *state);
    } else {
      solve.g[l] = 0.0;
      solve.k[l] = 0.0;
      solve.saturation[l] = 0.0;
      lanes.input_gain[l] = 0.0;
    }
  }
  solve.tanh_known = true;
  lanes.count = static_cast<std::uint32_t>(n);
  lanes.kernel = n != 0 ? states[0]->kernel : 0;
}

void take_ladder_coefficients(LadderKeptLanes& lanes, std::size_t lane, const LadderFilterState& state) {
  lanes.solve.g[lane] = state.g;
  lanes.solve.k[lane] = state.feedback;
  lanes.solve.saturation[lane] = static_cast<double>(static_cast<float>(stored_saturation(state)));
  lanes.input_gain[lane] = state.input_gain;
}

void store_ladder_lanes(LadderKeptLanes& lanes, std::span<LadderFilterState* const> states) {
  const std::size_t n = std::min<std::size_t>(states.size(), lanes.count);
  const LadderLanes& solve = lanes.solve;
  for (std::size_t l = 0; l < n; ++l) {
    LadderFilterState& state = *states[l];
    for (int i = 0; i < 4; ++i) {
      state.integrators[i] = solve.integrators[i][l];
      state.stages[i] = solve.stages[i][l];
      state.stage_tanh[i] = solve.stage_tanh[i][l];
      state.tanh_of[i] = solve.tanh_of[i][l];
    }
    state.last_residual = solve.residual[l];
    state.last_iterations = solve.iterations[l];
    // One saturating sum of the counts is the sum of the per-sample ones.
    state.unconverged_samples =
        base::saturating_add(state.unconverged_samples, static_cast<std::uint64_t>(lanes.unconverged[l]));
    state.clamped_values = base::saturating_add(state.clamped_values, static_cast<std::uint64_t>(lanes.clamped[l]));
    lanes.unconverged[l] = 0.0;
    lanes.clamped[l] = 0.0;
  }
}

double interpolate_ladder_slope(const LadderOutputs& outputs, LadderMode mode, double slope) {
  return slope_blend(mode_group(outputs, mode), slope);
}

float interpolate_ladder_slope_f32(const LadderOutputsF32& outputs, LadderMode mode,
                                   float slope) {
  return slope_blend(mode_group(outputs, mode), slope);
}

LadderSlopeTapF32 ladder_slope_tap_f32(float slope) {
  const SlopeTap<float> tap = slope_tap(slope);
  return {static_cast<std::uint8_t>(tap.low), static_cast<std::uint8_t>(tap.high), tap.fraction};
}

float blend_ladder_slope_f32(const LadderOutputsF32& outputs, LadderMode mode, const LadderSlopeTapF32& tap) {
  return slope_blend(mode_group(outputs, mode), SlopeTap<float>{tap.low, tap.high, tap.fraction});
}

}  // namespace velloran::filter
