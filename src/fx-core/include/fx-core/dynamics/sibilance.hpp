#pragma once

// The `de_esser` kind: a band-pass detector around the sibilance frequency
// measures the band's RMS level; a compressor law with knee turns it into
// reduction, applied to the band alone (split-band) or to the whole signal,
// never below the gain floor of the maximum reduction.

#include <array>
#include <span>
#include <utility>

#include "filter-core/svf_filter.hpp"
#include "fx-core/dynamics/compressor_law.hpp"

namespace velloran::fx {

inline constexpr std::size_t kDeEsserValues = 13;

struct DeEsserState {
  std::array<filter::SvfFilter, 2> detectors{};
  std::array<CompressorLaw, 2> laws{};
  std::array<float, 2> mean_square{};
  // frequency, q, threshold_db, ratio, range_db, attack_ms, release_ms,
  // knee_db, detector_ms, stereo_link, split_mix, mix, listen_key.
  std::array<double, kDeEsserValues> params{};
  float listen = 0;
  float rate = 48000;
  float ms_coef = 0;
  float floor = 1;
};

DeEsserState new_de_esser(std::span<const double> values, float sample_rate);
void update_de_esser(DeEsserState& state, std::span<const double> values);
void reset_de_esser(DeEsserState& state);
std::pair<float, float> process_de_esser_frame(DeEsserState& state, float left, float right);

struct SibilanceBand {
  float band = 0;
  float mean_square = 0;
};
SibilanceBand detect_sibilance_band(DeEsserState& state, std::size_t channel, float x);
float apply_de_esser_channel(DeEsserState& state, std::size_t channel, float linked_mean_square, float x, float band);

}  // namespace velloran::fx
