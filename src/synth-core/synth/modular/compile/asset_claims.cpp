/*
 * Turns three kinds of asset specs into shared, read-only claims that a compile can hold on to.
 * Each spec list is validated first, and claims are built once all three have passed, so a
 * rejected bank returns an error before anything is copied. For each validated spec the claim is
 * either a payload the source pool already holds for a bit-identical spec, or a fresh copy. The
 * claims keep the order in which the validators return the specs.
 */
#include "synth-core/synth/modular/compile/asset_claims.hpp"

#include "base/float_bits.hpp"
#include "synth-core/synth/modular/patch/asset_bank_checks.hpp"
#include "synth-core/synth/wavetable/wavetable_bank.hpp"

namespace velloran::synth {
namespace {

template <class T>
bool same_float_bits(const std::vector<T>& a, const std::vector<T>& b) {
  // Equal lengths must be settled first, because the loop indexes b with a's range.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!base::same_bits(a[i], b[i])) return false;
  }
  return true;
}

bool same_partial_bits(const SpectralPartial& a, const SpectralPartial& b) {
  return base::same_bits(a.ratio, b.ratio) && base::same_bits(a.level, b.level) && base::same_bits(a.phase, b.phase);
}

// Looks for a pool entry with the same bits, then for the payload carrying that entry's id. Null
// means no reuse, also when the entry matches but its payload is absent or null; claim() then
// copies the spec.
template <class Spec>
std::shared_ptr<const Spec> pooled_payload(const Spec& spec, const std::vector<Spec>& entries,
                                           const std::vector<std::shared_ptr<const Spec>>& payloads) {
  for (const Spec& entry : entries) {
    if (!same_asset_bits(entry, spec)) continue;
    for (const auto& payload : payloads) {
      if (payload && payload->id == entry.id) return payload;
    }
    // Going on would not help: a later entry with equal bits has the same id, so the payload
    // search would end the same way.
    return nullptr;
  }
  return nullptr;
}

template <class Spec>
std::vector<std::shared_ptr<const Spec>> claim(const std::vector<const Spec*>& ordered, const std::vector<Spec>* entries,
                                               const std::vector<std::shared_ptr<const Spec>>* payloads) {
  std::vector<std::shared_ptr<const Spec>> claims;
  claims.reserve(ordered.size());
  for (const Spec* spec : ordered) {
    // payloads is dereferenced whenever entries is set, so callers must pass both or neither.
    std::shared_ptr<const Spec> shared = entries ? pooled_payload(*spec, *entries, *payloads) : nullptr;
    claims.push_back(shared ? std::move(shared) : std::make_shared<const Spec>(*spec));
  }
  return claims;
}

}  // namespace

bool same_asset_bits(const WavetableSpec& a, const WavetableSpec& b) {
  if (a.id != b.id || a.frames.size() != b.frames.size()) return false;
  for (std::size_t i = 0; i < a.frames.size(); ++i) {
    if (!same_float_bits(a.frames[i], b.frames[i])) return false;
  }
  return true;
}

bool same_asset_bits(const SpectrumSpec& a, const SpectrumSpec& b) {
  if (a.id != b.id || a.frames.size() != b.frames.size()) return false;
  for (std::size_t i = 0; i < a.frames.size(); ++i) {
    const auto& x = a.frames[i];
    const auto& y = b.frames[i];
    if (x.size() != y.size()) return false;
    for (std::size_t j = 0; j < x.size(); ++j) {
      if (!same_partial_bits(x[j], y[j])) return false;
    }
  }
  return true;
}

// The floating root frequency and PCM data go through bit comparison, the other fields through ==.
// The cheap fields come first, so differing headers avoid the walk over the samples.
bool same_asset_bits(const SampleSpec& a, const SampleSpec& b) {
  return a.id == b.id && a.sample_rate == b.sample_rate && base::same_bits(a.root_frequency, b.root_frequency) &&
         a.channels == b.channels && a.edge == b.edge && a.reduction == b.reduction && same_float_bits(a.pcm, b.pcm);
}

base::Result<AssetClaims, SynthError> plan_asset_claims(std::span<const WavetableSpec> wavetables,
                                                        std::span<const SpectrumSpec> spectra,
                                                        std::span<const SampleSpec> samples, const SourcePool* pool) {
  auto tables = validate_wavetable_frames(wavetables);
  if (!tables) return base::unexpected(SynthError::invalid_patch(std::move(tables).error()));
  const auto spectral = VL_TRY(validate_spectral_banks(spectra));
  const auto sampled = VL_TRY(validate_sample_banks(samples));
  return AssetClaims{
      claim(*tables, pool ? &pool->wavetables : nullptr, pool ? &pool->wavetable_payloads : nullptr),
      claim(spectral, pool ? &pool->spectra : nullptr, pool ? &pool->spectrum_payloads : nullptr),
      claim(sampled, pool ? &pool->samples : nullptr, pool ? &pool->sample_payloads : nullptr),
  };
}

}  // namespace velloran::synth
