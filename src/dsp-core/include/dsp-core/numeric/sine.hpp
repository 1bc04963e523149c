#pragma once

// Sine (and cosine) of binary64 arguments in batches, for the oscillators
// that need many sines per sample. The result is the nearest double to the
// true value nearly always (the last step is compensated), and it is the
// same bits at every kernel level, at every lane position and for every
// batch length: each element is computed alone, with one order of
// operations and no contraction (the fused kernels fuse only exact products
// and product errors, which gives the same doubles). Arguments beyond +-1e6
// and non-finite ones go to the C library.

#include <cstddef>

#include "dsp-core/cpu/cpu_features.hpp"

namespace velloran::dsp {

// out[i] = sin(x[i]) for i < n. `x` and `out` may be the same array but may
// not overlap otherwise.
void sine_batch(const double* x, double* out, std::size_t n);
// sines[i] = sin(x[i]) and cosines[i] = cos(x[i]) from one reduction; `x`
// may be `sines`.
void sine_cosine_batch(const double* x, double* sines, double* cosines, std::size_t n);

// One sine, the same bits as sine_batch gives for x.
double sine(double x);

// True when the level has a kernel with fused multiply-adds on this
// processor (AVX2 and up, where it has the instruction). It gives the same
// bits as the plain kernel, in fewer operations.
bool sine_has_fused_kernel(KernelLevel level);

// The same at a given level (which this processor must support), fused
// where sine_has_fused_kernel(level); the batch functions above use the
// level of the effective features, taken at their first call.
void sine_batch_at(KernelLevel level, const double* x, double* out, std::size_t n);
void sine_cosine_batch_at(KernelLevel level, const double* x, double* sines, double* cosines, std::size_t n);
// The same with the plain (fused false) or the fused kernel; fused applies
// only where sine_has_fused_kernel(level) and is the plain kernel elsewhere.
void sine_batch_at(KernelLevel level, bool fused, const double* x, double* out, std::size_t n);
void sine_cosine_batch_at(KernelLevel level, bool fused, const double* x, double* sines, double* cosines,
                          std::size_t n);

}  // namespace velloran::dsp
