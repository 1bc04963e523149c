/*
 * Routes one sample step of a group of voices, all at the same kind of node, to the kernel that
 * steps that kind for the whole group. The kernel's bool goes back unchanged, so a false can come
 * from the kernel as well as from a kind with no case here. No state is kept between calls.
 */
#include "synth-core/synth/modular/nodes/lockstep_step.hpp"

namespace velloran::synth {

// A node kind with a kernel across voices adds its case here; every other
// kind is stepped voice by voice by the lockstep walk.
bool step_nodes_across_voices_binary32(NodeStepKind kind, std::span<const LockstepVoiceStep> voices,
                                       std::uint32_t input_span, std::uint32_t output_count, float sample_rate,
                                       bool clock_wired) {
  (void)input_span;
  (void)sample_rate;
  (void)clock_wired;
  // Kernels differ in what they take: the additive, spectral morph, FM operator and wavetable ones
  // also need the sample rate, while noise takes no input span.
  switch (kind) {
    case NodeStepKind::Noise: return step_noise_across_voices(voices, output_count);
    case NodeStepKind::LadderFilter: return step_ladder_nodes_across_voices(voices, input_span, output_count);
    case NodeStepKind::Additive: return step_additive_across_voices(voices, input_span, output_count, sample_rate);
    case NodeStepKind::SpectralMorph: return step_spectral_morphs_across_voices(voices, input_span, output_count, sample_rate);
    case NodeStepKind::Oscillator: return step_oscillators_across_voices(voices, input_span, output_count);
    case NodeStepKind::Utility: return step_utilities_across_voices(voices, input_span, output_count);
    case NodeStepKind::Filter: return step_filters_across_voices(voices, input_span, output_count);
    case NodeStepKind::AdsrEnvelope: return step_envelopes_across_voices(voices, input_span, output_count);
    case NodeStepKind::StateVariableFilter: return step_state_variable_filters_across_voices(voices, input_span, output_count);
    case NodeStepKind::FilterBank: return step_filter_banks_across_voices(voices, input_span, output_count);
    case NodeStepKind::SyncOscillator: return step_sync_oscillators_across_voices(voices, input_span, output_count);
    case NodeStepKind::FmOperator: return step_fm_operators_across_voices(voices, input_span, output_count, sample_rate);
    case NodeStepKind::Wavetable: return step_wavetables_across_voices(voices, input_span, output_count, sample_rate);
    case NodeStepKind::Granular: return step_granular_nodes_across_voices(voices, input_span, output_count);
    // The LFO kernel returns false only from its check of the node states, which comes before any
    // voice is stepped, so no phase has moved by then. An empty group counts as done and gives
    // true.
    case NodeStepKind::Lfo: return step_lfos_across_voices(voices, input_span, output_count);
    case NodeStepKind::Unison: return step_unison_across_voices(voices, input_span, output_count);
    // Nothing has been stepped or written on this path.
    default: return false;
  }
}

}  // namespace velloran::synth
