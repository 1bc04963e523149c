/*
 * Limits a parameter value to its descriptor's range, with a further ceiling tied to the sample
 * rate for values in hertz. The public functions differ in whether the arithmetic runs in float or
 * double.
 */
#include "synth-core/synth/sample/physical_clamp.hpp"

#include <algorithm>
#include <cmath>

namespace velloran::synth {
namespace {

template <class Real>
Real ceiling_for(float sample_rate) {
  // 21600 is 0.45 * 48000, so a rate that is not finite acts like 48 kHz.
  if (!std::isfinite(sample_rate)) return static_cast<Real>(21600);
  // These limits keep the ceiling between 3600 and 172800 Hz.
  const Real rate = std::clamp(static_cast<Real>(sample_rate), static_cast<Real>(8000), static_cast<Real>(384000));
  return static_cast<Real>(0.45) * rate;
}

template <class Real>
Real clamp_value(const ParameterDescriptor& d, Real value, float sample_rate) {
  Real upper = static_cast<Real>(d.maximum);
  if (d.unit == ParameterUnit::Hertz) {
    const Real ceiling = ceiling_for<Real>(sample_rate);
    // A NaN maximum gives the ceiling.
    upper = upper <= ceiling ? upper : ceiling;
  }
  if (!std::isfinite(value)) value = static_cast<Real>(d.default_value);
  // The upper limit is applied last and wins if the minimum lies above it. At 22050 Hz, a maximum
  // of 20000 Hz drops to 9922.5.
  value = std::min(upper, std::max(static_cast<Real>(d.minimum), value));
  if (d.scale == ParameterScale::Discrete) value = std::round(value);
  return value;
}

}  // namespace

float physical_frequency_ceiling(float sample_rate) { return ceiling_for<float>(sample_rate); }

float clamp_physical_value_f32(const ParameterDescriptor& descriptor, float value, float sample_rate) {
  return clamp_value<float>(descriptor, value, sample_rate);
}

double clamp_physical_value_f64(const ParameterDescriptor& descriptor, double value, float sample_rate) {
  return clamp_value<double>(descriptor, value, sample_rate);
}

// The result keeps the width of the input, so a binary64 value is not narrowed on the way.
MappingValue clamp_physical_value(const ParameterDescriptor& descriptor, const MappingValue& value,
                                  float sample_rate) {
  if (value.is_binary64()) {
    return MappingValue::binary64(clamp_value<double>(descriptor, std::get<1>(value.value), sample_rate));
  }
  return MappingValue::binary32(clamp_value<float>(descriptor, std::get<0>(value.value), sample_rate));
}

}  // namespace velloran::synth
