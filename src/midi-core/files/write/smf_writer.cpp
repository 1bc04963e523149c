/*
 * Serialises ordered event lists into a format 1 Standard MIDI File. write_smf_format1 checks the
 * track count and division, has encode_track_chunk build one self-contained chunk per list, then
 * joins the chunks behind the file header in list order. Within a chunk a TrackEncoder writes each
 * event as a delta followed by its message and drops repeated status bytes. Errors are plain
 * strings, and a failed chunk is discarded whole, so its half-written bytes do not reach the file.
 */
#include "midi-core/files/write/smf_writer.hpp"

#include <cstddef>
#include <limits>
#include <optional>
#include <type_traits>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

namespace velloran::midi {
namespace {

constexpr std::string_view kTrackCountError = "track count exceeds 16 bit range";
constexpr std::string_view kChunkSizeError = "midi chunk size exceeds 32 bit range";
constexpr std::string_view kVarlenError = "varlen slice exceeds 28 bits";
constexpr std::string_view kChannelMessageError = "channel message outside MIDI bounds";
constexpr std::string_view kTempoError = "tempo exceeds 24 bit range";
constexpr std::string_view kDivisionError = "division outside metrical range";

void append_u32_be(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 24));
  out.push_back(static_cast<std::uint8_t>(v >> 16));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

void append_u16_be(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

// Encodes the events of one track into a buffer it does not own and which must outlive it. Running
// status belongs to a single track, so each chunk needs a fresh encoder.
class TrackEncoder {
 public:
  explicit TrackEncoder(std::vector<std::uint8_t>& out) : out_(out) {}

  base::Result<void, std::string> event(const SmfTimedEvent& timed) {
    VL_TRY(append_smf_varlen(out_, timed.delta));
    return std::visit([this](const auto& e) { return encode(e); }, timed.event);
  }

 private:
  base::Result<void, std::string> channel_message(std::uint8_t kind, std::uint8_t channel,
                                                  std::initializer_list<std::uint8_t> data) {
    // Channel and data are checked before any byte of the message is written; a data byte above
    // 127 would read as a status byte.
    if (channel > 15) return base::unexpected(std::string(kChannelMessageError));
    for (std::uint8_t d : data) {
      if (d > 127) return base::unexpected(std::string(kChannelMessageError));
    }
    const auto status = static_cast<std::uint8_t>(kind | channel);
    // Two note ons in a row on channel 3 write 0x93 once. A note off has its own status, 0x83, so
    // alternating ons and offs write the status each time.
    if (running_status_ != status) {
      out_.push_back(status);
      running_status_ = status;
    }
    out_.insert(out_.end(), data.begin(), data.end());
    return {};
  }

  base::Result<void, std::string> meta(std::uint8_t type, std::string_view data) {
    if (data.size() > kSmfMaxDelta) return base::unexpected(std::string(kVarlenError));
    // Meta events cancel running status, so the next channel message must spell out its status
    // even if it repeats the last one. The filler text events of long gaps have the same effect.
    running_status_.reset();
    out_.push_back(0xff);
    out_.push_back(type);
    VL_TRY(append_smf_varlen(out_, static_cast<std::uint32_t>(data.size())));
    out_.insert(out_.end(), data.begin(), data.end());
    return {};
  }

  base::Result<void, std::string> encode(const SmfNoteOn& e) {
    return channel_message(0x90, e.channel, {e.key, e.velocity});
  }
  base::Result<void, std::string> encode(const SmfNoteOff& e) {
    return channel_message(0x80, e.channel, {e.key, e.velocity});
  }
  base::Result<void, std::string> encode(const SmfControlChange& e) {
    return channel_message(0xb0, e.channel, {e.controller, e.value});
  }
  base::Result<void, std::string> encode(const SmfProgramChange& e) {
    return channel_message(0xc0, e.channel, {e.program});
  }
  base::Result<void, std::string> encode(const SmfTrackName& e) { return meta(0x03, e.name); }
  base::Result<void, std::string> encode(const SmfText& e) { return meta(0x01, e.text); }
  base::Result<void, std::string> encode(const SmfTempo& e) {
    if (e.us_per_quarter > 0xffffff) return base::unexpected(std::string(kTempoError));
    // Big-endian, 24 bits: 500000 is 0x07a120 and gives 07 a1 20. The view is built with an
    // explicit length because a byte may be zero.
    const char data[3] = {static_cast<char>(e.us_per_quarter >> 16),
                          static_cast<char>(e.us_per_quarter >> 8),
                          static_cast<char>(e.us_per_quarter)};
    return meta(0x51, std::string_view(data, 3));
  }
  base::Result<void, std::string> encode(const SmfEndOfTrack&) { return meta(0x2f, {}); }

  std::vector<std::uint8_t>& out_;
  std::optional<std::uint8_t> running_status_;
};

// One complete "MTrk" chunk.
base::Result<std::vector<std::uint8_t>, std::string> encode_track_chunk(
    const SmfEventList& events) {
  // The length is written once the events are encoded.
  std::vector<std::uint8_t> chunk = {'M', 'T', 'r', 'k', 0, 0, 0, 0};
  chunk.reserve(8 + events.size() * 4);
  TrackEncoder encoder(chunk);
  // No end of track is added here; the caller's list has to finish with one.
  for (const SmfTimedEvent& e : events) VL_TRY(encoder.event(e));
  // Counts only what follows the eight bytes of tag and length. A length of 300 fills the
  // placeholder with 00 00 01 2c.
  const std::size_t length = chunk.size() - 8;
  if (length > std::numeric_limits<std::uint32_t>::max()) {
    return base::unexpected(std::string(kChunkSizeError));
  }
  for (int i = 0; i < 4; ++i) {
    chunk[4 + i] = static_cast<std::uint8_t>(length >> (24 - 8 * i));
  }
  return chunk;
}

}  // namespace

base::Result<void, std::string> append_smf_varlen(std::vector<std::uint8_t>& out,
                                                  std::uint32_t value) {
  if (value > kSmfMaxDelta) return base::unexpected(std::string(kVarlenError));
  std::uint8_t groups[4];
  int count = 0;
  // Takes seven bits at a time, lowest first, and runs once even for 0, which gives a single 00.
  // For 480 the groups are 0x60 and 0x03; written highest first, with the top bit set on all but
  // the last, they become 83 60. Four groups are enough because the value has at most 28 bits.
  do {
    groups[count++] = static_cast<std::uint8_t>(value & 0x7f);
    value >>= 7;
  } while (value != 0);
  while (count > 1) out.push_back(static_cast<std::uint8_t>(groups[--count] | 0x80));
  out.push_back(groups[0]);
  return {};
}

base::Result<std::vector<std::uint8_t>, std::string> write_smf_format1(
    std::uint16_t division, std::span<const SmfEventList> tracks, SmfEncoding encoding) {
  if (tracks.size() > std::numeric_limits<std::uint16_t>::max()) {
    return base::unexpected(std::string(kTrackCountError));
  }
  // The top bit selects SMPTE timing, which this writer does not produce.
  if (division == 0 || division > 0x7fff) {
    return base::unexpected(std::string(kDivisionError));
  }

  using Chunk = base::Result<std::vector<std::uint8_t>, std::string>;
  std::vector<Chunk> chunks(tracks.size());
  bool parallel = encoding == SmfEncoding::Parallel;
  if (encoding == SmfEncoding::Auto && tracks.size() > 1) {
    std::size_t events = 0;
    for (const SmfEventList& t : tracks) events += t.size();
    parallel = events >= kSmfParallelEventThreshold;
  }
  if (parallel) {
    // Chunks share no state and each index fills its own slot. A failure stays in its slot while
    // the other tracks go on, whereas the serial loop stops at once.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, tracks.size(), 1),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                        for (std::size_t i = range.begin(); i != range.end(); ++i) {
                          chunks[i] = encode_track_chunk(tracks[i]);
                        }
                      });
  } else {
    for (std::size_t i = 0; i < tracks.size(); ++i) {
      chunks[i] = encode_track_chunk(tracks[i]);
      if (!chunks[i].has_value()) return base::unexpected(chunks[i].error());
    }
  }

  // The file header takes 14 bytes: 4 for the tag, 4 for the length and 6 for the three 16 bit
  // fields.
  std::size_t total = 14;
  // Scanning in track order lets the first failing track decide the error after a parallel run,
  // just as the early return does in the serial loop.
  for (const Chunk& c : chunks) {
    if (!c.has_value()) return base::unexpected(c.error());
    total += c.value().size();
  }
  std::vector<std::uint8_t> file;
  file.reserve(total);
  file.insert(file.end(), {'M', 'T', 'h', 'd'});
  append_u32_be(file, 6);
  append_u16_be(file, 1);
  append_u16_be(file, static_cast<std::uint16_t>(tracks.size()));
  append_u16_be(file, division);
  for (const Chunk& c : chunks) file.insert(file.end(), c.value().begin(), c.value().end());
  return file;
}

}  // namespace velloran::midi
