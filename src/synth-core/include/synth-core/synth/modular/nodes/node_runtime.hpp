#pragma once

// The per-voice state of one compiled node: its controls and smoothers and
// the state of its processing step, chosen by the node's step kind. Nodes
// are not objects with virtual operations; the dispatcher switches on the
// step kind.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <variant>

#include "synth-core/synth/modular/nodes/additive_node.hpp"
#include "synth-core/synth/modular/nodes/boxed_state.hpp"
#include "synth-core/synth/modular/nodes/clock_nodes.hpp"
#include "synth-core/synth/modular/nodes/colored_noise_node.hpp"
#include "synth-core/synth/modular/nodes/compiled_node.hpp"
#include "synth-core/synth/modular/nodes/contour_node.hpp"
#include "synth-core/synth/modular/nodes/control_sequencer_node.hpp"
#include "synth-core/synth/modular/nodes/envelope_node.hpp"
#include "synth-core/synth/modular/nodes/frequency_law.hpp"
#include "synth-core/synth/modular/nodes/function_generator_node.hpp"
#include "synth-core/synth/modular/nodes/ladder_node.hpp"
#include "synth-core/synth/modular/nodes/lfo_node.hpp"
#include "synth-core/synth/modular/nodes/modulation/effective_overlay.hpp"
#include "synth-core/synth/modular/nodes/sample_hold_bank.hpp"
#include "synth-core/synth/modular/nodes/sample_nodes.hpp"
#include "synth-core/synth/modular/nodes/spectral_morph_node.hpp"
#include "synth-core/synth/modular/nodes/sync_oscillator_node.hpp"
#include "synth-core/synth/modular/nodes/trigger_delay/trigger_delay_node.hpp"
#include "synth-core/synth/modular/nodes/unison_node.hpp"
#include "synth-core/synth/modular/nodes/utility_nodes.hpp"
#include "synth-core/synth/modular/nodes/wide_dispatch.hpp"
#include "synth-core/synth/modular/nodes/comb/comb_node_state.hpp"
#include "synth-core/synth/modular/nodes/filter_bank_node.hpp"
#include "synth-core/synth/modular/nodes/fm_operator_node.hpp"
#include "synth-core/synth/modular/nodes/multi_wave_node.hpp"
#include "synth-core/synth/modular/nodes/node_step_outcome.hpp"
#include "synth-core/synth/modular/nodes/precise_filter_nodes.hpp"
#include "synth-core/synth/modular/nodes/wavefolder_node.hpp"
#include "synth-core/synth/modular/nodes/slew_node.hpp"
#include "synth-core/synth/modular/nodes/wavetable_node.hpp"
#include "synth-core/synth/modular/runtime/control_storage.hpp"
#include "synth-core/synth/modular/runtime/node_walk.hpp"
#include "synth-core/synth/modular/runtime/oscillators.hpp"

namespace velloran::synth {

// The compiled processing kind; the order is the dispatch index.
enum class NodeStepKind : std::uint8_t {
  Oscillator = 0,
  SyncOscillator = 1,
  MultiWaveOscillator = 2,
  Wavefolder = 3,
  CombResonator = 4,
  FmOperator = 5,
  NativeFmOperator = 6,
  Additive = 7,
  Wavetable = 8,
  Lfo = 9,
  AdsrEnvelope = 10,
  Filter = 11,
  StateVariableFilter = 12,
  LadderFilter = 13,
  WideLadderFilter = 14,
  WideStateVariableFilter = 15,
  FilterBank = 16,
  Noise = 17,
  ColoredNoise = 18,
  SampleHold = 19,
  SampleHoldBank = 20,
  Slew = 21,
  StepSequencer = 22,
  MusicalClock = 23,
  SequentialSwitch = 24,
  ControlSequencer = 25,
  TriggerDelay = 26,
  UnitDelay = 27,
  WideValue = 28,
  Utility = 29,
  ContourEnvelope = 30,
  FunctionGenerator = 31,
  NativeFunctionGenerator = 32,
  SpectralMorph = 33,
  SamplePlayer = 34,
  Granular = 35,
  Unison = 36,
};

inline constexpr std::size_t kNodeStepKindCount = 37;

struct OscillatorNodeState {
  OscillatorState oscillator;
  std::uint8_t law = 0;
  FrequencyCacheF32 tuning;
  FrequencyCacheF64 wide_tuning;
};

struct NoiseState {
  std::uint32_t word = 0;
  std::uint32_t restart_seed = 0;
};

struct SampleHoldState {
  float held = 0.0f;
  bool trigger_high = false;
};

// The value captured after the pass, published before the next one.
struct UnitDelayState {
  float value = 0.0f;
};

using NodeStepState = std::variant<OscillatorNodeState, LfoState, EnvelopeNodeState, FilterNodeState,
                                   LadderNodeState, NoiseState, SampleHoldState, UnitDelayState, UtilityState,
                                   Boxed<SampleHoldBank>, Boxed<TriggerDelay>, StepSequencer, MusicalClock, Unison,
                                   Boxed<ControlSequencer>, WideValue, SequentialSwitch<float>, Boxed<AdditiveState>,
                                   Boxed<SpectralMorphState>, Boxed<NoiseNodeState>, ContourState,
                                   Boxed<FunctionState>, SyncOscillatorState, FmOperatorState,
                                   NativeFmOperatorState, Boxed<FilterBankNodeState>, CombNodeState,
                                   NarrowStateVariableNode, PreciseStateVariableNode, PreciseLadderNodeState,
                                   WavefolderState, MultiWaveNodeState, Boxed<SamplePlayerNodeState>,
                                   Boxed<GranularNodeState>, SlewNodeState, WavetableNodeState,
                                   Boxed<FunctionState64>>;

struct NodeRuntime {
  NodeStepKind step = NodeStepKind::UnitDelay;
  NodeKind kind;
  std::size_t input_count = 0;
  std::size_t output_count = 0;
  ControlStorage controls;
  // Present when the compiled node has modulation targets.
  std::optional<ControlOverlay> modulation;
  NodeStepState state;
};

// How a node's controls are stored: binary64 controls or not, and its
// smoothers (kind 0 binary32, 1 binary64, 2 extended; one per control unless
// fewer are planned).
struct ControlStorageShape {
  bool binary64_controls = false;
  std::uint8_t smoother_kind = 0;
  std::size_t smoother_count = 0;
};

struct NodePrecision {
  bool wide = false;
  // An oscillator whose combined law is 3 (binary64 precision).
  bool binary64_oscillator = false;
};

// Which nodes of a patch run wide: none unless the signal law is binary64;
// then the value-holding kinds always, oscillators from combined law 2, and
// the FM operator, the resonant filters and the function generator when
// their own numerics are binary64.
NodePrecision classify_node_precision(const NodeKind& kind, const NodeLaws& laws, bool binary64_signals);

// The step kind of a node in a binary32 graph, for the kinds this runtime
// builds; none for the others.
std::optional<NodeStepKind> binary32_step_kind(const CompiledNode& node);

// Builds the node's state from its compiled record, its effective controls
// (catalogue order) and the voice's seed and rate. The controls must match
// the kind's catalogue and the step kind the node's kind (broken compiler
// invariants otherwise). A spectral morph node takes the prepared spectrum
// of its bank; a reconstructed FM operator the program's phase-source tables
// (built for it when none are given). Allocates; never on the audio thread.
// The sample asset of a sample player or granular node and, for a granular
// node, the instrument's prepared window slot.
struct SampledNodeResources {
  SampleHandle sample;
  GrainWindowSlot window;
};

NodeRuntime construct_node_state(const CompiledNode& node, std::span<const float> controls,
                                 const ControlStorageShape& shape, std::uint32_t seed, float sample_rate,
                                 NodeStepKind step, std::shared_ptr<const PreparedSpectrum> spectrum = nullptr,
                                 const SampledNodeResources* sampled = nullptr,
                                 std::shared_ptr<const WavetableBank> wavetable = nullptr,
                                 std::shared_ptr<const PhaseSourceTables> phase_tables = nullptr,
                                 const MomentNodeResources* moment = nullptr,
                                 const CombHistoryLayout* comb_layout = nullptr);

// Renders one sample of the node into `outputs` (one value per output port)
// and sanitises every output: non-finite -> 0, else clamped to +/-1e6. A
// checked source that fails returns its failure and leaves the outputs as
// they were. Every wavetable node runs its checked step, with the mixture
// integration and work totals its state carries; a staged frame passes
// `frame_work`, which gets the same counters.
NodeStepOutcome render_node_binary32(NodeRuntime& node, std::span<const float> inputs, bool controls_changed,
                                     const VoicePerformanceContext& signals, float sample_rate, bool clock_wired,
                                     std::span<float> outputs, RenderWork* frame_work = nullptr);

// Panics unless every index of `walk` lies inside a voice's node states,
// signals (`signal_count`) and input scratch (`input_count`): what the walk
// below relies on instead of checking per sample.
void check_node_walk(const NodeWalk& walk, std::span<const NodeRuntime> nodes, std::span<const CompiledNode> compiled,
                     std::size_t signal_count, std::size_t input_count);

// One sub-sample of every step of a checked walk: gather, refresh the
// controls, step the node; as render_node_binary32 node by node, without
// the checked route.
void render_node_walk_binary32(const NodeWalk& walk, std::span<NodeRuntime> nodes,
                               std::span<const CompiledNode> compiled, std::span<float> signals,
                               std::span<float> inputs, const VoicePerformanceContext& context, float sample_rate);

struct LockstepVoiceStep;

// The most voices one lockstep walk steps together (a bank's largest pool).
inline constexpr std::size_t kMaxLockstepVoices = 64;

// One voice of a lockstep walk: its node states, signals, input scratch and
// the sub-sample's context. Every voice was built from the walk's program,
// so check_node_walk has bounded the walk's indices for each of them.
struct LockstepWalkVoice {
  NodeRuntime* nodes = nullptr;
  std::span<float> signals;
  float* inputs = nullptr;
  const VoicePerformanceContext* context = nullptr;
  // When set (for every voice of the group or for none): the voice's input
  // region of walk.region_size floats, each step's inputs at its
  // region_base, which the walk uses in place of `inputs`. A step's row
  // values then stay in its region between sub-samples: `rows_fresh` asks
  // for all of them (a region not yet walked), `context_held` says the
  // context has the bits of the region's last walk, so the pitch and gate
  // rows hold too.
  float* region = nullptr;
  bool rows_fresh = true;
  bool context_held = false;
};

// The floats a lockstep group's input regions may take together.
inline constexpr std::size_t kLockstepRegionFloats = 8192;

// Whether a group of `voices` voices walks `walk` with input regions.
bool lockstep_walk_takes_regions(const NodeWalk& walk, std::size_t voices);

// One sub-sample of the walk for every voice of `voices` together: each
// step gathers and refreshes every voice, then steps them all, through the
// step's kernel across voices when its kind has one and voice by voice
// otherwise. Each voice ends exactly as render_node_walk_binary32 would
// leave it. `scratch` holds at least one entry per voice.
//
// `quiet` (one flag per step, shorter spans cover the first steps) lives
// as long as the group only loses voices and nothing outside the walk
// starts a smoother, that is for one block: the walk sets a step's flag
// once no voice of the group has an active smoother on the step's node
// (and the node takes no modulation), and from then on reads none of the
// voices' smoother masks for that step, which only a parameter change, a
// note start or a checkpoint copy could set again. A quiet constant step
// is not stepped at all: its outputs hold from its last step.
void render_node_walk_lockstep_binary32(const NodeWalk& walk, std::span<const CompiledNode> compiled,
                                        std::span<const LockstepWalkVoice> voices,
                                        std::span<LockstepVoiceStep> scratch, float sample_rate,
                                        std::span<bool> quiet = {});

// The entries a group's step table may hold: one per step and voice.
inline constexpr std::size_t kLockstepTableEntries = 1024;

// Whether a group of `voices` voices walking `walk` fits a step table.
bool lockstep_walk_takes_table(const NodeWalk& walk, std::size_t voices);

// The group's step table: entry s * n + j is the share of voice j (of the
// n in `voices`) in step s, with its node, inputs (in its region when the
// group has regions), outputs and context, and no control change. It holds
// as long as the group keeps the same voices, storage and contexts' places,
// so a group builds it when it forms or loses a voice, not every sub-sample.
void build_lockstep_walk_table(const NodeWalk& walk, std::span<const LockstepWalkVoice> voices,
                               std::span<LockstepVoiceStep> table);

// render_node_walk_lockstep_binary32 for a group whose step table
// build_lockstep_walk_table has built for these voices; the walk writes
// only each entry's controls_changed.
void render_node_walk_lockstep_table_binary32(const NodeWalk& walk, std::span<const CompiledNode> compiled,
                                              std::span<const LockstepWalkVoice> voices,
                                              std::span<LockstepVoiceStep> table, float sample_rate,
                                              std::span<bool> quiet = {});

// What a lockstep walk knows of the entries it is handing a step's kernel,
// so the kernel need not read them from every voice: `steps` and `count`
// are those entries (null outside the walk's call). `group`, when not 0,
// is the build of the step table they lie in, which no other build on the
// thread shares: entries at one address under one group name the same
// nodes. `changed` is whether any entry's controls_changed is set.
struct LockstepStepFacts {
  const LockstepVoiceStep* steps = nullptr;
  std::size_t count = 0;
  std::uint64_t group = 0;
  bool changed = true;
};

extern constinit thread_local LockstepStepFacts t_lockstep_step_facts;

// The walk's facts when it is the caller handing over these entries.
[[gnu::always_inline]] inline const LockstepStepFacts* lockstep_step_facts_for(
    std::span<const LockstepVoiceStep> voices) {
  const LockstepStepFacts& f = t_lockstep_step_facts;
  return f.steps != nullptr && f.steps == voices.data() && f.count == voices.size() ? &f : nullptr;
}

// A kept-lane slot's note of the table entries it was last found for: a
// walk handing the same entries under the same group meets the same nodes,
// so the slot holds the group without a node-by-node comparison. Cleared
// whenever the slot is written back. No member initialisers: the slots
// live in zero-initialised thread storage, and an initialiser would give
// each store a guard checked on every access.
struct WalkedGroup {
  const LockstepVoiceStep* steps;
  std::uint64_t group;
};

// The slot among `slots` in use whose note names these entries under the
// walk's group; null when none does or the walk gave no group.
template <class Slots>
[[gnu::always_inline]] inline auto* walked_slot(Slots& slots, const LockstepStepFacts* facts) {
  decltype(&slots[0]) found = nullptr;
  if (facts == nullptr || facts->group == 0) return found;
  for (auto& slot : slots) {
    if (slot.count != 0 && slot.walked.group == facts->group && slot.walked.steps == facts->steps) return &slot;
  }
  return found;
}

// Notes the walk's entries on a slot just found or loaded for them.
template <class Slot>
[[gnu::always_inline]] inline void note_walked(Slot& slot, const LockstepStepFacts* facts) {
  slot.walked = facts != nullptr ? WalkedGroup{facts->steps, facts->group} : WalkedGroup{};
}

// Each voice's first output from `out` and its others cleared, as clearing
// the outputs and storing the first would leave them; a node of one output
// (most) takes the store alone.
template <class Steps>
[[gnu::always_inline]] inline void put_lane_outputs(const Steps& voices, const float* out,
                                                    std::uint32_t output_count) {
  if (output_count == 1) {
    for (std::size_t j = 0; j < voices.size(); ++j) voices[j].outputs[0] = out[j];
    return;
  }
  for (std::size_t j = 0; j < voices.size(); ++j) {
    float* const to = voices[j].outputs;
    const float y = out[j];
    for (std::uint32_t k = 1; k < output_count; ++k) to[k] = 0.0f;
    to[0] = y;
  }
}

// Whether any entry's controls_changed is set: the walk's fact when it is
// the caller, else read from each entry.
bool any_controls_changed(std::span<const LockstepVoiceStep> voices, const LockstepStepFacts* facts);

// What the walk reads of a group's walkers before its steps: each voice's
// inputs (region or scratch) and signals, and whether every context holds
// and any region is fresh. Once the walkers' flags hold from one sub-sample
// to the next (every context held, no region fresh) the group gathers it
// once, not every sub-sample.
struct LockstepWalkGroup {
  std::array<float*, kMaxLockstepVoices> bases;
  // Past the voices, up to the port lanes' last group, voice 0's again.
  std::array<const float*, kMaxLockstepVoices> signals;
  std::size_t count = 0;
  bool contexts_held = false;
  bool any_fresh = true;
};

// The group's record for these walkers, checked as a walk checks them.
void prepare_lockstep_walk_group(const NodeWalk& walk, std::span<const LockstepWalkVoice> voices,
                                 LockstepWalkGroup& group);

// render_node_walk_lockstep_table_binary32 for walkers whose record
// `group` holds (prepared from these walkers, their flags unchanged since).
void render_node_walk_lockstep_table_binary32(const NodeWalk& walk, std::span<const CompiledNode> compiled,
                                              std::span<const LockstepWalkVoice> voices,
                                              const LockstepWalkGroup& group, std::span<LockstepVoiceStep> table,
                                              float sample_rate, std::span<bool> quiet);

// The noise step for every voice of a lockstep step, each as the node
// would step alone; always true.
bool step_noise_across_voices(std::span<const LockstepVoiceStep> voices, std::uint32_t output_count);

// Checkpoint copy between twins built from the same compiled node: every
// mutable field, without allocating. Twins of different forms are a broken
// invariant.
void copy_node_runtime(NodeRuntime& destination, const NodeRuntime& source);

// The refresh of a binary32 graph, once per sample before the node runs:
// restore the modulation bases, step the active smoothers, overlay the
// modulation read from the binary32 signals. True when the node has a
// modulation record or a smoother was active.
bool refresh_node_controls_binary32(NodeRuntime& node, const ModulationPlan& plan, std::span<const float> signals);

// The refresh of a binary64 graph (signals in binary64). A node with
// binary64 controls steps its smoothers into them and mirrors them rounded
// when anything changed.
bool refresh_node_controls(NodeRuntime& node, const ModulationPlan& plan, std::span<const double> signals);

}  // namespace velloran::synth
