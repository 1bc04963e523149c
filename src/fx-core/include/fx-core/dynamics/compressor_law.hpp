#pragma once

// The level-to-gain laws of the dynamics effects: the compressor-type gain
// computer with its sanitised settings (threshold, ratio, knee, range,
// program-dependent release, hold), and the expander's computer with
// hysteresis and hold. Levels are in dB; reductions are negative dB for the
// compressor type and positive dB (attenuation) for the expander.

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

// The static curve: the wanted gain change (<= 0 dB) at `level_db`, before
// range and ballistics.
float compressor_curve_db(float level_db, float threshold_db, float ratio, float knee_db);
// One step of the computer at `level_db`: range, program dependence, attack,
// hold and release; returns the new reduction (dB).
float step_compressor_law(CompressorLaw& law, float level_db);
// 20 log10(max(amplitude, 1e-6)); -120 when the amplitude is not finite.
float amplitude_level_db(float amplitude);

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
