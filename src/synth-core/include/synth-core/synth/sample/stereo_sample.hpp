#pragma once

// Decoded stereo sample data, checked and made playable: two equally long
// channels at a sample rate. Shared read-only once built.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace velloran::synth {

struct StereoSample {
  std::vector<float> left;
  std::vector<float> right;
  std::uint32_t sample_rate = 0;

  std::size_t frames() const { return left.size(); }
};

// Refuses a zero rate, no frames or unequal channels; every non-finite value
// becomes 0 and each channel is kept at its exact length.
base::Result<std::shared_ptr<const StereoSample>, std::string> prepare_sample_channels(
    std::vector<float> left, std::vector<float> right, std::uint32_t sample_rate);

}  // namespace velloran::synth
