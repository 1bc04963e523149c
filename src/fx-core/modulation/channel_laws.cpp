/*
 * Holds the per-channel arithmetic of several modulation and dynamics effects: tremolo gain,
 * transient shaping, harmonic tremolo, envelope filtering and drive. Callers own the filter and
 * detector states and pass them in with coefficients already worked out, so a call advances one
 * channel by one sample. For the envelope filter, a detected level is mapped to a cutoff, and the
 * sweep filter takes a cutoff as input. Channel indices above 1 stop the program.
 */
#include "fx-core/modulation/channel_laws.hpp"

#include <algorithm>
#include <cmath>

#include "base/result.hpp"
#include "fx-core/graph/effect_numeric.hpp"

namespace velloran::fx {
namespace {

void check_channel(std::size_t channel, const char* what) {
  if (channel > 1) base::panic(what);
}

double flush(double v) { return std::fpclassify(v) == FP_SUBNORMAL ? 0.0 : v; }
float flush(float v) { return std::fpclassify(v) == FP_SUBNORMAL ? 0.0f : v; }

void flush_states(filter::SvfFilter& f) {
  f.ic1eq = flush(f.ic1eq);
  f.ic2eq = flush(f.ic2eq);
}

}  // namespace

float tremolo_gain(double phase, double pulse_width, double wave_shape, double depth) {
  const double shaped = harmonic_tremolo_shape({0.0, pulse_width, wave_shape}, phase);
  // The factor 0.5 maps a shape of 1 to unity gain and, at depth 1, a shape of -1 to silence.
  return static_cast<float>(1.0 + (shaped - 1.0) * depth * 0.5);
}

float transient_channel_gain(std::size_t channel, TransientDetectors own, TransientDetectors linked,
                             double stereo_link, double attack_gain_db, double sustain_gain_db, double output_gain,
                             float input) {
  check_channel(channel, "transient shaper channel outside the pair");
  const double fast = own.fast + stereo_link * (linked.fast - own.fast);
  const double slow = own.slow + stereo_link * (linked.slow - own.slow);
  // The normalised difference reaches about 1 once fast is three times slow, whatever the level.
  // The small constant avoids 0/0 in silence and weakens the response to very quiet input.
  const double t = 2.0 * (fast - slow) / (fast + slow + 1e-4);
  const double attack = std::clamp(t, 0.0, 1.0);
  // The opposite sign means that attack and sustain are not active together.
  const double sustain = std::clamp(-t, 0.0, 1.0);
  const double gain = std::pow(10.0, (sustain * sustain_gain_db + attack * attack_gain_db) * 0.05);
  return static_cast<float>(gain * output_gain * static_cast<double>(input));
}

float apply_harmonic_tremolo_channel(std::array<HarmonicTremoloChannel, 2>& channels, std::size_t channel,
                                     const HarmonicTremoloLaw& law, float x, float depth_scale) {
  check_channel(channel, "harmonic tremolo channel outside the pair");
  HarmonicTremoloChannel& c = channels[channel];
  // A trapezoidal one-pole low-pass: the output lies one step v beyond the state, and the state
  // moves by two.
  const float v = (x - c.crossover_state) * law.crossover_coefficient;
  const float low = c.crossover_state + v;
  c.crossover_state = low + v;
  if (std::fabs(c.crossover_state) < 1e-25f) c.crossover_state = 0.0f;
  // Returning only after the crossover update keeps its state following the input, so raising the
  // mix later does not start from stale values.
  if (law.mix == 0.0f) return x;
  // The half matches an LFO of -1 to 1: at full depth and a scale of 1, an LFO of -1 closes the
  // band.
  const float h = 0.5f * depth_scale;
  const float g_low = (1.0f - (1.0f - c.low_lfo) * law.low_depth * h) * law.low_gain;
  const float g_high = (1.0f - (1.0f - c.high_lfo) * law.high_depth * h) * law.high_gain;
  // g_low x low + g_high x (x - low) - x, without forming the high band.
  const float wet = low * (g_low - g_high) + (g_high - 1.0f) * x;
  return wet != 0.0f ? x + law.mix * wet : x;
}

double detect_envelope_level(std::array<EnvelopeDetector, 2>& detectors, std::size_t channel,
                             const EnvelopeDetectorLaw& law, double sidechain) {
  check_channel(channel, "envelope filter channel outside the pair");
  EnvelopeDetector& d = detectors[channel];
  // The peak rises instantly and decays by a factor, while the mean square is averaged in both
  // directions; rms_blend then chooses between peak at 0 and RMS at 1.
  d.peak = std::max(std::fabs(sidechain), law.peak_decay * d.peak);
  d.mean_square += (sidechain * sidechain - d.mean_square) * law.rms_coefficient;
  const double level = d.peak + (std::sqrt(std::max(d.mean_square, 0.0)) - d.peak) * law.rms_blend;
  d.envelope += (level - d.envelope) * (d.envelope < level ? law.attack_coefficient : law.release_coefficient);
  if (d.envelope < 1e-15) d.envelope = 0.0;
  if (d.peak < 1e-15) d.peak = 0.0;
  // The limit is the square of 1e-15, since this state holds squared levels.
  if (d.mean_square < 1e-30) d.mean_square = 0.0;
  return d.envelope;
}

double envelope_cutoff(const EnvelopeCutoffLaw& law, double own, double linked, double direction) {
  double x = own + (linked - own) * law.stereo_link;
  // Compresses the level into a range below 1; a level equal to the sensitivity gives 0.5.
  x = x / (law.sensitivity + x);
  x = x + ((3.0 - 2.0 * x) * x * x - x) * law.contour;
  // Direction 0 keeps x and 1 turns it into 1 - x, so louder input lowers the cutoff.
  const double exponent = x + (1.0 - 2.0 * x) * direction;
  // Equal exponent steps are equal musical intervals: from 200 to 3200, an exponent of 0.5 gives
  // 800. The minimum must be above 0.
  return law.min_cutoff * std::pow(law.max_cutoff / law.min_cutoff, exponent);
}

float apply_envelope_filter_channel(std::array<EnvelopeFilterChannel, 2>& channels, std::size_t channel,
                                    const EnvelopeFilterLaw& law, double x, double cutoff, double body_amount,
                                    double listen, double sidechain) {
  check_channel(channel, "envelope filter channel outside the pair");
  EnvelopeFilterChannel& c = channels[channel];
  filter::update_svf_coefficients(c.sweep, cutoff, law.q);
  const filter::SvfOutputs<double> sweep = filter::step_svf_flushed(c.sweep, x);
  const double bp = c.sweep.k * sweep.band;
  const double low = sweep.low;
  const double high = x - bp - low;
  // Morph runs from low-pass at -1 through band-pass at 0 to high-pass at 1.
  const double shaped = bp + ((law.morph < 0.0 ? low : high) - bp) * std::fabs(law.morph);
  // From here m is the change from the dry input, so high-passing it as body_amount rises leaves
  // the dry low end in place.
  const double m = shaped * law.wet_gain - x;
  const filter::SvfOutputs<double> body = filter::step_svf_flushed(c.body, m);
  const double hm = m - c.body.k * body.band - body.low;
  flush_states(c.sweep);
  flush_states(c.body);
  // Both filters have already run, so their states stay current while the effect is bypassed.
  if (law.mix == 0.0 && listen == 0.0) return static_cast<float>(x);
  double y = x + law.mix * (m + (hm - m) * body_amount);
  y = y + (sidechain - y) * listen;
  return static_cast<float>(y);
}

float render_drive_band(DriveBand& band, float driven, float dry) {
  float a = driven;
  if (band.dc_coefficient != 0.0f) {
    // The state tracks the slow average of the driven signal, which is then subtracted to remove
    // its offset.
    band.dc_state = flush(band.dc_state + (a - band.dc_state) * band.dc_coefficient);
    a = a - band.dc_state;
  } else {
    band.dc_state = 0.0f;
  }
  // Returns the change to add to the dry band: level 1 with mix 0 gives 0, and level 0.5 with mix
  // 0 gives minus half the dry signal.
  return band.level * (dry + band.mix * (a * band.compensation - dry)) - dry;
}

}  // namespace velloran::fx
