#pragma once

// Decoded stereo sample data, checked and made playable: two equally long
// channels at a sample rate. Shared read-only once built.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "dsp-core/memory/synthesis_budget.hpp"

namespace velloran::synth {

struct StereoSample {
  std::vector<float> left;
  std::vector<float> right;
  std::uint32_t sample_rate = 0;
  // The budget share of the two channels, when admitted under a budget.
  dsp::Reservation reservation;

  std::size_t frames() const { return left.size(); }
};

// Refuses a zero rate, no frames or unequal channels; every non-finite value
// becomes 0 and each channel is kept at its exact length.
base::Result<std::shared_ptr<const StereoSample>, std::string> prepare_sample_channels(
    std::vector<float> left, std::vector<float> right, std::uint32_t sample_rate);

// Accepts channels whose storage was reserved beforehand: equal non-zero
// lengths of at most 2^61 - 1 frames, a non-zero rate, and a reservation of
// exactly frames * 8 bytes in 2 allocations. Otherwise the channels are
// dropped, the reservation goes back to its budget, and the error is the
// layout error for too many frames, else the shape error.
base::Result<std::shared_ptr<const StereoSample>, dsp::SynthesisMemoryError> admit_sample_channels(
    std::vector<float> left, std::vector<float> right, std::uint32_t sample_rate, dsp::Reservation reservation);

}  // namespace velloran::synth
