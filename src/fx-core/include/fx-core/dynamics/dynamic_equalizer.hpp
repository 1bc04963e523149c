#pragma once

// The `dynamic_equalizer` kind: one bell band whose gain moves with the
// level inside that band. A band-pass detector feeds a compressor-style
// law; its amount (up to |range_db|, with range_db's sign) adds to the
// band's static gain.

#include <array>
#include <span>
#include <utility>

#include "filter-core/svf_filter.hpp"
#include "fx-core/loudness/dynamic_eq_law.hpp"

namespace velloran::fx {

inline constexpr std::size_t kDynamicEqValues = 13;

struct DynamicEqState {
  std::array<filter::SvfFilter, 2> detector{};
  std::array<filter::SvfFilter, 2> bell{};
  std::array<double, 2> ms{};
  std::array<float, 2> envelope{};
  // frequency, q, gain_db, range_db, threshold_db, ratio, knee_db,
  // attack_ms, release_ms, rms_blend, detector_ms, stereo_link, listen_key.
  std::array<double, kDynamicEqValues> params{};
  // Frequency, Q, static gain, range, link and listen as the bell step reads them.
  DynamicEqLaw law;
  float rms_coef = 0;
  float sample_rate = 48000;
  float attack_coef = 0;
  float release_coef = 0;
  float slope = 0;
};

DynamicEqState new_dynamic_eq(std::span<const double> values, float sample_rate);
void update_dynamic_eq(DynamicEqState& state, std::span<const double> values);
void reset_dynamic_eq(DynamicEqState& state);
std::pair<float, float> process_dynamic_eq_frame(DynamicEqState& state, float left, float right);

// The amount in dB (0 and up) the detector level asks for.
float dynamic_eq_target(const DynamicEqState& state, double band, double mean_square);

}  // namespace velloran::fx
