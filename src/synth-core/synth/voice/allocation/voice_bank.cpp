/*
 * Builds and runs the voices of one instrument, held either as a single mono voice or as a
 * polyphonic pool. Building refuses programs it cannot render, then prepares control values,
 * shared node resources and the voices, in that order. Notes, sustain, transport and rendering are
 * passed to whichever form the bank holds, while a macro change updates the bank's value matrix
 * and the voices together. Checkpoints and frame twins copy state between banks of the same shape,
 * so that a bank can be brought back to an earlier point.
 */
#include "synth-core/synth/voice/allocation/voice_bank.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "synth-core/synth/modular/compile/prepared_sources.hpp"
#include "synth-core/synth/modular/nodes/node_resources.hpp"
#include "synth-core/synth/modular/runtime/instrument_values.hpp"
#include "synth-core/synth/modular/runtime/voice_checkpoint.hpp"

namespace velloran::synth {
namespace {

using Pool = VoicePool<ModularVoice>;
using Mono = std::unique_ptr<MonoVoice>;

// Law 2 marks the moment sources, which build_voice_bank admits just for staged rendering.
bool has_checked_sources(const VoiceProgram& program) {
  return std::any_of(program.nodes.begin(), program.nodes.end(),
                     [](const CompiledNode& n) { return n.phase_source_law == 2; });
}

// The node pointer refers into the program's node list, so it is valid no longer than that
// program.
struct MissingMomentResource {
  const CompiledNode* node = nullptr;
  const char* missing = "";
};

// A moment-law wavetable renders from its bank's bound mixture, the
// instrument's prefilter, kernel tables and the reconstruction tables; a
// Program without them is refused before a voice is built around it.
std::optional<MissingMomentResource> moment_node_without_resources(const VoiceProgram& program) {
  for (const CompiledNode& node : program.nodes) {
    if (node.kind.code() != NodeKindCode::Wavetable || node.phase_source_law != 2) continue;
    const PreparedNodeResources* r = program.node_resources.get();
    const std::uint32_t bank = node.laws.asset_index;
    // The null test comes before the uses of r, so a program without node resources counts as not
    // ready. Reconstruction tables may come from the program or from its resources, and the bank
    // index is checked before it is used.
    const bool ready = node.has_asset && r != nullptr && r->moment.prefilter &&
                       (program.phase_tables || r->reconstruction) && bank < r->mixtures.size() &&
                       r->mixtures[bank].mixture;
    if (!ready) return MissingMomentResource{&node, "prepared wavetable mixture"};
    // Reading r is fine here because a null pointer has already returned through the test above.
    if (!r->moment.kernels) return MissingMomentResource{&node, "compiled moment bank"};
  }
  return std::nullopt;
}

// The voices of a pool are built from one program, so the first voice can answer for all of them.
const VoiceProgram& program_of(const VoiceBank& bank) {
  if (const auto* mono = std::get_if<Mono>(&bank.voices)) return (*mono)->voice.program;
  const Pool& pool = std::get<Pool>(bank.voices);
  if (pool.voices.empty()) base::panic("a polyphonic bank holds at least one voice");
  return pool.voices.front().program;
}

bool mapped(const VoiceBank& bank, std::uint8_t key) {
  const VoiceProgram& p = program_of(bank);
  // Without a tuning table each key counts as mapped. With one, a frequency of 0 marks a key that
  // must stay silent.
  if (p.tuning == nullptr) return true;
  return p.tuning->frequencies_hz[std::min<unsigned>(key, 127u)] > 0.0;
}

// The pool keeps its bookkeeping in arrays parallel to the voices. Copying between pools relies on
// their lengths being equal.
bool pool_bookkeeping_fits(const Pool& pool) {
  const std::size_t n = pool.voices.size();
  return pool.keys.size() == n && pool.start_order.size() == n && pool.key_held.size() == n;
}

// copy_checkpoint_state reports failure with a true result, which is fatal here because the
// callers have no way to go on with a partly copied bank.
void copy_voice_or_stop(ModularVoice& d, const ModularVoice& s, const char* message) {
  if (copy_checkpoint_state(d, s)) base::panic(message);
}

// Twins must hold the same form, mono or pool, and the same number of voices, since their voices
// are paired by index.
void check_frame_twins(const VoiceBank& a, const VoiceBank& b) {
  if (a.voices.index() != b.voices.index()) {
    base::panic("internal error: entered unreachable code: cold frame twins retain one bank topology");
  }
  if (!a.monophonic() && std::get<Pool>(a.voices).voices.size() != std::get<Pool>(b.voices).voices.size()) {
    base::panic("cold frame voice counts");
  }
}

// The instrument's node resources, planned from the Program's effective
// controls at the output rate and shared by every voice: grain windows,
// comb layouts and the mixture slots of the moment-law banks.
base::Result<std::shared_ptr<const PreparedNodeResources>, SynthError> build_bank_node_resources(
    const VoiceProgram& program, const NodeValueMatrix& values, const MacroValueStore& macros, float output_rate) {
  // One row of controls per node, in node order, narrowed to float whatever width the matrix
  // stores.
  std::vector<std::vector<float>> controls;
  controls.reserve(program.nodes.size());
  for (std::size_t r = 0; r < program.nodes.size(); ++r) {
    std::vector<float>& row = controls.emplace_back();
    row.reserve(values[r].size());
    for (std::size_t c = 0; c < values[r].size(); ++c) {
      row.push_back(static_cast<float>(read_stored_mapping_value(values[r], c).widened()));
    }
  }
  std::array<MappingValue, kMacroSlots> slots{};
  // Macro values keep the width of their store, so a binary64 program is planned from its full
  // precision.
  for (std::size_t p = 0; p < kMacroSlots; ++p) {
    slots[p] = macros.binary64 ? MappingValue::binary64(macros.wide[p]) : MappingValue::binary32(macros.narrow[p]);
  }
  const auto oversampling = static_cast<std::uint32_t>(render_quality_factor(program.quality));
  std::span<const SharedMixture> mixtures;
  // A program without sources leaves the span empty, and no mixtures reach the geometry planner.
  if (program.sources != nullptr) mixtures = program.sources->mixtures;
  const std::vector<WavetableGeometryPlan> geometries =
      plan_wavetable_geometries(mixtures, node_resource_internal_rate(output_rate, oversampling));
  const NodeResourceProgram view{program.nodes, controls, geometries, slots, macros.binary64, oversampling};
  const auto plan = plan_node_resources(view, output_rate);
  if (!plan) {
    // Too many nodes or banks is the patch's fault and is reported as such; any other planning
    // failure is reported as a storage capacity error.
    if (plan.error() == NodeResourcePlanError::Limits) {
      return base::unexpected(
          SynthError::invalid_patch("node resources hold at most 128 nodes and 16 wavetable banks"));
    }
    return base::unexpected(SynthError::memory(dsp::SynthesisMemoryError::storage(
        dsp::StorageLayoutError::CapacityOverflow)));
  }
  const NodeResourceCounts counts{program.nodes.size(), geometries.size(), program.nodes.size()};
  const BuiltNodeResources built = build_node_resources(*plan, program.nodes, counts, std::nullopt);
  return std::make_shared<const PreparedNodeResources>(prepare_node_resources(built, counts));
}

bool binary64_parameters(const VoiceProgram& program) {
  return std::any_of(program.nodes.begin(), program.nodes.end(),
                     [](const CompiledNode& n) { return n.controls.binary64(); });
}

// The instrument's storage plan: the given one, which must be the
// Program's at the context's rate and voice count, or the bank's own.
InstrumentStoragePlan bank_storage_plan(const PlayMode& mode, std::size_t voice_count, const VoiceBankContext& context) {
  const VoiceProgram& p = context.program;
  if (context.storage_plan) {
    const InstrumentStoragePlan& plan = *context.storage_plan;
    // A supplied plan must match in sample rate, internal rate, voice count and number of control
    // rows. At 48000 Hz with a quality factor of 2 the internal rate has to be exactly 96000. The
    // voice count is clamped before comparison, so a request for 0 voices agrees with a plan for
    // 1.
    const bool agrees = plan.sample_rate == plan_sample_rate(context.output_rate) &&
                        plan.internal_rate == static_cast<double>(plan.sample_rate) *
                                                  static_cast<double>(render_quality_factor(p.quality)) &&
                        plan.voice_count == std::clamp<std::size_t>(voice_count, 1, kMaxInstrumentVoices) &&
                        plan.controls.size() == p.nodes.size();
    if (!agrees) base::panic("assertion failed: the instrument's storage plan is its program's at its rate");
    return plan;
  }
  auto plan = plan_instrument_storage(p.nodes, voice_count, mode, p.quality, binary64_parameters(p),
                                      context.output_rate);
  if (!plan) base::panic("validated modular graph has an addressable storage recipe");
  return std::move(*plan);
}

}  // namespace

// The refusals that need just the program come first. The order after that is fixed by what each
// step reads: the plan gives the rates and controls, these and the macros give the value matrix,
// and the matrix gives the node resources the voices are built with.
base::Result<VoiceBank, SynthError> build_voice_bank(const PlayMode& mode, std::size_t voice_count,
                                                     const VoiceBankContext& context) {
  if (!context.staged && has_checked_sources(context.program)) {
    return base::unexpected(SynthError::invalid_patch(
        "moment20 sources render only through the staged block render of a modular instrument"));
  }
  // A node whose law this engine builds no state for is refused here, before
  // a voice would be built around it.
  for (const CompiledNode& node : context.program.nodes) {
    if (!binary32_step_kind(node)) {
      return base::unexpected(SynthError::invalid_patch(fmt::format(
          "node {} ({}) uses a law this engine builds no render step for", node.identity, debug_node_kind(node.kind))));
    }
  }
  const InstrumentStoragePlan plan = bank_storage_plan(mode, voice_count, context);
  VoiceBank bank;
  bank.output_rate = plan.sample_rate;
  bank.node_rate = static_cast<float>(plan.internal_rate);
  // Macro values handed in by the context take precedence, so a bank can start from existing
  // settings instead of the program's initial ones.
  bank.macro_values = context.macro_values.value_or(
      initial_macro_values(context.program.macros, context.program.binary64_mapping));
  bank.node_values = build_instrument_value_matrix(context.program, plan.controls, bank.macro_values, bank.node_rate);
  // Works on a copy, so that the node resources can be filled in without changing the context's
  // program.
  VoiceProgram program = context.program;
  if (program.node_resources == nullptr) {
    program.node_resources =
        VL_TRY(build_bank_node_resources(program, bank.node_values, bank.macro_values, bank.output_rate));
  }
  // Has to follow the step above, because resources built there may be the ones a moment node
  // needs.
  if (const auto missing = moment_node_without_resources(program)) {
    return base::unexpected(SynthError::invalid_patch(fmt::format("node {} ({}) has no {} for its moment law",
                                                                  missing->node->identity,
                                                                  debug_node_kind(missing->node->kind),
                                                                  missing->missing)));
  }
  // Mono mode builds exactly one voice, whatever voice count was asked for.
  if (mode.mono) {
    bank.voices = std::make_unique<MonoVoice>(build_mono_voice(
        new_modular_voice(program, 0, bank.node_values, bank.node_rate, bank.output_rate), *mode.mono));
    return bank;
  }
  const std::size_t n = plan.voice_count;
  std::vector<ModularVoice> voices;
  voices.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    voices.push_back(new_modular_voice(program, i, bank.node_values, bank.node_rate, bank.output_rate));
    // A program without its walk gets one compiled per voice, each the same
    // arrays: the voices share the first, so the lockstep render finds one.
    if (i > 0 && voices[i].program.walk && voices[0].program.walk) voices[i].program.walk = voices[0].program.walk;
  }
  bank.voices = build_voice_pool(std::move(voices), n);
  return bank;
}

// Sets one macro and brings the controls it drives up to date. Returns false and changes nothing
// when the position is past the program's macros or the value is outside 0..1.
bool set_voice_bank_macro(VoiceBank& bank, std::size_t position, const MappingValue& value) {
  const VoiceProgram& p = program_of(bank);
  const double v = value.widened();
  // Written as a negated range test so that NaN is refused too.
  if (position >= p.macros.size() || !(v >= 0.0 && v <= 1.0)) return false;
  // A binary64 value is narrowed when the bank stores binary32 macros; in the other cases the
  // value is stored as it came.
  const MappingValue stored =
      bank.macro_values.binary64 || !value.is_binary64() ? value : MappingValue::binary32(static_cast<float>(v));
  // The new value has to be stored before the loop, which resolves each control from the bank's
  // macro values.
  store_macro_mapping_value(bank.macro_values, position, stored);
  const MacroContext context = voice_macro_context(p);
  const std::vector<CompiledMacroRoute>& routes = p.macros[position].routes;
  for (std::size_t k = 0; k < routes.size(); ++k) {
    const CompiledMacroRoute& route = routes[k];
    // Routes are sorted by target: one update per parameter.
    if (k > 0 && routes[k - 1].node == route.node && routes[k - 1].slot == route.slot) continue;
    const MappingValue effective =
        resolve_effective_control(context, route.node, bank.macro_values, route.slot, bank.node_rate);
    // The matrix and the voices must change together: the matrix is the bank's record of control
    // values, while the voices hold their own base values for rendering.
    write_matrix_value(bank.node_values, route.node, route.slot, effective);
    if (auto* mono = std::get_if<Mono>(&bank.voices)) {
      set_voice_control_base((*mono)->voice, route.node, route.slot, effective);
      // A mono bank has no pool, and std::get for one would throw.
      continue;
    }
    for (ModularVoice& voice : std::get<Pool>(bank.voices).voices) {
      set_voice_control_base(voice, route.node, route.slot, effective);
    }
  }
  return true;
}

void note_on_voice_bank(VoiceBank& bank, std::uint8_t key, float cents, float velocity) {
  // A key without a mapped frequency cannot sound; the note is dropped
  // before it reaches a voice.
  if (!mapped(bank, key)) return;
  // Keys above 127 are key 127 in both play modes, so a note-off finds the
  // voice its note-on started.
  key = std::min<std::uint8_t>(key, 127);
  if (auto* mono = std::get_if<Mono>(&bank.voices)) {
    note_on_mono_voice(**mono, key, cents, velocity);
    return;
  }
  start_pool_voice(std::get<Pool>(bank.voices), key, cents, velocity);
}

// Needs no tuning test: a note-on for an unmapped key was dropped, so it started no voice that
// this would have to release.
void note_off_voice_bank(VoiceBank& bank, std::uint8_t key) {
  key = std::min<std::uint8_t>(key, 127);
  if (auto* mono = std::get_if<Mono>(&bank.voices)) {
    note_off_mono_voice(**mono, key);
    return;
  }
  release_pool_key(std::get<Pool>(bank.voices), key);
}

void set_voice_bank_sustain(VoiceBank& bank, bool down) {
  if (auto* mono = std::get_if<Mono>(&bank.voices)) {
    set_mono_sustain(**mono, down);
    return;
  }
  set_pool_sustain(std::get<Pool>(bank.voices), down);
}

// The voices are released here, while stop_all_voice_bank takes the separate stop path.
void release_all_voice_bank(VoiceBank& bank) {
  if (auto* mono = std::get_if<Mono>(&bank.voices)) {
    release_all_mono(**mono);
    return;
  }
  release_all_pool_voices(std::get<Pool>(bank.voices));
}

void stop_all_voice_bank(VoiceBank& bank) {
  if (auto* mono = std::get_if<Mono>(&bank.voices)) {
    stop_all_mono(**mono);
    return;
  }
  stop_all_pool_voices(std::get<Pool>(bank.voices));
}

void sync_voice_bank_transport(VoiceBank& bank, const InstrumentTransport& transport) {
  if (auto* mono = std::get_if<Mono>(&bank.voices)) {
    sync_mono_transport(**mono, transport);
    return;
  }
  // The pool has no transport step of its own, so each voice is synchronised in turn.
  for (ModularVoice& v : std::get<Pool>(bank.voices).voices) sync_voice_transport(v, transport);
}

// Renders one frame of each voice and adds it to frame.left and frame.right. These sums are not
// cleared here, so the caller must set their starting value. The first fault ends the frame and is
// returned with its voice index. By then the earlier voices have already rendered and been added,
// so undoing the frame needs state saved beforehand.
std::optional<BankFrameFault> render_voice_bank_staged_frame(VoiceBank& bank, StagedFrame& frame,
                                                             const CheckedNodeRoute& route) {
  // Cleared on each frame so that slots left over from a larger or earlier render do not look
  // active.
  frame.slot_active.fill(false);
  frame.work = RenderWork{};
  const auto one = [&](ModularVoice& v, std::size_t index) -> std::optional<BankFrameFault> {
    float l = 0.0f;
    float r = 0.0f;
    FrameRender result = render_modular_voice_frame(v, l, r, route);
    // Counted before the fault test, so the work of a failing voice is included in the totals.
    add_render_counters(frame.work, result.work);
    if (result.fault) return BankFrameFault{index, std::move(*result.fault)};
    if (result.rendered) {
      frame.left += l;
      frame.right += r;
    }
    // The index test keeps banks with more than kMaxBankVoices voices from writing past the slot
    // arrays; such voices are still heard in the sums.
    if (frame.record_slots && index < kMaxBankVoices) {
      frame.slot_active[index] = result.rendered;
      // A voice that did not render records zeros rather than whatever l and r hold.
      frame.slot_output[index] = {result.rendered ? l : 0.0f, result.rendered ? r : 0.0f};
    }
    return std::nullopt;
  };
  if (auto* mono = std::get_if<Mono>(&bank.voices)) return one((*mono)->voice, 0);
  Pool& pool = std::get<Pool>(bank.voices);
  for (std::size_t i = 0; i < pool.voices.size(); ++i) {
    if (auto fault = one(pool.voices[i], i)) return fault;
  }
  return std::nullopt;
}

// Renders a block through the lockstep path when the pool's voices allow it, and voice by voice
// otherwise. A mono bank has a path of its own.
void render_voice_bank(VoiceBank& bank, std::span<float> left, std::span<float> right) {
  if (auto* mono = std::get_if<Mono>(&bank.voices)) {
    render_mono_voice(**mono, left, right);
    return;
  }
  Pool& pool = std::get<Pool>(bank.voices);
  if (lockstep_voices(pool.voices)) {
    render_modular_voices_lockstep(pool.voices, left, right);
    return;
  }
  render_pool_voices(pool, left, right);
}

// Takes the voice-by-voice path even where render_voice_bank would choose lockstep, which allows
// the two to be compared.
void render_voice_bank_voice_by_voice(VoiceBank& bank, std::span<float> left, std::span<float> right) {
  if (auto* mono = std::get_if<Mono>(&bank.voices)) {
    render_mono_voice(**mono, left, right);
    return;
  }
  render_pool_voices(std::get<Pool>(bank.voices), left, right);
}

// Applies the same test as render_voice_bank, so the answer tells which path that call would take.
// It is false for a mono bank.
bool voice_bank_renders_in_lockstep(const VoiceBank& bank) {
  const Pool* pool = std::get_if<Pool>(&bank.voices);
  return pool != nullptr && lockstep_voices(pool->voices);
}

// A mono bank counts 1 or 0.
std::size_t count_sounding_voice_bank(const VoiceBank& bank) {
  if (const auto* mono = std::get_if<Mono>(&bank.voices)) return is_sounding((*mono)->voice) ? 1 : 0;
  return count_sounding_pool_voices(std::get<Pool>(bank.voices));
}

// Copies the playing state of source into twin, which must already have the same form, voice count
// and resources. A mismatch is a programming error and panics; compare_voice_bank_shape answers
// the same question without panicking.
void copy_voice_bank_checkpoint(VoiceBank& twin, const VoiceBank& source) {
  if (twin.voices.index() != source.voices.index()) base::panic("checkpoint bank modes must match");
  if (auto* mono = std::get_if<Mono>(&twin.voices)) {
    MonoVoice& d = **mono;
    const MonoVoice& s = *std::get<Mono>(source.voices);
    copy_voice_or_stop(d.voice, s.voice, "all voices admitted before copying any state");
    // The held notes, current note and sustain belong to the mono wrapper, not to its voice, so
    // they are copied separately.
    d.held = s.held;
    d.current = s.current;
    d.config = s.config;
    d.sustain = s.sustain;
    return;
  }
  Pool& d = std::get<Pool>(twin.voices);
  const Pool& s = std::get<Pool>(source.voices);
  if (d.voices.size() != s.voices.size()) base::panic("checkpoint voice counts must match");
  if (!pool_bookkeeping_fits(d) || !pool_bookkeeping_fits(s)) {
    base::panic("checkpoint bookkeeping must match the voice count");
  }
  // Checks all voices before the next loop writes the first one, so a mismatch cannot leave a twin
  // that mixes old and new voices.
  for (std::size_t i = 0; i < d.voices.size(); ++i) {
    if (!same_voice_resources(d.voices[i], s.voices[i])) base::panic("all voices admitted before copying any state");
  }
  for (std::size_t i = 0; i < d.voices.size(); ++i) {
    copy_voice_or_stop(d.voices[i], s.voices[i], "all voices admitted before copying any state");
  }
  // Copies into the arrays the twin already has. Their lengths were found equal above, so nothing
  // is resized.
  std::copy(s.keys.begin(), s.keys.end(), d.keys.begin());
  std::copy(s.start_order.begin(), s.start_order.end(), d.start_order.begin());
  std::copy(s.key_held.begin(), s.key_held.end(), d.key_held.begin());
  // The counter belongs with start_order: the copied start numbers would not fit the twin's old
  // count.
  d.start_counter = s.start_counter;
  d.sustain = s.sustain;
}

// True when a checkpoint copy between the two banks would pass its form, size and resource checks.
bool compare_voice_bank_shape(const VoiceBank& a, const VoiceBank& b) {
  if (a.voices.index() != b.voices.index()) return false;
  if (const auto* mono = std::get_if<Mono>(&a.voices)) {
    return same_voice_resources((*mono)->voice, std::get<Mono>(b.voices)->voice);
  }
  const Pool& pa = std::get<Pool>(a.voices);
  const Pool& pb = std::get<Pool>(b.voices);
  if (pa.voices.size() != pb.voices.size() || !pool_bookkeeping_fits(pa) || !pool_bookkeeping_fits(pb)) return false;
  for (std::size_t i = 0; i < pa.voices.size(); ++i) {
    if (!same_voice_resources(pa.voices[i], pb.voices[i])) return false;
  }
  return true;
}

// Saves the live bank into its twin before a frame, copying full state just for sounding voices to
// keep the cost low. The marks record which voices were saved and must be passed unchanged to
// restore_voice_bank_frame. Pool bookkeeping such as keys and start order is not saved here.
void capture_voice_bank_frame(const VoiceBank& live, VoiceBank& twin, SoundingMarks& marks, bool twin_clock) {
  check_frame_twins(live, twin);
  const auto save = [&](const ModularVoice& l, ModularVoice& t, std::size_t i) {
    marks[i] = is_sounding(l);
    if (marks[i]) {
      copy_voice_or_stop(t, l, "private frame twins retain exact resources");
    } else if (twin_clock) {
      copy_voice_transport(t, l);
    }
  };
  if (live.monophonic()) {
    save(std::get<Mono>(live.voices)->voice, std::get<Mono>(twin.voices)->voice, 0);
    return;
  }
  const Pool& l = std::get<Pool>(live.voices);
  Pool& t = std::get<Pool>(twin.voices);
  // At most kMaxBankVoices voices are saved, one mark for each; restoring applies the same limit.
  for (std::size_t i = 0; i < std::min(l.voices.size(), kMaxBankVoices); ++i) save(l.voices[i], t.voices[i], i);
}

// Undoes a frame by copying the twin back into the live bank. It needs the marks and the
// twin_clock value used for the capture.
void restore_voice_bank_frame(VoiceBank& live, const VoiceBank& twin, const SoundingMarks& marks, bool twin_clock) {
  check_frame_twins(live, twin);
  const auto load = [&](ModularVoice& l, const ModularVoice& t, std::size_t i) {
    // The marks decide, not whether the voice sounds now: a voice that fell silent during the
    // frame must still come back. An unmarked voice may have old state in the twin, so its full
    // state is left alone.
    if (marks[i]) {
      copy_voice_or_stop(l, t, "private frame twins retain exact resources");
    } else if (twin_clock) {
      copy_voice_transport(l, t);
    }
  };
  if (live.monophonic()) {
    load(std::get<Mono>(live.voices)->voice, std::get<Mono>(twin.voices)->voice, 0);
    return;
  }
  Pool& l = std::get<Pool>(live.voices);
  const Pool& t = std::get<Pool>(twin.voices);
  for (std::size_t i = 0; i < std::min(l.voices.size(), kMaxBankVoices); ++i) load(l.voices[i], t.voices[i], i);
}

}  // namespace velloran::synth
