#pragma once

// The octave synth: tracks the pitch of a monophonic input, locks onto
// stable detections and adds three sine voices (an octave down, two down,
// one up) with some third and fifth harmonic, following the input's level,
// gliding between pitches, with a subsonic cut on the sub voices and a
// low-pass on all of them. Fixed storage; frames never allocate.

#include <array>
#include <cstddef>
#include <span>
#include <utility>

#include "fx-core/octave/pitch_detector.hpp"

namespace velloran::fx {

inline constexpr std::size_t kOctaveSynthValues = 15;

struct OctaveSynth {
  bool candidate_valid = false;
  double candidate_pitch = 0;
  double candidate_confidence = 0;
  PitchDetector tracker;
  float locked_pitch = 0;
  float locked_confidence = 0;
  // octave_dry, octave_down_one, octave_down_two, octave_up,
  // octave_sub_color, octave_upper_color, octave_sub_cut_hz,
  // octave_wet_cutoff_hz, tracking_low_hz, tracking_high_hz,
  // tracking_confidence, tracking_floor_db, attack_ms, release_ms,
  // octave_glide_ms: NaN until applied.
  std::array<double, kOctaveSynthValues> parameters{};
  double phase = 0;
  std::array<float, 2> sub_cut{};
  double attack = 1;
  double release = 1;
  double glide = 1;
  double power_coefficient = 0;
  double floor = 0;
  double power = 0;
  double glided_pitch = 0;
  double envelope = 0;
  float rate = 48000;
  float wet = 0;
  float wet_coefficient = 1;
  float sub_cut_coefficient = 0;
};

OctaveSynth new_octave_synth(float sample_rate, std::span<const double> values);
void refresh_octave_synth(OctaveSynth& synth, std::span<const double> values);
std::pair<float, float> process_octave_synth(OctaveSynth& synth, float left, float right);
// One frame after the tracker, with its estimate given.
std::pair<float, float> process_octave_synth_estimate(OctaveSynth& synth, float left, float right,
                                                      const PitchEstimate& estimate);
void reset_octave_synth(OctaveSynth& synth);

// Voice 0 (an octave down), 1 (two down) or 2 (one up) at the phase.
double render_octave_voice(const OctaveSynth& synth, std::size_t voice, double phase);
double octave_voice_waveform(double phase, double frequency, double sample_rate, double colour);

}  // namespace velloran::fx
