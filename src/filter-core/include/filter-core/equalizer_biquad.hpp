#pragma once

// Stereo second-order equaliser section with the cookbook designs for five
// responses. Coefficients are redesigned only when a sanitised setting
// changed; a redesign never touches the filter state.

#include <array>
#include <cstdint>
#include <utility>

namespace velloran::filter {

enum class EqualizerMode : std::uint8_t {
  peak = 0,
  low_shelf = 1,
  high_shelf = 2,
  lowpass = 3,
  highpass = 4,
};

struct EqualizerSettings {
  double frequency = 1000;
  double gain_db = 0;
  double q = 0.707;
  EqualizerMode mode = EqualizerMode::peak;
};

// Normalised so that a0 = 1.
struct BiquadCoefficients {
  double b0 = 1;
  double b1 = 0;
  double b2 = 0;
  double a1 = 0;
  double a2 = 0;
};

struct EqualizerBiquad {
  // Left then right: x1, x2, y1, y2.
  std::array<double, 8> state{};
  double sample_rate = 48000;
  BiquadCoefficients coefficients;
  double frequency = 0;
  double gain_db = 0;
  double q = 0;
  EqualizerMode mode = EqualizerMode::peak;
};

EqualizerBiquad new_equalizer_biquad(const EqualizerSettings& settings, float sample_rate);
void update_equalizer_biquad(EqualizerBiquad& biquad, const EqualizerSettings& settings);

BiquadCoefficients design_equalizer_biquad(const EqualizerSettings& settings, double sample_rate);
BiquadCoefficients design_peak_biquad(double sample_rate, double frequency, double q, double gain_db);
BiquadCoefficients design_low_shelf_biquad(double sample_rate, double frequency, double q,
                                           double gain_db);
BiquadCoefficients design_high_shelf_biquad(double sample_rate, double frequency, double q,
                                            double gain_db);
BiquadCoefficients design_lowpass_biquad(double sample_rate, double frequency, double q);
BiquadCoefficients design_highpass_biquad(double sample_rate, double frequency, double q);

// One stereo frame through the difference equation.
std::pair<double, double> process_equalizer_frame(EqualizerBiquad& biquad, double left,
                                                  double right);

}  // namespace velloran::filter
