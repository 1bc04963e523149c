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

// A bound on |sine_batch(x) - sin x| and on |cosine - cos x| from
// sine_cosine_batch, absolute, for every finite x. Up to 1e6 the reduced
// argument is carried to about 2^-100 and the compensated series gives
// head + tail within far less than 2^-60 of the true value, so the one
// final rounding leaves at most half a unit in the last place (2^-54 for
// magnitudes up to 1) plus that; beyond 1e6 the C library's sine and cosine
// are within one unit in the last place (its documented bound), at most
// 2^-52 here; below 2^-27 the result x is within |x|^3 / 6 < 2^-82 of sin x.
// 2^-50 covers each with room (the mpmath test checks it over a dense sweep).
inline constexpr double kSineBatchError = 0x1p-50;

// The arguments the fast sine below takes: up to 2^20 in magnitude, where
// its quotient by pi stays below 2^19.
inline constexpr double kFastSineRange = 0x1p20;
// A bound on |fast_sine_batch(x) - sin x| and on the cosine's error,
// absolute, for finite |x| <= kFastSineRange: the polynomials' proven
// truncation error (449.5 units of 2^-53 for the sine, 19.4 for the
// cosine), the reduction's and the evaluation's roundings (derived in
// sine.cpp), below 464 units of 2^-53.
inline constexpr double kFastSineError = 0x1p-44;

// A cheap sine: one reduction by pi and a short polynomial, within
// kFastSineError of the true value but not the nearest double, and not the
// same bits at every kernel level (the fused kernels round differently).
// NaN for arguments beyond kFastSineRange or not finite, so that a test of
// a margin built from it fails there. Same aliasing rules as sine_batch.
void fast_sine_batch(const double* x, double* out, std::size_t n);
void fast_sine_cosine_batch(const double* x, double* sines, double* cosines, std::size_t n);
// The same at a given level (which this processor must support), with the
// fused kernel where sine_has_fused_kernel(level) and `fused`. The batch
// functions above take the processor's level, read at load, capped by a
// forced level.
void fast_sine_batch_at(KernelLevel level, bool fused, const double* x, double* out, std::size_t n);
void fast_sine_cosine_batch_at(KernelLevel level, bool fused, const double* x, double* sines, double* cosines,
                               std::size_t n);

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
