#pragma once

// The two sampled node kinds of the modular graph: the sample player and
// the granular cloud, each over a program's prepared sample.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "synth-core/synth/modular/nodes/frequency_law.hpp"
#include "synth-core/synth/modular/patch/node_kind.hpp"
#include "synth-core/synth/sample/grain/grain_cloud.hpp"
#include "synth-core/synth/sample/sample_player.hpp"

namespace velloran::synth {

inline constexpr std::size_t kSamplePlayerControls = 15;
inline constexpr std::size_t kSamplePlayerInputs = 10;
inline constexpr std::size_t kSamplePlayerOutputs = 4;
inline constexpr std::size_t kGranularControls = 27;
inline constexpr std::size_t kGranularInputs = 12;
inline constexpr std::size_t kGranularOutputs = 5;

struct SamplePlayerNodeState {
  double root_frequency = 440.0;
  FrequencyCacheF32 tuning;
  SamplePlayerState player;
};

SamplePlayerNodeState new_sample_player_node(const SampleHandle& handle, float engine_rate);
void process_sample_player_node(SamplePlayerNodeState& state, std::span<const float> inputs,
                                std::span<const float> controls, std::span<float> outputs);

struct GranularNodeState {
  GrainCloud cloud;
  double root_frequency = 440.0;
  FrequencyCacheF32 tuning;
};

// The grain control record from the node's controls and inputs.
GrainControls read_granular_controls(std::span<const float> inputs, std::span<const float> controls);

// `identity` is mixed into the random seed. Without a prepared window the
// cloud memoises its windows.
GranularNodeState new_granular_node(const GrainBankLayout& bank, std::vector<GrainRecord> slots,
                                    const SampleHandle& handle, std::uint32_t identity,
                                    PreparedWindowSelector selector, std::shared_ptr<const PreparedGrainWindow> window,
                                    float engine_rate);
void process_granular_node(GranularNodeState& state, std::span<const float> inputs, std::span<const float> controls,
                           std::span<float> outputs);

struct LockstepVoiceStep;
// One step of the granular nodes of several voices of one program, each as
// the walk steps it alone.
bool step_granular_nodes_across_voices(std::span<const LockstepVoiceStep> voices, std::uint32_t input_span,
                                       std::uint32_t output_count);

// A note start while the node's gate input has no cable: the next sample
// treats it as a gate edge.
void mark_sample_player_note(SamplePlayerNodeState& state);
void mark_granular_note(GranularNodeState& state);

// Silence: playback stops and the cursor returns to the region start.
void reset_sample_player_node(SamplePlayerNodeState& state);

// Checkpoint copies between twins of one compiled node; never allocate.
void copy_sample_player_node(SamplePlayerNodeState& destination, const SamplePlayerNodeState& source);
void copy_granular_node(GranularNodeState& destination, const GranularNodeState& source);

// The window an instrument may prepare for a granular node: its length,
// width, skew and shape, or none when the node's windows vary (a duration
// spread, a triangle shape) or the value memo already keeps up.
std::optional<GrainWindowSpec> plan_grain_window_table(const GrainControls& raw, float sample_rate);
std::optional<GrainWindowSpec> plan_granular_node_resources(std::span<const float> controls, std::size_t grains,
                                                            float sample_rate);

}  // namespace velloran::synth
