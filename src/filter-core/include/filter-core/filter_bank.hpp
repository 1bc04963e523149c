#pragma once

// A parallel bank of 14 single-precision fourth-order filters on one input:
// a lowpass, twelve bandpass bands and a highpass, each two cascaded
// state-variable sections. Updates redesign only the bands whose inputs
// changed.

#include <array>
#include <cstdint>
#include <span>

#include "filter-core/svf_filter.hpp"

namespace velloran::filter {

inline constexpr std::size_t kFilterBankBands = 14;
inline constexpr std::size_t kFilterBankCenters = 12;
inline constexpr std::size_t kFilterBankControlCount = 17;

struct FilterBankControls {
  std::array<float, kFilterBankCenters> centers{};
  float tuning = 0;
  float bandpass_q = 7;
  float spacing = 1;
  float lowpass_cutoff = 100;
  float highpass_cutoff = 7500;
};

inline constexpr std::uint8_t kBankLowpass = 0;
inline constexpr std::uint8_t kBankBandpass = 1;
inline constexpr std::uint8_t kBankHighpass = 2;

struct FilterBankBand {
  float gain = 1;
  SvfFilterF32 first;
  SvfFilterF32 second;
  std::uint8_t kind = kBankLowpass;
};

struct FilterBankState {
  std::array<FilterBankBand, kFilterBankBands> bands{};
  float sample_rate = 48000;
  FilterBankControls controls;
  std::array<float, kFilterBankBands> band_frequencies{};
};

// The 17 raw control values in the order of `FilterBankControls`: centres 1
// to 12, tuning, bandpass Q, spacing, lowpass cutoff, highpass cutoff.
using FilterBankRawControls = std::array<float, kFilterBankControlCount>;

// The defaults of the 17 controls, in control order.
const FilterBankRawControls& filter_bank_default_controls();

FilterBankState new_filter_bank(float sample_rate);
void update_filter_bank(FilterBankState& bank, const FilterBankRawControls& raw);
std::array<float, kFilterBankBands> process_filter_bank_sample(FilterBankState& bank, float input);
void reset_filter_bank(FilterBankState& bank);
// Copies a twin built for the same rate (checkpoints).
void copy_filter_bank_state(FilterBankState& destination, const FilterBankState& source);

FilterBankControls sanitize_filter_bank_controls(const FilterBankRawControls& raw,
                                                 float sample_rate);
void design_filter_bank_bands(FilterBankState& bank, const FilterBankControls& controls,
                              bool force);
FilterBankBand new_filter_bank_band(std::uint8_t kind, float sample_rate);
float process_filter_bank_band(FilterBankBand& band, float x);

}  // namespace velloran::filter
