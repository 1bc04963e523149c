#pragma once

// The voices of a modular instrument: a polyphonic pool of modular voices or
// one monophonic voice, as the patch's play mode says, built from the
// instrument's macro values and node value matrix, which the bank keeps.
// Beyond them the bank adds only the mode dispatch, the key checks of note
// events and the mode checks of the checkpoint copies.

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <variant>

#include "base/result.hpp"
#include "synth-core/synth/modular/compile/node_storage_plan.hpp"
#include "synth-core/synth/modular/nodes/control_laws.hpp"
#include "synth-core/synth/modular/patch/synth_error.hpp"
#include "synth-core/synth/modular/runtime/instrument_storage_plan.hpp"
#include "synth-core/synth/modular/runtime/modular_voice.hpp"
#include "synth-core/synth/voice/mono/mono_voice.hpp"
#include "synth-core/synth/voice/pool/voice_pool.hpp"

namespace velloran::synth {

template <>
struct PoolVoiceTraits<ModularVoice> {
  static bool sounding(const ModularVoice& v) { return is_sounding(v); }
  static bool released(const ModularVoice& v) { return is_sounding(v) && (!v.gate || v.killed); }
  static void start(ModularVoice& v, std::uint8_t key, float cents, float velocity) {
    start_pool_modular_voice(v, key, cents, velocity);
  }
  static void release(ModularVoice& v) { release_modular_voice(v); }
  static void force_stop(ModularVoice& v) { fade_out_modular_voice(v); }
  static void render(ModularVoice& v, std::span<float> left, std::span<float> right) {
    render_modular_voice_block(v, left, right);
  }
};

inline constexpr std::size_t kMaxBankVoices = 64;

struct VoiceBank {
  std::variant<VoicePool<ModularVoice>, std::unique_ptr<MonoVoice>> voices;
  // The instrument's macro values, in the Program's mapping precision, and
  // the node value matrix they give: one list per compiled node, each of
  // exactly the size the storage plan gives it.
  MacroValueStore macro_values;
  NodeValueMatrix node_values;
  // The effective output rate and the node rate (that rate times the
  // Program's quality factor) every voice was built with.
  float output_rate = 48000.0f;
  float node_rate = 48000.0f;

  bool monophonic() const { return voices.index() == 1; }
};

struct VoiceBankContext {
  VoiceProgram program;
  // The rate the instrument was asked for. The bank runs its voices at the
  // effective rate (48000 when not finite, else clamped to 8000..=384000 and
  // rounded) and their nodes at that rate times the Program's quality
  // factor, as the storage plan does.
  float output_rate = 48000.0f;
  // Built for the staged block render, which renders checked sources frame
  // by frame and receives their faults as values.
  bool staged = false;
  // The instrument's macro values; none: every macro at its initial value.
  std::optional<MacroValueStore> macro_values = std::nullopt;
  // The instrument's storage plan; none: the bank plans it. A given plan
  // must be the Program's at this rate and voice count.
  std::optional<InstrumentStoragePlan> storage_plan = std::nullopt;
};

// A Program with checked (moment) sources, on binary32 or binary64
// signals, is refused unless the bank is built for the staged render.
// Every voice starts from the bank's node value matrix. Unless the
// context's program carries node resources, the bank builds them from the
// Program's effective controls and every voice shares them.
base::Result<VoiceBank, SynthError> build_voice_bank(const PlayMode& mode, std::size_t voice_count,
                                                     const VoiceBankContext& context);

// Sets the macro at `position` (its index in the Program's macro list) and
// moves every parameter its routes reach, in the value matrix and in every
// voice: a sounding voice glides to the new value at the parameter's
// smoothing time, an idle one starts its next note there. A binary64 value
// offered to binary32 slots is rounded. False, with nothing changed, when
// the Program has no macro there or the value is not within 0..=1.
// Allocates nothing.
bool set_voice_bank_macro(VoiceBank& bank, std::size_t position, const MappingValue& value);

// Notes whose key has no mapped frequency are ignored.
void note_on_voice_bank(VoiceBank& bank, std::uint8_t key, float cents, float velocity);
void note_off_voice_bank(VoiceBank& bank, std::uint8_t key);
void set_voice_bank_sustain(VoiceBank& bank, bool down);
void release_all_voice_bank(VoiceBank& bank);
void stop_all_voice_bank(VoiceBank& bank);
void sync_voice_bank_transport(VoiceBank& bank, const InstrumentTransport& transport);
// A polyphonic bank of binary32 voices without history renders its
// sounding voices in lockstep; every other bank voice by voice.
void render_voice_bank(VoiceBank& bank, std::span<float> left, std::span<float> right);
// The same frames each voice alone: the reference the lockstep render keeps
// to, bit for bit.
void render_voice_bank_voice_by_voice(VoiceBank& bank, std::span<float> left, std::span<float> right);
// Whether render_voice_bank takes the lockstep render for this bank.
bool voice_bank_renders_in_lockstep(const VoiceBank& bank);
std::size_t count_sounding_voice_bank(const VoiceBank& bank);

// One frame of the staged render: every sounding voice's frame is mixed in
// and, with slot recording, kept in its slot by voice index.
struct StagedFrame {
  float left = 0.0f;
  float right = 0.0f;
  bool record_slots = false;
  std::array<std::array<float, 2>, kMaxBankVoices> slot_output{};
  std::array<bool, kMaxBankVoices> slot_active{};
  // The frame's work: what the checked sources of every voice did, the
  // failing voice's counters up to its fault included.
  RenderWork work;
};

// A voice's frame fault, with the voice's index in the bank.
struct BankFrameFault {
  std::size_t voice = 0;
  NodeStepFault fault;
  friend bool operator==(const BankFrameFault&, const BankFrameFault&) = default;
};

// Every pool voice in index order, or the single voice; the first fault
// stops the frame (later voices are not rendered). The frame's work starts
// from zero; the mix adds to what `frame` holds.
std::optional<BankFrameFault> render_voice_bank_staged_frame(VoiceBank& bank, StagedFrame& frame,
                                                             const CheckedNodeRoute& route = {});

// Checkpoints between an instrument's bank and its twin.
void copy_voice_bank_checkpoint(VoiceBank& twin, const VoiceBank& source);
// False when the modes differ, never a stop.
bool compare_voice_bank_shape(const VoiceBank& a, const VoiceBank& b);
using SoundingMarks = std::array<bool, kMaxBankVoices>;
void capture_voice_bank_frame(const VoiceBank& live, VoiceBank& twin, SoundingMarks& marks, bool twin_clock);
void restore_voice_bank_frame(VoiceBank& live, const VoiceBank& twin, const SoundingMarks& marks, bool twin_clock);

}  // namespace velloran::synth
