#pragma once

// The spectral morph oscillator: the additive partial bank driven by a
// prepared spectrum, blending the two frames around a scan position in polar
// (level and phase) or cartesian (sine and cosine weight) form.

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "dsp-core/cpu/cpu_features.hpp"

#include "synth-core/synth/modular/nodes/additive_node.hpp"
#include "synth-core/synth/modular/patch/node_kind.hpp"
#include "synth-core/synth/spectrum/prepared_spectrum.hpp"

namespace velloran::synth {

inline constexpr std::size_t kSpectralMorphGlobalControls = 11;
// frequency, transpose, linear_fm, phase_modulation, envelope_gate, morph_position.
inline constexpr std::size_t kSpectralMorphInputs = 6;

// Values a sample derives from the spectrum and its operands, kept per
// partial in arrays so that the partials step in vector lanes. Each part is
// keyed on the bits it was made from and rebuilt when they change, so it is
// never state: a copy that skips it (or keeps a stale one) renders the same.
// Every array starts a cache line, so that no vector of the kernels
// straddles two.
struct SpectralMorphLanes {
  // The two frames around the scan position, widened to doubles. Polar
  // blends: a = level, b = phase as written, delta = the phase step to the
  // upper frame; cartesian: a = sine weight (y), b = cosine weight (x).
  bool frames_known = false;
  const PreparedSpectrum* frames_of = nullptr;
  SpectralInterpolation frames_interpolation = SpectralInterpolation::Polar;
  std::size_t lower_frame = 0;
  std::size_t upper_frame = 0;
  alignas(64) std::array<double, kMaxPartials> ratio_lower{};
  alignas(64) std::array<double, kMaxPartials> ratio_upper{};
  alignas(64) std::array<double, kMaxPartials> a_lower{};
  alignas(64) std::array<double, kMaxPartials> a_upper{};
  alignas(64) std::array<double, kMaxPartials> b_lower{};
  alignas(64) std::array<double, kMaxPartials> b_upper{};
  alignas(64) std::array<double, kMaxPartials> delta{};
  // The frame selection and blend at the last scan position.
  bool blend_known = false;
  std::uint64_t scan_bits = 0;
  alignas(64) std::array<double, kMaxPartials> ratio{};
  alignas(64) std::array<double, kMaxPartials> a{};
  alignas(64) std::array<double, kMaxPartials> b{};
  // The increments and Nyquist fades of the last (frequency, partial
  // ratios, sample rate).
  bool increments_known = false;
  std::uint64_t hz_bits = 0;
  std::uint64_t rate_bits = 0;
  // The scan position of the last step: after a move the blended ratios
  // have most likely moved too, so the increments are taken afresh without
  // the comparison (a kept increment and a fresh one have the same bits).
  std::uint64_t ratio_scan_bits = 0;
  alignas(64) std::array<double, kMaxPartials> scaled_ratio{};
  alignas(64) std::array<double, kMaxPartials> increment{};
  alignas(64) std::array<double, kMaxPartials> fade{};
  // The partials (a whole number of vectors) whose fades are all 1, or 0:
  // the sine pass then leaves its product by them out.
  std::size_t unit_fades = 0;
};

struct SpectralMorphState {
  bool restart_pending = true;
  float start_phase = 0.0f;
  // The partials' phases are the bank's dense `lanes.phase` (which a
  // checkpoint copy of the bank carries); the records' phases stay unused.
  PartialBank bank;
  std::shared_ptr<const PreparedSpectrum> spectrum;
  SpectralInterpolation interpolation = SpectralInterpolation::Polar;
  FrequencyCacheF32 frequency;
  SpectralMorphLanes lanes;
  // The widest kernel level the processor allows when the state is made.
  dsp::KernelLevel level = dsp::highest_kernel_level(dsp::effective_cpu_features());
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

struct LockstepVoiceStep;
// One step of the spectral morph nodes of several voices of one program,
// each as the walk steps it alone.
bool step_spectral_morphs_across_voices(std::span<const LockstepVoiceStep> voices, std::uint32_t input_span,
                                        std::uint32_t output_count, float sample_rate);

}  // namespace velloran::synth
