/*
 * Writes a stereo 32-bit float WAV as a forward-only stream. Creation checks the sizes and sends
 * the complete header, so the frame count must be known in advance. Each write then interleaves
 * two equal channels and counts their frames, and finish must be called last to confirm that the
 * promised count arrived. The writer keeps referring to the sink, which has to outlive it.
 */
#include "player-kit/render/wav_writer.hpp"

#include <array>
#include <bit>
#include <cmath>
#include <cstring>

namespace velloran::player_kit {

namespace {

// KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, as the GUID's bytes are stored.
constexpr std::array<std::uint8_t, 16> kIeeeFloatSubFormat = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                              0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Assembles the header low byte first, whatever the machine's own byte order. Nothing checks the
// position against the array, so added fields need a larger kWavHeaderBytes; those written below
// take 12 + 8 + 40 + 8 = 68 bytes.
struct Bytes {
  std::array<std::uint8_t, kWavHeaderBytes> data{};
  std::size_t at = 0;
  // The array holds four characters and a terminator, and the terminator is not copied.
  void tag(const char (&text)[5]) {
    std::memcpy(data.data() + at, text, 4);
    at += 4;
  }
  void u16(std::uint16_t v) {
    data[at++] = static_cast<std::uint8_t>(v);
    data[at++] = static_cast<std::uint8_t>(v >> 8);
  }
  void u32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) data[at++] = static_cast<std::uint8_t>(v >> (8 * i));
  }
};

std::string failure(const char* what) { return std::string(what); }

}  // namespace

base::Result<WavFloatWriter, std::string> WavFloatWriter::create(ByteSink& sink, std::uint32_t rate,
                                                                 std::uint64_t frames) {
  // Must come before frames * 8 is narrowed to 32 bits, since the header's size fields can hold no
  // more.
  if (frames > kMaxWavFrames) return base::unexpected(failure("WAV file too long"));
  // Keeps rate * 8, the bytes per second, within 32 bits: the highest rate allowed is 536870911,
  // which gives 4294967288.
  if (rate == 0 || rate > 0xFFFFFFFFu / 8) return base::unexpected(failure("Invalid sample rate"));
  const auto data_bytes = static_cast<std::uint32_t>(frames * 8);
  Bytes h;
  h.tag("RIFF");
  // Counts everything after this field: the WAVE tag, the fmt chunk with its header, the data
  // header and the samples. One frame gives 60 + 8 = 68.
  h.u32(4 + 8 + 40 + 8 + data_bytes);
  h.tag("WAVE");
  h.tag("fmt ");
  h.u32(40);
  // The extensible format tag: the real sample type is given by the sub-format GUID at the end of
  // this chunk.
  h.u16(0xFFFE);
  h.u16(2);
  h.u32(rate);
  h.u32(rate * 8);
  h.u16(8);
  h.u16(32);
  h.u16(22);
  h.u16(32);
  h.u32(3);
  std::memcpy(h.data.data() + h.at, kIeeeFloatSubFormat.data(), kIeeeFloatSubFormat.size());
  h.at += kIeeeFloatSubFormat.size();
  h.tag("data");
  h.u32(data_bytes);
  if (!sink.write(h.data)) return base::unexpected(failure("Could not write the WAV file"));
  return WavFloatWriter(sink, frames);
}

base::Result<void, std::string> WavFloatWriter::write(std::span<const float> left, std::span<const float> right) {
  if (left.size() != right.size()) return base::unexpected(failure("Unequal channel lengths"));
  // written_ never passes frames_, so the subtraction cannot wrap, whereas adding the sizes might.
  if (left.size() > frames_ - written_) return base::unexpected(failure("WAV file too long"));
  std::array<std::uint8_t, 512 * 8> chunk{};
  std::size_t i = 0;
  while (i < left.size()) {
    const std::size_t n = std::min<std::size_t>(512, left.size() - i);
    for (std::size_t k = 0; k < n; ++k) {
      const float l = left[i + k];
      const float r = right[i + k];
      // Stops before the current chunk is sent, but earlier chunks of the same call are already in
      // the sink and counted.
      if (!std::isfinite(l) || !std::isfinite(r)) return base::unexpected(failure("Non-finite sample"));
      const std::uint32_t lb = std::bit_cast<std::uint32_t>(l);
      const std::uint32_t rb = std::bit_cast<std::uint32_t>(r);
      for (int b = 0; b < 4; ++b) {
        // Each frame takes 8 bytes: left in bytes 0 to 3, right in 4 to 7, low byte first.
        chunk[k * 8 + static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(lb >> (8 * b));
        chunk[k * 8 + 4 + static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(rb >> (8 * b));
      }
    }
    if (!sink_->write(std::span(chunk).first(n * 8))) return base::unexpected(failure("Could not write the WAV file"));
    i += n;
    written_ += n;
  }
  return {};
}

base::Result<void, std::string> WavFloatWriter::finish() {
  // The header already states the full length, so a shortfall has to be reported as an error.
  if (written_ != frames_) return base::unexpected(failure("WAV file shorter than its score"));
  return {};
}

}  // namespace velloran::player_kit
