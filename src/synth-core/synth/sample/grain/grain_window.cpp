/*
 * Computes grain window gains, reuses gains already computed, and evaluates squared sines in SIMD
 * lanes. A caller claims a window with claim_grain_window, then reads gains through
 * grain_window_sample, which tries the prepared table, then the memo, then grain_window_value. The
 * memo pairs a ring of window descriptions with a value table keyed by window id and index, so
 * stale values miss and need no clearing. The lane functions do not touch the memo.
 */
#include "synth-core/synth/sample/grain/grain_window.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <iterator>

#include <immintrin.h>

#include "base/result.hpp"

namespace velloran::synth {
namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;

// Width and skew are compared as bit patterns, so a NaN matches a NaN with the same bits, whereas
// 0.0 and -0.0 count as different windows.
bool same_window(std::uint64_t length, std::uint32_t width_bits, std::uint32_t skew_bits, std::uint8_t kind,
                 const GrainWindowSpec& spec) {
  return length == spec.length && width_bits == std::bit_cast<std::uint32_t>(spec.width_f32) &&
         skew_bits == std::bit_cast<std::uint32_t>(spec.skew_f32) && kind == spec.kind;
}

}  // namespace


GrainWindowSpec make_grain_window_spec(std::uint64_t length, float width, float skew, std::uint8_t kind) {
  GrainWindowSpec spec;
  spec.length = length;
  spec.width = static_cast<double>(width);
  spec.skew = static_cast<double>(skew);
  // The Gaussian's height at the window's edges, which grain_window_value subtracts so that the
  // curve meets zero there. A width of 0.5 gives exp(-2), about 0.135.
  spec.gaussian_floor = std::exp(-0.5 / (spec.width * spec.width));
  spec.width_f32 = width;
  spec.skew_f32 = skew;
  spec.kind = kind;
  return spec;
}

double grain_window_value(const GrainWindowSpec& spec, std::uint64_t i) {
  const std::uint64_t n = spec.length;
  // Testing n < 2 first keeps n - 1 from wrapping at length 0. With n = 5, indices 1 to 3 go on to
  // the shape.
  if (i == 0 || n < 2 || i >= n - 1) return 0.0;
  const double e = grain_window_position(spec, i);
  switch (spec.kind) {
    case 0: return hann_window_of(e * kPi);
    case 1:
      return 1.0 - std::fabs((e + e) - 1.0);
    case 2: {
      // t is the signed distance from the centre in units of width. Dividing by 1 - floor brings
      // the peak back to 1 after the floor is subtracted.
      const double t = ((e + e) - 1.0) / spec.width;
      const double floor = spec.gaussian_floor;
      return (std::exp((-0.5 * t) * t) - floor) / (1.0 - floor);
    }
    default: {
      // h is the distance to the nearer edge, so both tapers mirror each other. With width 0.5, e
      // = 0.125 gives 0.5 - 0.5 * cos(pi / 2) = 0.5, and from h = 0.25 the window is flat at 1.
      const double h = std::isnan(e) ? 1.0 - e : std::min(e, 1.0 - e);
      if (h >= 0.5 * spec.width) return 1.0;
      return 0.5 - std::cos((h * kTwoPi) / spec.width) * 0.5;
    }
  }
}

GrainWindowMemo new_grain_window_memo(const GrainWindowMemoLayout& layout, PreparedWindowSelector selector,
                                      std::shared_ptr<const PreparedGrainWindow> prepared) {
  GrainWindowMemo memo;
  memo.selector = selector;
  memo.prepared = std::move(prepared);
  memo.entries.assign(layout.entry_count, GrainWindowEntry{});
  memo.values.assign(layout.value_count, GrainWindowValue{});
  memo.mask = layout.mask;
  return memo;
}

// Copies into the tables d already owns, so the layouts must be equal and nothing is allocated.
// The selector and prepared table of d stay as they are.
void copy_grain_window_memo(GrainWindowMemo& d, const GrainWindowMemo& s) {
  if (d.entries.size() != s.entries.size() || d.values.size() != s.values.size()) {
    base::panic("checkpoint grain window memo layout");
  }
  std::copy(s.entries.begin(), s.entries.end(), d.entries.begin());
  std::copy(s.values.begin(), s.values.end(), d.values.begin());
  d.mask = s.mask;
  // The ring position and id counter must travel with the tables: a counter older than the copied
  // values could hand out an id whose values belong to another window.
  d.ring_position = s.ring_position;
  d.next_id = s.next_id;
}

// The claim comes back marked prepared, or with a nonzero memo id, or with id 0, in which case
// grain_window_sample computes each gain afresh.
GrainWindowClaim claim_grain_window(GrainWindowMemo& memo, const GrainWindowSpec& spec, std::uint64_t length,
                                    double spacing) {
  GrainWindowClaim claim;
  claim.spec = spec;
  claim.spec.length = length;
  if (memo.selector != PreparedWindowSelector::None && memo.prepared != nullptr) {
    const GrainWindowSpec& p = memo.prepared->spec;
    if (same_window(p.length, std::bit_cast<std::uint32_t>(p.width_f32), std::bit_cast<std::uint32_t>(p.skew_f32),
                    p.kind, claim.spec)) {
      claim.prepared = true;
      return claim;
    }
  }
  // Triangle windows are cheaper to compute than to look up.
  if (!memo.entries.empty() && spec.kind != 1) {
    for (const GrainWindowEntry& entry : memo.entries) {
      if (entry.id != 0 && same_window(entry.length, entry.width_bits, entry.skew_bits, entry.kind, claim.spec)) {
        claim.id = entry.id;
        break;
      }
    }
    if (claim.id == 0 && memo.next_id != 0) {
      if (memo.ring_position >= memo.entries.size()) base::panic("grain window ring position");
      GrainWindowEntry& entry = memo.entries[memo.ring_position];
      // Once the ring is full this replaces the oldest entry. Values under the old id stay usable
      // by claims that still hold it, because the fresh id gives different keys.
      entry = {length, std::bit_cast<std::uint32_t>(spec.width_f32), std::bit_cast<std::uint32_t>(spec.skew_f32),
               spec.kind, memo.next_id};
      claim.id = memo.next_id;
      // After the last id the counter stays 0: memoisation ends for this cloud.
      memo.next_id = memo.next_id == 0xffffffffu ? 0 : memo.next_id + 1;
      memo.ring_position = memo.ring_position + 1 == memo.entries.size() ? 0 : memo.ring_position + 1;
    }
  }
  // With a mask of 4095 and 8 entries, a spacing of 512 needs 512 * 8 = 4096 slots, which mask + 1
  // just covers. A larger spacing, or a NaN, turns masking off.
  claim.masked = static_cast<double>(memo.mask) + 1.0 >= spacing * static_cast<double>(memo.entries.size());
  return claim;
}

double grain_window_sample(GrainWindowMemo& memo, const GrainWindowClaim& claim, std::uint64_t i, bool memoise) {
  const std::uint64_t n = claim.spec.length;
  if (i == 0 || i + 1 >= n) return 0.0;
  if (claim.prepared && memo.prepared != nullptr) {
    const std::vector<double>& table = memo.prepared->table;
    return i < table.size() ? table[i] : grain_window_value(claim.spec, i);
  }
  // The key has 32 bits for the index, so a larger i would run into the id.
  if (!memoise || claim.id == 0 || i > 0xffffffffu) return grain_window_value(claim.spec, i);
  std::size_t slot = 0;
  if (claim.masked) {
    // With a mask of 1023, indices 5 and 1029 share slot 5. The key check tells them apart, and
    // the later one replaces the earlier.
    slot = static_cast<std::size_t>(i & memo.mask);
  } else if (i < memo.values.size()) {
    slot = static_cast<std::size_t>(i);
  } else {
    return grain_window_value(claim.spec, i);
  }
  // A masked slot past the table would be a planning fault: compute instead.
  if (slot >= memo.values.size()) return grain_window_value(claim.spec, i);
  // Id 3 and index 5 give 3 * 2^32 + 5. Neither part is 0 here, so a stored key of 0 cannot match.
  const std::uint64_t key = i | (static_cast<std::uint64_t>(claim.id) << 32);
  GrainWindowValue& v = memo.values[slot];
  if (v.key == key) return v.value;
  const double value = grain_window_value(claim.spec, i);
  v = {key, value};
  return value;
}

namespace {

// The Taylor coefficients of near_hann_sine, highest first.
constexpr double kNearSineTerms[] = {-0x1.2f49b46814157p-57, 0x1.952c77030ad4ap-49,  -0x1.ae7f3e733b81fp-41,
                                     0x1.6124613a86d09p-33,  -0x1.ae64567f544e4p-26, 0x1.71de3a556c734p-19,
                                     -0x1.a01a01a01a01ap-13, 0x1.1111111111111p-7,   -0x1.5555555555555p-3};
// The part of pi lost when kPi was rounded to double. It matters near x = kPi, where pi - x is
// tiny and this tail is much or all of the sine.
constexpr double kPiTail = 1.2246467991473532e-16;

// A pass's last lanes, padded with the middle of a three-sample window.
struct PaddedLanes {
  double indices[4] = {1.0, 1.0, 1.0, 1.0};
  double spans[4] = {2.0, 2.0, 2.0, 2.0};
  double skews[4] = {0.5, 0.5, 0.5, 0.5};
  double arguments[4];
  double squares[4];
};

// Each mask lane must be all ones or all zeros, as comparisons produce; other patterns would mix
// bits of both values.
inline __m128d pick(__m128d mask, __m128d yes, __m128d no) {
  return _mm_or_pd(_mm_and_pd(mask, yes), _mm_andnot_pd(mask, no));
}

// Both sides of the skew's choice are taken and one kept; the other may
// divide by zero, which only makes a value that is dropped. Where every
// skew is 0.5 both sides are d itself (halved, divided by 0.5, and for d
// above 0.5 less 0.5 and 0.5 added back: each step exact while d < 2^52),
// so the two divisions are skipped.
inline void near_hann_two(const double* indices, const double* spans, const double* skews, double* arguments,
                          double* squares) {
  const __m128d half = _mm_set1_pd(0.5);
  const __m128d pi = _mm_set1_pd(kPi);
  const __m128d skew = _mm_loadu_pd(skews);
  const __m128d d = _mm_div_pd(_mm_loadu_pd(indices), _mm_loadu_pd(spans));
  __m128d position = d;
  if (_mm_movemask_pd(_mm_cmpeq_pd(skew, half)) != 0x3) {
    const __m128d rising = _mm_div_pd(_mm_mul_pd(d, half), skew);
    // With a skew of 0.25, d = 0.625 gives 0.375 * 0.5 / 0.75 + 0.5 = 0.75. Both sides meet at 0.5
    // where d equals the skew, which puts the peak there.
    const __m128d falling =
        _mm_add_pd(_mm_div_pd(_mm_mul_pd(_mm_sub_pd(d, skew), half), _mm_sub_pd(_mm_set1_pd(1.0), skew)), half);
    position = pick(_mm_cmpge_pd(skew, d), rising, falling);
  }
  const __m128d x = _mm_mul_pd(position, pi);
  _mm_storeu_pd(arguments, x);
  // Lanes outside 0 to pi, and NaN lanes, which fail both comparisons, become NaN in squares.
  const __m128d inside = _mm_and_pd(_mm_cmpge_pd(x, _mm_setzero_pd()), _mm_cmple_pd(x, pi));
  const __m128d mirrored = _mm_add_pd(_mm_sub_pd(pi, x), _mm_set1_pd(kPiTail));
  // sin(pi - x) equals sin(x), so folding the upper half keeps y small enough for the short series
  // to be accurate.
  const __m128d y = pick(_mm_cmpgt_pd(x, _mm_set1_pd(0.5 * kPi)), mirrored, x);
  const __m128d u = _mm_mul_pd(y, y);
  __m128d q = _mm_set1_pd(kNearSineTerms[0]);
#pragma GCC unroll 8
  for (std::size_t t = 1; t < std::size(kNearSineTerms); ++t) {
    // Horner's scheme in u, the square of y, ending with the coefficient -1/6.
    q = _mm_add_pd(_mm_mul_pd(q, u), _mm_set1_pd(kNearSineTerms[t]));
  }
  const __m128d sine = _mm_add_pd(y, _mm_mul_pd(_mm_mul_pd(y, u), q));
  const __m128d kept = pick(inside, sine, _mm_set1_pd(std::numeric_limits<double>::quiet_NaN()));
  _mm_storeu_pd(squares, _mm_mul_pd(kept, kept));
}

void near_hann_lanes_sse2(const double* indices, const double* spans, const double* skews, std::size_t count,
                          double* arguments, double* squares) {
  std::size_t k = 0;
  for (; k + 2 <= count; k += 2) near_hann_two(indices + k, spans + k, skews + k, arguments + k, squares + k);
  // The last odd value goes through a padded copy, because a two-lane load or store at k would run
  // past the arrays.
  if (k < count) {
    PaddedLanes p;
    p.indices[0] = indices[k];
    p.spans[0] = spans[k];
    p.skews[0] = skews[k];
    near_hann_two(p.indices, p.spans, p.skews, p.arguments, p.squares);
    arguments[k] = p.arguments[0];
    squares[k] = p.squares[0];
  }
}

// Masks from comparisons are combined bitwise: GCC 12 compiled blendv of
// these masks into a branch per lane.
__attribute__((target("avx"))) inline __m256d pick(__m256d mask, __m256d yes, __m256d no) {
  return _mm256_or_pd(_mm256_and_pd(mask, yes), _mm256_andnot_pd(mask, no));
}

// near_hann_two in four lanes.
__attribute__((target("avx"))) inline void near_hann_four(const double* indices, const double* spans,
                                                          const double* skews, double* arguments, double* squares) {
  const __m256d half = _mm256_set1_pd(0.5);
  const __m256d pi = _mm256_set1_pd(kPi);
  const __m256d skew = _mm256_loadu_pd(skews);
  const __m256d d = _mm256_div_pd(_mm256_loadu_pd(indices), _mm256_loadu_pd(spans));
  __m256d position = d;
  if (_mm256_movemask_pd(_mm256_cmp_pd(skew, half, _CMP_EQ_OQ)) != 0xf) {
    const __m256d rising = _mm256_div_pd(_mm256_mul_pd(d, half), skew);
    const __m256d falling = _mm256_add_pd(
        _mm256_div_pd(_mm256_mul_pd(_mm256_sub_pd(d, skew), half), _mm256_sub_pd(_mm256_set1_pd(1.0), skew)), half);
    position = pick(_mm256_cmp_pd(skew, d, _CMP_GE_OQ), rising, falling);
  }
  const __m256d x = _mm256_mul_pd(position, pi);
  _mm256_storeu_pd(arguments, x);
  const __m256d inside =
      _mm256_and_pd(_mm256_cmp_pd(x, _mm256_setzero_pd(), _CMP_GE_OQ), _mm256_cmp_pd(x, pi, _CMP_LE_OQ));
  const __m256d mirrored = _mm256_add_pd(_mm256_sub_pd(pi, x), _mm256_set1_pd(kPiTail));
  const __m256d y = pick(_mm256_cmp_pd(x, _mm256_set1_pd(0.5 * kPi), _CMP_GT_OQ), mirrored, x);
  const __m256d u = _mm256_mul_pd(y, y);
  __m256d q = _mm256_set1_pd(kNearSineTerms[0]);
#pragma GCC unroll 8
  for (std::size_t t = 1; t < std::size(kNearSineTerms); ++t) {
    q = _mm256_add_pd(_mm256_mul_pd(q, u), _mm256_set1_pd(kNearSineTerms[t]));
  }
  const __m256d sine = _mm256_add_pd(y, _mm256_mul_pd(_mm256_mul_pd(y, u), q));
  const __m256d kept = pick(inside, sine, _mm256_set1_pd(std::numeric_limits<double>::quiet_NaN()));
  _mm256_storeu_pd(squares, _mm256_mul_pd(kept, kept));
}

__attribute__((target("avx"))) void near_hann_lanes_avx(const double* indices, const double* spans,
                                                        const double* skews, std::size_t count, double* arguments,
                                                        double* squares) {
  std::size_t k = 0;
  // Six values take one full pass and leave two for the padded pass, which copies back just those
  // two.
  for (; k + 4 <= count; k += 4) near_hann_four(indices + k, spans + k, skews + k, arguments + k, squares + k);
  if (k < count) {
    PaddedLanes p;
    const std::size_t rest = count - k;
    std::copy_n(indices + k, rest, p.indices);
    std::copy_n(spans + k, rest, p.spans);
    std::copy_n(skews + k, rest, p.skews);
    near_hann_four(p.indices, p.spans, p.skews, p.arguments, p.squares);
    std::copy_n(p.arguments, rest, arguments + k);
    std::copy_n(p.squares, rest, squares + k);
  }
}

}  // namespace

// The AVX function is compiled for AVX through its own target attribute, so it may be called only
// where the CPU has that feature.
NearHannLanes select_near_hann_lanes(const dsp::CpuFeatures& features) {
  return features.avx ? near_hann_lanes_avx : near_hann_lanes_sse2;
}

}  // namespace velloran::synth
