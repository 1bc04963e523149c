/*
 * Decides for each wavetable, spectrum and sample of a patch whether an earlier program's prepared
 * asset can be shared or new storage has to be planned. Sharing takes a bitwise equal spec whose
 * prepared asset is already paid for by the same budget. The running total therefore covers new
 * storage alone, and the compile reserves that amount. With no budget, planning falls back to
 * plain claims that carry no sizes.
 */
#include "synth-core/synth/modular/compile/asset_plan.hpp"

#include <algorithm>

#include "dsp-core/memory/shared_record.hpp"
#include "dsp-core/memory/storage_sum.hpp"
#include "synth-core/synth/modular/patch/asset_bank_bits.hpp"
#include "synth-core/synth/wavetable/wavetable_bank.hpp"

namespace velloran::synth {
namespace {

// Flag 0 means an invalid shape, and any other value a capacity overflow.
SynthError storage_error(std::uint8_t flag) {
  return SynthError::memory(dsp::SynthesisMemoryError::storage(
      flag == 0 ? dsp::StorageLayoutError::InvalidShape : dsp::StorageLayoutError::CapacityOverflow));
}

// Bytes are summed before allocations, so total may be partly updated on failure. Callers have to
// drop the plan on error, as those below do by returning at once.
base::Result<void, SynthError> add_to(dsp::StorageSize& total, dsp::StorageSize size) {
  if (__builtin_add_overflow(total.bytes, size.bytes, &total.bytes) ||
      __builtin_add_overflow(total.allocations, size.allocations, &total.allocations)) {
    return base::unexpected(storage_error(1));
  }
  return {};
}

// An empty budget handle pays for nothing, so a reservation without a budget does not match a
// missing one.
bool paid_by(const dsp::Reservation& reservation, const dsp::SynthesisBudgetHandle& budget) {
  return budget && reservation.budget() == budget;
}

// The earlier program's prepared asset for the first of its banks that is
// bitwise equal to `spec`: its position in the prepared list, or none.
template <class Spec, class Prepared, class Equal, class IdOf>
std::optional<std::size_t> find_earlier(const Spec& spec, std::span<const Spec> earlier_specs,
                                        const std::vector<Prepared>& prepared, Equal equal, IdOf id_of) {
  // The first equal spec settles the search: if nothing was prepared under its id, the result is
  // none.
  const auto same = std::find_if(earlier_specs.begin(), earlier_specs.end(),
                                 [&](const Spec& other) { return equal(other, spec); });
  if (same == earlier_specs.end()) return std::nullopt;
  // The match goes by id because the prepared list need not follow the order of the specs. The
  // returned position belongs to the prepared list.
  const auto found = std::find_if(prepared.begin(), prepared.end(),
                                  [&](const Prepared& p) { return id_of(p) == same->id; });
  if (found == prepared.end()) return std::nullopt;
  return static_cast<std::size_t>(found - prepared.begin());
}

// A mixture rests on three reservations: its own lease, its storage and its Taylor derivatives.
// All three must belong to this budget, and a missing storage or derivatives block rules out
// sharing.
bool mixture_paid_by(const PreparedWavetableMixture& mixture, const dsp::SynthesisBudgetHandle& budget) {
  return paid_by(mixture.lease, budget) && mixture.storage && paid_by(mixture.storage->lease, budget) &&
         mixture.taylor.derivatives && paid_by(mixture.taylor.derivatives->reservation, budget);
}

}  // namespace

// Adds the record that holds the shared WavetableBank to the payload, so the reservation covers
// both.
base::Result<dsp::StorageSize, dsp::StorageLayoutError> wavetable_claim_size(const WavetableBankPlan& bank) {
  return dsp::add_storage_sizes({bank.payload_bytes, bank.allocations}, dsp::shared_record_size<WavetableBank>());
}

bool bank_needs_mixture(const Patch& patch, WavetableId id) {
  return std::any_of(patch.nodes.begin(), patch.nodes.end(), [id](const NodeSpec& node) {
    return node.kind.code() == NodeKindCode::Wavetable && node.phase_source_law == PhaseSourceLaw::Moment20 &&
           node.kind.asset() == id;
  });
}

base::Result<BudgetedAssetPlan, SynthError> plan_budgeted_assets(const Patch& patch, const EarlierAssets* earlier,
                                                                 const dsp::SynthesisBudgetHandle& budget) {
  // Earlier assets are considered when this thread of work runs in the default floating-point
  // environment and the earlier set was marked reusable. The same flag goes into the new plan, so
  // a later compile can apply the test again.
  const bool default_environment = default_floating_point_environment();
  const PreparedSources* prior =
      default_environment && earlier && earlier->prepared && earlier->prepared->reusable ? earlier->prepared
                                                                                         : nullptr;
  auto wavetables = validate_wavetable_frames(patch.wavetables);
  if (!wavetables) return base::unexpected(SynthError::invalid_patch(std::move(wavetables).error()));
  const auto spectra = VL_TRY(validate_spectral_banks(patch.spectra));
  const auto samples = VL_TRY(validate_sample_banks(patch.samples));

  BudgetedAssetPlan plan;
  plan.reusable = default_environment;
  for (const WavetableSpec* spec : *wavetables) {
    WavetableClaim claim{spec, nullptr, {}};
    // Where the shared wavetable sits in the earlier program's lists.
    std::size_t shared_at = 0;
    if (prior) {
      const auto position = find_earlier(*spec, earlier->wavetables, prior->wavetables, eq_wavetable_spec_bits,
                                         [](const auto& p) { return p->id; });
      // An equal bank on another budget is planned afresh, because its memory is not charged to
      // this one.
      if (position && paid_by(prior->wavetables[*position]->reservation, budget)) {
        shared_at = *position;
        claim.shared = prior->wavetables[shared_at];
      }
    }
    if (!claim.shared) {
      const auto bank = plan_wavetable_bank(*spec);
      if (!bank) return base::unexpected(storage_error(bank.error() == WavetablePlanError::SizeOverflow ? 1 : 0));
      const auto size = wavetable_claim_size(*bank);
      if (!size) return base::unexpected(storage_error(1));
      claim.size = *size;
      VL_TRY(add_to(plan.total, claim.size));
    }
    // The entry stays absent unless some node reads this bank with the Moment20 phase law.
    MixtureEntry entry = MixtureAbsent{};
    if (bank_needs_mixture(patch, spec->id)) {
      // Prepared mixtures are read at the position of their wavetable. shared_at is 0 when nothing
      // was found, which is also a real position, so claim.shared has to be tested first. The
      // bound check covers an earlier list of mixtures that is shorter.
      const SharedMixture* earlier_mixture =
          claim.shared && shared_at < prior->mixtures.size() ? &prior->mixtures[shared_at] : nullptr;
      if (earlier_mixture && *earlier_mixture && mixture_paid_by(**earlier_mixture, budget)) {
        entry = *earlier_mixture;
      } else {
        // This can also happen for a shared wavetable, for example when no node of the earlier
        // patch needed the mixture. The total then grows by the mixture's cost and not by the
        // bank's.
        auto mixture = VL_TRY(plan_mixture_preparation(*spec));
        VL_TRY(add_to(plan.total, mixture.total));
        entry = std::move(mixture);
      }
    }
    // Both lists grow together, with an absent entry where no mixture is needed, so one index
    // serves a bank and its mixture.
    plan.wavetables.push_back(std::move(claim));
    plan.mixtures.push_back(std::move(entry));
  }
  for (const SpectrumSpec* spec : spectra) {
    SpectrumClaim claim{spec, nullptr, {}};
    if (prior) {
      const auto position = find_earlier(*spec, earlier->spectra, prior->spectra, eq_spectrum_spec_bits,
                                         [](const auto& p) { return p->id; });
      if (position && paid_by(prior->spectra[*position]->reservation, budget)) claim.shared = prior->spectra[*position];
    }
    if (!claim.shared) {
      const auto size = plan_spectral_bank_storage(*spec);
      // A failure to size one bank is reported as an invalid shape, while an overflow of the
      // running total comes from add_to as a capacity overflow.
      if (!size) return base::unexpected(storage_error(0));
      claim.size = *size;
      VL_TRY(add_to(plan.total, claim.size));
    }
    plan.spectra.push_back(std::move(claim));
  }
  for (const SampleSpec* spec : samples) {
    // Unlike the other two claims, a shared sample is held as an optional bank by value, so
    // nullopt marks storage still to be planned.
    SampleClaim claim{spec, std::nullopt, {}};
    if (prior) {
      const auto position = find_earlier(*spec, earlier->samples, prior->samples, eq_sample_spec_bits,
                                         [](const PreparedSampleBank& p) { return p.id; });
      if (position) {
        const PreparedSampleBank& bank = prior->samples[*position];
        // A budgeted sample holds its whole claim with its levels; channels
        // admitted on their own hold a share too, of the same budget.
        const bool channels_paid = bank.sample && bank.sample->source &&
                                   (!bank.sample->source->reservation.budget() ||
                                    paid_by(bank.sample->source->reservation, budget));
        // The levels and the channels are judged apart: matching levels are not enough if the
        // channels are charged to a different budget. In that case the sample is sized and counted
        // again.
        if (bank.sample && paid_by(bank.sample->reservation, budget) && channels_paid) {
          claim.shared = bank;
        }
      }
    }
    if (!claim.shared) {
      const auto size = plan_sample_storage(*spec);
      if (!size) return base::unexpected(storage_error(0));
      claim.size = *size;
      VL_TRY(add_to(plan.total, claim.size));
    }
    plan.samples.push_back(std::move(claim));
  }
  return plan;
}

// The result keeps a pointer to the patch, which must outlive it. The budget picks which
// alternative the plan holds, and earlier is ignored without one.
base::Result<AssetPlan, SynthError> plan_patch_assets(const Patch& patch, const EarlierAssets* earlier,
                                                      const dsp::SynthesisBudgetHandle& budget) {
  if (budget) return AssetPlan{VL_TRY(plan_budgeted_assets(patch, earlier, budget)), &patch};
  return AssetPlan{VL_TRY(plan_asset_claims(patch.wavetables, patch.spectra, patch.samples)), &patch};
}

}  // namespace velloran::synth
