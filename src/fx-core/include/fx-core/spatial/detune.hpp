#pragma once

// The stereo detune (a doubler): two pitch-shifted, delayed and panned
// voices over the dry signal. Each voice's read position drifts at its
// pitch ratio; at its limit it splices to a position found by correlation
// and crossfades there over 6 ms. A slow LFO drifts the pitch and a
// transient detector lowers the voices on attacks.

#include <array>
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cmath>
#include <span>
#include <utility>

#include "filter-core/svf_filter.hpp"
#include "fx-core/history/history_buffer.hpp"

namespace velloran::fx {

inline constexpr std::size_t kStereoDetuneValues = 17;
inline constexpr std::size_t kSpliceTemplate = 32;

struct DetuneVoice {
  std::uint64_t splicing = 0;
  double fade_position = 0;
  std::uint64_t splice_length = 0;
  std::uint64_t splice_step = 0;
  double base_delay = 0;
  double offset = 0;
  float pan_left = 0;
  float pan_right = 0;
  double ratio = 1;
  double drift_phase = 0;
  float peak = 0;
  float slow = 0;
  float duck = 0;
};

struct DetuneInputFilter {
  double low_cut_hz = 0;
  filter::SvfFilter high_pass;
  filter::SvfFilter low_pass;
};

struct StereoDetune {
  std::array<DetuneVoice, 2> voices;
  std::array<HistoryBuffer, 2> sources;  // filtered left, filtered right
  std::array<DetuneInputFilter, 2> filters;
  // detune_dry, detune_wet, voice_a_detune, voice_b_detune,
  // voice_a_delay_ms, voice_a_level, voice_a_pan, voice_b_delay_ms,
  // voice_b_level, voice_b_pan, low_cut_hz, high_cut_hz,
  // detune_drift_cents, lfo_rate_hz, detune_protection, duck_release_ms,
  // detune_source.
  std::array<double, kStereoDetuneValues> values{};
  float rate = 0;
  float source_mix = 0;
  float source_glide = 0;
  float peak_decay = 0;
  float slow_follow = 0;
  float duck_recovery = 0;
};

StereoDetune new_stereo_detune(float sample_rate, std::span<const double> values);
void update_stereo_detune(StereoDetune& detune, std::span<const double> values);
std::pair<float, float> process_stereo_detune(StereoDetune& detune, float left, float right);
void reset_stereo_detune(StereoDetune& detune);

// The read position, within [lo, hi], at which a voice reading `source`
// continues most like it does from `current`; `preferred` when the source
// is silent there. lo > hi (or NaN) stops the program.
template <typename Source>
double find_splice_offset(double current, double preferred, double sample_rate, const Source& source, double lo,
                            double hi);

// Stops the program on an unordered or NaN window.
void check_splice_window(double lo, double hi);

template <typename Source>
double find_splice_offset(double current, double preferred, double sample_rate, const Source& source, double lo,
                            double hi) {
  check_splice_window(lo, hi);
  const double step = sample_rate * 0.00025;
  std::array<float, kSpliceTemplate> reference{};
  double energy = 0.0;
  for (std::size_t i = 0; i < kSpliceTemplate; ++i) {
    reference[i] = source(current + static_cast<double>(i) * step);
    energy += static_cast<double>(reference[i]) * reference[i];
  }
  if (energy < 1e-8) return preferred;
  const double span = hi - lo;
  const auto score = [&](double c) {
    double cross = 0.0;
    double power = 0.0;
    for (std::size_t i = 0; i < kSpliceTemplate; ++i) {
      const double v = source(c + static_cast<double>(i) * step);
      cross += static_cast<double>(reference[i]) * v;
      power += v * v;
    }
    return 2.0 * cross / (power + energy) - 0.002 * std::fabs(c - preferred) / span;
  };
  double best = preferred;
  double best_score = score(preferred);
  for (int j = 0; j <= 48; ++j) {
    const double c = lo + j * span / 48.0;
    const double s = score(c);
    if (s > best_score) {
      best = c;
      best_score = s;
    }
  }
  const double fine = span / 384.0;
  const double coarse_best = best;
  for (int j = -7; j <= 7; ++j) {
    const double c = std::clamp(coarse_best + j * fine, lo, hi);
    const double s = score(c);
    if (s > best_score) {
      best = c;
      best_score = s;
    }
  }
  if (best - fine >= lo && best + fine <= hi) {
    const double below = score(best - fine);
    const double above = score(best + fine);
    const double q = below - 2.0 * best_score + above;
    if (q < -1e-9) return best + fine * std::clamp((below - above) * 0.5 / q, -0.5, 0.5);
  }
  return best;
}


}  // namespace velloran::fx
