#pragma once

// The octave synth's pitch tracker: the stereo input band-limited,
// decimated to about 3 kHz, a sliding-window normalised square difference
// function kept incrementally for every lag up to a 22 Hz period, and every
// 3.5 ms the best period with parabolic refinement and a guard against
// sub-harmonic errors. Fixed storage; every frame does bounded work.

#include <array>
#include <cstdint>

#include "filter-core/svf_filter.hpp"
#include "fx-core/resonance/butterworth_cascade.hpp"

namespace velloran::fx {

inline constexpr std::size_t kPitchPairCapacity = 512;
inline constexpr std::size_t kPitchLagCount = 276;

struct PitchLagSums {
  double cross = 0;
  double energy_now = 0;
  double energy_lagged = 0;
};

struct PitchDetector {
  std::array<std::array<double, 2>, kPitchPairCapacity> pairs{};
  std::uint64_t write_index = 0;
  std::uint64_t stored_count = 0;
  std::uint64_t decimation_countdown = 1;
  std::uint64_t analysis_countdown = 1;
  std::uint64_t window = 0;
  std::uint64_t decimation = 1;
  std::uint64_t hop = 1;
  double decimated_rate = 0;
  std::uint64_t max_lag = 0;
  std::array<PitchLagSums, kPitchLagCount> sums{};
  std::array<filter::SvfFilter, 2> highpass{};
  std::array<ButterworthCascade<4>, 2> lowpass{};
};

inline constexpr std::uint64_t kPitchAnalysed = 0;
inline constexpr std::uint64_t kPitchFound = 1;
inline constexpr std::uint64_t kPitchNoAnalysis = 2;

struct PitchEstimate {
  std::uint64_t status = kPitchNoAnalysis;
  double frequency = 0;  // Hz, meaningful with status 1 only
  double clarity = 0;    // at most 1
};

// One step of the walk for a harmonic above the tracking range, for one
// candidate against the chosen (reference) one: at or below the limit the
// walk ends keeping the reference; a near-whole multiple (at least 1.95
// times, within 0.05 of a whole number) with at least 96.5 % of the
// reference's clarity is preferred; otherwise the walk goes on.
enum class HarmonicStep { LimitReached, PreferThis, None };
HarmonicStep prefer_harmonic_candidate(double frequency, double clarity, double reference_frequency,
                                       double reference_clarity, double limit_hz);

PitchDetector new_pitch_detector(float sample_rate);
PitchEstimate detect_pitch(PitchDetector& detector, double left, double right, double tracking_high_hz);
void reset_pitch_detector(PitchDetector& detector);

}  // namespace velloran::fx
