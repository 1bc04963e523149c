#pragma once

// Per-channel and per-sample laws of the modulation and dynamics processors
// whose frame loops are built around them: the stereo motion's gain, the
// transient shaper's gain, the harmonic tremolo's band step, the envelope
// filter's detector, cutoff and filter step, and the harmonic drive's band
// mix. Channel indices are 0 (left) or 1 (right); others stop the program.
// "Flushed" states store a subnormal as 0.

#include <array>
#include <cstddef>

#include "filter-core/svf_filter.hpp"

namespace velloran::fx {

// 1 at the top of the warped, shaped cosine at phase x in [0, 1), 1 - depth
// at its bottom.
float tremolo_gain(double phase, double pulse_width, double wave_shape, double depth);

struct TransientDetectors {
  double fast = 0;
  double slow = 0;
};

// 10^((sustain x sustain dB + attack x attack dB) / 20) x output x input,
// from the channel's detectors moved towards the linked ones.
float transient_channel_gain(std::size_t channel, TransientDetectors own, TransientDetectors linked,
                             double stereo_link, double attack_gain_db, double sustain_gain_db, double output_gain,
                             float input);

struct HarmonicTremoloChannel {
  float crossover_state = 0;
  float low_lfo = 1;   // smoothed, 0..1
  float high_lfo = 1;  // smoothed, 0..1
};

struct HarmonicTremoloLaw {
  float crossover_coefficient = 0;
  float low_depth = 0;
  float high_depth = 0;
  float low_gain = 1;
  float high_gain = 1;
  float mix = 0;
};

float apply_harmonic_tremolo_channel(std::array<HarmonicTremoloChannel, 2>& channels, std::size_t channel,
                                     const HarmonicTremoloLaw& law, float x, float depth_scale);

struct EnvelopeDetector {
  double peak = 0;
  double mean_square = 0;
  double envelope = 0;
};

struct EnvelopeDetectorLaw {
  double peak_decay = 0;
  double rms_coefficient = 0;
  double rms_blend = 0;
  double attack_coefficient = 0;
  double release_coefficient = 0;
};

double detect_envelope_level(std::array<EnvelopeDetector, 2>& detectors, std::size_t channel,
                             const EnvelopeDetectorLaw& law, double sidechain);

struct EnvelopeCutoffLaw {
  double stereo_link = 0;
  double sensitivity = 1;
  double contour = 0;
  double min_cutoff = 20;
  double max_cutoff = 20;
};

double envelope_cutoff(const EnvelopeCutoffLaw& law, double own, double linked, double direction);

struct EnvelopeFilterChannel {
  filter::SvfFilter sweep;
  filter::SvfFilter body;
};

struct EnvelopeFilterLaw {
  double q = 1;
  double morph = 0;
  double wet_gain = 1;
  double mix = 0;
};

float apply_envelope_filter_channel(std::array<EnvelopeFilterChannel, 2>& channels, std::size_t channel,
                                    const EnvelopeFilterLaw& law, double x, double cutoff, double body_amount,
                                    double listen, double sidechain);

struct DriveBand {
  float dc_state = 0;
  float dc_coefficient = 0;  // 0 switches the DC blocker off
  float level = 1;
  float mix = 1;
  float compensation = 1;
};

// The change to add to the dry band `dry` for its driven sample `driven`.
float render_drive_band(DriveBand& band, float driven, float dry);

}  // namespace velloran::fx
