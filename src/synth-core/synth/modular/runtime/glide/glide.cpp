/*
 * Turns note frequencies into gliding pitch with a slew follower, in two independent ways.
 * GlideState follows an absolute pitch in semitones relative to 440 Hz: a target is set per note,
 * and each evaluation advances the follower one step. VoicePitch instead follows the distance in
 * semitones from the frequency sounding when the note began, then adds pitch offsets and converts
 * to a frequency through a small cache. Both jump straight to the target when the glide is off or
 * does not apply to the note.
 */
#include "synth-core/synth/modular/runtime/glide/glide.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

#include "dsp-core/numeric/error_free_sum.hpp"

namespace velloran::synth {
namespace {

struct FollowerSettings {
  SlewMode mode = SlewMode::Linear;
  float rise = 24.0f;
  float fall = 36.0f;
};

// Off glides still carry a linear follower (rise 24, fall 36) so that a
// later configuration can switch it on without rebuilding.
FollowerSettings follower_settings(const Glide& glide) {
  if (const auto* l = std::get_if<LinearGlideControls>(&glide)) {
    return {SlewMode::Linear, l->rise_semitones_per_second, l->fall_semitones_per_second};
  }
  if (const auto* e = std::get_if<ExponentialGlideControls>(&glide)) {
    return {SlewMode::Exponential, e->rise_ms, e->fall_ms};
  }
  return {};
}

bool glide_off(const Glide& glide) { return std::holds_alternative<GlideOff>(glide); }

// Reset (jump) when the glide is off, or when it applies only to overlapping
// notes and this one did not overlap.
bool jumps(const Glide& glide, GlideApplication application, bool overlap) {
  if (glide_off(glide)) return true;
  return application == GlideApplication::OverlapOnly && !overlap;
}

SlewFollower build_follower(const Glide& glide, float sample_rate) {
  const FollowerSettings s = follower_settings(glide);
  return build_slew_follower(s.mode, s.rise, s.fall, 0.0f, sample_rate);
}

void retune_follower(SlewFollower& follower, const Glide& glide) {
  const FollowerSettings s = follower_settings(glide);
  step_slew_follower_mode(follower, s.mode, s.rise, s.fall, 0.0f);
}

double exp2_semitones(double semitones) { return std::exp2(semitones / 12.0); }

}  // namespace

MonoConfig default_mono_config() {
  MonoConfig c;
  c.glide = GlideOff{};
  c.legato = true;
  c.velocity = LegatoVelocity::KeepInitial;
  c.glide_application = GlideApplication::OverlapOnly;
  c.priority = NotePriority::Last;
  return c;
}

GlideState new_glide_state(const MonoConfig& config, float sample_rate) {
  GlideState g;
  // An invalid glide discards the whole supplied configuration, not just its glide part.
  g.config = is_valid_glide(config.glide) ? config : default_mono_config();
  g.follower = build_follower(g.config.glide, sample_rate);
  g.target_pitch = 0.0;
  g.has_target = false;
  g.overlap = false;
  return g;
}

void configure_glide(GlideState& g, const MonoConfig& config) {
  // Checked before anything is touched, so the follower and the stored configuration stay in step.
  if (!is_valid_glide(config.glide)) return;
  retune_follower(g.follower, config.glide);
  g.config = config;
}

// Returns false on a bad frequency or offset before writing anything, so the previous target stays
// in force.
bool set_glide_target_pitch(GlideState& g, bool overlap, double frequency, double offset) {
  if (!std::isfinite(frequency) || frequency < 1e-6 || frequency > 1e6) return false;
  if (!std::isfinite(offset) || std::fabs(offset) > 96.0) return false;
  // 440 Hz maps to 0 and 880 Hz to 12, with the offset added in semitones.
  g.target_pitch = 12.0 * std::log2(frequency / 440.0) + offset;
  g.overlap = overlap;
  // The first target has nothing to glide from, so the follower jumps to it whatever the settings.
  if (!g.has_target || jumps(g.config.glide, g.config.glide_application, overlap)) {
    step_slew_follower(g.follower, SlewStepInput{g.target_pitch, false, false, true});
  }
  g.has_target = true;
  return true;
}

// Moves the follower one step per call, so the glide's speed depends on how often this is called.
// The overlap flag of the latest target decides whether it keeps jumping.
double evaluate_glide_pitch(GlideState& g) {
  bool reset = false;
  if (glide_off(g.config.glide)) {
    reset = true;
  } else if (g.config.glide_application == GlideApplication::OverlapOnly) {
    reset = !g.overlap;
  }
  return step_slew_follower(g.follower, SlewStepInput{g.target_pitch, false, false, reset}).value;
}

void settle_glide(GlideState& g) {
  step_slew_follower(g.follower, SlewStepInput{g.target_pitch, false, false, true});
  g.follower.compensation = 0.0;
  g.follower.gated = false;
}

double cached_pitch_frequency(PitchFrequencyCache& cache, double base, double semitones) {
  // Compares bit patterns, so a repeated NaN still hits the cache, while 0.0 and -0.0 count as
  // different inputs.
  if (cache.filled && std::bit_cast<std::uint64_t>(cache.base) == std::bit_cast<std::uint64_t>(base) &&
      std::bit_cast<std::uint64_t>(cache.semitones) == std::bit_cast<std::uint64_t>(semitones)) {
    return cache.frequency;
  }
  cache.base = base;
  cache.semitones = semitones;
  cache.filled = true;
  const double factor = std::isfinite(semitones) ? exp2_semitones(semitones) : 1.0;
  cache.frequency = std::clamp(base * factor, 1e-6, 1e6);
  // std::clamp lets NaN through, so it is replaced by the lower limit here.
  if (std::isnan(cache.frequency)) cache.frequency = 1e-6;
  return cache.frequency;
}

VoicePitch new_voice_pitch(const MonoConfig* config, float sample_rate) {
  VoicePitch p;
  // Without a configuration the voice has no glide object, and the functions below then use the
  // note's pitch directly.
  if (config != nullptr) {
    const MonoConfig c = is_valid_glide(config->glide) ? *config : default_mono_config();
    p.pitch_glide = std::make_unique<PitchGlide>();
    p.pitch_glide->glide = c.glide;
    p.pitch_glide->application = c.glide_application;
    p.pitch_glide->follower = build_follower(c.glide, sample_rate);
  }
  return p;
}

// Starts a note. Unusable input is replaced rather than refused: a bad frequency becomes 440 Hz
// and a non-finite offset becomes 0.
VoicePitchSet set_voice_pitch(VoicePitch& p, unsigned key, bool overlap, double frequency, double offset) {
  const double f = std::isfinite(frequency) && frequency >= 1e-6 && frequency <= 1e6 ? frequency : 440.0;
  const double e = std::isfinite(offset) ? std::clamp(offset, -96.0, 96.0) : 0.0;
  double glide_value = 0.0;
  if (PitchGlide* g = p.pitch_glide.get()) {
    // The frequency sounding now, worked out from the previous note's fields, so it must be read
    // before they are overwritten below. A note that interrupts a glide starts from the point
    // reached.
    const double m = g->settled ? p.base_frequency * exp2_semitones(p.offset)
                                : g->glide_base * exp2_semitones(g->glide_position);
    g->overlap = overlap;
    const bool glides = g->has_previous && !glide_off(g->glide) &&
                        (overlap || g->application == GlideApplication::Always);
    if (glides) {
      g->glide_base = m;
      const double r = f * exp2_semitones(e);
      // Within an octave either way, log1p keeps small intervals accurate, where r / m would round
      // close to 1. From 440 to 880 Hz gives 12; 440 to 1760 Hz takes the other branch and gives
      // 24.
      if (m / 2.0 <= r && r <= 2.0 * m) {
        g->glide_distance = 12.0 * std::log1p((r - m) / m) / std::numbers::ln2;
      } else {
        g->glide_distance = 12.0 * std::log2(r / m);
      }
      g->settled = g->glide_distance == 0.0;
    } else {
      g->glide_base = f * exp2_semitones(e);
      g->glide_distance = 0.0;
      g->settled = true;
    }
    g->glide_position = 0.0;
    // The follower restarts at 0 because positions are measured from glide_base;
    // apply_pitch_offsets then moves it toward glide_distance.
    step_slew_follower(g->follower, SlewStepInput{0.0, false, false, true});
    g->has_previous = true;
    glide_value = g->glide_distance;
  }
  p.base_frequency = f;
  p.offset = e;
  p.note_pitch = static_cast<double>(std::min(key, 127u)) + e;
  return {p.note_pitch, glide_value};
}

double apply_pitch_offsets(VoicePitch& p, double a, double b) {
  if (!std::isfinite(a)) a = 0.0;
  if (!std::isfinite(b)) b = 0.0;
  double base = p.base_frequency;
  double middle = p.offset;
  if (PitchGlide* g = p.pitch_glide.get()) {
    const bool reset = jumps(g->glide, g->application, g->overlap);
    g->glide_position = step_slew_follower(g->follower, SlewStepInput{g->glide_distance, false, false, reset}).value;
    if (!glide_off(g->glide)) {
      // Once the position equals the distance, the note's own base and offset are used, so the
      // final frequency does not carry rounding from the logarithm.
      g->settled = (g->application == GlideApplication::OverlapOnly && !g->overlap) ||
                   g->glide_position == g->glide_distance;
      if (!g->settled) {
        base = g->glide_base;
        middle = g->glide_position;
      }
    } else {
      g->settled = true;
    }
  }
  double semitones = 0.0;
  if (a != 0.0 || middle != 0.0 || b != 0.0) {
    // Adds the three terms while keeping each rounding error, then returns the errors to the sum,
    // so small offsets are not lost beside large ones.
    const dsp::DoubleSum first = dsp::two_sum(a, middle);
    const dsp::DoubleSum second = dsp::two_sum(first.hi, b);
    semitones = second.hi + (first.lo + second.lo);
  }
  return cached_pitch_frequency(p.cache, base, semitones);
}

// Leaves the base, distance and position of a running glide alone, so it carries on under the new
// settings. Switching to an off glide makes the next apply_pitch_offsets jump to the note.
void configure_voice_pitch_glide(VoicePitch& p, const MonoConfig& config) {
  PitchGlide* g = p.pitch_glide.get();
  if (g == nullptr || !is_valid_glide(config.glide)) return;
  retune_follower(g->follower, config.glide);
  g->glide = config.glide;
  g->application = config.glide_application;
}

}  // namespace velloran::synth
