/*
 * Sets up, retunes and resets a level detector made of a tone filter pair, an averaging
 * coefficient and a blend amount. New values become smoother targets; before processing runs they
 * are also taken over at once, so the start has no glide.
 */
#include "fx-core/dynamics/sidechain_detector.hpp"

#include <algorithm>
#include <cmath>
#include <span>

namespace velloran::fx {
namespace {

// 12 ms at 48000 Hz spans 576 samples and gives about 0.00173.
double averaging_coefficient(double ms, double rate) { return -std::expm1(-1000.0 / (ms * rate)); }

void snap(GlidedValue& v) {
  // Without a finite target the current value is kept.
  if (std::isfinite(v.target)) v.current = v.target;
}

}  // namespace

void snap_tone_filter_pair(ToneFilterPair& pair) {
  for (ToneFilterStage* stage : {&pair.low_cut, &pair.high_cut}) {
    snap(stage->coefficient);
    stage->enable.current = stage->enable.target;
    stage->left = 0.0;
    stage->right = 0.0;
  }
}

SidechainDetector new_sidechain_detector(double sample_rate) {
  SidechainDetector d;
  d.rate = sample_rate;
  d.filters = new_tone_filter_pair(sample_rate);
  d.averaging = new_one_pole_smoother(averaging_coefficient(12.0, sample_rate), 12.0, sample_rate);
  d.blend = new_one_pole_smoother(0.0, 12.0, sample_rate);
  return d;
}

void configure_sidechain_detector(SidechainDetector& d, bool running, double low_cut_hz, double high_cut_hz,
                                  double detector_ms, double blend) {
  set_tone_filter_pair(d.filters, running, low_cut_hz, high_cut_hz);
  const double t = std::isfinite(detector_ms) ? std::clamp(detector_ms, 1.0, 80.0) : 12.0;
  const double target = averaging_coefficient(t, d.rate);
  if (std::isfinite(target)) d.averaging.target = target;
  // Infinities are clamped to an end, but NaN passes through the clamp, and the check below then
  // keeps the old target.
  const double b = std::clamp(blend, 0.0, 1.0);
  if (std::isfinite(b)) d.blend.target = b;
  if (!running) {
    d.averaging.current = d.averaging.target;
    d.blend.current = d.blend.target;
  }
}

// Targets and rate survive; only glides and signal memory are dropped.
void reset_sidechain_detector(SidechainDetector& d) {
  d.averaging.current = d.averaging.target;
  d.blend.current = d.blend.target;
  snap_tone_filter_pair(d.filters);
  d.mean_square = {};
}


}  // namespace velloran::fx
