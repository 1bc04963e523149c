/*
 * Turns a plan of a patch's assets into built wavetable banks, spectra, samples and mixtures,
 * either out of a reservation sized beforehand or with no budget at all. On the budgeted path a
 * claim hands over a record that is already shared or splits its own size from the one lease, and
 * the lease must reach zero at the end, so planned sizes and built parts have to agree. A refused
 * split or a failed preparation comes back as an error, while a lease that does not match the plan
 * panics. The unbudgeted path builds straight from the specs.
 */
#include "synth-core/synth/modular/compile/source_admission.hpp"

#include <utility>

#include <fmt/format.h>

#include "dsp-core/memory/shared_record.hpp"

namespace velloran::synth {
namespace {

SynthError shape_error() {
  return SynthError::memory(dsp::SynthesisMemoryError::storage(dsp::StorageLayoutError::InvalidShape));
}

// An empty result means the split was refused; the callers here turn it into shape_error.
std::optional<dsp::Reservation> split(dsp::Reservation& from, dsp::StorageSize size) {
  return dsp::split_reservation(from, size.bytes, size.allocations);
}

// Takes the whole share off the lease first, then carves the storage, table and record parts out
// of that share. With parts of 100, 20 and 30 bytes and 50 for the work, the share is 200 and the
// 50 left after three splits pay for the work.
base::Result<SharedMixture, SynthError> admit_mixture(const MixturePreparationPlan& plan, dsp::Reservation& lease) {
  auto share = split(lease, plan.total);
  if (!share) return base::unexpected(shape_error());
  dsp::Reservation mixture_lease = std::move(*share);
  const dsp::StorageSize table = derivative_table_size(plan.work);
  const dsp::StorageSize parts{
      plan.storage.total.bytes + table.bytes + plan.work.total.bytes + plan.records.bytes,
      plan.storage.total.allocations + table.allocations + plan.work.total.allocations + plan.records.allocations};
  // Every early return drops what is left of the mixture's share.
  if (parts != plan.total) return base::unexpected(shape_error());
  // Tested before the first build, so a refusal costs no preparation work.
  if (!default_floating_point_environment()) {
    return base::unexpected(mixture_failure_error(MixturePreparationFailure::UnsupportedArithmetic));
  }
  auto storage_lease = split(mixture_lease, plan.storage.total);
  if (!storage_lease) return base::unexpected(shape_error());
  auto table_lease = split(mixture_lease, table);
  if (!table_lease) return base::unexpected(shape_error());
  auto record_lease = split(mixture_lease, plan.records);
  if (!record_lease) return base::unexpected(shape_error());
  auto storage = build_reconstruction_storage(plan.storage, std::move(*storage_lease));
  auto bound = bound_reconstruction_harmonics(std::move(storage));
  if (!bound) return base::unexpected(harmonic_failure_error());
  // The parts were checked to add up to the total, so mixture_lease now holds exactly
  // plan.work.total. Splitting another part later than this would find it already moved away.
  auto mixture = assemble_wavetable_mixture(std::move(*bound), plan.work, std::move(*table_lease),
                                            std::move(mixture_lease), std::move(*record_lease));
  if (!mixture) return base::unexpected(mixture_failure_error(mixture.error()));
  return std::move(*mixture);
}

}  // namespace

base::Result<PreparedSources, SynthError> admit_explicit_sources(BudgetedAssetPlan plan, dsp::Reservation lease) {
  // The zero check at the end only means something if the lease starts at exactly the planned
  // size.
  if (lease.size() != plan.total) base::panic("explicit source lease differs from the asset plan");
  PreparedSources sources;
  sources.reusable = plan.reusable;
  for (WavetableClaim& claim : plan.wavetables) {
    // A shared claim takes nothing from the lease, so the plan's total must leave it out or the
    // final check panics.
    if (claim.shared) {
      sources.wavetables.push_back(std::move(claim.shared));
      continue;
    }
    auto share = split(lease, claim.size);
    if (!share) return base::unexpected(shape_error());
    // The bank is planned again from its spec and must come to the size the claim reserved. The
    // uses of plan_of_bank below rely on the panic to rule out an empty plan.
    const auto plan_of_bank = plan_wavetable_bank(*claim.spec);
    bool as_planned = false;
    if (plan_of_bank) {
      const auto planned = wavetable_claim_size(*plan_of_bank);
      as_planned = planned && *planned == claim.size;
    }
    if (!as_planned) base::panic("a wavetable claim is planned from a checked bank");
    auto payload = split(*share, {plan_of_bank->payload_bytes, plan_of_bank->allocations});
    if (!payload) return base::unexpected(shape_error());
    WavetableBank bank = build_wavetable_bank(*plan_of_bank, std::move(*payload));
    // The bank's reservation also pays for the record that holds it.
    dsp::join_reservation(bank.reservation, std::move(*share));
    sources.wavetables.push_back(dsp::make_shared_record<WavetableBank>(std::move(bank)));
  }
  for (SpectrumClaim& claim : plan.spectra) {
    if (claim.shared) {
      sources.spectra.push_back(std::move(claim.shared));
      continue;
    }
    auto share = split(lease, claim.size);
    if (!share) return base::unexpected(shape_error());
    sources.spectra.push_back(prepare_spectrum_reserved(*claim.spec, std::move(*share)));
  }
  for (SampleClaim& claim : plan.samples) {
    if (claim.shared) {
      sources.samples.push_back(std::move(*claim.shared));
      continue;
    }
    auto share = split(lease, claim.size);
    if (!share) return base::unexpected(shape_error());
    sources.samples.push_back(VL_TRY(prepare_sample_bank_reserved(*claim.spec, std::move(*share))));
  }
  // One element is pushed for each entry, an empty one for an absent mixture, so positions in
  // sources.mixtures match those in plan.mixtures.
  for (const MixtureEntry& entry : plan.mixtures) {
    if (std::holds_alternative<MixtureAbsent>(entry)) {
      sources.mixtures.emplace_back();
    } else if (const auto* shared = std::get_if<SharedMixture>(&entry)) {
      sources.mixtures.push_back(*shared);
    } else {
      sources.mixtures.push_back(VL_TRY(admit_mixture(std::get<MixturePreparationPlan>(entry), lease)));
    }
  }
  // Both bytes and allocations must be used up; a leftover of either kind panics.
  if (lease.size() != dsp::StorageSize{0, 0}) base::panic("complete asset plan consumed");
  dsp::drop_reservation(std::move(lease));
  return sources;
}

// Wavetables and mixtures grow in step: a bank that needs no mixture still gets an empty slot, so
// one index serves both lists.
base::Result<PreparedSources, SynthError> prepare_unbudgeted_sources(const AssetClaims& claims, const Patch& patch) {
  PreparedSources sources;
  for (const auto& spec : claims.wavetables) {
    sources.wavetables.push_back(dsp::make_shared_record<WavetableBank>(build_wavetable_bank(*spec)));
    if (!bank_needs_mixture(patch, spec->id)) {
      sources.mixtures.emplace_back();
      continue;
    }
    auto storage = prepare_reconstruction_wavetable(*spec);
    if (!storage) {
      return base::unexpected(SynthError::invalid_patch(fmt::format("invalid wavetable: {}", storage.error())));
    }
    auto mixture = prepare_wavetable_mixture(std::move(*storage));
    if (!mixture) return base::unexpected(mixture_failure_error(mixture.error()));
    sources.mixtures.push_back(std::move(*mixture));
  }
  for (const auto& spec : claims.spectra) sources.spectra.push_back(prepare_spectrum(*spec));
  for (const auto& spec : claims.samples) sources.samples.push_back(VL_TRY(prepare_sample_source(*spec)));
  // Assets without a budget are never offered for sharing.
  sources.reusable = false;
  return sources;
}

base::Result<PreparedSources, SynthError> prepare_explicit_sources(AssetPlan plan,
                                                                   std::optional<dsp::Reservation> lease) {
  // The kind of plan decides whether a lease must be present, and a mismatch in either direction
  // panics.
  if (auto* claims = std::get_if<AssetClaims>(&plan.plan)) {
    if (lease) base::panic("an unbudgeted asset plan takes no lease");
    return prepare_unbudgeted_sources(*claims, *plan.patch);
  }
  if (!lease) base::panic("explicit source preparation consumes its reservation");
  return admit_explicit_sources(std::get<BudgetedAssetPlan>(std::move(plan.plan)), std::move(*lease));
}

}  // namespace velloran::synth
