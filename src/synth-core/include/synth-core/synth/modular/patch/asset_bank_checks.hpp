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
#include "synth-core/synth/sample/prepared_sample.hpp"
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

// One sample bank ready to play: the prepared source shared by every voice,
// with the spec's root frequency and identity.
struct PreparedSampleBank {
  std::shared_ptr<const PreparedSample> sample;
  float root_frequency = 0.0f;
  SampleId id = 0;
};

// Checks the spec (validate_sample_spec), de-interleaves the PCM and builds
// the stereo source and its levels.
base::Result<PreparedSampleBank, SynthError> prepare_sample_source(const SampleSpec& spec);

// validate_sample_banks, then prepare_sample_source for each spec in
// ascending identity order.
base::Result<std::vector<PreparedSampleBank>, SynthError> prepare_sample_banks(std::span<const SampleSpec> samples);

// prepare_sample_source inside a reservation that holds exactly the spec's
// plan_sample_storage; any other reservation is the storage-shape error and
// goes back to its budget.
base::Result<PreparedSampleBank, SynthError> prepare_sample_bank_reserved(const SampleSpec& spec,
                                                                          dsp::Reservation reservation);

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
