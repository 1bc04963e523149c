#pragma once

// The WAV export's file: RIFF WAVE, stereo 32-bit IEEE float in the
// extensible layout, one "fmt " chunk of 40 bytes and the "data" chunk,
// nothing else. The frame count is known before the first sample (one pass
// of the score), so the header is written first with its final sizes and
// finish() checks that exactly that many frames came.

#include <cstdint>
#include <span>
#include <string>

#include "base/result.hpp"
#include "player-kit/render/byte_sink.hpp"

namespace velloran::player_kit {

// The most frames whose file stays within the RIFF size field.
inline constexpr std::uint64_t kMaxWavFrames = 536870895;
inline constexpr std::size_t kWavHeaderBytes = 68;

class WavFloatWriter {
 public:
  // Writes the header of a file of `frames` stereo frames at `rate`.
  static base::Result<WavFloatWriter, std::string> create(ByteSink& sink, std::uint32_t rate, std::uint64_t frames);

  // Interleaves one run: both sides of one length, every sample finite,
  // and no more frames than declared in all.
  base::Result<void, std::string> write(std::span<const float> left, std::span<const float> right);
  // Fails unless exactly the declared frames were written.
  base::Result<void, std::string> finish();

  std::uint64_t frames_written() const { return written_; }

 private:
  WavFloatWriter(ByteSink& sink, std::uint64_t frames) : sink_(&sink), frames_(frames) {}
  ByteSink* sink_;
  std::uint64_t frames_;
  std::uint64_t written_ = 0;
};

}  // namespace velloran::player_kit
