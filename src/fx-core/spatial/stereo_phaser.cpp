/*
 * Sweeps two channels through twelve all-pass sections whose notch positions follow an LFO and an
 * input envelope. The update call derives coefficients from changed settings. The frame call
 * advances the LFO and envelope, recomputes section targets once per control interval, and lets
 * the per-sample chain ramp towards them. Outputs are tapped after several section counts and
 * blended by weights, so a change of stage mode is a crossfade. The primed flag and the control
 * countdown must be reset together with the audio state, or the sections would ramp from cleared
 * coefficients.
 */
#include "fx-core/spatial/stereo_phaser.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "base/result.hpp"

namespace velloran::fx {
namespace {

// Positions in the caller's value array; reordering them would reassign the settings.
enum Slot : std::size_t {
  LfoRateHz,
  Depth,
  Feedback,
  Mix,
  PhaserStages,
  Frequency,
  WaveShape,
  CycleBeats,
  PhaserSpread,
  StereoPhase,
  StereoOffset,
  DampingHz,
  LowCutHz,
  GainDb,
  PhaserEnvelope,
  ReleaseMs,
};

// Offsets in octaves, scaled by the spread setting. They come in plus and minus pairs and the taps
// fall after even counts, so each tapped prefix stays balanced around the centre frequency.
constexpr std::array<double, 12> kSpreadOctaves = {-1.0 / 2,  1.0 / 2,  -1.0 / 6, 1.0 / 6,  -1.0 / 3, 1.0 / 3,
                                                   -1.0 / 12, 1.0 / 12, -5.0 / 12, 5.0 / 12, -1.0 / 4, 1.0 / 4};
constexpr std::array<std::size_t, 4> kTapAfter = {4, 6, 8, 12};

double flush(double v) { return std::fpclassify(v) == FP_SUBNORMAL ? 0.0 : v; }
float flush(float v) { return std::fpclassify(v) == FP_SUBNORMAL ? 0.0f : v; }

// Casting a negative, NaN or too large double to an integer is undefined, so those cases are
// settled first: NaN and negatives give 0, huge values the maximum. The result may still exceed
// the four modes; its users check that.
std::uint64_t saturating_unsigned(double v) {
  if (!(v > 0.0)) return 0;
  if (v >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(v);
}

// Sets exact weights of 1 and 0, which the frame call tests for to skip the glide.
void one_hot(StereoPhaser& phaser) {
  if (phaser.stage_mode >= phaser.stage_weights.size()) base::panic("stereo phaser stage mode outside its taps");
  phaser.stage_weights = {};
  phaser.stage_weights[phaser.stage_mode] = 1.0;
}

// Also wipes the section coefficients, so callers must clear primed as well.
void clear_audio(StereoPhaser& phaser) {
  for (StereoPhaserChannel& channel : phaser.channels) channel = {};
  phaser.lfo_phase = 0.0;
  phaser.envelope = 0.0;
}

// Computes the sweep position of both channels from phase p, then a coefficient target for each
// section. It runs at the control rate because the exponentials and tangents are too costly per
// sample.
void control_update(StereoPhaser& phaser, double p) {
  const std::array<double, kStereoPhaserValues>& v = phaser.values;
  if (!(v[PhaserSpread] == phaser.spread_seen)) {
    for (std::size_t i = 0; i < 12; ++i) phaser.stage_multipliers[i] = std::exp2(kSpreadOctaves[i] * v[PhaserSpread]);
    phaser.spread_seen = v[PhaserSpread];
  }
  // At full depth the sweep reaches 2.5 octaves either way, since m spans -1 to 1.
  const double range = 2.5 * v[Depth];
  // The envelope amount is taken out of the LFO's share: an amount of -0.4 leaves the LFO 0.6, so
  // together they stay within -1 to 1.
  const double lfo_share = 1.0 - std::fabs(v[PhaserEnvelope]);
  // Half goes to each side in opposite directions: an offset of 12 moves the centres by half an
  // octave each, one octave apart, and a phase of 180 degrees puts the LFOs half a cycle apart.
  const double half_offset = v[StereoOffset] / 24.0;
  const double half_phase = v[StereoPhase] / 720.0;
  const double rate = static_cast<double>(phaser.rate);
  const auto interval = static_cast<double>(phaser.control_interval);
  for (std::size_t c = 0; c < 2; ++c) {
    const double phi = c == 0 ? p - half_phase : p + half_phase;
    const double s = std::sin(2.0 * std::numbers::pi * phi);
    double w = std::fmod(phi + 0.25, 1.0);
    // fmod keeps the sign of its argument, and the left phase can be negative. After the wrap the
    // triangle is 0 at phase 0 and 1 at 0.25, in step with the sine.
    if (w < 0.0) w += 1.0;
    const double tri = 1.0 - 4.0 * std::fabs(w - 0.5);
    const double lfo = s + v[WaveShape] * (tri - s);
    const double m = v[PhaserEnvelope] * (2.0 * phaser.envelope - 1.0) + lfo_share * lfo;
    const double centre = c == 0 ? v[Frequency] * std::exp2(m * range - half_offset)
                                 : v[Frequency] * std::exp2(half_offset + m * range);
    for (std::size_t i = 0; i < 12; ++i) {
      // The upper limit keeps the tangent away from its pole at half the sample rate, so the
      // coefficient below stays between -1 and 1.
      const double f = std::min(std::max(centre * phaser.stage_multipliers[i], 25.0), 0.45 * rate);
      const double t = std::tan(std::numbers::pi * f / rate);
      const double target = (t - 1.0) / (t + 1.0);
      PhaserSection& section = phaser.channels[c].sections[i];
      if (!phaser.primed) {
        section.coefficient = target;
        section.increment = 0.0;
      } else {
        // The chain adds this increment once per sample, so the target is reached just as the next
        // control update is due. Unprimed sections jump instead.
        section.increment = (target - section.coefficient) / interval;
      }
    }
  }
  phaser.primed = true;
}

double run_chain(StereoPhaser& phaser, StereoPhaserChannel& channel, float input) {
  const double x = static_cast<double>(input);
  // Feedback is the damped output of the previous sample, which breaks the loop's dependency on
  // itself.
  double a = x + channel.feedback_state * phaser.feedback;
  std::array<double, 4> taps{};
  std::size_t tap = 0;
  for (std::size_t i = 0; i < 12; ++i) {
    PhaserSection& s = channel.sections[i];
    s.coefficient += s.increment;
    const double k = s.coefficient;
    // With c * c + k * k = 1 the update is a rotation of input and state: it preserves their
    // combined energy even while k moves from sample to sample.
    const double c = std::sqrt((1.0 + k) * (1.0 - k));
    const double old = s.state;
    s.state = flush(c * a - k * old);
    a = c * old + k * a;
    // The tap index reaches 4 on the last section, after which the table is not read again.
    if (i + 1 == kTapAfter[tap]) taps[tap++] = a;
  }
  const std::array<double, 4>& w = phaser.stage_weights;
  const double out = w[0] * taps[0] + w[1] * taps[1] + w[2] * taps[2] + w[3] * taps[3];
  channel.feedback_state = flush(channel.feedback_state + phaser.damping_coefficient * (out - channel.feedback_state));
  const double wet = out * phaser.wet_gain;
  const double mix = static_cast<double>(phaser.mix);
  if (phaser.protect_coefficient != 0.0f) {
    const double coefficient = static_cast<double>(phaser.protect_coefficient);
    // High-passes the difference between wet and dry twice before adding it back, so low
    // frequencies stay close to the dry signal. With a cutoff of 0 the plain crossfade below is
    // used.
    const double d = wet - x;
    channel.protect_state_1 = flush(static_cast<float>(channel.protect_state_1 + coefficient * (d - channel.protect_state_1)));
    const double h = d - channel.protect_state_1;
    channel.protect_state_2 = flush(static_cast<float>(channel.protect_state_2 + coefficient * (h - channel.protect_state_2)));
    return mix != 0.0 ? x + mix * (h - channel.protect_state_2) : x;
  }
  return mix != 0.0 ? x * (1.0 - mix) + wet * mix : x;
}

}  // namespace

StereoPhaser new_stereo_phaser(std::span<const double> values, float sample_rate) {
  StereoPhaser phaser;
  phaser.rate = sample_rate;
  const double rate = static_cast<double>(sample_rate);
  phaser.envelope_attack = 1.0 - std::exp(-1000.0 / (4.0 * rate));
  phaser.stage_glide = 1.0 - std::exp(-1000.0 / (3.5 * rate));
  // Aims at 4000 control updates per second: 12 samples at 48000 Hz, and at least 1 so that the
  // countdown cannot underflow.
  phaser.control_interval = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::round(rate / 4000.0)));
  phaser.stage_multipliers.fill(1.0);
  phaser.spread_seen = std::numeric_limits<double>::quiet_NaN();
  phaser.values.fill(std::numeric_limits<double>::quiet_NaN());
  update_stereo_phaser(phaser, values);
  clear_audio(phaser);
  phaser.primed = false;
  phaser.control_countdown = 0;
  // Must follow the update call, which sets the stage mode it reads.
  one_hot(phaser);
  return phaser;
}

// Recomputes the costly coefficients for changed settings; the NaN fill in the constructor makes
// the first call compute them all. The stored values are overwritten last because the comparisons
// need the old ones.
void update_stereo_phaser(StereoPhaser& phaser, std::span<const double> values) {
  if (values.size() < kStereoPhaserValues) base::panic("stereo phaser descriptor shape");
  std::array<double, kStereoPhaserValues>& v = phaser.values;
  const double rate = static_cast<double>(phaser.rate);
  phaser.stage_mode = saturating_unsigned(values[PhaserStages]);
  phaser.feedback = values[Feedback];
  phaser.mix = static_cast<float>(values[Mix]);
  if (!(values[DampingHz] == v[DampingHz])) {
    const double s = std::sin(std::numbers::pi * values[DampingHz] / rate);
    const double k = 2.0 * s * s;
    phaser.damping_coefficient = std::sqrt((2.0 + k) * k) - k;
  }
  if (!(values[LowCutHz] == v[LowCutHz])) {
    phaser.protect_coefficient = static_cast<float>(1.0 - std::exp(-2.0 * std::numbers::pi * values[LowCutHz] / rate));
    // The chain skips these filters at 0 Hz, so their states are cleared to keep stale values out
    // when the cutoff rises again.
    if (values[LowCutHz] == 0.0) {
      for (StereoPhaserChannel& channel : phaser.channels) {
        channel.protect_state_1 = 0.0f;
        channel.protect_state_2 = 0.0f;
      }
    }
  }
  if (!(values[GainDb] == v[GainDb])) phaser.wet_gain = std::pow(10.0, values[GainDb] * 0.05);
  if (!(values[ReleaseMs] == v[ReleaseMs])) {
    phaser.envelope_release = 1.0 - std::exp(-1000.0 / (values[ReleaseMs] * rate));
  }
  std::copy_n(values.begin(), kStereoPhaserValues, v.begin());
}

std::pair<float, float> process_stereo_phaser(StereoPhaser& phaser, float left, float right, double tempo_bpm) {
  const std::array<double, kStereoPhaserValues>& v = phaser.values;
  const double rate = static_cast<double>(phaser.rate);
  // Tempo sync wins over the free rate: 4 beats at 120 BPM give 0.5 Hz. The beat floor and the 40
  // Hz cap bound very short cycles.
  const double rate_hz =
      v[CycleBeats] > 0.0 ? std::min(tempo_bpm / (std::max(v[CycleBeats], 0.125) * 60.0), 40.0) : v[LfoRateHz];
  const double p = phaser.lfo_phase;
  phaser.lfo_phase = p + rate_hz / rate;
  if (phaser.lfo_phase >= 1.0) phaser.lfo_phase -= 1.0;

  const float abs_l = std::fabs(left);
  const double level =
      static_cast<double>(std::isnan(abs_l) ? std::fabs(right) : std::max(abs_l, std::fabs(right)));
  // Maps the level into 0 to 1 with a soft knee: 0.125 gives 0.5, where the envelope adds no
  // sweep, and 1 gives about 0.89.
  const double e = level / (0.125 + level);
  phaser.envelope += (e - phaser.envelope) * (e > phaser.envelope ? phaser.envelope_attack : phaser.envelope_release);

  if (phaser.control_countdown == 0) {
    control_update(phaser, p);
    phaser.control_countdown = phaser.control_interval - 1;
  } else {
    phaser.control_countdown -= 1;
  }

  if (phaser.stage_mode >= phaser.stage_weights.size()) base::panic("stereo phaser stage mode outside its taps");
  if (phaser.stage_weights[phaser.stage_mode] != 1.0) {
    for (std::size_t j = 0; j < 4; ++j) {
      const double target = j == phaser.stage_mode ? 1.0 : 0.0;
      phaser.stage_weights[j] += phaser.stage_glide * (target - phaser.stage_weights[j]);
    }
    // The glide approaches 1 without a definite end, so it snaps once close enough and the test
    // above then skips the work.
    if (phaser.stage_weights[phaser.stage_mode] > 0.99999) one_hot(phaser);
  }
  const double out_l = run_chain(phaser, phaser.channels[0], left);
  const double out_r = run_chain(phaser, phaser.channels[1], right);
  return {static_cast<float>(out_l), static_cast<float>(out_r)};
}

void reset_stereo_phaser(StereoPhaser& phaser) {
  phaser.primed = false;
  phaser.control_countdown = 0;
  one_hot(phaser);
  clear_audio(phaser);
}

}  // namespace velloran::fx
