#pragma once

// The FM operator's sines in a batch, for sine_rounded_to_float: a short
// evaluation that need only come within its margin, vectorised through
// the kernel levels (the same bits at every level, lane and length).

#include <cstddef>

namespace velloran::synth {

// out[i] within 2^-42 of sin(x[i]) relative, or NaN where the short
// evaluation cannot promise that: arguments beyond +-1e6, not finite, or
// within 2^-30 of a multiple of pi / 2. `x` and `out` may be the same.
void operator_sine_batch(const double* x, double* out, std::size_t n);

}  // namespace velloran::synth
