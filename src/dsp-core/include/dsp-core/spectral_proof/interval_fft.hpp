#pragma once

// The spectral proof step: enclosures of the unscaled inverse DFT of every
// spectrum inside the given enclosures.

#include <span>

#include "dsp-core/spectral_proof/complex_interval.hpp"

namespace velloran::dsp {

// In place. False for a size that is 0, above 65536 or not a power of two,
// for a non-finite input end, or when any intermediate end becomes
// non-finite; the slice is then partly transformed and must not be used.
bool interval_inverse_fft(std::span<ComplexInterval> values);

}  // namespace velloran::dsp
