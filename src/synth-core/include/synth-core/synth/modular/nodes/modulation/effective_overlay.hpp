#pragma once

// The per-voice modulation overlay of one node: each sample the node's
// controls are overlaid with base + expression value, clamped to the
// parameter's range, and the next refresh puts the bases back before the
// smoothers move them. The plan is compiled and shared; the overlay holds
// the snapshots, clamp pairs and shared-expression slots of one voice.

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "synth-core/synth/modular/nodes/compiled_node.hpp"
#include "synth-core/synth/modular/parameter/parameter_catalogue.hpp"

namespace velloran::synth {

enum class ModulationStorageKind : std::uint8_t { None = 0, Binary32Parameters = 1, Binary64Parameters = 2 };

struct ModulationStorageShape {
  ModulationStorageKind kind = ModulationStorageKind::None;
  std::size_t binary64_base_count = 0;
  bool exact_pairs = false;
  std::size_t expression_slot_count = 0;
  std::size_t binary32_base_count = 0;
  std::size_t clamp_pair_count = 0;
};

struct ControlOverlay {
  // None, one binary64 per expression (plain law), or exact (hi, lo) pairs.
  std::variant<std::monostate, std::vector<double>, std::vector<std::pair<double, double>>> slots;
  std::vector<float> snapshot;
  std::vector<ClampPair> clamps;
  std::optional<std::vector<double>> wide_snapshot;
  bool applied = false;
  std::uint8_t kernel_level = 0;
};

std::size_t modulation_target_count(const ModulationPlan& plan);

// The storage a plan needs: one base and clamp pair per target, and shared
// slots only when some expression feeds several targets.
ModulationStorageShape plan_modulation_storage(const ModulationPlan& plan, bool binary64_parameters);

// None when the shape's kind is none. Hertz parameters are capped at 0.45 x
// the rate (clamped to 8000..=384000, 21600 Hz for a non-finite rate).
std::optional<ControlOverlay> new_control_overlay(const ModulationPlan& plan,
                                                  std::span<const ParameterDescriptor> descriptors,
                                                  const ModulationStorageShape& shape, float sample_rate);

// Puts the bases back when the overlay is applied, and clears the flag.
void apply_pending_control_writes(ControlOverlay& overlay, std::span<float> controls, const ModulationPlan& plan);
// Binary32 controls from binary32 or binary64 graph signals.
void apply_modulation_offsets(ControlOverlay& overlay, std::span<float> controls, const ModulationPlan& plan,
                              std::span<const float> signals);
void apply_modulation_offsets_wide_signals(ControlOverlay& overlay, std::span<float> controls,
                                           const ModulationPlan& plan, std::span<const double> signals);
// The scattered targets of a plan, with every expression already in `values`.
void apply_cached_offsets(std::span<float> snapshot, std::span<const ClampPair> clamps, const ModulationPlan& plan,
                          std::span<float> controls, std::span<const double> values);
double evaluate_expression_wide_signals(const ModulationExpression& expression, std::span<const double> signals);
// Checkpoint twins built from the same plan.
void copy_control_overlay(ControlOverlay& destination, const ControlOverlay& source);

struct NodeRuntime;
struct LockstepWalkVoice;
// refresh_node_controls_binary32 of one node in each of several voices of
// one program (nodes[j] of voices[j], one walk step, all compiled under
// `plan`): each voice's bases are put back and its smoothers stepped, then
// the plan's expressions are overlaid target by target, each target for
// every voice in turn, each voice with its own signals, snapshot and
// clamps. changed[j] takes what the refresh of voice j returns.
void refresh_modulated_controls_across_voices(std::span<NodeRuntime* const> nodes, const ModulationPlan& plan,
                                              std::span<const LockstepWalkVoice> voices, bool* changed);

}  // namespace velloran::synth
