#pragma once

// The `resonance_suppressor` kind. The analyser spreads a windowed FFT of
// the recent signal over many frames (32 windowed copies or 128 transform
// steps a frame) and hands a short list of peaks on; the suppressor
// matches them to four notch bands that persist, glide and fade, acting in
// series on the audio.

#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "dsp-core/memory/synthesis_memory_error.hpp"
#include "filter-core/svf_filter.hpp"
#include "fft-core/prepared_fft.hpp"
#include "fx-core/resonance/butterworth_cascade.hpp"
#include "fx-core/resonance/incremental_fft.hpp"
#include "fx-core/resonance/resonance_peaks.hpp"
#include "fx-core/smoothing/parameter_smoother.hpp"

namespace velloran::fx {

inline constexpr std::size_t kResonanceValues = 11;

struct ResonanceLayout {
  double analysis_rate = 0;
  std::uint64_t decimation = 1;
  std::uint64_t n = 0;
  float rate = 0;
};

// Decimation max(1, trunc(rate / 36000)); the smallest power of two not
// below ceil(analysis rate / 38).
ResonanceLayout plan_resonance_layout(float sample_rate);
// The suppressor and its analyser's buffers and plan.
dsp::StorageSize resonance_storage(const ResonanceLayout& layout);

struct ResonanceAnalyzer {
  ResonanceLayout layout;
  std::array<ButterworthCascade<6>, 2> prefilter{};
  std::uint64_t decimation_count = 0;
  std::vector<std::array<float, 2>> history;  // 2N pairs
  std::uint64_t write_index = 0;
  std::vector<float> window;
  std::vector<float> re;
  std::vector<float> im;
  std::vector<double> spectrum;  // N/2 + 1
  std::vector<double> prefix;    // N/2 + 2
  fft::PreparedFft<float> fft;
  FftCursor cursor;
  std::uint8_t phase = 0;  // 0 idle, 1 copying, 2 transforming
  std::uint64_t copy_start = 0;
  std::uint64_t copy_pos = 0;
  std::uint64_t hop_countdown = 0;
};

struct ResonanceAnalysis {
  bool fresh = false;
  std::array<ResonancePeak, 4> peaks{};
};

ResonanceAnalyzer new_resonance_analyzer(const ResonanceLayout& layout);
void reset_resonance_analyzer(ResonanceAnalyzer& analyzer);
ResonanceAnalysis analyze_resonance_frame(ResonanceAnalyzer& analyzer, float left, float right,
                                          const ResonanceSettings& settings);

struct ResonanceBand {
  std::array<filter::SvfFilter, 2> sections{};
  double current_hz = 0;
  double target_hz = 0;
  double depth = 0;
  double target_depth = 0;
  double age_ms = 0;
  bool matched = false;
  bool releasing = false;
};

struct ResonanceSuppressor {
  ResonanceAnalyzer analyzer;
  std::array<ResonanceBand, 4> bands{};
  ResonanceSettings peaks;
  double attack_coef = 0;
  double release_coef = 0;
  double fast_release_coef = 0;
  double glide_coef = 0;
  double mix = 1;
  double persistence_ms = 18;
  ParameterSmoother listen;
  std::uint64_t frame_counter = 0;
  // resonance_low_hz, resonance_high_hz, range_db, resonance_prominence_db,
  // threshold_db, q, resonance_persistence_ms, attack_ms, release_ms, mix,
  // resonance_difference.
  std::array<double, kResonanceValues> params{};
  float rate = 48000;
};

ResonanceSuppressor new_resonance_suppressor(const ResonanceLayout& layout, std::span<const double> values);
void update_resonance_suppressor(ResonanceSuppressor& suppressor, std::span<const double> values);
void reset_resonance_suppressor(ResonanceSuppressor& suppressor);
std::pair<float, float> process_resonance_frame(ResonanceSuppressor& suppressor, float left, float right);

}  // namespace velloran::fx
