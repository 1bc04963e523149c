#include "synth-core/synth/modular/nodes/spectral_morph_node.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "base/result.hpp"
#include "dsp-core/numeric/sine.hpp"
#include "synth-core/synth/modular/runtime/precise_phase.hpp"

namespace velloran::synth {

namespace {

constexpr double kTwoPi = 6.283185307179586;

struct Blend {
  SpectrumFrameSelection frames;

  double mix(double a, double b) const {
    const double u = frames.fraction;
    if (u == 0.0) return a;
    if (u == 1.0) return b;
    return u * b + (1.0 - u) * a;
  }
  double ratio(std::size_t k) const { return mix(frames.lower[k].ratio, frames.upper[k].ratio); }
  double level(std::size_t k) const { return mix(frames.lower[k].level, frames.upper[k].level); }
  double sine(std::size_t k) const { return mix(frames.lower[k].y, frames.upper[k].y); }
  double cosine(std::size_t k) const { return mix(frames.lower[k].x, frames.upper[k].x); }
  // Along the step towards the next frame, not the average of two phases.
  double phase(std::size_t k) const {
    const double u = frames.fraction;
    const double a = frames.lower[k].phase;
    if (u == 0.0) return a;
    if (u == 1.0) return frames.upper[k].phase;
    return a + u * frames.lower[k].delta;
  }
};

}  // namespace

SpectralMorphState new_spectral_morph(std::size_t partials, bool uses_envelopes, std::span<const float> controls,
                                      std::shared_ptr<const PreparedSpectrum> spectrum,
                                      SpectralInterpolation interpolation, float sample_rate) {
  if (controls.size() < kSpectralMorphGlobalControls) base::panic("spectral morph node needs 11 controls");
  if (!spectrum) base::panic("spectral morph node without its spectrum");
  SpectralMorphState state;
  state.bank = new_partial_bank(partials, uses_envelopes, controls.subspan(kSpectralMorphGlobalControls), sample_rate);
  state.start_phase = controls[5];
  state.spectrum = std::move(spectrum);
  state.interpolation = interpolation;
  return state;
}

float process_spectral_morph(SpectralMorphState& state, std::span<const float> inputs,
                             std::span<const float> controls, bool controls_changed, double sample_rate) {
  return process_spectral_morph(state, inputs, controls, controls_changed ? ~std::uint64_t{0} : 0, sample_rate);
}

float process_spectral_morph(SpectralMorphState& state, std::span<const float> inputs,
                             std::span<const float> controls, std::uint64_t timing_may_move, double sample_rate) {
  if (controls.size() < kSpectralMorphGlobalControls || inputs.size() < kSpectralMorphInputs) {
    base::panic("spectral morph node needs 11 controls and 6 inputs");
  }
  const double t = std::clamp(static_cast<double>(controls[7]) + static_cast<double>(controls[8]) * inputs[5], 0.0, 1.0);
  const double scan = static_cast<double>(controls[10]) * t + static_cast<double>(controls[9]) * (1.0 - t);
  const Blend blend{select_spectrum_frame(*state.spectrum, scan)};
  const std::size_t per_partial = (controls.size() - kSpectralMorphGlobalControls) / kPartialControls;
  const std::size_t frame_partials = std::min(blend.frames.lower.size(), blend.frames.upper.size());

  if (state.restart_pending) {
    state.restart_pending = false;
    const std::size_t n = std::min({frame_partials, per_partial, state.bank.count});
    for (std::size_t k = 0; k < n; ++k) {
      const double m = controls[kSpectralMorphGlobalControls + kPartialControls * k];
      state.bank.partials[k].phase = wrap_unit_phase(m * blend.ratio(k) * state.start_phase);
    }
  }

  const float frequency = resolve_oscillator_frequency(state.frequency, inputs.first(3), controls.first(3));
  const double pm = static_cast<double>(controls[4]) * static_cast<double>(inputs[3]);
  const std::size_t n = std::min(per_partial, state.bank.count);
  if (frame_partials < n) base::panic("compiled spectral bank matches partial controls");
  const bool polar = state.interpolation == SpectralInterpolation::Polar;
  // The sounding partials' arguments go through one batched sine (and
  // cosine); the sum then runs in partial order as one sequential sum.
  std::array<double, kMaxPartials> argument;
  std::array<double, kMaxPartials> envelope;
  std::array<double, kMaxPartials> weight_a;  // polar: amplitude; cartesian: cosine weight
  std::array<double, kMaxPartials> weight_b;  // cartesian: sine weight
  std::array<double, kMaxPartials> fade;
  // The ratios follow the morph position, which moves from sample to
  // sample, so every increment is divided afresh, all in one vectorised
  // pass (the same frequency x ratio / sample_rate as a partial alone).
  std::array<double, kMaxPartials> ratio;
  std::array<double, kMaxPartials> increment;
  std::array<double, kMaxPartials> partial_fade;
  for (std::size_t k = 0; k < n; ++k) {
    ratio[k] = static_cast<double>(controls[kSpectralMorphGlobalControls + kPartialControls * k]) * blend.ratio(k);
  }
  const double hz = frequency;
  for (std::size_t k = 0; k < n; ++k) increment[k] = hz * ratio[k] / sample_rate;
  for (std::size_t k = 0; k < n; ++k) partial_fade[k] = partial_nyquist_weight(increment[k]);
  std::size_t sounding = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const auto partial = controls.subspan(kSpectralMorphGlobalControls + kPartialControls * k, kPartialControls);
    const double level_multiplier = partial[1];
    const double offset = partial[2];
    const double phase = advance_wrapped_phase(state.bank.partials[k].phase, increment[k]).old_phase;
    const double weight =
        step_partial_envelope_inline(state.bank, k, partial, ((timing_may_move >> k) & 1u) != 0, inputs[4]);
    if (partial_fade[k] == 0.0) continue;
    if (polar) {
      const double amplitude = blend.level(k) * level_multiplier;
      if (amplitude == 0.0) continue;
      argument[sounding] = pm * ratio[k] + (phase + blend.phase(k) + offset) * kTwoPi;
      weight_a[sounding] = amplitude;
    } else {
      const double sw = blend.sine(k) * level_multiplier;
      const double cw = blend.cosine(k) * level_multiplier;
      if (sw == 0.0 && cw == 0.0) continue;
      argument[sounding] = pm * ratio[k] + (phase + offset) * kTwoPi;
      weight_a[sounding] = cw;
      weight_b[sounding] = sw;
    }
    envelope[sounding] = weight;
    fade[sounding] = partial_fade[k];
    ++sounding;
  }
  double sum = 0.0;
  if (polar) {
    dsp::sine_batch(argument.data(), argument.data(), sounding);
    for (std::size_t j = 0; j < sounding; ++j) sum += envelope[j] * (argument[j] * weight_a[j] * fade[j]);
  } else {
    std::array<double, kMaxPartials> cosine;
    dsp::sine_cosine_batch(argument.data(), argument.data(), cosine.data(), sounding);
    for (std::size_t j = 0; j < sounding; ++j) {
      sum += envelope[j] * ((weight_a[j] * cosine[j] + weight_b[j] * argument[j]) * fade[j]);
    }
  }
  return static_cast<float>(static_cast<double>(controls[3]) * sum);
}

}  // namespace velloran::synth
