#pragma once

// Brings a parameter value into its catalogue range at a sample rate: a
// value that is not finite takes the default, frequencies stay below 0.45 of
// the rate, and discrete values become whole numbers.

#include "synth-core/synth/modular/parameter/parameter_catalogue.hpp"
#include "synth-core/synth/modular/patch/patch_values.hpp"

namespace velloran::synth {

// The highest frequency a parameter may reach at this rate: 0.45 times the
// rate clamped to 8000..=384000, or 21600 when the rate is not finite.
float physical_frequency_ceiling(float sample_rate);

float clamp_physical_value_f32(const ParameterDescriptor& descriptor, float value, float sample_rate);
// The same steps in binary64, for values kept in binary64.
double clamp_physical_value_f64(const ParameterDescriptor& descriptor, double value, float sample_rate);

// Clamps in the value's own precision and returns the same kind.
MappingValue clamp_physical_value(const ParameterDescriptor& descriptor, const MappingValue& value,
                                  float sample_rate);

}  // namespace velloran::synth
