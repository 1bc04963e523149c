/*
 * Folds a signal through a triangle wave of period 4 and outputs the wave's average between the
 * previous and current fold arguments, which softens the aliasing that folding point by point
 * would give. Each sample adds the modulation inputs to the controls, sanitizes them, forms the
 * argument, averages, then mixes with the dry path. The state carries the last input and argument
 * from one sample to the next, so samples must be processed in order.
 */
#include "synth-core/synth/modular/nodes/wavefolder_node.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/result.hpp"

namespace velloran::synth {
namespace {

// +1 where the fold rises (around even multiples of 2), -1 where it falls.
double fold_slope(double v) {
  // fmod keeps the sign of v, so negative arguments need their own ranges; at a corner the result
  // is the slope to its right.
  const double l = std::fmod(v, 4.0);
  return (l >= -1.0 && l < 1.0) || l < -3.0 || l >= 3.0 ? 1.0 : -1.0;
}

}  // namespace

double triangle_fold(double v) {
  const double l = std::fmod(v, 4.0);
  if (l >= -1.0 && l < 1.0) return l;
  if (l >= 1.0 && l < 3.0) return 2.0 - l;
  if (l >= 3.0) return l - 4.0;
  if (l >= -3.0) return -2.0 - l;
  return l + 4.0;
}

// Antiderivative of triangle_fold that is even, repeats every 4 and stays within 0 to 1, so
// differences stay bounded however large the argument.
double triangle_fold_integral(double v) {
  const double l = std::fabs(std::fmod(v, 4.0));
  if (l <= 1.0) return l * l / 2.0;
  if (l <= 3.0) return 1.0 - (l - 2.0) * (l - 2.0) / 2.0;
  return (l - 4.0) * (l - 4.0) / 2.0;
}

double fold_interval_mean(double a0, double a) {
  // Equal ends would divide zero by zero below.
  if (a == a0) return std::isfinite(a) ? triangle_fold(a) : 0.0;
  const double lo = std::min(a0, a);
  const double hi = std::max(a0, a);
  const double d = hi - lo;
  // Short intervals skip this form, where subtracting nearly equal integrals and dividing by a
  // small d would lose precision.
  if (d >= 2.0) return (triangle_fold_integral(hi) - triangle_fold_integral(lo)) / d;
  // Within one period the interval meets at most one corner (odd integers).
  const bool finite = std::isfinite(lo);
  const double t0 = finite ? triangle_fold(lo) : 0.0;
  const double sigma = fold_slope(lo);
  // The first odd integer strictly above lo, matching the right-hand slope in sigma.
  const double corner = 2.0 * std::floor((lo + 1.0) / 2.0) + 1.0;
  const double m = corner - lo;
  if (d <= m) return t0 + sigma * d / 2.0;
  // Weighted means of the two straight pieces; the corner's value equals sigma. From 0.5 to 1.5, m
  // is 0.5 and both halves average 0.75.
  return (m / d) * (t0 + sigma * m / 2.0) + ((d - m) / d) * (sigma - sigma * (d - m) / 2.0);
}

WavefolderControls gather_wavefolder_controls(std::span<const float> c, std::span<const float> in) {
  if (c.size() < 6 || in.size() < 5) base::panic("wavefolder spans cover its ports");
  return {c[0] + in[1], c[1] + in[2], c[2] + in[3], c[3] + in[4], c[4], c[5]};
}

WavefolderState new_wavefolder(std::span<const float> c) {
  if (c.size() < kWavefolderControls) base::panic("wavefolder controls cover the catalogue");
  WavefolderState s;
  s.controls = sanitize_wavefolder_controls({c[0], c[1], c[2], c[3], c[4], c[5]});
  return s;
}

void process_wavefolder_node(WavefolderState& s, std::span<const float> in, std::span<const float> c,
                             std::span<float> out) {
  if (in.size() < kWavefolderInputs || out.size() != kWavefolderOutputs) {
    base::panic("wavefolder spans cover its ports");
  }
  const bool reset = in[5] >= 0.5f;
  // Only a rising edge clears the history; a held reset does not.
  if (reset && !s.reset_high) {
    s.previous_input = 0.0;
    s.previous_argument = 0.0;
  }
  s.reset_high = reset;
  s.controls = sanitize_wavefolder_controls(gather_wavefolder_controls(c, in));
  const WavefolderControls& k = s.controls;
  const double x = std::isfinite(in[0]) ? static_cast<double>(in[0]) : 0.0;
  const double threshold = k.threshold;
  const double a = (static_cast<double>(k.bias) + static_cast<double>(k.drive) * x) / threshold;
  const double h = fold_interval_mean(s.previous_argument, a);
  // Averaging two inputs gives dry the same half-sample delay as the fold's mean. Both must be
  // computed before the history is overwritten.
  const double dry = (s.previous_input + x) / 2.0;
  s.previous_input = x;
  s.previous_argument = a;
  const double mix = k.mix;
  constexpr double kMost = static_cast<double>(std::numeric_limits<float>::max());
  const double output = static_cast<double>(k.offset) +
                        static_cast<double>(k.output_gain) * ((1.0 - mix) * dry + h * threshold * mix);
  out[0] = static_cast<float>(std::clamp(output, -kMost, kMost));
  out[1] = static_cast<float>(h * threshold);
  out[2] = static_cast<float>(dry);
  out[3] = static_cast<float>(fold_slope(a));
}

bool restart_wavefolder_on_note(WavefolderState& s, std::span<const float> c) {
  if (c.size() < kWavefolderControls || !(c[6] >= 0.5f)) return false;
  s.previous_input = 0.0;
  s.previous_argument = 0.0;
  // A reset input still high on the next sample then counts as a new edge.
  s.reset_high = false;
  return true;
}

}  // namespace velloran::synth
