/*
 * Passes notes, sustain and stops to an instrument's voice bank and renders its audio in one of
 * two ways. The plain way renders straight from the bank and then moves the transport on. Checked
 * rendering needs staged storage made beforehand, moves the transport itself and can end a block
 * early with a fault.
 */
#include <algorithm>
#include <utility>

#include "synth-core/synth/modular/host/instrument/modular_instrument.hpp"
#include "synth-core/synth/voice/mono/mono_voice.hpp"

namespace velloran::synth {

void note_on_modular_instrument(ModularInstrument& in, std::uint8_t key, float pitch_offset_cents, float velocity) {
  // Note off clamps in the same way, so a key of 200 starts and releases as 127.
  const std::uint8_t k = std::min<std::uint8_t>(key, 127);
  // Any velocity below 0.5 / 127 is a release.
  if (velocity_step(velocity) == 0) {
    note_off_voice_bank(in.voice_bank, k);
    return;
  }
  // The bank drops an unmapped key; the voice clamps the velocity itself.
  note_on_voice_bank(in.voice_bank, k, pitch_offset_cents, velocity);
}

void note_off_modular_instrument(ModularInstrument& in, std::uint8_t key) {
  note_off_voice_bank(in.voice_bank, std::min<std::uint8_t>(key, 127));
}

void set_modular_instrument_sustain(ModularInstrument& in, bool down) { set_voice_bank_sustain(in.voice_bank, down); }

void release_all_modular_instrument(ModularInstrument& in) { release_all_voice_bank(in.voice_bank); }

void stop_all_modular_instrument(ModularInstrument& in) { stop_all_voice_bank(in.voice_bank); }

std::optional<InstrumentBlockFault> render_modular_instrument(ModularInstrument& in, std::span<float> left,
                                                              std::span<float> right) {
  const std::size_t n = std::min(left.size(), right.size());
  if (in.checked_rendering) {
    if (!in.staged) base::panic("cold staged storage");
    StagedInstrument staged{in.voice_bank, in.transport, *in.staged, in.musical_clock, in.route};
    StagedBlockResult result = render_staged_block(staged, left.first(n), right.first(n));
    if (!result.fault) return std::nullopt;
    // The fault stays with the instrument as well: the audio thread cannot
    // report it, whoever plays the instrument reads it afterwards.
    in.failed_blocks += 1;
    InstrumentBlockFault fault{result.committed, std::move(*result.fault)};
    in.last_fault = fault;
    return fault;
  }
  // Synced before rendering and advanced after it, so the bank sees the position of the block's
  // first frame.
  if (in.musical_clock) sync_voice_bank_transport(in.voice_bank, in.transport);
  render_voice_bank(in.voice_bank, left.first(n), right.first(n));
  advance_instrument_transport(in.transport, n);
  return std::nullopt;
}

// Adds the beats since the frame count last restarted to the stored position. At 120 bpm and 48000
// Hz, frame 24000 adds one beat.
double modular_instrument_beats(const ModularInstrument& in) {
  const InstrumentTransport& t = in.transport;
  return t.beat_position + static_cast<double>(t.frame) * t.tempo_bpm / (60.0 * t.sample_rate);
}

}  // namespace velloran::synth
