/*
 * Renders one sample of an oscillator whose four waveforms come from a single sync core, so they
 * share phase, frequency and sync events. process_multi_wave_node turns two inputs into edges,
 * chooses the sync mode, reads the frame's laws and both frequencies, and hands them to
 * render_multi_wave_sample. Phases restart at c[10] and c[5], both on a reset edge and from
 * restart_multi_wave_on_note. The note restart also raises sync_suppressed, which the following
 * process call consumes.
 */
#include "synth-core/synth/modular/nodes/multi_wave_node.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "base/result.hpp"
#include "synth-core/synth/modular/nodes/sync_integration.hpp"
#include "synth-core/synth/modular/runtime/precise_phase.hpp"

namespace velloran::synth {
namespace {

// Shape codes of the four outputs, one per byte: sine, saw, pulse, triangle.
constexpr std::uint32_t kFourShapes = 0x03020100u;

}  // namespace

void reset_multi_wave_phases(SyncFilterState& core, double leading, double following) {
  reset_sync_phases(core, leading, following);
}

// The law is stepped first because both branches read the sample it returns: the source-filter
// branch filters each wave through its own history, while the kernel branch evaluates the four
// held kernels in one call.
MultiWaveSample render_multi_wave_sample(SyncFilterState& core, MultiWaveFilterHistory& history,
                                         const SyncFrameLaws& laws, const SyncSource& source, double clock_frequency,
                                         double audible_frequency) {
  const SyncLawSample law = step_sync_law_sample(core, laws, source, clock_frequency, audible_frequency);
  MultiWaveSample out;
  if (auto* filter = std::get_if<SyncSourceFilterLaw>(&core.law)) {
    // Asked once per sample, outside the loop: the four histories belong to one filter law and
    // must agree on whether they are primed.
    const bool primed = continue_source_filter(core, *filter);
    for (std::uint32_t i = 0; i < 4; ++i) out.waves[i] = filter_sync_wave(history[i], primed, i, law);
  } else {
    auto& kernel = std::get<SyncKernelLaw>(core.law);
    previous_sync_interval(core, kernel);
    out.waves = evaluate_four_held_wave_kernels(kFourShapes, kernel, {law.width, law.offset}, law.current);
  }
  static_cast<SyncEvents&>(out) = law;
  out.audible_phase = law.following_phase_after_event;
  out.clock_phase = law.leading_phase;
  return out;
}

MultiWaveNodeState new_multi_wave_node(std::span<const float> c, bool external_wired, bool source_filter,
                                       float sample_rate) {
  if (c.size() < kMultiWaveControls) base::panic("multi-wave controls cover the catalogue");
  MultiWaveNodeState s;
  // The waveform of the shared state is unused: all four are rendered.
  s.core = new_sync_filter_state(sample_rate, Waveform::Sine, source_filter, c[10], c[5]);
  s.external_wired = external_wired;
  return s;
}

void process_multi_wave_node(MultiWaveNodeState& s, std::span<const float> in, std::span<const float> c,
                             std::span<float> out) {
  if (in.size() < kMultiWaveInputs || c.size() < kMultiWaveControls || out.size() < kMultiWaveOutputs) {
    base::panic("multi-wave spans cover its ports");
  }
  bool edge = false;
  const float x = in[8];
  // A rise is reported for one sample: 0.2, 0.7, 0.9, 0.3, 0.6 gives edges at 0.7 and 0.6. An
  // unwired or non-finite input counts as low, so a later high value is a new edge.
  if (!s.external_wired || !std::isfinite(x)) {
    s.external_high = false;
  } else if (!s.external_high) {
    if (x >= 0.5f) s.external_high = edge = true;
  } else if (x < 0.5f) {
    s.external_high = false;
  }

  // Free stays in force on a sample that restarts the phases and on the first one after a note
  // restart; otherwise c[11] decides.
  SyncMode mode = SyncMode::Free;
  const float r = in[11];
  bool restarted = false;
  if (!std::isfinite(r)) {
    s.reset_high = false;
  } else if (s.reset_high) {
    if (r < 0.5f) s.reset_high = false;
  } else if (r >= 0.5f) {
    s.reset_high = true;
    s.sync_suppressed = false;
    reset_multi_wave_phases(s.core, c[10], c[5]);
    restarted = true;
  }
  if (!restarted) {
    if (s.sync_suppressed) {
      s.sync_suppressed = false;
    } else {
      mode = resolve_sync_mode(c[11]);
    }
  }

  const SyncFrameLaws laws = read_sync_frame_laws(in, c, mode);
  const float audible = resolve_oscillator_frequency(s.tuning, in.first(3), c.first(3));
  const float clock = in[0] * c[7] * second_phase_factor(s.clock_semitone_bits, s.clock_factor, in, c) + in[5];
  const MultiWaveSample w = render_multi_wave_sample(
      s.core, s.filter_history, laws, sync_source_of(edge, s.external_wired, in[9]), clock, audible);
  for (std::size_t i = 0; i < 4; ++i) out[i] = static_cast<float>(w.waves[i]) * c[3];
  out[4] = static_cast<float>(w.clock_phase);
  out[5] = static_cast<float>(w.audible_phase);
  write_sync_event_outputs(out.subspan(6), w);
}

bool restart_multi_wave_on_note(MultiWaveNodeState& s, std::span<const float> c) {
  // Written as a negated >= so that a NaN control also declines the restart.
  if (c.size() < kMultiWaveControls || !(c[6] >= 0.5f)) return false;
  reset_multi_wave_phases(s.core, c[10], c[5]);
  // With both latches low, an input still held high counts as a fresh edge on the next sample.
  s.external_high = false;
  s.reset_high = false;
  s.sync_suppressed = true;
  return true;
}

void copy_multi_wave_state(MultiWaveNodeState& d, const MultiWaveNodeState& s) {
  restore_sync_filter_checkpoint(d.core, s.core);
  d.filter_history = s.filter_history;
  d.tuning = s.tuning;
  d.clock_semitone_bits = s.clock_semitone_bits;
  d.clock_factor = s.clock_factor;
  d.external_wired = s.external_wired;
  d.external_high = s.external_high;
  d.reset_high = s.reset_high;
  d.sync_suppressed = s.sync_suppressed;
}

}  // namespace velloran::synth
