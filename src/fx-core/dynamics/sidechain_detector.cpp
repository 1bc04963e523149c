#include "fx-core/dynamics/sidechain_detector.hpp"

#include <algorithm>
#include <cmath>
#include <span>

namespace velloran::fx {
namespace {

double averaging_coefficient(double ms, double rate) { return -std::expm1(-1000.0 / (ms * rate)); }

void snap(GlidedValue& v) {
  if (std::isfinite(v.target)) v.current = v.target;
}

// A smoother at its target stays there; only a moving one takes the step.
double step(ParameterSmoother& s) {
  if (s.current == s.target) return s.current;
  return step_smoother(std::span<ParameterSmoother>(&s, 1), 0);
}

// A switched-off stage at rest hands the frame through and keeps its
// silent state, which is all its own step would do.
bool at_rest(const ToneFilterStage& stage) {
  return stage.enable.target == 0.0 && stage.enable.current == 0.0 && stage.left == 0.0 && stage.right == 0.0;
}

// The detector's own copy inlines; run_tone_filter_pair hands out the same.
inline std::pair<double, double> run_pair(ToneFilterPair& pair, std::pair<double, double> frame) {
  if (!at_rest(pair.low_cut)) frame = run_tone_filter_stage(pair.low_cut, frame, true);
  if (!at_rest(pair.high_cut)) frame = run_tone_filter_stage(pair.high_cut, frame, false);
  return frame;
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

std::pair<double, double> run_tone_filter_pair(ToneFilterPair& pair, std::pair<double, double> frame) {
  return run_pair(pair, frame);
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
  const double b = std::clamp(blend, 0.0, 1.0);
  if (std::isfinite(b)) d.blend.target = b;
  if (!running) {
    d.averaging.current = d.averaging.target;
    d.blend.current = d.blend.target;
  }
}

void reset_sidechain_detector(SidechainDetector& d) {
  d.averaging.current = d.averaging.target;
  d.blend.current = d.blend.target;
  snap_tone_filter_pair(d.filters);
  d.mean_square = {};
}

DetectedLevels detect_levels(SidechainDetector& d, float left, float right) {
  const double l = std::isfinite(left) ? static_cast<double>(left) : 0.0;
  const double r = std::isfinite(right) ? static_cast<double>(right) : 0.0;
  const auto [f, g] = run_pair(d.filters, {l, r});
  const double a = step(d.averaging);
  const double b = step(d.blend);
  std::array<double, 2> level{};
  const std::array<double, 2> x = {f, g};
  for (std::size_t c = 0; c < 2; ++c) {
    double& ms = d.mean_square[c];
    ms += a * (x[c] * x[c] - ms);
    if (ms < 1e-24) ms = 0.0;
    level[c] = b != 0.0 ? std::fabs(x[c]) + b * (std::sqrt(ms) - std::fabs(x[c])) : std::fabs(x[c]);
  }
  return {{static_cast<float>(f), static_cast<float>(g)},
          {static_cast<float>(level[0]), static_cast<float>(level[1])}};
}

}  // namespace velloran::fx
