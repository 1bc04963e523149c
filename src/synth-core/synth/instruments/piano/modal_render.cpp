// Runs of samples of the modal piano. The oscillators are complex phases
// turned by stored powers of their steps (see kPianoPhaseBlock), so no sine
// is evaluated per sample; only the hammer-noise window calls sin and pow
// while the burst runs.
//
// A run steps every mode for each of its samples first, keeping each
// sample's per-mode contributions, then sums them per sample in mode order,
// the samples of the run side by side. The hammer noise, the tone filters
// and the end of the note then follow sample by sample, so every sample has
// the bits it would have rendered alone.

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <type_traits>

#include "synth-core/synth/instruments/piano/modal_model.hpp"
#include "synth-core/synth/modular/nodes/lockstep_lanes.hpp"

namespace velloran::synth {
namespace {

constexpr std::size_t kLanes = kPianoModeLanes;
constexpr std::size_t kRun = kModalRunFrames;

constexpr std::size_t kBlock = kPianoPhaseBlock;

// Halves x, which is near 2: one less in its exponent field is exactly
// x * 0.5 for every normal x above 2^-1021, and takes an integer lane
// operation in place of a multiplication, the pipe the mode loop is bound
// by.
template <typename D>
inline __attribute__((always_inline)) void halve(D& x) {
  if constexpr (std::is_same_v<D, double>) {
    x = std::bit_cast<double>(std::bit_cast<std::uint64_t>(x) - (std::uint64_t{1} << 52));
  } else {
    // A comparison's lanes are integers of the lanes' width.
    using Bits = decltype(x < x);
    x = reinterpret_cast<D>(reinterpret_cast<Bits>(x) - (std::int64_t{1} << 52));
  }
}

// A phase turned by a power of its step, with a first-order length
// correction; the same operations on a double and on each lane of a vector.
// Both parts of the phase stay within about 1e-15 of a unit length, so the
// correction's 3 - |phase|^2 is near 2 and halve halves it exactly.
template <typename D>
inline __attribute__((always_inline)) void turn(D& s, D& c, const D& power_sin, const D& power_cos) {
  const D s1 = s * power_cos + c * power_sin;
  const D c1 = c * power_cos - s * power_sin;
  D n = 3.0 - (s1 * s1 + c1 * c1);
  halve(n);
  s = s1 * n;
  c = c1 * n;
}

// The sine of a sample into a block: the block's first phase turned by the
// power of its offset, without the length correction. At offset 0 it is the
// phase's own sine (which only the sign of a zero could tell from the
// product with the identity, and no output sum shows that sign: each starts
// at +0).
template <typename D>
inline __attribute__((always_inline)) void sine_at(D& sine, const D& s, const D& c, const D& power_sin,
                                                   const D& power_cos) {
  sine = s * power_cos + c * power_sin;
}

// The oscillator phases after a run, in the model's lane order. They are
// written back into the model only for the modes below its count (the others
// keep their phases), and only once the run is known to have played to its
// end.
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
  // Every sample of the run was audible, so the note cannot end inside it.
  bool stayed_audible;
  // The kernel has also written the run's output and stepped the tone
  // filters: only the phases are left to keep.
  bool finished;
  // A finished run of a model whose modes all sound: the kernel has kept
  // the phases too, and only the phase offset moves on.
  bool phases_kept;
};

// Where one model's run of a group goes.
struct ModalRunOutput {
  Phases* phases;
  RunSums* sums;
  float* left;
  float* right;
};

using Lanes2 = float __attribute__((vector_size(8)));
using Lanes4 = float __attribute__((vector_size(16)));
using Index4 = int __attribute__((vector_size(16)));
using Lanes8 = float __attribute__((vector_size(32)));
using Index8 = int __attribute__((vector_size(32)));
using Lanes16 = float __attribute__((vector_size(64)));
using Index16 = int __attribute__((vector_size(64)));
using Doubles2 = double __attribute__((vector_size(16)));
using Doubles4 = double __attribute__((vector_size(32)));
using Doubles8 = double __attribute__((vector_size(64)));

// The twenty modes in lanes: modes 0..15 of each oscillator fill two vectors
// of eight doubles and one of sixteen floats; modes 16..19 of both
// oscillators share one vector of eight doubles (the first oscillator's four
// below the second's), and their amplitudes one vector of eight floats (fast
// below slow). Lanes 20..23 of the model's arrays are never stepped: they
// stay inert, and every contribution they would give is an exact zero.
constexpr std::size_t kLow = 16;
constexpr std::size_t kHigh = kPianoModes - kLow;
static_assert(kHigh == 4 && kLanes >= kPianoModes && kLanes % 8 == 0);
static_assert(kRun % 8 == 0);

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

// Each sample's contributions in one row: modes 0..15 of the left channel,
// of the right, then modes 16..19 of the left channel below those of the
// right. One row per sample, as long as a row of oscillator outputs, so that
// a pass over the samples moves a single row index.
constexpr std::size_t kLeftAt = 0;
constexpr std::size_t kRightAt = kLow;
constexpr std::size_t kHighAt = 2 * kLow;
constexpr std::size_t kContributions = 2 * kPianoModes;
struct Contributions {
  alignas(64) float row[kRun][kContributions];
};

// Two runs of four floats side by side.
inline __attribute__((always_inline)) void load_pair(Lanes8& v, const float* low, const float* high) {
  Lanes4 a, b;
  load8(a, low);
  load8(b, high);
  v = __builtin_shufflevector(a, b, 0, 1, 2, 3, 4, 5, 6, 7);
}

// Floats 0..7 from eight rows as columns. Each vector is first loaded as
// one row's four floats below those of the row four further on, so that a
// 4x4 transpose inside each 128-bit half finishes it: no shuffle has to
// cross the halves. Moves only, so every level gives the same bits.
inline __attribute__((always_inline)) void load_columns(Lanes8 (&t)[8], const float* const (&rows)[8]) {
  for (std::size_t half = 0; half < 2; ++half) {
    Lanes8 a[4];
#pragma GCC unroll 4
    for (std::size_t j = 0; j < 4; ++j) load_pair(a[j], rows[j] + 4 * half, rows[j + 4] + 4 * half);
    lanes::transpose4_in_halves(a, &t[4 * half]);
  }
}

template <std::size_t N>
inline __attribute__((always_inline)) void load_columns(Lanes8 (&t)[8], const float (*rows)[N], std::size_t g) {
  const float* const at[8] = {&rows[0][g], &rows[1][g], &rows[2][g], &rows[3][g],
                              &rows[4][g], &rows[5][g], &rows[6][g], &rows[7][g]};
  load_columns(t, at);
}

// The same columns from whole rows of eight and a full 8 x 8 transpose,
// moves only. The AVX-512F clone sums faster this way; the SSE2 and AVX2
// clones are slower with it than with half rows.
template <std::size_t N>
inline __attribute__((always_inline)) void load_whole_columns(Lanes8 (&t)[8], const float (*rows)[N],
                                                              std::size_t g) {
  for (std::size_t j = 0; j < 8; ++j) load8(t[j], &rows[j][g]);
  lanes::transpose8(t);
}

// How a clone turns the rows into columns for the sums.
enum class Columns {
  half_rows,   // load_columns
  whole_rows,  // load_whole_columns
  quarters,    // load_quarter_columns, four samples at a time
};

template <Columns kColumns, std::size_t N>
inline __attribute__((always_inline)) void load_block_columns(Lanes8 (&t)[8], const float (*rows)[N],
                                                              std::size_t g) {
  if constexpr (kColumns == Columns::whole_rows) {
    load_whole_columns(t, rows, g);
  } else {
    load_columns(t, rows, g);
  }
}

// load_quarter_columns takes floats g..g+3 of four rows as columns: a 4 x 4
// transpose in vectors of 16 bytes, all the SSE2 clone has. Moves only.
template <std::size_t N>
inline __attribute__((always_inline)) void load_quarter_columns(Lanes4 (&t)[4], const float (*rows)[N],
                                                                std::size_t g) {
  for (std::size_t j = 0; j < 4; ++j) load8(t[j], &rows[j][g]);
  lanes::transpose4(t);
}

// The sums of samples h..h+3, in the same order as sum_block's.
inline __attribute__((always_inline)) void sum_quarter_block(const Contributions& c, std::size_t h, Lanes4& left,
                                                             Lanes4& right) {
  Lanes4 sum_left = {};
  Lanes4 sum_right = {};
  Lanes4 t[4];
  for (std::size_t g = 0; g < kLow; g += 4) {
    load_quarter_columns(t, &c.row[h], kLeftAt + g);
    for (std::size_t j = 0; j < 4; ++j) sum_left += t[j];
  }
  for (std::size_t g = 0; g < kLow; g += 4) {
    load_quarter_columns(t, &c.row[h], kRightAt + g);
    for (std::size_t j = 0; j < 4; ++j) sum_right += t[j];
  }
  load_quarter_columns(t, &c.row[h], kHighAt);
  for (std::size_t j = 0; j < kHigh; ++j) sum_left += t[j];
  load_quarter_columns(t, &c.row[h], kHighAt + kHigh);
  for (std::size_t j = 0; j < kHigh; ++j) sum_right += t[j];
  left = sum_left;
  right = sum_right;
}

// Sums the contributions of samples h..h+7 in mode order, one sample per
// lane: the rows are turned into columns eight by eight.
template <Columns kColumns>
inline __attribute__((always_inline)) void sum_block(const Contributions& c, std::size_t h, Lanes8& left,
                                                     Lanes8& right) {
  Lanes8 sum_left = {};
  Lanes8 sum_right = {};
  Lanes8 t[8];
  for (std::size_t g = 0; g < kLow; g += 8) {
    load_block_columns<kColumns>(t, &c.row[h], kLeftAt + g);
    for (std::size_t j = 0; j < 8; ++j) sum_left += t[j];
  }
  for (std::size_t g = 0; g < kLow; g += 8) {
    load_block_columns<kColumns>(t, &c.row[h], kRightAt + g);
    for (std::size_t j = 0; j < 8; ++j) sum_right += t[j];
  }
  load_block_columns<kColumns>(t, &c.row[h], kHighAt);
  for (std::size_t j = 0; j < kHigh; ++j) sum_left += t[j];
  for (std::size_t j = 0; j < kHigh; ++j) sum_right += t[kHigh + j];
  left = sum_left;
  right = sum_right;
}

// Eight doubles from the model's lane order: vector 0 and 1 are the first
// oscillator's modes 0..7 and 8..15, vectors 2 and 3 the second's, vector 4
// both oscillators' modes 16..19.
constexpr std::size_t kPhaseVectors = 5;

inline __attribute__((always_inline)) void load_phase_vectors(Doubles8 (&v)[kPhaseVectors], const double* first,
                                                              const double* second) {
  load8(v[0], first);
  load8(v[1], first + 8);
  load8(v[2], second);
  load8(v[3], second + 8);
  Doubles4 a, b;
  load8(a, first + kLow);
  load8(b, second + kLow);
  v[4] = __builtin_shufflevector(a, b, 0, 1, 2, 3, 4, 5, 6, 7);
}

inline __attribute__((always_inline)) void store_phase_vectors(const Doubles8 (&v)[kPhaseVectors], double* first,
                                                               double* second) {
  store8(first, v[0]);
  store8(first + 8, v[1]);
  store8(second, v[2]);
  store8(second + 8, v[3]);
  const Doubles4 a = __builtin_shufflevector(v[4], v[4], 0, 1, 2, 3);
  const Doubles4 b = __builtin_shufflevector(v[4], v[4], 4, 5, 6, 7);
  store8(first + kLow, a);
  store8(second + kLow, b);
}

inline __attribute__((always_inline)) void store_pair(float* low, float* high, const Lanes8& v) {
  const Lanes4 a = __builtin_shufflevector(v, v, 0, 1, 2, 3);
  const Lanes4 b = __builtin_shufflevector(v, v, 4, 5, 6, 7);
  store8(low, a);
  store8(high, b);
}

// The lanes' state through a run: the phases at the start of the current
// block. The high envelope holds modes 16..19 twice, so that it scales both
// channels' contributions in one vector.
struct LaneState {
  Doubles8 s[kPhaseVectors], c[kPhaseVectors];
  std::uint32_t offset;
  Lanes16 fast_low, slow_low, envelope_low;
  Lanes8 amplitude_high, envelope_high;
};

// The run's constants. The power tables' lanes are those of the phase
// vectors: vector v of the wide layout is lanes 8 v..8 v + 7, of the half
// layout 4 v..4 v + 3.
struct LaneSteps {
  const PianoPowerTable* power_sin;
  const PianoPowerTable* power_cos;
  Lanes16 fast_decay_low, slow_decay_low;
  Lanes8 decay_high;
};

inline __attribute__((always_inline)) void load_lanes(const ModalPianoModel& m, LaneState& st) {
  load_phase_vectors(st.s, m.osc1_sin.data(), m.osc2_sin.data());
  load_phase_vectors(st.c, m.osc1_cos.data(), m.osc2_cos.data());
  st.offset = m.phase_offset;
  load8(st.fast_low, &m.fast_amplitude[0]);
  load8(st.slow_low, &m.slow_amplitude[0]);
  load8(st.envelope_low, &m.envelope[0]);
  load_pair(st.amplitude_high, &m.fast_amplitude[kLow], &m.slow_amplitude[kLow]);
  load_pair(st.envelope_high, &m.envelope[kLow], &m.envelope[kLow]);
}

inline __attribute__((always_inline)) const float* fast_decays(const ModalPianoModel& m) {
  return m.releasing ? m.release_decay.data() : m.fast_decay.data();
}

inline __attribute__((always_inline)) const float* slow_decays(const ModalPianoModel& m) {
  return m.releasing ? m.release_decay.data() : m.slow_decay.data();
}

inline __attribute__((always_inline)) void load_steps(const ModalPianoModel& m, LaneSteps& k) {
  k.power_sin = &m.power_sin;
  k.power_cos = &m.power_cos;
  load8(k.fast_decay_low, fast_decays(m));
  load8(k.slow_decay_low, slow_decays(m));
  load_pair(k.decay_high, fast_decays(m) + kLow, slow_decays(m) + kLow);
}

// Per lane, whether the peak std::max(|a|, |envelope|) is at least 1e-5.
template <typename F, typename I>
inline __attribute__((always_inline)) void peak_above_floor(I& above, const F& a, const F& envelope) {
  const F fa = reinterpret_cast<F>(reinterpret_cast<I>(a) & 0x7fffffff);
  const F fe = reinterpret_cast<F>(reinterpret_cast<I>(envelope) & 0x7fffffff);
  const F peak = fa < fe ? fe : fa;
  above = peak >= 1e-5f;
}

inline __attribute__((always_inline)) bool any_lane(const Index4& lanes) {
  Index4 v = lanes;
  v |= __builtin_shufflevector(v, v, 2, 3, 0, 1);
  v |= __builtin_shufflevector(v, v, 1, 0, 3, 2);
  return v[0] != 0;
}

inline __attribute__((always_inline)) bool any_lane(const Index8& lanes) {
  Index8 v = lanes;
  v |= __builtin_shufflevector(v, v, 4, 5, 6, 7, 0, 1, 2, 3);
  v |= __builtin_shufflevector(v, v, 2, 3, 0, 1, 6, 7, 4, 5);
  v |= __builtin_shufflevector(v, v, 1, 0, 3, 2, 5, 4, 7, 6);
  return v[0] != 0;
}

// Sample i of every lane: the vector operations are those of the scalar
// step, lane by lane. With `kEachSample`, the sample's silence test
// (std::max(|a|, |envelope|) >= 1e-5 in some mode) is written to `audible`.
template <bool kEachSample>
inline __attribute__((always_inline)) void step_lane_sample(const LaneSteps& k, float attack, std::size_t i,
                                                      LaneState& st, Contributions& out, bool* audible) {
  Lanes8 x[kPhaseVectors];
  for (std::size_t v = 0; v < kPhaseVectors; ++v) {
    Doubles8 ps, pc, sine = st.s[v];
    if (st.offset != 0) {
      load8(ps, &(*k.power_sin)[st.offset][8 * v]);
      load8(pc, &(*k.power_cos)[st.offset][8 * v]);
      sine_at(sine, st.s[v], st.c[v], ps, pc);
    }
    x[v] = __builtin_convertvector(sine, Lanes8);
  }
  if (++st.offset == kBlock) {
    st.offset = 0;
    for (std::size_t v = 0; v < kPhaseVectors; ++v) {
      Doubles8 ps, pc;
      load8(ps, &(*k.power_sin)[kBlock][8 * v]);
      load8(pc, &(*k.power_cos)[kBlock][8 * v]);
      turn(st.s[v], st.c[v], ps, pc);
    }
  }

  // Modes 0..15.
  const Lanes16 x1 = __builtin_shufflevector(x[0], x[1], 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const Lanes16 x2 = __builtin_shufflevector(x[2], x[3], 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  st.fast_low *= k.fast_decay_low;
  st.slow_low *= k.slow_decay_low;
  const Lanes16 a = st.fast_low + st.slow_low;
  st.envelope_low += (a - st.envelope_low) * attack;
  const Lanes16 l = (0.64f * x1 + 0.36f * x2) * st.envelope_low;
  const Lanes16 r = (0.36f * x1 + 0.64f * x2) * st.envelope_low;
  store8(&out.row[i][kLeftAt], l);
  store8(&out.row[i][kRightAt], r);

  // Modes 16..19: the fast and the slow amplitude side by side, then the
  // left and the right contribution side by side. An addition's operands
  // commute exactly, so the halves added swapped give a in both halves,
  // and the right contribution 0.36 x1 + 0.64 x2 is 0.64 x2 + 0.36 x1: the
  // first oscillator's outputs below the second's, and those swapped.
  st.amplitude_high *= k.decay_high;
  const Lanes8 a_high =
      st.amplitude_high + __builtin_shufflevector(st.amplitude_high, st.amplitude_high, 4, 5, 6, 7, 0, 1, 2, 3);
  st.envelope_high += (a_high - st.envelope_high) * attack;
  const Lanes8 swapped = __builtin_shufflevector(x[4], x[4], 4, 5, 6, 7, 0, 1, 2, 3);
  const Lanes8 lr = (0.64f * x[4] + 0.36f * swapped) * st.envelope_high;
  store8(&out.row[i][kHighAt], lr);

  if constexpr (kEachSample) {
    Index16 low;
    Index8 any;
    peak_above_floor(low, a, st.envelope_low);
    peak_above_floor(any, a_high, st.envelope_high);
    any |= __builtin_shufflevector(low, low, 0, 1, 2, 3, 4, 5, 6, 7);
    any |= __builtin_shufflevector(low, low, 8, 9, 10, 11, 12, 13, 14, 15);
    audible[i] = any_lane(any);
  }
}

// Whether some mode whose amplitudes only fell over the run ends it with
// a = `last` at least 1e-5 (see stayed_audible), in vectors of type F: the
// SSE2 clone takes them four lanes wide, as GCC splits wider comparisons
// there lane by lane.
template <class F = Lanes8>
inline __attribute__((always_inline)) bool some_mode_stayed_audible(const ModalPianoModel& m, const float* last) {
  using I = decltype(F{} < F{});
  constexpr std::size_t kWidth = sizeof(F) / sizeof(float);
  static_assert(kLanes % kWidth == 0);
  const float* fast_decay = fast_decays(m);
  const float* slow_decay = slow_decays(m);
  I some = {};
  for (std::size_t g = 0; g < kLanes; g += kWidth) {
    F f0, s0, fd, sd, a;
    load8(a, &last[g]);
    load8(f0, &m.fast_amplitude[g]);
    load8(s0, &m.slow_amplitude[g]);
    load8(fd, fast_decay + g);
    load8(sd, slow_decay + g);
    const I falling = (f0 >= 0.0f) & (s0 >= 0.0f) & (fd >= 0.0f) & (fd <= 1.0f) & (sd >= 0.0f) & (sd <= 1.0f);
    some |= falling & (a >= 1e-5f);
  }
  return any_lane(some);
}

// Whether every sample of the run just stepped passes the silence test: true
// if some mode's a = fast + slow is at least 1e-5 after the run, and that
// mode started with non-negative amplitudes and has decays in [0, 1]. Then
// both amplitudes only fell (a product with a factor in [0, 1], rounded, is
// no larger), so a, and with it std::max(|a|, |envelope|), was at least 1e-5
// at every sample. The model's arrays still hold the run's starting state.
inline __attribute__((always_inline)) bool stayed_audible(const ModalPianoModel& m, const LaneState& st) {
  alignas(64) float last[kLanes] = {};
  store8(&last[0], st.fast_low + st.slow_low);
  const Lanes8 pair_sum =
      st.amplitude_high + __builtin_shufflevector(st.amplitude_high, st.amplitude_high, 4, 5, 6, 7, 0, 1, 2, 3);
  store8(&last[kLow], __builtin_shufflevector(pair_sum, pair_sum, 0, 1, 2, 3));
  return some_mode_stayed_audible(m, last);
}

// The same lanes in vectors of 32 bytes, for the AVX2 clone: GCC holds a
// vector of 64 bytes that the level lacks in memory and takes its shuffles
// element by element. Phase vector v of LaneState is halves 2v and 2v + 1
// here, and each 16-wide float vector is a low and a high half. Every
// operation is the same element-wise operation on the same lane, so the
// bits are those of the wide layout. The phases are not part of the state:
// each pass reads its own from the model and leaves them in the run's
// Phases, so that they are not copied through memory on the way.
struct HalfLaneState {
  std::uint32_t offset;
  Lanes8 fast_low[2], slow_low[2], envelope_low[2];
  Lanes8 amplitude_high, envelope_high;
};

struct HalfLaneSteps {
  const PianoPowerTable* power_sin;
  const PianoPowerTable* power_cos;
  Lanes8 fast_decay_low[2], slow_decay_low[2];
  Lanes8 decay_high;
};

inline __attribute__((always_inline)) void load_lanes(const ModalPianoModel& m, HalfLaneState& st) {
  st.offset = m.phase_offset;
#pragma GCC unroll 8
  for (std::size_t h = 0; h < 2; ++h) {
    load8(st.fast_low[h], &m.fast_amplitude[8 * h]);
    load8(st.slow_low[h], &m.slow_amplitude[8 * h]);
    load8(st.envelope_low[h], &m.envelope[8 * h]);
  }
  load_pair(st.amplitude_high, &m.fast_amplitude[kLow], &m.slow_amplitude[kLow]);
  load_pair(st.envelope_high, &m.envelope[kLow], &m.envelope[kLow]);
}

inline __attribute__((always_inline)) void load_steps(const ModalPianoModel& m, HalfLaneSteps& k) {
  k.power_sin = &m.power_sin;
  k.power_cos = &m.power_cos;
#pragma GCC unroll 8
  for (std::size_t h = 0; h < 2; ++h) {
    load8(k.fast_decay_low[h], fast_decays(m) + 8 * h);
    load8(k.slow_decay_low[h], slow_decays(m) + 8 * h);
  }
  load_pair(k.decay_high, fast_decays(m) + kLow, slow_decays(m) + kLow);
}

// The half layout steps a run in passes over all its samples, each pass
// holding its part of the lanes in registers from the first sample to the
// last: one loop over every lane per sample would keep spilling them (the
// phases, amplitudes and envelopes alone are 28 vectors against 16
// registers). Two passes turn five phase vectors each and keep the
// oscillators' outputs; a third steps the amplitudes and envelopes and
// forms the contributions from them. Every lane still takes the
// operations of step_lane_sample, sample by sample.

// The oscillators' outputs go into rows like those of the contributions,
// per sample: phase vector v of the half layout at 4 v (the first
// oscillator's modes 0..15, the second's, then modes 16..19 of the first and
// of the second). Each contribution takes the place of the first
// oscillator's outputs it is formed from, the right channel's those of the
// second (modes 16..19 both channels', in place of both oscillators'), so
// that the half layout forms them in place: its run then works in one set
// of rows rather than two.
static_assert(kLeftAt == first_oscillator_lane(0) && kRightAt == second_oscillator_lane(0) &&
              kHighAt == first_oscillator_lane(kLow) && kHighAt + kHigh == second_oscillator_lane(kLow));

// The floats of a vector of doubles' lanes.
template <class D>
struct SinglesOf;
template <>
struct SinglesOf<Doubles4> {
  using type = Lanes4;
};
template <>
struct SinglesOf<Doubles2> {
  using type = Lanes2;
};

// The oscillators' outputs of phase vectors `lane` at one sample, into its
// row. Vectors of two doubles go out in pairs, one store of four floats each:
// a pass lists them as pairs of neighbours.
template <class D, std::size_t N>
inline __attribute__((always_inline)) void store_outputs(float* row, const D (&sine)[N],
                                                         const std::size_t (&lane)[N]) {
  using F = typename SinglesOf<D>::type;
  constexpr std::size_t kWidth = sizeof(D) / sizeof(double);
  if constexpr (kWidth == 2) {
    static_assert(N % 2 == 0);
    for (std::size_t j = 0; j < N; j += 2) {
      const Doubles4 pair = __builtin_shufflevector(sine[j], sine[j + 1], 0, 1, 2, 3);
      store8(row + kWidth * lane[j], __builtin_convertvector(pair, Lanes4));
    }
  } else {
    for (std::size_t j = 0; j < N; ++j) store8(row + kWidth * lane[j], __builtin_convertvector(sine[j], F));
  }
}

// Where the power tables' lane `lane` lives in a model's (and a Phases')
// per-oscillator arrays: which oscillator, and which mode.
constexpr std::size_t lane_oscillator(std::size_t lane) {
  return lane < kLow || (lane >= 2 * kLow && lane < 2 * kLow + kHigh) ? 0 : 1;
}
constexpr std::size_t lane_mode(std::size_t lane) {
  return lane < kLow ? lane : lane < 2 * kLow + kHigh ? lane - kLow : lane - kLow - kHigh;
}
static_assert(lane_oscillator(first_oscillator_lane(17)) == 0 && lane_mode(first_oscillator_lane(17)) == 17);
static_assert(lane_oscillator(second_oscillator_lane(18)) == 1 && lane_mode(second_oscillator_lane(18)) == 18);
static_assert(lane_oscillator(second_oscillator_lane(3)) == 1 && lane_mode(second_oscillator_lane(3)) == 3);

// Both oscillators' phase arrays, [0] the first oscillator's.
template <class T>
struct OscillatorPhases {
  T* sin[2];
  T* cos[2];
};

inline __attribute__((always_inline)) OscillatorPhases<const double> phases_of(const ModalPianoModel& m) {
  return {{m.osc1_sin.data(), m.osc2_sin.data()}, {m.osc1_cos.data(), m.osc2_cos.data()}};
}

inline __attribute__((always_inline)) OscillatorPhases<double> phases_of(Phases& p) {
  return {{p.s1.data(), p.s2.data()}, {p.c1.data(), p.c2.data()}};
}

// One pass over the phase vectors `lane` of the half or the quarter layout
// (vector v holds the power tables' lanes kWidth v and up), from the
// phases in `from` (the model's) to those after the run in `to`.
template <class D, class State, class Steps, std::size_t N>
inline __attribute__((always_inline)) void step_phases(const Steps& k, const std::size_t (&lane)[N],
                                                       std::size_t steps, const State& st,
                                                       const OscillatorPhases<const double>& from,
                                                       const OscillatorPhases<double>& to, Contributions& out) {
  using F = typename SinglesOf<D>::type;
  constexpr std::size_t kWidth = sizeof(D) / sizeof(double);
  D s[N], c[N];
#pragma GCC unroll 8
  for (std::size_t j = 0; j < N; ++j) {
    const std::size_t at = kWidth * lane[j];
    load8(s[j], from.sin[lane_oscillator(at)] + lane_mode(at));
    load8(c[j], from.cos[lane_oscillator(at)] + lane_mode(at));
  }
  std::size_t i = 0;
  std::uint32_t offset = st.offset;
  // Whole blocks from their first sample, the rows at fixed places: no
  // pointer or count moves inside a block.
  if (offset == 0) {
    const double* row_sin = (*k.power_sin)[0].data();
    const double* row_cos = (*k.power_cos)[0].data();
    for (; i + kBlock <= steps; i += kBlock) {
      // Opaque pointers, so that GCC reads the powers where they are in
      // each block rather than copying all of them to the stack once per
      // run (they do not fit in the registers beside the phases).
      asm("" : "+r"(row_sin), "+r"(row_cos));
      store_outputs(out.row[i], s, lane);
#pragma GCC unroll 8
      for (std::size_t t = 1; t < kBlock; ++t) {
        D sine[N];
        for (std::size_t j = 0; j < N; ++j) {
          D ps, pc;
          load8(ps, row_sin + t * kPianoPhaseLanes + kWidth * lane[j]);
          load8(pc, row_cos + t * kPianoPhaseLanes + kWidth * lane[j]);
          sine_at(sine[j], s[j], c[j], ps, pc);
          if constexpr (kWidth != 2) store8(&out.row[i + t][kWidth * lane[j]], __builtin_convertvector(sine[j], F));
        }
        if constexpr (kWidth == 2) store_outputs(out.row[i + t], sine, lane);
      }
      for (std::size_t j = 0; j < N; ++j) {
        D ps, pc;
        load8(ps, row_sin + kBlock * kPianoPhaseLanes + kWidth * lane[j]);
        load8(pc, row_cos + kBlock * kPianoPhaseLanes + kWidth * lane[j]);
        turn(s[j], c[j], ps, pc);
      }
    }
  }
  // Sample by sample through each block, the power rows walked by pointer.
  while (i < steps) {
    if (offset == 0) {
      store_outputs(out.row[i], s, lane);
      ++i;
      ++offset;
      continue;
    }
    const double* row_sin = (*k.power_sin)[offset].data();
    const double* row_cos = (*k.power_cos)[offset].data();
    const std::size_t block_end = std::min<std::size_t>(steps, i + (kBlock - offset));
    offset += static_cast<std::uint32_t>(block_end - i);
#pragma GCC unroll 2
    for (; i < block_end; ++i) {
      D sine[N];
      for (std::size_t j = 0; j < N; ++j) {
        D ps, pc;
        load8(ps, row_sin + kWidth * lane[j]);
        load8(pc, row_cos + kWidth * lane[j]);
        sine_at(sine[j], s[j], c[j], ps, pc);
        // The half layout stores each output as soon as it has it.
        if constexpr (kWidth != 2) store8(&out.row[i][kWidth * lane[j]], __builtin_convertvector(sine[j], F));
      }
      if constexpr (kWidth == 2) store_outputs(out.row[i], sine, lane);
      row_sin += kPianoPhaseLanes;
      row_cos += kPianoPhaseLanes;
    }
    if (offset == kBlock) {
      offset = 0;
      for (std::size_t j = 0; j < N; ++j) {
        D ps, pc;
        load8(ps, &(*k.power_sin)[kBlock][kWidth * lane[j]]);
        load8(pc, &(*k.power_cos)[kBlock][kWidth * lane[j]]);
        turn(s[j], c[j], ps, pc);
      }
    }
  }
#pragma GCC unroll 8
  for (std::size_t j = 0; j < N; ++j) {
    const std::size_t at = kWidth * lane[j];
    store8(to.sin[lane_oscillator(at)] + lane_mode(at), s[j]);
    store8(to.cos[lane_oscillator(at)] + lane_mode(at), c[j]);
  }
}

template <bool kEachSample>
inline __attribute__((always_inline)) void step_amplitudes(const HalfLaneSteps& k, float attack, std::size_t steps,
                                                           HalfLaneState& st, Contributions& out, bool* audible) {
  Lanes8 fast[2], slow[2], envelope[2];
  for (std::size_t h = 0; h < 2; ++h) {
    fast[h] = st.fast_low[h];
    slow[h] = st.slow_low[h];
    envelope[h] = st.envelope_low[h];
  }
  Lanes8 amplitude_high = st.amplitude_high;
  Lanes8 envelope_high = st.envelope_high;
  for (std::size_t i = 0; i < steps; ++i) {
    // Modes 0..15 in two halves of eight.
    Lanes8 a[2];
    for (std::size_t h = 0; h < 2; ++h) {
      Lanes8 x1, x2;
      load8(x1, &out.row[i][8 * h]);
      load8(x2, &out.row[i][kLow + 8 * h]);
      fast[h] *= k.fast_decay_low[h];
      slow[h] *= k.slow_decay_low[h];
      a[h] = fast[h] + slow[h];
      envelope[h] += (a[h] - envelope[h]) * attack;
      const Lanes8 l = (0.64f * x1 + 0.36f * x2) * envelope[h];
      const Lanes8 r = (0.36f * x1 + 0.64f * x2) * envelope[h];
      store8(&out.row[i][kLeftAt + 8 * h], l);
      store8(&out.row[i][kRightAt + 8 * h], r);
    }

    // Modes 16..19: the fast and the slow amplitude side by side, then the
    // left and the right contribution side by side, with the swaps of the
    // wide layout (step_lane_sample): both oscillators' outputs of these
    // modes are neighbours in the row.
    Lanes8 x_high;
    load8(x_high, &out.row[i][2 * kLow]);
    amplitude_high *= k.decay_high;
    const Lanes8 a_high =
        amplitude_high + __builtin_shufflevector(amplitude_high, amplitude_high, 4, 5, 6, 7, 0, 1, 2, 3);
    envelope_high += (a_high - envelope_high) * attack;
    const Lanes8 swapped = __builtin_shufflevector(x_high, x_high, 4, 5, 6, 7, 0, 1, 2, 3);
    const Lanes8 lr = (0.64f * x_high + 0.36f * swapped) * envelope_high;
    store8(&out.row[i][kHighAt], lr);

    if constexpr (kEachSample) {
      Index8 low0, low1, any;
      peak_above_floor(low0, a[0], envelope[0]);
      peak_above_floor(low1, a[1], envelope[1]);
      peak_above_floor(any, a_high, envelope_high);
      any |= low0;
      any |= low1;
      audible[i] = any_lane(any);
    }
  }
  for (std::size_t h = 0; h < 2; ++h) {
    st.fast_low[h] = fast[h];
    st.slow_low[h] = slow[h];
    st.envelope_low[h] = envelope[h];
  }
  st.amplitude_high = amplitude_high;
  st.envelope_high = envelope_high;
}

// stayed_audible in the half layout.
inline __attribute__((always_inline)) bool stayed_audible(const ModalPianoModel& m, const HalfLaneState& st) {
  alignas(64) float last[kLanes] = {};
  store8(&last[0], st.fast_low[0] + st.slow_low[0]);
  store8(&last[8], st.fast_low[1] + st.slow_low[1]);
  const Lanes8 pair_sum =
      st.amplitude_high + __builtin_shufflevector(st.amplitude_high, st.amplitude_high, 4, 5, 6, 7, 0, 1, 2, 3);
  store8(&last[kLow], __builtin_shufflevector(pair_sum, pair_sum, 0, 1, 2, 3));
  return some_mode_stayed_audible(m, last);
}

// The run's end state back into the model, and the phases into `to`.
inline __attribute__((always_inline)) void keep_lanes(ModalPianoModel& m, const LaneState& st,
                                                      const OscillatorPhases<double>& to) {
  store_phase_vectors(st.s, to.sin[0], to.sin[1]);
  store_phase_vectors(st.c, to.cos[0], to.cos[1]);
  store8(&m.fast_amplitude[0], st.fast_low);
  store8(&m.slow_amplitude[0], st.slow_low);
  store8(&m.envelope[0], st.envelope_low);
  store_pair(&m.fast_amplitude[kLow], &m.slow_amplitude[kLow], st.amplitude_high);
  store8(&m.envelope[kLow], __builtin_shufflevector(st.envelope_high, st.envelope_high, 0, 1, 2, 3));
}

// The half layout's passes have left the phases in the run's Phases already.
inline __attribute__((always_inline)) void keep_lanes(ModalPianoModel& m, const HalfLaneState& st,
                                                      const OscillatorPhases<double>&) {
#pragma GCC unroll 8
  for (std::size_t h = 0; h < 2; ++h) {
    store8(&m.fast_amplitude[8 * h], st.fast_low[h]);
    store8(&m.slow_amplitude[8 * h], st.slow_low[h]);
    store8(&m.envelope[8 * h], st.envelope_low[h]);
  }
  store_pair(&m.fast_amplitude[kLow], &m.slow_amplitude[kLow], st.amplitude_high);
  store8(&m.envelope[kLow], __builtin_shufflevector(st.envelope_high, st.envelope_high, 0, 1, 2, 3));
}

// The same lanes in vectors of 16 bytes, for the SSE2 clone, which has no
// wider ones: phase vector q is lanes 2 q and 2 q + 1 of the power tables,
// and mode group g holds modes 4 g..4 g + 3 of both amplitudes and of the
// envelope (modes 16..19 once). Every operation is still the same
// element-wise operation on the same lane. As in the half layout, the
// passes take the phases from the model and leave them in the run's Phases.
constexpr std::size_t kModeGroups = kPianoModes / 4;

struct QuarterLaneState {
  std::uint32_t offset;
  Lanes4 fast[kModeGroups], slow[kModeGroups], envelope[kModeGroups];
};

struct QuarterLaneSteps {
  const PianoPowerTable* power_sin;
  const PianoPowerTable* power_cos;
  Lanes4 fast_decay[kModeGroups], slow_decay[kModeGroups];
};

inline __attribute__((always_inline)) void load_lanes(const ModalPianoModel& m, QuarterLaneState& st) {
  st.offset = m.phase_offset;
#pragma GCC unroll 8
  for (std::size_t g = 0; g < kModeGroups; ++g) {
    load8(st.fast[g], &m.fast_amplitude[4 * g]);
    load8(st.slow[g], &m.slow_amplitude[4 * g]);
    load8(st.envelope[g], &m.envelope[4 * g]);
  }
}

inline __attribute__((always_inline)) void load_steps(const ModalPianoModel& m, QuarterLaneSteps& k) {
  k.power_sin = &m.power_sin;
  k.power_cos = &m.power_cos;
#pragma GCC unroll 8
  for (std::size_t g = 0; g < kModeGroups; ++g) {
    load8(k.fast_decay[g], fast_decays(m) + 4 * g);
    load8(k.slow_decay[g], slow_decays(m) + 4 * g);
  }
}

// One pass over the mode groups `group`, sample by sample, with the
// operations of step_amplitudes lane by lane (modes 16..19 are a group like
// the others: their left and right contributions go to the high rows). The
// silence test of the first pass writes `audible`, the others add to it.
template <bool kEachSample, std::size_t N>
inline __attribute__((always_inline)) void step_mode_groups(const QuarterLaneSteps& k, float attack,
                                                            std::size_t steps, const Contributions& x,
                                                            const std::size_t (&group)[N], bool first_pass,
                                                            QuarterLaneState& st, Contributions& out,
                                                            bool* audible) {
  Lanes4 fast[N], slow[N], envelope[N];
  for (std::size_t j = 0; j < N; ++j) {
    fast[j] = st.fast[group[j]];
    slow[j] = st.slow[group[j]];
    envelope[j] = st.envelope[group[j]];
  }
  for (std::size_t i = 0; i < steps; ++i) {
    Index4 any = {};
    for (std::size_t j = 0; j < N; ++j) {
      const std::size_t g = group[j];
      Lanes4 x1, x2;
      load8(x1, &x.row[i][first_oscillator_lane(4 * g)]);
      load8(x2, &x.row[i][second_oscillator_lane(4 * g)]);
      fast[j] *= k.fast_decay[g];
      slow[j] *= k.slow_decay[g];
      const Lanes4 a = fast[j] + slow[j];
      envelope[j] += (a - envelope[j]) * attack;
      const Lanes4 l = (0.64f * x1 + 0.36f * x2) * envelope[j];
      const Lanes4 r = (0.36f * x1 + 0.64f * x2) * envelope[j];
      store8(&out.row[i][4 * g < kLow ? kLeftAt + 4 * g : kHighAt], l);
      store8(&out.row[i][4 * g < kLow ? kRightAt + 4 * g : kHighAt + kHigh], r);
      if constexpr (kEachSample) {
        Index4 above;
        peak_above_floor(above, a, envelope[j]);
        any |= above;
      }
    }
    if constexpr (kEachSample) audible[i] = (!first_pass && audible[i]) || any_lane(any);
  }
  for (std::size_t j = 0; j < N; ++j) {
    st.fast[group[j]] = fast[j];
    st.slow[group[j]] = slow[j];
    st.envelope[group[j]] = envelope[j];
  }
}

inline __attribute__((always_inline)) bool stayed_audible(const ModalPianoModel& m, const QuarterLaneState& st) {
  alignas(64) float last[kLanes] = {};
#pragma GCC unroll 8
  for (std::size_t g = 0; g < kModeGroups; ++g) store8(&last[4 * g], st.fast[g] + st.slow[g]);
  return some_mode_stayed_audible<Lanes4>(m, last);
}

// The quarter layout's passes have left the phases in the run's Phases already.
inline __attribute__((always_inline)) void keep_lanes(ModalPianoModel& m, const QuarterLaneState& st,
                                                      const OscillatorPhases<double>&) {
#pragma GCC unroll 8
  for (std::size_t g = 0; g < kModeGroups; ++g) {
    store8(&m.fast_amplitude[4 * g], st.fast[g]);
    store8(&m.slow_amplitude[4 * g], st.slow[g]);
    store8(&m.envelope[4 * g], st.envelope[g]);
  }
}

// Element-wise over the mode lanes, then per-sample sums in mode order. The
// same body is compiled once per kernel level; with no contraction, only
// element-wise IEEE operations and the sums' order fixed, every level gives
// the same bits. Modes at and above the mode count hold zero amplitudes, so
// their contributions are exact zeros that leave the sums and the silence
// test as they are (a sum that starts at +0 is never -0).
//
// A sounding note has a mode above the floor all through the run, and the
// per-sample test is only needed once no mode is: the first pass tells which
// case this run is, and only the second runs the test sample by sample, from
// the same starting state (the model's arrays are written after the run).
// `State` and `Steps` are the wide layout or the half one.
template <bool kEachSample, class State, class Steps>
inline __attribute__((always_inline)) void step_lanes(const Steps& k, float attack, std::size_t steps, State& st,
                                                      const OscillatorPhases<const double>&,
                                                      const OscillatorPhases<double>&, Contributions& out,
                                                      bool* audible) {
  for (std::size_t i = 0; i < steps; ++i) step_lane_sample<kEachSample>(k, attack, i, st, out, audible);
}

template <bool kEachSample>
inline __attribute__((always_inline)) void step_lanes(const HalfLaneSteps& k, float attack, std::size_t steps,
                                                      HalfLaneState& st, const OscillatorPhases<const double>& from,
                                                      const OscillatorPhases<double>& to, Contributions& out,
                                                      bool* audible) {
  constexpr std::size_t kFirstPass[] = {0, 1, 4, 5, 8};
  constexpr std::size_t kSecondPass[] = {2, 3, 6, 7, 9};
  step_phases<Doubles4>(k, kFirstPass, steps, st, from, to, out);
  step_phases<Doubles4>(k, kSecondPass, steps, st, from, to, out);
  step_amplitudes<kEachSample>(k, attack, steps, st, out, audible);
}

// The quarter layout in the same passes: the phase vectors four at a time,
// in neighbouring pairs (with six, GCC kept some phases on the stack and the
// passes ran slower), then the mode groups two and three at a
// time: a pass of one group alone waits on its envelope's chain of
// dependent operations from sample to sample.
template <bool kEachSample>
inline __attribute__((always_inline)) void step_lanes(const QuarterLaneSteps& k, float attack, std::size_t steps,
                                                      QuarterLaneState& st, const OscillatorPhases<const double>& from,
                                                      const OscillatorPhases<double>& to, Contributions& out,
                                                      bool* audible) {
  // Rows of their own for the outputs: in place, the SSE2 clone ran slower.
  Contributions x;
  constexpr std::size_t kFirstPass[] = {0, 1, 2, 3};
  constexpr std::size_t kSecondPass[] = {4, 5, 6, 7};
  constexpr std::size_t kThirdPass[] = {8, 9, 10, 11};
  constexpr std::size_t kFourthPass[] = {12, 13, 14, 15};
  constexpr std::size_t kFifthPass[] = {16, 17, 18, 19};
  step_phases<Doubles2>(k, kFirstPass, steps, st, from, to, x);
  step_phases<Doubles2>(k, kSecondPass, steps, st, from, to, x);
  step_phases<Doubles2>(k, kThirdPass, steps, st, from, to, x);
  step_phases<Doubles2>(k, kFourthPass, steps, st, from, to, x);
  step_phases<Doubles2>(k, kFifthPass, steps, st, from, to, x);
  constexpr std::size_t kFirstGroups[] = {0, 1};
  constexpr std::size_t kSecondGroups[] = {2, 3, 4};
  step_mode_groups<kEachSample>(k, attack, steps, x, kFirstGroups, true, st, out, audible);
  step_mode_groups<kEachSample>(k, attack, steps, x, kSecondGroups, false, st, out, audible);
}

// A held note's fast amplitudes fall below the smallest normal float within
// a second or two while the slow ones are still large, then creep down the
// subnormals (the decay's product rounds to the next multiple of 2^-149) or
// stop where it rounds back to itself. Many processors take a microcode
// assist of a hundred cycles or more for each vector operation that reads
// or makes a subnormal (others lose less, but still lose), so such lanes
// are parked for the run: the kernels step a zero in their place and the
// amplitude is brought to its end value here, in integers of 2^-149.
//
// A lane is parked when its fast amplitude f is a positive subnormal, its
// fast decay is in [0, 1], and its slow amplitude s is at least 2^-70 in
// size with a slow decay in [0.875, 1], so that 128 steps keep s above
// 2^-95. Then f only falls and stays below 2^-126, less than half an ulp of
// s, so f + s rounds to s exactly, as 0 + s does, and 0 times the decay is
// 0: every bit the kernels make is the same. A zero also passes the run's
// test that its amplitudes only fall (f >= 0), as the positive f does.
constexpr std::size_t kAmplitudeGroups = kLanes / 4;

struct ParkedFastAmplitudes {
  alignas(16) std::array<float, kLanes> held;
  Index4 parked[kAmplitudeGroups];
  bool any;
};

inline __attribute__((always_inline)) void park_fast_amplitudes(ModalPianoModel& m, ParkedFastAmplitudes& p) {
  // Integer tests of f: a comparison would read the subnormal.
  Index4 bits[kAmplitudeGroups];
  Index4 some = {};
#pragma GCC unroll 8
  for (std::size_t g = 0; g < kAmplitudeGroups; ++g) {
    load8(bits[g], &m.fast_amplitude[4 * g]);
    some |= (bits[g] > 0) & (bits[g] < 0x00800000);
  }
  p.any = any_lane(some);
  if (!p.any) return;
  const float* fast_decay = fast_decays(m);
  const float* slow_decay = slow_decays(m);
#pragma GCC unroll 8
  for (std::size_t g = 0; g < kAmplitudeGroups; ++g) {
    Lanes4 s, kf, ks;
    load8(s, &m.slow_amplitude[4 * g]);
    load8(kf, fast_decay + 4 * g);
    load8(ks, slow_decay + 4 * g);
    const Lanes4 slow_size = reinterpret_cast<Lanes4>(reinterpret_cast<Index4>(s) & 0x7fffffff);
    const Index4 park = (bits[g] > 0) & (bits[g] < 0x00800000) & (kf >= 0.0f) & (kf <= 1.0f) & (ks >= 0.875f) &
                        (ks <= 1.0f) & (slow_size >= 0x1p-70f);
    p.parked[g] = park;
    store8(&p.held[4 * g], bits[g]);
    store8(&m.fast_amplitude[4 * g], bits[g] & ~park);
  }
}

// A subnormal f is n 2^-149 with n below 2^23; f times the decay k rounds
// to the nearest multiple of 2^-149, ties to even, which is n k (exact in a
// double) rounded to an integer: adding and taking away 2^52 rounds it so.
inline __attribute__((always_inline)) void next_subnormal(Doubles4& next, const Doubles4& n, const Doubles4& k) {
  next = (n * k + 0x1p52) - 0x1p52;
}

// The parked lanes' fast amplitudes after `steps` samples, into the models
// (whose lanes the run left at zero). Most have stopped, their product
// rounding back to them; those still falling take the rest of the steps
// together, six groups of four lanes at a time across the models, as each
// step waits on the one before.
inline __attribute__((always_inline)) void settle_parked_amplitudes(ModalPianoModel* const* models,
                                                                    const ParkedFastAmplitudes* parked,
                                                                    std::size_t count, std::size_t steps) {
  using Longs4 = long long __attribute__((vector_size(32)));
  struct Falling {
    Doubles4 n, k;
    float* at;
    Index4 parked;
  };
  constexpr std::size_t kSlots = 6;
  Falling falling[kModalRunGroup * kAmplitudeGroups];
  std::size_t count_falling = 0;
  auto settle = [](float* at, const Doubles4& n, const Index4& lanes) {
    Index4 kept;
    load8(kept, at);
    store8(at, (__builtin_convertvector(n, Index4) & lanes) | (kept & ~lanes));
  };
  for (std::size_t v = 0; v < count; ++v) {
    const ParkedFastAmplitudes& p = parked[v];
    if (!p.any) continue;
    ModalPianoModel& m = *models[v];
    const float* fast_decay = fast_decays(m);
#pragma GCC unroll 8
    for (std::size_t g = 0; g < kAmplitudeGroups; ++g) {
      if (!any_lane(p.parked[g])) continue;
      Index4 held;
      Lanes4 kf;
      load8(held, &p.held[4 * g]);
      load8(kf, fast_decay + 4 * g);
      const Doubles4 n = __builtin_convertvector(held & p.parked[g], Doubles4);
      const Doubles4 k = __builtin_convertvector(kf, Doubles4);
      Doubles4 next;
      next_subnormal(next, n, k);
      const Longs4 moved = next != n;
      if (steps > 1 && (moved[0] | moved[1] | moved[2] | moved[3])) {
        falling[count_falling++] = {next, k, &m.fast_amplitude[4 * g], p.parked[g]};
      } else {
        settle(&m.fast_amplitude[4 * g], steps > 0 ? next : n, p.parked[g]);
      }
    }
  }
  for (std::size_t first = 0; first < count_falling; first += kSlots) {
    // Empty slots step zeros.
    Doubles4 n[kSlots] = {}, k[kSlots] = {};
#pragma GCC unroll 8
    for (std::size_t j = 0; j < kSlots; ++j) {
      if (first + j >= count_falling) break;
      n[j] = falling[first + j].n;
      k[j] = falling[first + j].k;
    }
    for (std::size_t i = 1; i < steps; ++i) {
#pragma GCC unroll 8
      for (std::size_t j = 0; j < kSlots; ++j) next_subnormal(n[j], n[j], k[j]);
    }
#pragma GCC unroll 8
    for (std::size_t j = 0; j < kSlots; ++j) {
      if (first + j >= count_falling) break;
      settle(falling[first + j].at, n[j], falling[first + j].parked);
    }
  }
}

// The first pass of a run, then the silence test, the second pass where it
// is needed and the end state kept, but for the fast amplitudes parked in
// `parked`, which the caller settles. Returns the end of the run's last
// block of eight. The lanes are locals, so that they stay in registers.
template <class State, class Steps>
inline __attribute__((always_inline)) std::size_t step_and_settle(ModalPianoModel& m, std::size_t steps,
                                                                  Contributions& c, Phases& p, RunSums& sums,
                                                                  ParkedFastAmplitudes& parked) {
  Steps k;
  load_steps(m, k);
  park_fast_amplitudes(m, parked);
  State st;
  load_lanes(m, st);
  const OscillatorPhases<const double> from = phases_of(m);
  const OscillatorPhases<double> to = phases_of(p);
  step_lanes<false>(k, m.attack_coefficient, steps, st, from, to, c, nullptr);
  sums.stayed_audible = stayed_audible(m, st);
  if (sums.stayed_audible) {
    sums.audible.fill(true);
  } else {
    load_lanes(m, st);
    step_lanes<true>(k, m.attack_coefficient, steps, st, from, to, c, sums.audible.data());
  }
  keep_lanes(m, st, to);
  // The rows past a short run, up to the end of its last block of eight,
  // only fill sums nobody reads.
  const std::size_t blocks_end = std::min(kRun, (steps + 7) / 8 * 8);
  for (std::size_t i = steps; i < blocks_end; ++i) {
    std::fill(std::begin(c.row[i]), std::end(c.row[i]), 0.0f);
  }
  sums.finished = sums.stayed_audible && !(m.noise_position < m.noise_length);
  // Such a run plays to its end, so its phases are the model's next ones;
  // with fewer modes sounding, the lanes from the count up keep their own.
  sums.phases_kept = sums.finished && m.mode_count == kPianoModes;
  if (sums.phases_kept && !std::is_same_v<State, HalfLaneState>) {
    constexpr std::size_t kBytes = kPianoModes * sizeof(double);
    __builtin_memcpy(m.osc1_sin.data(), p.s1.data(), kBytes);
    __builtin_memcpy(m.osc1_cos.data(), p.c1.data(), kBytes);
    __builtin_memcpy(m.osc2_sin.data(), p.s2.data(), kBytes);
    __builtin_memcpy(m.osc2_cos.data(), p.c2.data(), kBytes);
  } else if (sums.phases_kept) {
    // The half layout copies in vectors of 32 bytes: GCC copies a memcpy of
    // this size 16 bytes at a time.
    constexpr std::size_t kWidth = sizeof(Doubles4) / sizeof(double);
    static_assert(kPianoModes % kWidth == 0);
    const OscillatorPhases<double> model = {{m.osc1_sin.data(), m.osc2_sin.data()},
                                            {m.osc1_cos.data(), m.osc2_cos.data()}};
#pragma GCC unroll 8
    for (std::size_t o = 0; o < kPianoModes; o += kWidth) {
      for (std::size_t osc = 0; osc < 2; ++osc) {
        Doubles4 sin, cos;
        load8(sin, to.sin[osc] + o);
        load8(cos, to.cos[osc] + o);
        store8(model.sin[osc] + o, sin);
        store8(model.cos[osc] + o, cos);
      }
    }
  }
  return blocks_end;
}

// The sums of samples h..h+7 into `left` and `right`. The quarter sums are
// stored as they are: joined into one vector of 32 bytes, the SSE2 clone
// would build it float by float in memory.
template <Columns kColumns>
inline __attribute__((always_inline)) void store_block_sums(const Contributions& c, std::size_t h, float* left,
                                                            float* right) {
  if constexpr (kColumns == Columns::quarters) {
#pragma GCC unroll 2
    for (std::size_t q = 0; q < 8; q += 4) {
      Lanes4 l, r;
      sum_quarter_block(c, h + q, l, r);
      store8(left + q, l);
      store8(right + q, r);
    }
  } else {
    Lanes8 l, r;
    sum_block<kColumns>(c, h, l, r);
    store8(left, l);
    store8(right, r);
  }
}

template <Columns kColumns>
inline __attribute__((always_inline)) void sum_run(const Contributions& c, std::size_t blocks_end, RunSums& sums) {
  for (std::size_t h = 0; h < blocks_end; h += 8) store_block_sums<kColumns>(c, h, &sums.left[h], &sums.right[h]);
}

// The tone filters and the pan of one finished run's block of eight samples
// from h, the filter states in registers (the output may alias the model).
struct ToneFilters {
  float coefficient, pan_left, pan_right, left, right;
};

inline __attribute__((always_inline)) ToneFilters load_tone(const ModalPianoModel& m) {
  return {m.tone_coefficient, m.pan_left, m.pan_right, m.tone_left, m.tone_right};
}

inline __attribute__((always_inline)) void keep_tone(ModalPianoModel& m, const ToneFilters& t) {
  m.tone_left = t.left;
  m.tone_right = t.right;
}

inline __attribute__((always_inline)) void tone_sample(ToneFilters& t, float left_sum, float right_sum, float& left,
                                                       float& right) {
  const float noise = 0.0f;
  t.left += (left_sum - t.left) * t.coefficient;
  t.right += (right_sum - t.right) * t.coefficient;
  left = (t.left * 0.58f + noise) * t.pan_left;
  right = (t.right * 0.58f + noise) * t.pan_right;
}

// Every sample sounds and no hammer noise plays: the rest of each sample
// is the tone filters and the pan, and each block's filter steps run
// beside the next block's sums.
template <Columns kColumns>
inline __attribute__((always_inline)) void finish_run(ModalPianoModel& m, const Contributions& c, std::size_t steps,
                                                      std::size_t blocks_end, float* left, float* right) {
  ToneFilters t = load_tone(m);
  for (std::size_t h = 0; h < blocks_end; h += 8) {
    alignas(32) float block_left[8];
    alignas(32) float block_right[8];
    store_block_sums<kColumns>(c, h, block_left, block_right);
    const std::size_t n = std::min<std::size_t>(8, steps - h);
    for (std::size_t j = 0; j < n; ++j) tone_sample(t, block_left[j], block_right[j], left[h + j], right[h + j]);
  }
  keep_tone(m, t);
}

// `kColumns`: how the run's sums take the rows.
template <class State, class Steps, Columns kColumns>
inline __attribute__((always_inline)) void step_run(ModalPianoModel& m, std::size_t steps, Phases& p,
                                                    RunSums& sums, float* left, float* right) {
  Contributions c;
  ParkedFastAmplitudes parked;
  const std::size_t blocks_end = step_and_settle<State, Steps>(m, steps, c, p, sums, parked);
  ModalPianoModel* const models[] = {&m};
  settle_parked_amplitudes(models, &parked, 1, steps);
  if (sums.finished) {
    finish_run<kColumns>(m, c, steps, blocks_end, left, right);
  } else {
    sum_run<kColumns>(c, blocks_end, sums);
  }
}

// Up to four models' runs of the same length, each with the bits of
// step_run. Each model's lanes step on their own (two models' state would
// not fit in the registers), but the runs that finish take their tone
// filters side by side: a filter is a chain of dependent operations per
// sample, and here one vector lane per model and channel carries it, with
// the scalar step's operations lane by lane.
constexpr std::size_t kGroup = kModalRunGroup;

// The tone filters of a group's finished runs in vectors of four floats:
// lanes 2 v and 2 v + 1 of vector k are model 2 k + v's left and right
// channel, four samples at a time. The same operations lane by lane as the
// eight-lane filters of step_run_group.
inline __attribute__((always_inline)) void filter_group_quarters(ModalPianoModel* const* models, std::size_t count,
                                                                 std::size_t steps, const bool (&finished)[kGroup],
                                                                 ModalRunOutput* outs) {
  static_assert(kGroup == 4);
  Lanes4 tone[2] = {}, coefficient[2] = {}, pan[2] = {};
  for (std::size_t v = 0; v < count; ++v) {
    if (!finished[v]) continue;
    const ModalPianoModel& m = *models[v];
    const std::size_t k = v / 2, lane = 2 * (v % 2);
    tone[k][lane] = m.tone_left;
    tone[k][lane + 1] = m.tone_right;
    coefficient[k][lane] = m.tone_coefficient;
    coefficient[k][lane + 1] = m.tone_coefficient;
    pan[k][lane] = m.pan_left;
    pan[k][lane + 1] = m.pan_right;
  }
  const Lanes4 noise = {};
  alignas(16) static constexpr float kSilence[4] = {};
  for (std::size_t h = 0; h < steps; h += 4) {
    const std::size_t n = std::min<std::size_t>(4, steps - h);
#pragma GCC unroll 2
    for (std::size_t k = 0; k < 2; ++k) {
      // Row j is model 2 k + j / 2's channel j % 2.
      Lanes4 rows[4];
#pragma GCC unroll 4
      for (std::size_t j = 0; j < 4; ++j) {
        const std::size_t v = 2 * k + j / 2;
        const RunSums& sums = *outs[v < count ? v : 0].sums;
        load8(rows[j], !finished[v] ? kSilence : j % 2 == 0 ? &sums.left[h] : &sums.right[h]);
      }
      lanes::transpose4(rows);
      if (n == 4) {
#pragma GCC unroll 4
        for (std::size_t j = 0; j < 4; ++j) {
          tone[k] += (rows[j] - tone[k]) * coefficient[k];
          rows[j] = (tone[k] * 0.58f + noise) * pan[k];
        }
      } else {
#pragma GCC unroll 4
        for (std::size_t j = 0; j < 4; ++j) {
          tone[k] += (rows[j] - tone[k]) * coefficient[k];
          rows[j] = (tone[k] * 0.58f + noise) * pan[k];
          // A short run's last samples: the filters stop at its end.
          if (h + j + 1 == steps) break;
        }
      }
      lanes::transpose4(rows);
#pragma GCC unroll 4
      for (std::size_t j = 0; j < 4; ++j) {
        const std::size_t v = 2 * k + j / 2;
        if (!finished[v]) continue;
        float* out = j % 2 == 0 ? &outs[v].left[h] : &outs[v].right[h];
        if (n == 4) {
          store8(out, rows[j]);
          continue;
        }
        alignas(16) float last[4];
        store8(last, rows[j]);
        for (std::size_t i = 0; i < n; ++i) out[i] = last[i];
      }
    }
  }
  for (std::size_t v = 0; v < count; ++v) {
    if (!finished[v]) continue;
    models[v]->tone_left = tone[v / 2][2 * (v % 2)];
    models[v]->tone_right = tone[v / 2][2 * (v % 2) + 1];
  }
}

template <class State, class Steps, Columns kColumns>
inline __attribute__((always_inline)) void step_run_group(ModalPianoModel* const* models, std::size_t count,
                                                          std::size_t steps, ModalRunOutput* outs) {
  // The models take turns with one set of rows, each summed before the
  // next steps, so that the run's working set stays small.
  Contributions c;
  ParkedFastAmplitudes parked[kGroup];
  std::size_t blocks_end = 0;
  bool any_finished = false;
  for (std::size_t v = 0; v < count; ++v) {
    blocks_end = step_and_settle<State, Steps>(*models[v], steps, c, *outs[v].phases, *outs[v].sums, parked[v]);
    sum_run<kColumns>(c, blocks_end, *outs[v].sums);
    any_finished = any_finished || outs[v].sums->finished;
  }
  settle_parked_amplitudes(models, parked, count, steps);
  if (!any_finished) return;
  if constexpr (kColumns == Columns::quarters) {
    bool finished[kGroup];
    for (std::size_t v = 0; v < kGroup; ++v) finished[v] = v < count && outs[v].sums->finished;
    filter_group_quarters(models, count, steps, finished, outs);
    return;
  }
  // Lanes 2v and 2v + 1 are model v's left and right channel; the lanes of
  // models that did not finish (or are missing) run on zeros and are never
  // read.
  Lanes8 tone = {}, coefficient = {}, pan = {};
  for (std::size_t v = 0; v < count; ++v) {
    const ModalPianoModel& m = *models[v];
    if (!outs[v].sums->finished) continue;
    tone[2 * v] = m.tone_left;
    tone[2 * v + 1] = m.tone_right;
    coefficient[2 * v] = m.tone_coefficient;
    coefficient[2 * v + 1] = m.tone_coefficient;
    pan[2 * v] = m.pan_left;
    pan[2 * v + 1] = m.pan_right;
  }
  const Lanes8 noise = {};
  bool finished[kGroup];
  for (std::size_t v = 0; v < kGroup; ++v) finished[v] = v < count && outs[v].sums->finished;
  alignas(32) static constexpr float kSilence[8] = {};
  for (std::size_t h = 0; h < blocks_end; h += 8) {
    // Rows per channel become one vector per sample, and back. The vectors
    // are indexed by constants only, so that they stay in registers.
    const float* rows[8];
#pragma GCC unroll 4
    for (std::size_t v = 0; v < kGroup; ++v) {
      rows[2 * v] = finished[v] ? &outs[v].sums->left[h] : kSilence;
      rows[2 * v + 1] = finished[v] ? &outs[v].sums->right[h] : kSilence;
    }
    Lanes8 t[8];
    load_columns(t, rows);
    if (h + 8 <= steps) {
      for (std::size_t j = 0; j < 8; ++j) {
        tone += (t[j] - tone) * coefficient;
        t[j] = (tone * 0.58f + noise) * pan;
      }
    } else {
      for (std::size_t j = 0; j < 8; ++j) {
        tone += (t[j] - tone) * coefficient;
        t[j] = (tone * 0.58f + noise) * pan;
        // A short run's last block: the filters stop at its end.
        if (h + j + 1 == steps) break;
      }
    }
    lanes::transpose8(t);
    const std::size_t n = std::min<std::size_t>(8, steps - h);
#pragma GCC unroll 4
    for (std::size_t v = 0; v < kGroup; ++v) {
      if (!finished[v]) continue;
      if (n == 8) {
        store8(&outs[v].left[h], t[2 * v]);
        store8(&outs[v].right[h], t[2 * v + 1]);
        continue;
      }
      alignas(32) float out[2][8];
      store8(out[0], t[2 * v]);
      store8(out[1], t[2 * v + 1]);
      for (std::size_t j = 0; j < n; ++j) {
        outs[v].left[h + j] = out[0][j];
        outs[v].right[h + j] = out[1][j];
      }
    }
  }
  for (std::size_t v = 0; v < count; ++v) {
    if (!outs[v].sums->finished) continue;
    models[v]->tone_left = tone[2 * v];
    models[v]->tone_right = tone[2 * v + 1];
  }
}

// The SSE2 kernels stay out of line like the other levels', so that their
// callers' frames do not hold an SSE2 run's rows (about 40 KB) beside those
// of the kernel they call.
__attribute__((noinline)) void step_run_sse2(ModalPianoModel& m, std::size_t steps, Phases& p, RunSums& sums,
                                             float* left, float* right) {
  step_run<QuarterLaneState, QuarterLaneSteps, Columns::quarters>(m, steps, p, sums, left, right);
}
// AVX has the half layout's vectors of 32 bytes for doubles and floats (its
// few integer operations on them GCC splits into halves).
__attribute__((target("avx"))) void step_run_avx(ModalPianoModel& m, std::size_t steps, Phases& p, RunSums& sums,
                                                 float* left, float* right) {
  step_run<HalfLaneState, HalfLaneSteps, Columns::half_rows>(m, steps, p, sums, left, right);
}
__attribute__((target("avx2"))) void step_run_avx2(ModalPianoModel& m, std::size_t steps, Phases& p,
                                                   RunSums& sums, float* left, float* right) {
  step_run<HalfLaneState, HalfLaneSteps, Columns::half_rows>(m, steps, p, sums, left, right);
}
__attribute__((target("avx512f"))) void step_run_avx512(ModalPianoModel& m, std::size_t steps, Phases& p,
                                                        RunSums& sums, float* left, float* right) {
  step_run<LaneState, LaneSteps, Columns::whole_rows>(m, steps, p, sums, left, right);
}

__attribute__((noinline)) void step_run_group_sse2(ModalPianoModel* const* models, std::size_t count,
                                                   std::size_t steps, ModalRunOutput* outs) {
  step_run_group<QuarterLaneState, QuarterLaneSteps, Columns::quarters>(models, count, steps, outs);
}
__attribute__((target("avx"))) void step_run_group_avx(ModalPianoModel* const* models, std::size_t count,
                                                       std::size_t steps, ModalRunOutput* outs) {
  step_run_group<HalfLaneState, HalfLaneSteps, Columns::half_rows>(models, count, steps, outs);
}
__attribute__((target("avx2"))) void step_run_group_avx2(ModalPianoModel* const* models, std::size_t count,
                                                         std::size_t steps, ModalRunOutput* outs) {
  step_run_group<HalfLaneState, HalfLaneSteps, Columns::half_rows>(models, count, steps, outs);
}
__attribute__((target("avx512f"))) void step_run_group_avx512(ModalPianoModel* const* models, std::size_t count,
                                                              std::size_t steps, ModalRunOutput* outs) {
  step_run_group<LaneState, LaneSteps, Columns::whole_rows>(models, count, steps, outs);
}

// The phases after a run of `steps` samples played to its end.
void keep_phases(ModalPianoModel& m, const Phases& p, std::size_t steps) {
  for (std::size_t i = 0; i < m.mode_count; ++i) {
    m.osc1_sin[i] = p.s1[i];
    m.osc1_cos[i] = p.c1[i];
    m.osc2_sin[i] = p.s2[i];
    m.osc2_cos[i] = p.c2[i];
  }
  m.phase_offset = static_cast<std::uint32_t>((m.phase_offset + steps) % kBlock);
}

// The phases of a run that ended early: its first `steps` samples again,
// from the phases the run started with.
void advance_phases(ModalPianoModel& m, std::uint32_t count, std::size_t steps) {
  for (std::size_t k = 0; k < steps; ++k) {
    if (++m.phase_offset < kBlock) continue;
    m.phase_offset = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t first = first_oscillator_lane(i);
      const std::size_t second = second_oscillator_lane(i);
      turn(m.osc1_sin[i], m.osc1_cos[i], m.power_sin[kBlock][first], m.power_cos[kBlock][first]);
      turn(m.osc2_sin[i], m.osc2_cos[i], m.power_sin[kBlock][second], m.power_cos[kBlock][second]);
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

ModalPhase current_modal_phase(const ModalPianoModel& m, std::size_t mode, std::size_t oscillator) {
  const bool first = oscillator == 0;
  ModalPhase p{first ? m.osc1_sin[mode] : m.osc2_sin[mode], first ? m.osc1_cos[mode] : m.osc2_cos[mode]};
  if (m.phase_offset == 0) return p;
  const std::size_t lane = first ? first_oscillator_lane(mode) : second_oscillator_lane(mode);
  turn(p.sin, p.cos, m.power_sin[m.phase_offset][lane], m.power_cos[m.phase_offset][lane]);
  return p;
}

std::uint8_t modal_kernel_for(const dsp::CpuFeatures& features) {
  if (features.avx512f) return 2;
  if (features.avx2) return 1;
  return features.avx ? 3 : 0;
}

namespace {

// The rest of a run after its mode kernel: the hammer noise, the tone
// filters and the end of the note, sample by sample, unless the kernel has
// finished the run.
std::size_t complete_run(ModalPianoModel& m, std::size_t steps, RunSums& sums, const Phases& phases, float* left,
                         float* right) {
  const std::uint32_t count = m.mode_count;
  if (sums.phases_kept) {
    m.phase_offset = static_cast<std::uint32_t>((m.phase_offset + steps) % kBlock);
    return steps;
  }
  if (sums.finished) {
    keep_phases(m, phases, steps);
    return steps;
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
  if (count > 0) keep_phases(m, phases, steps);
  return steps;
}

}  // namespace

std::size_t render_modal_run(ModalPianoModel& m, float* left, float* right, std::size_t frames) {
  if (!m.active) return 0;
  const std::size_t steps = std::min(frames, kRun);
  RunSums sums;
  Phases phases;
  if (m.mode_count > 0) {
    switch (m.kernel) {
      case 2:
        step_run_avx512(m, steps, phases, sums, left, right);
        break;
      case 3:
        step_run_avx(m, steps, phases, sums, left, right);
        break;
      case 1:
        step_run_avx2(m, steps, phases, sums, left, right);
        break;
      default:
        step_run_sse2(m, steps, phases, sums, left, right);
        break;
    }
  } else {
    // No mode sounds: the sums are those of an empty loop.
    sums.left.fill(0.0f);
    sums.right.fill(0.0f);
    sums.audible.fill(false);
    sums.stayed_audible = false;
    sums.finished = false;
    sums.phases_kept = false;
  }
  return complete_run(m, steps, sums, phases, left, right);
}

ModalSample render_modal_sample(ModalPianoModel& m) {
  ModalSample s;
  if (render_modal_run(m, &s.left, &s.right, 1) == 0) return {};
  return s;
}

void render_modal_run_group(ModalPianoModel* const* models, std::size_t count, float* const* left,
                            float* const* right, std::size_t frames, std::size_t* got) {
  const std::size_t steps = std::min(frames, kRun);
  // The models that step together: active, with modes, on the first such
  // model's kernel. The others render alone.
  ModalPianoModel* together[kGroup];
  std::size_t index[kGroup];
  std::size_t n = 0;
  for (std::size_t v = 0; v < count; ++v) {
    ModalPianoModel& m = *models[v];
    if (n < kGroup && m.active && m.mode_count > 0 && (n == 0 || m.kernel == together[0]->kernel)) {
      together[n] = &m;
      index[n] = v;
      ++n;
    } else {
      got[v] = render_modal_run(m, left[v], right[v], frames);
    }
  }
  if (n == 0) return;
  RunSums sums[kGroup];
  Phases phases[kGroup];
  ModalRunOutput outs[kGroup];
  for (std::size_t k = 0; k < n; ++k) outs[k] = {&phases[k], &sums[k], left[index[k]], right[index[k]]};
  switch (together[0]->kernel) {
    case 2:
      step_run_group_avx512(together, n, steps, outs);
      break;
    case 3:
      step_run_group_avx(together, n, steps, outs);
      break;
    case 1:
      step_run_group_avx2(together, n, steps, outs);
      break;
    default:
      step_run_group_sse2(together, n, steps, outs);
      break;
  }
  for (std::size_t k = 0; k < n; ++k) {
    got[index[k]] = complete_run(*together[k], steps, sums[k], phases[k], outs[k].left, outs[k].right);
  }
}

}  // namespace velloran::synth
