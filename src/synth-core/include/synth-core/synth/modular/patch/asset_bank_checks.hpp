#pragma once

// The checks a patch's sample and spectral banks pass before a program is
// compiled from them, and the storage their prepared forms need. The first
// failing rule ends the check; no bank is partly accepted.

#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/result.hpp"
#include "dsp-core/memory/synthesis_budget.hpp"
#include "synth-core/synth/modular/patch/asset_banks.hpp"
#include "synth-core/synth/modular/patch/synth_error.hpp"
#include "synth-core/synth/spectrum/prepared_spectrum.hpp"

namespace velloran::synth {

base::Result<void, SynthError> validate_sample_spec(const SampleSpec& spec);

// The specs in ascending identity order (pointers into `samples`).
base::Result<std::vector<const SampleSpec*>, SynthError> validate_sample_banks(
    std::span<const SampleSpec> samples);

base::Result<std::vector<const SpectrumSpec*>, SynthError> validate_spectral_banks(
    std::span<const SpectrumSpec> spectra);
// validate_spectral_banks, then copies of the specs in ascending identity order.
base::Result<std::vector<SpectrumSpec>, SynthError> prepare_spectral_banks(std::span<const SpectrumSpec> spectra);

// The de-interleaved source (8 bytes a frame in two allocations) and its
// half-rate levels; none when the channels or the PCM length break the
// frame-shape rule.
std::optional<dsp::StorageSize> plan_sample_storage(const SampleSpec& spec);

// f * p * 48 + f * 16 bytes in f + 1 allocations; none when the frames are
// invalid.
std::optional<dsp::StorageSize> plan_spectral_bank_storage(const SpectrumSpec& spec);

// Prepares a validated spectrum inside a reservation that holds exactly its
// plan; any other reservation is a broken invariant.
std::shared_ptr<const PreparedSpectrum> prepare_spectrum_reserved(const SpectrumSpec& spec,
                                                                  dsp::Reservation reservation);

}  // namespace velloran::synth
