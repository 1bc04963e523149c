/*
 * Pulls one channel out of interleaved sample data into a new list of `frames` values; the two
 * copy functions differ only in the side they ask for.
 */
#include "synth-core/synth/modular/compile/sample_channels.hpp"

#include "base/result.hpp"

namespace velloran::synth {

std::vector<float> split_sample_channels(std::size_t frames, std::span<const float> pcm,
                                         std::uint8_t channels, SampleChannelSide side) {
  if (channels != 1 && channels != 2) base::panic("validated sample channel count");
  // Dividing the length avoids the overflow that multiplying `frames` could cause.
  if (frames > pcm.size() / channels) base::panic("validated sample frame count");
  // Mono ignores the side. For stereo, Right reads indices 1, 3, 5.
  const std::size_t offset = side == SampleChannelSide::Right && channels == 2 ? 1 : 0;
  std::vector<float> out(frames);
  for (std::size_t k = 0; k < frames; ++k) out[k] = pcm[k * channels + offset];
  return out;
}

std::vector<float> copy_sample_channel_left(const SampleSpec& spec, std::size_t frames) {
  return split_sample_channels(frames, spec.pcm, spec.channels, SampleChannelSide::Left);
}

std::vector<float> copy_sample_channel_right(const SampleSpec& spec, std::size_t frames) {
  return split_sample_channels(frames, spec.pcm, spec.channels, SampleChannelSide::Right);
}

}  // namespace velloran::synth
