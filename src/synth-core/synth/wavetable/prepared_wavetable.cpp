/*
 * Sizes a wavetable's storage, then builds the table against a reservation of that size. Both
 * steps run the same bank plan, so the spec must not change between them.
 */
#include "synth-core/synth/wavetable/prepared_wavetable.hpp"

#include "synth-core/synth/wavetable/wavetable_bank.hpp"

namespace velloran::synth {

base::Result<dsp::StorageSize, std::uint8_t> size_wavetable_claim(const WavetableSpec& spec) {
  auto plan = plan_wavetable_bank(spec);
  // The error is 1 for a size overflow and 0 for other plan failures.
  if (!plan) return base::unexpected(static_cast<std::uint8_t>(plan.error() == WavetablePlanError::SizeOverflow));
  return dsp::StorageSize{plan->payload_bytes, plan->allocations};
}

std::shared_ptr<const PreparedWavetable> prepare_wavetable_reserved(const WavetableSpec& spec,
                                                                    dsp::Reservation reservation) {
  auto plan = plan_wavetable_bank(spec);
  if (!plan) base::panic("a wavetable claim is prepared from a checked bank");
  // A reservation without a budget skips the size check.
  if (reservation.budget() && reservation.size() != dsp::StorageSize{plan->payload_bytes, plan->allocations}) {
    base::panic("wavetable claim reservation differs from its size");
  }
  const std::size_t n = plan->frame_length;
  const fft::PreparedFft<float> fft_plan = fft::prepare_fft<float>(n);
  const std::vector<BankSpectrum> spectra = analyse_wavetable_frames(spec.frames, n, fft_plan);
  // Leaves out DC and the Nyquist bin: 2048 samples give 1023 harmonics.
  std::uint64_t harmonics = n / 2 - 1;
  auto prepared = std::make_shared<PreparedWavetable>();
  prepared->id = spec.id;
  prepared->levels = build_wavetable_levels(plan->levels, plan->frame_count, spectra, harmonics, n, fft_plan);
  // The table owns its reservation, so the claim lasts as long as the table.
  prepared->reservation = std::move(reservation);
  return prepared;
}

}  // namespace velloran::synth
