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

// Explicitly prepared sources: asset lists and, under the same identities,
// payloads that a compilation may share instead of preparing its own.
struct SourcePool {
  std::vector<WavetableSpec> wavetables;
  std::vector<SpectrumSpec> spectra;
  std::vector<SampleSpec> samples;
  std::vector<std::shared_ptr<const WavetableSpec>> wavetable_payloads;
  std::vector<std::shared_ptr<const SpectrumSpec>> spectrum_payloads;
  std::vector<std::shared_ptr<const SampleSpec>> sample_payloads;
};

// Bit-for-bit equality of two assets (+0 and -0 differ, equal NaN payloads
// match), as a pool entry must be to stand for a patch's asset.
bool same_asset_bits(const WavetableSpec& a, const WavetableSpec& b);
bool same_asset_bits(const SpectrumSpec& a, const SpectrumSpec& b);
bool same_asset_bits(const SampleSpec& a, const SampleSpec& b);

// With a pool, an asset whose first bitwise-equal pool entry has a payload
// of that entry's identity shares that payload; every other asset gets a
// new one. A failing wavetable check is the invalid-patch error with the check's text;
// the spectral and sample checks give their own errors.
base::Result<AssetClaims, SynthError> plan_asset_claims(std::span<const WavetableSpec> wavetables,
                                                        std::span<const SpectrumSpec> spectra,
                                                        std::span<const SampleSpec> samples,
                                                        const SourcePool* pool = nullptr);

}  // namespace velloran::synth
