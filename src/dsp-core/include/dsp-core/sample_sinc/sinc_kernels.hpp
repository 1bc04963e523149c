#pragma once

// The windowed-sinc summation kernels: one stereo frame from a 64-frame
// window and a filter blended from four table rows, for one, four or eight
// independent positions, in two reductions. Ordered adds the 64 products in
// tap order; balanced adds them along one fixed tree. Every level (SSE2,
// AVX, AVX-512F) and batch width of a reduction gives the bits of its scalar
// definition. Kernels allocate nothing and take no lock.

#include <xmmintrin.h>

#include <cstddef>
#include <string_view>

#include "dsp-core/cpu/cpu_features.hpp"
#include "dsp-core/sample_sinc/sinc_table.hpp"

namespace velloran::dsp {

struct SincRowSelection {
  // Row (s, n) of the table; the kernel also reads (s, n + 1), (s + 1, n)
  // and (s + 1, n + 1), so s <= 31 and n <= 511.
  const float* row = nullptr;
  double phase_fraction = 0.0;      // a, the blend towards row n + 1
  double bandwidth_fraction = 0.0;  // b, the blend towards step s + 1
};

struct SincPair {
  float left = 0.0f;
  float right = 0.0f;
  friend bool operator==(const SincPair&, const SincPair&) = default;
};

// Frames floor(p) - 31 .. floor(p) + 32 of both channels.
struct SincWindow {
  const float* left = nullptr;
  const float* right = nullptr;
};

enum class SincReduction { Ordered, Balanced };

using SincKernel1 = SincPair (*)(const SincRowSelection& selection, const float* left,
                                 const float* right);
// Arrays of four (or eight) selections and windows; results in lane order.
using SincKernelBatch = void (*)(const SincRowSelection* selections, const SincWindow* windows,
                                 SincPair* out);

// Eight positions as the eight-position kernel gives them, asking on the
// way for the coefficient rows of ahead[0 .. ahead_count), ahead_count <= 8
// (the next batch): one lane's rows with each position's blend, where a
// whole batch asked for at once left the later rows still on their way.
using SincKernelEightAhead = void (*)(const SincRowSelection* selections, const SincWindow* windows,
                                      SincPair* out, const SincRowSelection* ahead, std::size_t ahead_count);

struct SincKernelSet {
  SincKernel1 one = nullptr;
  SincKernelBatch four = nullptr;
  SincKernelBatch eight = nullptr;
  std::string_view level_name;        // of the one- and two-position kernels
  std::string_view eight_level_name;  // of the eight-position kernel
  // Two positions at the level of `one`; three and four in ordered sums at
  // AVX-512F where the processor has it, else at the level of `one`.
  SincKernelBatch two = nullptr;
  SincKernelBatch three = nullptr;
  // Ordered sums only (nullptr for balanced ones), at the level of `eight`.
  SincKernelEightAhead eight_ahead = nullptr;
};

// Asks for the coefficient rows a kernel reads for `selection`. Rows n and
// n + 1 of step s lie side by side; those of step s + 1 are needed only
// when the bandwidth blends. The lines are asked for written out: a loop
// over them spent more instructions on its counter than on the prefetches.
// The table need not start on a line, so the 512 bytes of two rows can
// touch nine lines: the last byte's line is asked for too (the same line
// again where they touch eight). Aligning the table to lines measured
// faster for grains but slower for the sample player's single reads.
inline void prefetch_sinc_rows(const SincRowSelection& selection) {
  const char* row = reinterpret_cast<const char*>(selection.row);
  constexpr std::size_t kBytes = 2 * kSincTaps * sizeof(float);
#pragma GCC unroll 8
  for (std::size_t b = 0; b < kBytes; b += 64) _mm_prefetch(row + b, _MM_HINT_T0);
  _mm_prefetch(row + kBytes - 1, _MM_HINT_T0);
  if (selection.bandwidth_fraction != 0.0) {
    const char* next = row + kSincPhaseRows * kSincTaps * sizeof(float);
#pragma GCC unroll 8
    for (std::size_t b = 0; b < kBytes; b += 64) _mm_prefetch(next + b, _MM_HINT_T0);
    _mm_prefetch(next + kBytes - 1, _MM_HINT_T0);
  }
}

// The scalar definitions, the reference of every level.
SincPair sum_sinc_ordered_reference(const SincRowSelection& selection, const float* left,
                                    const float* right);
SincPair sum_sinc_balanced_reference(const SincRowSelection& selection, const float* left,
                                     const float* right);

// Kernel sets for the given features: ordered AVX for one and two
// positions, AVX-512F for three, four and eight when present ("avx",
// "avx512f"), else AVX or SSE2 for all; balanced AVX-512F, else AVX, else
// SSE2 for all widths.
SincKernelSet select_ordered_sinc_kernels(const CpuFeatures& features);
SincKernelSet select_balanced_sinc_kernels(const CpuFeatures& features);
SincKernelSet select_sinc_kernels(SincReduction reduction, const CpuFeatures& features);

}  // namespace velloran::dsp
