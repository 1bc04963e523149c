#pragma once

// The windowed-sinc summation kernels: one stereo frame from a 64-frame
// window and a filter blended from four table rows, for one, four or eight
// independent positions, in two reductions. Ordered adds the 64 products in
// tap order; balanced adds them along one fixed tree. Every level (SSE2,
// AVX, AVX-512F) and batch width of a reduction gives the bits of its scalar
// definition. Kernels allocate nothing and take no lock.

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
};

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
