/*
 * Plays a prepared sample one output frame per call, as a one-shot, a loop with crossfade, or a
 * ping-pong loop. Each step settles the region and any launch first, then reads at the cursor, and
 * then advances it for the next call. The cursor is an absolute source position, while loop_phase
 * counts from the region start and, in ping-pong modes, also records the direction of travel.
 */
#include "synth-core/synth/sample/sample_player.hpp"

#include <algorithm>
#include <cmath>

#include "base/result.hpp"
#include "synth-core/synth/sample/grain/grain_cloud.hpp"
#include "synth-core/synth/sample/sample_read.hpp"

namespace velloran::synth {
namespace {

constexpr double kPi = 3.141592653589793;

double finite_or(double v, double fallback) { return std::isfinite(v) ? v : fallback; }

bool ping_pong(std::uint8_t mode) { return mode >= 2; }

double wrap_length(double x, double length) {
  double r = std::fmod(x, length);
  if (r < 0.0) r += std::fabs(length);
  return r;
}

}  // namespace

SamplePlayerState new_sample_player(std::shared_ptr<const PreparedSample> sample, float engine_rate) {
  if (sample == nullptr || sample->source == nullptr || sample->source->frames() == 0) {
    base::panic("prepared sample has frames");
  }
  const double rate =
      std::isfinite(engine_rate) ? std::clamp(static_cast<double>(engine_rate), 8000.0, 1536000.0) : 48000.0;
  SamplePlayerState s;
  s.region_start = 0;
  s.region_end = sample->source->frames();
  // Source frames per output frame at normal speed: 44100 over 48000 gives 0.91875.
  s.rate_ratio = static_cast<double>(sample->source->sample_rate) / rate;
  s.sample = std::move(sample);
  return s;
}

SamplePlayerStep step_sample_player(SamplePlayerState& s, const SamplePlayerSettings& settings, bool gate,
                                    bool trigger, double rate, float displacement) {
  const double step = std::isfinite(rate) ? std::clamp(rate, -1e6, 1e6) * s.rate_ratio : 0.0;
  const std::uint64_t frames = s.sample->source->frames();
  const auto region = resolve_sample_region(frames, settings.region_start, settings.region_end);
  if (!region) base::panic("prepared sample has frames");
  const double start = static_cast<double>(region->start);
  const double end = static_cast<double>(region->end);
  // The distance from the first frame to the last, so a region of 100 frames has a span of 99.
  const double span = end - start - 1.0;

  const bool trigger_rise = trigger && !s.trigger_latch;
  const bool may_restart = settings.restart_on_note || !s.started;
  bool launch = false;
  // A pending note counts as a new note even if the gate never fell, so it does not need a rise
  // against gate_latch.
  if (s.note_pending) {
    s.note_pending = false;
    s.gate_latch = gate;
    launch = trigger_rise || may_restart;
  } else if (gate) {
    const bool gate_rise = !s.gate_latch;
    s.gate_latch = true;
    launch = trigger_rise || (gate_rise && may_restart);
  } else {
    s.gate_latch = false;
    launch = trigger_rise;
  }
  s.trigger_latch = trigger;

  if (launch) {
    const double q = std::isfinite(settings.note_start) ? std::clamp(static_cast<double>(settings.note_start), 0.0, 1.0)
                                                        : 0.0;
    // Backward playback measures the start offset from the far end: with q = 0 it begins on the
    // last frame.
    s.cursor = start + span * (step < 0.0 ? 1.0 - q : q);
    s.loop_phase = s.cursor - start;
    s.started = true;
    s.finished = false;
  } else if (region->start != s.region_start || region->end != s.region_end || settings.loop_mode != s.mode) {
    const double old_span =
        s.region_end > s.region_start ? static_cast<double>(s.region_end - s.region_start - 1) : 0.0;
    // The old phase and old region are needed to tell which way a ping-pong cursor was going, so
    // the stored region and mode are updated after this block.
    const double old_phase = s.loop_phase;
    s.cursor = std::clamp(s.cursor, start, end - 1.0);
    s.loop_phase = s.cursor - start;
    // A ping-pong cursor on its way back keeps travelling backwards.
    if (ping_pong(s.mode) && old_phase > old_span) s.loop_phase = 2.0 * span - s.loop_phase;
  }
  s.region_start = region->start;
  s.region_end = region->end;
  s.mode = settings.loop_mode;

  // Cursor and finished are taken before the advance, so the call that runs off the end still
  // returns audio and the next one reports the finish.
  SamplePlayerStep out{s.cursor, 0.0f, 0.0f, s.finished};
  if (!s.started || s.finished) return out;

  // Displacement is in units of the span and shifts the reads, not the cursor. clamp passes NaN
  // through, so finite_or turns it into 0.
  const double d = finite_or(std::clamp(static_cast<double>(displacement), -4.0, 4.0), 0.0) * span;
  const double overlap_ms = finite_or(static_cast<double>(settings.overlap_ms), 0.0);
  // The overlap in source frames: 10 ms at 48000 Hz is 480. Capping it at half the region keeps
  // the loop length used below above zero.
  const double o = std::min(static_cast<double>(s.sample->source->sample_rate) * std::clamp(overlap_ms, 0.0, 2000.0) /
                                1000.0,
                            (end - start) / 2.0);
  dsp::SincPair read = read_prepared_sample(*s.sample, s.cursor + d, step);

  if (settings.loop_mode == 1 && o > 0.0) {
    double u = 0.0;
    double progress = -1.0;
    if (step >= 0.0 && s.cursor >= end - o) {
      // In a region of 0 to 1000 with an overlap of 100, cursor 950 is mixed with position 50 at x
      // = 0.5.
      u = start + (s.cursor - (end - o));
      progress = s.cursor - (end - o);
    } else if (step < 0.0 && s.cursor < start + o) {
      u = (end - o) + (s.cursor - start);
      progress = (start + o) - s.cursor;
    }
    if (progress >= 0.0) {
      const double x = progress / o;
      const double c = finite_or(std::clamp(static_cast<double>(settings.overlap_curve), 0.0, 1.0), 1.0);
      // A curve of 1 gives a raised cosine and 0 a straight line; values between mix the two.
      const double w = (0.5 - 0.5 * std::cos(kPi * x)) * c + (1.0 - c) * x;
      const dsp::SincPair other = read_prepared_sample(*s.sample, u + d, step);
      read.left = static_cast<float>(static_cast<double>(other.left) * w + static_cast<double>(read.left) * (1.0 - w));
      read.right =
          static_cast<float>(static_cast<double>(other.right) * w + static_cast<double>(read.right) * (1.0 - w));
    }
  }
  out.left = read.left;
  out.right = read.right;

  // Freezing skips just the advance, so launches and region changes above still take effect.
  if (settings.freeze) return out;
  if (settings.loop_mode == 0) {
    s.cursor += step;
    if (s.cursor < start || s.cursor >= end) s.finished = true;
    s.loop_phase = s.cursor - start;
  } else if (settings.loop_mode == 1) {
    const double c = s.cursor + step;
    const double length = (end - start) - o;
    if (c >= end) {
      // Skips the first o frames, which the crossfade has already played: with the same region,
      // 1002 lands on 102.
      s.cursor = start + o + wrap_length(c - end, length);
    } else if (c < start) {
      s.cursor = (end - o) - wrap_length(start - c, length);
      // Without overlap, a backward step of a whole loop length lands on end, one past the last
      // frame, so it is moved to start.
      if (s.cursor == end) s.cursor = start;
    } else {
      s.cursor = c;
    }
    s.loop_phase = s.cursor - start;
  } else if (span == 0.0) {
    s.cursor = start;
    s.loop_phase = 0.0;
  } else {
    const double period = 2.0 * span;
    double phase = s.loop_phase + step;
    if (phase < 0.0 || phase >= period) {
      phase = std::fmod(phase, period);
      if (phase < 0.0) phase += period;
    }
    s.loop_phase = phase;
    // The second half of the period runs backwards: with a span of 9, phase 12 gives 18 - 12 = 6.
    // The end frames are not repeated at the turns.
    s.cursor = start + (phase <= span ? phase : period - phase);
  }
  return out;
}

// The sample pointer is not copied, so d must already hold the same sample for the copied
// positions to make sense.
void copy_sample_player(SamplePlayerState& d, const SamplePlayerState& s) {
  d.region_start = s.region_start;
  d.region_end = s.region_end;
  d.rate_ratio = s.rate_ratio;
  d.cursor = s.cursor;
  d.loop_phase = s.loop_phase;
  d.mode = s.mode;
  d.started = s.started;
  d.finished = s.finished;
  d.note_pending = s.note_pending;
  d.gate_latch = s.gate_latch;
  d.trigger_latch = s.trigger_latch;
}

}  // namespace velloran::synth
