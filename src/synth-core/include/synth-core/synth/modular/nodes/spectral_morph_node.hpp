#pragma once

// The spectral morph oscillator: the additive partial bank driven by a
// prepared spectrum, blending the two frames around a scan position in polar
// (level and phase) or cartesian (sine and cosine weight) form.

#include <memory>
#include <span>

#include "synth-core/synth/modular/nodes/additive_node.hpp"
#include "synth-core/synth/modular/patch/node_kind.hpp"
#include "synth-core/synth/spectrum/prepared_spectrum.hpp"

namespace velloran::synth {

inline constexpr std::size_t kSpectralMorphGlobalControls = 11;
// frequency, transpose, linear_fm, phase_modulation, envelope_gate, morph_position.
inline constexpr std::size_t kSpectralMorphInputs = 6;

struct SpectralMorphState {
  bool restart_pending = true;
  float start_phase = 0.0f;
  PartialBank bank;
  std::shared_ptr<const PreparedSpectrum> spectrum;
  SpectralInterpolation interpolation = SpectralInterpolation::Polar;
  FrequencyCacheF32 frequency;
};

SpectralMorphState new_spectral_morph(std::size_t partials, bool uses_envelopes, std::span<const float> controls,
                                      std::shared_ptr<const PreparedSpectrum> spectrum,
                                      SpectralInterpolation interpolation, float sample_rate);
float process_spectral_morph(SpectralMorphState& state, std::span<const float> inputs,
                             std::span<const float> controls, bool controls_changed, double sample_rate);
// The same, comparing the timing of partial k only when bit k of
// `timing_may_move` is set.
float process_spectral_morph(SpectralMorphState& state, std::span<const float> inputs,
                             std::span<const float> controls, std::uint64_t timing_may_move, double sample_rate);

}  // namespace velloran::synth
