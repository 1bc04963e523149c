/*
 * Lowers a signal when the energy in a chosen band rises, using one compressor law per channel.
 * Each frame measures the band in both channels first, takes the larger mean square as the linked
 * level, and only then applies gain to each channel. The measuring step leaves its mean square in
 * the state, and the applying step reads it from there, so the order within a frame matters.
 * Updates recompute only what the changed values affect.
 */
#include "fx-core/dynamics/sibilance.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/result.hpp"

namespace velloran::fx {
namespace {

enum Slot : std::size_t {
  kFrequency = 0,
  kQ = 1,
  kThreshold = 2,
  kRatio = 3,
  kRange = 4,
  kAttack = 5,
  kRelease = 6,
  kKnee = 7,
  kDetector = 8,
  kLink = 9,
  kSplit = 10,
  kMix = 11,
  kListen = 12,
};

float flushed(float v) { return std::fpclassify(v) == FP_SUBNORMAL ? 0.0f : v; }
// NaN on either side counts as a change.
bool changed(double stored, double value) { return !(stored == value); }

// The values are positional and must follow the field order of CompressorSettings. The final zero
// is the makeup in dB, which gives a makeup gain of 1.
CompressorSettings law_settings(std::span<const double> v) {
  return {static_cast<float>(v[kThreshold]), static_cast<float>(v[kRatio]), static_cast<float>(v[kAttack]),
          static_cast<float>(v[kRelease]), static_cast<float>(v[kKnee]), 0.0f};
}

}  // namespace

DeEsserState new_de_esser(std::span<const double> values, float sample_rate) {
  DeEsserState s;
  s.rate = sample_rate;
  for (std::size_t c = 0; c < 2; ++c) {
    s.detectors[c] = filter::new_svf_filter(sample_rate);
    // A local copy is needed because creating a law writes cleaned settings back through its
    // reference. The real settings arrive with the update below.
    CompressorSettings defaults;
    s.laws[c] = new_compressor_law(defaults, std::max(sample_rate, 1000.0f));
  }
  // Makes every comparison in the first update report a change.
  s.params.fill(std::numeric_limits<double>::quiet_NaN());
  update_de_esser(s, values);
  return s;
}

void update_de_esser(DeEsserState& s, std::span<const double> v) {
  if (v.size() < kDeEsserValues) base::panic("de-esser with too few values");
  const auto& p = s.params;
  if (changed(p[kFrequency], v[kFrequency]) || changed(p[kQ], v[kQ])) {
    for (filter::SvfFilter& d : s.detectors) filter::update_svf_coefficients(d, v[kFrequency], v[kQ]);
  }
  bool law = false;
  // The range is not a law setting, but it belongs in this list because the floor is computed in
  // the same block.
  for (const std::size_t i : {kThreshold, kRatio, kRange, kAttack, kRelease, kKnee}) law = law || changed(p[i], v[i]);
  if (law) {
    for (CompressorLaw& l : s.laws) {
      CompressorSettings settings = law_settings(v);
      update_compressor_law(l, settings);
    }
    // The lowest gain allowed: a range of 12 dB gives about 0.251.
    s.floor = std::pow(10.0f, -static_cast<float>(v[kRange]) / 20.0f);
  }
  if (changed(p[kDetector], v[kDetector])) {
    s.ms_coef = static_cast<float>(-std::expm1(-1000.0 / (v[kDetector] * static_cast<double>(s.rate))));
  }
  s.listen = static_cast<float>(v[kListen]);
  std::copy_n(v.begin(), kDeEsserValues, s.params.begin());
}

void reset_de_esser(DeEsserState& s) {
  for (filter::SvfFilter& d : s.detectors) {
    d.ic1eq = 0.0;
    d.ic2eq = 0.0;
  }
  s.mean_square = {};
  for (CompressorLaw& l : s.laws) {
    l.run = {};
    l.reduction = 0.0f;
  }
}

SibilanceBand detect_sibilance_band(DeEsserState& s, std::size_t channel, float x) {
  if (channel > 1) base::panic("de-esser channel above 1");
  filter::SvfFilter& d = s.detectors[channel];
  const filter::SvfOutputs<double> out = filter::step_svf_flushed(d, static_cast<double>(x));
  const float b = static_cast<float>(d.k * out.band);
  float& ms = s.mean_square[channel];
  ms = flushed(ms + (b * b - ms) * s.ms_coef);
  return {b, ms};
}

// Call detect_sibilance_band for this channel first in each frame, or the mean square read here is
// the previous one.
float apply_de_esser_channel(DeEsserState& s, std::size_t channel, float linked_mean_square, float x, float band) {
  if (channel > 1) base::panic("de-esser channel above 1");
  const float own = s.mean_square[channel];
  // Link 0 uses the channel's own energy and link 1 the shared one.
  const float ms = own + (linked_mean_square - own) * static_cast<float>(s.params[kLink]);
  const float level = amplitude_level_db(std::sqrt(std::max(ms, 0.0f)));
  CompressorLaw& law = s.laws[channel];
  const float r = step_compressor_law(law, level);
  const float g = std::max(s.floor, std::pow(10.0f, r / 20.0f) * law.makeup_gain);
  const float split = static_cast<float>(s.params[kSplit]);
  const float mix = static_cast<float>(s.params[kMix]);
  // Split picks what is turned down, from the whole signal at 0 to the band alone at 1. With g =
  // 0.5, x = 0.8, band = 0.2 and full mix, split 0 gives 0.4 and split 1 gives 0.7.
  const float y = x + (g - 1.0f) * (x + split * (band - x)) * mix;
  // Listen fades the output over to the band as it was before any gain.
  return y + (band - y) * s.listen;
}

std::pair<float, float> process_de_esser_frame(DeEsserState& s, float left, float right) {
  const SibilanceBand l = detect_sibilance_band(s, 0, left);
  const SibilanceBand r = detect_sibilance_band(s, 1, right);
  const float linked = std::max(l.mean_square, r.mean_square);
  return {apply_de_esser_channel(s, 0, linked, left, l.band), apply_de_esser_channel(s, 1, linked, right, r.band)};
}

}  // namespace velloran::fx
