/*
 * Turns two channel vectors into an immutable shared stereo sample. One entry point reports bad
 * input as text and replaces non-finite values with silence; the other also demands a memory
 * reservation that matches the data exactly and stores it in the sample, so the two live equally
 * long.
 */
#include "synth-core/synth/sample/stereo_sample.hpp"

#include <cmath>

#include <fmt/format.h>

#include "dsp-core/memory/shared_record.hpp"

namespace velloran::synth {
namespace {

void zero_non_finite(std::vector<float>& channel) {
  for (float& v : channel) {
    if (!std::isfinite(v)) v = 0.0f;
  }
  // Asks the vector to give back spare capacity, since the sample keeps it for its whole life.
  channel.shrink_to_fit();
}

}  // namespace

base::Result<std::shared_ptr<const StereoSample>, std::string> prepare_sample_channels(
    std::vector<float> left, std::vector<float> right, std::uint32_t sample_rate) {
  if (sample_rate == 0) return base::unexpected(std::string("sample data has zero sample rate"));
  if (left.empty()) return base::unexpected(std::string("sample data has zero frames"));
  if (left.size() != right.size()) {
    return base::unexpected(fmt::format("stereo sample channel lengths differ: left={}, right={}",
                                        left.size(), right.size()));
  }
  zero_non_finite(left);
  zero_non_finite(right);
  auto sample = dsp::make_shared_record<StereoSample>();
  sample->left = std::move(left);
  sample->right = std::move(right);
  sample->sample_rate = sample_rate;
  return std::shared_ptr<const StereoSample>(std::move(sample));
}

base::Result<std::shared_ptr<const StereoSample>, dsp::SynthesisMemoryError> admit_sample_channels(
    std::vector<float> left, std::vector<float> right, std::uint32_t sample_rate, dsp::Reservation reservation) {
  // The largest frame count whose size in bytes, at 8 per frame, still fits in 64 bits.
  constexpr std::uint64_t kMaxFrames = (std::uint64_t{1} << 61) - 1;
  const std::uint64_t frames = left.size();
  // The frame limit is tested first so that frames * 8 cannot wrap. Two float channels take 8
  // bytes per frame in two allocations: 100 frames need a reservation of exactly 800 bytes and 2
  // allocations.
  const bool admitted = frames <= kMaxFrames && frames != 0 && right.size() == left.size() &&
                        sample_rate != 0 && reservation.bytes() == frames * 8 &&
                        reservation.allocations() == 2;
  if (!admitted) {
    dsp::drop_reservation(std::move(reservation));
    return base::unexpected(dsp::SynthesisMemoryError::storage(
        frames > kMaxFrames ? dsp::StorageLayoutError::CapacityOverflow : dsp::StorageLayoutError::InvalidShape));
  }
  auto sample = dsp::make_shared_record<StereoSample>();
  sample->left = std::move(left);
  sample->right = std::move(right);
  sample->sample_rate = sample_rate;
  sample->reservation = std::move(reservation);
  return std::shared_ptr<const StereoSample>(std::move(sample));
}

}  // namespace velloran::synth
