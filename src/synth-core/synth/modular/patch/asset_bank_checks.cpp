/*
 * Validates sample and spectrum specs and turns them into the banks used for synthesis. Bank lists
 * are first sorted by id, which exposes duplicates as neighbours and makes the output order
 * independent of the input order. Samples can be prepared directly or against a memory
 * reservation; for the latter, the caller obtains the size from the matching plan function and
 * reserves exactly that amount before calling the reserved variant. Both sample routes validate
 * the spec again and meet in one shared step.
 */
#include "synth-core/synth/modular/patch/asset_bank_checks.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "dsp-core/memory/shared_record.hpp"

#include "synth-core/synth/modular/compile/sample_channels.hpp"
#include "synth-core/synth/sample/sample_levels.hpp"

namespace velloran::synth {
namespace {

base::Unexpected<SynthError> invalid(std::string message) {
  return base::unexpected(SynthError::invalid_patch(std::move(message)));
}

// Sorts pointers, so no spec is copied. They point into the caller's span, which must outlive
// every use of the result.
template <class Spec>
std::vector<const Spec*> ordered_by_id(std::span<const Spec> specs) {
  std::vector<const Spec*> ordered;
  ordered.reserve(specs.size());
  for (const Spec& spec : specs) ordered.push_back(&spec);
  std::stable_sort(ordered.begin(), ordered.end(), [](const Spec* a, const Spec* b) { return a->id < b->id; });
  return ordered;
}

// Finds every duplicate only if the list is sorted by id. Lists of zero or one entry never enter
// the loop.
template <class Spec>
bool has_equal_neighbours(const std::vector<const Spec*>& ordered) {
  for (std::size_t i = 1; i < ordered.size(); ++i) {
    if (ordered[i - 1]->id == ordered[i]->id) return true;
  }
  return false;
}

// The channel test must come first, because it keeps a count of 0 from reaching the modulo. Five
// points in stereo fail, since 5 % 2 leaves half a frame.
bool valid_sample_shape(const SampleSpec& spec) {
  return (spec.channels == 1 || spec.channels == 2) && !spec.pcm.empty() &&
         spec.pcm.size() <= kMaxSamplePcmPoints && spec.pcm.size() % spec.channels == 0;
}

}  // namespace

base::Result<void, SynthError> validate_sample_spec(const SampleSpec& spec) {
  const float root = spec.root_frequency;
  // Both range ends are inclusive. The finite test is needed because NaN compares false with
  // either limit and would otherwise pass.
  if (spec.sample_rate < 8000 || spec.sample_rate > 384000 || !std::isfinite(root) || root < 1.0f ||
      root > 384000.0f) {
    return invalid(fmt::format("invalid sample {} source rate/root frequency", spec.id));
  }
  if (!valid_sample_shape(spec)) {
    return invalid(fmt::format("invalid sample {} mono/stereo frame shape or point budget", spec.id));
  }
  for (std::size_t i = 0; i < spec.pcm.size(); ++i) {
    const float v = spec.pcm[i];
    // Values beyond 1.0 are allowed up to a magnitude of 4.0, and the message gives the position
    // in the interleaved data rather than the frame.
    if (!std::isfinite(v) || std::fabs(v) > 4.0f) {
      return invalid(fmt::format("invalid sample {} PCM value {}; expected finite +/-4", spec.id, i));
    }
  }
  return {};
}

base::Result<std::vector<const SampleSpec*>, SynthError> validate_sample_banks(std::span<const SampleSpec> samples) {
  if (samples.size() > kMaxAssetBanks) return invalid("at most 16 sample banks");
  std::vector<const SampleSpec*> ordered = ordered_by_id(samples);
  if (has_equal_neighbours(ordered)) return invalid("duplicate sample identity");
  std::size_t total = 0;
  for (const SampleSpec* spec : ordered) {
    // The total is tested after every addition, before that sample's values are scanned, so an
    // oversized set fails early. Samples of 1500000 and 600000 points reach 2100000 and are
    // refused at the second.
    total += spec->pcm.size();
    if (total > kMaxSamplePcmPoints) return invalid("at most 2097152 sample PCM points");
    VL_TRY(validate_sample_spec(*spec));
  }
  return ordered;
}

base::Result<std::vector<const SpectrumSpec*>, SynthError> validate_spectral_banks(
    std::span<const SpectrumSpec> spectra) {
  if (spectra.size() > kMaxAssetBanks) return invalid("at most 16 spectral banks");
  std::vector<const SpectrumSpec*> ordered = ordered_by_id(spectra);
  if (has_equal_neighbours(ordered)) return invalid("duplicate spectrum identity");
  // The point budget covers every spectrum before any is checked in detail.
  std::size_t points = 0;
  for (const SpectrumSpec* spec : ordered) {
    for (const auto& frame : spec->frames) points += frame.size();
  }
  if (points > kMaxSpectralSourcePoints) return invalid("at most 4096 spectral source points");
  for (const SpectrumSpec* spec : ordered) {
    // Specs are checked in id order, so with several bad ones the lowest id decides which error is
    // reported.
    if (auto checked = validate_spectrum_frames(spec->frames); !checked) {
      return base::unexpected(SynthError::spectral(std::move(checked).error()));
    }
  }
  return ordered;
}

// Returns copies in ascending id order, so the result no longer depends on the caller's span.
base::Result<std::vector<SpectrumSpec>, SynthError> prepare_spectral_banks(std::span<const SpectrumSpec> spectra) {
  const auto ordered = VL_TRY(validate_spectral_banks(spectra));
  std::vector<SpectrumSpec> specs;
  specs.reserve(ordered.size());
  for (const SpectrumSpec* spec : ordered) specs.push_back(*spec);
  return specs;
}

namespace {

// Steps shared by the unbudgeted and the reserved preparation.
base::Result<PreparedSampleBank, SynthError> prepare_validated_sample(const SampleSpec& spec,
                                                                      const SampleLevelPlan* plan,
                                                                      dsp::Reservation reservation) {
  // Needs a validated spec, as the division relies on a nonzero channel count that divides the
  // points evenly.
  const std::size_t frames = spec.pcm.size() / spec.channels;
  auto source = prepare_sample_channels(copy_sample_channel_left(spec, frames),
                                        copy_sample_channel_right(spec, frames), spec.sample_rate);
  if (!source) return invalid(std::move(source).error());
  std::shared_ptr<const PreparedSample> sample;
  // A null plan selects the route that checks the source and can fail. With a plan, the
  // reservation moves into the build together with the level layout it was sized for.
  if (plan == nullptr) {
    auto built = validate_sample_source(std::move(source).value(), spec.edge, spec.reduction);
    if (!built) return base::unexpected(SynthError::invalid_sampled_source(built.error()));
    sample = std::move(built).value();
  } else {
    // The spec's checks already hold every rule of the source check.
    sample = build_prepared_sample(std::move(source).value(), spec.edge, spec.reduction, plan,
                                   std::move(reservation));
  }
  return PreparedSampleBank{std::move(sample), spec.root_frequency, spec.id};
}

}  // namespace

base::Result<PreparedSampleBank, SynthError> prepare_sample_source(const SampleSpec& spec) {
  // Checked again here so that an unchecked spec is refused, never split.
  VL_TRY(validate_sample_spec(spec));
  return prepare_validated_sample(spec, nullptr, dsp::Reservation());
}

base::Result<std::vector<PreparedSampleBank>, SynthError> prepare_sample_banks(std::span<const SampleSpec> samples) {
  const auto ordered = VL_TRY(validate_sample_banks(samples));
  std::vector<PreparedSampleBank> banks;
  banks.reserve(ordered.size());
  // The first failure ends the whole call, and banks already built are released with the vector.
  for (const SampleSpec* spec : ordered) banks.push_back(VL_TRY(prepare_sample_source(*spec)));
  return banks;
}

// Takes ownership of the reservation in every case: each refusal hands it to drop_reservation
// before returning, and success passes it on to the build.
base::Result<PreparedSampleBank, SynthError> prepare_sample_bank_reserved(const SampleSpec& spec,
                                                                          dsp::Reservation reservation) {
  if (auto checked = validate_sample_spec(spec); !checked) {
    dsp::drop_reservation(std::move(reservation));
    return base::unexpected(std::move(checked).error());
  }
  const auto total = plan_sample_storage(spec);
  // The size must match exactly, in bytes and allocations, so a larger reservation is refused as
  // well.
  if (!total || reservation.size() != *total) {
    dsp::drop_reservation(std::move(reservation));
    return base::unexpected(
        SynthError::memory(dsp::SynthesisMemoryError::storage(dsp::StorageLayoutError::InvalidShape)));
  }
  const auto levels = plan_sample_levels(spec.pcm.size() / spec.channels);
  // The plan can be dereferenced unchecked because plan_sample_storage has already succeeded with
  // the same frame count.
  return prepare_validated_sample(spec, &*levels, std::move(reservation));
}

std::optional<dsp::StorageSize> plan_sample_storage(const SampleSpec& spec) {
  if (!valid_sample_shape(spec)) return std::nullopt;
  const std::size_t frames = spec.pcm.size() / spec.channels;
  const auto levels = plan_sample_levels(frames);
  if (!levels) return std::nullopt;
  // The channels' and the prepared sample's shared records come with it.
  const dsp::StorageSize channels = dsp::shared_record_size<StereoSample>();
  const dsp::StorageSize prepared = dsp::shared_record_size<PreparedSample>();
  // Channel data is charged at 8 bytes per frame and 2 allocations, for mono and stereo alike. A
  // stereo spec of 96000 points has 48000 frames and so starts at 384000 bytes, before levels and
  // records are added.
  return dsp::StorageSize{8 * static_cast<std::uint64_t>(frames) + levels->total_bytes + channels.bytes + prepared.bytes,
                          2 + levels->total_allocations + channels.allocations + prepared.allocations};
}

std::optional<dsp::StorageSize> plan_spectral_bank_storage(const SpectrumSpec& spec) {
  const auto plan = plan_spectrum(spec);
  if (!plan) return std::nullopt;
  const dsp::StorageSize record = dsp::shared_record_size<PreparedSpectrum>();
  return dsp::StorageSize{plan->total_bytes + record.bytes, plan->allocations + record.allocations};
}

// Expects a spec that has already passed validation: a shape that cannot be planned or a
// reservation of the wrong size panics instead of returning an error.
std::shared_ptr<const PreparedSpectrum> prepare_spectrum_reserved(const SpectrumSpec& spec,
                                                                  dsp::Reservation reservation) {
  const auto plan = plan_spectrum(spec).expect("validated spectral construction shape");
  if (reservation.size() != plan_spectral_bank_storage(spec)) base::panic("complete spectral payload reservation");
  auto spectrum = dsp::make_shared_record<PreparedSpectrum>();
  spectrum->id = spec.id;
  spectrum->frames = prepare_spectrum_frames(spec.frames, plan.partial_count);
  // The record keeps the reservation, so the memory stays accounted for until the last shared
  // owner lets go.
  spectrum->reservation = std::move(reservation);
  return spectrum;
}

}  // namespace velloran::synth
