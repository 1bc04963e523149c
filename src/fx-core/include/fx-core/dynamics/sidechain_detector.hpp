#pragma once

// A stereo level detector for the compressor-type dynamics: a switchable
// low cut and high cut on the key, then a peak/RMS blend whose averaging
// time and blend glide over 12 ms while running.

#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <utility>

#include "fx-core/smoothing/parameter_smoother.hpp"
#include "fx-core/spatial/wet_tone.hpp"

namespace velloran::fx {

struct SidechainDetector {
  std::array<double, 2> mean_square{};
  ToneFilterPair filters;
  double rate = 48000;
  ParameterSmoother averaging;
  ParameterSmoother blend;
};

struct DetectedLevels {
  std::pair<float, float> filtered;
  std::pair<float, float> levels;
};

SidechainDetector new_sidechain_detector(double sample_rate);
void configure_sidechain_detector(SidechainDetector& detector, bool running, double low_cut_hz, double high_cut_hz,
                                  double detector_ms, double blend);
void reset_sidechain_detector(SidechainDetector& detector);

// Both stages of the pair jump onto their targets and fall silent.
void snap_tone_filter_pair(ToneFilterPair& pair);

// These run per band every frame in the compressor cores: defined here so
// that they inline.

// A switched-off stage at rest hands the frame through and keeps its
// silent state, which is all its own step would do.
inline bool tone_stage_at_rest(const ToneFilterStage& stage) {
  return stage.enable.target == 0.0 && stage.enable.current == 0.0 && stage.left == 0.0 && stage.right == 0.0;
}

// Stage 1 as a low cut, then stage 2 as a high cut.
inline std::pair<double, double> run_tone_filter_pair(ToneFilterPair& pair, std::pair<double, double> frame) {
  if (!tone_stage_at_rest(pair.low_cut)) frame = run_tone_filter_stage(pair.low_cut, frame, true);
  if (!tone_stage_at_rest(pair.high_cut)) frame = run_tone_filter_stage(pair.high_cut, frame, false);
  return frame;
}

// A smoother at its target stays there; only a moving one takes the step.
inline double step_detector_smoother(ParameterSmoother& s) {
  if (s.current == s.target) return s.current;
  return step_smoother(std::span<ParameterSmoother>(&s, 1), 0);
}

inline DetectedLevels detect_levels(SidechainDetector& d, float left, float right) {
  const double l = std::isfinite(left) ? static_cast<double>(left) : 0.0;
  const double r = std::isfinite(right) ? static_cast<double>(right) : 0.0;
  const auto [f, g] = run_tone_filter_pair(d.filters, {l, r});
  const double a = step_detector_smoother(d.averaging);
  const double b = step_detector_smoother(d.blend);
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
