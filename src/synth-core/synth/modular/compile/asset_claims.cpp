#include "synth-core/synth/modular/compile/asset_claims.hpp"

#include "synth-core/synth/modular/patch/asset_bank_checks.hpp"
#include "synth-core/synth/wavetable/wavetable_bank.hpp"

namespace velloran::synth {
namespace {

template <class Spec>
std::vector<std::shared_ptr<const Spec>> claim(const std::vector<const Spec*>& ordered) {
  std::vector<std::shared_ptr<const Spec>> claims;
  claims.reserve(ordered.size());
  for (const Spec* spec : ordered) claims.push_back(std::make_shared<const Spec>(*spec));
  return claims;
}

}  // namespace

base::Result<AssetClaims, SynthError> plan_asset_claims(std::span<const WavetableSpec> wavetables,
                                                        std::span<const SpectrumSpec> spectra,
                                                        std::span<const SampleSpec> samples) {
  auto tables = validate_wavetable_frames(wavetables);
  if (!tables) return base::unexpected(SynthError::invalid_patch(std::move(tables).error()));
  const auto spectral = VL_TRY(validate_spectral_banks(spectra));
  const auto sampled = VL_TRY(validate_sample_banks(samples));
  return AssetClaims{claim(*tables), claim(spectral), claim(sampled)};
}

}  // namespace velloran::synth
