// Runs of samples of the modal piano. The oscillators are complex rotations
// with a first-order length correction, so no sine is evaluated per sample;
// only the hammer-noise window calls sin and pow while the burst runs.
//
// A run steps every mode lane for each of its samples first, keeping each
// sample's per-mode contributions, then sums them per sample in mode order,
// the samples of the run side by side. The hammer noise, the tone filters
// and the end of the note then follow sample by sample, so every sample has
// the bits it would have rendered alone.

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "synth-core/synth/instruments/piano/modal_model.hpp"

namespace velloran::synth {
namespace {

constexpr std::size_t kLanes = kPianoModeLanes;
constexpr std::size_t kRun = kModalRunFrames;

inline __attribute__((always_inline)) void rotate(double& s, double& c, double step_sin, double step_cos) {
  const double s1 = s * step_cos + c * step_sin;
  const double c1 = c * step_cos - s * step_sin;
  const double n = (3.0 - (s1 * s1 + c1 * c1)) * 0.5;
  s = s1 * n;
  c = c1 * n;
}

// The oscillator phases after a run. They are written back into the model
// only for the modes below its count (the others keep their phases), and
// only once the run is known to have played to its end.
struct Phases {
  alignas(64) std::array<double, kLanes> s1;
  alignas(64) std::array<double, kLanes> c1;
  alignas(64) std::array<double, kLanes> s2;
  alignas(64) std::array<double, kLanes> c2;
};

// Per sample of a run: the mode sums of both channels, and whether any mode
// is still above the silence floor (the same as its loudest mode's peak
// being above it: the peak is a maximum, whose order does not matter).
struct RunSums {
  alignas(64) std::array<float, kRun> left;
  alignas(64) std::array<float, kRun> right;
  std::array<bool, kRun> audible;
  // The run's phases are already in the model (every sample was audible, so
  // the note cannot have ended inside the run).
  bool phases_kept;
};

using Lanes8 = float __attribute__((vector_size(32)));
using Index8 = int __attribute__((vector_size(32)));
using Doubles8 = double __attribute__((vector_size(64)));

// Rows of eight become columns: three rounds that each swap the off-diagonal
// blocks of half the size. Moves only, so every level gives the same bits.
inline __attribute__((always_inline)) void transpose8(Lanes8 (&r)[8]) {
  for (int j : {0, 1, 2, 3}) {
    const Lanes8 a = r[j];
    const Lanes8 b = r[j + 4];
    r[j] = __builtin_shufflevector(a, b, 0, 1, 2, 3, 8, 9, 10, 11);
    r[j + 4] = __builtin_shufflevector(a, b, 4, 5, 6, 7, 12, 13, 14, 15);
  }
  for (int j : {0, 1, 4, 5}) {
    const Lanes8 a = r[j];
    const Lanes8 b = r[j + 2];
    r[j] = __builtin_shufflevector(a, b, 0, 1, 8, 9, 4, 5, 12, 13);
    r[j + 2] = __builtin_shufflevector(a, b, 2, 3, 10, 11, 6, 7, 14, 15);
  }
  for (int j : {0, 2, 4, 6}) {
    const Lanes8 a = r[j];
    const Lanes8 b = r[j + 1];
    r[j] = __builtin_shufflevector(a, b, 0, 8, 2, 10, 4, 12, 6, 14);
    r[j + 1] = __builtin_shufflevector(a, b, 1, 9, 3, 11, 5, 13, 7, 15);
  }
}

// Sixteen samples to a run; mode lanes 0..15 and 16..23.
static_assert(kRun == 16 && kLanes == 24);

// Sums each row (a sample's contributions) in lane (mode) order, eight
// samples per vector: the rows are turned into columns eight by eight.
inline __attribute__((always_inline)) void sum_rows(const float (&c)[kRun][kLanes], float* out) {
  for (std::size_t h = 0; h < kRun; h += 8) {
    Lanes8 sum = {};
    for (std::size_t g = 0; g < kLanes; g += 8) {
      Lanes8 t[8];
      for (std::size_t j = 0; j < 8; ++j) __builtin_memcpy(&t[j], &c[h + j][g], sizeof(Lanes8));
      transpose8(t);
      for (std::size_t j = 0; j < 8; ++j) sum += t[j];
    }
    __builtin_memcpy(out + h, &sum, sizeof(Lanes8));
  }
}

inline __attribute__((always_inline)) void rotate8(Doubles8& s, Doubles8& c, const Doubles8& step_sin,
                                                   const Doubles8& step_cos) {
  const Doubles8 s1 = s * step_cos + c * step_sin;
  const Doubles8 c1 = c * step_cos - s * step_sin;
  const Doubles8 n = (3.0 - (s1 * s1 + c1 * c1)) * 0.5;
  s = s1 * n;
  c = c1 * n;
}

// Vectors pass by reference only: by value they would take a different
// calling convention in each level's clone.
template <typename V>
inline __attribute__((always_inline)) void load8(V& v, const auto* p) {
  __builtin_memcpy(&v, p, sizeof v);
}

template <typename V>
inline __attribute__((always_inline)) void store8(auto* p, const V& v) {
  __builtin_memcpy(p, &v, sizeof v);
}

constexpr std::size_t kGroups = kLanes / 8;

using Lanes16 = float __attribute__((vector_size(64)));
using Index16 = int __attribute__((vector_size(64)));

// The lanes' state through a run: the phases eight lanes to a vector, the
// amplitudes of lanes 0..15 in vectors of sixteen and of lanes 16..23 in
// vectors of eight.
struct LaneState {
  Doubles8 s1[kGroups], c1[kGroups], s2[kGroups], c2[kGroups];
  Lanes16 fast_low, slow_low, envelope_low;
  Lanes8 fast_high, slow_high, envelope_high;
};

inline __attribute__((always_inline)) void load_lanes(const ModalPianoModel& m, LaneState& st) {
  for (std::size_t g = 0; g < kGroups; ++g) {
    load8(st.s1[g], &m.osc1_sin[8 * g]);
    load8(st.c1[g], &m.osc1_cos[8 * g]);
    load8(st.s2[g], &m.osc2_sin[8 * g]);
    load8(st.c2[g], &m.osc2_cos[8 * g]);
  }
  load8(st.fast_low, &m.fast_amplitude[0]);
  load8(st.slow_low, &m.slow_amplitude[0]);
  load8(st.envelope_low, &m.envelope[0]);
  load8(st.fast_high, &m.fast_amplitude[16]);
  load8(st.slow_high, &m.slow_amplitude[16]);
  load8(st.envelope_high, &m.envelope[16]);
}

// The amplitude side of one sample for as many lanes as F holds, from the
// lane the pointers point at.
template <bool kEachSample, typename F, typename I>
inline __attribute__((always_inline)) void step_amplitudes(F& fast, F& slow, F& envelope, I& any, const F& x1,
                                                           const F& x2, const float* fast_decay,
                                                           const float* slow_decay, float attack, float* left,
                                                           float* right) {
  F fd, sd;
  load8(fd, fast_decay);
  load8(sd, slow_decay);
  fast *= fd;
  slow *= sd;
  const F a = fast + slow;
  envelope += (a - envelope) * attack;
  const F l = (0.64f * x1 + 0.36f * x2) * envelope;
  const F r = (0.36f * x1 + 0.64f * x2) * envelope;
  store8(left, l);
  store8(right, r);
  if constexpr (kEachSample) {
    const F fa = reinterpret_cast<F>(reinterpret_cast<I>(a) & 0x7fffffff);
    const F fe = reinterpret_cast<F>(reinterpret_cast<I>(envelope) & 0x7fffffff);
    const F peak = fa < fe ? fe : fa;
    any |= peak >= 1e-5f;
  }
}

inline __attribute__((always_inline)) bool any_lane(const Index8& lanes) {
  Index8 v = lanes;
  v |= __builtin_shufflevector(v, v, 4, 5, 6, 7, 0, 1, 2, 3);
  v |= __builtin_shufflevector(v, v, 2, 3, 0, 1, 6, 7, 4, 5);
  v |= __builtin_shufflevector(v, v, 1, 0, 3, 2, 5, 4, 7, 6);
  return v[0] != 0;
}

// `steps` samples of every lane: the vector operations are those of the
// scalar step, lane by lane. With `kEachSample`, each sample's silence test
// (std::max(|a|, |envelope|) >= 1e-5 in some lane) is written to `audible`.
template <bool kEachSample>
inline __attribute__((always_inline)) void step_lanes(const ModalPianoModel& m, std::size_t steps, LaneState& st,
                                                      float (&left)[kRun][kLanes], float (&right)[kRun][kLanes],
                                                      bool* audible) {
  const float* fast_decay = m.releasing ? m.release_decay.data() : m.fast_decay.data();
  const float* slow_decay = m.releasing ? m.release_decay.data() : m.slow_decay.data();
  const float attack = m.attack_coefficient;
  for (std::size_t k = 0; k < steps; ++k) {
    Lanes8 x1[kGroups], x2[kGroups];
    for (std::size_t g = 0; g < kGroups; ++g) {
      x1[g] = __builtin_convertvector(st.s1[g], Lanes8);
      x2[g] = __builtin_convertvector(st.s2[g], Lanes8);
      Doubles8 ss1, sc1, ss2, sc2;
      load8(ss1, &m.osc1_step_sin[8 * g]);
      load8(sc1, &m.osc1_step_cos[8 * g]);
      load8(ss2, &m.osc2_step_sin[8 * g]);
      load8(sc2, &m.osc2_step_cos[8 * g]);
      rotate8(st.s1[g], st.c1[g], ss1, sc1);
      rotate8(st.s2[g], st.c2[g], ss2, sc2);
    }
    const Lanes16 x1_low = __builtin_shufflevector(x1[0], x1[1], 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const Lanes16 x2_low = __builtin_shufflevector(x2[0], x2[1], 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    Index16 any_low = {};
    Index8 any_high = {};
    step_amplitudes<kEachSample>(st.fast_low, st.slow_low, st.envelope_low, any_low, x1_low, x2_low, fast_decay,
                                 slow_decay, attack, &left[k][0], &right[k][0]);
    step_amplitudes<kEachSample>(st.fast_high, st.slow_high, st.envelope_high, any_high, x1[2], x2[2],
                                 fast_decay + 16, slow_decay + 16, attack, &left[k][16], &right[k][16]);
    if constexpr (kEachSample) {
      any_high |= __builtin_shufflevector(any_low, any_low, 0, 1, 2, 3, 4, 5, 6, 7);
      any_high |= __builtin_shufflevector(any_low, any_low, 8, 9, 10, 11, 12, 13, 14, 15);
      audible[k] = any_lane(any_high);
    }
  }
}

// Whether every sample of the run just stepped passes the silence test: true
// if some lane's a = fast + slow is at least 1e-5 after the run, and that
// lane started with non-negative amplitudes and has decays in [0, 1]. Then
// both amplitudes only fell (a product with a factor in [0, 1], rounded, is
// no larger), so a, and with it std::max(|a|, |envelope|), was at least 1e-5
// at every sample. The model's arrays still hold the run's starting state.
inline __attribute__((always_inline)) bool stayed_audible(const ModalPianoModel& m, const LaneState& st) {
  const float* fast_decay = m.releasing ? m.release_decay.data() : m.fast_decay.data();
  const float* slow_decay = m.releasing ? m.release_decay.data() : m.slow_decay.data();
  alignas(64) float last[kLanes];
  store8(&last[0], st.fast_low + st.slow_low);
  store8(&last[16], st.fast_high + st.slow_high);
  Index8 some = {};
  for (std::size_t g = 0; g < kGroups; ++g) {
    Lanes8 f0, s0, fd, sd, a;
    load8(a, &last[8 * g]);
    load8(f0, &m.fast_amplitude[8 * g]);
    load8(s0, &m.slow_amplitude[8 * g]);
    load8(fd, fast_decay + 8 * g);
    load8(sd, slow_decay + 8 * g);
    const Index8 falling = (f0 >= 0.0f) & (s0 >= 0.0f) & (fd >= 0.0f) & (fd <= 1.0f) & (sd >= 0.0f) & (sd <= 1.0f);
    some |= falling & (a >= 1e-5f);
  }
  return any_lane(some);
}

// Element-wise over the mode lanes, then per-sample sums in mode order. The
// same body is compiled once per kernel level; with no contraction, only
// element-wise IEEE operations and the sums' order fixed, every level gives
// the same bits. Lanes at and above the mode count hold zero amplitudes, so
// their contributions are exact zeros that leave the sums and the silence
// test as they are (a sum that starts at +0 is never -0).
//
// A sounding note has a mode above the floor all through the run, and the
// per-sample test is only needed once no mode is: the first pass tells which
// case this run is, and only the second runs the test sample by sample, from
// the same starting state (the model's arrays are written after the run).
inline __attribute__((always_inline)) void step_run(ModalPianoModel& m, std::size_t steps, Phases& p,
                                                    RunSums& sums) {
  LaneState st;
  load_lanes(m, st);
  alignas(64) float left[kRun][kLanes];
  alignas(64) float right[kRun][kLanes];
  step_lanes<false>(m, steps, st, left, right, nullptr);
  sums.phases_kept = stayed_audible(m, st);
  if (sums.phases_kept) {
    sums.audible.fill(true);
    // Only the modes below the count take their new phases.
    using Wide8 = long long __attribute__((vector_size(64)));
    const auto count = static_cast<long long>(m.mode_count);
    for (std::size_t g = 0; g < kGroups; ++g) {
      const Wide8 lane = Wide8{0, 1, 2, 3, 4, 5, 6, 7} + static_cast<long long>(8 * g);
      const Wide8 live = lane < count;
      Doubles8 old;
      load8(old, &m.osc1_sin[8 * g]);
      store8(&m.osc1_sin[8 * g], live ? st.s1[g] : old);
      load8(old, &m.osc1_cos[8 * g]);
      store8(&m.osc1_cos[8 * g], live ? st.c1[g] : old);
      load8(old, &m.osc2_sin[8 * g]);
      store8(&m.osc2_sin[8 * g], live ? st.s2[g] : old);
      load8(old, &m.osc2_cos[8 * g]);
      store8(&m.osc2_cos[8 * g], live ? st.c2[g] : old);
    }
  } else {
    load_lanes(m, st);
    step_lanes<true>(m, steps, st, left, right, sums.audible.data());
    for (std::size_t g = 0; g < kGroups; ++g) {
      store8(&p.s1[8 * g], st.s1[g]);
      store8(&p.c1[8 * g], st.c1[g]);
      store8(&p.s2[8 * g], st.s2[g]);
      store8(&p.c2[8 * g], st.c2[g]);
    }
  }
  store8(&m.fast_amplitude[0], st.fast_low);
  store8(&m.slow_amplitude[0], st.slow_low);
  store8(&m.envelope[0], st.envelope_low);
  store8(&m.fast_amplitude[16], st.fast_high);
  store8(&m.slow_amplitude[16], st.slow_high);
  store8(&m.envelope[16], st.envelope_high);
  // The rows past a short run only fill lanes nobody reads.
  for (std::size_t k = steps; k < kRun; ++k) {
    std::fill(std::begin(left[k]), std::end(left[k]), 0.0f);
    std::fill(std::begin(right[k]), std::end(right[k]), 0.0f);
  }
  sum_rows(left, sums.left.data());
  sum_rows(right, sums.right.data());
}

void step_run_sse2(ModalPianoModel& m, std::size_t steps, Phases& p, RunSums& sums) { step_run(m, steps, p, sums); }
__attribute__((target("avx2"))) void step_run_avx2(ModalPianoModel& m, std::size_t steps, Phases& p,
                                                   RunSums& sums) {
  step_run(m, steps, p, sums);
}
__attribute__((target("avx512f"))) void step_run_avx512(ModalPianoModel& m, std::size_t steps, Phases& p,
                                                        RunSums& sums) {
  step_run(m, steps, p, sums);
}

void keep_phases(ModalPianoModel& m, const Phases& p) {
  for (std::size_t i = 0; i < m.mode_count; ++i) {
    m.osc1_sin[i] = p.s1[i];
    m.osc1_cos[i] = p.c1[i];
    m.osc2_sin[i] = p.s2[i];
    m.osc2_cos[i] = p.c2[i];
  }
}

// The phases of a run that ended early: the first `steps` rotations again,
// from the phases the run started with.
void advance_phases(ModalPianoModel& m, std::uint32_t count, std::size_t steps) {
  for (std::size_t k = 0; k < steps; ++k) {
    for (std::size_t i = 0; i < count; ++i) {
      rotate(m.osc1_sin[i], m.osc1_cos[i], m.osc1_step_sin[i], m.osc1_step_cos[i]);
      rotate(m.osc2_sin[i], m.osc2_cos[i], m.osc2_step_sin[i], m.osc2_step_cos[i]);
    }
  }
}

// The rest of one sample after its mode sums; false once the model has
// fallen silent and been reset (the sample is then (0, 0)).
bool finish_sample(ModalPianoModel& m, float left_sum, float right_sum, bool any_mode_audible, ModalSample& out) {
  const bool audible = m.mode_count > 0 && any_mode_audible;

  float noise = 0.0f;
  bool burst = false;
  if (m.noise_position < m.noise_length) {
    m.noise_seed = m.noise_seed * 1664525u + 1013904223u;
    const float white = static_cast<float>(m.noise_seed >> 8) / 8388607.5f - 1.0f;
    m.noise_low1 += (white - m.noise_low1) * m.noise_low_coefficient;
    m.noise_low2 += (m.noise_low1 - m.noise_low2) * m.noise_low_coefficient;
    m.noise_slow += (m.noise_low2 - m.noise_slow) * m.noise_slow_coefficient;
    const float band = m.noise_low2 - m.noise_slow;
    const float phase = (static_cast<float>(m.noise_position) + 0.5f) / static_cast<float>(m.noise_length);
    const float window = std::pow(std::max(std::sin(phase * std::numbers::pi_v<float>), 0.0f), 1.6f);
    noise = (0.14f + 0.16f * m.parameters.hammer_hardness) * window * band * m.loudness;
    m.noise_position += 1;
    burst = m.noise_position < m.noise_length;
  }

  m.tone_left += (left_sum - m.tone_left) * m.tone_coefficient;
  m.tone_right += (right_sum - m.tone_right) * m.tone_coefficient;

  if (audible || burst || std::fabs(m.tone_left) >= 1e-5f || std::fabs(m.tone_right) >= 1e-5f) {
    out = {(m.tone_left * 0.58f + noise) * m.pan_left, (m.tone_right * 0.58f + noise) * m.pan_right};
    return true;
  }
  reset_modal_model(m);
  out = {};
  return false;
}

}  // namespace

std::uint8_t modal_kernel_for(const dsp::CpuFeatures& features) {
  if (features.avx512f) return 2;
  return features.avx2 ? 1 : 0;
}

std::size_t render_modal_run(ModalPianoModel& m, float* left, float* right, std::size_t frames) {
  if (!m.active) return 0;
  const std::size_t steps = std::min(frames, kRun);
  const std::uint32_t count = m.mode_count;
  RunSums sums;
  Phases phases;
  if (count > 0) {
    switch (m.kernel) {
      case 2:
        step_run_avx512(m, steps, phases, sums);
        break;
      case 1:
        step_run_avx2(m, steps, phases, sums);
        break;
      default:
        step_run_sse2(m, steps, phases, sums);
        break;
    }
  } else {
    // No mode sounds: the sums are those of an empty loop.
    sums.left.fill(0.0f);
    sums.right.fill(0.0f);
    sums.audible.fill(false);
    sums.phases_kept = false;
  }
  if (m.noise_position < m.noise_length) {
    for (std::size_t k = 0; k < steps; ++k) {
      ModalSample s;
      if (!finish_sample(m, sums.left[k], sums.right[k], sums.audible[k], s)) {
        // The reset cleared the amplitudes that the rest of the run stepped;
        // the phases are those after this sample.
        advance_phases(m, count, k + 1);
        left[k] = 0.0f;
        right[k] = 0.0f;
        return k + 1;
      }
      left[k] = s.left;
      right[k] = s.right;
    }
  } else {
    // No hammer noise in this run: finish_sample without its burst, the
    // tone filters held in registers (the output may alias the model).
    const float tone_coefficient = m.tone_coefficient;
    const float pan_left = m.pan_left;
    const float pan_right = m.pan_right;
    const bool has_modes = count > 0;
    const float noise = 0.0f;
    float tone_left = m.tone_left;
    float tone_right = m.tone_right;
    for (std::size_t k = 0; k < steps; ++k) {
      tone_left += (sums.left[k] - tone_left) * tone_coefficient;
      tone_right += (sums.right[k] - tone_right) * tone_coefficient;
      if ((has_modes && sums.audible[k]) || std::fabs(tone_left) >= 1e-5f || std::fabs(tone_right) >= 1e-5f) {
        left[k] = (tone_left * 0.58f + noise) * pan_left;
        right[k] = (tone_right * 0.58f + noise) * pan_right;
        continue;
      }
      reset_modal_model(m);
      advance_phases(m, count, k + 1);
      left[k] = 0.0f;
      right[k] = 0.0f;
      return k + 1;
    }
    m.tone_left = tone_left;
    m.tone_right = tone_right;
  }
  if (count > 0 && !sums.phases_kept) keep_phases(m, phases);
  return steps;
}

ModalSample render_modal_sample(ModalPianoModel& m) {
  ModalSample s;
  if (render_modal_run(m, &s.left, &s.right, 1) == 0) return {};
  return s;
}

}  // namespace velloran::synth
