#pragma once

// Bitwise equality of asset banks, for reusing an asset prepared by an
// earlier compilation: every field and every sample or partial value must
// keep its bit pattern, so a NaN matches itself and -0.0 does not match 0.0
// (operator== says the opposite in both cases).

#include "synth-core/synth/modular/patch/asset_banks.hpp"

namespace velloran::synth {

bool eq_wavetable_spec_bits(const WavetableSpec& a, const WavetableSpec& b);
bool eq_spectrum_spec_bits(const SpectrumSpec& a, const SpectrumSpec& b);
bool eq_sample_spec_bits(const SampleSpec& a, const SampleSpec& b);

}  // namespace velloran::synth
