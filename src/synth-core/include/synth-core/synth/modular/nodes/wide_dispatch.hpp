#pragma once

// The binary64 graph: nodes with a native binary64 path run in double
// precision; every other node is narrowed, rendered by the binary32
// dispatcher and widened back. Also the wide value nodes, which exist only
// in binary64 graphs: sample-and-hold, sample-and-hold bank, unit delay.

#include <memory>
#include <span>
#include <variant>

#include "synth-core/synth/modular/nodes/boxed_state.hpp"
#include "synth-core/synth/modular/nodes/frequency_law.hpp"
#include "synth-core/synth/modular/nodes/node_step_outcome.hpp"
#include "synth-core/synth/modular/nodes/sample_hold_bank.hpp"
#include "synth-core/synth/modular/nodes/sequential_switch.hpp"
#include "synth-core/synth/modular/patch/node_kind.hpp"
#include "synth-core/synth/modular/runtime/performance_signals.hpp"

namespace velloran::synth {

struct MomentNodeResources;

struct NodeRuntime;
struct CompiledNode;
struct ControlStorageShape;
struct PreparedSpectrum;
struct SampledNodeResources;
struct PhaseSourceTables;
struct WavetableBank;
struct RenderWork;

// The binary64 form of the voice's performance record.
struct WideVoicePerformanceContext {
  const InstrumentTransport* transport = nullptr;
  double frequency = 440.0;
  double note = 69.0;
  double gate = 0.0;
  double velocity = 0.0;
  double pressure = 0.0;
  double mod_wheel = 0.0;
  double pitch_bend = 0.0;
  double timbre = 0.0;
};

struct WideSampleHold {
  double held = 0.0;
  bool trigger_high = false;
};

struct WideSampleHoldBank {
  SampleHoldBankState<double> bank;
  SampleHoldBankInputs<double> inputs;
  std::array<SampleHoldChannelControls<double>, kSampleHoldChannels> controls{};
  SampleHoldBankOutputs<double> outputs;
  std::array<bool, kSampleHoldChannels> clock_wired{};
  std::array<bool, kSampleHoldChannels> reset_wired{};
  bool common_reset_wired = false;
};

// The captured binary64 value, published before the next pass.
struct WideUnitDelay {
  double value = 0.0;
};

using WideSequentialSwitch = SequentialSwitch<double>;

// The bank record lives in its own allocation, made once at construction.
using WideValue = std::variant<WideSampleHold, Boxed<WideSampleHoldBank>, WideSequentialSwitch, WideUnitDelay>;

// The oscillator frequency law over binary64 inputs and controls: inputs 0
// frequency, 1 transpose, 2 linear FM; controls 0 ratio, 1 coarse, 2 fine.
template <class C>
double resolve_wide_oscillator_frequency(FrequencyCacheF64& cache, std::span<const double> inputs,
                                         std::span<const C> controls);

// `wired` holds one flag per input port; a bank takes its channel count
// from the kind, a switch its controls. Any other kind is a broken compiler
// invariant.
WideValue construct_wide_value(NodeKind kind, std::span<const float> controls, std::span<const bool> wired);

// Note start of a bank: the next step reloads every held value.
void reset_channel_bank_state(WideSampleHoldBank& bank);

// Note start of a wide node: a bank whose "Reset hold bank on note" target
// is at least 0.5 and a switch whose "Reset on note" is.
void start_wide_value_note(WideValue& value, std::span<const double> controls);

// Builds a node of a binary64 graph: wide values for the kinds that have
// them when the node's laws ask for it, else as construct_node_state.
NodeRuntime construct_wide_node_state(const CompiledNode& node, std::span<const float> controls,
                                      const ControlStorageShape& shape, std::uint32_t seed, float sample_rate,
                                      std::shared_ptr<const PreparedSpectrum> spectrum = nullptr,
                                      const SampledNodeResources* sampled = nullptr,
                                      std::shared_ptr<const WavetableBank> wavetable = nullptr,
                                      std::shared_ptr<const PhaseSourceTables> phase_tables = nullptr,
                                      const MomentNodeResources* moment = nullptr);

// Renders one sample of a binary64 graph node. The scratch spans are the
// voice's fallback buffers and cover the node's ports. With the checked
// route the failure of a narrowed step is returned (outputs zero);
// without it such a failure is a broken invariant: ordinary graphs hold no
// checked source. `frame_work` is handed to the narrowed step.
NodeStepOutcome render_wide_node(NodeRuntime& node, std::span<const double> inputs, bool controls_changed,
                                 const WideVoicePerformanceContext& signals, float sample_rate, bool clock_wired,
                                 std::span<double> outputs, std::span<float> input_scratch,
                                 std::span<float> output_scratch, bool checked_route = false,
                                 RenderWork* frame_work = nullptr);

}  // namespace velloran::synth
