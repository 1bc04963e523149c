#pragma once

// The `envelope_filter` kind (an auto-wah): a filtered sidechain feeds a
// peak/RMS follower whose envelope, normalised against the sensitivity and
// shaped by a contour, sweeps a resonant state-variable filter up (or
// down) over `envelope_span` octaves; the output morphs between low-,
// band- and high-pass, and the wet difference loses its low end below
// `envelope_body_hz`.

#include <array>
#include <span>
#include <utility>

#include "filter-core/svf_filter.hpp"
#include "fx-core/modulation/channel_laws.hpp"
#include "fx-core/smoothing/parameter_smoother.hpp"
#include "fx-core/spatial/wet_tone.hpp"

namespace velloran::fx {

inline constexpr std::size_t kEnvelopeFilterValues = 18;

struct EnvelopeFilterState {
  // frequency, envelope_span, q, mix, envelope_morph, envelope_direction,
  // envelope_body_hz, gain_db, threshold_db, attack_ms, release_ms,
  // envelope_contour, stereo_link, low_cut_hz, high_cut_hz, rms_blend,
  // detector_ms, listen_key.
  std::array<double, kEnvelopeFilterValues> params{};
  ToneFilterPair sidechain;
  // Per channel the sweep filter and the body filter.
  std::array<EnvelopeFilterChannel, 2> filters{};
  std::array<EnvelopeDetector, 2> followers{};
  // Peak decay, RMS, attack and release coefficients and the blend.
  EnvelopeDetectorLaw detector;
  // Link, sensitivity, contour, min and max cutoff.
  EnvelopeCutoffLaw cutoff;
  // Q, morph, wet gain and mix.
  EnvelopeFilterLaw wet;
  ParameterSmoother direction;
  ParameterSmoother listen;
  std::array<float, 2> cutoffs{};
  float rate = 48000;
};

// A rate whose 0.45 x rate is below 20 Hz stops the program.
EnvelopeFilterState new_envelope_filter(std::span<const double> values, float sample_rate);
void update_envelope_filter(EnvelopeFilterState& state, std::span<const double> values);
void reset_envelope_filter(EnvelopeFilterState& state);
std::pair<float, float> process_envelope_filter_frame(EnvelopeFilterState& state, float left, float right);

}  // namespace velloran::fx
