#pragma once

// Linkwitz-Riley crossovers from cascaded state-variable sections: two bands
// whose sum is the first section's all-pass, and three bands whose low band
// is phase-matched to the sum of the upper two.

#include <utility>

#include "filter-core/svf_filter.hpp"

namespace velloran::fx {

inline constexpr double kCrossoverQ = 0.7071067811865476;

struct TwoBandSplitter {
  filter::SvfFilter first;
  filter::SvfFilter second;
};

struct ThreeBandSplitter {
  TwoBandSplitter low;
  TwoBandSplitter high;
  filter::SvfFilter compensation;
};

struct CrossoverPair {
  double low_hz = 0;
  double high_hz = 0;
};

struct TwoBands {
  double low = 0;
  double high = 0;
};

struct ThreeBands {
  double low = 0;
  double mid = 0;
  double high = 0;
};

TwoBandSplitter new_two_band_splitter(float sample_rate);
// Both sections at `hz` with the crossover Q.
void set_two_band_splitter(TwoBandSplitter& splitter, double hz);
TwoBands split_two_bands(TwoBandSplitter& splitter, double x);

CrossoverPair clamp_crossover_pair(float sample_rate, double low_hz, double high_hz);
ThreeBandSplitter new_three_band_splitter(CrossoverPair pair, float sample_rate);
void set_three_band_splitter(ThreeBandSplitter& splitter, CrossoverPair pair);
ThreeBands split_three_bands(ThreeBandSplitter& splitter, double x);
// Both channels' split_three_bands side by side: each result bit for bit the
// one split_three_bands gives that channel's splitter and sample.
std::pair<ThreeBands, ThreeBands> split_three_bands_pair(ThreeBandSplitter& left, ThreeBandSplitter& right,
                                                        double x_left, double x_right);
// Silence: every section's integrators to 0, coefficients kept.
void clear_three_band_splitter(ThreeBandSplitter& splitter);

}  // namespace velloran::fx
