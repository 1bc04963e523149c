#pragma once

// A parallel bank of 14 single-precision fourth-order filters on one input:
// a lowpass, twelve bandpass bands and a highpass, each two cascaded
// state-variable sections. Updates redesign only the bands whose inputs
// changed. The samples run all bands side by side: each band's two
// sections step as lanes of one vector, at the widest kernel level the
// processor has (every level gives the same bits).

#include <array>
#include <bit>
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

// The 17 raw control values in the order of `FilterBankControls`: centres 1
// to 12, tuning, bandpass Q, spacing, lowpass cutoff, highpass cutoff.
using FilterBankRawControls = std::array<float, kFilterBankControlCount>;

inline constexpr std::uint8_t kBankLowpass = 0;
inline constexpr std::uint8_t kBankBandpass = 1;
inline constexpr std::uint8_t kBankHighpass = 2;

struct FilterBankBand {
  float gain = 1;
  SvfFilterF32 first;
  SvfFilterF32 second;
  std::uint8_t kind = kBankLowpass;
};

// Lanes of the bank, one per band (two spare lanes pad it to a whole number
// of vectors; they hold zero coefficients and stay silent): the design's
// step coefficients copied across bands, and the integrator states, which
// live only here.
inline constexpr std::size_t kFilterBankLanes = 16;

struct FilterBankSectionLanes {
  alignas(64) std::array<float, kFilterBankLanes> a1{};
  alignas(64) std::array<float, kFilterBankLanes> a2{};
  alignas(64) std::array<float, kFilterBankLanes> a3{};
  alignas(64) std::array<float, kFilterBankLanes> k{};
  alignas(64) std::array<float, kFilterBankLanes> ic1eq{};
  alignas(64) std::array<float, kFilterBankLanes> ic2eq{};
};

struct FilterBankLanes {
  FilterBankSectionLanes first;
  FilterBankSectionLanes second;
  alignas(64) std::array<float, kFilterBankLanes> gain{};
  // All-ones in the mask of the lane's response (lowpass, bandpass,
  // highpass), zero in the others; the spare lanes take none.
  alignas(64) std::array<std::uint32_t, kFilterBankLanes> take_low{};
  alignas(64) std::array<std::uint32_t, kFilterBankLanes> take_band{};
  alignas(64) std::array<std::uint32_t, kFilterBankLanes> take_high{};
};

struct FilterBankState {
  // Each band's design (cutoff, tangent, coefficients); its integrator
  // fields stay zero, the running states are in `lanes`.
  std::array<FilterBankBand, kFilterBankBands> bands{};
  FilterBankLanes lanes;
  float sample_rate = 48000;
  FilterBankControls controls;
  std::array<float, kFilterBankBands> band_frequencies{};
  // The raw controls of the last update, valid once one ran: the same bits
  // again leave the design as it is.
  FilterBankRawControls last_raw{};
  bool last_raw_valid = false;
  // The lane kernel: 0 SSE2, 1 AVX, 2 AVX2, 3 AVX-512F (chosen at build).
  std::uint8_t kernel = 0;
};

// The defaults of the 17 controls, in control order.
const FilterBankRawControls& filter_bank_default_controls();

FilterBankState new_filter_bank(float sample_rate);
// Whether two sets of raw controls hold the same bits; without an early
// exit, so the compiler compares all values at once.
inline bool same_raw_bits(const FilterBankRawControls& a, const FilterBankRawControls& b) {
  std::uint32_t differ = 0;
  for (std::size_t i = 0; i < kFilterBankControlCount; ++i) {
    differ |= std::bit_cast<std::uint32_t>(a[i]) ^ std::bit_cast<std::uint32_t>(b[i]);
  }
  return differ == 0;
}

// An update whose bits are not those of the last one.
void update_filter_bank_design(FilterBankState& bank, const FilterBankRawControls& raw);

// An update with the bits of the last one finds the controls it left, so it
// would change nothing; that test is inline, as it is all a held note's
// samples take.
inline void update_filter_bank(FilterBankState& bank, const FilterBankRawControls& raw) {
  if (bank.last_raw_valid && same_raw_bits(bank.last_raw, raw)) return;
  update_filter_bank_design(bank, raw);
}
std::array<float, kFilterBankBands> process_filter_bank_sample(FilterBankState& bank, float input);
// One sample of each of several banks: rows[v] receives bank v's 16 lanes
// (the 14 bands, then the two silent lanes), bit for bit what
// process_filter_bank_sample(*banks[v], inputs[v]) gives for the bands, and
// every bank's state moves as that call moves it. The banks' recursions
// run side by side at the kernel level of the first bank.
void process_filter_bank_samples(std::span<FilterBankState* const> banks, const float* inputs,
                                 float (*rows)[kFilterBankLanes]);
void reset_filter_bank(FilterBankState& bank);
// Copies a twin built for the same rate (checkpoints).
void copy_filter_bank_state(FilterBankState& destination, const FilterBankState& source);

FilterBankControls sanitize_filter_bank_controls(const FilterBankRawControls& raw,
                                                 float sample_rate);
void design_filter_bank_bands(FilterBankState& bank, const FilterBankControls& controls,
                              bool force);
FilterBankBand new_filter_bank_band(std::uint8_t kind, float sample_rate);
// One band alone, on the band's own record (the scalar reference of one lane).
float process_filter_bank_band(FilterBankBand& band, float x);
// The lane kernel for the processor's effective features.
std::uint8_t filter_bank_kernel_for_effective_features();

}  // namespace velloran::filter
