#pragma once

// The `expander` kind: a downward expander / gate with a filtered
// sidechain, peak/RMS detection, hysteresis, hold, stereo linking, a
// parallel mix, a sidechain monitor and an optional look-ahead of 0, 96,
// 240 or 480 frames (also the node's latency).

#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "fx-core/dynamics/compressor_law.hpp"
#include "fx-core/graph/effect_kind.hpp"
#include "fx-core/smoothing/parameter_smoother.hpp"
#include "fx-core/spatial/wet_tone.hpp"

namespace velloran::fx {

inline constexpr std::size_t kExpanderValues = 16;

// One record per frame: dry left, dry right, sidechain left, sidechain right.
using LookaheadRecord = std::array<float, 4>;

struct LookaheadLine {
  std::vector<LookaheadRecord> buffer;
  std::uint64_t frames = 0;
  std::uint64_t write_index = 0;
  std::uint64_t nonzero_count = 0;
};

LookaheadLine new_lookahead_line(ExpanderLookahead mode);
// The record of `frames` calls ago (zeros at first); frames 0 passes it on.
LookaheadRecord delay_lookahead_record(LookaheadLine& line, const LookaheadRecord& record);

struct ExpanderState {
  // left, right, linked
  std::array<ExpanderGainState, 3> gains{};
  LookaheadLine lookahead;
  double sample_rate = 48000;
  ToneFilterPair sidechain;
  double peak_left = 0;
  double ms_left = 0;
  double peak_right = 0;
  double ms_right = 0;
  ExpanderLaw law;
  double peak_decay = 0;
  double rms_coef = 1;
  ParameterSmoother listen;
  // threshold_db, ratio, knee_db, range_db, hysteresis_db, attack_ms,
  // hold_ms, release_ms, peak_release_ms, rms_blend, detector_ms,
  // low_cut_hz, high_cut_hz, stereo_link, listen_key, mix.
  std::array<double, kExpanderValues> params{};
};

ExpanderState new_expander(ExpanderLookahead mode, std::span<const double> values, float sample_rate);
void update_expander(ExpanderState& state, std::span<const double> values);
void reset_expander(ExpanderState& state);
std::pair<float, float> process_expander_frame(ExpanderState& state, float left, float right);

}  // namespace velloran::fx
