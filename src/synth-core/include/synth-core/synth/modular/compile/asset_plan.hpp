#pragma once

// The asset plan of one compilation: every wavetable, spectral and sample
// bank with its exact storage, and a prepared mixture for each wavetable
// that a moment-law oscillator reads. Under a budget an asset that an
// earlier program prepared under the same budget is shared instead, at no
// cost.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "dsp-core/memory/synthesis_budget.hpp"
#include "synth-core/synth/modular/compile/asset_claims.hpp"
#include "synth-core/synth/modular/compile/prepared_sources.hpp"
#include "synth-core/synth/modular/patch/asset_bank_checks.hpp"
#include "synth-core/synth/modular/patch/patch.hpp"
#include "synth-core/synth/modular/patch/synth_error.hpp"
#include "synth-core/synth/spectrum/prepared_spectrum.hpp"
#include "synth-core/synth/wavetable/wavetable_bank.hpp"
#include "synth-core/synth/wavetable/reconstruction/mixture_preparation.hpp"

namespace velloran::synth {

// What a plan reads of an earlier program: its own copies of its patch's
// banks and the sources prepared from them.
struct EarlierAssets {
  std::span<const WavetableSpec> wavetables;
  std::span<const SpectrumSpec> spectra;
  std::span<const SampleSpec> samples;
  const PreparedSources* prepared = nullptr;
};

// A claim is shared (the earlier asset, no cost) or fresh (built from the
// spec inside exactly `size`).
struct WavetableClaim {
  const WavetableSpec* spec = nullptr;
  std::shared_ptr<const WavetableBank> shared;
  dsp::StorageSize size;
};
struct SpectrumClaim {
  const SpectrumSpec* spec = nullptr;
  std::shared_ptr<const PreparedSpectrum> shared;
  dsp::StorageSize size;
};
struct SampleClaim {
  const SampleSpec* spec = nullptr;
  std::optional<PreparedSampleBank> shared;
  dsp::StorageSize size;
};

struct MixtureAbsent {
  friend bool operator==(const MixtureAbsent&, const MixtureAbsent&) = default;
};
using MixtureEntry = std::variant<MixtureAbsent, SharedMixture, MixturePreparationPlan>;

struct BudgetedAssetPlan {
  std::vector<WavetableClaim> wavetables;
  std::vector<SpectrumClaim> spectra;
  std::vector<SampleClaim> samples;
  std::vector<MixtureEntry> mixtures;  // one per wavetable
  dsp::StorageSize total;              // every fresh claim and planned mixture
  bool reusable = false;               // planned in the default floating-point environment
};

struct AssetPlan {
  std::variant<BudgetedAssetPlan, AssetClaims> plan;
  const Patch* patch = nullptr;
};

// What a fresh bank is charged: its payload and its shared record, or
// CapacityOverflow when the sum leaves u64.
base::Result<dsp::StorageSize, dsp::StorageLayoutError> wavetable_claim_size(const WavetableBankPlan& bank);

// Whether a wavetable node with the moment law reads this bank.
bool bank_needs_mixture(const Patch& patch, WavetableId id);

// The validators' first failure unchanged; the storage error with flag 1 on
// overflow, flag 0 when a bank's shape is refused by a sizing stage.
base::Result<BudgetedAssetPlan, SynthError> plan_budgeted_assets(const Patch& patch, const EarlierAssets* earlier,
                                                                 const dsp::SynthesisBudgetHandle& budget);

// With a budget the budgeted plan, else the unbudgeted claims.
base::Result<AssetPlan, SynthError> plan_patch_assets(const Patch& patch, const EarlierAssets* earlier,
                                                      const dsp::SynthesisBudgetHandle& budget);

}  // namespace velloran::synth
