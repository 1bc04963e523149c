#pragma once

// Four-stage transistor-ladder filter, trapezoidal and solved without delay
// in the feedback loop, with optional tanh saturation of the stages. One
// state record serves a single-precision step (tanh solver) and a
// double-precision step (accurate solver); each sample yields lowpass and
// highpass responses of 6 to 24 dB/octave and bandpass responses of 12 and
// 24 dB/octave.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>

namespace velloran::filter {

template <class T>
struct LadderControlsT {
  T cutoff = 0;
  T resonance = 0;
  T drive = 0;
  T saturation = 0;
  T passband_compensation = 0;

  friend bool operator==(const LadderControlsT&, const LadderControlsT&) = default;
};

using LadderControls = LadderControlsT<double>;
using LadderControlsF32 = LadderControlsT<float>;

enum class LadderMode : std::uint8_t { lowpass = 0, highpass = 1 };

struct LadderFilterState {
  // The sanitised controls of the last update, in that update's precision
  // (index 0 single, 1 double).
  std::variant<LadderControlsF32, LadderControls> controls;
  double sample_rate = 48000;
  double g = 0;
  double feedback = 0;
  double input_gain = 1;
  std::array<double, 4> integrators{};
  std::array<double, 4> stages{};
  // The tanh of `tanh_of`, stage by stage, kept by the side-by-side step so
  // that the next solve from these stages need not evaluate it again (tanh
  // of +0 is +0).
  std::array<double, 4> stage_tanh{};
  std::array<double, 4> tanh_of{};
  double last_residual = 0;
  std::uint64_t unconverged_samples = 0;
  std::uint64_t clamped_values = 0;
  std::uint8_t last_iterations = 0;
  // The tanh solver's body, chosen when the filter is made.
  std::uint8_t kernel = 0;
};

template <class T>
struct LadderOutputsT {
  std::array<T, 4> lowpass{};
  std::array<T, 4> highpass{};
  std::array<T, 2> bandpass{};
};

using LadderOutputs = LadderOutputsT<double>;
using LadderOutputsF32 = LadderOutputsT<float>;

LadderFilterState new_ladder_filter(float sample_rate);
void update_ladder_filter(LadderFilterState& state, const LadderControls& controls);
void update_ladder_filter_f32(LadderFilterState& state, const LadderControlsF32& controls);
// update_ladder_filter_f32 of controls whose resonance, drive, saturation
// and compensation have the bits of the last single-precision update's.
void update_ladder_cutoff_f32(LadderFilterState& state, const LadderControlsF32& controls);
LadderOutputs process_ladder_sample(LadderFilterState& state, double input);
LadderOutputsF32 process_ladder_sample_f32(LadderFilterState& state, float input);
// One sample of each ladder (the shortest span counts), each state and
// output as process_ladder_sample_f32 leaves and gives them alone; the
// ladders' solves run side by side.
void process_ladder_samples_f32(std::span<LadderFilterState* const> states, std::span<const float> inputs,
                                std::span<LadderOutputsF32> outputs);
// The same for up to kLadderTapWidth ladders, their taps left tap by tap
// with each tap's ladders side by side (lowpass 0-3, highpass 0-3, bandpass
// 0-1), so that a caller reads them without unpacking a record per ladder.
inline constexpr std::size_t kLadderTapWidth = 16;
struct LadderTapLanes {
  alignas(64) float taps[10][kLadderTapWidth];
};
void process_ladder_samples_f32(std::span<LadderFilterState* const> states, std::span<const float> inputs,
                                LadderTapLanes& taps);
double interpolate_ladder_slope(const LadderOutputs& outputs, LadderMode mode, double slope);
float interpolate_ladder_slope_f32(const LadderOutputsF32& outputs, LadderMode mode, float slope);

// What a tap slope picks: the two taps blended and the blend, so that a
// slope held for many samples is taken apart once.
struct LadderSlopeTapF32 {
  std::uint8_t low = 0;
  std::uint8_t high = 1;
  float fraction = 0;
};

LadderSlopeTapF32 ladder_slope_tap_f32(float slope);
// Between the taps `low` and `high` at the fraction, as every slope blend
// takes it.
template <class T>
inline T blend_slope_taps(T low, T high, T fraction) {
  return (high - low) * fraction + low;
}
// interpolate_ladder_slope_f32 of the slope the tap was taken from.
float blend_ladder_slope_f32(const LadderOutputsF32& outputs, LadderMode mode, const LadderSlopeTapF32& tap);

// blend_ladder_slope_f32 of one ladder of a group's taps.
inline float blend_ladder_slope_f32(const LadderTapLanes& taps, std::size_t ladder, LadderMode mode,
                                    const LadderSlopeTapF32& tap) {
  const int group = mode == LadderMode::highpass ? 4 : 0;
  return blend_slope_taps(taps.taps[group + tap.low][ladder], taps.taps[group + tap.high][ladder], tap.fraction);
}

}  // namespace velloran::filter
