#pragma once

// The multi-wave oscillator node: sine, saw, pulse and triangle from one
// shared audible phase that follows a sync clock (internal, or an external
// edge input) under the free, hard, reverse or soft sync law. The four
// waveforms share the phase law's segments and are band-limited by the
// same two-interval kernel as the sync oscillator, each clamped on its own.

#include <array>
#include <cstdint>
#include <span>

#include "synth-core/synth/modular/nodes/frequency_law.hpp"
#include "synth-core/synth/modular/nodes/sync_oscillator_node.hpp"

namespace velloran::synth {

inline constexpr std::size_t kMultiWaveControls = 15;
inline constexpr std::size_t kMultiWaveInputs = 12;
inline constexpr std::size_t kMultiWaveOutputs = 11;

// The source-filter law's three pending sums of each waveform.
using MultiWaveFilterHistory = std::array<std::array<double, 3>, 4>;

struct MultiWaveNodeState {
  SyncFilterState core;
  MultiWaveFilterHistory filter_history{};
  FrequencyCacheF32 tuning;
  // The sync clock's own transpose cache (semitones, 2^(s / 12)).
  std::uint32_t clock_semitone_bits = 0xffffffffu;
  float clock_factor = 1.0f;
  bool external_wired = false;
  bool external_high = false;
  bool reset_high = false;
  bool sync_suppressed = false;
};

struct MultiWaveSample : SyncEvents {
  // Sine, saw, pulse, triangle.
  std::array<double, 4> waves{};
  double clock_phase = 0.0;
  double audible_phase = 0.0;
};

// Leading: the sync clock; following: the audible phase.
void reset_multi_wave_phases(SyncFilterState& core, double leading, double following);
// The history is read and written only under the source-filter law.
MultiWaveSample render_multi_wave_sample(SyncFilterState& core, MultiWaveFilterHistory& history,
                                         const SyncFrameLaws& laws, const SyncSource& source, double clock_frequency,
                                         double audible_frequency);

// `source_filter` selects the source-filter law instead of the kernel law.
MultiWaveNodeState new_multi_wave_node(std::span<const float> controls, bool external_wired, bool source_filter,
                                       float sample_rate);
void process_multi_wave_node(MultiWaveNodeState& state, std::span<const float> inputs,
                             std::span<const float> controls, std::span<float> outputs);
// Note start with "Restart audible and sync phases on note": both phases
// restart, the latches clear and the first sample runs free; true when it
// did.
bool restart_multi_wave_on_note(MultiWaveNodeState& state, std::span<const float> controls);
void copy_multi_wave_state(MultiWaveNodeState& destination, const MultiWaveNodeState& source);

}  // namespace velloran::synth
