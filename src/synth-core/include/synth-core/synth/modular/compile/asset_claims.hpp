#pragma once

// The asset claims of a compilation without a budget: every bank of the patch
// checked, in the order wavetables, spectra, samples, and each kept as a
// shared payload in ascending identity order.

#include <memory>
#include <span>
#include <vector>

#include "base/result.hpp"
#include "synth-core/synth/modular/patch/asset_banks.hpp"
#include "synth-core/synth/modular/patch/synth_error.hpp"

namespace velloran::synth {

struct AssetClaims {
  std::vector<std::shared_ptr<const WavetableSpec>> wavetables;
  std::vector<std::shared_ptr<const SpectrumSpec>> spectra;
  std::vector<std::shared_ptr<const SampleSpec>> samples;
};

// A failing wavetable check is the invalid-patch error with the check's text;
// the spectral and sample checks give their own errors.
base::Result<AssetClaims, SynthError> plan_asset_claims(std::span<const WavetableSpec> wavetables,
                                                        std::span<const SpectrumSpec> spectra,
                                                        std::span<const SampleSpec> samples);

}  // namespace velloran::synth
