#pragma once

// The factory sounds of the modular synthesiser, each built in code as a
// complete schema-27 patch. Builders are pure: two calls with the same
// argument give equal patches, and any thread may call them.
//
//   Patch bell = build_modular_phase_bell();
//   Patch morph = build_modular_spectral_morph(SpectralInterpolation::Cartesian);

#include "synth-core/synth/modular/patch/patch.hpp"

namespace velloran::synth {

// The subtractive two-saw patch most presets start from.
Patch build_modular_warm_poly();
Patch build_modular_phase_bell();
Patch build_modular_spectrum_pad();
Patch build_modular_driven_ladder();
Patch build_modular_spectral_voice();
Patch build_modular_state_variable_voice();
Patch build_modular_additive_glass();
Patch build_modular_evolving_additive_contours();
// "Modular spectral morph Polar" / "... Cartesian".
Patch build_modular_spectral_morph(SpectralInterpolation interpolation);
Patch build_modular_stereo_sample_loop();
Patch build_modular_stereo_grain_cloud();
Patch build_modular_independent_unison();
Patch build_monophonic_stacked_lead();
// "Modular OneShot multi-segment motion" / "Modular Gated ...".
Patch build_modular_multi_segment_motion(FunctionMode mode);
Patch build_modular_colored_noise();
Patch build_modular_physical_hz_noise();
// "Modular Linear slew sequence" / "Modular Exponential ...".
Patch build_modular_slew_sequence(SlewMode mode);
Patch build_sequential_pitch_routing();
Patch build_three_row_control_sequence();
Patch build_delayed_pulse_contours();
Patch build_clocked_control_bank();
Patch build_fractional_sync_lead();
Patch build_shared_phase_wave_blend();
Patch build_folded_sine_contours();
Patch build_modulated_partial_contours();
Patch build_project_synced_sequence();

// The building block of the two sample presets: a stereo source of `kind`
// (which must name sample bank 1) over the generated sample, straight into
// output node 2, with no macros. Its name stays "Modular warm poly" until
// the caller replaces it.
Patch build_sampled_preset_patch(NodeKind kind);

// The generated assets, computed in code.
// Bank 1 of the spectrum pad: band-limited saws of 1, 8 and 32 harmonics,
// 2048 samples each.
WavetableSpec spectrum_pad_wavetable();
// Bank 1 of the spectral morph: five frames of 32 partials.
SpectrumSpec spectral_morph_spectrum();
// Sample 1 of the sampled base: half a second of a stereo 220 Hz tone.
SampleSpec sampled_preset_sample();

}  // namespace velloran::synth
