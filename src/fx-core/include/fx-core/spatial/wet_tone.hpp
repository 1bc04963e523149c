#pragma once

// The wet low cut, high cut and width that the time-based effects apply to
// their wet signal. Every change glides over about 12 ms once the stage has
// processed a frame; before that (and after a reset) settings jump.

#include <utility>

#include "fx-core/smoothing/parameter_smoother.hpp"

namespace velloran::fx {

struct GlidedValue {
  double current = 0;
  double target = 0;
  double smoothing = 1;
};

// One switchable stereo one-pole stage.
struct ToneFilterStage {
  double left = 0;
  double right = 0;
  GlidedValue coefficient;
  GlidedValue enable;
};

// Stage 1 runs as the low cut (high-pass), stage 2 as the high cut (low-pass).
struct ToneFilterPair {
  ToneFilterStage low_cut;
  ToneFilterStage high_cut;
  double sample_rate = 0;
};

ToneFilterPair new_tone_filter_pair(double sample_rate);
// A cut that is finite and above 0 switches its stage on at that frequency,
// held to 10..0.45 x rate; anything else switches it off. Without `glide`
// both stages jump and their states clear.
void set_tone_filter_pair(ToneFilterPair& pair, bool glide, double low_cut_hz, double high_cut_hz);
std::pair<double, double> run_tone_filter_stage(ToneFilterStage& stage, std::pair<double, double> frame,
                                                bool high_pass);

struct WetToneStage {
  ToneFilterPair filters;
  ParameterSmoother width;
  bool started = false;
};

WetToneStage new_wet_tone_stage(float sample_rate);
void set_wet_tone_stage(WetToneStage& stage, double low_cut_hz, double high_cut_hz, double width);
void reset_wet_tone_stage(WetToneStage& stage);
std::pair<float, float> process_wet_tone_stage(WetToneStage& stage, float left, float right);
std::pair<double, double> process_wet_tone_stage_wide(WetToneStage& stage, double left, double right);

}  // namespace velloran::fx
