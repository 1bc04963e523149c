#pragma once

// The stereo compressor core shared by the `compressor` node and the bands
// of the multiband compressor: a linked gain computer on the louder key and
// one per channel, blended by a glided stereo link; a filtered, peak/RMS
// sidechain detector; a glided key width and a glided listen amount.

#include <cstdint>
#include <utility>

#include "fx-core/dynamics/compressor_law.hpp"
#include "fx-core/dynamics/sidechain_detector.hpp"
#include "fx-core/smoothing/parameter_smoother.hpp"

namespace velloran::fx {

// The eight sidechain settings and the listen flag.
struct StereoCompressorSidechain {
  float low_cut_hz = 0;
  float high_cut_hz = 0;
  float detector_ms = 12;
  float rms_blend = 0;
  float range_db = 0;
  float hold_ms = 0;
  float program_release = 0;
  float stereo_link = 1;
  bool listen = false;

  friend bool operator==(const StereoCompressorSidechain&, const StereoCompressorSidechain&) = default;
};

struct StereoCompressor {
  CompressorLaw linked;
  CompressorLaw left;
  CompressorLaw right;
  SidechainDetector detector;
  ParameterSmoother key_width;
  ParameterSmoother link;
  ParameterSmoother listen;
  float rate = 48000;
  bool applied = false;
  bool started = false;
  StereoCompressorSidechain sidechain;
};

struct StereoCompressorGain {
  // The filtered key per channel, what listening outputs.
  std::pair<float, float> key;
  std::pair<float, float> gain;
  std::pair<float, float> levels;
  // The lesser channel's gain change in dB (<= 0).
  float reduction_db = 0;
  float listen = 0;
};

// The rate is 48000 when not finite, else held to 8000..384000.
StereoCompressor new_stereo_compressor(CompressorSettings settings, float sample_rate);
// Retunes the three computers' laws from the six computer settings.
void update_band_computers(StereoCompressor& core, CompressorSettings settings);
// Applies the sidechain settings when they differ from the last applied (or
// were never applied), then the computers' range, hold and program release.
void update_stereo_compressor(StereoCompressor& core, const StereoCompressorSidechain& sidechain);
// The key-width target: 1 keeps the keys, 0 detects both on their mid.
void set_stereo_compressor_key_width(StereoCompressor& core, double width);
StereoCompressorGain compute_stereo_compressor_gain(StereoCompressor& core, float key_left, float key_right);
void reset_stereo_compressor(StereoCompressor& core);

// Range 0..72 dB, hold 0..500 ms in samples (the running count is cut to
// it), program amount 0..1; non-finite values count as 0.
void set_gain_computer_limits(CompressorLaw& law, float range_db, float hold_ms, float program_release);

}  // namespace velloran::fx
