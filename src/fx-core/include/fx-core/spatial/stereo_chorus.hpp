#pragma once

// The stereo chorus: up to four modulated delay voices per channel, evenly
// spread in LFO phase, with a slow drift, a sine-to-triangle blend, an
// offset phase for the right channel, a filtered and width-adjusted wet
// path and a rate that can follow the tempo. Every derived value glides
// over 18 ms; base delay and tap spread crossfade over 24 ms.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "fx-core/history/history_buffer.hpp"
#include "fx-core/smoothing/parameter_smoother.hpp"
#include "fx-core/spatial/wet_tone.hpp"

namespace velloran::fx {

inline constexpr std::size_t kStereoChorusValues = 15;

// voices, lfo_rate_hz, mod_depth_ms, base_delay_ms, tap_spread_ms, spread,
// stereo_phase, wave_shape, drift, low_cut_hz, high_cut_hz, width, gain_db,
// mix, cycle_beats; each in its range, voices 1..4.
using StereoChorusParameters = std::array<double, kStereoChorusValues>;

StereoChorusParameters sanitize_stereo_chorus_parameters(std::span<const double> values);

struct StereoChorus {
  std::array<HistoryBuffer, 2> history;
  double rate = 0;
  double tempo = 120;
  StereoChorusParameters applied{};
  // The values last given to the refresh, before sanitising.
  std::array<double, kStereoChorusValues> given{};
  ParameterSmoother increment;
  ParameterSmoother depth;
  ParameterSmoother spread;
  ParameterSmoother stereo_phase;
  ParameterSmoother wave_shape;
  ParameterSmoother drift;
  std::array<ParameterSmoother, 4> weights;
  ParameterSmoother mix;
  ParameterSmoother wet_gain;
  PairCrossfade taps;
  ChorusSetting tap_target;
  double lfo_phase = 0;
  double drift_phase = 0;
  bool started = false;
  WetToneStage wet_filter;
};

// The LFO rate: tempo-locked when cycle_beats > 0 (held to 0.02..12 Hz).
double stereo_chorus_rate(const StereoChorusParameters& parameters, double tempo_bpm);

StereoChorus new_stereo_chorus(float sample_rate, std::span<const double> values);
void refresh_stereo_chorus(StereoChorus& chorus, std::span<const double> values);
void set_stereo_chorus_tempo(StereoChorus& chorus, double tempo_bpm);
std::pair<float, float> process_stereo_chorus(StereoChorus& chorus, bool wet_enabled, float left, float right);
void reset_stereo_chorus(StereoChorus& chorus);

}  // namespace velloran::fx
