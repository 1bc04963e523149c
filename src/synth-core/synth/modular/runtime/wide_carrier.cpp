/*
 * Builds, resets and copies the double-precision arrays, optional history and pitch state that a
 * voice uses when its program is wide. create_wide_carrier fixes the array lengths and whether a
 * history exists; the other functions work within that shape, and a copy between carriers of
 * different shapes panics.
 */
#include "synth-core/synth/modular/runtime/wide_carrier.hpp"

#include <algorithm>

#include "base/result.hpp"
#include "synth-core/synth/modular/runtime/modular_voice.hpp"

namespace velloran::synth {
namespace {

template <class T>
void copy_equal(std::vector<T>& d, const std::vector<T>& s) {
  // std::copy writes as many elements as s has, so a shorter d would be overrun.
  if (d.size() != s.size()) base::panic("wide carrier twins hold equal arrays");
  std::copy(s.begin(), s.end(), d.begin());
}

// Rests the pitch at 440 Hz, note 69. With a glide, the follower goes back to its start value and
// the glide counts as settled with no previous note.
void rest_pitch(VoicePitch& p) {
  p.base_frequency = 440.0;
  p.offset = 0.0;
  p.note_pitch = 69.0;
  p.cache = PitchFrequencyCache{};
  if (PitchGlide* g = p.pitch_glide.get()) {
    g->follower.value = static_cast<double>(g->follower.start_value);
    g->follower.compensation = 0.0;
    g->follower.gated = false;
    g->glide_base = 440.0;
    g->glide_position = 0.0;
    g->glide_distance = 0.0;
    g->overlap = false;
    g->has_previous = false;
    g->settled = true;
  }
}

}  // namespace

WideCarrier create_wide_carrier(const VoiceProgram& program, const WideCarrierShape& shape, float sample_rate) {
  if (!program.wide) base::panic("compiled wide carrier domain");
  if (shape.signals != program.signal_count || shape.inputs != program.input_count) {
    base::panic("assertion failed: the wide carrier's counts equal the program's");
  }
  WideCarrier c;
  c.signals.assign(shape.signals, 0.0);
  c.inputs.assign(shape.inputs, 0.0);
  c.narrow_inputs.assign(shape.inputs, 0.0f);
  c.narrow_outputs.assign(shape.narrow_outputs, 0.0f);
  if (shape.history_values != 0) {
    if (program.timing == nullptr) base::panic("wide timing plan");
    c.history = create_signal_history<double>(*program.timing, shape.history_values, shape.history_ring_length);
  }
  c.pitch = new_voice_pitch(program.mono ? &*program.mono : nullptr, sample_rate);
  return c;
}

void reset_wide_carrier(WideCarrier& c) {
  // The inputs and the narrow arrays keep their old contents, so nothing may rely on them being
  // zero after a reset.
  std::fill(c.signals.begin(), c.signals.end(), 0.0);
  if (c.history) clear_signal_history(*c.history);
  rest_pitch(c.pitch);
}

void copy_wide_carrier(WideCarrier& d, const WideCarrier& s) {
  copy_equal(d.signals, s.signals);
  copy_equal(d.inputs, s.inputs);
  copy_equal(d.narrow_inputs, s.narrow_inputs);
  copy_equal(d.narrow_outputs, s.narrow_outputs);
  if (d.history.has_value() != s.history.has_value()) base::panic("compiled signal domain binds transport");
  if (d.history) copy_signal_history(*d.history, *s.history);
  if ((d.pitch.pitch_glide == nullptr) != (s.pitch.pitch_glide == nullptr)) {
    base::panic("one pitch topology owns the cold checkpoint shape");
  }
  d.pitch.base_frequency = s.pitch.base_frequency;
  d.pitch.offset = s.pitch.offset;
  d.pitch.note_pitch = s.pitch.note_pitch;
  d.pitch.cache = s.pitch.cache;
  // Copies into the glide that d already owns; the check above has shown that both exist or
  // neither does.
  if (d.pitch.pitch_glide) *d.pitch.pitch_glide = *s.pitch.pitch_glide;
}

}  // namespace velloran::synth
