#include "synth-core/synth/modular/nodes/additive_node.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <immintrin.h>

#include "base/result.hpp"
#include "dsp-core/cpu/cpu_features.hpp"
#include "dsp-core/numeric/sine.hpp"
#include "filter-core/sanitize.hpp"
#include "synth-core/synth/modular/nodes/compiled_node.hpp"
#include "synth-core/synth/modular/nodes/lockstep_lanes.hpp"
#include "synth-core/synth/modular/nodes/lockstep_step.hpp"
#include "synth-core/synth/modular/nodes/node_runtime.hpp"
#include "synth-core/synth/modular/runtime/precise_phase.hpp"

namespace velloran::synth {

namespace {

constexpr double kTwoPi = 6.283185307179586;

std::span<const float> envelope_controls(std::span<const float> partial) {
  return partial.subspan(4, kContourControlCount);
}

ContourMemo* memo_of(PartialBank& bank) { return bank.has_memo ? &bank.memo : nullptr; }

std::size_t partials_in(std::span<const float> controls, std::size_t count) {
  if (controls.size() < kAdditiveGlobalControls) return 0;
  return std::min((controls.size() - kAdditiveGlobalControls) / kPartialControls, count);
}

std::array<std::uint32_t, kContourControlCount> timing_bits(std::span<const float> timing) {
  std::array<std::uint32_t, kContourControlCount> bits;
  std::memcpy(bits.data(), timing.data(), sizeof bits);
  return bits;
}

// Records that the plan has just been brought up to date with `timing`.
void note_timing(PartialRecord& record, std::span<const float> timing) {
  record.seen.timing = timing_bits(timing);
  record.seen.timing_known = true;
}

// The plan is brought up to date with a timing only here and at the
// envelope start, and both note the timing they used; bringing it up to
// date again with the same bits leaves the plan as it is (the shared memo
// is a cache of pure functions of its keys), so it may be skipped.
bool timing_moved(const PartialRecord& record, std::span<const float> timing) {
  return !record.seen.timing_known || timing_bits(timing) != record.seen.timing;
}

bool contour_is_counted(const ContourState& contour) {
  return contour.stage != ContourStage::Idle && contour.stage != ContourStage::Sustain;
}

constexpr std::uint64_t bit_of(std::size_t k) { return std::uint64_t{1} << k; }

std::uint64_t first_partials(std::size_t n) { return n >= kMaxPartials ? ~std::uint64_t{0} : bit_of(n) - 1; }

// Partial k's increment and fade at this frequency and rate, and whether it
// is heard: the sum leaves out a partial whose level or fade is 0.
inline __attribute__((always_inline)) void retune_partial(PartialLanes& lanes, std::size_t k, float frequency,
                                                           double sample_rate) {
  const double increment = static_cast<double>(frequency) * lanes.ratio[k] / sample_rate;
  lanes.increment[k] = increment;
  lanes.fade[k] = partial_nyquist_weight(increment);
  lanes.gain[k] = lanes.level[k] * lanes.fade[k];
  const bool heard = !(lanes.level[k] == 0.0 || lanes.fade[k] == 0.0);
  lanes.sounding = (lanes.sounding & ~bit_of(k)) | (static_cast<std::uint64_t>(heard) << k);
  const bool wide = !(std::fabs(increment) <= 0.5);
  lanes.wide = (lanes.wide & ~bit_of(k)) | (static_cast<std::uint64_t>(wide) << k);
}

// Takes partial k's controls and tunes it.
inline __attribute__((always_inline)) void take_partial(PartialLanes& lanes, std::size_t k, const float* partial,
                                                         float frequency, double sample_rate) {
  std::memcpy(&lanes.controls[kPartialControls * k], partial, kPartialControls * sizeof(float));
  lanes.ratio[k] = partial[0];
  lanes.level[k] = partial[1];
  lanes.offset[k] = partial[2];
  lanes.flat = (lanes.flat & ~bit_of(k)) | (static_cast<std::uint64_t>(partial[3] == 0.0f) << k);
  lanes.unit &= lanes.flat;
  retune_partial(lanes, k, frequency, sample_rate);
}

using Words4 = std::uint64_t __attribute__((vector_size(32)));

// Bit-for-bit equality of `count` floats, `count` even. Inline into each
// lane width's clone, where the words are compared a vector at a time.
inline __attribute__((always_inline)) bool same_floats(const float* a, const float* b, std::size_t count) {
  const std::size_t bytes = count * sizeof(float);
  const auto* x = reinterpret_cast<const unsigned char*>(a);
  const auto* y = reinterpret_cast<const unsigned char*>(b);
  std::size_t i = 0;
  Words4 acc{};
  for (; i + sizeof(Words4) <= bytes; i += sizeof(Words4)) {
    Words4 u, v;
    std::memcpy(&u, x + i, sizeof u);
    std::memcpy(&v, y + i, sizeof v);
    acc |= u ^ v;
  }
  std::uint64_t differ = (acc[0] | acc[1]) | (acc[2] | acc[3]);
  for (; i + sizeof(std::uint64_t) <= bytes; i += sizeof(std::uint64_t)) {
    std::uint64_t u, v;
    std::memcpy(&u, x + i, sizeof u);
    std::memcpy(&v, y + i, sizeof v);
    differ |= u ^ v;
  }
  return differ == 0;
}

bool same_float(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

// Bit i: partial control i (of 14) differs in its bits between `a` and
// `b`. Four loads of four controls, the last over controls 10 .. 13, so
// that nothing past the partial is read; at every level, in 16-byte
// registers (one comparison and one mask each).
inline __attribute__((always_inline)) std::uint32_t changed_controls(const float* a, const float* b) {
  static_assert(kPartialControls == 14);
  const auto differ = [&](std::size_t at) __attribute__((always_inline)) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + at));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + at));
    return static_cast<std::uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(x, y)))) ^ 0xfu;
  };
  return differ(0) | (differ(4) << 4) | (differ(8) << 8) | (differ(10) << 10);
}

constexpr std::uint32_t kRatioControl = 1u << 0;
constexpr std::uint32_t kDepthControl = 1u << 3;
constexpr std::uint32_t kTimingControls = ((1u << kContourControlCount) - 1) << 4;
constexpr std::uint32_t kRetriggerControl = 1u << 13;
constexpr std::uint32_t kLevelControl = 1u << 1;

// take_partial for a partial whose controls `changed` (as changed_controls
// gives them, the frequency and the rate kept): a depth that kept its bits
// keeps the flat bit (and `unit` within it), a ratio that kept them the
// increment and fade, and with the level too the heard bit.
inline __attribute__((always_inline)) void take_moved_partial(PartialLanes& lanes, std::size_t k, const float* partial,
                                                               std::uint32_t changed, float frequency,
                                                               double sample_rate) {
  std::memcpy(&lanes.controls[kPartialControls * k], partial, kPartialControls * sizeof(float));
  lanes.ratio[k] = partial[0];
  lanes.level[k] = partial[1];
  lanes.offset[k] = partial[2];
  if ((changed & kDepthControl) != 0) {
    lanes.flat = (lanes.flat & ~bit_of(k)) | (static_cast<std::uint64_t>(partial[3] == 0.0f) << k);
    lanes.unit &= lanes.flat;
  }
  if ((changed & kRatioControl) != 0) {
    retune_partial(lanes, k, frequency, sample_rate);
  } else if ((changed & kLevelControl) != 0) {
    lanes.gain[k] = lanes.level[k] * lanes.fade[k];
    const bool heard = !(lanes.level[k] == 0.0 || lanes.fade[k] == 0.0);
    lanes.sounding = (lanes.sounding & ~bit_of(k)) | (static_cast<std::uint64_t>(heard) << k);
  }
}

using Words8 = std::uint64_t __attribute__((vector_size(64)));

// Bit-for-bit equality of `count` floats, `count` even, 64 bytes at a time
// with two chains; a last piece shorter than 64 bytes is compared as the
// final 64 bytes, overlapping what came before.
inline __attribute__((always_inline)) bool same_float_run(const float* a, const float* b, std::size_t count) {
  const std::size_t bytes = count * sizeof(float);
  if (bytes < sizeof(Words8)) return same_floats(a, b, count);
  const auto* x = reinterpret_cast<const unsigned char*>(a);
  const auto* y = reinterpret_cast<const unsigned char*>(b);
  Words8 even{}, odd{};
  std::size_t i = 0;
  for (; i + 2 * sizeof(Words8) <= bytes; i += 2 * sizeof(Words8)) {
    Words8 u0, v0, u1, v1;
    std::memcpy(&u0, x + i, sizeof u0);
    std::memcpy(&v0, y + i, sizeof v0);
    std::memcpy(&u1, x + i + sizeof(Words8), sizeof u1);
    std::memcpy(&v1, y + i + sizeof(Words8), sizeof v1);
    even |= u0 ^ v0;
    odd |= u1 ^ v1;
  }
  if (i + sizeof(Words8) <= bytes) {
    Words8 u, v;
    std::memcpy(&u, x + i, sizeof u);
    std::memcpy(&v, y + i, sizeof v);
    even |= u ^ v;
    i += sizeof(Words8);
  }
  if (i < bytes) {
    Words8 u, v;
    std::memcpy(&u, x + bytes - sizeof(Words8), sizeof u);
    std::memcpy(&v, y + bytes - sizeof(Words8), sizeof v);
    odd |= u ^ v;
  }
  const Words8 w = even | odd;
  return ((w[0] | w[1]) | (w[2] | w[3]) | ((w[4] | w[5]) | (w[6] | w[7]))) == 0;
}

// Bits first .. first + length - 1.
constexpr std::uint64_t bit_run(std::size_t first, std::size_t length) {
  return (length >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << length) - 1) << first;
}

// The partials among the first n whose 14 controls differ from `lanes`'
// copy: those that moved at the last look one by one, the runs between them
// at full width (a held note's controls keep their bits, a modulated
// partial's move every sample). Each such partial k is handed to
// take(k, changed), `changed` as changed_controls gives it, as it is
// found; take may write partial k's copy, which is not read again.
template <class Take>
inline __attribute__((always_inline)) std::uint64_t moved_partials(const PartialLanes& lanes, const float* pc,
                                                                    std::size_t n, std::uint64_t look,
                                                                    const Take& take) {
  const std::uint64_t all = first_partials(n) & look;
  std::uint64_t moved = 0;
  const auto compare = [&](std::size_t k) __attribute__((always_inline)) {
    const std::size_t at = kPartialControls * k;
    const std::uint32_t changed = changed_controls(&lanes.controls[at], pc + at);
    if (changed == 0) return;
    moved |= bit_of(k);
    take(k, changed);
  };
  const std::uint64_t rest_all = all & ~lanes.moving;
  for (std::uint64_t m = lanes.moving & all; m != 0; m &= m - 1) compare(static_cast<std::size_t>(std::countr_zero(m)));
  for (std::uint64_t rest = rest_all; rest != 0;) {
    const auto first = static_cast<std::size_t>(std::countr_zero(rest));
    const std::uint64_t from = rest >> first;
    const std::size_t length = ~from == 0 ? kMaxPartials - first : static_cast<std::size_t>(std::countr_zero(~from));
    rest &= ~bit_run(first, length);
    const std::size_t at = kPartialControls * first;
    if (same_float_run(&lanes.controls[at], pc + at, kPartialControls * length)) continue;
    for (std::size_t k = first; k < first + length; ++k) compare(k);
  }
  return moved;
}

// Brings the lanes up to date with the partial controls `pc` (n partials of
// 14), the frequency and the rate; a partial whose controls keep their bits
// keeps its constants. Only the partials of `look` are compared: the caller
// knows the others' controls have not been written since the last look. A
// moved depth or timing forgets that the envelope stands still, a moved
// timing that the memo holds it. Returns the partials retuned (those whose
// ratio moved), all of them when the count, the frequency or the rate moved.
inline __attribute__((always_inline)) std::uint64_t refresh_lanes(PartialLanes& lanes, const float* pc,
                                                                   std::size_t n, float frequency,
                                                                   double sample_rate, std::uint64_t look) {
  const std::uint32_t frequency_bits = std::bit_cast<std::uint32_t>(frequency);
  const std::uint64_t rate_bits = std::bit_cast<std::uint64_t>(sample_rate);
  if (lanes.partials != n) {
    lanes.sounding = 0;
    for (std::size_t k = 0; k < n; ++k) take_partial(lanes, k, pc + kPartialControls * k, frequency, sample_rate);
    lanes.partials = static_cast<std::uint32_t>(n);
    lanes.frequency_bits = frequency_bits;
    lanes.rate_bits = rate_bits;
    lanes.still = 0;
    lanes.noted = 0;
    lanes.leaders_known = false;
    lanes.moving = 0;
    lanes.unit_phases = false;
    return ~std::uint64_t{0};
  }
  std::uint64_t retuned = 0;
  const std::uint64_t moved = moved_partials(lanes, pc, n, look, [&](std::size_t k, std::uint32_t changed)
                                                                     __attribute__((always_inline)) {
    const bool timing = (changed & kTimingControls) != 0;
    if (timing) lanes.noted &= ~bit_of(k);
    if ((changed & (kTimingControls | kDepthControl)) != 0) lanes.still &= ~bit_of(k);
    if ((changed & (kTimingControls | kRetriggerControl)) != 0) lanes.leaders_known = false;
    const bool ratio = (changed & kRatioControl) != 0;
    if (ratio) retuned |= bit_of(k);
    take_moved_partial(lanes, k, pc + kPartialControls * k, changed, frequency, sample_rate);
  });
  lanes.moving = moved | (lanes.moving & ~look);
  if (frequency_bits != lanes.frequency_bits || rate_bits != lanes.rate_bits) {
    for (std::size_t k = 0; k < n; ++k) retune_partial(lanes, k, frequency, sample_rate);
    lanes.frequency_bits = frequency_bits;
    lanes.rate_bits = rate_bits;
    return ~std::uint64_t{0};
  }
  return retuned;
}

// Whether refresh_lanes would retune every partial.
inline __attribute__((always_inline)) bool retunes_all(const PartialLanes& lanes, std::size_t n, float frequency,
                                                        double sample_rate) {
  return lanes.partials != n || std::bit_cast<std::uint32_t>(frequency) != lanes.frequency_bits ||
         std::bit_cast<std::uint64_t>(sample_rate) != lanes.rate_bits;
}

bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

// Everything a partial envelope step reads of its record or writes to it.
bool same_envelope(const PartialRecord& a, const PartialRecord& b) {
  const ContourState& x = a.contour;
  const ContourState& y = b.contour;
  const ContourControls& p = x.controls;
  const ContourControls& q = y.controls;
  return same_bits(x.sample_rate, y.sample_rate) && same_bits(x.value, y.value) && x.elapsed == y.elapsed &&
         x.length == y.length && same_bits(x.ramp.start, y.ramp.start) && same_bits(x.ramp.end, y.ramp.end) &&
         same_bits(x.ramp.progress, y.ramp.progress) && same_bits(x.ramp.compensation, y.ramp.compensation) &&
         same_bits(x.ramp.growth, y.ramp.growth) && same_bits(x.ramp.increment, y.ramp.increment) &&
         same_float(p.delay_ms, q.delay_ms) && same_float(p.attack_ms, q.attack_ms) &&
         same_float(p.hold_ms, q.hold_ms) && same_float(p.decay_ms, q.decay_ms) &&
         same_float(p.sustain, q.sustain) && same_float(p.release_ms, q.release_ms) &&
         same_float(p.attack_curvature, q.attack_curvature) && same_float(p.decay_curvature, q.decay_curvature) &&
         same_float(p.release_curvature, q.release_curvature) && x.stage == y.stage &&
         x.gate_high == y.gate_high && a.gate == b.gate && a.seen.timing == b.seen.timing &&
         a.seen.timing_known == b.seen.timing_known;
}

void copy_envelope(PartialRecord& to, const PartialRecord& from) {
  to.contour = from.contour;
  to.gate = from.gate;
  to.seen.timing = from.seen.timing;
  to.seen.timing_known = from.seen.timing_known;
}

// Pairs each partial with the first earlier one (among the first few
// leaders) whose timing and retrigger controls and envelope are its own.
// Reads every record, so no follower may lag behind.
void find_leaders(PartialBank& bank, const float* pc, std::size_t n) {
  PartialLanes& lanes = bank.lanes;
  if (lanes.lagging != 0) base::panic("partial leaders found with followers lagging");
  std::size_t found = 0;
  lanes.followers = 0;
  lanes.troops = {};
  for (std::size_t k = 0; k < n; ++k) {
    lanes.leader[k] = static_cast<std::uint8_t>(k);
    for (std::size_t i = 0; i < found; ++i) {
      const std::size_t j = lanes.heads[i];
      if (same_floats(pc + kPartialControls * j + 4, pc + kPartialControls * k + 4, kPartialControls - 4) &&
          same_envelope(bank.partials[j], bank.partials[k])) {
        lanes.leader[k] = static_cast<std::uint8_t>(j);
        lanes.followers |= bit_of(k);
        lanes.troops[i] |= bit_of(k);
        break;
      }
    }
    if (lanes.leader[k] == k && found < kMostPartialLeaders) lanes.heads[found++] = static_cast<std::uint8_t>(k);
  }
  lanes.head_count = static_cast<std::uint32_t>(found);
  lanes.leaders_known = true;
}

struct AdditiveSample {
  float frequency;
  double pm;
  float gate;
  std::uint64_t timing_may_move;
  double sample_rate;
  // The partials whose controls may have been written since the last sample.
  std::uint64_t may_differ = ~std::uint64_t{0};
};

// One slow partial's envelope step, from its own record (a follower's is
// written back before): a partial that follows no one, inside a stage with
// nothing to compare, takes only the contour's own step, any other the
// whole step.
inline __attribute__((always_inline)) void step_slow_partial(PartialBank& bank, const float* pc,
                                                              const AdditiveSample& s, std::size_t k, bool high) {
  PartialLanes& lanes = bank.lanes;
  const std::uint64_t bit = bit_of(k);
  const bool may_move = (s.timing_may_move & bit) != 0;
  // A timing the memo is known to hold would compare unmoved.
  const bool compare = may_move && (lanes.noted & bit) == 0;
  const std::span<const float> partial(pc + kPartialControls * k, kPartialControls);
  PartialRecord& record = bank.partials[k];
  const bool follows = (lanes.followers & bit) != 0;
  if (!follows && !compare && record.gate == high && step_contour_inside_stage(record.contour)) {
    // step_partial_envelope with no timing to compare and no gate edge,
    // inside a stage: only the contour's own step, taken here.
    lanes.weight[k] = partial_envelope_weight(record, partial);
  } else {
    // A leader whose timing comparison re-plans it leaves behind any
    // follower that did not compare this sample.
    const bool watch = compare && !follows;
    const auto timing_before = record.seen.timing;
    const bool known_before = record.seen.timing_known;
    lanes.weight[k] = step_partial_envelope(bank, k, partial, compare, s.gate);
    const bool replanned = record.seen.timing != timing_before || record.seen.timing_known != known_before;
    if (watch && replanned) lanes.leaders_known = false;
    // Stepped apart from its leader: still its twin, or found again.
    if (follows && !same_envelope(record, bank.partials[lanes.leader[k]])) lanes.leaders_known = false;
  }
  lanes.still = contour_is_counted(record.contour) ? lanes.still & ~bit : lanes.still | bit;
  lanes.gates = record.gate ? lanes.gates | bit : lanes.gates & ~bit;
  // After a step that compared the timing, the memo holds it.
  if (may_move) lanes.noted |= bit;
}

// step_slow_partial for the partials of `slow`, none of them a follower.
// Those that take only the contour's own step inside a stage count it at
// once and take their ramp steps after the rest, in a loop of nothing
// else, so that the ramps of several partials run side by side. A step
// reads and writes only its own record and the shared memo, and a ramp step
// only its own ramp and value, so the order between partials is free. The
// bits such a step leaves: its stage is counted (inside a stage under way),
// its gate is `high`, and `noted` stands (its timing either may not move or
// is noted already).
inline __attribute__((always_inline)) void step_slow_leaders(PartialBank& bank, const float* pc,
                                                              const AdditiveSample& s, std::uint64_t slow,
                                                              bool high) {
  PartialLanes& lanes = bank.lanes;
  const std::uint64_t quick = ~(s.timing_may_move & ~lanes.noted);
  std::uint64_t counted = 0;
  std::uint64_t ramped = 0;
  for (; slow != 0; slow &= slow - 1) {
    const auto k = static_cast<std::size_t>(std::countr_zero(slow));
    const std::uint64_t bit = bit_of(k);
    PartialRecord& record = bank.partials[k];
    if ((quick & bit) != 0 && record.gate == high) {
      const InsideStep step = count_contour_inside_stage(record.contour);
      if (step == InsideStep::Ramp) {
        ramped |= bit;
        continue;
      }
      if (step == InsideStep::Counted) {
        lanes.weight[k] =
            partial_envelope_weight(record, std::span<const float>(pc + kPartialControls * k, kPartialControls));
        counted |= bit;
        continue;
      }
    }
    step_slow_partial(bank, pc, s, k, high);
  }
  for (std::uint64_t m = ramped; m != 0; m &= m - 1) {
    const auto k = static_cast<std::size_t>(std::countr_zero(m));
    PartialRecord& record = bank.partials[k];
    record.contour.value = step_curved_ramp(record.contour.ramp);
    lanes.weight[k] =
        partial_envelope_weight(record, std::span<const float>(pc + kPartialControls * k, kPartialControls));
  }
  const std::uint64_t inside = counted | ramped;
  lanes.still &= ~inside;
  lanes.gates = high ? lanes.gates | inside : lanes.gates & ~inside;
}

// Weight 1 for the flat partials of `mask`, eight at a time where all eight
// are; those whose weight is known to be 1 already are left as they are.
inline __attribute__((always_inline)) void set_unit_weights(PartialLanes& lanes, std::uint64_t flat) {
  const std::uint64_t mask = flat & ~lanes.unit;
  lanes.unit |= flat;
  for (std::size_t g = 0; g < kMaxPartials && mask >> g != 0; g += 8) {
    const auto byte = static_cast<std::uint8_t>(mask >> g);
    if (byte == 0xff) {
      for (std::size_t k = g; k < g + 8; ++k) lanes.weight[k] = 1.0;
      continue;
    }
    for (std::uint32_t m = byte; m != 0; m &= m - 1) lanes.weight[g + static_cast<std::size_t>(std::countr_zero(m))] = 1.0;
  }
}

using Doubles8 = double __attribute__((vector_size(64)));
using Doubles4 = double __attribute__((vector_size(32)));
using Doubles2 = double __attribute__((vector_size(16)));
constexpr std::size_t kLanes = 8;


inline __attribute__((always_inline)) void load8(Doubles8& v, const double* p) { std::memcpy(&v, p, sizeof v); }

inline __attribute__((always_inline)) void store8(double* p, const Doubles8& v) { std::memcpy(p, &v, sizeof v); }

// advance_phase_lanes: partials 0 .. n-1's phases one step on, in lanes
// exactly as advance_wrapped_phase does one at a time for a sum inside (-1,
// 2); `old` takes the phases before the step. Returns whether some sum fell
// outside (or is not a number): those partials must be stepped alone
// afterwards. Lanes past n hold phase and increment 0 and are put back
// regardless. Each level has a kernel of its own, with lanes as wide as its
// registers, and a form without the range check (Checked false, which
// returns false) for a step known to keep every sum inside (see
// PartialLanes::unit_phases).
using AdvancePhaseLanes = bool (*)(PartialLanes& lanes, std::size_t n, double* __restrict old);

// advance_phase_lanes at four lanes, the wrap taken as x - floor(x)
// (lanes::wrap_phase_sum). Whether every sum lies inside is kept as a mask
// of the comparisons (false for a sum that is not a number), whose chain of
// ands is shorter than that of a running sum, in floating-point registers
// (AVX has no 256-bit integer operations). Built into each level's kernel,
// since the rounding needs the level's instructions.
template <bool Checked>
inline __attribute__((always_inline, target("avx"))) bool advance_phase_lanes_four(PartialLanes& lanes, std::size_t n,
                                                                                 double* __restrict old) {
  const __m256d low = _mm256_set1_pd(-1.0);
  const __m256d high = _mm256_set1_pd(2.0);
  __m256d inside = _mm256_castsi256_pd(_mm256_set1_epi32(-1));
  __m256d inside_odd = inside;
  const auto advance = [&](std::size_t h, __m256d& in) __attribute__((always_inline, target("avx"))) {
    Doubles4 p, increment;
    std::memcpy(&p, &lanes.phase[h], sizeof p);
    std::memcpy(&increment, &lanes.increment[h], sizeof increment);
    const Doubles4 x = p + increment;
    const Doubles4 next = synth::lanes::wrap_phase_sum(x);
    if constexpr (Checked) {
      const auto v = reinterpret_cast<__m256d>(x);
      in = _mm256_and_pd(in, _mm256_and_pd(_mm256_cmp_pd(v, low, _CMP_GT_OQ), _mm256_cmp_pd(v, high, _CMP_LT_OQ)));
    }
    std::memcpy(&old[h], &p, sizeof p);
    std::memcpy(&lanes.phase[h], &next, sizeof next);
  };
  static_assert(kLanes == 8);
  for (std::size_t g = 0; g < n; g += 2 * kLanes) {
    advance(g, inside);
    advance(g + 4, inside);
    if (g + kLanes >= n) break;
    advance(g + kLanes, inside_odd);
    advance(g + kLanes + 4, inside_odd);
  }
  const std::size_t g = (n + kLanes - 1) / kLanes * kLanes;
  for (std::size_t k = n; k < g; ++k) lanes.phase[k] = old[k];
  if constexpr (!Checked) return false;
  return _mm256_movemask_pd(_mm256_and_pd(inside, inside_odd)) != 0xf;
}

template <bool Checked>
__attribute__((target("avx"))) bool advance_phase_lanes_avx(PartialLanes& lanes, std::size_t n,
                                                             double* __restrict old) {
  return advance_phase_lanes_four<Checked>(lanes, n, old);
}
template <bool Checked>
__attribute__((target("avx2"))) bool advance_phase_lanes_avx2(PartialLanes& lanes, std::size_t n,
                                                               double* __restrict old) {
  return advance_phase_lanes_four<Checked>(lanes, n, old);
}

// advance_phase_lanes at two lanes. SSE2 has no rounding to an integer, so
// the wrap subtracts 1.0 where the sum is at least 1, -1.0 where it is
// below 0 and +0.0 elsewhere: the same operation as x - 1.0, x + 1.0 or x
// to the bit (x - +0.0 keeps a sum of -0.0 at -0.0), one select of
// constants in place of two selects of sums. Whether every sum lies inside
// is kept as a mask of the comparisons, as at the wider levels.
template <bool Checked>
bool advance_phase_lanes_sse2(PartialLanes& lanes, std::size_t n, double* __restrict old) {
  const __m128d one = _mm_set1_pd(1.0);
  const __m128d minus_one = _mm_set1_pd(-1.0);
  const __m128d zero = _mm_setzero_pd();
  const __m128d high = _mm_set1_pd(2.0);
  __m128d inside = _mm_castsi128_pd(_mm_set1_epi32(-1));
  __m128d inside_odd = inside;
  const auto advance = [&](std::size_t h, __m128d& in) __attribute__((always_inline)) {
    const __m128d p = _mm_loadu_pd(&lanes.phase[h]);
    const __m128d x = _mm_add_pd(p, _mm_loadu_pd(&lanes.increment[h]));
    const __m128d offset =
        _mm_or_pd(_mm_and_pd(_mm_cmpge_pd(x, one), one), _mm_and_pd(_mm_cmplt_pd(x, zero), minus_one));
    if constexpr (Checked) in = _mm_and_pd(in, _mm_and_pd(_mm_cmpgt_pd(x, minus_one), _mm_cmplt_pd(x, high)));
    _mm_storeu_pd(&old[h], p);
    _mm_storeu_pd(&lanes.phase[h], _mm_sub_pd(x, offset));
  };
  static_assert(kLanes == 8);
  for (std::size_t g = 0; g < n; g += 2 * kLanes) {
#pragma GCC unroll 4
    for (std::size_t h = g; h < g + kLanes; h += 2) advance(h, inside);
    if (g + kLanes >= n) break;
#pragma GCC unroll 4
    for (std::size_t h = g + kLanes; h < g + 2 * kLanes; h += 2) advance(h, inside_odd);
  }
  const std::size_t g = (n + kLanes - 1) / kLanes * kLanes;
  for (std::size_t k = n; k < g; ++k) lanes.phase[k] = old[k];
  if constexpr (!Checked) return false;
  return _mm_movemask_pd(_mm_and_pd(inside, inside_odd)) != 0x3;
}

// advance_phase_lanes at eight lanes, the same operations as the AVX2
// level's kernel: the wrap taken as x - (floor(x) + 0.0), whether every sum
// lies inside kept in a mask register that each comparison narrows (a sum
// that is not a number compares false). A fold of eight lanes' lowest,
// highest and not-a-number sums cost more than the step itself.
template <bool Checked>
__attribute__((target("avx512f"))) bool advance_phase_lanes_avx512(PartialLanes& lanes, std::size_t n,
                                                                   double* __restrict old) {
  const __m512d low = _mm512_set1_pd(-1.0);
  const __m512d high = _mm512_set1_pd(2.0);
  __mmask8 inside = 0xff;
  __mmask8 inside_odd = 0xff;
  const auto advance = [&](std::size_t h, __mmask8& in) __attribute__((always_inline, target("avx512f"))) {
    const __m512d p = _mm512_loadu_pd(&lanes.phase[h]);
    const __m512d x = _mm512_add_pd(p, _mm512_loadu_pd(&lanes.increment[h]));
    // The zero-masking form with every lane kept: the plain one's undefined
    // pass-through trips GCC 12's uninitialised-use warning.
    const __m512d floor = _mm512_maskz_roundscale_pd(0xff, x, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    const __m512d next = _mm512_sub_pd(x, _mm512_add_pd(floor, _mm512_setzero_pd()));
    if constexpr (Checked) {
      in = _mm512_mask_cmp_pd_mask(in, x, low, _CMP_GT_OQ);
      in = _mm512_mask_cmp_pd_mask(in, x, high, _CMP_LT_OQ);
    }
    _mm512_storeu_pd(&old[h], p);
    _mm512_storeu_pd(&lanes.phase[h], next);
  };
  static_assert(kLanes == 8);
  for (std::size_t g = 0; g < n; g += 2 * kLanes) {
    advance(g, inside);
    if (g + kLanes >= n) break;
    advance(g + kLanes, inside_odd);
  }
  const std::size_t g = (n + kLanes - 1) / kLanes * kLanes;
  for (std::size_t k = n; k < g; ++k) lanes.phase[k] = old[k];
  if constexpr (!Checked) return false;
  return (inside & inside_odd) != 0xff;
}

// advance_phase_lanes without the range check, and each partial's
// argument (the heard-everywhere case's whole vectors below) from its phase
// before the step, in the one pass over the phases: for a step whose
// ratios, offsets and increments are those of the last, with every partial
// heard. Lanes past n are put back as there. Each level's step and
// argument are the operations of its two passes.
using AdvanceWithArguments = void (*)(PartialLanes& lanes, std::size_t n, double pm, double* argument);

template <class V, class Step>
inline __attribute__((always_inline)) void advance_with_arguments(PartialLanes& lanes, std::size_t n, double pm,
                                                                  double* argument, const Step& step) {
  constexpr std::size_t kWidth = sizeof(V) / sizeof(double);
  const std::size_t end = (n + kLanes - 1) / kLanes * kLanes;
  alignas(64) std::array<double, kLanes> past;
  for (std::size_t k = n; k < end; ++k) past[k - n] = lanes.phase[k];
  for (std::size_t g = 0; g < n; g += kLanes) {
#pragma GCC unroll 4
    for (std::size_t h = g; h < g + kLanes; h += kWidth) {
      V phase, increment, ratio, offset;
      std::memcpy(&phase, &lanes.phase[h], sizeof phase);
      std::memcpy(&increment, &lanes.increment[h], sizeof increment);
      const V next = step(phase + increment);
      std::memcpy(&lanes.phase[h], &next, sizeof next);
      std::memcpy(&ratio, &lanes.ratio[h], sizeof ratio);
      std::memcpy(&offset, &lanes.offset[h], sizeof offset);
      const V a = pm * ratio + (phase + offset) * kTwoPi;
      std::memcpy(&argument[h], &a, sizeof a);
    }
  }
  for (std::size_t k = n; k < end; ++k) lanes.phase[k] = past[k - n];
}

// The wrap of advance_phase_lanes_sse2, on Doubles2.
struct StepSse2 {
  inline __attribute__((always_inline)) Doubles2 operator()(const Doubles2& x) const {
    const __m128d v = reinterpret_cast<__m128d>(x);
    const __m128d one = _mm_set1_pd(1.0);
    const __m128d offset = _mm_or_pd(_mm_and_pd(_mm_cmpge_pd(v, one), one),
                                     _mm_and_pd(_mm_cmplt_pd(v, _mm_setzero_pd()), _mm_set1_pd(-1.0)));
    return reinterpret_cast<Doubles2>(_mm_sub_pd(v, offset));
  }
};
void advance_with_arguments_sse2(PartialLanes& lanes, std::size_t n, double pm, double* argument) {
  advance_with_arguments<Doubles2>(lanes, n, pm, argument, StepSse2{});
}

// The wrap of advance_phase_lanes_four.
inline __attribute__((always_inline, target("avx"))) void advance_with_arguments_four(PartialLanes& lanes,
                                                                                       std::size_t n, double pm,
                                                                                       double* argument) {
  const std::size_t end = (n + kLanes - 1) / kLanes * kLanes;
  alignas(64) std::array<double, kLanes> past;
  for (std::size_t k = n; k < end; ++k) past[k - n] = lanes.phase[k];
  for (std::size_t g = 0; g < n; g += kLanes) {
#pragma GCC unroll 2
    for (std::size_t h = g; h < g + kLanes; h += 4) {
      Doubles4 phase, increment, ratio, offset;
      std::memcpy(&phase, &lanes.phase[h], sizeof phase);
      std::memcpy(&increment, &lanes.increment[h], sizeof increment);
      const Doubles4 next = synth::lanes::wrap_phase_sum(phase + increment);
      std::memcpy(&lanes.phase[h], &next, sizeof next);
      std::memcpy(&ratio, &lanes.ratio[h], sizeof ratio);
      std::memcpy(&offset, &lanes.offset[h], sizeof offset);
      const Doubles4 a = pm * ratio + (phase + offset) * kTwoPi;
      std::memcpy(&argument[h], &a, sizeof a);
    }
  }
  for (std::size_t k = n; k < end; ++k) lanes.phase[k] = past[k - n];
}
__attribute__((target("avx"))) void advance_with_arguments_avx(PartialLanes& lanes, std::size_t n, double pm,
                                                               double* argument) {
  advance_with_arguments_four(lanes, n, pm, argument);
}
__attribute__((target("avx2"))) void advance_with_arguments_avx2(PartialLanes& lanes, std::size_t n, double pm,
                                                                 double* argument) {
  advance_with_arguments_four(lanes, n, pm, argument);
}

// The wrap of advance_phase_lanes_avx512.
__attribute__((target("avx512f"))) void advance_with_arguments_avx512(PartialLanes& lanes, std::size_t n, double pm,
                                                                     double* argument) {
  const std::size_t end = (n + kLanes - 1) / kLanes * kLanes;
  alignas(64) std::array<double, kLanes> past;
  for (std::size_t k = n; k < end; ++k) past[k - n] = lanes.phase[k];
  for (std::size_t g = 0; g < n; g += kLanes) {
    const __m512d phase = _mm512_loadu_pd(&lanes.phase[g]);
    const __m512d x = _mm512_add_pd(phase, _mm512_loadu_pd(&lanes.increment[g]));
    const __m512d floor = _mm512_maskz_roundscale_pd(0xff, x, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    _mm512_storeu_pd(&lanes.phase[g], _mm512_sub_pd(x, _mm512_add_pd(floor, _mm512_setzero_pd())));
    Doubles8 p, ratio, offset;
    std::memcpy(&p, &phase, sizeof p);
    std::memcpy(&ratio, &lanes.ratio[g], sizeof ratio);
    std::memcpy(&offset, &lanes.offset[g], sizeof offset);
    const Doubles8 a = pm * ratio + (p + offset) * kTwoPi;
    std::memcpy(&argument[g], &a, sizeof a);
  }
  for (std::size_t k = n; k < end; ++k) lanes.phase[k] = past[k - n];
}

// One sample of the partial sum. Phases advance in lanes exactly as
// advance_wrapped_phase does one at a time (the rare phase outside [-1, 2)
// goes through it); envelopes that stand still give their kept weight; the
// sounding partials' sines and the sum run in partial order as before.
template <class V, AdvancePhaseLanes advance_phase_lanes, AdvancePhaseLanes advance_phase_lanes_unchecked,
          AdvanceWithArguments advance_with_arguments>
inline __attribute__((always_inline)) std::size_t additive_arguments(PartialBank& bank, const float* pc,
                                                                     std::size_t n, const AdditiveSample& s,
                                                                     double* argument) {
  PartialLanes& lanes = bank.lanes;
  alignas(64) std::array<double, kMaxPartials> old;
  const std::uint64_t all = first_partials(n);
  // Whether the increments a step takes keep every sum inside.
  const auto narrow = [&]() __attribute__((always_inline)) { return lanes.unit_phases && (lanes.wide & all) == 0; };
  bool outside;
  // Nothing this step reads of the partials can move (no control may have
  // been written, the frequency and rate hold, so the refresh would change
  // nothing) and every partial is heard: the arguments come with the phases.
  const bool held = s.may_differ == 0 && (lanes.sounding & all) == all && narrow() &&
                    !retunes_all(lanes, n, s.frequency, s.sample_rate);
  if (held) {
    advance_with_arguments(lanes, n, s.pm, argument);
    outside = false;
  } else if (retunes_all(lanes, n, s.frequency, s.sample_rate)) {
    refresh_lanes(lanes, pc, n, s.frequency, s.sample_rate, s.may_differ);
    outside = narrow() ? advance_phase_lanes_unchecked(lanes, n, old.data()) : advance_phase_lanes(lanes, n, old.data());
  } else {
    // The phases advance first, with the increments as the last sample left
    // them; the few partials the refresh retunes advance again from their
    // old phases, so no vector load waits on the increment just stored.
    outside = narrow() ? advance_phase_lanes_unchecked(lanes, n, old.data()) : advance_phase_lanes(lanes, n, old.data());
    const std::uint64_t late = refresh_lanes(lanes, pc, n, s.frequency, s.sample_rate, s.may_differ);
    for (std::uint64_t m = late; m != 0; m &= m - 1) {
      const auto k = static_cast<std::size_t>(std::countr_zero(m));
      const double x = old[k] + lanes.increment[k];
      double next = x >= 1.0 ? x - 1.0 : x;
      next = x < 0.0 ? x + 1.0 : next;
      lanes.phase[k] = next;
      outside = outside || !(x > -1.0 && x < 2.0);
    }
  }
  if (outside) {
    for (std::size_t k = 0; k < n; ++k) {
      const double x = old[k] + lanes.increment[k];
      if (x > -1.0 && x < 2.0) continue;
      double phase = old[k];
      advance_wrapped_phase(phase, lanes.increment[k]);
      lanes.phase[k] = phase;
    }
  }
  lanes.unit_phases = !outside;

  const bool high = s.gate >= 0.5f;
  const std::uint64_t quick = ~s.timing_may_move | lanes.noted;
  const std::uint64_t fast = lanes.still & quick & (high ? lanes.gates : ~lanes.gates);
  const std::uint64_t slow_set = all & ~fast;
  if (slow_set != 0 && !lanes.leaders_known) {
    settle_partial_records(bank);
    find_leaders(bank, pc, n);
  }
  // The partials whose step compares their timing this sample.
  const std::uint64_t unnoted = s.timing_may_move & ~lanes.noted;
  // A follower whose leader steps takes its leader's step when it steps
  // too with the same comparison: its record is left as it is, lagging
  // behind the leader's (a step reads and writes only its own record and
  // the shared memo, a cache of pure functions, so the same step from the
  // same record gives the same record). A lagging follower that steps
  // otherwise, or stands while its leader steps, is written back first.
  std::uint64_t copied = 0;
  if (slow_set != 0 && lanes.followers != 0) {
    std::uint64_t keep = 0;
    for (std::size_t i = 0; i < lanes.head_count; ++i) {
      const std::uint64_t troop = lanes.troops[i];
      const std::uint64_t head = bit_of(lanes.heads[i]);
      if ((slow_set & head) == 0) {
        keep |= troop & ~slow_set;
        continue;
      }
      const std::uint64_t same = (unnoted & head) != 0 ? unnoted : ~unnoted;
      const std::uint64_t takes = troop & slow_set & same;
      copied |= takes;
      keep |= takes;
    }
    if ((lanes.lagging & ~keep) != 0) settle_partial_records(bank, lanes.lagging & ~keep);
  }
  // The partials that lead or stand alone first, then the followers that
  // step alone; a step reads and writes only its own record and the shared
  // memo, so the order between partials is free.
  step_slow_leaders(bank, pc, s, slow_set & ~lanes.followers, high);
  for (std::uint64_t slow = slow_set & lanes.followers & ~copied; slow != 0; slow &= slow - 1) {
    step_slow_partial(bank, pc, s, static_cast<std::size_t>(std::countr_zero(slow)), high);
  }
  if (copied != 0) {
    // The followers that took their leader's step: its stage, gate and
    // level are theirs; their depths give their weights.
    for (std::size_t i = 0; i < lanes.head_count; ++i) {
      const std::uint64_t takes = lanes.troops[i] & copied;
      if (takes == 0) continue;
      const std::size_t j = lanes.heads[i];
      const std::uint64_t head = bit_of(j);
      lanes.still = (lanes.still & ~takes) | ((lanes.still & head) != 0 ? takes : 0);
      lanes.gates = (lanes.gates & ~takes) | ((lanes.gates & head) != 0 ? takes : 0);
      const PartialRecord& record = bank.partials[j];
      for (std::uint64_t m = takes & ~lanes.flat; m != 0; m &= m - 1) {
        const auto k = static_cast<std::size_t>(std::countr_zero(m));
        lanes.weight[k] =
            partial_envelope_weight(record, std::span<const float>(pc + kPartialControls * k, kPartialControls));
      }
    }
    set_unit_weights(lanes, copied & lanes.flat);
    lanes.lagging |= copied;
    lanes.noted |= copied & s.timing_may_move;
  }

  if (held) return n;
  const std::uint64_t heard = lanes.sounding & all;
  if (heard == all) {
    // Whole vectors: `argument` has room for them, and what lands past n is
    // written over by the next voice's arguments or never read. Registers
    // of the level's width, each lane the same operations as alone: eight
    // lanes of a narrower level went through the stack, whose wide stores
    // the narrow loads after them could not take.
    constexpr std::size_t kWidth = sizeof(V) / sizeof(double);
    static_assert(kLanes % kWidth == 0);
    for (std::size_t g = 0; g < n; g += kLanes) {
#pragma GCC unroll 4
      for (std::size_t h = g; h < g + kLanes; h += kWidth) {
        V ratio, phase, offset;
        std::memcpy(&ratio, &lanes.ratio[h], sizeof ratio);
        std::memcpy(&phase, &old[h], sizeof phase);
        std::memcpy(&offset, &lanes.offset[h], sizeof offset);
        const V a = s.pm * ratio + (phase + offset) * kTwoPi;
        std::memcpy(&argument[h], &a, sizeof a);
      }
    }
    return n;
  }
  std::size_t sounding = 0;
  for (std::uint64_t m = heard; m != 0; m &= m - 1) {
    const auto k = static_cast<std::size_t>(std::countr_zero(m));
    argument[sounding++] = s.pm * lanes.ratio[k] + (old[k] + lanes.offset[k]) * kTwoPi;
  }
  return sounding;
}

// Each of partials 0 .. n-1's term, weight * (sine * level * fade), when
// every one of them is heard; `terms` takes whole vectors, +0.0 in the
// lanes past n. Each term is the same product whether taken in a vector
// or alone.
inline __attribute__((always_inline)) void heard_terms(const PartialLanes& lanes, const double* sines, std::size_t n,
                                                       double* terms) {
  std::size_t g = 0;
  for (; g + kLanes <= n; g += kLanes) {
    Doubles8 weight, s, level, fade;
    load8(weight, &lanes.weight[g]);
    load8(s, &sines[g]);
    load8(level, &lanes.level[g]);
    load8(fade, &lanes.fade[g]);
    const Doubles8 t = weight * (s * level * fade);
    store8(&terms[g], t);
  }
  if (g < n) {
    // The last, partly filled vector one lane at a time (selects of whole
    // vectors are slow below AVX-512).
    for (std::size_t k = g; k < g + kLanes; ++k) {
      terms[k] = k < n ? lanes.weight[k] * (sines[k] * lanes.level[k] * lanes.fade[k]) : 0.0;
    }
  }
}

// A voice's sum and, for the margin, the sum of its terms' magnitudes
// apart from the sine.
struct VoiceSum {
  double sum = 0.0;
  double magnitude = 0.0;
};

// The margin's sum and magnitude of a voice all of whose partials 0 .. n-1
// are heard, from the fast sines: each term as w * sine with w = weight *
// (level * fade), the product in brackets kept in the lanes as `gain`, which
// also gives the magnitude |w|, summed in eight lanes of partials and then
// across them; the last, partly filled eight apart from the rest. Neither sum keeps the partial
// order, which the margin's bound does not need (see output_by_margin).
// `sines` must be readable up to n rounded up to whole vectors; the lanes
// past n are masked to +0.0. The eight lanes are held as registers of the
// level's width (V), so that the masks stay in vector registers (eight
// lanes of a narrower level went through the stack and general registers);
// each lane adds the same terms in the same order whatever the width, so
// every level gives the same sums.
template <class V>
inline __attribute__((always_inline)) VoiceSum heard_margin_sum(const PartialLanes& lanes, const double* sines,
                                                               std::size_t n) {
  constexpr std::size_t kWidth = sizeof(V) / sizeof(double);
  constexpr std::size_t kParts = kLanes / kWidth;
  static_assert(kLanes % kWidth == 0);
  // Integer lanes of V's width, as its comparisons give them.
  using Words = decltype(V{} < V{});
  constexpr std::int64_t kNoSign = ~(std::int64_t{1} << 63);
  std::array<V, kParts> sum{};
  std::array<V, kParts> magnitude{};
  // One part of eight lanes from partial h; Masked keeps the lanes below n.
  const auto add = [&]<bool Masked>(std::size_t g, std::size_t p) __attribute__((always_inline)) {
    const std::size_t h = g + p * kWidth;
    V weight, s, gain;
    std::memcpy(&weight, &lanes.weight[h], sizeof weight);
    std::memcpy(&s, &sines[h], sizeof s);
    std::memcpy(&gain, &lanes.gain[h], sizeof gain);
    const V w = weight * gain;
    Words t = reinterpret_cast<Words>(w * s);
    Words m = reinterpret_cast<Words>(w) & kNoSign;
    if constexpr (Masked) {
      Words lane;
      for (std::size_t i = 0; i < kWidth; ++i) lane[i] = static_cast<std::int64_t>(p * kWidth + i);
      const Words keep = lane < static_cast<std::int64_t>(n - g);
      t &= keep;
      m &= keep;
    }
    sum[p] += reinterpret_cast<V>(t);
    magnitude[p] += reinterpret_cast<V>(m);
  };
  std::size_t g = 0;
  for (; g + kLanes <= n; g += kLanes) {
    // Unrolled, so that the sums stay in registers.
#pragma GCC unroll 4
    for (std::size_t p = 0; p < kParts; ++p) add.template operator()<false>(g, p);
  }
  if (g < n) {
#pragma GCC unroll 4
    for (std::size_t p = 0; p < kParts; ++p) add.template operator()<true>(g, p);
  }
  alignas(64) std::array<double, kLanes> a;
  alignas(64) std::array<double, kLanes> b;
  std::memcpy(a.data(), sum.data(), sizeof a);
  std::memcpy(b.data(), magnitude.data(), sizeof b);
  return {((a[0] + a[1]) + (a[2] + a[3])) + ((a[4] + a[5]) + (a[6] + a[7])),
          ((b[0] + b[1]) + (b[2] + b[3])) + ((b[4] + b[5]) + (b[6] + b[7]))};
}

// The sum of the heard partials from their sines: in partial order, or
// with Margin the margin's sum in any order and the magnitude beside it.
template <bool Margin = false, class V = Doubles8>
inline __attribute__((always_inline)) VoiceSum additive_total(const PartialBank& bank, std::size_t n,
                                                              const double* sines) {
  const PartialLanes& lanes = bank.lanes;
  const std::uint64_t all = first_partials(n);
  const std::uint64_t heard = lanes.sounding & all;
  VoiceSum out;
  if (heard == all) {
    if constexpr (Margin) return heard_margin_sum<V>(lanes, sines, n);
    alignas(64) std::array<double, kMaxPartials> term;
    heard_terms(lanes, sines, n, term.data());
    double sum = 0.0;
    for (std::size_t k = 0; k < n; ++k) sum += term[k];
    out.sum = sum;
    return out;
  }
  double sum = 0.0;
  double magnitude = 0.0;
  std::size_t j = 0;
  for (std::uint64_t m = heard; m != 0; m &= m - 1) {
    const auto k = static_cast<std::size_t>(std::countr_zero(m));
    sum += lanes.weight[k] * (sines[j++] * lanes.level[k] * lanes.fade[k]);
    if constexpr (Margin) magnitude += std::fabs(lanes.weight[k] * lanes.gain[k]);
  }
  out.sum = sum;
  out.magnitude = magnitude;
  return out;
}

// The margin's sums and magnitudes of `count` voices, each as
// additive_total<true> gives it, in registers of the level's width.
template <class V>
inline __attribute__((always_inline)) void margin_sums(const PartialBank* const* banks, const std::size_t* n,
                                                       const double* const* sines, std::size_t count,
                                                       double* sums, double* magnitudes) {
  for (std::size_t i = 0; i < count; ++i) {
    const VoiceSum v = additive_total<true, V>(*banks[i], n[i], sines[i]);
    sums[i] = v.sum;
    magnitudes[i] = v.magnitude;
  }
}

void margin_totals_sse2(const PartialBank* const* banks, const std::size_t* n, const double* const* sines,
                        std::size_t count, double* sums, double* magnitudes) {
  margin_sums<Doubles2>(banks, n, sines, count, sums, magnitudes);
}
// The AVX level's kernels: its registers are the AVX2 level's width.
__attribute__((target("avx"))) void margin_totals_avx(const PartialBank* const* banks, const std::size_t* n,
                                                      const double* const* sines, std::size_t count, double* sums,
                                                      double* magnitudes) {
  margin_sums<Doubles4>(banks, n, sines, count, sums, magnitudes);
}
__attribute__((target("avx2"))) void margin_totals_avx2(const PartialBank* const* banks, const std::size_t* n,
                                                        const double* const* sines, std::size_t count, double* sums,
                                                        double* magnitudes) {
  margin_sums<Doubles4>(banks, n, sines, count, sums, magnitudes);
}
__attribute__((target("avx512f"))) void margin_totals_avx512(const PartialBank* const* banks, const std::size_t* n,
                                                            const double* const* sines, std::size_t count,
                                                            double* sums, double* magnitudes) {
  margin_sums<Doubles8>(banks, n, sines, count, sums, magnitudes);
}

std::size_t additive_arguments_sse2(PartialBank& bank, const float* pc, std::size_t n, const AdditiveSample& s,
                                    double* argument) {
  return additive_arguments<Doubles2, advance_phase_lanes_sse2<true>, advance_phase_lanes_sse2<false>,
                            advance_with_arguments_sse2>(bank, pc, n, s, argument);
}
__attribute__((target("avx"))) std::size_t additive_arguments_avx(PartialBank& bank, const float* pc, std::size_t n,
                                                                  const AdditiveSample& s, double* argument) {
  return additive_arguments<Doubles4, advance_phase_lanes_avx<true>, advance_phase_lanes_avx<false>,
                            advance_with_arguments_avx>(bank, pc, n, s, argument);
}
__attribute__((target("avx2"))) std::size_t additive_arguments_avx2(PartialBank& bank, const float* pc,
                                                                    std::size_t n, const AdditiveSample& s,
                                                                    double* argument) {
  return additive_arguments<Doubles4, advance_phase_lanes_avx2<true>, advance_phase_lanes_avx2<false>,
                            advance_with_arguments_avx2>(bank, pc, n, s, argument);
}
__attribute__((target("avx512f"))) std::size_t additive_arguments_avx512(PartialBank& bank, const float* pc,
                                                                        std::size_t n, const AdditiveSample& s,
                                                                        double* argument) {
  return additive_arguments<Doubles8, advance_phase_lanes_avx512<true>, advance_phase_lanes_avx512<false>,
                            advance_with_arguments_avx512>(bank, pc, n, s, argument);
}
double additive_total_sse2(const PartialBank& bank, std::size_t n, const double* sines) {
  return additive_total(bank, n, sines).sum;
}
__attribute__((target("avx"))) double additive_total_avx(const PartialBank& bank, std::size_t n, const double* sines) {
  return additive_total(bank, n, sines).sum;
}
__attribute__((target("avx2"))) double additive_total_avx2(const PartialBank& bank, std::size_t n,
                                                            const double* sines) {
  return additive_total(bank, n, sines).sum;
}
__attribute__((target("avx512f"))) double additive_total_avx512(const PartialBank& bank, std::size_t n,
                                                                const double* sines) {
  return additive_total(bank, n, sines).sum;
}
VoiceSum margin_total_sse2(const PartialBank& bank, std::size_t n, const double* sines) {
  return additive_total<true, Doubles2>(bank, n, sines);
}
__attribute__((target("avx"))) VoiceSum margin_total_avx(const PartialBank& bank, std::size_t n,
                                                          const double* sines) {
  return additive_total<true, Doubles4>(bank, n, sines);
}
__attribute__((target("avx2"))) VoiceSum margin_total_avx2(const PartialBank& bank, std::size_t n,
                                                           const double* sines) {
  return additive_total<true, Doubles4>(bank, n, sines);
}
__attribute__((target("avx512f"))) VoiceSum margin_total_avx512(const PartialBank& bank, std::size_t n,
                                                               const double* sines) {
  return additive_total<true, Doubles8>(bank, n, sines);
}

// The kernel level (0 SSE2, 1 AVX, 2 AVX2, 3 AVX-512F): the processor's,
// read at load, capped by a forced level, so no render call waits on a
// first-use guard.
int lane_kernel() {
  const std::uint8_t level = lanes::lane_level();
  return std::min<int>(level, 3);
}

std::size_t arguments_at(int kernel, PartialBank& bank, const float* pc, std::size_t n, const AdditiveSample& s,
                         double* argument) {
  switch (kernel) {
    case 3: return additive_arguments_avx512(bank, pc, n, s, argument);
    case 2: return additive_arguments_avx2(bank, pc, n, s, argument);
    case 1: return additive_arguments_avx(bank, pc, n, s, argument);
    default: return additive_arguments_sse2(bank, pc, n, s, argument);
  }
}

double total_at(int kernel, const PartialBank& bank, std::size_t n, const double* sines) {
  switch (kernel) {
    case 3: return additive_total_avx512(bank, n, sines);
    case 2: return additive_total_avx2(bank, n, sines);
    case 1: return additive_total_avx(bank, n, sines);
    default: return additive_total_sse2(bank, n, sines);
  }
}

VoiceSum margin_total_at(int kernel, const PartialBank& bank, std::size_t n, const double* sines) {
  switch (kernel) {
    case 3: return margin_total_avx512(bank, n, sines);
    case 2: return margin_total_avx2(bank, n, sines);
    case 1: return margin_total_avx(bank, n, sines);
    default: return margin_total_sse2(bank, n, sines);
  }
}

void margin_totals_at(int kernel, const PartialBank* const* banks, const std::size_t* n, const double* const* sines,
                      std::size_t count, double* sums, double* magnitudes) {
  switch (kernel) {
    case 3: return margin_totals_avx512(banks, n, sines, count, sums, magnitudes);
    case 2: return margin_totals_avx2(banks, n, sines, count, sums, magnitudes);
    case 1: return margin_totals_avx(banks, n, sines, count, sums, magnitudes);
    default: return margin_totals_sse2(banks, n, sines, count, sums, magnitudes);
  }
}

// The output from a sum S of fast sines, when the margin shows it is the
// one the exact sines give; false sends the voice to the exact path.
//
// Let the exact path's sum be S' and t_k = weight * level * fade taken
// exactly. Today's term is weight * ((sine * level) * fade), the margin's
// either that or (weight * (level * fade)) * sine: three roundings each.
// Today's sum adds the n terms to +0.0 in partial order; the margin's may
// take any order (in lanes, then across them): a sum of n terms along any
// tree of additions rounds each term at most n - 1 times (additions of
// +0.0 for lanes past n are exact), so either sum is within gamma_(n+2) *
// sum |t_k sine_k| of the exact sum of the t_k sine_k with its own sines
// (the usual bound of a recursive sum: each term meets at most n + 2
// roundings, each a factor 1 + d with |d| <= u = 2^-53, and gamma_m = m u /
// (1 - m u)). Each sine is within kSineBatchError (the exact one) or
// kFastSineError (the fast one) of the true sine (so at most 1 + 2^-43 in
// magnitude), so the two exact sums differ by at most M (kSineBatchError +
// kFastSineError), M = sum |t_k|, each sum's rounding is at most 1.0001
// gamma_(n+2) M, and |S - S'| <= M (kSineBatchError + kFastSineError +
// 2.0002 gamma_(n+2)). For n <= 64 that is below 7.25e-14 M. The computed
// magnitude meets at most n + 1 roundings of positive values in any order,
// so M is at most 1.0000001 times it, and the scale 2^-43 = 1.137e-13
// covers the bound with room to spare for the roundings of m * scale and of
// s -+ b (each at most u times a value below 1.01 m, far inside the room).
// Products or sums that fall below the normal range err by at most 2^-1075
// each in absolute terms, fewer than 600 of them in both paths: the floor
// 2^-1060 covers them. No product overflows where m <= 2^1000 (the levels
// are floats, the fades at most 1, and every term and partial sum is below
// 2m).
//
// So S' lies in [s - b, s + b], and rounding to double and to float after
// the product with c is monotone: where both ends give the same float bits
// (a -0.0 and a +0.0 differ, so a sum that may be either side of 0 fails),
// so does S'. Non-finite sums or gains fail.
inline __attribute__((always_inline)) bool output_by_margin(double c, double s, double m, float& out) {
  constexpr double kMarginScale = 0x1p-43;
  constexpr double kMarginFloor = 0x1p-1060;
  static_assert(kMarginScale >= 7.25e-14 * 1.5, "the margin must cover the sums' bound");
  static_assert(dsp::kSineBatchError + dsp::kFastSineError <= 0x1p-44 + 0x1p-50,
                "the margin assumes these sine errors");
  if (!(m <= 0x1p1000) || !(std::fabs(s) <= 0x1p1000) || !(std::fabs(c) <= 0x1p128)) return false;
  const double b = m * kMarginScale + kMarginFloor;
  const auto low = static_cast<float>(c * (s - b));
  const auto high = static_cast<float>(c * (s + b));
  if (std::bit_cast<std::uint32_t>(low) != std::bit_cast<std::uint32_t>(high)) return false;
  out = low;
  return true;
}

// Whether the exact path's sum is +0.0 without taking its sines: every
// heard partial's weight is a zero and its argument, level and fade are
// finite (the fade at most 1). The exact sine of a finite argument is
// finite and at most 1 + 2^-50 in magnitude, so (sine * level) * fade is
// finite and each term, a zero times it, is a zero; the sum adds them to
// +0.0, and +0.0 plus a zero of either sign is +0.0. Voices whose partial
// envelopes have all come to rest at 0 (released, or not yet begun) sum to
// exactly 0 every sample, where the margin cannot tell the sign.
// `arguments` holds the heard partials' arguments in partial order.
inline __attribute__((always_inline)) bool exact_total_is_zero(const PartialBank& bank, std::size_t n,
                                                                const double* arguments) {
  const PartialLanes& lanes = bank.lanes;
  std::size_t j = 0;
  for (std::uint64_t m = lanes.sounding & first_partials(n); m != 0; m &= m - 1) {
    const auto k = static_cast<std::size_t>(std::countr_zero(m));
    const bool zero = lanes.weight[k] == 0.0 && std::isfinite(arguments[j++]) && std::isfinite(lanes.level[k]) &&
                      std::fabs(lanes.fade[k]) <= 1.0;
    if (!zero) return false;
  }
  return true;
}

// The partials whose controls may differ from the lanes' copy, read before
// the step takes note of a rewrite. A node's controls are written only by
// its smoothers (which mark the storage smoothed), by its modulation (only
// the targets), and by base writes and checkpoint copies (which mark it
// rewritten until a step with changed controls takes note of it).
std::uint64_t controls_may_differ(const NodeRuntime& node, const PartialBank& bank) {
  const ControlStorage& c = node.controls;
  if (c.smoothed || c.rewritten) return ~std::uint64_t{0};
  return node.modulation ? bank.modulated_controls : 0;
}

void check_additive_ports(std::span<const float> inputs, std::span<const float> controls) {
  if (controls.size() < kAdditiveGlobalControls || inputs.size() < kAdditiveInputs) {
    base::panic("additive node needs 7 controls and 5 inputs");
  }
}

}  // namespace

PartialBank new_partial_bank(std::size_t count, bool uses_envelopes, std::span<const float> partial_controls,
                             float sample_rate) {
  if (count < 1 || count > kMaxPartials) base::panic("additive partial count outside 1..=64");
  if (partial_controls.size() < kPartialControls * count) {
    base::panic("compiled partial controls match storage layout");
  }
  PartialBank bank;
  bank.count = count;
  bank.has_memo = uses_envelopes;
  for (std::size_t k = 0; k < count; ++k) {
    const auto partial = partial_controls.subspan(kPartialControls * k, kPartialControls);
    bank.partials[k].contour = new_contour_state(envelope_controls(partial), sample_rate);
  }
  return bank;
}

AdditiveState new_additive(std::size_t count, bool uses_envelopes, std::span<const float> controls,
                           float sample_rate) {
  if (controls.size() < kAdditiveGlobalControls) base::panic("additive node needs 7 global controls");
  AdditiveState state;
  state.bank = new_partial_bank(count, uses_envelopes, controls.subspan(kAdditiveGlobalControls), sample_rate);
  reset_partial_phases(state.bank, controls, controls[5]);
  return state;
}

void reset_partial_phases(PartialBank& bank, std::span<const float> controls, float start_phase) {
  const std::size_t n = partials_in(controls, bank.count);
  for (std::size_t k = 0; k < n; ++k) {
    const double x = static_cast<double>(controls[kAdditiveGlobalControls + kPartialControls * k]) * start_phase;
    bank.partials[k].phase = wrap_unit_phase(x);
    bank.lanes.phase[k] = bank.partials[k].phase;
  }
  bank.lanes.unit_phases = false;
}

void start_partial_envelopes(PartialBank& bank, std::span<const float> partial_controls) {
  const std::size_t n = std::min(partial_controls.size() / kPartialControls, bank.count);
  ContourMemo* memo = memo_of(bank);
  settle_partial_records(bank);
  bank.lanes.still = 0;
  bank.lanes.ramping = 0;
  bank.lanes.noted = 0;
  bank.lanes.leaders_known = false;
  for (std::size_t k = 0; k < n; ++k) {
    const auto partial = partial_controls.subspan(kPartialControls * k, kPartialControls);
    ContourState& contour = bank.partials[k].contour;
    if (contour_controls_differ(contour.controls, envelope_controls(partial))) {
      refresh_contour_plan_memo(contour, memo, envelope_controls(partial));
    }
    note_timing(bank.partials[k], envelope_controls(partial));
    start_contour_delay(contour, partial[13] >= 0.5f, memo);
    bank.partials[k].gate = true;
  }
}

void settle_partial_records(PartialBank& bank, std::uint64_t which) {
  PartialLanes& lanes = bank.lanes;
  for (std::uint64_t m = lanes.lagging & which; m != 0; m &= m - 1) {
    const auto k = static_cast<std::size_t>(std::countr_zero(m));
    copy_envelope(bank.partials[k], bank.partials[lanes.leader[k]]);
  }
  lanes.lagging &= ~which;
}

double step_partial_envelope(PartialBank& bank, std::size_t k, std::span<const float> partial, bool controls_changed,
                             float gate) {
  if (((bank.lanes.lagging >> k) & 1u) != 0) settle_partial_records(bank, bit_of(k));
  PartialRecord& record = bank.partials[k];
  ContourMemo* memo = memo_of(bank);
  const auto timing = envelope_controls(partial);
  if (controls_changed && timing_moved(record, timing)) {
    if (contour_controls_differ(record.contour.controls, timing)) refresh_contour_plan_memo(record.contour, memo, timing);
    note_timing(record, timing);
  }
  const bool high = gate >= 0.5f;
  if (high && !record.gate) {
    start_contour_delay(record.contour, partial[13] >= 0.5f, memo);
  } else if (!high && record.gate) {
    release_contour(record.contour, memo);
  }
  record.gate = high;
  // Held and idle stages step nothing.
  if (contour_is_counted(record.contour)) step_contour(record.contour, memo);
  return partial_envelope_weight(record, partial);
}

std::uint64_t partial_timings_to_compare(ControlStorage& c, const PartialBank& bank, bool controls_changed) {
  if (!controls_changed) return 0;
  if (c.smoothed || c.rewritten) {
    c.rewritten = false;
    return ~std::uint64_t{0};
  }
  return bank.modulated_timing;
}

void copy_partial_bank(PartialBank& target, const PartialBank& source) {
  if (target.count != source.count) base::panic("checkpoint construction shape");
  if (target.has_memo != source.has_memo) base::panic("partial bank memo copied across shapes");
  for (std::size_t k = 0; k < source.count; ++k) target.partials[k] = source.partials[k];
  target.lanes = source.lanes;
  if (source.has_memo) target.memo = source.memo;
}

std::uint64_t modulated_partials(const ModulationPlan& plan, std::size_t first_partial_control) {
  std::uint64_t bits = 0;
  const auto add = [&](std::uint64_t control) {
    if (control < first_partial_control) return;
    const std::uint64_t k = (control - first_partial_control) / kPartialControls;
    if (k < kMaxPartials) bits |= std::uint64_t{1} << k;
  };
  for (const ScatteredTarget& t : plan.scattered) add(t.parameter);
  for (const DenseTargetRun& run : plan.runs) {
    for (std::size_t i = 0; i < run.expression_indices.size(); ++i) add(run.first + i);
  }
  return bits;
}

std::uint64_t partial_timing_bit(std::uint64_t control, std::size_t first_partial_control) {
  if (control < first_partial_control) return 0;
  const std::uint64_t k = (control - first_partial_control) / kPartialControls;
  const std::uint64_t slot = (control - first_partial_control) % kPartialControls;
  if (k >= kMaxPartials || slot < 4 || slot >= 4 + kContourControlCount) return 0;
  return std::uint64_t{1} << k;
}

float process_additive(AdditiveState& state, std::span<const float> inputs, std::span<const float> controls,
                       bool controls_changed, double sample_rate) {
  return process_additive(state, inputs, controls, controls_changed ? ~std::uint64_t{0} : 0, sample_rate);
}

float process_additive(AdditiveState& state, std::span<const float> inputs, std::span<const float> controls,
                       std::uint64_t timing_may_move, double sample_rate) {
  check_additive_ports(inputs, controls);
  const float frequency = resolve_oscillator_frequency(state.frequency, inputs.first(3), controls.first(3));
  const double pm = static_cast<double>(controls[4]) * static_cast<double>(inputs[3]);
  const std::size_t n = partials_in(controls, state.bank.count);
  const AdditiveSample sample{frequency, pm, inputs[4], timing_may_move, sample_rate};
  const int kernel = lane_kernel();
  alignas(64) std::array<double, kMaxPartials> argument;
  const std::size_t heard =
      arguments_at(kernel, state.bank, controls.data() + kAdditiveGlobalControls, n, sample, argument.data());
  const double gain = static_cast<double>(controls[3]);
  // The fast sines give the output where the margin shows it is the exact
  // sines'; else the exact sines and sum.
  alignas(64) std::array<double, kMaxPartials> sines;
  dsp::fast_sine_batch(argument.data(), sines.data(), heard);
  std::fill(sines.begin() + static_cast<std::ptrdiff_t>(heard),
            sines.begin() + static_cast<std::ptrdiff_t>(std::min(heard + kLanes, sines.size())), 0.0);
  const VoiceSum fast = margin_total_at(kernel, state.bank, n, sines.data());
  float out;
  if (output_by_margin(gain, fast.sum, fast.magnitude, out)) return out;
  if (exact_total_is_zero(state.bank, n, argument.data())) return static_cast<float>(gain * 0.0);
  dsp::sine_batch(argument.data(), argument.data(), heard);
  const double sum = total_at(kernel, state.bank, n, argument.data());
  return static_cast<float>(gain * sum);
}

bool step_additive_across_voices(std::span<const LockstepVoiceStep> voices, std::uint32_t input_span,
                                 std::uint32_t output_count, float sample_rate) {
  // The heard partials of a group of voices share one batch of sines, wide
  // enough to keep the sine's lanes busy when each voice hears only a few.
  constexpr std::size_t kGroup = 16;
  const int kernel = lane_kernel();
  const double rate = static_cast<double>(sample_rate);
  alignas(64) std::array<double, kGroup * kMaxPartials> argument;
  std::array<std::size_t, kGroup + 1> first;
  first[0] = 0;
  std::array<std::size_t, kGroup> partials;
  std::array<AdditiveState*, kGroup> states;
  std::array<const PartialBank*, kGroup> banks;
  std::array<const double*, kGroup> voice_sines;
  for (std::size_t base = 0; base < voices.size(); base += kGroup) {
    const std::size_t count = std::min(kGroup, voices.size() - base);
    // Each voice's state lies far from the others'; the lines the step
    // reads first (the frequency cache and the lanes' bits) are asked for
    // ahead, so that their loads overlap.
    for (std::size_t v = 0; v < count; ++v) {
      AdditiveState* state = &*std::get<Boxed<AdditiveState>>(voices[base + v].node->state);
      states[v] = state;
      __builtin_prefetch(&state->frequency);
      __builtin_prefetch(&state->bank.lanes.partials);
      __builtin_prefetch(&state->bank.lanes.lagging);
    }
    for (std::size_t v = 0; v < count; ++v) {
      const LockstepVoiceStep& e = voices[base + v];
      NodeRuntime& node = *e.node;
      AdditiveState& state = *states[v];
      const std::span<const float> inputs(e.inputs, input_span);
      const std::span<const float> controls = node.controls.controls;
      check_additive_ports(inputs, controls);
      const std::uint64_t may_differ = controls_may_differ(node, state.bank);
      const std::uint64_t timing_may_move = partial_timings_to_compare(node.controls, state.bank, e.controls_changed);
      const float frequency = resolve_oscillator_frequency(state.frequency, inputs.first(3), controls.first(3));
      const double pm = static_cast<double>(controls[4]) * static_cast<double>(inputs[3]);
      partials[v] = partials_in(controls, state.bank.count);
      banks[v] = &state.bank;
      const AdditiveSample sample{frequency, pm, inputs[4], timing_may_move, rate, may_differ};
      first[v + 1] = first[v] + arguments_at(kernel, state.bank, controls.data() + kAdditiveGlobalControls,
                                             partials[v], sample, argument.data() + first[v]);
    }
    // Fast sines for the whole group; a voice whose margin fails takes
    // the exact sines and sum afterwards. The margin's sums read whole
    // vectors, so the few sines past the group's are set.
    alignas(64) std::array<double, kGroup * kMaxPartials> sines;
    dsp::fast_sine_batch(argument.data(), sines.data(), first[count]);
    std::fill(sines.begin() + static_cast<std::ptrdiff_t>(first[count]),
              sines.begin() + static_cast<std::ptrdiff_t>(std::min(first[count] + kLanes, sines.size())), 0.0);
    for (std::size_t v = 0; v < count; ++v) voice_sines[v] = sines.data() + first[v];
    std::array<double, kGroup> sum;
    std::array<double, kGroup> magnitude;
    margin_totals_at(kernel, banks.data(), partials.data(), voice_sines.data(), count, sum.data(), magnitude.data());
    for (std::size_t v = 0; v < count; ++v) {
      const LockstepVoiceStep& e = voices[base + v];
      NodeRuntime& node = *e.node;
      const std::span<float> out(e.outputs, output_count);
      std::fill(out.begin(), out.end(), 0.0f);
      const double gain = static_cast<double>(node.controls.controls[3]);
      if (!output_by_margin(gain, sum[v], magnitude[v], out[0])) {
        const AdditiveState& state = *std::get<Boxed<AdditiveState>>(node.state);
        double* exact = argument.data() + first[v];
        if (exact_total_is_zero(state.bank, partials[v], exact)) {
          out[0] = static_cast<float>(gain * 0.0);
        } else {
          dsp::sine_batch(exact, exact, first[v + 1] - first[v]);
          out[0] = static_cast<float>(gain * total_at(kernel, state.bank, partials[v], exact));
        }
      }
      for (float& x : out) x = filter::sanitize_signal(x);
    }
  }
  return true;
}

}  // namespace velloran::synth
