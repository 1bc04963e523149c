#include "synth-core/synth/modular/nodes/lfo_node.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include <immintrin.h>

#include "base/result.hpp"
#include "filter-core/sanitize.hpp"
#include "synth-core/synth/modular/nodes/lockstep_step.hpp"

namespace velloran::synth {
namespace {

constexpr float kTwoPiF = 6.2831855f;
constexpr double kTwoPi = 6.283185307179586;

// A held rate keeps its increment: no division per sample.
[[gnu::always_inline]] inline void set_legacy_rate(LegacyLfo& lfo, float rate) {
  const auto bits = std::bit_cast<std::uint32_t>(rate);
  if (!lfo.keyed || bits != lfo.rate_bits) {
    lfo.keyed = true;
    lfo.rate_bits = bits;
    lfo.increment = rate / lfo.sample_rate;
  }
}

[[gnu::always_inline]] inline float step_legacy_lfo(LegacyLfo& s) {
  const float p = s.phase;
  const float value = s.shape == LfoShape::Triangle ? 1.0f - 4.0f * std::fabs(p - 0.5f) : std::sin(kTwoPiF * p);
  s.phase = p + s.increment;
  if (s.phase >= 1.0f) s.phase -= 1.0f;
  return value;
}

// filter::sanitize_signal's value without a branch, for a level that moves
// from sample to sample: minss gives x < 1e6 ? x : 1e6 and maxss
// high > -1e6 ? high : -1e6 (a NaN takes the bound), then the finite
// test's all-ones or zero mask keeps the clamp or gives 0.0f's zero bits;
// -0 stays -0.
[[gnu::always_inline]] inline float sanitized_level(float x) {
  const __m128 v = _mm_set_ss(x);
  const __m128 clamped = _mm_max_ss(_mm_min_ss(v, _mm_set_ss(1000000.0f)), _mm_set_ss(-1000000.0f));
  const __m128 magnitude = _mm_and_ps(v, _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff)));
  const __m128 finite = _mm_cmple_ss(magnitude, _mm_set_ss(std::numeric_limits<float>::max()));
  return _mm_cvtss_f32(_mm_and_ps(clamped, finite));
}

}  // namespace

LfoState new_lfo_state(bool accurate, LfoShape shape, std::span<const float> controls, float sample_rate) {
  if (controls.empty()) base::panic("lfo reads its rate control");
  float r = controls[0];
  if (!std::isfinite(r)) r = 1.0f;
  if (r < 0.0f) r = 0.0f;
  if (accurate) {
    AccurateLfo lfo;
    lfo.sample_rate = std::isfinite(sample_rate) ? std::max(static_cast<double>(sample_rate), 8000.0) : 8000.0;
    lfo.phase = PrecisePhase{0.0, 0.0, lfo.sample_rate};
    lfo.rate = std::min(r, 40.0f);
    lfo.shape = shape;
    return lfo;
  }
  LegacyLfo lfo;
  lfo.sample_rate = std::isfinite(sample_rate) ? std::max(sample_rate, 8000.0f) : 8000.0f;
  lfo.increment = std::min(r, 40.0f) / lfo.sample_rate;
  lfo.shape = shape;
  return lfo;
}

void set_lfo_rate(LfoState& state, float rate) {
  if (auto* legacy = std::get_if<LegacyLfo>(&state)) {
    set_legacy_rate(*legacy, rate);
  } else {
    std::get<AccurateLfo>(state).rate = rate;
  }
}

float evaluate_accurate_lfo(AccurateLfo& s) {
  double q = 0.0;
  if (s.rate != 0.0f) {
    q = advance_precise_phase(s.phase, static_cast<double>(s.rate), 1.0).new_fraction;
  } else {
    const double whole = s.phase.hi;
    const double fs = s.sample_rate;
    q = std::clamp(whole / fs + (std::fma(-(whole / fs), fs, whole) + s.phase.lo) / fs, 0.0, kLargestFraction);
  }
  const double v = s.shape == LfoShape::Triangle ? 1.0 - 4.0 * std::fabs(q - 0.5) : std::sin(kTwoPi * q);
  return static_cast<float>(v);
}

float process_lfo(LfoState& state) {
  if (auto* accurate = std::get_if<AccurateLfo>(&state)) return evaluate_accurate_lfo(*accurate);
  return step_legacy_lfo(std::get<LegacyLfo>(state));
}

bool step_lfos_across_voices(std::span<const LockstepVoiceStep> voices, std::uint32_t input_span,
                             std::uint32_t output_count) {
  (void)input_span;
  for (const LockstepVoiceStep& v : voices) {
    if (!std::holds_alternative<LfoState>(v.node->state)) return false;
  }
  // The single step's rate limit, law and level, one voice after another
  // in one loop; the legacy law's step inline.
  for (const LockstepVoiceStep& v : voices) {
    clear_step_outputs(v, output_count);
    const std::span<const float> c = v.node->controls.controls;
    LfoState& state = std::get<LfoState>(v.node->state);
    const float rate = limited_lfo_rate(c[0]);
    float value = 0.0f;
    if (auto* legacy = std::get_if<LegacyLfo>(&state)) {
      set_legacy_rate(*legacy, rate);
      value = step_legacy_lfo(*legacy);
    } else {
      AccurateLfo& accurate = std::get<AccurateLfo>(state);
      accurate.rate = rate;
      value = evaluate_accurate_lfo(accurate);
    }
    // The other outputs stay the zeros cleared above, which sanitise to
    // themselves.
    v.outputs[0] = sanitized_level(value * c[1] + c[2]);
  }
  return true;
}

void restart_lfo_phase(LfoState& state) {
  if (auto* legacy = std::get_if<LegacyLfo>(&state)) {
    legacy->phase = 0.0f;
  } else {
    auto& a = std::get<AccurateLfo>(state);
    a.phase.hi = 0.0;
    a.phase.lo = 0.0;
  }
}

}  // namespace velloran::synth
