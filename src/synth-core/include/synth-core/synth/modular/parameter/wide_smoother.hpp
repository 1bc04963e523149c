#pragma once

// A one-pole parameter smoother whose current value is held as an
// unevaluated sum of two binary64 parts scaled by 2^512, so that it glides
// without drift and without losing the tiny values near the subnormal range.

namespace velloran::synth {

struct WideSmoother {
  // Current value = (scaled_high + scaled_low) x 2^-512.
  double scaled_high = 0;
  double scaled_low = 0;
  double target = 0;
  // Share of the remaining distance covered per sample; 1 follows at once.
  double coefficient = 1;
};

WideSmoother new_wide_smoother(double value, double smoothing_ms, double sample_rate);

// The current value, rounded once from both parts; the state is unchanged.
double renormalize_wide_value(const WideSmoother& smoother);

}  // namespace velloran::synth
