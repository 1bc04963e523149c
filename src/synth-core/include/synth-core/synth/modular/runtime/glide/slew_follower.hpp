#pragma once

// The rise/fall slew follower behind pitch glides and the slew node: a value
// moves toward its target by a bounded linear step (rates per second) or an
// exponential approach (time constants in ms), with separate coefficients
// for rising and falling. The linear step keeps a compensation term so that
// many small steps add up without drift.

#include <cstdint>
#include <utility>

#include "synth-core/synth/modular/patch/node_kind.hpp"

namespace velloran::synth {

struct SlewFollower {
  double rise_coefficient = 0.0;
  float rise_control = 0.0f;
  double fall_coefficient = 0.0;
  float fall_control = 0.0f;
  double sample_rate = 48000.0;
  double value = 0.0;
  double compensation = 0.0;
  float start_value = 0.0f;
  bool exponential = false;
  bool gated = false;
};

struct SlewStepInput {
  double target = 0.0;
  bool gated = false;
  bool hold = false;
  bool reset = false;
};

struct SlewStep {
  double value = 0.0;
  double change = 0.0;
};

struct SlewStepF32 {
  double change = 0.0;
  float value = 0.0f;
};

// Rise, fall and start value as raw controls; the rate is clamped to
// 1..=1536000 (48000 when not finite).
SlewFollower build_slew_follower(SlewMode mode, float rise, float fall, float start, float sample_rate);
// New controls; a coefficient is computed again only when its sanitised
// control changed.
void retune_slew_follower(SlewFollower& follower, float rise, float fall, float start);
// As retune, but a change of mode computes both coefficients afresh and
// drops the compensation.
void step_slew_follower_mode(SlewFollower& follower, SlewMode mode, float rise, float fall, float start);
SlewStep step_slew_follower(SlewFollower& follower, const SlewStepInput& input);
SlewStepF32 step_slew_follower_f32(SlewFollower& follower, float target, bool gated, bool hold, bool reset);

// One step of `current` toward `target`; linear mode moves by the
// coefficient with compensated summation, exponential by a fraction of the
// distance. Never passes the target.
double step_glide(double coefficient, bool exponential, double& compensation, double current, double target);

}  // namespace velloran::synth
