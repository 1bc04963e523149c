/*
 * Copies the state of one voice into another that was built from the same program at the same
 * rates. The layouts are compared before the first write, so a mismatch leaves the destination
 * untouched. copy_checkpoint_state returns true when it refuses and false when it has copied,
 * while copy_voice_transport moves the transport alone and checks nothing.
 */
#include "synth-core/synth/modular/runtime/voice_checkpoint.hpp"

#include <algorithm>

#include "base/float_bits.hpp"

namespace velloran::synth {
namespace {

// Tests what the copy relies on: equal array lengths, the same alternative held in each variant,
// optional parts present in both voices or in neither, and the same step for each node.
bool same_layout(const ModularVoice& a, const ModularVoice& b) {
  if (!same_voice_resources(a, b)) return false;
  if (a.node_runtimes.size() != b.node_runtimes.size() || a.signals.size() != b.signals.size() ||
      a.inputs.size() != b.inputs.size() || a.output_return.form.index() != b.output_return.form.index() ||
      a.envelope.form.index() != b.envelope.form.index() || (a.glide == nullptr) != (b.glide == nullptr) ||
      a.history.has_value() != b.history.has_value() || (a.wide_carrier == nullptr) != (b.wide_carrier == nullptr)) {
    return false;
  }
  if (a.history && a.history->values.size() != b.history->values.size()) return false;
  for (std::size_t i = 0; i < a.node_runtimes.size(); ++i) {
    if (a.node_runtimes[i].step != b.node_runtimes[i].step) return false;
  }
  return true;
}

}  // namespace

bool same_voice_resources(const ModularVoice& a, const ModularVoice& b) {
  // The node arrays are compared by address, so two programs with equal contents but separate
  // storage do not match.
  return a.program.owner == b.program.owner && a.program.nodes.data() == b.program.nodes.data() &&
         base::same_bits(a.output_rate, b.output_rate) && base::same_bits(a.node_rate, b.node_rate);
}

bool copy_checkpoint_state(ModularVoice& d, const ModularVoice& s) {
  if (!same_layout(d, s)) return true;
  d.note_generation = s.note_generation;
  d.note_generation_valid = s.note_generation_valid;
  copy_graph_return_state(d.output_return, s.output_return);
  d.transport = s.transport;
  copy_envelope_law(d.envelope, s.envelope);
  for (std::size_t i = 0; i < d.node_runtimes.size(); ++i) copy_node_runtime(d.node_runtimes[i], s.node_runtimes[i]);
  // std::copy does not grow the destination; the lengths were found equal in same_layout.
  std::copy(s.signals.begin(), s.signals.end(), d.signals.begin());
  std::copy(s.inputs.begin(), s.inputs.end(), d.inputs.begin());
  // Testing d alone is enough here and for the carrier and the glide, because same_layout has
  // shown that s holds the same parts.
  if (d.history) copy_signal_history(*d.history, *s.history);
  if (d.wide_carrier) copy_wide_carrier(*d.wide_carrier, *s.wide_carrier);
  d.performance = s.performance;
  d.last_note_bits = s.last_note_bits;
  d.last_frequency = s.last_frequency;
  // Copies what the glide holds and not the pointer, so the two voices keep separate objects.
  if (d.glide) *d.glide = *s.glide;
  d.pitch_cache = s.pitch_cache;
  d.transposition = s.transposition;
  d.transposition_smoother = s.transposition_smoother;
  d.key_frequency = s.key_frequency;
  d.bend_semitones = s.bend_semitones;
  d.settings = s.settings;
  d.velocity_amount = s.velocity_amount;
  d.gain = s.gain;
  d.gain_smoother = s.gain_smoother;
  d.velocity_amount_smoother = s.velocity_amount_smoother;
  d.note = s.note;
  d.velocity = s.velocity;
  d.fade_gain = s.fade_gain;
  d.fade_coefficient = s.fade_coefficient;
  d.has_musical_clock = s.has_musical_clock;
  d.transposition_active = s.transposition_active;
  d.gate = s.gate;
  d.killed = s.killed;
  return false;
}

void copy_voice_transport(ModularVoice& d, const ModularVoice& s) { d.transport = s.transport; }

}  // namespace velloran::synth
