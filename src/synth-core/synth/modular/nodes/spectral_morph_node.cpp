#include "synth-core/synth/modular/nodes/spectral_morph_node.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "base/result.hpp"
#include "dsp-core/numeric/fast_sine_lanes.hpp"
#include "dsp-core/numeric/sine.hpp"
#include "filter-core/sanitize.hpp"
#include "synth-core/synth/modular/nodes/lockstep_lanes.hpp"
#include "synth-core/synth/modular/nodes/lockstep_step.hpp"
#include "synth-core/synth/modular/nodes/node_runtime.hpp"
#include "synth-core/synth/modular/runtime/precise_phase.hpp"

namespace velloran::synth {

namespace {

constexpr double kTwoPi = 6.283185307179586;

// Two partials to a vector at SSE2, four at AVX and AVX2, eight at AVX-512F
// (where a comparison's mask widens to a vector in one instruction); every
// lane is computed alone, so the width never changes a bit. The helpers that return
// vectors are always inlined, so no call ever passes one and the calling
// convention GCC warns about for them (which differs between the levels'
// clones) never applies.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif
constexpr std::size_t kLanes = 4;
using Lane = double __attribute__((vector_size(32)));
using LaneBits = long long __attribute__((vector_size(32)));
using Lane2 = double __attribute__((vector_size(16)));
using LaneBits2 = long long __attribute__((vector_size(16)));
using Lane8 = double __attribute__((vector_size(64)));
using LaneBits8 = long long __attribute__((vector_size(64)));
// The partials the kernels step: the count rounded up to the widest
// vector, the lanes past the count holding zeros.
constexpr std::size_t kPartialRun = 8;

// The comparisons the kernels take, as IEEE comparisons give them (false
// where a lane is NaN, except for "not equal").
enum class Compare : std::uint8_t { Lt, Le, Gt, Ge, Eq, Ne };

// A width GCC's vector extension gives in whole registers: below the
// width's own level a comparison of wider vectors is taken a lane at a
// time through general registers.
template <typename DT, typename BT>
struct GenericWidth {
  using D = DT;
  using B = BT;
  static constexpr std::size_t kSize = sizeof(D) / sizeof(double);
  static constexpr B index() {
    if constexpr (kSize == 2) {
      return B{0, 1};
    } else {
      return B{0, 1, 2, 3};
    }
  }
  static constexpr B kIndex = index();
  template <Compare kCompare>
  static inline __attribute__((always_inline)) B compare(const D& a, double c) {
    if constexpr (kCompare == Compare::Lt) return (B)(a < c);
    if constexpr (kCompare == Compare::Le) return (B)(a <= c);
    if constexpr (kCompare == Compare::Gt) return (B)(a > c);
    if constexpr (kCompare == Compare::Ge) return (B)(a >= c);
    if constexpr (kCompare == Compare::Eq) return (B)(a == c);
    return (B)(a != c);
  }
  // Comparisons give all-ones lanes.
  using M = B;
  static inline __attribute__((always_inline)) B below(const B& a, long long c) { return (B)(a < c); }
  static inline __attribute__((always_inline)) bool any(const B& m) {
    long long r = 0;
    for (std::size_t j = 0; j < kSize; ++j) r |= m[j];
    return r != 0;
  }
  // x where m is set, else y.
  static inline __attribute__((always_inline)) D pick(const M& m, const D& x, const D& y) {
    return (D)(((B)x & m) | ((B)y & ~m));
  }
  static inline __attribute__((always_inline)) B bits(const M& m) { return m; }
  // A regular step's wrap into [0, 1): x - 1 from [1, 2), x + 1 from
  // (-1, 0), x itself from [0, 1).
  static inline __attribute__((always_inline)) D wrap(const D& x) {
    return pick(compare<Compare::Ge>(x, 1.0), x - 1.0, pick(compare<Compare::Lt>(x, 0.0), x + 1.0, x));
  }
  // All ones in the lanes within the cheap sine's range.
  static inline __attribute__((always_inline)) B in_range(const D& x) { return (B)dsp::fast_sine::in_range(x); }
  // a * b + c for the sines, rounded twice.
  static inline __attribute__((always_inline)) D mul_add(const D& a, const D& b, const D& c) { return a * b + c; }
  // a where a > b, else b (b where either is NaN), as maxpd gives it.
  static inline __attribute__((always_inline)) D max(const D& a, const D& b) { return pick((B)(a > b), a, b); }
  // Four floats widened to doubles (only where D has four lanes).
  using Floats = float __attribute__((vector_size(16)));
  static inline __attribute__((always_inline)) D widened(const Floats& x) { return __builtin_convertvector(x, D); }
  // x rounded to binary32 and widened back.
  using Narrow = std::conditional_t<kSize == 2, float __attribute__((vector_size(8))), Floats>;
  static inline __attribute__((always_inline)) D narrowed(const D& x) {
    return __builtin_convertvector(__builtin_convertvector(x, Narrow), D);
  }
};
using Width4 = GenericWidth<Lane, LaneBits>;

// Two lanes, the width of SSE2's registers. `any` tests every bit (the
// kernel also asks it of two vectors' differences), not the signs alone.
struct Width2 : GenericWidth<Lane2, LaneBits2> {
#if defined(__x86_64__)
  // SSE2's own comparisons: GCC folds the negation of a generic one into
  // a lane-at-a-time select through general registers.
  template <Compare kCompare>
  static inline __attribute__((always_inline)) B compare(const D& a, double c) {
    const __m128d x = (__m128d)a;
    const __m128d y = _mm_set1_pd(c);
    if constexpr (kCompare == Compare::Lt) return (B)_mm_cmplt_pd(x, y);
    if constexpr (kCompare == Compare::Le) return (B)_mm_cmple_pd(x, y);
    if constexpr (kCompare == Compare::Gt) return (B)_mm_cmpgt_pd(x, y);
    if constexpr (kCompare == Compare::Ge) return (B)_mm_cmpge_pd(x, y);
    if constexpr (kCompare == Compare::Eq) return (B)_mm_cmpeq_pd(x, y);
    return (B)_mm_cmpneq_pd(x, y);
  }
  // The wrap as one subtraction of 1, -1 or +0.0 (x - +0.0 is x, -0.0
  // and NaN included; x - -1 is x + 1), not two selects of three
  // operations each: at most one of the two comparisons holds.
  static inline __attribute__((always_inline)) D wrap(const D& x) {
    const D one = D{} + 1.0;
    const B step = (compare<Compare::Ge>(x, 1.0) & (B)one) | (compare<Compare::Lt>(x, 0.0) & (B)-one);
    return x - (D)step;
  }
  static inline __attribute__((always_inline)) B in_range(const D& x) {
    return compare<Compare::Le>((D)((B)x & 0x7fffffffffffffffLL), dsp::kFastSineRange);
  }
  static inline __attribute__((always_inline)) bool any(const B& m) {
    return _mm_movemask_epi8(_mm_cmpeq_epi8((__m128i)m, _mm_setzero_si128())) != 0xffff;
  }
  static inline __attribute__((always_inline)) D max(const D& a, const D& b) {
    return (D)_mm_max_pd((__m128d)a, (__m128d)b);
  }
#endif
};

#if defined(__x86_64__)
// Four lanes at AVX: its comparisons, blends and bit operations take the
// whole vector (the integer shift of the sines' signs splits in halves),
// and its test of a mask is one instruction. No fused multiply-adds (not
// every processor with AVX has them).
struct Width4Avx : Width4 {
  static inline __attribute__((target("avx"))) bool any(const B& m) {
    return _mm256_testz_si256((__m256i)m, (__m256i)m) == 0;
  }
#if !defined(__clang__)
  // As Width4Avx2's wrap below.
  static inline __attribute__((target("avx"))) D wrap(const D& x) { return lanes::wrap_phase_sum(x); }
  static inline __attribute__((target("avx"))) D max(const D& a, const D& b) {
    return (D)_mm256_max_pd((__m256d)a, (__m256d)b);
  }
  // GCC widens the generic forms' four floats two at a time, the upper
  // pair through a merge into a stale register that then carries a
  // dependence from one group of ramps to the next.
  static inline __attribute__((target("avx"))) D widened(const Floats& x) { return (D)_mm256_cvtps_pd((__m128)x); }
  static inline __attribute__((target("avx"))) D narrowed(const D& x) {
    return (D)_mm256_cvtps_pd(_mm256_cvtpd_ps((__m256d)x));
  }
#endif
};
// Four lanes at AVX2, whose test of a mask is one instruction (the generic
// one moves each lane to a general register); inlined where the kernel is
// flattened into its AVX2 clone, as Width8's helpers are below.
struct Width4Avx2 : Width4 {
  static inline __attribute__((target("avx2"))) bool any(const B& m) {
    return _mm256_testz_si256((__m256i)m, (__m256i)m) == 0;
  }
#if !defined(__clang__)
  // The wrap as x - floor(x); lanes outside (-1, 2) are stepped again by
  // the remainder. Clang refuses a 32-byte vector returned inside a body
  // without the target, so there the generic wrap stays (the same bits).
  static inline __attribute__((target("avx2"))) D wrap(const D& x) { return lanes::wrap_phase_sum(x); }
  static inline __attribute__((target("avx2"))) D max(const D& a, const D& b) {
    return (D)_mm256_max_pd((__m256d)a, (__m256d)b);
  }
  // As Width4Avx's.
  static inline __attribute__((target("avx2"))) D widened(const Floats& x) { return (D)_mm256_cvtps_pd((__m128)x); }
  static inline __attribute__((target("avx2"))) D narrowed(const D& x) {
    return (D)_mm256_cvtps_pd(_mm256_cvtpd_ps((__m256d)x));
  }
#endif
};
// The AVX2 width on a processor with fused multiply-adds, for the sines
// alone (the fast sine's bound holds fused or not). Clang keeps the plain
// one, for the reason the wrap gives above.
struct Width4Fma : Width4Avx2 {
#if !defined(__clang__)
  static inline __attribute__((target("avx2,fma"))) D mul_add(const D& a, const D& b, const D& c) {
    return (D)_mm256_fmadd_pd((__m256d)a, (__m256d)b, (__m256d)c);
  }
#endif
};
#else
using Width4Avx = Width4;
using Width4Avx2 = Width4;
using Width4Fma = Width4;
#endif

#if defined(__x86_64__) && !defined(__clang__)
// A comparison's mask of eight lanes, kept in a mask register: combined
// there and used by masked blends, widened to a vector (a zero-masked
// move, AVX-512F; GCC's own widening needs AVX-512DQ) only where stored.
struct Mask8 {
  __mmask8 k = 0;
  Mask8 operator&(Mask8 o) const { return {static_cast<__mmask8>(k & o.k)}; }
  Mask8 operator|(Mask8 o) const { return {static_cast<__mmask8>(k | o.k)}; }
  Mask8 operator~() const { return {static_cast<__mmask8>(~k)}; }
  Mask8& operator|=(Mask8 o) {
    k = static_cast<__mmask8>(k | o.k);
    return *this;
  }
};

// The helpers are inlined where the kernel is flattened into its AVX-512F
// clone (a body without the target may not inline them itself).
struct Width8 {
  using D = Lane8;
  using B = LaneBits8;
  using M = Mask8;
  static constexpr std::size_t kSize = 8;
  static constexpr B kIndex = {0, 1, 2, 3, 4, 5, 6, 7};
  template <Compare kCompare>
  static inline __attribute__((target("avx512f"))) M compare(const D& a, double c) {
    constexpr int kPredicate = kCompare == Compare::Lt   ? _CMP_LT_OQ
                               : kCompare == Compare::Le ? _CMP_LE_OQ
                               : kCompare == Compare::Gt ? _CMP_GT_OQ
                               : kCompare == Compare::Ge ? _CMP_GE_OQ
                               : kCompare == Compare::Eq ? _CMP_EQ_OQ
                                                         : _CMP_NEQ_UQ;
    return {_mm512_cmp_pd_mask((__m512d)a, _mm512_set1_pd(c), kPredicate)};
  }
  static inline __attribute__((target("avx512f"))) M below(const B& a, long long c) {
    return {_mm512_cmplt_epi64_mask((__m512i)a, _mm512_set1_epi64(c))};
  }
  static inline __attribute__((target("avx512f"))) bool any(const B& m) {
    return _mm512_test_epi64_mask((__m512i)m, (__m512i)m) != 0;
  }
  static inline bool any(const M& m) { return m.k != 0; }
  static inline __attribute__((target("avx512f"))) D pick(const M& m, const D& x, const D& y) {
    return (D)_mm512_mask_blend_pd(m.k, (__m512d)y, (__m512d)x);
  }
  static inline __attribute__((target("avx512f"))) B bits(const M& m) {
    return (B)_mm512_maskz_mov_epi64(m.k, _mm512_set1_epi64(-1));
  }
  static inline __attribute__((target("avx512f"))) D wrap(const D& x) {
    return pick(compare<Compare::Ge>(x, 1.0), x - 1.0, pick(compare<Compare::Lt>(x, 0.0), x + 1.0, x));
  }
  static inline __attribute__((target("avx512f"))) B in_range(const D& x) { return (B)dsp::fast_sine::in_range(x); }
  // AVX-512F has fused multiply-adds on every processor that has it.
  static inline __attribute__((target("avx512f"))) D mul_add(const D& a, const D& b, const D& c) {
    return (D)_mm512_fmadd_pd((__m512d)a, (__m512d)b, (__m512d)c);
  }
};
#else
// Clang refuses 64-byte vectors returned inside bodies without the target,
// even when inlined into an AVX-512F clone; four lanes give the same bits.
using Width8 = Width4;
#endif

template <typename V>
inline __attribute__((always_inline)) V load_as(const double* p) {
  V v;
  __builtin_memcpy(&v, p, sizeof(V));
  return v;
}
template <typename V>
inline __attribute__((always_inline)) void store(double* p, const V& v) {
  __builtin_memcpy(p, &v, sizeof(V));
}
template <typename V, typename B>
inline __attribute__((always_inline)) V select(const B& m, const V& x, const V& y) {
  return (V)(((B)x & m) | ((B)y & ~m));
}

// The output by a margin. A voice's sum is taken with the cheap sines (in
// four or eight lanes, see partial_body); B below bounds its distance from
// the sum today's sines give, and where the whole interval [S - B, S + B]
// gives one output, that is today's output too (rounding,
// the product by the level and the narrowing to binary32 are monotone, and
// a sum that starts at +0.0 is never -0.0, so an output of +-0.0 at both
// ends has the sign today's has).
//
// The bound. A term is env * ((s * a) * f) (polar) or env * ((wa * c + wb *
// s) * f) (cartesian), at most four roundings; u = 2^-53, g_k = k u / (1 -
// k u). Today's sine and cosine lie within kSineBatchError of the true
// values, the cheap ones within kFastSineError, so each pair differs by at
// most e = kSineBatchError + kFastSineError, and every one is at most 1 + e
// in magnitude. With m = |env| |f| |a| (cartesian |env| |f| (|wa| + |wb|)):
// - the exact terms on today's and on the cheap sines differ by at most m e;
// - each computed term lies within g_4 m (1 + e) of its exact value;
// - a sum of n terms, in order or in any other grouping, lies within
//   g_(n-1) times the sum of their magnitudes of their exact sum (each term
//   meets at most n - 1 additions, each rounding at most u times a partial
//   sum that is at most the sum of the magnitudes).
// So |S_today - S_cheap| <= M (e + 2 (1 + e) g_(n+4)), M the sum of the m.
// With n <= 64, g_(n+4) < 69 u; K = kMorphSumMargin takes twice each part
// (2e + 8 * 68 u), which leaves room for the roundings of B itself: B is
// the sum, in any order, of m K + (|env| + 1) kUnderflowFloor over the
// terms, nonnegative parts each within g_5 of their exact value and a sum
// within g_64 of its exact one.
// Subnormal results add an absolute error of at most 2^-1075 to each
// product (sums of them are exact); carried through the later factors
// (the fade is at most 1, within a rounding) that is at most 2^-1075 (2 |f env| + |env| + 1)
// a term on each side, which kUnderflowFloor * (|env| + 1) covers many
// times over. A term whose envelope weight is exactly zero is +-0.0 on both
// sides (or NaN, which fails the test) and leaves the sum as it is
// (x + -0.0 == x, +0.0 + -0.0 == +0.0), so it adds nothing to B.
// B is taken only below 2^900: then no term or sum on today's side comes
// near overflow (m <= B / K), so the analysis above holds for it.
constexpr double kMorphSumMargin = 2.0 * (dsp::kSineBatchError + dsp::kFastSineError) + 8.0 * 68.0 * 0x1p-53;
constexpr double kUnderflowFloor = 0x1p-1000;
constexpr double kLargestBound = 0x1p900;

// The sum of a vector's lanes: four lanes in pairs; eight by their halves
// first (unused under clang, whose eight-lane width is four lanes).
inline __attribute__((always_inline)) double lane_sum(const Lane& x) { return (x[0] + x[1]) + (x[2] + x[3]); }
[[maybe_unused]] inline __attribute__((always_inline)) double lane_sum(const Lane8& x) {
  return lane_sum(Lane{x[0] + x[4], x[1] + x[5], x[2] + x[6], x[3] + x[7]});
}
// Four lanes in two vectors, in the same pairs.
inline __attribute__((always_inline)) double lane_sum(const std::array<Lane2, 2>& x) {
  return (x[0][0] + x[0][1]) + (x[1][0] + x[1][1]);
}
template <typename V>
inline __attribute__((always_inline)) double lane_sum(const std::array<V, 1>& x) {
  return lane_sum(x[0]);
}
// A vector's lanes added in order, and its largest lane (which may pass
// over a NaN lane), for the parts of the margin's bound.
template <typename V>
inline __attribute__((always_inline)) double lane_total(const V& x) {
  double r = x[0];
  for (std::size_t j = 1; j < sizeof(V) / sizeof(double); ++j) r += x[j];
  return r;
}
template <typename V>
inline __attribute__((always_inline)) double lane_max(const V& x) {
  double r = x[0];
  for (std::size_t j = 1; j < sizeof(V) / sizeof(double); ++j) r = x[j] > r ? x[j] : r;
  return r;
}

// One sample's per-partial operands and results, partial-major; the
// partials past the count up to a whole vector hold zeros.
struct MorphWork {
  std::size_t partials = 0;
  std::size_t vectors = 0;
  double hz = 0.0;
  double sample_rate = 0.0;
  double pm = 0.0;
  bool increments_fresh = false;
  // Every phase of the bank lies in [0, 1] (see PartialLanes::unit_phases).
  bool unit_phases = false;
  // The partial controls as doubles (the bank's lanes), zero past the count.
  const double* multiplier = nullptr;
  const double* level_multiplier = nullptr;
  const double* offset = nullptr;
  // The envelope weights of this sample's steps.
  const double* envelope = nullptr;
  // The blended frame: the voice's own lanes' or, at the same scan
  // position of the same spectrum, another voice's of this sample.
  const double* ratio = nullptr;
  const double* a = nullptr;
  const double* b = nullptr;
  // The bank's dense phases: stepped in place, where regular.
  double* phase = nullptr;
  std::array<double, kMaxPartials> old_phase;   // before the step
  // The terms' weights, where the step stores them (see partial_body).
  std::array<double, kMaxPartials> weight_a;
  std::array<double, kMaxPartials> weight_b;
  // Room for a whole number of vectors, the caller's.
  double* argument = nullptr;
  bool any_irregular = false;
  // The voice's sum S by the cheap sines and its bound B, side by side
  // (the kernels store them as one pair).
  double sum = 0.0;
  double bound = 0.0;
};
static_assert(offsetof(MorphWork, bound) == offsetof(MorphWork, sum) + sizeof(double));

// A voice's partials: arguments, with room for every partial of the voice
// up to a whole vector, and the factors of their terms. Which of them are
// heard is sorted out only where the margin fails (see
// exact_morph_output): the cheap sum takes every partial.
struct MorphBuffers {
  double* argument;
  // The blended frame's weights (polar: a the level; cartesian: b the
  // cosine's, a the sine's) and the level multipliers, whose products are
  // the terms' weights: the fallback takes them afresh (the same products)
  // rather than the step storing them for it.
  const double* a = nullptr;
  const double* b = nullptr;
  const double* level_multiplier = nullptr;
  // The voice's own fades and envelope weights of this sample.
  const double* fade = nullptr;
  const double* envelope = nullptr;
  // The partials stepped.
  std::size_t partials = 0;
  // S and B (see partial_body).
  double sum = 0.0;
  double bound = 0.0;
};

constexpr std::size_t kPaddedPartials = kMaxPartials;

// The arrays behind one voice's MorphBuffers.
struct MorphVoiceBuffers {
  alignas(64) std::array<double, kPaddedPartials> argument;
  MorphBuffers view() { return {argument.data()}; }
};

// The blend of the two frames at fraction u: the lower frame at 0, the
// upper at 1, u * upper + (1 - u) * lower between; polar phases along the
// step towards the upper frame.
template <bool kPolar, typename W = Width4>
inline __attribute__((always_inline)) void blend_body(SpectralMorphLanes& l, double u, std::size_t vectors) {
  using V = typename W::D;
  const auto load = [](const double* p) { return load_as<V>(p); };
  const double w = 1.0 - u;
  const std::size_t end = vectors * kLanes;
  if (u == 0.0 || u == 1.0) {
    const bool lower = u == 0.0;
    for (std::size_t i = 0; i < end; i += W::kSize) {
      store(&l.ratio[i], load(lower ? &l.ratio_lower[i] : &l.ratio_upper[i]));
      store(&l.a[i], load(lower ? &l.a_lower[i] : &l.a_upper[i]));
      store(&l.b[i], load(lower ? &l.b_lower[i] : &l.b_upper[i]));
    }
    return;
  }
  for (std::size_t i = 0; i < end; i += W::kSize) {
    store(&l.ratio[i], u * load(&l.ratio_upper[i]) + w * load(&l.ratio_lower[i]));
    store(&l.a[i], u * load(&l.a_upper[i]) + w * load(&l.a_lower[i]));
    if constexpr (kPolar) {
      store(&l.b[i], load(&l.b_lower[i]) + u * load(&l.delta[i]));
    } else {
      store(&l.b[i], u * load(&l.b_upper[i]) + w * load(&l.b_lower[i]));
    }
  }
}

// The partials' ratios, then in one pass their increments (when their
// operands moved), phase steps, arguments and weights, and in a second
// their cheap sines and the voice's sum S by them with its bound B (see
// kMorphSumMargin), with no batch's stores and loads between: every
// partial's term, each as morph_total takes it, added every fourth (every
// eighth at AVX-512F) in each lane, then the lanes. A partial that is not
// heard adds +-0.0, which changes no sum that starts at +0.0 (such a sum is
// never -0.0), so the heard ones are told apart only where the margin
// fails. The bound covers this order as it covers the in-order sum; B
// is taken from sums and a largest value that are at least the terms'
// parts (see the end of the pass).
template <bool kPolar, typename W = Width4>
inline __attribute__((always_inline)) void partial_body(SpectralMorphLanes& l, MorphWork& w) {
  using Lane = typename W::D;
  using LaneBits = typename W::B;
  using Mask = typename W::M;
  constexpr std::size_t kStep = W::kSize;
  const auto load = [](const double* p) { return load_as<Lane>(p); };
  using C = Compare;
  const std::size_t end = w.vectors * kLanes;
  // In locals: the kernel's stores (byte copies) could otherwise be taken
  // to rewrite them.
  const double* const multiplier = w.multiplier;
  const double* const ratio = w.ratio;
  const double* const a = w.a;
  const double* const b = w.b;
  const double* const level_multiplier = w.level_multiplier;
  const double* const offset = w.offset;
  const double* const envelope = w.envelope;
  double* const phase = w.phase;
  double* const argument = w.argument;
  const double hz = w.hz;
  const double sample_rate = w.sample_rate;
  const double pm = w.pm;
  // A vector's increments stand when the frequency, the rate and its
  // ratios kept their bits; taking them afresh gives the same bits, so the
  // choice may be made vector by vector.
  const bool may_keep = l.increments_known && w.increments_fresh;
  bool retuned = false;
  const Lane zero = {};
  const Lane one = zero + 1.0;
  // All ones while every step is regular.
  Mask regular_all = ~Mask{};
  // All ones while every increment taken afresh is at most 0.4 cycles a
  // sample; the fades of the others are left at 0 for the pass below.
  Mask all_low = ~Mask{};
  const auto magnitude = [](const Lane& x) __attribute__((always_inline)) {
    return (Lane)((LaneBits)x & 0x7fffffffffffffffLL);
  };
  const auto mul_add = [](const Lane& x, const Lane& y, const Lane& z) __attribute__((always_inline)) {
    return W::mul_add(x, y, z);
  };
  // The sine pass takes the terms' weights (the blend's by the level
  // multipliers) itself, rather than the step storing them for it to read
  // back. SSE2's pass has no registers to spare for them (its sums spill and
  // it runs slower), so there the step still stores them, in the work.
  constexpr bool kStoredWeights = kStep < kLanes;
  // B's parts, each in one vector: the sum of the terms' weights and the
  // largest envelope weight and argument magnitude (see the bound after
  // the sine pass). The step takes what it has at hand, so that the sine
  // pass keeps its registers for the sines. AVX-512F's eight-lane pass
  // timed slower so, and there each term adds its own part as below.
  constexpr bool kByLargest = kStep <= kLanes;
  Lane weight_sum = zero;
  Lane loudest = zero;
  Lane widest = zero;
  // The pass for either answer of may_keep, so that no vector asks it.
  // Ratios are kept for the next step's comparison only when it may come
  // (the frequency, rate and scan position held since the last step);
  // otherwise the next step takes every increment afresh anyway.
  // Unchecked, a step leaves its range test to the pass below.
  const auto step = [&]<bool kMayKeep, bool kKeepRatios, bool kChecked = true>() __attribute__((always_inline)) {
    // Two vectors a pass: the count and branch are a few per cent of a
    // vector's step.
#pragma GCC unroll 2
    for (std::size_t i = 0; i < end; i += kStep) {
      const Lane r = load(multiplier + i) * load(ratio + i);
      const bool retune = !kMayKeep || W::any((LaneBits)r ^ (LaneBits)load(&l.scaled_ratio[i]));
      if constexpr (kKeepRatios) store(&l.scaled_ratio[i], r);
      retuned = retuned || retune;
      Lane increment;
      if (retune) {
        // An increment taken afresh has the bits of the kept one when its
        // operands kept theirs.
        increment = hz * r / sample_rate;
        // 1 up to 0.4 cycles per sample, 0 from 0.45, a smoothstep between
        // (taken after the pass, only when some lane is past 0.4; it is
        // never 0).
        const Mask low = W::template compare<C::Le>(magnitude(increment), 0.4);
        all_low = all_low & low;
        store(&l.increment[i], increment);
        store(&l.fade[i], W::pick(low, one, zero));
      } else {
        increment = load(&l.increment[i]);
      }
      const Lane p = load(phase + i);
      const Lane x = p + increment;
      // The wrap of a step: kept in [0, 1), once from [1, 2) or (-1, 0); the
      // rest (never a held note's) is left to the scalar remainder.
      // The three ranges make up (-1, 2); a lane outside it (or NaN) is
      // stepped again by the remainder, which overwrites what is stored here.
      if constexpr (kChecked) {
        regular_all = regular_all & (W::template compare<C::Gt>(x, -1.0) & W::template compare<C::Lt>(x, 2.0));
      }
      store(&w.old_phase[i], p);
      store(phase + i, W::wrap(x));
      const Lane arg = kPolar ? pm * r + ((p + load(b + i)) + load(offset + i)) * kTwoPi
                              : pm * r + (p + load(offset + i)) * kTwoPi;
      store(argument + i, arg);
      if constexpr (kByLargest) {
        widest = W::max(magnitude(arg), widest);
        loudest = W::max(magnitude(load(envelope + i)), loudest);
      }
      if constexpr (kStoredWeights) {
        const Lane lm = load(level_multiplier + i);
        const Lane wa = load((kPolar ? a : b) + i) * lm;
        store(&w.weight_a[i], wa);
        if constexpr (kPolar) {
          weight_sum += magnitude(wa);
        } else {
          const Lane wb = load(a + i) * lm;
          store(&w.weight_b[i], wb);
          weight_sum += magnitude(wa) + magnitude(wb);
        }
      }
    }
  };
  // With every phase in [0, 1] and every increment taken afresh at most
  // 0.4 in magnitude, every sum lies in (-1, 2): the step is regular
  // without a test. Only when some increment is not is the test taken,
  // after the pass, on the same sums.
  if (may_keep) {
    step.template operator()<true, true>();
  } else if (w.increments_fresh) {
    step.template operator()<false, true>();
  } else if (w.unit_phases) {
    step.template operator()<false, false, false>();
    if (W::any(~all_low)) {
      for (std::size_t i = 0; i < end; i += kStep) {
        const Lane x = load(&w.old_phase[i]) + load(&l.increment[i]);
        regular_all = regular_all & (W::template compare<C::Gt>(x, -1.0) & W::template compare<C::Lt>(x, 2.0));
      }
    }
  } else {
    step.template operator()<false, false>();
  }
  // The fades are all 1 after the step when every one taken afresh is and
  // every one kept was.
  const bool unit_fades = !W::any(~all_low) && (!may_keep || l.unit_fades == end);
  l.unit_fades = unit_fades ? end : 0;
  if (retuned) {
    l.increments_known = may_keep || w.increments_fresh;
    // Vectors kept have their smoothsteps already; taking them again gives
    // the same bits.
    if (W::any(~all_low)) {
      for (std::size_t i = 0; i < end; i += kStep) {
        const Lane f = (Lane)((LaneBits)load(&l.increment[i]) & 0x7fffffffffffffffLL);
        const Mask low = W::template compare<C::Le>(f, 0.4);
        const Mask below = W::template compare<C::Lt>(f, 0.45);
        if (!W::any(below & ~low)) continue;
        const Lane x = (0.45 - f) / 0.05;
        const Lane smooth = x * x * (3.0 - 2.0 * x);
        store(&l.fade[i], W::pick(low, one, W::pick(below, smooth, zero)));
      }
    }
  }
  // The sines and the sum in a pass of their own, from what the step left
  // in the first level of the cache: its iterations depend on each other
  // only through the sums, so the sines' chains overlap.
  // A partial that is not heard has its fade or both weights +-0.0: its
  // term is then +-0.0 (or NaN, where an operand is not finite, and the
  // margin fails), and it adds nothing to B but its envelope's share of
  // the floor, which only widens B.
  // Narrower than four lanes, each of four partials' own sums takes a lane
  // of its own vector, so that the sums keep the four-lane width's bits.
  constexpr std::size_t kParts = kStep < kLanes ? kLanes / kStep : 1;
  std::array<Lane, kParts> terms;
  terms.fill(zero);
  // Each term's own part of B, m K + (|env| + 1) floor, its sums (over
  // the terms, in lanes) multiplied by K and the floor after the pass.
  Lane weighted = zero;
  Lane envelopes = zero;
  LaneBits inside = ~LaneBits{};
  // With every fade at 1 the terms leave out their product by it, which
  // is exact, so the sums keep their bits.
  const auto take = [&]<bool kUnitFades>(std::size_t i, std::size_t part) __attribute__((always_inline)) {
    const Lane arg = load(argument + i);
    const Lane e = load(envelope + i);
    // wa: polar the amplitude, cartesian the cosine's weight; wb the sine's.
    const auto weight = [&](const double* f, const double* stored) __attribute__((always_inline)) {
      if constexpr (kStoredWeights) {
        return load(stored + i);
      } else {
        return load(f + i) * load(level_multiplier + i);
      }
    };
    const Lane wa = weight(kPolar ? a : b, w.weight_a.data());
    Lane term;
    Lane weights;
    if constexpr (kPolar) {
      Lane sn;
      dsp::fast_sine::sine_cosine_in_range<false>(arg, sn, sn, mul_add);
      if constexpr (kUnitFades) {
        term = e * (sn * wa);
      } else {
        term = e * (sn * wa * load(&l.fade[i]));
      }
      weights = magnitude(wa);
    } else {
      const Lane wb = weight(a, w.weight_b.data());
      Lane sn;
      Lane cs;
      dsp::fast_sine::sine_cosine_in_range<true>(arg, sn, cs, mul_add);
      if constexpr (kUnitFades) {
        term = e * (wa * cs + wb * sn);
      } else {
        term = e * ((wa * cs + wb * sn) * load(&l.fade[i]));
      }
      weights = magnitude(wa) + magnitude(wb);
    }
    terms[part] += term;
    if constexpr (!kByLargest) {
      // Fades lie in [0, 1], so |f| is f.
      inside &= W::in_range(arg);
      const Lane ae = magnitude(e);
      weighted += ae * (weights * load(&l.fade[i]));
      envelopes += ae;
    } else if constexpr (!kStoredWeights) {
      weight_sum += weights;
    }
  };
  // The runs are whole numbers of kPartialRun lanes: four-lane vectors go
  // two at a time, a run each pass; SSE2 keeps to its four partials a pass
  // (more spill its sixteen registers).
  constexpr std::size_t kTakes = kStep == kLanes ? kPartialRun / kStep : kParts;
  if (kByLargest && l.unit_fades == end) {
    for (std::size_t i = 0; i < end; i += kStep * kTakes) {
#pragma GCC unroll 4
      for (std::size_t t = 0; t < kTakes; ++t) take.template operator()<true>(i + t * kStep, t % kParts);
    }
  } else {
    for (std::size_t i = 0; i < end; i += kStep * kTakes) {
#pragma GCC unroll 4
      for (std::size_t t = 0; t < kTakes; ++t) take.template operator()<false>(i + t * kStep, t % kParts);
    }
  }
  w.any_irregular = W::any(~regular_all);
  const double sum = lane_sum(terms);
  // B by the largest envelope weight e and fade 1: with W the sum of the
  // weights (polar |wa|, cartesian |wa| + |wb|), K e W + (e + 1) N floor,
  // N the partials stepped, is at least the sum of the terms' parts above,
  // m K + (|env| + 1) floor. Its roundings (one in each part of W, 64 in
  // its sum and four more) stay inside the factor of two K leaves for
  // them. A NaN envelope weight, weight or argument, which the largest
  // may pass over, makes S NaN (every term takes each of them in a
  // product), and the margin fails on S.
  // Envelopes all at zero give terms of +-0.0, a sum of +0.0 (as today's)
  // and B = 0, so that a silent voice is decided.
  double bound = 0.0;
  if constexpr (kByLargest) {
    const double heard = lane_max(loudest);
    if (heard != 0.0) {
      bound = lane_total(weight_sum) * heard * kMorphSumMargin +
              (heard + 1.0) * static_cast<double>(end) * kUnderflowFloor;
    }
    // An argument beyond the cheap sine's range anywhere fails the margin
    // (B is infinite) instead of each lane testing its own.
    if (!(lane_max(widest) <= dsp::kFastSineRange)) bound = std::numeric_limits<double>::infinity();
  } else {
    const double heard = lane_total(envelopes);
    bound = lane_total(weighted) * kMorphSumMargin +
            (heard == 0.0 ? 0.0 : (heard + static_cast<double>(w.partials)) * kUnderflowFloor);
    if (W::any(~inside)) bound = std::numeric_limits<double>::infinity();
  }
  // S and B go out in one store: the caller copies them as one pair, and a
  // pair loaded from two separate stores waits for both to reach the cache.
  const Lane2 pair = {sum, bound};
  __builtin_memcpy(&w.sum, &pair, sizeof pair);
}

using BlendKernel = void (*)(SpectralMorphLanes&, double, std::size_t);
using PartialKernel = void (*)(SpectralMorphLanes&, MorphWork&);

void blend_polar_sse2(SpectralMorphLanes& l, double u, std::size_t v) { blend_body<true>(l, u, v); }
void blend_cartesian_sse2(SpectralMorphLanes& l, double u, std::size_t v) { blend_body<false>(l, u, v); }
void partials_polar_sse2(SpectralMorphLanes& l, MorphWork& w) { partial_body<true, Width2>(l, w); }
void partials_cartesian_sse2(SpectralMorphLanes& l, MorphWork& w) { partial_body<false, Width2>(l, w); }
__attribute__((target("avx"), flatten)) void partials_polar_avx(SpectralMorphLanes& l, MorphWork& w) {
  partial_body<true, Width4Avx>(l, w);
}
__attribute__((target("avx"), flatten)) void partials_cartesian_avx(SpectralMorphLanes& l, MorphWork& w) {
  partial_body<false, Width4Avx>(l, w);
}
__attribute__((target("avx2"))) void blend_polar_avx2(SpectralMorphLanes& l, double u, std::size_t v) {
  blend_body<true>(l, u, v);
}
__attribute__((target("avx2"))) void blend_cartesian_avx2(SpectralMorphLanes& l, double u, std::size_t v) {
  blend_body<false>(l, u, v);
}
__attribute__((target("avx2"), flatten)) void partials_polar_avx2(SpectralMorphLanes& l, MorphWork& w) {
  partial_body<true, Width4Avx2>(l, w);
}
__attribute__((target("avx2"), flatten)) void partials_cartesian_avx2(SpectralMorphLanes& l, MorphWork& w) {
  partial_body<false, Width4Avx2>(l, w);
}
__attribute__((target("avx2,fma"), flatten)) void partials_polar_avx2_fma(SpectralMorphLanes& l, MorphWork& w) {
  partial_body<true, Width4Fma>(l, w);
}
__attribute__((target("avx2,fma"), flatten)) void partials_cartesian_avx2_fma(SpectralMorphLanes& l, MorphWork& w) {
  partial_body<false, Width4Fma>(l, w);
}
__attribute__((target("avx512f"))) void blend_polar_avx512(SpectralMorphLanes& l, double u, std::size_t v) {
  blend_body<true, Width8>(l, u, v);
}
__attribute__((target("avx512f"))) void blend_cartesian_avx512(SpectralMorphLanes& l, double u, std::size_t v) {
  blend_body<false, Width8>(l, u, v);
}
__attribute__((target("avx512f"), flatten)) void partials_polar_avx512(SpectralMorphLanes& l, MorphWork& w) {
  partial_body<true, Width8>(l, w);
}
__attribute__((target("avx512f"), flatten)) void partials_cartesian_avx512(SpectralMorphLanes& l, MorphWork& w) {
  partial_body<false, Width8>(l, w);
}

// AVX gains nothing over SSE2 for the lane masks, so it shares its body.
BlendKernel blend_kernel(dsp::KernelLevel level, bool polar) {
  switch (level) {
    case dsp::KernelLevel::Avx512f: return polar ? blend_polar_avx512 : blend_cartesian_avx512;
    case dsp::KernelLevel::Avx2: return polar ? blend_polar_avx2 : blend_cartesian_avx2;
    case dsp::KernelLevel::Avx:
    case dsp::KernelLevel::Sse2: break;
  }
  return polar ? blend_polar_sse2 : blend_cartesian_sse2;
}

// Whether the processor has fused multiply-adds for the AVX2 kernels'
// sines, read at load.
const bool kFusedSines = dsp::sine_has_fused_kernel(dsp::KernelLevel::Avx2);

PartialKernel partial_kernel(dsp::KernelLevel level, bool polar) {
  switch (level) {
    case dsp::KernelLevel::Avx512f: return polar ? partials_polar_avx512 : partials_cartesian_avx512;
    case dsp::KernelLevel::Avx2:
      if (kFusedSines) return polar ? partials_polar_avx2_fma : partials_cartesian_avx2_fma;
      return polar ? partials_polar_avx2 : partials_cartesian_avx2;
    case dsp::KernelLevel::Avx: return polar ? partials_polar_avx : partials_cartesian_avx;
    case dsp::KernelLevel::Sse2: break;
  }
  return polar ? partials_polar_sse2 : partials_cartesian_sse2;
}

// The ramps to take: partials one by one, their sample counts taken, and
// runs of four in a row from a multiple of four (by their first), whose
// counts the ramps take. Each ramp touches only its own record and weight,
// so the order among them does not matter.
struct RampList {
  std::array<std::uint8_t, kMaxPartials + kLanes> which;
  std::size_t count = 0;
  std::array<std::uint8_t, kMaxPartials / kLanes> runs;
  std::size_t run_count = 0;
};

// The ramp steps of the partial contours that stay inside a stage under
// way, four partials at a time, in one vector or (at SSE2) two: each lane
// takes step_curved_ramp's operations and then partial_envelope_weight's,
// in their order, so every lane has the bits of its partial's own step.
// The list's single partials come padded to a whole four (see take_ramps);
// all four are loaded before any is stored.
template <typename V, typename F>
inline __attribute__((always_inline)) V lanes_of(F f) {
  if constexpr (sizeof(V) == 2 * sizeof(double)) {
    return V{f(0), f(1)};
  } else {
    return V{f(0), f(1), f(2), f(3)};
  }
}

// A ramp's six doubles lie together, so four contours' ramps come in as
// two transposes (four whole loads and eight shuffles for the first four
// fields, four half loads and four shuffles for the last two) where a lane
// at a time took four loads and three inserts a field; the new progress
// and compensation go back as one pair a contour.
static_assert(offsetof(CurvedRamp, end) == offsetof(CurvedRamp, start) + 8 &&
              offsetof(CurvedRamp, progress) == offsetof(CurvedRamp, start) + 16 &&
              offsetof(CurvedRamp, compensation) == offsetof(CurvedRamp, start) + 24 &&
              offsetof(CurvedRamp, increment) == offsetof(CurvedRamp, growth) + 8);

struct FourRamps {
  Lane start, end, progress, compensation, growth, increment;
};

inline __attribute__((always_inline)) FourRamps load_four_ramps(const std::array<ContourState*, kLanes>& c) {
  const auto head = [&](std::size_t j) __attribute__((always_inline)) { return load_as<Lane>(&c[j]->ramp.start); };
  const auto tail = [&](std::size_t j) __attribute__((always_inline)) { return load_as<Lane2>(&c[j]->ramp.growth); };
  const Lane q0 = head(0), q1 = head(1), q2 = head(2), q3 = head(3);
  const Lane sp01 = __builtin_shufflevector(q0, q1, 0, 4, 2, 6);
  const Lane ec01 = __builtin_shufflevector(q0, q1, 1, 5, 3, 7);
  const Lane sp23 = __builtin_shufflevector(q2, q3, 0, 4, 2, 6);
  const Lane ec23 = __builtin_shufflevector(q2, q3, 1, 5, 3, 7);
  const Lane gi02 = __builtin_shufflevector(tail(0), tail(2), 0, 1, 2, 3);
  const Lane gi13 = __builtin_shufflevector(tail(1), tail(3), 0, 1, 2, 3);
  return {__builtin_shufflevector(sp01, sp23, 0, 1, 4, 5), __builtin_shufflevector(ec01, ec23, 0, 1, 4, 5),
          __builtin_shufflevector(sp01, sp23, 2, 3, 6, 7), __builtin_shufflevector(ec01, ec23, 2, 3, 6, 7),
          __builtin_shufflevector(gi02, gi13, 0, 4, 2, 6), __builtin_shufflevector(gi02, gi13, 1, 5, 3, 7)};
}

// The depths (control 3) of four partials from the first four controls of
// each one's row.
template <typename W>
inline __attribute__((always_inline)) Lane four_depths(const float* pc, const std::array<std::size_t, kLanes>& k) {
  using Floats = typename W::Floats;
  const auto row = [&](std::size_t j) __attribute__((always_inline)) {
    Floats v;
    __builtin_memcpy(&v, pc + kPartialControls * k[j], sizeof v);
    return v;
  };
  const Floats d01 = __builtin_shufflevector(row(0), row(1), 2, 6, 3, 7);
  const Floats d23 = __builtin_shufflevector(row(2), row(3), 2, 6, 3, 7);
  return W::widened(__builtin_shufflevector(d01, d23, 2, 3, 6, 7));
}

template <typename W>
inline __attribute__((always_inline)) void ramp_steps_body(PartialBank& bank, const float* pc, const RampList& list) {
  using V = typename W::D;
  using C = Compare;
  constexpr std::size_t kWidth = W::kSize;
  constexpr std::size_t kParts = kLanes / kWidth;
  const V zero = {};
  const V one = zero + 1.0;
  // Four listed partials, or (kRun) four in a row from partials[0], whose
  // weights then lie together.
  const auto group = [&]<bool kRun>(const std::array<std::size_t, kLanes>& partials) __attribute__((always_inline)) {
    std::array<ContourState*, kLanes> contours;
#pragma GCC unroll 4
    for (std::size_t j = 0; j < kLanes; ++j) contours[j] = &bank.partials[partials[j]].contour;
    std::array<V, kParts> next;
    std::array<V, kParts> compensation;
    std::array<V, kParts> value;
    std::array<V, kParts> weight;
#pragma GCC unroll 2
    for (std::size_t h = 0; h < kParts; ++h) {
      const std::size_t first = h * kWidth;
      const auto field = [&](double CurvedRamp::*member) __attribute__((always_inline)) {
        return lanes_of<V>([&](std::size_t j) { return contours[first + j]->ramp.*member; });
      };
      V progress, growth, increment, old_compensation, start, end, amount;
      if constexpr (kWidth == kLanes) {
        const FourRamps r = load_four_ramps(contours);
        progress = r.progress;
        growth = r.growth;
        increment = r.increment;
        old_compensation = r.compensation;
        start = r.start;
        end = r.end;
        amount = four_depths<W>(pc, partials);
      } else {
        progress = field(&CurvedRamp::progress);
        growth = field(&CurvedRamp::growth);
        increment = field(&CurvedRamp::increment);
        old_compensation = field(&CurvedRamp::compensation);
        start = field(&CurvedRamp::start);
        end = field(&CurvedRamp::end);
        amount = lanes_of<V>(
            [&](std::size_t j) { return static_cast<double>(pc[kPartialControls * partials[first + j] + 3]); });
      }
      const V d = growth * progress + increment - old_compensation;
      next[h] = progress + d;
      compensation[h] = (next[h] - progress) - d;
      // std::clamp(next, 0.0, 1.0): max with 0 first, then min with 1.
      const V above = W::pick(W::template compare<C::Lt>(next[h], 0.0), zero, next[h]);
      const V clamped = W::pick(W::template compare<C::Gt>(above, 1.0), one, above);
      value[h] = clamped * (end - start) + start;
      const V level = W::narrowed(value[h]);
      weight[h] = W::pick(W::template compare<C::Eq>(amount, 0.0), one, level * amount + (1.0 - amount));
    }
    double* const weights = bank.lanes.weight.data();
    if constexpr (kWidth == kLanes) {
      const V low = __builtin_shufflevector(next[0], compensation[0], 0, 4, 2, 6);
      const V high = __builtin_shufflevector(next[0], compensation[0], 1, 5, 3, 7);
      store(&contours[0]->ramp.progress, __builtin_shufflevector(low, low, 0, 1));
      store(&contours[1]->ramp.progress, __builtin_shufflevector(high, high, 0, 1));
      store(&contours[2]->ramp.progress, __builtin_shufflevector(low, low, 2, 3));
      store(&contours[3]->ramp.progress, __builtin_shufflevector(high, high, 2, 3));
    }
#pragma GCC unroll 4
    for (std::size_t j = 0; j < kLanes; ++j) {
      if constexpr (kWidth != kLanes) {
        contours[j]->ramp.progress = next[j / kWidth][j % kWidth];
        contours[j]->ramp.compensation = compensation[j / kWidth][j % kWidth];
      }
      contours[j]->value = value[j / kWidth][j % kWidth];
      if constexpr (!kRun) weights[partials[j]] = weight[j / kWidth][j % kWidth];
    }
    if constexpr (kRun) {
#pragma GCC unroll 2
      for (std::size_t h = 0; h < kParts; ++h) store(weights + partials[0] + h * kWidth, weight[h]);
      // A run's sample counts, which step_envelopes leaves to this pass.
#pragma GCC unroll 4
      for (std::size_t j = 0; j < kLanes; ++j) ++contours[j]->elapsed;
    }
  };
  for (std::size_t i = 0; i < list.count; i += kLanes) {
    std::array<std::size_t, kLanes> partials;
#pragma GCC unroll 4
    for (std::size_t j = 0; j < kLanes; ++j) partials[j] = list.which[i + j];
    group.template operator()<false>(partials);
  }
  for (std::size_t r = 0; r < list.run_count; ++r) {
    const std::size_t first = list.runs[r];
    group.template operator()<true>({first, first + 1, first + 2, first + 3});
  }
}

using RampKernel = void (*)(PartialBank&, const float*, const RampList&);

void ramp_steps_sse2(PartialBank& b, const float* pc, const RampList& list) { ramp_steps_body<Width2>(b, pc, list); }
__attribute__((target("avx"), flatten)) void ramp_steps_avx(PartialBank& b, const float* pc, const RampList& list) {
  ramp_steps_body<Width4Avx>(b, pc, list);
}
__attribute__((target("avx2"), flatten)) void ramp_steps_avx2(PartialBank& b, const float* pc, const RampList& list) {
  ramp_steps_body<Width4Avx2>(b, pc, list);
}
__attribute__((target("avx512f"), flatten)) void ramp_steps_avx512(PartialBank& b, const float* pc,
                                                                  const RampList& list) {
  ramp_steps_body<Width4Avx2>(b, pc, list);
}

RampKernel ramp_kernel(dsp::KernelLevel level) {
  switch (level) {
    case dsp::KernelLevel::Avx512f: return ramp_steps_avx512;
    case dsp::KernelLevel::Avx2: return ramp_steps_avx2;
    case dsp::KernelLevel::Avx: return ramp_steps_avx;
    case dsp::KernelLevel::Sse2: break;
  }
  return ramp_steps_sse2;
}

// The ramps listed so far, then none. A last vector short of four repeats
// its first partial in the spare lanes: they store that partial's own
// results again, as every load comes before the first store.
void take_ramps(dsp::KernelLevel level, PartialBank& bank, const float* pc, RampList& list) {
  if (list.count == 0 && list.run_count == 0) return;
  if (list.count != 0) {
    const std::size_t last = (list.count - 1) / kLanes * kLanes;
    for (std::size_t i = list.count; i < last + kLanes; ++i) list.which[i] = list.which[last];
  }
  ramp_kernel(level)(bank, pc, list);
  list.count = 0;
  list.run_count = 0;
}

// The two frames as doubles, zero past the spectrum's partials.
void widen_frames(SpectralMorphLanes& l, const PreparedSpectrum& spectrum, const SpectrumFrameSelection& frames,
                  SpectralInterpolation interpolation) {
  const bool polar = interpolation == SpectralInterpolation::Polar;
  const std::size_t count = std::min({frames.lower.size(), frames.upper.size(), kMaxPartials});
  for (std::size_t k = 0; k < kMaxPartials; ++k) {
    const bool here = k < count;
    const PreparedPartial lo = here ? frames.lower[k] : PreparedPartial{};
    const PreparedPartial hi = here ? frames.upper[k] : PreparedPartial{};
    l.ratio_lower[k] = lo.ratio;
    l.ratio_upper[k] = hi.ratio;
    l.a_lower[k] = polar ? static_cast<double>(lo.level) : lo.y;
    l.a_upper[k] = polar ? static_cast<double>(hi.level) : hi.y;
    l.b_lower[k] = polar ? static_cast<double>(lo.phase) : lo.x;
    l.b_upper[k] = polar ? static_cast<double>(hi.phase) : hi.x;
    l.delta[k] = polar ? lo.delta : 0.0;
  }
  l.frames_known = true;
  l.frames_of = &spectrum;
  l.frames_interpolation = interpolation;
  l.lower_frame = frames.lower_frame;
  l.upper_frame = frames.upper_frame;
}

// The blended frame at scan position `scan` (whose bits are `bits`),
// selected and blended afresh only when the position's bits (or the
// spectrum) changed.
void update_blend(SpectralMorphState& state, double scan, std::uint64_t bits, std::size_t vectors) {
  SpectralMorphLanes& l = state.lanes;
  const bool same_frames = l.frames_known && l.frames_of == state.spectrum.get() &&
                           l.frames_interpolation == state.interpolation;
  if (same_frames && l.blend_known && l.scan_bits == bits) return;
  // select_spectrum_frame's places and fraction; its frames only when the
  // places moved. s is at least 0, where truncation is the floor.
  const PreparedSpectrum& spectrum = *state.spectrum;
  const std::size_t count = spectrum.frames.size();
  if (count == 0) base::panic("a prepared spectrum holds at least one frame");
  const double p = std::isfinite(scan) ? std::clamp(scan, 0.0, 1.0) : 0.0;
  const double s = p * static_cast<double>(count - 1);
  const auto lower = static_cast<std::size_t>(s);
  const std::size_t upper = std::min(lower + 1, count - 1);
  const double fraction = s - static_cast<double>(lower);
  if (!same_frames || l.lower_frame != lower || l.upper_frame != upper) {
    widen_frames(l, spectrum, select_spectrum_frame(spectrum, scan), state.interpolation);
  }
  blend_kernel(state.level, state.interpolation == SpectralInterpolation::Polar)(l, fraction, vectors);
  l.blend_known = true;
  l.scan_bits = bits;
}

constexpr std::uint64_t bit_of(std::size_t k) { return std::uint64_t{1} << k; }

std::uint64_t first_partials(std::size_t n) { return n >= kMaxPartials ? ~std::uint64_t{0} : bit_of(n) - 1; }

// The bank's lanes keep the partial controls the node last saw, bit for bit,
// and the first three as doubles (zero from n up to `padded`). Being part
// of the bank, they travel with a checkpoint copy, so the envelopes' kept
// weights stay tied to the depths they were taken with. A moved control
// forgets every kept weight. Only the partials of `look` are compared: the
// caller knows the others' controls have not been written since the last
// look, so they keep the bits kept here.
void take_partial_controls(PartialLanes& held, const float* pc, std::size_t n, std::size_t padded,
                           std::uint64_t look) {
  // Only the first four (multiplier, level, offset, depth) are kept, packed:
  // timing moves reach the envelopes through the timing mask, as before.
  if (held.partials == n) {
    std::uint64_t moved = 0;
    for (std::uint64_t m = look & first_partials(n); m != 0; m &= m - 1) {
      const auto k = static_cast<std::size_t>(std::countr_zero(m));
      std::uint64_t now[2], seen[2];
      std::memcpy(now, pc + kPartialControls * k, sizeof now);
      std::memcpy(seen, &held.controls[4 * k], sizeof seen);
      moved |= (now[0] ^ seen[0]) | (now[1] ^ seen[1]);
    }
    if (moved == 0) return;
  }
  for (std::size_t k = 0; k < n; ++k) std::memcpy(&held.controls[4 * k], pc + kPartialControls * k, 4 * sizeof(float));
  held.partials = static_cast<std::uint32_t>(n);
  for (std::size_t k = 0; k < padded; ++k) {
    const bool here = k < n;
    held.ratio[k] = here ? pc[kPartialControls * k] : 0.0;
    held.level[k] = here ? pc[kPartialControls * k + 1] : 0.0;
    held.offset[k] = here ? pc[kPartialControls * k + 2] : 0.0;
  }
  held.still = 0;
  held.ramping = 0;
  held.unit_phases = false;
}

// The stages whose step inside them takes a ramp step (count_contour_inside_stage's Ramp).
constexpr unsigned kRampedStages = (1u << static_cast<unsigned>(ContourStage::Attack)) |
                                   (1u << static_cast<unsigned>(ContourStage::Decay)) |
                                   (1u << static_cast<unsigned>(ContourStage::Release));

// Every partial's envelope step, into the lanes' weights. Bit k of `still`
// says that partial k's envelope was held or idle after its last step with
// its gate at bit k of `gates` and gave weight[k]: with the gate and the
// timing unmoved its next step would change nothing and give weight[k]
// again, so it is not taken. Note events clear `still` (through the
// pending restart), as does any moved partial control.
void step_envelopes(PartialBank& bank, const float* pc, std::size_t n, std::uint64_t timing_may_move, float gate,
                    dsp::KernelLevel level) {
  PartialLanes& held = bank.lanes;
  const bool high = gate >= 0.5f;
  // The masks in registers through the loop: the records' stores could
  // otherwise be taken to rewrite them. They are written back before the
  // whole step below, the only code here that may look at the lanes' copies.
  std::uint64_t still = held.still;
  std::uint64_t gates = held.gates;
  const std::uint64_t quiet = still & ~timing_may_move & (high ? gates : ~gates);
  // The partials that took only their contour's step: they do not stand
  // (their stage stays counted) and keep the gate they had, `high`.
  std::uint64_t inside = 0;
  // Those with their own record and no timing to compare; a whole step
  // settles only its own partial's record, so the others' bits stand.
  const std::uint64_t plain = ~(held.lagging | timing_may_move);
  // The runs of four that may skip their records (see `ramping`) when the
  // gate `gates` keeps for them stays; a partial stepped any other way may
  // leave its stage, so only this step's runs stand after it.
  const std::uint64_t kept_gates = high ? gates : ~gates;
  const std::uint64_t ramping = held.ramping;
  std::uint64_t runs = 0;
  RampList ramps;
  for (std::uint64_t slow = first_partials(n) & ~quiet; slow != 0;) {
    const auto k = static_cast<std::size_t>(std::countr_zero(slow));
    const std::uint64_t bit = bit_of(k);
    slow &= slow - 1;
    // Four plain partials from a multiple of four, all with their gate
    // staying and all inside a ramped stage with a sample to go, are
    // listed at once: what count_contour_inside_stage finds and does for
    // each (its sample count, Ramp), without a pass of the loop each.
    constexpr std::uint64_t kFour = 0xf;
    // The run's sample counts are taken with its ramps (see RampList).
    if ((k & 3) == 0 && (((slow | bit) & plain) >> k & kFour) == kFour) {
      std::uint32_t& left = held.ramp_runs[k / 4];
      // Their last step was such a run and their stages have room: the
      // records need not be read.
      bool ramps_all = ((ramping & kept_gates) >> k & kFour) == kFour && left != 0;
      if (ramps_all) {
        --left;
      } else {
        const PartialRecord* const r = bank.partials.data() + k;
        ramps_all = true;
        std::uint64_t room = ~std::uint64_t{0};
#pragma GCC unroll 4
        for (std::size_t j = 0; j < 4; ++j) {
          const ContourState& c = r[j].contour;
          ramps_all &= r[j].gate == high;
          ramps_all &= ((kRampedStages >> static_cast<unsigned>(c.stage)) & 1u) != 0;
          ramps_all &= c.elapsed + 1 < c.length;
          // The steps inside the stage after this one (fewer kept only
          // cost a look at the records).
          room = std::min(room, c.length - c.elapsed - 2);
        }
        if (ramps_all) {
          left = static_cast<std::uint32_t>(std::min<std::uint64_t>(room, std::numeric_limits<std::uint32_t>::max()));
        }
      }
      if (ramps_all) {
        ramps.runs[ramps.run_count++] = static_cast<std::uint8_t>(k);
        inside |= kFour << k;
        runs |= kFour << k;
        slow &= ~(kFour << k);
        continue;
      }
    }
    const auto partial = [&] { return std::span<const float>(pc + kPartialControls * k, kPartialControls); };
    PartialRecord& record = bank.partials[k];
    // step_partial_envelope_inline's step inside a stage under way, for a
    // plain partial whose gate stays; the ramps are taken together below
    // (each touches only its own record and weight).
    if ((plain & bit) != 0 && record.gate == high) {
      const InsideStep step = count_contour_inside_stage(record.contour);
      if (step == InsideStep::Ramp) {
        ramps.which[ramps.count++] = static_cast<std::uint8_t>(k);
        inside |= bit;
        continue;
      }
      if (step == InsideStep::Counted) {
        held.weight[k] = partial_envelope_weight(record, partial());
        inside |= bit;
        continue;
      }
    }
    // The whole step may settle a follower from its leader's record: the
    // ramps taken so far go first, as they would one at a time.
    take_ramps(level, bank, pc, ramps);
    held.still = still & ~inside;
    held.gates = high ? gates | inside : gates & ~inside;
    held.weight[k] = step_partial_envelope_inline(bank, k, partial(), (timing_may_move & bit) != 0, gate);
    const bool stands = record.contour.stage == ContourStage::Idle || record.contour.stage == ContourStage::Sustain;
    still = stands ? held.still | bit : held.still & ~bit;
    gates = record.gate ? held.gates | bit : held.gates & ~bit;
  }
  take_ramps(level, bank, pc, ramps);
  held.still = still & ~inside;
  held.gates = high ? gates | inside : gates & ~inside;
  held.ramping = runs;
}

// The blended frame one voice of a step made, for the voices after it:
// the blend is a function of the spectrum, the form and the scan
// position's bits alone (the frames it widens are the spectrum's at that
// position, and the blend's arithmetic is the same at every level), so a
// voice that meets all three reads these arrays and leaves its own lanes
// as they are, still keyed on the position they were blended at.
struct SharedBlend {
  const SpectralMorphLanes* lanes = nullptr;
  const PreparedSpectrum* spectrum = nullptr;
  SpectralInterpolation interpolation = SpectralInterpolation::Polar;
  std::uint64_t scan_bits = 0;
  std::size_t vectors = 0;
};

// Steps the voice's partials one sample (phases, envelopes, the blend and
// the constants behind them) and writes the partials' arguments and weights
// to `out`, with the voice's S and B by the cheap sines. Only the partial
// controls of `may_differ` can have been written since the last sample.
// With `shared`, a blend there made at this voice's scan position stands
// for the voice's own; otherwise the voice's own blend goes there.
void morph_arguments(SpectralMorphState& state, std::span<const float> inputs, std::span<const float> controls,
                     std::uint64_t timing_may_move, std::uint64_t may_differ, double sample_rate, MorphBuffers& out,
                     SharedBlend* shared) {
  const double t = std::clamp(static_cast<double>(controls[7]) + static_cast<double>(controls[8]) * inputs[5], 0.0, 1.0);
  const double scan = static_cast<double>(controls[10]) * t + static_cast<double>(controls[9]) * (1.0 - t);
  const std::size_t per_partial = (controls.size() - kSpectralMorphGlobalControls) / kPartialControls;
  const std::size_t frame_partials = state.spectrum->frames.empty() ? 0 : state.spectrum->frames.front().size();
  const std::size_t n = std::min(per_partial, state.bank.count);
  if (frame_partials < n || n > kMaxPartials) base::panic("compiled spectral bank matches partial controls");
  const bool polar = state.interpolation == SpectralInterpolation::Polar;
  MorphWork w;
  w.argument = out.argument;
  w.partials = n;
  w.vectors = (n + kPartialRun - 1) / kPartialRun * (kPartialRun / kLanes);
  const std::uint64_t scan_bits = std::bit_cast<std::uint64_t>(scan);
  const SpectralMorphLanes* blend = &state.lanes;
  if (shared != nullptr && shared->lanes != nullptr && shared->spectrum == state.spectrum.get() &&
      shared->interpolation == state.interpolation && shared->scan_bits == scan_bits &&
      shared->vectors >= w.vectors) {
    blend = shared->lanes;
  } else {
    update_blend(state, scan, scan_bits, w.vectors);
    if (shared != nullptr) *shared = {&state.lanes, state.spectrum.get(), state.interpolation, scan_bits, w.vectors};
  }
  w.ratio = blend->ratio.data();
  w.a = blend->a.data();
  w.b = blend->b.data();
  SpectralMorphLanes& l = state.lanes;

  PartialLanes& held = state.bank.lanes;
  const float* pc = controls.data() + kSpectralMorphGlobalControls;
  take_partial_controls(held, pc, n, w.vectors * kLanes, may_differ);

  if (state.restart_pending) {
    state.restart_pending = false;
    // A note event may have started or cleared the envelopes.
    held.still = 0;
    held.ramping = 0;
    held.unit_phases = false;
    for (std::size_t k = 0; k < n; ++k) {
      const double m = controls[kSpectralMorphGlobalControls + kPartialControls * k];
      held.phase[k] = wrap_unit_phase(m * w.ratio[k] * state.start_phase);
    }
  }

  const float frequency = resolve_oscillator_frequency(state.frequency, inputs.first(3), controls.first(3));
  w.hz = frequency;
  w.sample_rate = sample_rate;
  w.pm = static_cast<double>(controls[4]) * static_cast<double>(inputs[3]);
  const std::uint64_t hz_bits = std::bit_cast<std::uint64_t>(w.hz);
  const std::uint64_t rate_bits = std::bit_cast<std::uint64_t>(sample_rate);
  w.increments_fresh = l.hz_bits == hz_bits && l.rate_bits == rate_bits && l.ratio_scan_bits == scan_bits;
  l.hz_bits = hz_bits;
  l.rate_bits = rate_bits;
  l.ratio_scan_bits = scan_bits;
  w.multiplier = held.ratio.data();
  w.level_multiplier = held.level.data();
  w.offset = held.offset.data();
  w.phase = held.phase.data();
  w.unit_phases = held.unit_phases;
  // The envelopes first, for the kernel's sum: neither step reads what the
  // other writes.
  step_envelopes(state.bank, pc, n, timing_may_move, inputs[4], state.level);
  w.envelope = held.weight.data();
  partial_kernel(state.level, polar)(l, w);
  out.sum = w.sum;
  out.bound = w.bound;
  // The lanes past the count step nothing: they stay at 0 whatever their
  // increment (a frequency that is not finite would leave them otherwise).
  for (std::size_t k = n; k < w.vectors * kLanes; ++k) held.phase[k] = 0.0;

  // A regular step leaves every phase in [0, 1]; the remainder's may not.
  held.unit_phases = !w.any_irregular;
  // Phases are every partial's state, sounding or not.
  if (w.any_irregular) {
    for (std::size_t k = 0; k < n; ++k) {
      // The kernel's test of a regular step, one partial at a time.
      const double x = w.old_phase[k] + l.increment[k];
      if ((x >= 0.0 && x < 1.0) || (x >= 1.0 && x < 2.0) || (x > -1.0 && x < 0.0)) continue;
      double phase = w.old_phase[k];
      advance_wrapped_phase(phase, l.increment[k]);
      held.phase[k] = phase;
    }
  }

  // None moves before the voice's output is taken.
  out.a = w.a;
  out.b = w.b;
  out.level_multiplier = w.level_multiplier;
  out.fade = l.fade.data();
  out.envelope = held.weight.data();
  out.partials = n;
}

// The sum of a voice's heard partials from their sines (and cosines), in
// partial order as one sequential sum.
double morph_total(bool polar, std::size_t sounding, const double* sine, const double* cosine,
                   const double* weight_a, const double* weight_b, const double* fade, const double* envelope) {
  double sum = 0.0;
  if (polar) {
    for (std::size_t j = 0; j < sounding; ++j) sum += envelope[j] * (sine[j] * weight_a[j] * fade[j]);
  } else {
    for (std::size_t j = 0; j < sounding; ++j) {
      sum += envelope[j] * ((weight_a[j] * cosine[j] + weight_b[j] * sine[j]) * fade[j]);
    }
  }
  return sum;
}

// The output float(level * S) when the margin decides it.
bool output_by_margin(double level, double sum, double bound, float& out) {
  if (!std::isfinite(sum) || !(bound < kLargestBound)) return false;
  const float low = static_cast<float>(level * (sum - bound));
  const float high = static_cast<float>(level * (sum + bound));
  if (std::bit_cast<std::uint32_t>(low) != std::bit_cast<std::uint32_t>(high)) return false;
  out = low;
  return true;
}

// Today's output for a voice: its heard partials (fade and a weight not
// zero), in partial order, packed to the front of the buffers (the
// arguments in place: a partial moves only towards the front), their sines
// by today's batch and their sum in partial order. The weights are the
// sine pass's products.
float exact_morph_output(bool polar, MorphBuffers& b, double level) {
  alignas(64) std::array<double, kPaddedPartials> weight_a;
  alignas(64) std::array<double, kPaddedPartials> weight_b;
  alignas(64) std::array<double, kPaddedPartials> fade;
  alignas(64) std::array<double, kPaddedPartials> envelope;
  std::size_t sounding = 0;
  for (std::size_t k = 0; k < b.partials; ++k) {
    const double lm = b.level_multiplier[k];
    const double wa = (polar ? b.a[k] : b.b[k]) * lm;
    const double wb = polar ? 0.0 : b.a[k] * lm;
    if (b.fade[k] == 0.0 || (wa == 0.0 && wb == 0.0)) continue;
    b.argument[sounding] = b.argument[k];
    weight_a[sounding] = wa;
    weight_b[sounding] = wb;
    fade[sounding] = b.fade[k];
    envelope[sounding] = b.envelope[k];
    ++sounding;
  }
  alignas(64) std::array<double, kPaddedPartials> sine;
  alignas(64) std::array<double, kPaddedPartials> cosine;
  if (polar) {
    dsp::sine_batch(b.argument, sine.data(), sounding);
  } else {
    dsp::sine_cosine_batch(b.argument, sine.data(), cosine.data(), sounding);
  }
  return static_cast<float>(level * morph_total(polar, sounding, sine.data(), cosine.data(), weight_a.data(),
                                                weight_b.data(), fade.data(), envelope.data()));
}

// The partials whose controls may differ from the bank's kept copy, read
// before the step takes note of a rewrite. A node's controls are written
// only by its smoothers (which mark the storage smoothed), by its
// modulation, and by base writes and checkpoint copies (which mark it
// rewritten until a step with changed controls takes note of it).
std::uint64_t morph_controls_may_differ(const NodeRuntime& node, const PartialBank& bank) {
  const ControlStorage& c = node.controls;
  if (c.smoothed || c.rewritten) return ~std::uint64_t{0};
  return node.modulation ? bank.modulated_controls : 0;
}

void check_morph_ports(std::span<const float> inputs, std::span<const float> controls) {
  if (controls.size() < kSpectralMorphGlobalControls || inputs.size() < kSpectralMorphInputs) {
    base::panic("spectral morph node needs 11 controls and 6 inputs");
  }
}

}  // namespace

SpectralMorphState new_spectral_morph(std::size_t partials, bool uses_envelopes, std::span<const float> controls,
                                      std::shared_ptr<const PreparedSpectrum> spectrum,
                                      SpectralInterpolation interpolation, float sample_rate) {
  if (controls.size() < kSpectralMorphGlobalControls) base::panic("spectral morph node needs 11 controls");
  if (!spectrum) base::panic("spectral morph node without its spectrum");
  SpectralMorphState state;
  state.bank = new_partial_bank(partials, uses_envelopes, controls.subspan(kSpectralMorphGlobalControls), sample_rate);
  state.start_phase = controls[5];
  state.spectrum = std::move(spectrum);
  state.interpolation = interpolation;
  return state;
}

float process_spectral_morph(SpectralMorphState& state, std::span<const float> inputs,
                             std::span<const float> controls, bool controls_changed, double sample_rate) {
  return process_spectral_morph(state, inputs, controls, controls_changed ? ~std::uint64_t{0} : 0, sample_rate);
}

float process_spectral_morph(SpectralMorphState& state, std::span<const float> inputs,
                             std::span<const float> controls, std::uint64_t timing_may_move, double sample_rate) {
  check_morph_ports(inputs, controls);
  MorphVoiceBuffers buffers;
  MorphBuffers b = buffers.view();
  morph_arguments(state, inputs, controls, timing_may_move, ~std::uint64_t{0}, sample_rate, b, nullptr);
  const bool polar = state.interpolation == SpectralInterpolation::Polar;
  const double level = static_cast<double>(controls[3]);
  float out = 0.0f;
  if (output_by_margin(level, b.sum, b.bound, out)) return out;
  return exact_morph_output(polar, b, level);
}

bool step_spectral_morphs_across_voices(std::span<const LockstepVoiceStep> voices, std::uint32_t input_span,
                                        std::uint32_t output_count, float sample_rate) {
  // Each voice's sines and sum come from its own pass; a blend one voice
  // made serves the voices after it at the same scan position.
  const double rate = static_cast<double>(sample_rate);
  MorphVoiceBuffers buffers;
  SharedBlend shared;
  for (const LockstepVoiceStep& e : voices) {
    NodeRuntime& node = *e.node;
    SpectralMorphState& state = *std::get<Boxed<SpectralMorphState>>(node.state);
    const std::span<const float> inputs(e.inputs, input_span);
    const std::span<const float> controls = node.controls.controls;
    check_morph_ports(inputs, controls);
    const std::uint64_t may_differ = morph_controls_may_differ(node, state.bank);
    const std::uint64_t timing_may_move = partial_timings_to_compare(node.controls, state.bank, e.controls_changed);
    MorphBuffers voice = buffers.view();
    morph_arguments(state, inputs, controls, timing_may_move, may_differ, rate, voice, &shared);
    const std::span<float> out(e.outputs, output_count);
    std::fill(out.begin(), out.end(), 0.0f);
    const double voice_level = static_cast<double>(controls[3]);
    if (!output_by_margin(voice_level, voice.sum, voice.bound, out[0])) {
      out[0] = exact_morph_output(state.interpolation == SpectralInterpolation::Polar, voice, voice_level);
    }
    for (float& x : out) x = filter::sanitize_signal(x);
  }
  return true;
}

}  // namespace velloran::synth
