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
#include "fx-core/smoothing/parameter_smoother.hpp"
#include "fx-core/spatial/wet_tone.hpp"

namespace velloran::fx {

inline constexpr std::size_t kEnvelopeFilterValues = 18;

struct EnvelopeFollower {
  double peak = 0;
  double mean_square = 0;
  double envelope = 0;
};

struct EnvelopeFilterState {
  // frequency, envelope_span, q, mix, envelope_morph, envelope_direction,
  // envelope_body_hz, gain_db, threshold_db, attack_ms, release_ms,
  // envelope_contour, stereo_link, low_cut_hz, high_cut_hz, rms_blend,
  // detector_ms, listen_key.
  std::array<double, kEnvelopeFilterValues> params{};
  ToneFilterPair sidechain;
  std::array<filter::SvfFilter, 2> body{};
  std::array<filter::SvfFilter, 2> sweep{};
  std::array<EnvelopeFollower, 2> followers{};
  double peak_decay = 0;
  float attack_coef = 0;
  float release_coef = 0;
  float rms_coef = 0;
  double min_cutoff = 0;
  double max_cutoff = 0;
  double sensitivity = 0;
  double wet_gain = 1;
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

double detect_envelope_level(EnvelopeFilterState& state, std::size_t channel, double sidechain);
double envelope_cutoff(const EnvelopeFilterState& state, double own, double linked, double direction);
float apply_envelope_filter_channel(EnvelopeFilterState& state, std::size_t channel, double x, double cutoff,
                                    double body_amount, double listen, double sidechain);

}  // namespace velloran::fx
