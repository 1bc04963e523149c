#include "synth-core/synth/modular/nodes/multi_wave_node.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "base/result.hpp"
#include "synth-core/synth/modular/nodes/sync_integration.hpp"
#include "synth-core/synth/modular/runtime/precise_phase.hpp"

namespace velloran::synth {
namespace {

constexpr double kTwoPi = 6.283185307179586;
// Shape codes of the four outputs, one per byte: sine, saw, pulse, triangle.
constexpr std::uint32_t kFourShapes = 0x03020100u;

float node_rate(float rate) { return std::isfinite(rate) ? std::clamp(rate, 8000.0f, 1536000.0f) : 48000.0f; }

}  // namespace

void reset_multi_wave_phases(SyncFilterState& core, double leading, double following) {
  reset_sync_phases(core, leading, following);
}

MultiWaveSample render_multi_wave_sample(SyncFilterState& core, MultiWaveFilterHistory& history,
                                         const SyncFrameLaws& laws, const SyncSource& source, double clock_frequency,
                                         double audible_frequency) {
  SyncEvent event;
  event.leading_frequency = clock_frequency;
  event.following_frequency = audible_frequency;
  if (source.kind == SyncSource::Kind::None) {
    event.kind = std::uint8_t{0};
  } else if (source.kind == SyncSource::Kind::External) {
    event.kind = std::uint8_t{1};
    event.time = source.fraction;
  }
  const SyncStep step = step_sync_phase_law(core.phases, {laws.sync_target, laws.sync_strength, laws.mode}, event);
  const double width = std::isfinite(laws.pulse_width) ? std::clamp(laws.pulse_width, 0.05, 0.95) : 0.5;
  const double offset = wrap_unit_phase(laws.read_offset);

  SyncSegmentRecord current;
  current.point = false;
  current.current_phase = step.segments[0].phase;
  current.pulse_width = width;
  current.phase_offset = offset;
  current.segments = step.segments;
  current.count = step.count;

  MultiWaveSample out;
  if (auto* filter = std::get_if<SyncSourceFilterLaw>(&core.law)) {
    const bool was_primed = filter->primed != 0 && core.pending == 0;
    core.pending = 0;
    const double u0 = wrap_unit_phase(current.current_phase + offset);
    for (std::uint32_t i = 0; i < 4; ++i) {
      bool primed = was_primed;
      out.waves[i] = step_source_filter(history[i], primed, evaluate_wave_shape(i, u0, width),
                                        evaluate_sync_wave(i, current, width, offset));
    }
    filter->primed = 1;
  } else {
    auto& kernel = std::get<SyncKernelLaw>(core.law);
    if (core.pending != 0) {
      kernel.previous = SyncSegmentRecord{};
      core.pending = 0;
    }
    out.waves = evaluate_four_wave_kernels(kFourShapes, kernel.previous, {width, offset}, current);
    kernel.previous = current;
  }

  const bool synced = step.count == 2 && step.trigger_time.has_value();
  const double regular = precise_phase_fraction(core.phases.following);
  out.audible_phase = synced && *step.trigger_time == 0.0 ? step.segments[1].phase : regular;
  out.clock_phase = precise_phase_fraction(core.phases.leading);
  out.cycle = step.leading.wrapped;
  out.cycle_fraction = out.cycle ? step.leading.wrap_time : 0.0;
  out.sync = synced;
  out.sync_fraction = synced ? *step.trigger_time : 0.0;
  out.polarity = step.direction_after < 0 ? -1.0 : 1.0;
  return out;
}

MultiWaveNodeState new_multi_wave_node(std::span<const float> c, bool external_wired, bool source_filter,
                                       float sample_rate) {
  if (c.size() < kMultiWaveControls) base::panic("multi-wave controls cover the catalogue");
  MultiWaveNodeState s;
  s.core.phases = new_sync_state(node_rate(sample_rate), 0.0, 0.0);
  if (source_filter) s.core.law = SyncSourceFilterLaw{};
  reset_multi_wave_phases(s.core, c[10], c[5]);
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
  if (!s.external_wired || !std::isfinite(x)) {
    s.external_high = false;
  } else if (!s.external_high) {
    if (x >= 0.5f) s.external_high = edge = true;
  } else if (x < 0.5f) {
    s.external_high = false;
  }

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

  SyncFrameLaws laws;
  laws.pulse_width = static_cast<double>(c[4]) + static_cast<double>(in[3]);
  laws.read_offset = static_cast<double>(c[14]) * static_cast<double>(in[10]) / kTwoPi;
  laws.sync_target = static_cast<double>(c[12]) + static_cast<double>(in[6]);
  laws.sync_strength = static_cast<double>(c[13]) + static_cast<double>(in[7]);
  laws.mode = mode;

  const float audible = resolve_oscillator_frequency(s.tuning, in.first(3), c.first(3));
  const float semitones = std::clamp(c[9] / 100.0f + c[8] + in[4], -192.0f, 192.0f);
  if (std::bit_cast<std::uint32_t>(semitones) != s.clock_semitone_bits) {
    s.clock_semitone_bits = std::bit_cast<std::uint32_t>(semitones);
    s.clock_factor = std::exp2(semitones / 12.0f);
  }
  const float clock = in[0] * c[7] * s.clock_factor + in[5];

  SyncSource source;
  if (edge) {
    source = {SyncSource::Kind::External, static_cast<double>(in[9])};
  } else if (s.external_wired) {
    source.kind = SyncSource::Kind::None;
  }
  const MultiWaveSample w = render_multi_wave_sample(s.core, s.filter_history, laws, source, clock, audible);
  for (std::size_t i = 0; i < 4; ++i) out[i] = static_cast<float>(w.waves[i]) * c[3];
  out[4] = static_cast<float>(w.clock_phase);
  out[5] = static_cast<float>(w.audible_phase);
  out[6] = w.cycle ? 1.0f : 0.0f;
  out[7] = static_cast<float>(w.cycle_fraction);
  out[8] = w.sync ? 1.0f : 0.0f;
  out[9] = static_cast<float>(w.sync_fraction);
  out[10] = static_cast<float>(w.polarity);
}

bool restart_multi_wave_on_note(MultiWaveNodeState& s, std::span<const float> c) {
  if (c.size() < kMultiWaveControls || !(c[6] >= 0.5f)) return false;
  reset_multi_wave_phases(s.core, c[10], c[5]);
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
