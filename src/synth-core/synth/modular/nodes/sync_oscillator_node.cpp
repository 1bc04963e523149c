#include "synth-core/synth/modular/nodes/sync_oscillator_node.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "base/result.hpp"
#include "dsp-core/cpu/cpu_features.hpp"
#include "dsp-core/numeric/error_free_sum.hpp"
#include "filter-core/sanitize.hpp"
#include "synth-core/synth/modular/nodes/lockstep_lanes.hpp"
#include "synth-core/synth/modular/nodes/lockstep_step.hpp"
#include "synth-core/synth/modular/nodes/sync_integration.hpp"
#include "synth-core/synth/modular/runtime/precise_phase.hpp"

namespace velloran::synth {
namespace {

constexpr double kTwoPi = 6.283185307179586;

// d w / d u of the shape at u; pulses are flat between breakpoints.
double shape_slope(std::uint32_t shape, double u) {
  switch (shape & 0xffu) {
    case 1: return 2.0;
    case 3: return u < 0.5 ? 4.0 : -4.0;
    default: return 0.0;
  }
}

Waveform waveform_of(std::uint32_t shape) {
  const std::uint32_t code = shape & 0xffu;
  return code <= 3 ? static_cast<Waveform>(code) : Waveform::Sine;
}

float clamp_sample_rate(float rate) {
  if (!std::isfinite(rate)) rate = 48000.0f;
  return std::clamp(rate, 8000.0f, 1536000.0f);
}

}  // namespace

double evaluate_wave_shape(std::uint32_t shape, double t, double w) {
  switch (shape & 0xffu) {
    case 0: return std::sin(kTwoPi * t);
    case 1: return 2.0 * t - 1.0;
    case 2: return t < w ? 1.0 : -1.0;
    case 3: return 1.0 - 4.0 * std::fabs(t - 0.5);
    default: return 0.0;
  }
}

double evaluate_wave_point(std::uint32_t shape, const WaveShaping& w, const WavePointPhases& phases) {
  const double phase = phases.start && phases.elapsed == 0.0 ? phases.first : phases.second;
  return evaluate_wave_shape(shape, wrap_unit_phase(w.phase_offset + phase), w.pulse_width);
}

namespace {

// One linear piece's share of a kernel-weighted integral with weight c + d t.
inline double linear_piece_share(double width, double m, double value, double slope, double c, double d) {
  return width * ((c + d * m) * value + d * slope * width * width / 12.0);
}

// Walks the pieces of one segment on which the shape is smooth, its start
// phase already offset: `sine` takes a sine segment's phase at its
// midpoint, `linear` the ends, midpoint, value and slope of each linear
// piece, in order.
template <class Sine, class Linear>
void walk_segment_breakpoints(std::uint32_t shape, const SyncSegment& s, double pulse_width, double start_phase,
                              Sine&& sine, Linear&& linear) {
  if ((shape & 0xffu) == 0) {
    const double m = (s.start + s.end) / 2.0;
    sine(wrap_unit_phase(start_phase + (m - s.start) * s.rate));
    return;
  }
  const SyncBreakpoints b = list_sync_breakpoints(s, waveform_of(shape), pulse_width, start_phase);
  for (std::size_t k = 0; k + 1 < b.count; ++k) {
    const double t0 = b.times[k];
    const double t1 = b.times[k + 1];
    if (!(t1 > t0)) continue;
    const double m = (t0 + t1) / 2.0;
    const double u = wrap_unit_phase((m - s.start) * s.rate + start_phase);
    linear(t0, t1, m, evaluate_wave_shape(shape, u, pulse_width), shape_slope(shape, u) * s.rate);
  }
}

// The same walk for the weighted integrals: `sine` takes the terms of a
// sine segment, `linear` the width, midpoint, value and slope of a piece.
template <class Sine, class Linear>
void walk_segment_pieces(std::uint32_t shape, const SyncSegment& s, double pulse_width, double start_phase,
                         Sine&& sine, Linear&& linear) {
  walk_segment_breakpoints(
      shape, s, pulse_width, start_phase,
      [&](double mid_phase) { sine(sine_piece_terms(s.start, s.end, mid_phase, s.rate)); },
      [&](double t0, double t1, double m, double value, double slope) { linear(t1 - t0, m, value, slope); });
}

// Walks the pieces of an interval on which the shape is smooth, segment by
// segment.
template <class Sine, class Linear>
void walk_wave_pieces(std::uint32_t shape, const SyncSegmentRecord& record, double pulse_width, double phase_offset,
                      Sine&& sine, Linear&& linear) {
  for (std::size_t i = 0; i < std::min<std::size_t>(record.count, record.segments.size()); ++i) {
    const SyncSegment& s = record.segments[i];
    if (!(s.end > s.start)) continue;
    walk_segment_pieces(shape, s, pulse_width, wrap_unit_phase(s.phase + phase_offset), sine, linear);
  }
}

// Whether no shape's breakpoint lies strictly inside the segment, so that
// every shape meets it as one piece. Every shape's phase crossings are among
// 0, 1, p - 1, p, 1 + p, -0.5, 0.5 and 1.5; the rounded distance, quotient
// and sum are monotonic, so the crossing nearest ahead of the start phase
// comes first, and when it comes at or after the end none comes inside. One
// division in place of one per crossing of each shape.
bool no_breakpoint_inside(const SyncSegment& s, double pulse_width, double start_phase) {
  const bool forward = s.rate > 0.0;
  if (!forward && !(s.rate < 0.0)) return true;
  const double p = pulse_width;
  const std::array<double, 8> all{0.0, 1.0, p - 1.0, p, 1.0 + p, -0.5, 0.5, 1.5};
  // With no crossing ahead the nearest stays infinite, and so does its time.
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  double nearest = forward ? kInfinity : -kInfinity;
  if (forward) {
    for (const double v : all) nearest = v > start_phase && v < nearest ? v : nearest;
  } else {
    for (const double v : all) nearest = v < start_phase && v > nearest ? v : nearest;
  }
  // A quotient that rounds the time onto the start leaves a later crossing
  // possibly inside: the full walk decides.
  return (nearest - start_phase) / s.rate + s.start >= s.end;
}

// The current interval's integrals against both halves of the kernel: the
// falling one (1 - t) it meets now and the rising one (t) it meets as the
// next sample's previous interval. The same sums as two
// integrate_wave_segments calls.
struct WaveIntegralPair {
  double falling = 0.0;
  double rising = 0.0;
};

WaveIntegralPair integrate_wave_segment_pair(std::uint32_t shape, const SyncSegmentRecord& record,
                                             double pulse_width, double phase_offset) {
  WaveIntegralPair sum;
  if (record.point) return sum;
  walk_wave_pieces(
      shape, record, pulse_width, phase_offset,
      [&sum](const SinePieceTerms& p) {
        sum.falling += sum_sine_piece(p, 1.0, -1.0);
        sum.rising += sum_sine_piece(p, 0.0, 1.0);
      },
      [&sum](double width, double m, double value, double slope) {
        sum.falling += linear_piece_share(width, m, value, slope, 1.0, -1.0);
        sum.rising += linear_piece_share(width, m, value, slope, 0.0, 1.0);
      });
  return sum;
}

// evaluate_sync_wave_kernel with the previous interval's rising integral
// kept from the sample before; `rising` receives the current one's.
double evaluate_held_sync_wave_kernel(std::uint32_t shape, const SyncSegmentRecord& previous, double previous_rising,
                                      const WaveShaping& w, const SyncSegmentRecord& current, double& rising) {
  const double a =
      previous.point
          ? 0.5 * evaluate_wave_shape(shape, wrap_unit_phase(current.current_phase + w.phase_offset), w.pulse_width)
          : previous_rising;
  const WaveIntegralPair c = integrate_wave_segment_pair(shape, current, w.pulse_width, w.phase_offset);
  rising = c.rising;
  return std::clamp(a + c.falling, -1.0, 1.0);
}

}  // namespace

double integrate_wave_segments(std::uint32_t shape, const SyncSegmentRecord& record, double pulse_width,
                               double phase_offset, double c, double d) {
  if (record.point) return 0.0;
  double sum = 0.0;
  walk_wave_pieces(
      shape, record, pulse_width, phase_offset,
      [&](const SinePieceTerms& p) { sum += sum_sine_piece(p, c, d); },
      [&](double width, double m, double value, double slope) {
        sum += linear_piece_share(width, m, value, slope, c, d);
      });
  return sum;
}

std::array<double, 4> evaluate_sync_wave(std::uint32_t shape, const SyncSegmentRecord& record, double pulse_width,
                                         double phase_offset) {
  std::array<double, 4> sum{};
  const KernelChannels& kernel = source_filter_channels();
  const auto add = [&sum](const std::array<double, 4>& part) {
    for (std::size_t j = 0; j < sum.size(); ++j) sum[j] += part[j];
  };
  for (std::size_t i = 0; i < std::min<std::size_t>(record.count, record.segments.size()); ++i) {
    const SyncSegment& s = record.segments[i];
    if (!(s.end > s.start)) continue;
    walk_segment_breakpoints(
        shape, s, pulse_width, wrap_unit_phase(s.phase + phase_offset),
        [&](double mid_phase) { add(integrate_sine_piece_kernel(kernel, s.start, s.end, mid_phase, s.rate)); },
        [&](double t0, double t1, double, double value, double slope) {
          add(integrate_linear_piece_kernel(kernel, t0, t1, value, slope));
        });
  }
  return sum;
}

double step_source_filter(std::array<double, 3>& history, bool& primed, double primer,
                          const std::array<double, 4>& contributions) {
  if (!primed) {
    // The pending sums of a constant waveform, so a restart starts level.
    history = {primer * 0.9583333333333334, primer * 0.5, primer / 24.0};
    primed = true;
  }
  const double out = std::clamp(history[0] + contributions[0], -1.0, 1.0);
  history = {history[1] + contributions[1], history[2] + contributions[2], contributions[3]};
  return out;
}

double evaluate_sync_wave_kernel(std::uint32_t shape, const SyncSegmentRecord& previous, const WaveShaping& w,
                                 const SyncSegmentRecord& current) {
  const double a =
      previous.point
          ? 0.5 * evaluate_wave_shape(shape, wrap_unit_phase(current.current_phase + w.phase_offset), w.pulse_width)
          : integrate_wave_segments(shape, previous, previous.pulse_width, previous.phase_offset, 0.0, 1.0);
  const double c = integrate_wave_segments(shape, current, w.pulse_width, w.phase_offset, 1.0, -1.0);
  return std::clamp(a + c, -1.0, 1.0);
}

std::array<double, 4> evaluate_four_wave_kernels(std::uint32_t shapes, const SyncSegmentRecord& previous,
                                                 const WaveShaping& w, const SyncSegmentRecord& current) {
  std::array<double, 4> out{};
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = evaluate_sync_wave_kernel(shapes >> (8 * i), previous, w, current);
  }
  return out;
}

std::array<double, 4> evaluate_four_held_wave_kernels(std::uint32_t shapes, SyncKernelLaw& kernel,
                                                      const WaveShaping& w, const SyncSegmentRecord& current) {
  // evaluate_held_sync_wave_kernel of each shape, segment by segment: each
  // shape sums its pieces in the same order, and a segment that no shape
  // breaks shares its midpoint, phase and sine terms among the four.
  std::array<WaveIntegralPair, 4> sums{};
  const auto linear_sum = [](WaveIntegralPair& sum, double width, double m, double value, double slope) {
    sum.falling += linear_piece_share(width, m, value, slope, 1.0, -1.0);
    sum.rising += linear_piece_share(width, m, value, slope, 0.0, 1.0);
  };
  const auto sine_sum = [](WaveIntegralPair& sum, const SinePieceTerms& p) {
    sum.falling += sum_sine_piece(p, 1.0, -1.0);
    sum.rising += sum_sine_piece(p, 0.0, 1.0);
  };
  for (std::size_t i = 0; !current.point && i < std::min<std::size_t>(current.count, current.segments.size()); ++i) {
    const SyncSegment& s = current.segments[i];
    if (!(s.end > s.start)) continue;
    const double start_phase = wrap_unit_phase(s.phase + w.phase_offset);
    if (no_breakpoint_inside(s, w.pulse_width, start_phase)) {
      const double m = (s.start + s.end) / 2.0;
      const double u = wrap_unit_phase((m - s.start) * s.rate + start_phase);
      const double width = s.end - s.start;
      for (std::size_t j = 0; j < sums.size(); ++j) {
        const std::uint32_t shape = shapes >> (8 * j);
        if ((shape & 0xffu) == 0) {
          sine_sum(sums[j], sine_piece_terms(s.start, s.end, u, s.rate));
        } else {
          linear_sum(sums[j], width, m, evaluate_wave_shape(shape, u, w.pulse_width), shape_slope(shape, u) * s.rate);
        }
      }
      continue;
    }
    for (std::size_t j = 0; j < sums.size(); ++j) {
      WaveIntegralPair& sum = sums[j];
      walk_segment_pieces(
          shapes >> (8 * j), s, w.pulse_width, start_phase,
          [&sum, &sine_sum](const SinePieceTerms& p) { sine_sum(sum, p); },
          [&sum, &linear_sum](double width, double m, double value, double slope) {
            linear_sum(sum, width, m, value, slope);
          });
    }
  }
  std::array<double, 4> out{};
  for (std::size_t j = 0; j < out.size(); ++j) {
    const std::uint32_t shape = shapes >> (8 * j);
    const double a = kernel.previous.point ? 0.5 * evaluate_wave_shape(
                                                       shape, wrap_unit_phase(current.current_phase + w.phase_offset),
                                                       w.pulse_width)
                                           : kernel.rising[j];
    out[j] = std::clamp(a + sums[j].falling, -1.0, 1.0);
    kernel.rising[j] = sums[j].rising;
  }
  kernel.previous = current;
  return out;
}

std::array<double, 4> evaluate_four_wave_points(std::uint32_t shapes, const WaveShaping& w,
                                                const WavePointPhases& phases) {
  std::array<double, 4> out{};
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = evaluate_wave_point(shapes >> (8 * i), w, phases);
  return out;
}

void restore_sync_filter_checkpoint(SyncFilterState& target, const SyncFilterState& checkpoint) {
  target.phases.leading = checkpoint.phases.leading;
  target.phases.following = checkpoint.phases.following;
  target.phases.sample_rate = checkpoint.phases.sample_rate;
  target.phases.following_fraction = checkpoint.phases.following_fraction;
  target.phases.following_bits = checkpoint.phases.following_bits;
  target.pending = checkpoint.pending;
  target.phases.direction = checkpoint.phases.direction;
  target.waveform = checkpoint.waveform;
  const bool target_filter = target.law.index() == 1;
  const bool checkpoint_filter = checkpoint.law.index() == 1;
  if (target_filter != checkpoint_filter) {
    base::panic("internal error: entered unreachable code: sync filter checkpoint of another law");
  }
  if (target_filter) {
    auto& to = std::get<SyncSourceFilterLaw>(target.law);
    const auto& from = std::get<SyncSourceFilterLaw>(checkpoint.law);
    to.word = from.word;
    to.pair = from.pair;
    to.primed = from.primed;
  } else {
    target.law = checkpoint.law;
  }
}

void reset_sync_phases(SyncFilterState& core, double leading, double following) {
  set_precise_phase(core.phases.leading, wrap_unit_phase(leading));
  set_precise_phase(core.phases.following, wrap_unit_phase(following));
  core.pending = 1;
  std::visit(
      [](auto& law) {
        using T = std::decay_t<decltype(law)>;
        law = T{};
      },
      core.law);
}

SyncFilterState new_sync_filter_state(float sample_rate, Waveform waveform, bool source_filter, double leading,
                                      double following) {
  SyncFilterState core;
  core.phases = new_sync_state(clamp_sample_rate(sample_rate), 0.0, 0.0);
  core.waveform = waveform;
  if (source_filter) core.law = SyncSourceFilterLaw{};
  reset_sync_phases(core, leading, following);
  return core;
}

SyncFrameLaws read_sync_frame_laws(std::span<const float> in, std::span<const float> c, SyncMode mode) {
  SyncFrameLaws laws;
  laws.pulse_width = static_cast<double>(in[3]) + static_cast<double>(c[4]);
  laws.sync_target = static_cast<double>(in[6]) + static_cast<double>(c[12]);
  laws.sync_strength = static_cast<double>(in[7]) + static_cast<double>(c[13]);
  laws.read_offset = static_cast<double>(c[14]) * static_cast<double>(in[10]) / kTwoPi;
  laws.mode = mode;
  return laws;
}

namespace {

// Inlined into the lanes' gather, where a call per voice and sample cost
// more than the law.
[[gnu::always_inline]] inline float following_phase_factor(std::uint32_t& bits, float& factor,
                                                           std::span<const float> in, std::span<const float> c) {
  const float u = std::clamp(c[9] / 100.0f + c[8] + in[4], -192.0f, 192.0f);
  if (std::bit_cast<std::uint32_t>(u) != bits) {
    bits = std::bit_cast<std::uint32_t>(u);
    factor = std::exp2(u / 12.0f);
  }
  return factor;
}

}  // namespace

float second_phase_factor(std::uint32_t& bits, float& factor, std::span<const float> in, std::span<const float> c) {
  return following_phase_factor(bits, factor, in, c);
}

SyncSource sync_source_of(bool edge, bool external_wired, float fraction) {
  SyncSource source;
  if (edge) {
    source = {SyncSource::Kind::External, static_cast<double>(fraction)};
  } else if (external_wired) {
    source.kind = SyncSource::Kind::None;
  }
  return source;
}

void write_sync_event_outputs(std::span<float> out, const SyncEvents& r) {
  out[0] = r.cycle ? 1.0f : 0.0f;
  out[1] = static_cast<float>(r.cycle_fraction);
  out[2] = r.sync ? 1.0f : 0.0f;
  out[3] = static_cast<float>(r.sync_fraction);
  out[4] = static_cast<float>(r.polarity);
}

SyncLawSample step_sync_law_sample(SyncFilterState& core, const SyncFrameLaws& laws, const SyncSource& source,
                                   double leading_frequency, double following_frequency) {
  SyncEvent event;
  event.leading_frequency = leading_frequency;
  event.following_frequency = following_frequency;
  switch (source.kind) {
    case SyncSource::Kind::None: event.kind = std::uint8_t{0}; break;
    case SyncSource::Kind::External:
      event.kind = std::uint8_t{1};
      event.time = source.fraction;
      break;
    case SyncSource::Kind::Internal: event.kind = std::nullopt; break;
  }
  const SyncStep step = step_sync_phase_law(core.phases, {laws.sync_target, laws.sync_strength, laws.mode}, event);
  const double width = std::isfinite(laws.pulse_width) ? std::clamp(laws.pulse_width, 0.05, 0.95) : 0.5;
  const double offset = wrap_unit_phase(laws.read_offset);
  const bool sync = step.count == 2 && step.trigger_time.has_value();
  const bool cycle = step.leading.wrapped;
  const double following_phase = step.following_fraction;
  // Built whole: a default-built sample is cleared first, then overwritten.
  return SyncLawSample{
      SyncEvents{cycle, cycle ? step.leading.wrap_time : 0.0, sync, sync ? *step.trigger_time : 0.0,
                 step.direction_after < 0 ? -1.0 : 1.0},
      step,
      SyncSegmentRecord{false, step.segments[0].phase, width, offset, step.segments, step.count},
      width,
      offset,
      // The law leaves the leading phase where its step ended.
      step.leading.new_fraction,
      following_phase,
      sync && *step.trigger_time == 0.0 ? step.segments[1].phase : following_phase};
}

bool continue_source_filter(SyncFilterState& core, SyncSourceFilterLaw& filter) {
  const bool primed = filter.primed != 0 && core.pending == 0;
  core.pending = 0;
  filter.primed = 1;
  return primed;
}

double filter_sync_wave(std::array<double, 3>& history, bool primed, std::uint32_t shape, const SyncLawSample& s) {
  const double primer = evaluate_wave_shape(shape, wrap_unit_phase(s.current.current_phase + s.offset), s.width);
  return step_source_filter(history, primed, primer, evaluate_sync_wave(shape, s.current, s.width, s.offset));
}

const SyncSegmentRecord& previous_sync_interval(SyncFilterState& core, SyncKernelLaw& kernel) {
  if (core.pending != 0) {
    kernel.previous = SyncSegmentRecord{};
    core.pending = 0;
  }
  return kernel.previous;
}

SyncSample render_sync_oscillator_sample(SyncFilterState& core, const SyncFrameLaws& laws, const SyncSource& source,
                                         double leading_frequency, double following_frequency) {
  const SyncLawSample law = step_sync_law_sample(core, laws, source, leading_frequency, following_frequency);
  const auto shape = static_cast<std::uint32_t>(core.waveform);
  SyncSample out;
  if (auto* filter = std::get_if<SyncSourceFilterLaw>(&core.law)) {
    // History h0, h1, h2 as bit patterns: the word and the pair.
    std::array<double, 3> history{std::bit_cast<double>(filter->word), std::bit_cast<double>(filter->pair[0]),
                                  std::bit_cast<double>(filter->pair[1])};
    out.audio = filter_sync_wave(history, continue_source_filter(core, *filter), shape, law);
    filter->word = std::bit_cast<std::uint64_t>(history[0]);
    filter->pair = {std::bit_cast<std::uint64_t>(history[1]), std::bit_cast<std::uint64_t>(history[2])};
  } else {
    auto& kernel = std::get<SyncKernelLaw>(core.law);
    out.audio = evaluate_held_sync_wave_kernel(shape, previous_sync_interval(core, kernel), kernel.rising[0],
                                               {law.width, law.offset}, law.current, kernel.rising[0]);
    kernel.previous = law.current;
  }
  static_cast<SyncEvents&>(out) = law;
  out.following_phase = law.following_phase;
  out.following_phase_after_event = law.following_phase_after_event;
  out.raw = evaluate_wave_shape(shape, wrap_unit_phase(law.following_phase_after_event + law.offset), law.width);
  out.leading_phase = law.leading_phase;
  return out;
}

SyncOscillatorState new_sync_oscillator_state(Waveform waveform, bool source_filter, std::span<const float> controls,
                                              bool external_wired, float sample_rate) {
  if (controls.size() < 15) base::panic("sync oscillator controls cover the catalogue");
  SyncOscillatorState s;
  s.core = new_sync_filter_state(sample_rate, waveform, source_filter, controls[5], controls[10]);
  s.external_wired = external_wired;
  return s;
}

void process_sync_oscillator(SyncOscillatorState& s, std::span<const float> in, std::span<const float> c,
                             std::span<float> out) {
  bool external_event = false;
  if (s.external_wired) {
    const float v = in[8];
    if (!std::isfinite(v) || v < 0.5f) {
      s.external_high = false;
    } else if (!s.external_high) {
      s.external_high = true;
      external_event = true;
    }
  }
  SyncMode mode = SyncMode::Free;
  const float reset = in[11];
  if (std::isfinite(reset) && reset >= 0.5f && !s.reset_high) {
    s.reset_high = true;
    s.free_next = false;
    reset_sync_phases(s.core, c[5], c[10]);
  } else {
    if (!std::isfinite(reset) || reset < 0.5f) s.reset_high = false;
    mode = s.free_next ? SyncMode::Free : resolve_sync_mode(c[11]);
    s.free_next = false;
  }
  const SyncFrameLaws laws = read_sync_frame_laws(in, c, mode);
  const float leading = resolve_oscillator_frequency(s.frequency_cache, in.first(3), c.first(3));
  const float following = in[0] * c[7] * second_phase_factor(s.following_semitones, s.following_factor, in, c);
  const SyncSample r =
      render_sync_oscillator_sample(s.core, laws, sync_source_of(external_event, s.external_wired, in[9]), leading,
                                    static_cast<double>(following) + static_cast<double>(in[5]));
  out[0] = static_cast<float>(r.audio * static_cast<double>(c[3]));
  out[1] = static_cast<float>(r.raw);
  out[2] = static_cast<float>(r.leading_phase);
  out[3] = static_cast<float>(r.following_phase_after_event);
  write_sync_event_outputs(out.subspan(4), r);
}

void copy_sync_oscillator_state(SyncOscillatorState& d, const SyncOscillatorState& s) {
  restore_sync_filter_checkpoint(d.core, s.core);
  d.frequency_cache = s.frequency_cache;
  d.following_semitones = s.following_semitones;
  d.following_factor = s.following_factor;
  d.external_wired = s.external_wired;
  d.external_high = s.external_high;
  d.reset_high = s.reset_high;
  d.free_next = s.free_next;
}

bool restart_sync_oscillator_on_note(SyncOscillatorState& s, std::span<const float> c) {
  if (!(c[6] >= 0.5f)) return false;
  reset_sync_phases(s.core, c[5], c[10]);
  s.external_high = false;
  s.reset_high = false;
  s.free_next = true;
  return true;
}

namespace {

// Zeroes, steps alone and sanitises one voice's outputs, as the walk's
// single step does.
void step_sync_voice_alone(const LockstepVoiceStep& v, std::uint32_t input_span, std::uint32_t output_count) {
  clear_step_outputs(v, output_count);
  NodeRuntime& node = *v.node;
  process_sync_oscillator(std::get<SyncOscillatorState>(node.state), std::span<const float>(v.inputs, input_span),
                          node.controls.controls, std::span<float>(v.outputs, node.output_count));
  for (std::uint32_t k = 0; k < output_count; ++k) v.outputs[k] = filter::sanitize_signal(v.outputs[k]);
}

#if defined(__x86_64__)

// Voices of one group in lanes (a group of more takes the plain step).
constexpr std::size_t kSyncLanes = 16;
// Voices per group of the lanes that gather every sample from the state.
constexpr std::size_t kSyncGroup = 8;

// Voices in lanes: the operands gathered from each voice's state and ports,
// then the results of its held sample. A lane marked rare is stepped alone
// instead: the lanes leave its state words (the phases, the rising
// integral, the start phase and the previous interval) as they were.
struct SyncLanes {
  alignas(64) double leading_frequency[kSyncLanes];
  alignas(64) double following_frequency[kSyncLanes];
  alignas(64) double sample_rate[kSyncLanes];
  alignas(64) double leading_hi[kSyncLanes];
  alignas(64) double leading_lo[kSyncLanes];
  alignas(64) double leading_scale[kSyncLanes];
  alignas(64) double following_hi[kSyncLanes];
  alignas(64) double following_lo[kSyncLanes];
  alignas(64) double following_scale[kSyncLanes];
  // The following phase's fraction where the sample starts; after a held
  // sample, where it ends (the next one's start).
  alignas(64) double start_phase[kSyncLanes];
  alignas(64) double direction[kSyncLanes];
  alignas(64) double pulse_input[kSyncLanes];
  alignas(64) double pulse_control[kSyncLanes];
  alignas(64) double modulation_depth[kSyncLanes];
  alignas(64) double modulation[kSyncLanes];
  alignas(64) double rising[kSyncLanes];
  alignas(64) double leading_fraction[kSyncLanes];
  alignas(64) double following_fraction[kSyncLanes];
  // The held sample's interval, which the next sample reads as its
  // previous one: its start phase, width, offset and rate.
  alignas(64) double previous_start[kSyncLanes];
  alignas(64) double width[kSyncLanes];
  alignas(64) double offset[kSyncLanes];
  alignas(64) double segment_rate[kSyncLanes];
  alignas(64) double audio[kSyncLanes];
  alignas(64) double raw[kSyncLanes];
  alignas(64) std::int64_t rare[kSyncLanes];
};

using SyncLanes4 = double __attribute__((vector_size(32)));
using SyncLanes2 = double __attribute__((vector_size(16)));

// The fused product of precise_phase's divide_pair: the instruction is
// exactly rounded like std::fma, lane by lane.
__attribute__((target("avx2,fma"))) inline void fused_lanes(SyncLanes4& r, const SyncLanes4& a, const SyncLanes4& b,
                                                            const SyncLanes4& c) {
  r = reinterpret_cast<SyncLanes4>(_mm256_fmadd_pd(reinterpret_cast<__m256d>(a), reinterpret_cast<__m256d>(b),
                                                   reinterpret_cast<__m256d>(c)));
}
// Vectors pass by reference: the helpers are inlined into target clones,
// and a vector passed by value outside them would change the ABI.
template <class V>
[[gnu::always_inline]] inline void load_lanes(V& v, const double* p) {
  std::memcpy(&v, p, sizeof v);
}
template <class V>
[[gnu::always_inline]] inline void store_lanes(double* p, const V& v) {
  std::memcpy(p, &v, sizeof v);
}
// a where m is set, else b: the scalar code's `m ? a : b`.
template <class V, class M>
[[gnu::always_inline]] inline void pick(V& r, const M& m, const V& a, const V& b) {
  r = reinterpret_cast<V>((reinterpret_cast<M>(a) & m) | (reinterpret_cast<M>(b) & ~m));
}
// |x| at most the largest finite double, compared as doubles: the 64-bit
// integer compare is not in SSE2 or AVX, which would split it per lane.
template <class V, class M>
[[gnu::always_inline]] inline void finite_lanes(M& m, const V& x) {
  const V magnitude = reinterpret_cast<V>(reinterpret_cast<M>(x) & 0x7fffffffffffffffLL);
  m = magnitude <= std::numeric_limits<double>::max();
}

// Below this a held phase takes the single step: the exact product of the
// unfused remainder keeps every partial product above the subnormals.
constexpr double kSmallestUnfusedPhase = 0x1p-500;

// hi - q scale for q = hi / scale rounded, without the fused instruction.
// That remainder is a double (hi > 0 not tiny, scale a sample rate), so it
// is what the fused product gives: Dekker's exact product q scale = p + e
// from Veltkamp's halves, then hi - p exactly (p lies within an ulp of hi)
// and the one rounding of (hi - p) - e leaves the remainder as it is.
template <class V>
[[gnu::always_inline]] inline void unfused_remainder_lanes(V& r, const V& q, const V& scale, const V& hi) {
  V p;
  V e;
  dsp::dekker_product(q, scale, p, e);
  r = (hi - p) - e;
}

// sanitize_frequency of a finite frequency: min(limit, max(-limit, f)).
template <class V>
[[gnu::always_inline]] inline void limit_lanes(V& r, const V& f, const V& limit) {
  const V below = -limit;
  pick(r, below < f, f, below);
  pick(r, r < limit, r, limit);
}

// advance_wrap by `rate` over one sample (the product by 1 is exact);
// any wrap, or a phase that lands on or below zero, is rare.
template <class V, class M>
[[gnu::always_inline]] inline void advance_lanes(V& hi, V& lo, M& rare, const V& scale, const V& rate) {
  const V zero{};
  const V s = hi + rate;
  const V bb = s - hi;
  const V e = (hi - (s - bb)) + (rate - bb);
  const V t = e + (lo + zero);
  const V h = s + t;
  const V l = t - (h - s);
  rare |= ((rate > zero) & ((h > scale) | ((h == scale) & (l >= zero)))) | (h < zero) | ((h == zero) & (l <= zero));
  hi = h;
  lo = l;
}

// precise_phase_fraction: (hi + lo) / scale with one fused residual
// correction, clamped to [0, largest fraction].
template <class V, bool Fused>
[[gnu::always_inline]] inline void fraction_lanes(V& f, const V& hi, const V& lo, const V& scale) {
  const V zero{};
  const V largest = zero + kLargestFraction;
  const V q = hi / scale;
  V r;
  if constexpr (Fused) {
    const V minus_q = -q;
    fused_lanes(r, minus_q, scale, hi);
  } else {
    unfused_remainder_lanes(r, q, scale, hi);
  }
  r = r + lo;
  f = q + r / scale;
  pick(f, f >= zero, f, zero);
  pick(f, largest < f, largest, f);
}

// The lanes' state words: the new value where the lane held, the old one
// where it is rare.
template <class V, class M>
[[gnu::always_inline]] inline void keep_lanes(double* p, const M& rare, const V& value) {
  V before;
  load_lanes(before, p);
  V kept;
  pick(kept, rare, before, value);
  store_lanes(p, kept);
}

// One held saw sample of the kernel law in lanes: the free step of both
// phases, the interval's single linear piece against both kernel halves
// and the raw read, each with the scalar operations in their order.
template <class V, bool Fused>
[[gnu::always_inline]] inline void step_sync_lanes(SyncLanes& k, std::size_t o) {
  using M = decltype(V{} < V{});
  V lf, ff, rate, lhi, llo, lz, fhi, flo, fz, start, dir, pw_in, pw_c, depth, mod, rising_before;
  load_lanes(lf, k.leading_frequency + o);
  load_lanes(ff, k.following_frequency + o);
  load_lanes(rate, k.sample_rate + o);
  load_lanes(lhi, k.leading_hi + o);
  load_lanes(llo, k.leading_lo + o);
  load_lanes(lz, k.leading_scale + o);
  load_lanes(fhi, k.following_hi + o);
  load_lanes(flo, k.following_lo + o);
  load_lanes(fz, k.following_scale + o);
  load_lanes(start, k.start_phase + o);
  load_lanes(dir, k.direction + o);
  load_lanes(pw_in, k.pulse_input + o);
  load_lanes(pw_c, k.pulse_control + o);
  load_lanes(depth, k.modulation_depth + o);
  load_lanes(mod, k.modulation + o);
  load_lanes(rising_before, k.rising + o);
  M rare;
  std::memcpy(&rare, k.rare + o, sizeof rare);
  const V zero{};
  const V one = zero + 1.0;
  const V half = zero + 0.5;
  M finite_leading;
  M finite_following;
  finite_lanes(finite_leading, lf);
  finite_lanes(finite_following, ff);
  rare |= ~(finite_leading & finite_following);
  const V limit = 0.45 * rate;
  V leading_f;
  V following_f;
  limit_lanes(leading_f, lf, limit);
  limit_lanes(following_f, ff, limit);
  const V rate_scale = 1.0 / rate;
  advance_lanes(lhi, llo, rare, lz, leading_f);
  V leading_fraction;
  fraction_lanes<V, Fused>(leading_fraction, lhi, llo, lz);
  const V f = dir * following_f;
  advance_lanes(fhi, flo, rare, fz, f);
  V following_fraction;
  fraction_lanes<V, Fused>(following_fraction, fhi, flo, fz);
  if constexpr (!Fused) {
    const V smallest = zero + kSmallestUnfusedPhase;
    rare |= (lhi < smallest) | (fhi < smallest);
  }
  const V segment_rate = f * rate_scale;
  // std::clamp(pw, 0.05, 0.95), 0.5 when not finite.
  const V pw = pw_in + pw_c;
  const V low = zero + 0.05;
  const V high = zero + 0.95;
  V width;
  pick(width, high < pw, high, pw);
  pick(width, pw < low, low, width);
  M finite_width;
  finite_lanes(finite_width, pw);
  pick(width, finite_width, width, half);
  const V offset = depth * mod / 6.283185307179586;
  rare |= ~((offset >= zero) & (offset < one));
  // The segment's start phase and the saw's breakpoint ahead of it: phase
  // 1 going forward, 0 going backward.
  const V sp = start + offset;
  rare |= ~((sp >= zero) & (sp < one));
  const M forward = segment_rate > zero;
  const V behind = zero - sp;
  V distance;
  pick(distance, forward, one - sp, behind);
  const M ahead = forward | ((behind < zero) & (segment_rate < zero));
  const V t = distance / segment_rate + zero;
  rare |= ahead & (t > zero) & (t < one);
  // The one piece [0, 1] at its midpoint.
  const V m = (zero + one) / 2.0;
  const V u = (m - zero) * segment_rate + sp;
  rare |= ~((u >= zero) & (u < one));
  const V value = 2.0 * u - 1.0;
  const V slope = 2.0 * segment_rate;
  const V piece = one - zero;
  const V minus_one = -one;
  const V falling = zero + piece * ((one + minus_one * m) * value + minus_one * slope * piece * piece / 12.0);
  const V rising = zero + piece * ((zero + one * m) * value + one * slope * piece * piece / 12.0);
  const V sum = rising_before + falling;
  V audio;
  pick(audio, one < sum, one, sum);
  pick(audio, sum < minus_one, minus_one, audio);
  const V read = following_fraction + offset;
  rare |= ~((read >= zero) & (read < one));
  const V raw = 2.0 * read - 1.0;
  keep_lanes(k.leading_hi + o, rare, lhi);
  keep_lanes(k.leading_lo + o, rare, llo);
  keep_lanes(k.following_hi + o, rare, fhi);
  keep_lanes(k.following_lo + o, rare, flo);
  keep_lanes(k.start_phase + o, rare, following_fraction);
  keep_lanes(k.previous_start + o, rare, start);
  keep_lanes(k.width + o, rare, width);
  keep_lanes(k.offset + o, rare, offset);
  keep_lanes(k.segment_rate + o, rare, segment_rate);
  keep_lanes(k.rising + o, rare, rising);
  store_lanes(k.leading_fraction + o, leading_fraction);
  store_lanes(k.following_fraction + o, following_fraction);
  store_lanes(k.audio + o, audio);
  store_lanes(k.raw + o, raw);
  std::memcpy(k.rare + o, &rare, sizeof rare);
}

// The first `lanes` lanes (8 or 16). Each starts on a cache line: moved
// 16 bytes off one by code above it, the AVX2 form timed 2 to 5 % slower
// with the same instructions (measured).
__attribute__((target("avx2,fma"), flatten, aligned(64))) void step_sync_lanes_avx2(SyncLanes& k, std::size_t lanes) {
  for (std::size_t o = 0; o < lanes; o += 4) step_sync_lanes<SyncLanes4, true>(k, o);
}
__attribute__((target("avx"), flatten, aligned(64))) void step_sync_lanes_avx(SyncLanes& k, std::size_t lanes) {
  for (std::size_t o = 0; o < lanes; o += 4) step_sync_lanes<SyncLanes4, false>(k, o);
}
__attribute__((flatten, aligned(64))) void step_sync_lanes_sse2(SyncLanes& k, std::size_t lanes) {
  for (std::size_t o = 0; o < lanes; o += 2) step_sync_lanes<SyncLanes2, false>(k, o);
}

// Four lanes from the AVX2 level up where the processor has the fused
// instruction, four without it at AVX, two at SSE2. (GCC splits
// eight-lane compares built outside a target clone into scalar ones, and
// a processor that runs 512-bit lanes as two halves gains nothing from
// them: the same body in eight lanes inside an AVX-512F clone took twice
// the time of the four-lane one here, measured.)
enum class SyncLaneForm : std::uint8_t { Sse2, Avx, Fused };

SyncLaneForm sync_lane_form() {
  if (fused_kernels_selected()) return SyncLaneForm::Fused;
  return lanes::lane_level() >= static_cast<std::uint8_t>(dsp::KernelLevel::Avx) ? SyncLaneForm::Avx
                                                                                  : SyncLaneForm::Sse2;
}

// The first `voices` lanes: the narrower forms stop at the last vector
// holding a voice (a chord's few voices leave most lanes empty), the AVX2
// form takes 8 or 16.
void step_sync_lanes_in(SyncLaneForm form, SyncLanes& k, std::size_t voices) {
  switch (form) {
    case SyncLaneForm::Fused: step_sync_lanes_avx2(k, voices <= kSyncGroup ? kSyncGroup : kSyncLanes); break;
    case SyncLaneForm::Avx: step_sync_lanes_avx(k, (voices + 3) & ~std::size_t{3}); break;
    case SyncLaneForm::Sse2: step_sync_lanes_sse2(k, (voices + 1) & ~std::size_t{1}); break;
  }
}

void clear_sync_lane(SyncLanes& k, std::size_t i) {
  for (double* a : {k.leading_frequency, k.following_frequency, k.sample_rate, k.leading_hi, k.leading_lo,
                    k.leading_scale, k.following_hi, k.following_lo, k.following_scale, k.start_phase, k.direction,
                    k.pulse_input, k.pulse_control, k.modulation_depth, k.modulation, k.rising, k.previous_start,
                    k.width, k.offset, k.segment_rate}) {
    a[i] = 0.0;
  }
  k.rare[i] = -1;
}

std::array<std::uint64_t, 3> phase_bits(const PrecisePhase& p) {
  return {std::bit_cast<std::uint64_t>(p.hi), std::bit_cast<std::uint64_t>(p.lo), std::bit_cast<std::uint64_t>(p.scale)};
}

// Whether a voice's sample may stay on the held saw, as far as its state
// and reset input tell: no other law or shape, no external sync input, no
// reset edge, no point interval after a reset, no unread phase fraction.
bool held_saw_state(const SyncOscillatorState& s, const float* in) {
  const auto* kernel = std::get_if<SyncKernelLaw>(&s.core.law);
  const float reset = in[11];
  const bool resetting = std::isfinite(reset) && reset >= 0.5f && !s.reset_high;
  return !(s.external_wired || resetting || kernel == nullptr || s.core.pending != 0 || kernel->previous.point ||
           (static_cast<std::uint32_t>(s.core.waveform) & 0xffu) != 1 ||
           phase_bits(s.core.phases.following) != s.core.phases.following_bits);
}

// A voice's state words into lane i.
void load_sync_state(SyncLanes& k, std::size_t i, const SyncOscillatorState& s) {
  const SyncState& p = s.core.phases;
  k.sample_rate[i] = static_cast<double>(p.sample_rate);
  k.leading_hi[i] = p.leading.hi;
  k.leading_lo[i] = p.leading.lo;
  k.leading_scale[i] = p.leading.scale;
  k.following_hi[i] = p.following.hi;
  k.following_lo[i] = p.following.lo;
  k.following_scale[i] = p.following.scale;
  k.start_phase[i] = p.following_fraction;
  k.direction[i] = static_cast<double>(p.direction);
  k.rising[i] = std::get<SyncKernelLaw>(s.core.law).rising[0];
}

// A voice's operands into lane i, or the lane marked rare when its sample
// may leave the held saw (held_saw_state). Only the bit-keyed frequency
// caches move here, and they give the same factors when the single step
// reads them again.
void gather_sync_lane(SyncLanes& k, std::size_t i, const LockstepVoiceStep& v, std::uint32_t input_span) {
  auto& s = std::get<SyncOscillatorState>(v.node->state);
  const std::span<const float> in(v.inputs, input_span);
  const std::span<const float> c = v.node->controls.controls;
  if (!held_saw_state(s, v.inputs)) {
    clear_sync_lane(k, i);
    return;
  }
  const float leading = resolve_oscillator_frequency(s.frequency_cache, in.first(3), c.first(3));
  const float following = in[0] * c[7] * following_phase_factor(s.following_semitones, s.following_factor, in, c);
  k.leading_frequency[i] = static_cast<double>(leading);
  k.following_frequency[i] = static_cast<double>(following) + static_cast<double>(in[5]);
  load_sync_state(k, i, s);
  k.pulse_input[i] = static_cast<double>(in[3]);
  k.pulse_control[i] = static_cast<double>(c[4]);
  k.modulation_depth[i] = static_cast<double>(c[14]);
  k.modulation[i] = static_cast<double>(in[10]);
  k.rare[i] = 0;
}

// Lane i's state words into its voice: what the single step leaves after
// the lane's last held sample.
void store_sync_state(const SyncLanes& k, std::size_t i, SyncOscillatorState& s) {
  SyncState& p = s.core.phases;
  p.leading.hi = k.leading_hi[i];
  p.leading.lo = k.leading_lo[i];
  p.following.hi = k.following_hi[i];
  p.following.lo = k.following_lo[i];
  p.following_fraction = k.start_phase[i];
  p.following_bits = phase_bits(p.following);
  auto& kernel = std::get<SyncKernelLaw>(s.core.law);
  kernel.rising[0] = k.rising[i];
  kernel.previous = SyncSegmentRecord{
      false,
      k.previous_start[i],
      k.width[i],
      k.offset[i],
      {SyncSegment{0.0, 1.0, k.previous_start[i], k.segment_rate[i]}, SyncSegment{0.0, 1.0, 0.0, 0.0}},
      1};
}

// What the single step writes to the outputs for a held sample. Each slot
// is written once with what zeroing, the step and sanitising leave there.
// Sanitising keeps every value but the scaled audio: the raw wave of a held
// lane lies in [-1, 1) and both phase fractions in [0, 1) (the lanes'
// range checks), the event outputs of a sample without events are zero and
// the polarity is +-1.
// `audio` is the sanitised scaled audio.
[[gnu::always_inline]] inline void write_held_outputs(const SyncLanes& k, std::size_t i, float* out, float audio,
                                                      std::uint32_t output_count) {
  out[0] = audio;
  out[1] = static_cast<float>(k.raw[i]);
  out[2] = static_cast<float>(k.leading_fraction[i]);
  out[3] = static_cast<float>(k.start_phase[i]);
  out[4] = 0.0f;
  out[5] = 0.0f;
  out[6] = 0.0f;
  out[7] = 0.0f;
  out[8] = k.direction[i] < 0.0 ? -1.0f : 1.0f;
  for (std::uint32_t j = 9; j < output_count; ++j) out[j] = 0.0f;
}

// A held lane's results into its voice.
void scatter_sync_lane(const SyncLanes& k, std::size_t i, const LockstepVoiceStep& v, std::uint32_t output_count) {
  auto& s = std::get<SyncOscillatorState>(v.node->state);
  const float reset = v.inputs[11];
  if (!std::isfinite(reset) || reset < 0.5f) s.reset_high = false;
  s.free_next = false;
  store_sync_state(k, i, s);
  // The select form of sanitize_signal: a branch per voice here costs more
  // than both sides.
  const double level = static_cast<double>(v.node->controls.controls[3]);
  write_held_outputs(k, i, v.outputs, lanes::sanitized(static_cast<float>(k.audio[i] * level)), output_count);
}

// The sync oscillators of a lockstep group, kept across the samples of one
// lane scope (a block of the lockstep render, in which no note event,
// checkpoint copy or single step reaches a grouped voice, and a control
// moves only where the step's control flag says so): each voice's state
// words in lanes, with the operands a held note leaves constant (its
// level, width and depth controls, its frequency laws' factors and the bits
// they were keyed on). A lane is loaded from its voice on the first sample
// its state allows the held saw; a sample that leaves the held saw writes
// the lane back first and steps the voice alone, and the lane is loaded
// again on a later sample. The scope's end, or a group that changes,
// writes the lanes back.
struct SyncLaneSlot {
  std::array<NodeRuntime*, kSyncLanes> nodes;
  // 0 when free.
  std::uint32_t count;
  SyncLanes k;
  // Lanes holding their voice's state, and those whose state has moved
  // there since (the voice's words are then stale).
  std::array<bool, kSyncLanes> loaded;
  std::array<bool, kSyncLanes> moved;
  std::array<bool, kSyncLanes> reset_high;
  // The reset input is high on this sample.
  std::array<bool, kSyncLanes> reset_input;
  // The leading law's fast form holds for the controls (its cache keyed on
  // them), with the transpose bits and factor it was keyed on.
  std::array<bool, kSyncLanes> leading_keyed;
  std::array<std::uint32_t, kSyncLanes> transpose_bits;
  std::array<float, kSyncLanes> leading_factor;
  std::array<float, kSyncLanes> ratio;
  // The following law: the ratio control, the transpose's control part
  // (control 9 / 100 + control 8) and the bits and factor it was keyed on.
  std::array<float, kSyncLanes> following_ratio;
  std::array<float, kSyncLanes> following_transpose;
  std::array<std::uint32_t, kSyncLanes> following_bits;
  std::array<float, kSyncLanes> following_factor;
  alignas(16) std::array<double, kSyncLanes> level;
  WalkedGroup walked;
};

constexpr std::size_t kSyncLaneSlots = 4;

using SyncLaneStore = lanes::KeptLaneStore<SyncLaneSlot, kSyncLaneSlots>;

thread_local SyncLaneStore t_sync_lanes;

SyncOscillatorState& sync_of(NodeRuntime& node) {
  auto* s = std::get_if<SyncOscillatorState>(&node.state);
  if (s == nullptr) base::panic("the voices of a lockstep group share their program");
  return *s;
}

// The leading law's key as the voice's cache holds it.
void take_leading_law(SyncLaneSlot& slot, std::size_t j, const SyncOscillatorState& s,
                      std::span<const float> c) {
  const FrequencyCacheF32& cache = s.frequency_cache;
  slot.leading_keyed[j] = keyed_on_controls(cache, c);
  slot.transpose_bits[j] = cache.transpose_bits;
  slot.leading_factor[j] = cache.factor;
}

// The controls the lanes read, and the laws' keys, from the voice.
void take_sync_controls(SyncLaneSlot& slot, std::size_t j, const NodeRuntime& node) {
  const auto& s = std::get<SyncOscillatorState>(node.state);
  const std::span<const float> c = node.controls.controls;
  take_leading_law(slot, j, s, c);
  slot.ratio[j] = c[0];
  slot.following_ratio[j] = c[7];
  slot.following_transpose[j] = c[9] / 100.0f + c[8];
  slot.following_bits[j] = s.following_semitones;
  slot.following_factor[j] = s.following_factor;
  slot.level[j] = static_cast<double>(c[3]);
  slot.k.pulse_control[j] = static_cast<double>(c[4]);
  slot.k.modulation_depth[j] = static_cast<double>(c[14]);
}

void write_back_sync_lane(SyncLaneSlot& slot, std::size_t j) {
  if (slot.loaded[j] && slot.moved[j]) {
    SyncOscillatorState& s = sync_of(*slot.nodes[j]);
    store_sync_state(slot.k, j, s);
    s.reset_high = slot.reset_high[j];
    s.free_next = false;
  }
  slot.loaded[j] = false;
  slot.moved[j] = false;
}

void write_back_sync_slot(SyncLaneSlot& slot) {
  for (std::size_t j = 0; j < slot.count; ++j) write_back_sync_lane(slot, j);
  slot.count = 0;
  slot.walked = WalkedGroup{};
}

void load_sync_slot(SyncLaneSlot& slot, std::span<const LockstepVoiceStep> voices) {
  for (std::size_t j = 0; j < kSyncLanes; ++j) {
    slot.nodes[j] = j < voices.size() ? voices[j].node : nullptr;
    slot.loaded[j] = false;
    slot.moved[j] = false;
    clear_sync_lane(slot.k, j);
  }
  slot.count = static_cast<std::uint32_t>(voices.size());
}

// Writes back every slot holding one of these voices.
void release_sync_slots_of(std::span<const LockstepVoiceStep> voices) {
  lanes::for_slots_holding(t_sync_lanes.slots, voices, [](SyncLaneSlot& slot) { write_back_sync_slot(slot); });
}

// The slot holding exactly this group, or a free one loaded for it (any
// slot holding one of its voices written back first); none, with the
// group's voices written back, when every slot is taken.
SyncLaneSlot* sync_slot_for(std::span<const LockstepVoiceStep> voices) {
  SyncLaneStore& store = t_sync_lanes;
  const LockstepStepFacts* facts = lockstep_step_facts_for(voices);
  if (SyncLaneSlot* slot = lanes::held_slot(store.slots, voices, facts)) return slot;
  if (store.declined.holds(voices[0].node)) return nullptr;
  release_sync_slots_of(voices);
  for (SyncLaneSlot& slot : store.slots) {
    if (slot.count != 0) continue;
    ++store.declined.loads;
    load_sync_slot(slot, voices);
    note_walked(slot, facts);
    return &slot;
  }
  store.declined.add(voices[0].node);
  return nullptr;
}

// Lane j's operands for this sample from the kept laws and the voice's
// inputs; false where the sample leaves the held saw before the lanes
// (the lane not loadable, a reset edge).
[[gnu::always_inline]] inline bool gather_kept_sync_lane(SyncLaneSlot& slot, std::size_t j,
                                                         const LockstepVoiceStep& v, std::uint32_t input_span) {
  SyncLanes& k = slot.k;
  const float* in = v.inputs;
  if (!slot.loaded[j]) {
    const SyncOscillatorState& s = std::get<SyncOscillatorState>(v.node->state);
    if (!held_saw_state(s, in)) return false;
    load_sync_state(k, j, s);
    take_sync_controls(slot, j, *v.node);
    slot.reset_high[j] = s.reset_high;
    slot.loaded[j] = true;
  } else if (v.controls_changed) {
    take_sync_controls(slot, j, *v.node);
  }
  const float reset = in[11];
  const bool high = std::isfinite(reset) && reset >= 0.5f;
  if (high && !slot.reset_high[j]) return false;
  slot.reset_input[j] = high;
  float leading;
  if (slot.leading_keyed[j] && std::bit_cast<std::uint32_t>(in[1]) == slot.transpose_bits[j]) {
    // resolve_oscillator_frequency's fast form.
    leading = in[2] + (in[0] * slot.ratio[j]) * slot.leading_factor[j];
  } else {
    SyncOscillatorState& s = std::get<SyncOscillatorState>(v.node->state);
    const std::span<const float> c = v.node->controls.controls;
    leading = resolve_oscillator_frequency(s.frequency_cache, std::span<const float>(in, 3), c.first(3));
    take_leading_law(slot, j, s, c);
  }
  // following_phase_factor from the kept control part.
  const float u = std::clamp(slot.following_transpose[j] + in[4], -192.0f, 192.0f);
  if (std::bit_cast<std::uint32_t>(u) != slot.following_bits[j]) {
    SyncOscillatorState& s = std::get<SyncOscillatorState>(v.node->state);
    const std::span<const float> c = v.node->controls.controls;
    following_phase_factor(s.following_semitones, s.following_factor, std::span<const float>(in, input_span), c);
    slot.following_bits[j] = s.following_semitones;
    slot.following_factor[j] = s.following_factor;
  }
  const float following = in[0] * slot.following_ratio[j] * slot.following_factor[j];
  k.leading_frequency[j] = static_cast<double>(leading);
  k.following_frequency[j] = static_cast<double>(following) + static_cast<double>(in[5]);
  k.pulse_input[j] = static_cast<double>(in[3]);
  k.modulation[j] = static_cast<double>(in[10]);
  k.rare[j] = 0;
  return true;
}

void step_sync_slot(SyncLaneSlot& slot, SyncLaneForm form, std::span<const LockstepVoiceStep> voices,
                    std::uint32_t input_span, std::uint32_t output_count) {
  SyncLanes& k = slot.k;
  const std::size_t n = voices.size();
  bool any = false;
  for (std::size_t j = 0; j < n; ++j) {
    if (gather_kept_sync_lane(slot, j, voices[j], input_span)) {
      any = true;
    } else {
      k.rare[j] = -1;
    }
  }
  if (any) step_sync_lanes_in(form, k, n);
  // The scaled audio of four lanes at a time, each product, narrowing and
  // sanitize_signal as the single step rounds it, where the select form
  // spent about thirty instructions a voice (a rare lane's is not read).
  alignas(16) float audio[kSyncLanes];
  for (std::size_t j = 0; j < n; j += 4) {
    const __m128 low = _mm_cvtpd_ps(_mm_mul_pd(_mm_load_pd(k.audio + j), _mm_load_pd(slot.level.data() + j)));
    const __m128 high =
        _mm_cvtpd_ps(_mm_mul_pd(_mm_load_pd(k.audio + j + 2), _mm_load_pd(slot.level.data() + j + 2)));
    _mm_store_ps(audio + j, lanes::sanitized_sse(_mm_movelh_ps(low, high)));
  }
  for (std::size_t j = 0; j < n; ++j) {
    const LockstepVoiceStep& v = voices[j];
    if (k.rare[j] == 0) {
      slot.moved[j] = true;
      slot.reset_high[j] = slot.reset_input[j];
      write_held_outputs(k, j, v.outputs, audio[j], output_count);
    } else {
      write_back_sync_lane(slot, j);
      step_sync_voice_alone(v, input_span, output_count);
    }
  }
}

#endif

}  // namespace

namespace lanes {

void open_kept_sync_lanes() {
#if defined(__x86_64__)
  ++t_sync_lanes.depth;
#endif
}

void close_kept_sync_lanes() {
#if defined(__x86_64__)
  lanes::for_slots_in_use(t_sync_lanes.slots, [](SyncLaneSlot& slot) { write_back_sync_slot(slot); });
  t_sync_lanes.declined.count = 0;
  --t_sync_lanes.depth;
#endif
}

}  // namespace lanes

bool step_sync_oscillators_across_voices(std::span<const LockstepVoiceStep> voices, std::uint32_t input_span,
                                         std::uint32_t output_count) {
  if (voices.empty()) return true;
  if (std::get_if<SyncOscillatorState>(&voices[0].node->state) == nullptr) return false;
#if defined(__x86_64__)
  if (input_span >= 12 && output_count >= 9) {
    const SyncLaneForm form = sync_lane_form();
    if (t_sync_lanes.depth != 0 && voices.size() > kSyncLanes) release_sync_slots_of(voices);
    if (t_sync_lanes.depth != 0 && voices.size() <= kSyncLanes) {
      if (SyncLaneSlot* slot = sync_slot_for(voices)) {
        step_sync_slot(*slot, form, voices, input_span, output_count);
        return true;
      }
    }
    // Each voice's state lies in its own arrays, four lines long.
    for (const LockstepVoiceStep& v : voices) {
      const char* state = reinterpret_cast<const char*>(&v.node->state);
      for (std::size_t b = 0; b < sizeof(SyncOscillatorState); b += 64) __builtin_prefetch(state + b, 1);
    }
    SyncLanes k;
    for (std::size_t first = 0; first < voices.size(); first += kSyncGroup) {
      const std::size_t count = std::min(kSyncGroup, voices.size() - first);
      bool any = false;
      for (std::size_t i = 0; i < kSyncGroup; ++i) {
        if (i < count) {
          gather_sync_lane(k, i, voices[first + i], input_span);
          any = any || k.rare[i] == 0;
        } else {
          clear_sync_lane(k, i);
        }
      }
      if (any) step_sync_lanes_in(form, k, count);
      for (std::size_t i = 0; i < count; ++i) {
        const LockstepVoiceStep& v = voices[first + i];
        if (k.rare[i] != 0) {
          step_sync_voice_alone(v, input_span, output_count);
        } else {
          scatter_sync_lane(k, i, v, output_count);
        }
      }
    }
    return true;
  }
#endif
  for (const LockstepVoiceStep& v : voices) step_sync_voice_alone(v, input_span, output_count);
  return true;
}

}  // namespace velloran::synth
