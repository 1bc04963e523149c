#pragma once

// A 16 x 16 transpose in registers, for kernels whose vectors hold sixteen
// lanes (AVX-512F). Written as shuffles of the vector type, not the unpack
// and shuffle intrinsics, whose undefined sources GCC 12 warns about; always
// inlined, so it takes its caller's target.

#include <cstddef>

namespace velloran::dsp {

// The register arrays below stay in registers only when every loop over
// them is unrolled.
#if defined(__GNUC__) && !defined(__clang__)
#define VELLORAN_TRANSPOSE_UNROLLED _Pragma("GCC unroll 16")
#else
#define VELLORAN_TRANSPOSE_UNROLLED
#endif

// r[i] holds row i's lanes 0 .. 15; afterwards r[j] holds lane j of every
// row, row i in lane i. V is any vector type of sixteen lanes.
template <class V>
[[gnu::always_inline]] inline void transpose16(V* r) {
  static_assert(sizeof(V) / sizeof(r[0][0]) == 16);
  // Pairs of lanes.
  V t[16];
  VELLORAN_TRANSPOSE_UNROLLED
  for (std::size_t i = 0; i < 16; i += 2) {
    t[i] = __builtin_shufflevector(r[i], r[i + 1], 0, 16, 1, 17, 4, 20, 5, 21, 8, 24, 9, 25, 12, 28, 13, 29);
    t[i + 1] = __builtin_shufflevector(r[i], r[i + 1], 2, 18, 3, 19, 6, 22, 7, 23, 10, 26, 11, 27, 14, 30, 15, 31);
  }
  // Per 128-bit part L: u[4q + c] holds rows 4q .. 4q + 3 of column 4L + c.
  V u[16];
  VELLORAN_TRANSPOSE_UNROLLED
  for (std::size_t q = 0; q < 16; q += 4) {
    VELLORAN_TRANSPOSE_UNROLLED
    for (std::size_t e = 0; e < 2; ++e) {
      const V x = t[q + e];
      const V y = t[q + 2 + e];
      u[q + 2 * e] = __builtin_shufflevector(x, y, 0, 1, 16, 17, 4, 5, 20, 21, 8, 9, 24, 25, 12, 13, 28, 29);
      u[q + 2 * e + 1] = __builtin_shufflevector(x, y, 2, 3, 18, 19, 6, 7, 22, 23, 10, 11, 26, 27, 14, 15, 30, 31);
    }
  }
  // Parts 0 and 2 of both, and parts 1 and 3 of both.
  V v[16];
  VELLORAN_TRANSPOSE_UNROLLED
  for (std::size_t h = 0; h < 16; h += 8) {
    VELLORAN_TRANSPOSE_UNROLLED
    for (std::size_t c = 0; c < 4; ++c) {
      const V x = u[h + c];
      const V y = u[h + 4 + c];
      v[h + c] = __builtin_shufflevector(x, y, 0, 1, 2, 3, 8, 9, 10, 11, 16, 17, 18, 19, 24, 25, 26, 27);
      v[h + 4 + c] = __builtin_shufflevector(x, y, 4, 5, 6, 7, 12, 13, 14, 15, 20, 21, 22, 23, 28, 29, 30, 31);
    }
  }
  VELLORAN_TRANSPOSE_UNROLLED
  for (std::size_t c = 0; c < 8; ++c) {
    const V x = v[c];
    const V y = v[8 + c];
    r[c] = __builtin_shufflevector(x, y, 0, 1, 2, 3, 8, 9, 10, 11, 16, 17, 18, 19, 24, 25, 26, 27);
    r[8 + c] = __builtin_shufflevector(x, y, 4, 5, 6, 7, 12, 13, 14, 15, 20, 21, 22, 23, 28, 29, 30, 31);
  }
}

#undef VELLORAN_TRANSPOSE_UNROLLED

}  // namespace velloran::dsp
