/*
 * Plays drums through several channels, each with its own synthesizer and stereo gain, so that the
 * mix can change while notes sound. play_kit_note routes a key to its channel and render_kit sums
 * the channels. retarget_kit_channel_gains only sets up a gain ramp, which render_kit then
 * advances frame by frame. There is no lock here, so calls on one kit must not overlap.
 */
#include "player-core/stream/kit/drum_kit.hpp"

#include <algorithm>

#include "player-core/library/packed/packed_library.hpp"

namespace velloran::player {

KitChannelIndex kit_channel_of_key(std::uint8_t key) {
  switch (key) {
    case 35: case 36:
      return KitChannelIndex::BassDrum;
    case 37: case 38: case 39: case 40:
      return KitChannelIndex::Snare;
    case 42: case 44: case 46:
      return KitChannelIndex::Hats;
    case 41: case 43: case 45: case 47: case 48: case 50:
      return KitChannelIndex::Toms;
    case 51: case 53: case 59:
      return KitChannelIndex::Ride;
    default:
      // Keys not listed above, such as 49 or 56, land here, so no key is without a channel.
      return KitChannelIndex::Crash;
  }
}

base::Result<DrumKit, std::string> build_drum_kit(std::uint32_t sample_rate, const KitMix& mix) {
  auto bank = packed_bank(PackedBankKind::Drums);
  if (!bank) return base::unexpected(std::move(bank).error());
  const auto gains = kit_channel_gains(mix);
  DrumKit kit;
  for (std::size_t c = 0; c < kKitChannelCount; ++c) {
    // The channels share one bank but need separate synthesizers, because a gain applies to a
    // synthesizer's whole output.
    auto synthesizer =
        synth::new_soundfont_synthesizer(*bank, static_cast<std::int32_t>(sample_rate), kKitChannelVoices);
    if (!synthesizer) return base::unexpected(synthesizer.error().display());
    KitChannel& channel = kit.channels[c];
    channel.synthesizer = std::move(*synthesizer);
    // Gain and target start out equal, so a new kit plays at its mix without a ramp.
    channel.gain_left = channel.target_left = gains[c].first;
    channel.gain_right = channel.target_right = gains[c].second;
  }
  kit.mix = mix;
  // A ramp lasts a 200th of a second, 240 frames at 48000 Hz. The minimum of 1 prevents a division
  // by zero when the steps are computed.
  kit.ramp_length = std::max<std::uint64_t>(sample_rate / 200, 1);
  return kit;
}

void play_kit_note(DrumKit& kit, std::uint8_t key, std::uint8_t velocity, std::uint8_t variation, bool on) {
  if (key > 127) return;
  // The key alone picks the channel, so a note's end reaches the synthesizer that started it.
  KitChannel& channel = kit.channels[static_cast<std::size_t>(kit_channel_of_key(key))];
  if (on) {
    synth::start_soundfont_note(channel.synthesizer, kKitMidiChannel, variation, key, velocity);
  } else {
    synth::end_soundfont_note(channel.synthesizer, kKitMidiChannel, key);
  }
}

void stop_kit_notes(DrumKit& kit, bool immediate) {
  for (KitChannel& channel : kit.channels) {
    synth::stop_soundfont_notes(channel.synthesizer, immediate);
    // An immediate stop also cuts a running ramp short by jumping to the targets; otherwise the
    // ramp goes on.
    if (immediate) {
      channel.ramp_remaining = 0;
      channel.gain_left = channel.target_left;
      channel.gain_right = channel.target_right;
    }
  }
}

void render_kit(DrumKit& kit, std::span<float> left, std::span<float> right) {
  const std::size_t n = std::min(left.size(), right.size());
  // The output is overwritten, not mixed into: it is cleared once and the channels then add to it.
  std::fill_n(left.begin(), n, 0.0f);
  std::fill_n(right.begin(), n, 0.0f);
  std::array<float, kKitChunkFrames> scratch_left;
  std::array<float, kKitChunkFrames> scratch_right;
  for (std::size_t offset = 0; offset < n; offset += kKitChunkFrames) {
    const std::size_t chunk = std::min(kKitChunkFrames, n - offset);
    for (KitChannel& channel : kit.channels) {
      scratch_left.fill(0.0f);
      scratch_right.fill(0.0f);
      synth::render_soundfont_synthesizer(channel.synthesizer, std::span(scratch_left).first(chunk),
                                          std::span(scratch_right).first(chunk));
      for (std::size_t i = 0; i < chunk; ++i) {
        // The ramp state lives in the channel, so a ramp can span chunks and calls: 240 frames
        // meeting a block of 100 leave 140 for the next.
        if (channel.ramp_remaining > 0) {
          --channel.ramp_remaining;
          channel.gain_left += channel.step_left;
          channel.gain_right += channel.step_right;
          if (channel.ramp_remaining == 0) {
            // Rounding of the steps must not leave the gain beside its target.
            channel.gain_left = channel.target_left;
            channel.gain_right = channel.target_right;
          }
        }
        left[offset + i] += scratch_left[i] * channel.gain_left;
        right[offset + i] += scratch_right[i] * channel.gain_right;
      }
    }
  }
}

void retarget_kit_channel_gains(DrumKit& kit, const KitMix& mix) {
  if (mix == kit.mix) return;
  kit.mix = mix;
  const auto gains = kit_channel_gains(mix);
  const auto length = static_cast<float>(kit.ramp_length);
  for (std::size_t c = 0; c < kKitChannelCount; ++c) {
    KitChannel& channel = kit.channels[c];
    const auto [left, right] = gains[c];
    // A channel whose target is unchanged keeps its running ramp instead of starting it over.
    if (left == channel.target_left && right == channel.target_right) continue;
    channel.target_left = left;
    channel.target_right = right;
    channel.ramp_remaining = kit.ramp_length;
    // The step starts from the present gain, not the old target, so a change in mid-ramp makes no
    // jump. From 0.2 to 0.8 over 240 frames it is 0.0025.
    channel.step_left = (left - channel.gain_left) / length;
    channel.step_right = (right - channel.gain_right) / length;
  }
}

}  // namespace velloran::player
