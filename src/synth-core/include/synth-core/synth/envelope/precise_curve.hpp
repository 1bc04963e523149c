#pragma once

// The precise curved ramp of binary64 function generators: every level is
// computed in double-double arithmetic and rounded once, so a segment lands
// on its target bit for bit, never overshoots, and long nearly straight
// segments do not drift. Levels are carried scaled by 2^512 so that nothing
// underflows on the way; levels in the subnormal range are rounded exactly.

#include <array>
#include <cstdint>

#include "dsp-core/numeric/error_free_sum.hpp"

namespace velloran::synth {

// An unevaluated sum hi + lo.
using DoubleDouble = dsp::DoubleSum;

struct MsegCurveState {
  double start = 0.0;
  double target = 0.0;
  std::uint64_t steps = 1;
  std::uint64_t step = 0;
  double curve = 0.0;
  double kappa = 0.0;
  double growth = 0.0;
  double increment = 1.0;
  // The same two in double-double, which the recurrence steps with.
  DoubleDouble growth_dd{};
  DoubleDouble increment_dd{};
  DoubleDouble progress{};
  // Small curves only: expm1(k) / k and the series of expm1(k x) / k.
  DoubleDouble normaliser{};
  std::array<DoubleDouble, 13> series{};
};

// n = 0 counts as 1.
MsegCurveState prepare_mseg_segment(std::uint64_t steps, double start, double target, double curve);
// Advances one step (saturating) and returns the level after it.
double step_mseg_curve(MsegCurveState& state);

// (hi + lo) / 2^512 rounded once to nearest, ties to even, subnormals included.
double unscale_and_round(DoubleDouble scaled);

}  // namespace velloran::synth
