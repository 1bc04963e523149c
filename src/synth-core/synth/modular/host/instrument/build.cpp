#include <algorithm>
#include <memory>
#include <utility>

#include "synth-core/synth/modular/compile/macro_binding.hpp"
#include "synth-core/synth/modular/host/instrument/modular_instrument.hpp"
#include "synth-core/synth/modular/runtime/graph_return.hpp"
#include "synth-core/synth/modular/runtime/instrument_storage_plan.hpp"

namespace velloran::synth {
namespace {

// What one voice bank of the instrument is built from. The live bank and the
// cold twin are built from the same request, so they share the Program, the
// return plan and the rates, and differ only in their own state.
struct InstrumentBankRequest {
  const SharedProgram* program = nullptr;
  std::shared_ptr<const GeneratorReturnPlan> return_plan;
  std::size_t amplitude_delay = 0;
  std::size_t voice_count = 1;
  float output_rate = 48000.0f;
  bool staged = false;
};

// The one place the instrument meets the voice bank's construction. The
// bank derives the node rate from the rate and the Program's quality, holds
// the macro values (every macro at its initial value) and starts its voices
// from the value matrix with the macros applied.
base::Result<VoiceBank, SynthError> build_instrument_bank(const InstrumentBankRequest& request) {
  const Program& program = **request.program;
  const VoiceBankContext context{voice_program(*request.program, request.return_plan, request.amplitude_delay),
                                 request.output_rate, request.staged};
  return build_voice_bank(program.voice.play_mode, request.voice_count, context);
}

constexpr auto kMomentLaw = static_cast<std::uint8_t>(PhaseSourceLaw::Moment20);
constexpr auto kPointLaw = static_cast<std::uint8_t>(PhaseSourceLaw::LegacyPoint);

bool has_checked_nodes(const Program& program) {
  return std::any_of(program.nodes.begin(), program.nodes.end(),
                     [](const CompiledNode& n) { return n.phase_source_law == kMomentLaw; });
}

bool has_musical_clock(const Program& program) {
  return std::any_of(program.nodes.begin(), program.nodes.end(),
                     [](const CompiledNode& n) { return n.kind.code() == NodeKindCode::MusicalClock; });
}

// A node with a reconstructed or moment phase source returns through the
// binary64 decimator, delayed by the graph's output latency.
bool has_wide_return(const Program& program) {
  return std::any_of(program.nodes.begin(), program.nodes.end(),
                     [](const CompiledNode& n) { return n.phase_source_law != kPointLaw; });
}

}  // namespace

base::Result<ModularInstrument, SynthError> build_modular_instrument(const SharedProgram& program,
                                                                     std::size_t voice_count, float sample_rate) {
  if (!program) base::panic("an instrument plays a compiled program");
  const Program& p = *program;
  const bool binary64_controls = p.flags.binary64_controls;
  const auto plan = plan_instrument_storage(p.nodes, voice_count, p.voice.play_mode, p.voice.quality,
                                            binary64_controls, sample_rate);
  // The compiler planned the same storage before it handed the Program out.
  if (!plan) base::panic("validated modular graph has an addressable storage recipe");

  ModularInstrument in;
  in.program = program;
  in.requested_rate = sample_rate;
  in.sample_rate = plan->sample_rate;
  in.oversampling = render_quality_factor(p.voice.quality);
  in.musical_clock = has_musical_clock(p);
  in.checked_rendering = has_checked_nodes(p);

  InstrumentBankRequest request;
  request.program = &in.program;
  if (has_wide_return(p)) {
    request.return_plan = std::make_shared<const GeneratorReturnPlan>(plan_generator_return());
    request.amplitude_delay = p.timing ? p.timing->output_latency : 0;
  }
  request.voice_count = p.voice.play_mode.is_monophonic() ? 1 : plan->voice_count;
  request.output_rate = in.sample_rate;
  request.staged = in.checked_rendering;
  in.voice_bank = VL_TRY(build_instrument_bank(request));

  in.transport = InstrumentTransport{};
  in.transport.sample_rate = static_cast<double>(in.sample_rate);
  in.transport.tempo_bpm = 120.0;
  in.transport.running = true;

  if (in.checked_rendering) {
    // The cold twin: the same request again, so its own node resources are
    // laid out as the live bank's; the staged storage copies the live state.
    VoiceBank twin = VL_TRY(build_instrument_bank(request));
    in.staged = new_staged_render(std::move(twin), in.voice_bank, in.transport);
  }
  return in;
}

bool set_modular_instrument_macro(ModularInstrument& instrument, std::size_t position, const MappingValue& value) {
  if (!set_voice_bank_macro(instrument.voice_bank, position, value)) return false;
  // The cold twin takes the same values, so a restored checkpoint plays on
  // with what the live bank plays.
  if (instrument.staged) set_voice_bank_macro(instrument.staged->twin, position, value);
  return true;
}

}  // namespace velloran::synth
