#pragma once

// The level-to-gain laws of the dynamics effects: the compressor-type gain
// computer with its sanitised settings (threshold, ratio, knee, range,
// program-dependent release, hold), and the expander's computer with
// hysteresis and hold. Levels are in dB; reductions are negative dB for the
// compressor type and positive dB (attenuation) for the expander.

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace velloran::fx {

// The six settings a gain computer is built from; new and update write the
// sanitised values back.
struct CompressorSettings {
  float threshold_db = -20;
  float ratio = 4;
  float attack_ms = 10;
  float release_ms = 120;
  float knee_db = 6;
  float makeup_db = 0;
};

// What the owner sets and runs beside the settings; none of it is touched
// by a refresh of the settings.
struct CompressorRunState {
  float range_db = 0;        // 0..72; 0 = unlimited reduction
  float program_amount = 0;  // 0..1
  float program_state = 0;   // 0..1
  std::uint32_t hold_samples = 0;
  std::uint32_t hold_counter = 0;
};

struct CompressorLaw {
  CompressorSettings settings;
  CompressorRunState run;
  float program_coefficient = 0;
  // The faster release a program-dependent computer moves toward.
  float slow_release = 0;
  float rate = 1000;
  float attack_coefficient = 0;
  float release_coefficient = 0;
  float makeup_gain = 1;
  // The smoothed gain change in dB (<= 0).
  float reduction = 0;
};

// Non-finite settings take their defaults, then their clamps apply.
void sanitize_compressor_settings(CompressorSettings& settings);
CompressorLaw new_compressor_law(CompressorSettings& settings, float sample_rate);
void update_compressor_law(CompressorLaw& law, CompressorSettings& settings);

// These three run per band and channel every frame: defined here so that
// the cores inline them.

// The static curve: the wanted gain change (<= 0 dB) at `level_db`, before
// range and ballistics.
inline float compressor_curve_db(float level_db, float threshold_db, float ratio, float knee_db) {
  const float slope = 1.0f / ratio - 1.0f;
  const float over = level_db - threshold_db;
  if (knee_db > 0.0f && std::fabs(over) < knee_db * 0.5f) {
    const float edge = over + knee_db * 0.5f;
    return slope * edge * edge / (2.0f * knee_db);
  }
  return over > 0.0f ? over * slope : 0.0f;
}

// One step of the computer at `level_db`: range, program dependence, attack,
// hold and release; returns the new reduction (dB).
inline float step_compressor_law(CompressorLaw& law, float level_db) {
  CompressorRunState& run = law.run;
  float g = compressor_curve_db(level_db, law.settings.threshold_db, law.settings.ratio, law.settings.knee_db);
  if (run.range_db > 0.0f) g = std::isnan(g) ? -run.range_db : std::max(g, -run.range_db);
  if (run.program_amount > 0.0f) {
    run.program_state += (std::clamp(g / -12.0f, 0.0f, 1.0f) - run.program_state) * law.program_coefficient;
  } else {
    run.program_state = 0.0f;
  }
  float k;
  if (g < 0.0f && law.reduction >= g) {
    k = law.attack_coefficient;
    run.hold_counter = run.hold_samples;
  } else if (run.hold_counter > 0) {
    run.hold_counter -= 1;
    k = 0.0f;
  } else {
    k = law.release_coefficient +
        run.program_state * run.program_amount * (law.slow_release - law.release_coefficient);
  }
  law.reduction += (g - law.reduction) * k;
  return law.reduction;
}

// 20 log10(max(amplitude, 1e-6)); -120 when the amplitude is not finite.
inline float amplitude_level_db(float amplitude) {
  if (!std::isfinite(amplitude)) return -120.0f;
  return 20.0f * std::log10(std::max(amplitude, 1e-6f));
}

struct ExpanderGainState {
  std::uint64_t hold_counter = 0;
  double target_db = 0;
  bool open = false;
  double reduction_db = 0;  // positive = attenuation
};

struct ExpanderLaw {
  double threshold_db = -40;
  double hysteresis_db = 4;
  double ratio = 3;
  double knee_db = 6;
  double range_db = 30;
  double attack_coef = 1;
  double release_coef = 1;
  std::uint64_t hold_frames = 0;
};

void update_expander_gain(ExpanderGainState& state, const ExpanderLaw& law, double level_db);

}  // namespace velloran::fx
