#pragma once

// The free-running LFO (sine or triangle) in two phase laws: the legacy
// binary32 accumulator, and the accurate law whose phase is a precise pair
// in sample-rate ticks.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <variant>

#include "synth-core/synth/modular/patch/node_kind.hpp"
#include "synth-core/synth/modular/runtime/precise_phase.hpp"

namespace velloran::synth {

struct LegacyLfo {
  float sample_rate = 8000.0f;
  float phase = 0.0f;
  float increment = 0.0f;
  LfoShape shape = LfoShape::Sine;
  // The rate `increment` was last set from by set_lfo_rate; valid once
  // `keyed`.
  bool keyed = false;
  std::uint32_t rate_bits = 0;
};

struct AccurateLfo {
  PrecisePhase phase;  // scale = the sample rate
  double sample_rate = 8000.0;
  float rate = 0.0f;
  LfoShape shape = LfoShape::Sine;
};

using LfoState = std::variant<LegacyLfo, AccurateLfo>;

// Law code 2 is the legacy law; the rate is control 0.
LfoState new_lfo_state(bool accurate, LfoShape shape, std::span<const float> controls, float sample_rate);
// The rate control (Hz) as the node takes it: limited to [0, 40], 1 when
// not finite.
inline float limited_lfo_rate(float control) {
  return std::isfinite(control) ? std::clamp(control, 0.0f, 40.0f) : 1.0f;
}
// Hands the rate (Hz, already limited) to the state's law.
void set_lfo_rate(LfoState& state, float rate);
float process_lfo(LfoState& state);
float evaluate_accurate_lfo(AccurateLfo& state);
void restart_lfo_phase(LfoState& state);
// Hands the phases the LFOs across voices keep in lanes back to their
// nodes (the lane scope's end does it too); the lanes load again when next
// stepped.
void write_back_lfo_lanes();

}  // namespace velloran::synth
