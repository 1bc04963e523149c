#include "filter-core/ladder_filter.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>

#include "base/saturating.hpp"
#include "dsp-core/cpu/cpu_features.hpp"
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
  return (v[tap.high] - v[tap.low]) * tap.fraction + v[tap.low];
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
  state.kernel = lane_tanh_kernel_for(dsp::effective_cpu_features());
  return state;
}

void update_ladder_filter(LadderFilterState& state, const LadderControls& controls) {
  apply_ladder_update(state, sanitize_ladder_controls(controls, 0.45 * state.sample_rate));
}

void update_ladder_filter_f32(LadderFilterState& state, const LadderControlsF32& controls) {
  const float limit = static_cast<float>(0.45 * state.sample_rate);
  apply_ladder_update(state, sanitize_ladder_controls(controls, limit));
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

// What the finish of each sample of a group leaves, term by term, for the
// states and outputs to take.
struct FinishedLanes {
  alignas(64) double stages[4][LadderLanes::kWidth];
  alignas(64) double integrators[4][LadderLanes::kWidth];
  alignas(64) float taps[10][LadderLanes::kWidth];
  // Per ladder: 1 where it missed the tolerance, and how many stages ran
  // away.
  alignas(64) double unconverged[LadderLanes::kWidth];
  alignas(64) double runaways[LadderLanes::kWidth];
};

// By a vector operation: lanes set one by one get kept apart as scalars,
// and everything they meet with them.
template <class V>
[[gnu::always_inline]] inline V splat_lanes(double c) {
  return V{} + c;
}

// |v| for comparisons (a NaN stays a NaN, -0 may stay -0).
template <class V>
[[gnu::always_inline]] inline V magnitude(V v) {
  return v < 0.0 ? -v : v;
}

// |v| by its bits: a magnitude's bits order as its value, with infinity
// and NaN above every finite one, so that one unsigned comparison tests a
// range. (GCC splits combined comparison results into lanes at AVX-512F,
// so every choice below is one comparison.)
template <class V>
[[gnu::always_inline]] inline lanes::Bits<V> magnitude_bits(V v) {
  return lanes::to_bits(v) & (lanes::Bits<V>{} + 0x7fffffffffffffffull);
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

// sanitize_signal in lanes, and with `flush` the stored stage rule (tiny
// values to 0): each lane gives the bits the scalar rule gives.
template <class V>
[[gnu::always_inline]] inline V clamp_signal(V v, bool flush) {
  V r = v < -1e6 ? splat_lanes<V>(-1e6) : v;
  r = v > 1e6 ? splat_lanes<V>(1e6) : r;
  // Kept when finite and, flushing, at least 1e-30 in magnitude.
  const std::uint64_t low = flush ? kTinyBits : 0;
  return magnitude_bits(v) - low <= kLargestBits - low ? r : splat_lanes<V>(0.0);
}

template <class V>
[[gnu::always_inline]] inline void finish_lanes(const LadderLanes& in, FinishedLanes& out, std::size_t first) {
  const V one = splat_lanes<V>(1.0);
  const V none = splat_lanes<V>(0.0);
  V s[4];
  V y[4];
  for (int i = 0; i < 4; ++i) {
    s[i] = lanes::load_lanes<V>(&in.integrators[i][first]);
    y[i] = lanes::load_lanes<V>(&in.stages[i][first]);
  }
  // max_integrator: std::max from 0 passes over a NaN.
  V m = none;
  for (int i = 0; i < 4; ++i) {
    const V a = magnitude(s[i]);
    m = m < a ? a : m;
  }
  const V tolerance = (m + 1.0) * 1e-10;
  const V residual = lanes::load_lanes<V>(&in.residual[first]);
  // Not finite, or past the tolerance: nonzero. Counted as doubles, small
  // whole numbers, exact.
  const V missed = (magnitude_bits(residual) > kLargestBits ? one : none) + (residual > tolerance ? one : none);
  V runaways = none;
  V clean[4];
  for (int i = 0; i < 4; ++i) {
    const V c = 2.0 * y[i] - s[i];
    const lanes::Bits<V> by = magnitude_bits(y[i]);
    const lanes::Bits<V> bc = magnitude_bits(c);
    const lanes::Bits<V> larger = by > bc ? by : bc;
    runaways += larger > kMillionBits ? one : none;
    clean[i] = clamp_signal(y[i], true);
    const V integrator = clamp_signal(c, true);
    __builtin_memcpy(&out.stages[i][first], &clean[i], sizeof(V));
    __builtin_memcpy(&out.integrators[i][first], &integrator, sizeof(V));
  }
  __builtin_memcpy(&out.unconverged[first], &missed, sizeof(V));
  __builtin_memcpy(&out.runaways[first], &runaways, sizeof(V));
  // ladder_outputs from the clean stages, its statements in its order.
  const V x = lanes::load_lanes<V>(&in.u[first]) - lanes::load_lanes<V>(&in.k[first]) * clean[3];
  const V* yc = clean;
  V taps[10];
  for (int i = 0; i < 4; ++i) taps[i] = yc[i];
  taps[4] = x - yc[0];
  taps[5] = (x - 2.0 * yc[0]) + yc[1];
  taps[6] = 3.0 * yc[1] + (x - 3.0 * yc[0]) - yc[2];
  taps[7] = 6.0 * yc[1] + (x - 4.0 * yc[0]) - 4.0 * yc[2] + yc[3];
  taps[8] = 2.0 * (yc[0] - yc[1]);
  taps[9] = 4.0 * ((yc[1] - 2.0 * yc[2]) + yc[3]);
  for (int t = 4; t < 10; ++t) taps[t] = clamp_signal(taps[t], false);
  using F = typename NarrowLanes<V>::type;
  for (int t = 0; t < 10; ++t) {
    const F narrow = __builtin_convertvector(taps[t], F);
    __builtin_memcpy(&out.taps[t][first], &narrow, sizeof(F));
  }
}

void finish_lanes_sse2(const LadderLanes& in, FinishedLanes& out, std::size_t count) {
  for (std::size_t first = 0; first < count; first += 2) finish_lanes<lanes::D2>(in, out, first);
}
[[gnu::target("avx2")]] void finish_lanes_avx2(const LadderLanes& in, FinishedLanes& out, std::size_t count) {
  for (std::size_t first = 0; first < count; first += 4) finish_lanes<lanes::D4>(in, out, first);
}
[[gnu::target("avx512f")]] void finish_lanes_avx512(const LadderLanes& in, FinishedLanes& out, std::size_t count) {
  for (std::size_t first = 0; first < count; first += 8) finish_lanes<lanes::D8>(in, out, first);
}

}  // namespace

void process_ladder_samples_f32(std::span<LadderFilterState* const> states, std::span<const float> inputs,
                                std::span<LadderOutputsF32> outputs) {
  const std::size_t count = std::min({states.size(), inputs.size(), outputs.size()});
  constexpr std::size_t kGroup = LadderLanes::kWidth;
  // Filled straight from the states, so that the solve and the finish take
  // their lanes as they lie.
  LadderLanes lanes;
  FinishedLanes finished;
  for (std::size_t first = 0; first < count; first += kGroup) {
    const std::size_t n = std::min(kGroup, count - first);
    for (std::size_t i = 0; i < n; ++i) {
      const LadderFilterState& state = *states[first + i];
      const LadderSolveInput in = prepare_sample_f32(state, inputs[first + i]);
      for (int s = 0; s < 4; ++s) {
        lanes.integrators[s][i] = in.integrators[s];
        lanes.stages[s][i] = state.stages[s];
        lanes.stage_tanh[s][i] = state.stage_tanh[s];
        lanes.tanh_of[s][i] = state.tanh_of[s];
      }
      lanes.g[i] = in.g;
      lanes.k[i] = in.k;
      lanes.saturation[i] = in.saturation;
      lanes.u[i] = in.u;
    }
    // Every body gives the same bits, so the first ladder's choice serves all.
    const std::uint8_t kernel = states[first]->kernel;
    lanes.tanh_known = true;
    solve_ladder_lanes_tanh(lanes, n, kernel);
    switch (kernel) {
      case 2:
        finish_lanes_avx512(lanes, finished, n);
        break;
      case 1:
        finish_lanes_avx2(lanes, finished, n);
        break;
      default:
        finish_lanes_sse2(lanes, finished, n);
        break;
    }
    for (std::size_t i = 0; i < n; ++i) {
      LadderFilterState& state = *states[first + i];
      state.last_iterations = lanes.iterations[i];
      state.last_residual = lanes.residual[i];
      if (finished.unconverged[i] != 0.0) count_unconverged(state);
      if (finished.runaways[i] != 0.0) {
        state.clamped_values =
            base::saturating_add(state.clamped_values, static_cast<std::uint64_t>(finished.runaways[i]));
      }
      for (int s = 0; s < 4; ++s) {
        state.stages[s] = finished.stages[s][i];
        state.integrators[s] = finished.integrators[s][i];
        state.stage_tanh[s] = lanes.stage_tanh[s][i];
        state.tanh_of[s] = lanes.tanh_of[s][i];
      }
      LadderOutputsF32& out = outputs[first + i];
      for (int t = 0; t < 4; ++t) out.lowpass[t] = finished.taps[t][i];
      for (int t = 0; t < 4; ++t) out.highpass[t] = finished.taps[4 + t][i];
      for (int t = 0; t < 2; ++t) out.bandpass[t] = finished.taps[8 + t][i];
    }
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
