#pragma once

// One voice of a compiled Program: the per-voice signals and node states,
// the voice envelope, pitch, gate and velocity, a transport copy and the
// gain and velocity-amount smoothers. Built off the audio thread; renders,
// starts and silences notes on the audio thread without allocating.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "synth-core/synth/envelope/envelope_law.hpp"
#include "synth-core/synth/modular/compile/program.hpp"
#include "synth-core/synth/modular/nodes/compiled_node.hpp"
#include "synth-core/synth/modular/nodes/node_runtime.hpp"
#include "synth-core/synth/modular/patch/patch_values.hpp"
#include "synth-core/synth/modular/patch/voice_config.hpp"
#include "synth-core/synth/modular/runtime/glide/glide.hpp"
#include "synth-core/synth/modular/runtime/graph_return.hpp"
#include "synth-core/synth/modular/runtime/input_gathering.hpp"
#include "synth-core/synth/modular/runtime/node_walk.hpp"
#include "synth-core/synth/modular/runtime/performance_signals.hpp"
#include "synth-core/synth/modular/runtime/wide_carrier.hpp"
#include "synth-core/synth/phase_reconstruction/render_work.hpp"
#include "synth-core/synth/tuning/tuning_table.hpp"

namespace velloran::synth {

struct PreparedSources;
struct PreparedNodeResources;

// What a voice reads of its compiled Program. The views point into the
// Program, which `owner` keeps alive for as long as the voice lives.
struct VoiceProgram {
  std::shared_ptr<const void> owner;
  std::span<const CompiledNode> nodes;
  std::span<const std::uint32_t> evaluation_order;
  std::span<const std::uint32_t> unit_delays;
  std::uint32_t output_node = 0;
  std::size_t signal_count = 0;
  std::size_t input_count = 0;
  RenderQuality quality = RenderQuality::X1;
  VoiceConfig voice;
  VoiceEnvelopeLaw envelope_law = VoiceEnvelopeLaw::LegacyF32;
  // Present for monophonic play.
  std::optional<MonoConfig> mono;
  const TuningTable* tuning = nullptr;
  // Semitones: transpose + fine / 100 + the reference-pitch term.
  double transposition = 0.0;
  // Per node (or empty for the default shape).
  std::span<const ControlStorageShape> control_shapes;
  // The compiled macros (by position) and their mapping law: what the
  // instrument's value matrix applies to the nodes' stored values.
  std::span<const CompiledMacro> macros;
  bool binary64_mapping = false;
  // Present exactly when the graph return is wide.
  std::shared_ptr<const GeneratorReturnPlan> return_plan;
  std::size_t amplitude_delay = 0;
  // The prepared banks the asset nodes read by their asset index; they live
  // in the Program that `owner` keeps alive. None: no node receives a bank.
  const PreparedSources* sources = nullptr;
  // The instrument's shared node resources (grain windows, one slot per
  // node); none leaves every granular node its built-in window.
  std::shared_ptr<const PreparedNodeResources> node_resources;
  // Present when some cable arrives late: the history ring's layout.
  const TimingPlan* timing = nullptr;
  // Binary64 graph signals, and the exact cable law on them.
  bool wide = false;
  bool precise_signal = false;
  // The tables every reconstructed source of the program reads (built once
  // by voice_program when a node needs them; else from node_resources, or
  // built for each voice).
  std::shared_ptr<const PhaseSourceTables> phase_tables;
  // The compiled sub-sample pass of a binary32 graph (none for binary64),
  // shared by every voice of the program.
  std::shared_ptr<const NodeWalk> walk;
};

struct NoteStart {
  std::optional<std::array<float, kPerformanceSlots>> performance;
  // Cents.
  float bend = 0.0f;
  float velocity = 0.0f;
  std::uint8_t key = 0;
};

// Flags of a monophonic note event.
inline constexpr std::uint32_t kMonoLegatoChange = 1u << 0;
inline constexpr std::uint32_t kMonoOverlap = 1u << 8;
inline constexpr std::uint32_t kMonoKeepVelocity = 1u << 16;

struct OnePoleF32 {
  float current = 0.0f;
  float target = 0.0f;
  float coefficient = 1.0f;
};

struct OnePoleF64 {
  double current = 0.0;
  double target = 0.0;
  double coefficient = 1.0;
};

struct TranspositionCache {
  std::uint64_t base_bits = ~std::uint64_t{0};
  std::uint64_t semitone_bits = ~std::uint64_t{0};
  float result = 0.0f;
};

struct ModularVoice {
  VoiceProgram program;
  std::uint64_t note_generation = 0;
  bool note_generation_valid = true;
  GraphReturn output_return;
  InstrumentTransport transport;
  EnvelopeLaw envelope;
  std::vector<NodeRuntime> node_runtimes;
  std::vector<float> signals;
  std::vector<float> inputs;
  // Present exactly when the Program has a timing plan (binary32 graph).
  std::optional<SignalHistory> history;
  // Present exactly when the Program runs on binary64 signals.
  std::unique_ptr<WideCarrier> wide_carrier;
  PerformanceSignals performance;
  // Equal-tempered note law cache; the note starts as a pattern no real
  // note has.
  std::uint32_t last_note_bits = ~std::uint32_t{0};
  float last_frequency = 440.0f;
  std::unique_ptr<GlideState> glide;
  TranspositionCache pitch_cache;
  double transposition = 0.0;
  OnePoleF64 transposition_smoother;
  double key_frequency = 440.0;
  double bend_semitones = 0.0;
  AdsrConfig settings;
  float velocity_amount = 0.0f;
  float gain = 0.0f;
  float output_rate = 48000.0f;
  float node_rate = 48000.0f;
  OnePoleF32 gain_smoother;
  OnePoleF32 velocity_amount_smoother;
  float note = 69.0f;
  float velocity = 0.0f;
  float fade_gain = 1.0f;
  float fade_coefficient = 0.0f;
  std::size_t factor = 1;
  bool has_musical_clock = false;
  bool transposition_active = false;
  bool gate = false;
  bool killed = false;
};

// The voice's view of a compiled Program, which it keeps alive. A Program
// with binary64 nodes also needs the instrument's generator return plan.
VoiceProgram voice_program(const SharedProgram& program,
                           std::shared_ptr<const GeneratorReturnPlan> return_plan = nullptr,
                           std::size_t amplitude_delay = 0);

// transpose + fine / 100 + 12 log2(reference / the table's reference), the
// last term only with a reference override.
double voice_transposition(const TuningControls& controls, const TuningTable& table);

// What the effective control values read of the voice's Program.
MacroContext voice_macro_context(const VoiceProgram& program);

// A voice whose nodes start from the instrument's node value matrix: list i
// holds node i's controls (catalogue order) with the macro routes applied.
// One list per compiled node, each at least the node's control count;
// anything else is a broken invariant of the instrument builder.
ModularVoice new_modular_voice(VoiceProgram program, std::size_t voice_index,
                               std::span<const StoredValueList> node_values, float node_rate, float output_rate);
// The same from the Program's own matrix at its macros' initial values,
// for a voice built outside an instrument.
ModularVoice new_modular_voice(VoiceProgram program, std::size_t voice_index, float node_rate, float output_rate);

// Sounding: the envelope is not idle, or the wide return still rings out.
bool is_sounding(const ModularVoice& voice);
// Adds min(len left, len right) frames into both slices.
void render_modular_voice_block(ModularVoice& voice, std::span<float> left, std::span<float> right);

// Voices that render in lockstep: at most kMaxLockstepVoices voices of one
// binary32 program (one compiled walk) without history or glide.
bool lockstep_voices(std::span<const ModularVoice> voices);
// What render_modular_voice_block on each voice in index order adds, with
// the sounding voices stepped together frame by frame: each voice's frames
// are the same bits and each output frame gets them in voice index order.
// The voices must pass lockstep_voices.
void render_modular_voices_lockstep(std::span<ModularVoice> voices, std::span<float> left, std::span<float> right);

void start_modular_note(ModularVoice& voice, std::uint8_t key,
                        const std::optional<std::array<float, kPerformanceSlots>>& performance, float bend_cents,
                        float velocity);
void start_pool_modular_voice(ModularVoice& voice, std::uint8_t key, float bend_cents, float velocity);
void play_mono_modular_note(ModularVoice& voice, const NoteStart& note, std::uint32_t flags);
void configure_modular_voice_glide(ModularVoice& voice, const MonoConfig& config);
// Note off, pedal up, all notes off: a held voice that is not fading.
void release_modular_voice(ModularVoice& voice);
// All sound off: a fast fade of 60 dB in 3 ms.
void fade_out_modular_voice(ModularVoice& voice);
void silence_modular_voice(ModularVoice& voice);

// The instrument's transport scaled to the voice's internal rate.
void sync_voice_transport(ModularVoice& voice, const InstrumentTransport& transport);

// Why a frame render stopped: a binary32 node step or a wide epoch failed at
// sub-sample `sub_sample`, in the node with document identity `node`.
enum class NodeStepFaultKind : std::uint8_t { NodeStep, WideEpoch };
struct NodeStepFault {
  NodeStepFaultKind kind = NodeStepFaultKind::NodeStep;
  std::size_t sub_sample = 0;
  std::optional<std::uint32_t> node;
  SourcePreparationError cause;
  friend bool operator==(const NodeStepFault&, const NodeStepFault&) = default;
};

struct FrameRender {
  // False when the voice was not sounding: nothing was written.
  bool rendered = false;
  std::optional<NodeStepFault> fault;
  // What the voice's checked sources did in this frame, up to the fault
  // when there was one.
  RenderWork work;
};

// How the checked render runs each node; the defaults are the node
// dispatchers. Faults come back as values; the last argument is the frame's
// work total.
using NarrowNodeRenderer = NodeStepOutcome (*)(NodeRuntime&, std::span<const float>, bool,
                                               const VoicePerformanceContext&, float, bool, std::span<float>,
                                               RenderWork*);
using WideNodeRenderer = NodeStepOutcome (*)(NodeRuntime&, std::span<const double>, bool,
                                             const WideVoicePerformanceContext&, float, bool, std::span<double>,
                                             std::span<float>, std::span<float>, bool, RenderWork*);
struct CheckedNodeRoute {
  NarrowNodeRenderer narrow = &render_node_binary32;
  WideNodeRenderer wide = &render_wide_node;
};

// One output frame written (not added) into `left` and `right`. At the first
// fault the frame is abandoned and the voice keeps the state it reached.
FrameRender render_modular_voice_frame(ModularVoice& voice, float& left, float& right,
                                       const CheckedNodeRoute& route = {});

// A performance lane whose step would leave its bits as they are: current
// equals target bit for bit, finite, not a negative zero (which the step
// turns positive), with a finite coefficient. Such a lane is not stepped.
bool performance_lane_settled(const PerformanceSmoother<float>& lane);

// The transposition smoother's step (binary64): exact at coefficient 1, and
// a form without inf - inf when the distance is not finite.
double step_transposition_smoother(OnePoleF64& smoother);
// The Program's tuning is equal temperament (or absent).
bool voice_equal_temperament(const ModularVoice& voice);
// The output node, whose first two signals are the voice's stereo pair.
const CompiledNode& voice_output_node(const ModularVoice& voice);
// One sub-sample of a running transport; at the largest count the 2^128
// frames fold into the beat position and the count restarts at 1.
void advance_voice_transport(InstrumentTransport& transport);

}  // namespace velloran::synth
