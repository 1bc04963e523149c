#pragma once

// A stereo level detector for the compressor-type dynamics: a switchable
// low cut and high cut on the key, then a peak/RMS blend whose averaging
// time and blend glide over 12 ms while running.

#include <array>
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
DetectedLevels detect_levels(SidechainDetector& detector, float left, float right);

// Both stages of the pair jump onto their targets and fall silent.
void snap_tone_filter_pair(ToneFilterPair& pair);
// Stage 1 as a low cut, then stage 2 as a high cut.
std::pair<double, double> run_tone_filter_pair(ToneFilterPair& pair, std::pair<double, double> frame);

}  // namespace velloran::fx
