#pragma once

// A small prepared spectrum for spectral morph node tests.

#include <memory>

#include "synth-core/synth/spectrum/prepared_spectrum.hpp"

namespace velloran::test {

// Two frames of two partials, bank id 1.
std::shared_ptr<const synth::PreparedSpectrum> two_frame_spectrum();

}  // namespace velloran::test
