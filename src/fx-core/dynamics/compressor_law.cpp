/*
 * Turns compressor settings into smoothing coefficients and steps an expander's gain reduction one
 * frame at a time. Creating or updating a law cleans the caller's settings in place, stores a copy
 * in the law, then derives every coefficient from that copy and the law's rate. The rate is set at
 * creation, so an update reuses it. The expander step stands apart and keeps its memory in the
 * state passed to it.
 */
#include "fx-core/dynamics/compressor_law.hpp"

#include <algorithm>
#include <cmath>

namespace velloran::fx {
namespace {

// Infinities take the fallback too, not the nearer limit.
float sanitized(float value, float fallback, float low, float high) {
  return std::clamp(std::isfinite(value) ? value : fallback, low, high);
}

// 1 - exp(-1 / (seconds x rate)), narrowed.
float one_pole(double seconds, double rate) { return static_cast<float>(-std::expm1(-1.0 / (seconds * rate))); }

// Expects sanitized settings and a rate already in the law. The slow release runs four times as
// long as the release, so 120 ms gives 480 ms.
void derive(CompressorLaw& law) {
  const double rate = static_cast<double>(law.rate);
  const CompressorSettings& s = law.settings;
  law.program_coefficient = one_pole(0.12, rate);
  law.slow_release = one_pole(std::max(4.0 * static_cast<double>(s.release_ms) / 1000.0, 1e-6), rate);
  law.attack_coefficient = one_pole(std::max(static_cast<double>(s.attack_ms) / 1000.0, 1e-6), rate);
  law.release_coefficient = one_pole(std::max(static_cast<double>(s.release_ms) / 1000.0, 1e-6), rate);
  law.makeup_gain = std::pow(10.0f, s.makeup_db / 20.0f);
}

}  // namespace

void sanitize_compressor_settings(CompressorSettings& s) {
  s.threshold_db = sanitized(s.threshold_db, -20.0f, -120.0f, 0.0f);
  s.ratio = sanitized(s.ratio, 4.0f, 1.0f, 100.0f);
  s.attack_ms = sanitized(s.attack_ms, 10.0f, 0.01f, 1000.0f);
  s.release_ms = sanitized(s.release_ms, 120.0f, 1.0f, 5000.0f);
  s.knee_db = sanitized(s.knee_db, 6.0f, 0.0f, 48.0f);
  s.makeup_db = sanitized(s.makeup_db, 0.0f, -24.0f, 48.0f);
}

CompressorLaw new_compressor_law(CompressorSettings& settings, float sample_rate) {
  sanitize_compressor_settings(settings);
  CompressorLaw law;
  law.settings = settings;
  // NaN fails the comparison and takes the floor as well.
  law.rate = sample_rate >= 1000.0f ? sample_rate : 1000.0f;
  derive(law);
  return law;
}

void update_compressor_law(CompressorLaw& law, CompressorSettings& settings) {
  sanitize_compressor_settings(settings);
  law.settings = settings;
  derive(law);
}

// With a threshold of -40 dB and 6 dB of hysteresis, a level of -43 dB keeps an open state open
// but does not open a closed one.
void update_expander_gain(ExpanderGainState& state, const ExpanderLaw& law, double level_db) {
  const double lower = law.threshold_db - law.hysteresis_db;
  double reference = law.threshold_db;
  bool hold = false;
  if (level_db >= law.threshold_db) {
    state.open = true;
    state.hold_counter = law.hold_frames;
    reference = lower;
  } else if (state.open && level_db >= lower) {
    state.hold_counter = law.hold_frames;
    reference = lower;
  } else if (state.open) {
    // The minimum lets a shortened hold take effect on a count already running.
    const std::uint64_t c = std::min(state.hold_counter, law.hold_frames);
    if (c > 0) {
      state.hold_counter = c - 1;
      hold = true;
    } else {
      state.open = false;
    }
  }
  // While holding, the target stays as it was and only the smoothing below moves on.
  if (!hold) {
    const double e = reference - level_db;
    const double b = law.knee_db * 0.5;
    double under = e;
    if (e <= -b) {
      under = 0.0;
    } else if (e < b) {
      // With a 6 dB knee this gives 0.75 dB at e = 0 and 3 dB at e = 3, where it meets the
      // straight line. A zero knee never gets here, so nothing divides by zero.
      under = (e + b) * (e + b) / (2.0 * law.knee_db);
    }
    const double wanted = (law.ratio - 1.0) * under;
    state.target_db = std::isnan(wanted) ? law.range_db : std::min(law.range_db, wanted);
  }
  const double g = law.ratio == 1.0 ? 0.0 : std::min(state.target_db, law.range_db);
  // Reduction is a positive number of dB, so a falling value means the gain is opening and takes
  // the attack.
  const double k = g < state.reduction_db ? law.attack_coef : law.release_coef;
  state.reduction_db += (g - state.reduction_db) * k;
}

}  // namespace velloran::fx
