#pragma once

// The channel split of a validated sample bank: interleaved PCM becomes a
// left and a right channel; a mono bank gets two equal channels.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "synth-core/synth/modular/patch/asset_banks.hpp"

namespace velloran::synth {

enum class SampleChannelSide : std::uint8_t { Left, Right };

// Frame k of the side: pcm[k * channels] on the left, pcm[k * channels + 1]
// on the right of a stereo bank. Validation guarantees frames * channels
// points; anything else is a broken invariant.
std::vector<float> split_sample_channels(std::size_t frames, std::span<const float> pcm,
                                         std::uint8_t channels, SampleChannelSide side);

// `frames` is the spec's pcm length / channels.
std::vector<float> copy_sample_channel_left(const SampleSpec& spec, std::size_t frames);
std::vector<float> copy_sample_channel_right(const SampleSpec& spec, std::size_t frames);

}  // namespace velloran::synth
