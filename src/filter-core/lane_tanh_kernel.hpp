#pragma once

// The body of the lane tanh, written once over a lane type: a plain double
// (the scalar reference) or a vector of two or four doubles. Every lane takes
// the same IEEE operations in the same order, with no fused multiply-add and
// no lane reading another, so a value gives the same bits whichever level
// compiled the body, in whichever lane and in whichever group it arrives.
//
// Away from zero the argument is split as a = m + d, m the midpoint of one of
// 64 cells per binade, and tanh(a) = tanh(m) + (1 - tanh(m)^2) tanh(d) /
// (1 + tanh(m) tanh(d)): the correction is at most 1/128 of the result, so
// the few roundings in it hardly move the one rounding of the final sum.
// Below 2^-8 the odd series alone is that accurate.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include <immintrin.h>

// The helpers pass vectors by value; they are always inlined, so no call
// ever uses the vector calling convention that GCC and clang warn about
// (where they warn, at each instantiation, so the files including this one
// too).
#pragma GCC diagnostic ignored "-Wpsabi"

namespace velloran::filter::lanes {

typedef double D2 __attribute__((vector_size(16)));
typedef double D4 __attribute__((vector_size(32)));
typedef std::uint64_t U2 __attribute__((vector_size(16)));
typedef std::uint64_t U4 __attribute__((vector_size(32)));
typedef double D8 __attribute__((vector_size(64)));
typedef std::uint64_t U8 __attribute__((vector_size(64)));
typedef double D16 __attribute__((vector_size(128)));
typedef std::uint64_t U16 __attribute__((vector_size(128)));

// A vector's lanes from consecutive doubles (no alignment asked).
template <class V>
[[gnu::always_inline]] inline V load_lanes(const double* from) {
  V v;
  __builtin_memcpy(&v, from, sizeof v);
  return v;
}

struct TanhCell {
  double tanh_hi;
  double tanh_lo;
  double sech_squared;
};

// Cells of the binades 2^-8 .. 2^4, 64 each, and a zero cell past them, so
// that four doubles read from any cell stay inside the table.
inline constexpr int kTanhCellCount = 832;
extern const TanhCell kTanhCells[kTanhCellCount + 1];

template <class V>
struct LaneBits;
template <>
struct LaneBits<double> {
  using type = std::uint64_t;
  static constexpr int lanes = 1;
};
template <>
struct LaneBits<D2> {
  using type = U2;
  static constexpr int lanes = 2;
};
template <>
struct LaneBits<D4> {
  using type = U4;
  static constexpr int lanes = 4;
};
template <>
struct LaneBits<D8> {
  using type = U8;
  static constexpr int lanes = 8;
};
template <>
struct LaneBits<D16> {
  using type = U16;
  static constexpr int lanes = 16;
};
template <class V>
using Bits = typename LaneBits<V>::type;

template <class V>
[[gnu::always_inline]] inline Bits<V> to_bits(V v) {
  return std::bit_cast<Bits<V>>(v);
}

template <class V>
[[gnu::always_inline]] inline V from_bits(Bits<V> b) {
  return std::bit_cast<V>(b);
}

template <class V>
[[gnu::always_inline]] inline V splat(double c) {
  if constexpr (LaneBits<V>::lanes == 1) {
    return c;
  } else {
    // A vector operation: lanes set one by one can get kept apart as
    // scalars, and all they meet with them.
    return V{} + c;
  }
}

template <class V>
[[gnu::always_inline]] inline Bits<V> splat_bits(std::uint64_t c) {
  if constexpr (LaneBits<V>::lanes == 1) {
    return c;
  } else {
    return Bits<V>{} + c;
  }
}

// a where the comparison held, b elsewhere (a bool for one lane, an all-ones
// or all-zero mask per lane otherwise).
template <class V, class M>
[[gnu::always_inline]] inline V pick(M held, V a, V b) {
  return held ? a : b;
}

// The smaller of a and b, b when a is NaN (minpd's rule, for every lane type).
template <class V>
[[gnu::always_inline]] inline V lane_min(V a, V b) {
  return a < b ? a : b;
}
template <class V>
[[gnu::always_inline]] inline V lane_max(V a, V b) {
  return a > b ? a : b;
}

// tanh z for |z| <= 1/8 by its odd series through z^7, to within 2^-69 of it
// below 2^-8 and as closely as each cell needs above (the cell's correction
// shrinks its share); the even part in Estrin's order, for a short chain.
template <class V>
[[gnu::always_inline]] inline V tanh_series(V z) {
  const V w = z * z;
  const V w2 = w * w;
  const V p = (w * 0x1.1111111111111p-3 + -0x1.5555555555555p-2) + w2 * -0x1.ba1ba1ba1ba1cp-5;
  return z + (z * w) * p;
}

inline constexpr double kTanhCellsBottom = 0x1p-8;
// The largest double below 32: tanh rounds to 1 long before.
inline constexpr double kTanhCellsTop = 0x1.fffffffffffffp4;
// The first cell's exponent and top six significand bits.
inline constexpr std::uint64_t kTanhFirstCell = std::bit_cast<std::uint64_t>(kTanhCellsBottom) >> 46;
// The bits that name a cell, kept in place.
inline constexpr std::uint64_t kTanhCellBits = ~((std::uint64_t{1} << 46) - 1);

// The cells again as rows of four doubles (the last unused, so that a
// row's offset is its cell bits shifted down), and before the first a row
// that stands for every argument below the cells (tanh 0, slope 1): with a
// split point of 0 the sum of that row's correction is the series' own
// bits, so a body reading rows needs no select of its result.
struct TanhRow {
  double tanh_hi;
  double tanh_lo;
  double sech_squared;
  double unused;
};
struct TanhRows {
  alignas(64) TanhRow rows[kTanhCellCount + 1];
};
extern const TanhRows kTanhRows;
// The largest double below the cells: clamped up to it, an argument below
// them names the row before the first.
inline constexpr double kTanhRowsBottom = 0x1.fffffffffffffp-9;
static_assert(std::bit_cast<std::uint64_t>(kTanhRowsBottom) >> 46 == kTanhFirstCell - 1);
static_assert(sizeof(TanhRow) == std::size_t{1} << 5, "a row's offset is its cell bits shifted down by 41");

// Where the rows lie, less the offset of the cell before the first: a
// row's address is this and its cell bits shifted down by 41.
[[gnu::always_inline]] inline std::uintptr_t tanh_rows_base() {
  return reinterpret_cast<std::uintptr_t>(kTanhRows.rows) - (kTanhFirstCell - 1) * sizeof(TanhRow);
}

// The rows of two lanes from their clamped arguments' cell bits, each read
// as a pair and a single.
[[gnu::always_inline]] inline void read_two_rows(const U2& cell, D2& hi, D2& lo, D2& s) {
  const std::uintptr_t base = tanh_rows_base();
  const __m128i at = reinterpret_cast<__m128i>(cell >> 41);
  const double* r0 = reinterpret_cast<const double*>(base + static_cast<std::uint64_t>(_mm_cvtsi128_si64(at)));
  const double* r1 =
      reinterpret_cast<const double*>(base + static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(at, at))));
  const __m128d p0 = _mm_load_pd(r0);
  const __m128d p1 = _mm_load_pd(r1);
  hi = reinterpret_cast<D2>(_mm_unpacklo_pd(p0, p1));
  lo = reinterpret_cast<D2>(_mm_unpackhi_pd(p0, p1));
  s = reinterpret_cast<D2>(_mm_loadh_pd(_mm_load_sd(r0 + 2), r1 + 2));
}

// The cells of the lanes, read one lane at a time (any lane type, any
// level).
struct LaneCells {
  template <class V>
  [[gnu::always_inline]] static inline void read(const Bits<V>& index, V& hi, V& lo, V& s) {
    if constexpr (LaneBits<V>::lanes == 1) {
      const TanhCell& cell = kTanhCells[index];
      hi = cell.tanh_hi;
      lo = cell.tanh_lo;
      s = cell.sech_squared;
    } else {
      for (int i = 0; i < LaneBits<V>::lanes; ++i) {
        const TanhCell& cell = kTanhCells[index[i]];
        hi[i] = cell.tanh_hi;
        lo[i] = cell.tanh_lo;
        s[i] = cell.sech_squared;
      }
    }
  }
};

// Eight rows of four doubles as four vectors of eight, lane l of column i
// being row l's element i, and back. Moves only.
[[gnu::always_inline]] inline void rows_to_columns(const D4 (&r)[8], D8 (&c)[4]) {
  const D8 p01 = __builtin_shufflevector(r[0], r[1], 0, 4, 1, 5, 2, 6, 3, 7);
  const D8 p23 = __builtin_shufflevector(r[2], r[3], 0, 4, 1, 5, 2, 6, 3, 7);
  const D8 p45 = __builtin_shufflevector(r[4], r[5], 0, 4, 1, 5, 2, 6, 3, 7);
  const D8 p67 = __builtin_shufflevector(r[6], r[7], 0, 4, 1, 5, 2, 6, 3, 7);
  const D8 ab03 = __builtin_shufflevector(p01, p23, 0, 1, 8, 9, 2, 3, 10, 11);
  const D8 cd03 = __builtin_shufflevector(p01, p23, 4, 5, 12, 13, 6, 7, 14, 15);
  const D8 ab47 = __builtin_shufflevector(p45, p67, 0, 1, 8, 9, 2, 3, 10, 11);
  const D8 cd47 = __builtin_shufflevector(p45, p67, 4, 5, 12, 13, 6, 7, 14, 15);
  c[0] = __builtin_shufflevector(ab03, ab47, 0, 1, 2, 3, 8, 9, 10, 11);
  c[1] = __builtin_shufflevector(ab03, ab47, 4, 5, 6, 7, 12, 13, 14, 15);
  c[2] = __builtin_shufflevector(cd03, cd47, 0, 1, 2, 3, 8, 9, 10, 11);
  c[3] = __builtin_shufflevector(cd03, cd47, 4, 5, 6, 7, 12, 13, 14, 15);
}

[[gnu::always_inline]] inline void columns_to_rows(const D8 (&c)[4], D4 (&r)[8]) {
  const D8 ab03 = __builtin_shufflevector(c[0], c[1], 0, 1, 2, 3, 8, 9, 10, 11);
  const D8 ab47 = __builtin_shufflevector(c[0], c[1], 4, 5, 6, 7, 12, 13, 14, 15);
  const D8 cd03 = __builtin_shufflevector(c[2], c[3], 0, 1, 2, 3, 8, 9, 10, 11);
  const D8 cd47 = __builtin_shufflevector(c[2], c[3], 4, 5, 6, 7, 12, 13, 14, 15);
  const D8 p01 = __builtin_shufflevector(ab03, cd03, 0, 4, 8, 12, 1, 5, 9, 13);
  const D8 p23 = __builtin_shufflevector(ab03, cd03, 2, 6, 10, 14, 3, 7, 11, 15);
  const D8 p45 = __builtin_shufflevector(ab47, cd47, 0, 4, 8, 12, 1, 5, 9, 13);
  const D8 p67 = __builtin_shufflevector(ab47, cd47, 2, 6, 10, 14, 3, 7, 11, 15);
  r[0] = __builtin_shufflevector(p01, p01, 0, 1, 2, 3);
  r[1] = __builtin_shufflevector(p01, p01, 4, 5, 6, 7);
  r[2] = __builtin_shufflevector(p23, p23, 0, 1, 2, 3);
  r[3] = __builtin_shufflevector(p23, p23, 4, 5, 6, 7);
  r[4] = __builtin_shufflevector(p45, p45, 0, 1, 2, 3);
  r[5] = __builtin_shufflevector(p45, p45, 4, 5, 6, 7);
  r[6] = __builtin_shufflevector(p67, p67, 0, 1, 2, 3);
  r[7] = __builtin_shufflevector(p67, p67, 4, 5, 6, 7);
}

// Four by four: the same shuffles take rows to columns and back.
[[gnu::always_inline]] inline void transpose4x4(const D4 (&r)[4], D4 (&c)[4]) {
  const D4 ac01 = __builtin_shufflevector(r[0], r[1], 0, 4, 2, 6);
  const D4 bd01 = __builtin_shufflevector(r[0], r[1], 1, 5, 3, 7);
  const D4 ac23 = __builtin_shufflevector(r[2], r[3], 0, 4, 2, 6);
  const D4 bd23 = __builtin_shufflevector(r[2], r[3], 1, 5, 3, 7);
  c[0] = __builtin_shufflevector(ac01, ac23, 0, 1, 4, 5);
  c[1] = __builtin_shufflevector(bd01, bd23, 0, 1, 4, 5);
  c[2] = __builtin_shufflevector(ac01, ac23, 2, 3, 6, 7);
  c[3] = __builtin_shufflevector(bd01, bd23, 2, 3, 6, 7);
}

// The cells of eight lanes read as rows, each lane's cell loaded whole
// (with the next cell's first term, unused) and the rows turned into
// columns: on processors whose gathers are slow this is the shorter way to
// the same bits.
struct RowCells512 {
  [[gnu::target("avx512f")]] static inline void read(const U8& index, D8& hi, D8& lo, D8& s) {
    static_assert(sizeof(TanhCell) == 3 * sizeof(double), "cells lie three doubles apart");
    const char* base = reinterpret_cast<const char*>(kTanhCells);
    D4 rows[8];
    for (int l = 0; l < 8; ++l) __builtin_memcpy(&rows[l], base + sizeof(TanhCell) * index[l], sizeof(D4));
    D8 columns[4];
    rows_to_columns(rows, columns);
    hi = columns[0];
    lo = columns[1];
    s = columns[2];
  }
};

// The rows (kTanhRows) of four lanes from their byte offsets (their cell
// bits shifted down by 41), two lanes a half, each row read as two pairs
// and unpacked into columns.
[[gnu::always_inline, gnu::target("avx")]] inline void read_four_rows(__m128i low, __m128i high, D4& hi, D4& lo,
                                                                    D4& s) {
  const std::uintptr_t base = tanh_rows_base();
  const double* r0 = reinterpret_cast<const double*>(base + static_cast<std::uint64_t>(_mm_cvtsi128_si64(low)));
  const double* r1 = reinterpret_cast<const double*>(base + static_cast<std::uint64_t>(_mm_extract_epi64(low, 1)));
  const double* r2 = reinterpret_cast<const double*>(base + static_cast<std::uint64_t>(_mm_cvtsi128_si64(high)));
  const double* r3 = reinterpret_cast<const double*>(base + static_cast<std::uint64_t>(_mm_extract_epi64(high, 1)));
  const __m256d p02 = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_load_pd(r0)), _mm_load_pd(r2), 1);
  const __m256d p13 = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_load_pd(r1)), _mm_load_pd(r3), 1);
  const __m256d q02 = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_load_pd(r0 + 2)), _mm_load_pd(r2 + 2), 1);
  const __m256d q13 = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_load_pd(r1 + 2)), _mm_load_pd(r3 + 2), 1);
  hi = reinterpret_cast<D4>(_mm256_unpacklo_pd(p02, p13));
  lo = reinterpret_cast<D4>(_mm256_unpackhi_pd(p02, p13));
  s = reinterpret_cast<D4>(_mm256_unpacklo_pd(q02, q13));
}

// The clamp and minimum of four lanes by AVX's minpd and maxpd, for the
// AVX and AVX2 row readers alike: lane_max(lane_min(a, high), low) and
// lane_min(a, b) by the instructions' own rule (the second operand on NaN
// or a tie), where GCC lowers those selects into a comparison and a blend
// each. The vectors pass by reference: the caller is compiled without the
// level.
struct AvxMinMax {
  // `below_high` is lane_min(a, high), the first half.
  [[gnu::target("avx")]] static inline void clamp(D4& c, D4& below_high, const D4& a, const D4& low,
                                                  const D4& high) {
    const __m256d m = _mm256_min_pd(reinterpret_cast<__m256d>(a), reinterpret_cast<__m256d>(high));
    below_high = reinterpret_cast<D4>(m);
    c = reinterpret_cast<D4>(_mm256_max_pd(m, reinterpret_cast<__m256d>(low)));
  }
  [[gnu::target("avx")]] static inline void lower(D4& r, const D4& a, const D4& b) {
    r = reinterpret_cast<D4>(_mm256_min_pd(reinterpret_cast<__m256d>(a), reinterpret_cast<__m256d>(b)));
  }
};

// The same rows for four lanes at AVX2, straight into registers: a whole
// row copied to memory and read back as a vector waits on the copy.
struct RowCells256 : AvxMinMax {
  // The rows (kTanhRows) of four lanes from their clamped arguments' cell
  // bits (`cell`, kTanhCellBits of each), each read as two pairs and
  // unpacked into columns. A row's byte offset is the cell bits shifted
  // down, less the offset of the cell before the first.
  [[gnu::target("avx2")]] static inline void read_rows(const U4& cell, D4& hi, D4& lo, D4& s) {
    const __m256i at = reinterpret_cast<__m256i>(cell >> 41);
    read_four_rows(_mm256_castsi256_si128(at), _mm256_extracti128_si256(at, 1), hi, lo, s);
  }
};

// The same four lanes where the level has AVX but not AVX2: 256-bit
// doubles, but 64-bit integer arithmetic only in 128-bit halves. Each
// lane's row comes from the clamped argument's cell bits, shifted in the
// halves, and is read as RowCells256 reads it; the clamp and the
// selects take AVX's own operations (a select on a mask that is not a
// comparison would test the mask by 64-bit integer comparisons, in halves).
struct AvxRowCells : AvxMinMax {
  // The rows of the lanes from their cell bits, shifted in the halves.
  [[gnu::target("avx")]] static inline void read_rows(const U4& cell, D4& hi, D4& lo, D4& s) {
    const __m256i bits = reinterpret_cast<__m256i>(cell);
    const __m128i low = _mm_srli_epi64(_mm256_castsi256_si128(bits), 41);
    const __m128i high = _mm_srli_epi64(_mm256_extractf128_si256(bits, 1), 41);
    read_four_rows(low, high, hi, lo, s);
  }
  // a where `held` (all ones or all zeros in each lane) is set, b elsewhere.
  template <class M>
  [[gnu::target("avx")]] static inline void blend(D4& r, const M& held, const D4& a, const D4& b) {
    r = reinterpret_cast<D4>(
        _mm256_blendv_pd(reinterpret_cast<__m256d>(b), reinterpret_cast<__m256d>(a), reinterpret_cast<__m256d>(held)));
  }
  // Whether any bit of `bits` is set.
  template <class B>
  [[gnu::target("avx")]] static inline bool any(const B& bits) {
    const __m256i b = reinterpret_cast<__m256i>(bits);
    return _mm256_testz_si256(b, b) == 0;
  }
};

template <class V, class Cells = LaneCells>
[[gnu::always_inline]] inline V lane_tanh_body(V x) {
  using B = Bits<V>;
  constexpr std::uint64_t kSign = 0x8000000000000000ull;
  const B bits = to_bits(x);
  const B sign = bits & splat_bits<V>(kSign);
  const V a = from_bits<V>(bits & splat_bits<V>(~kSign));
  if constexpr (std::is_same_v<V, D2> ||
                ((std::is_same_v<Cells, RowCells256> || std::is_same_v<Cells, AvxRowCells>) && std::is_same_v<V, D4>)) {
    // Clamped into the rows by minpd and maxpd (NaN to the top; the
    // selects would be a comparison and three logic operations each at
    // SSE2), a lane below the cells reading the row before them. Its split
    // point is 0, so that its d is a, and 0 + ((1 t) / (0 t + 1) + 0) is t:
    // the bits of the other bodies' selects, with no select of the result.
    // The split point is worked out from the bits, not read with the row,
    // so that the series need not wait for the loads.
    V c;
    V below_top;
    if constexpr (std::is_same_v<V, D2>) {
      below_top = reinterpret_cast<D2>(_mm_min_pd(reinterpret_cast<__m128d>(a), _mm_set1_pd(kTanhCellsTop)));
      c = reinterpret_cast<D2>(_mm_max_pd(reinterpret_cast<__m128d>(below_top), _mm_set1_pd(kTanhRowsBottom)));
    } else {
      Cells::clamp(c, below_top, a, splat<V>(kTanhRowsBottom), splat<V>(kTanhCellsTop));
    }
    const B cell = to_bits(c) & splat_bits<V>(kTanhCellBits);
    const auto below = a < kTanhCellsBottom;
    const V mid = from_bits<V>((cell | splat_bits<V>(std::uint64_t{1} << 45)) & ~std::bit_cast<B>(below));
    V hi;
    V lo;
    V s;
    if constexpr (std::is_same_v<V, D2>) {
      read_two_rows(cell, hi, lo, s);
    } else {
      Cells::read_rows(cell, hi, lo, s);
    }
    const V td = tanh_series(below_top - mid);
    V r = hi + ((s * td) / (hi * td + 1.0) + lo);
    // lane_min below by minpd, whose rule it follows.
    if constexpr (std::is_same_v<V, D2>) {
      r = reinterpret_cast<D2>(_mm_min_pd(reinterpret_cast<__m128d>(r), reinterpret_cast<__m128d>(a)));
    } else {
      Cells::lower(r, r, a);
    }
    return from_bits<V>(to_bits(r) | sign);
  } else {
    // Clamped into the cells, so that every lane (NaN included) reads one.
    const V c = lane_max(lane_min(a, splat<V>(kTanhCellsTop)), splat<V>(kTanhCellsBottom));
    const B top_bits = to_bits(c) >> 46;
    const V mid = from_bits<V>((top_bits << 46) | splat_bits<V>(std::uint64_t{1} << 45));
    const B index = top_bits - splat_bits<V>(kTanhFirstCell);
    V hi;
    V lo;
    V s;
    Cells::read(index, hi, lo, s);
    // Below the cells the series alone serves, as a cell at 0 would (tanh 0,
    // slope 1); above, the split is exact since c and mid share a binade.
    const auto below = a < kTanhCellsBottom;
    const V d = pick(below, a, c - mid);
    hi = pick(below, splat<V>(0.0), hi);
    lo = pick(below, splat<V>(0.0), lo);
    s = pick(below, splat<V>(1.0), s);
    const V td = tanh_series(d);
    V r = hi + ((s * td) / (hi * td + 1.0) + lo);
    // A NaN comes back as it came: the smaller of r and a is r wherever a is
    // a number (r is tanh a, at most a, and no rounding takes it past a: the
    // series only subtracts from a below the cells), and a, the NaN without
    // its sign, where a is NaN (the second operand on NaN, minpd's rule,
    // which lane_min follows). The sign goes back on after.
    r = lane_min(r, a);
    return from_bits<V>(to_bits(r) | sign);
  }
}

}  // namespace velloran::filter::lanes
