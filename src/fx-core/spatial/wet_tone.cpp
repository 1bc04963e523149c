/*
 * Filters the wet signal of an effect with a low cut and a high cut, then adjusts its stereo
 * width. Setters write targets; the frame call glides towards them and marks the stage as started,
 * after which new settings no longer jump. Switching a filter on or off is itself a glide between
 * dry and filtered signal, so it makes no step. A reset settles the values on their targets and
 * clears the filter memory.
 */
#include "fx-core/spatial/wet_tone.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/result.hpp"

namespace velloran::fx {
namespace {

constexpr double kTwoToMinus52 = 2.220446049250313e-16;

// One-pole factor for a 12 ms time constant: 576 samples at 48000 Hz, about 0.0017. A non-finite
// rate gives 1, an immediate jump.
double glide_factor(double sample_rate) {
  if (!std::isfinite(sample_rate)) return 1.0;
  const double samples = std::max(sample_rate, 1.0) * 0.012;
  if (samples <= kTwoToMinus52) return 1.0;
  return 1.0 - std::exp(-1.0 / samples);
}

// A factor of 1 assigns the target directly, so it lands there without rounding. If the
// subtraction overflows, the weighted sum of both ends avoids forming the gap.
void glide(GlidedValue& value) {
  if (value.smoothing == 1.0) {
    value.current = value.target;
  } else if (const double gap = value.target - value.current; std::isfinite(gap)) {
    value.current += value.smoothing * gap;
  } else {
    value.current = value.target * value.smoothing + (1.0 - value.smoothing) * value.current;
  }
}

ToneFilterStage new_stage(double factor) {
  ToneFilterStage stage;
  stage.coefficient.smoothing = factor;
  stage.enable.smoothing = factor;
  return stage;
}

// A cutoff that is zero, negative or non-finite fades the filter out but keeps its coefficient
// target, so the tone does not shift during the fade. Without glide the values jump and the memory
// is cleared.
void set_stage(ToneFilterStage& stage, bool glide_on, double hz, double sample_rate) {
  if (std::isfinite(hz) && hz > 0.0) {
    const double top = 0.45 * sample_rate;
    // The negated test also catches a NaN rate, and it guards the clamp below, which requires its
    // lower bound not to exceed the upper.
    if (!(top >= 10.0)) base::panic("tone filter rate below its 10 Hz floor");
    const double g = std::tan(std::clamp(hz, 10.0, top) * std::numbers::pi / sample_rate);
    // Gain of a trapezoidal one-pole filter with the cutoff pre-warped by the tangent: a quarter
    // of the sample rate gives g = 1 and a target of 0.5.
    const double target = g / (g + 1.0);
    if (std::isfinite(target)) stage.coefficient.target = target;
    stage.enable.target = 1.0;
  } else {
    stage.enable.target = 0.0;
  }
  if (!glide_on) {
    stage.enable.current = stage.enable.target;
    if (std::isfinite(stage.coefficient.target)) stage.coefficient.current = stage.coefficient.target;
    stage.left = 0.0;
    stage.right = 0.0;
  }
}

double flushed(double state) { return std::fabs(state) < 1e-24 ? 0.0 : state; }

std::pair<double, double> apply_width(double width, std::pair<double, double> frame) {
  const auto [l, r] = frame;
  if (width == 1.0) return frame;
  if (width == 0.0) {
    const double mid = (l + r) * 0.5;
    return {mid, mid};
  }
  // Adds the missing share of the side signal: left 1 and right 0 at width 2 give e = 0.5, so the
  // result is 1.5 and -0.5.
  const double e = (width - 1.0) * ((l - r) * 0.5);
  return {l + e, r - e};
}

}  // namespace

ToneFilterPair new_tone_filter_pair(double sample_rate) {
  const double factor = glide_factor(sample_rate);
  return {new_stage(factor), new_stage(factor), sample_rate};
}

void set_tone_filter_pair(ToneFilterPair& pair, bool glide_on, double low_cut_hz, double high_cut_hz) {
  set_stage(pair.low_cut, glide_on, low_cut_hz, pair.sample_rate);
  set_stage(pair.high_cut, glide_on, high_cut_hz, pair.sample_rate);
}

// One low-pass core serves both filters, since the high-pass is the input minus the low-pass. The
// enable value blends input and result, with 0 giving the input back.
std::pair<double, double> run_tone_filter_stage(ToneFilterStage& stage, std::pair<double, double> frame,
                                                bool high_pass) {
  glide(stage.enable);
  // The fade-out only creeps towards zero, so it is snapped once negligible; the cleared memory
  // gives the next fade-in a fresh start.
  if (stage.enable.target == 0.0 && stage.enable.current <= 1e-10) {
    stage.left = 0.0;
    stage.right = 0.0;
    stage.enable.current = 0.0;
    stage.enable.target = 0.0;
    return frame;
  }
  glide(stage.coefficient);
  const double c = stage.coefficient.current;
  const double d = stage.enable.current;
  const auto channel = [&](double x, double& s) {
    const double v = (x - s) * c;
    const double y = s + v;
    // The state moves by v twice, once in y and once here, which is the trapezoidal integrator
    // update.
    s = flushed(y + v);
    if (high_pass) return d == 1.0 ? x - y : x - d * y;
    return d == 1.0 ? y : x + d * (y - x);
  };
  const double left = channel(frame.first, stage.left);
  const double right = channel(frame.second, stage.right);
  return {left, right};
}

WetToneStage new_wet_tone_stage(float sample_rate) {
  double rate = static_cast<double>(sample_rate);
  // The floor of 8000 Hz puts the highest cutoff at 3600 Hz or more, so the rate check in
  // set_stage() cannot fail for stages built here.
  rate = std::isfinite(rate) ? std::max(rate, 8000.0) : 48000.0;
  WetToneStage stage;
  stage.filters = new_tone_filter_pair(rate);
  stage.width = new_one_pole_smoother(1.0, 12.0, rate);
  stage.started = false;
  return stage;
}

void set_wet_tone_stage(WetToneStage& stage, double low_cut_hz, double high_cut_hz, double width) {
  set_tone_filter_pair(stage.filters, stage.started, low_cut_hz, high_cut_hz);
  // The cutoffs are already set at this point; a non-finite width merely keeps the previous one.
  if (!std::isfinite(width)) return;
  stage.width.target = std::clamp(width, 0.0, 2.0);
  if (!stage.started) stage.width.current = stage.width.target;
}

void reset_wet_tone_stage(WetToneStage& stage) {
  for (ToneFilterStage* filter : {&stage.filters.low_cut, &stage.filters.high_cut}) {
    if (std::isfinite(filter->coefficient.target)) filter->coefficient.current = filter->coefficient.target;
    filter->enable.current = filter->enable.target;
    filter->left = 0.0;
    filter->right = 0.0;
  }
  if (std::isfinite(stage.width.target)) stage.width.current = stage.width.target;
  stage.started = false;
}

// Returns doubles so that a caller can apply gain and mix before rounding to float.
std::pair<double, double> process_wet_tone_stage_wide(WetToneStage& stage, double left, double right) {
  stage.started = true;
  std::pair<double, double> frame = run_tone_filter_stage(stage.filters.low_cut, {left, right}, true);
  frame = run_tone_filter_stage(stage.filters.high_cut, frame, false);
  ParameterSmoother& w = stage.width;
  if (w.coefficient == 1.0) {
    w.current = w.target;
  } else if (const double gap = w.target - w.current; std::isfinite(gap)) {
    w.current = w.current + w.coefficient * gap;
  } else {
    w.current = w.target * w.coefficient + (1.0 - w.coefficient) * w.current;
  }
  return apply_width(w.current, frame);
}

std::pair<float, float> process_wet_tone_stage(WetToneStage& stage, float left, float right) {
  const auto [l, r] = process_wet_tone_stage_wide(stage, static_cast<double>(left), static_cast<double>(right));
  return {static_cast<float>(l), static_cast<float>(r)};
}

}  // namespace velloran::fx
