#pragma once

// A compiled Program made playable: its voice bank (a pool of modular
// voices or one monophonic voice), a musical transport counting 120 beats
// per minute from the build (the bank holds the macro values) and, for a Program with
// checked sources, the staged storage with its cold twin. Built on the
// preparation thread; notes, render and stop run on the audio thread and
// allocate nothing, take no lock and log nothing.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "base/result.hpp"
#include "synth-core/synth/modular/compile/program.hpp"
#include "synth-core/synth/modular/host/staging/block_render.hpp"
#include "synth-core/synth/modular/nodes/control_laws.hpp"
#include "synth-core/synth/modular/patch/synth_error.hpp"
#include "synth-core/synth/voice/allocation/voice_bank.hpp"

namespace velloran::synth {

// A staged frame that failed, at its position in the rendered block: the
// frames before it were added, the voices are as they were after the frame
// before it, and nothing from `frame` on was added.
struct InstrumentBlockFault {
  std::size_t frame = 0;
  InstrumentRenderFault fault;
  friend bool operator==(const InstrumentBlockFault&, const InstrumentBlockFault&) = default;
};

struct ModularInstrument {
  SharedProgram program;
  InstrumentTransport transport;
  // Holds the macro values and the value matrix the voices start from.
  VoiceBank voice_bank;
  // The rate handed to the builder, unclamped, and the one the instrument
  // runs at; the voices run at `oversampling` times the latter.
  float requested_rate = 48000.0f;
  float sample_rate = 48000.0f;
  std::size_t oversampling = 1;
  // Some node is a musical clock: the voices take the transport every block
  // (every frame when staged).
  bool musical_clock = false;
  // Some node is rendered by checked graph rendering: blocks go through the
  // staged render, which `staged` holds.
  bool checked_rendering = false;
  std::unique_ptr<StagedRender> staged;
  // How the checked render runs each node; tests put a faulting renderer here.
  CheckedNodeRoute route{};
  // Staged blocks that ended at a failing frame, and the last such fault,
  // kept for whoever plays the instrument to report off the audio thread.
  std::uint64_t failed_blocks = 0;
  std::optional<InstrumentBlockFault> last_fault;
};

// The voice count is clamped to 1..=64 (a monophonic Program has one voice);
// the rate is 48000 when not finite, else clamped to 8000..=384000 and
// rounded to a whole number. Refusals of the voice bank (a node this engine
// has no render step for, node resources past their limits, a checked
// source without its prepared tables) come back as values.
base::Result<ModularInstrument, SynthError> build_modular_instrument(const SharedProgram& program,
                                                                     std::size_t voice_count, float sample_rate);

// Velocity in 0..1 is stepped to 0..127 (non-finite as 0, rounded half away
// from zero): step 0 releases the key, any other step starts a note with the
// velocity as received. Keys above 127 count as 127; an unmapped key starts
// nothing.
void note_on_modular_instrument(ModularInstrument& instrument, std::uint8_t key, float pitch_offset_cents,
                                float velocity);
void note_off_modular_instrument(ModularInstrument& instrument, std::uint8_t key);
void set_modular_instrument_sustain(ModularInstrument& instrument, bool down);
// Sets the macro at `position` (its index in the Program's macro list) on the
// bank and its cold twin; false, with nothing changed, for no macro there or
// a value outside 0..=1. Allocates nothing.
bool set_modular_instrument_macro(ModularInstrument& instrument, std::size_t position, const MappingValue& value);
void release_all_modular_instrument(ModularInstrument& instrument);
void stop_all_modular_instrument(ModularInstrument& instrument);

// Adds min(len left, len right) frames into the slices (never clears them)
// and moves the transport by them. A staged block that fails at a frame
// stops there: the fault is returned, counted in `failed_blocks` and kept
// as `last_fault`, and the transport has moved by the frames added.
std::optional<InstrumentBlockFault> render_modular_instrument(ModularInstrument& instrument, std::span<float> left,
                                                              std::span<float> right);

// The instrument's musical position: beats + frames x tempo / (60 x rate).
double modular_instrument_beats(const ModularInstrument& instrument);

}  // namespace velloran::synth
