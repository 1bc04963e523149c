#pragma once

// The `multiband_compressor` kind: each channel splits into low, mid and
// high bands at two crossovers; each band has its own stereo compressor core
// whose gain never falls below the band's floor (its makeup less its
// reduction cap); the band gains mix in parallel and the bands sum, weighted
// by solo weights that fade to the selected band.
//
// Its 32 values in key order: low_crossover_hz, high_crossover_hz, mix,
// stereo_link, listen_band, then per band (low, mid, high) threshold_db,
// ratio, attack_ms, release_ms, knee_db, range_db, makeup_db, rms_blend,
// detector_ms.

#include <array>
#include <cstdint>
#include <span>
#include <utility>

#include "fx-core/dynamics/stereo_compressor.hpp"
#include "fx-core/smoothing/parameter_smoother.hpp"
#include "fx-core/spatial/band_splitter.hpp"

namespace velloran::fx {

inline constexpr std::size_t kMultibandValues = 32;
inline constexpr std::size_t kMultibandBandValues = 9;

struct CompressorBand {
  StereoCompressor core;
  // 10^((makeup_db - range_db) / 20), and what it was computed from.
  float floor = 1;
  float range_db = 0;
  float makeup_db = 0;
  // Band settings applied since the build.
  std::uint64_t updates = 0;
};

struct MultibandCompressor {
  std::array<CompressorBand, 3> bands;
  CrossoverPair crossover;
  std::array<ThreeBandSplitter, 2> splitters;
  float mix = 1;
  std::uint32_t listen_band = 0;
  std::array<ParameterSmoother, 3> solo;
  float rate = 48000;
  std::array<float, kMultibandValues> values{};
};

MultibandCompressor new_multiband_compressor(std::span<const double> values, float sample_rate);
void update_multiband_compressor(MultibandCompressor& compressor, std::span<const double> values);
std::pair<float, float> process_multiband_compressor(MultibandCompressor& compressor, float left, float right);
void reset_multiband_compressor(MultibandCompressor& compressor);

}  // namespace velloran::fx
