/*
 * Rebuilds a SoundFont from a packed form made of a 24-byte header, a zlib stream and a FLAC
 * stream. The zlib part holds all bytes except the sample data, and the FLAC part holds that
 * sample data as 16-bit mono. unpack_soundfont checks the packed digest and header sizes first,
 * inflates the metadata, then writes its front, the decoded samples and its tail into one buffer.
 * The FLAC callbacks share a FlacInput, which carries the read position, the output buffer and the
 * first failure. A digest over the rebuilt bytes closes the process.
 */
#include "player-core/library/packed/packed_soundfont.hpp"

#include <FLAC/stream_decoder.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include <fmt/format.h>

#include "base/digest/sha256.hpp"

namespace velloran::player {
namespace {

constexpr char kMagic[8] = {'T', 'S', 'F', '2', 'F', 'L', '0', '1'};
// Eight signature bytes, then four 32-bit fields at offsets 8, 12, 16 and 20; the zlib stream
// starts right after.
constexpr std::size_t kHeaderBytes = 24;
constexpr const char* kNoMemory = "Not enough memory to prepare the SoundFont.";

// Little-endian whatever the host's byte order: the bytes 01 02 00 00 give 513. The caller must
// ensure that four bytes exist from the given offset.
std::uint32_t read_u32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

// Turns a failed allocation into a false return, so the caller can report it as an ordinary error
// result.
bool reserve_exactly(std::vector<std::uint8_t>& buffer, std::size_t bytes) {
  try {
    buffer.reserve(bytes);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// zlib may leave msg null, in which case the generic text for the status code is used.
std::string inflate_message(const z_stream& stream, int status) {
  return fmt::format("Could not decode SoundFont metadata: {}", stream.msg != nullptr ? stream.msg : zError(status));
}

// Inflates into the buffer's reserved room (the expected length plus one
// byte, so a longer stream shows as a length that differs).
base::Result<void, std::string> inflate_metadata(std::span<const std::uint8_t> compressed,
                                                 std::vector<std::uint8_t>& out, std::size_t room) {
  // The caller has already reserved this much, so the resize does not allocate.
  out.resize(room);
  z_stream stream{};
  int status = inflateInit(&stream);
  if (status != Z_OK) return base::unexpected(inflate_message(stream, status));
  stream.next_in = const_cast<Bytef*>(compressed.data());
  stream.avail_in = static_cast<uInt>(compressed.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(room);
  // Input and output are both fully in memory, so a single call with Z_FINISH does the whole job
  // and Z_STREAM_END is the normal outcome.
  status = inflate(&stream, Z_FINISH);
  // With room for 101 bytes and one left unused this is 100, the expected length; a full 101 tells
  // the caller the stream was too long.
  std::size_t produced = room - stream.avail_out;
  // Z_BUF_ERROR with the room used up is a stream longer than expected,
  // which the caller's length check reports; anything else short of the
  // stream's end is the decoder's failure.
  bool failed = status != Z_STREAM_END && !(status == Z_BUF_ERROR && stream.avail_out == 0);
  std::string message = failed ? inflate_message(stream, status) : std::string();
  inflateEnd(&stream);
  if (failed) return base::unexpected(std::move(message));
  out.resize(produced);
  return {};
}

// The FLAC stream decoder over memory: STREAMINFO is the track, each frame
// the write callback receives is a packet.
struct FlacInput {
  std::span<const std::uint8_t> bytes;
  std::size_t position = 0;
  // Appended to, never cleared: it already holds the metadata bytes that precede the samples.
  std::vector<std::uint8_t>* output = nullptr;
  // Length the whole output must reach, counting the bytes present before decoding began, not the
  // sample bytes alone.
  std::size_t target = 0;
  bool has_track = false;
  unsigned track_bits = 0;
  std::string failure;  // first failure seen inside a callback
};

// Hands libFLAC the next slice of memory and advances the position, which never passes the end
// because the count is capped by what remains.
FLAC__StreamDecoderReadStatus read_flac(const FLAC__StreamDecoder*, FLAC__byte buffer[], std::size_t* bytes,
                                        void* data) {
  auto& input = *static_cast<FlacInput*>(data);
  std::size_t count = std::min(*bytes, input.bytes.size() - input.position);
  if (count == 0) {
    *bytes = 0;
    return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
  }
  std::memcpy(buffer, input.bytes.data() + input.position, count);
  input.position += count;
  *bytes = count;
  return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

FLAC__StreamDecoderWriteStatus write_flac(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                          const FLAC__int32* const channels[], void* data) {
  auto& input = *static_cast<FlacInput*>(data);
  if (!input.failure.empty()) return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
  if (frame->header.bits_per_sample != 16) {
    input.failure = "Unexpected sample representation in packed SoundFont.";
    return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
  }
  std::vector<std::uint8_t>& out = *input.output;
  // Whole 16-bit samples that still fit: target 1000 with 900 bytes present leaves room for 50.
  // The subtraction cannot wrap, because unpack_soundfont starts below the target and each frame
  // is checked against this room before it is appended.
  std::size_t room = (input.target - out.size()) / 2;
  if (frame->header.channels != 1 || frame->header.blocksize > room) {
    input.failure = "Packed SoundFont exceeds its declared mono sample length.";
    return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
  }
  // libFLAC hands samples right-aligned: a stored 16-bit s arrives as s.
  for (unsigned i = 0; i < frame->header.blocksize; ++i) {
    // Goes through int16 to uint16 so the sign bits survive the split into bytes: -2 becomes
    // 0xFFFE and is stored as FE, then FF.
    auto sample = static_cast<std::uint16_t>(static_cast<std::int16_t>(channels[0][i]));
    out.push_back(static_cast<std::uint8_t>(sample & 0xFF));
    out.push_back(static_cast<std::uint8_t>(sample >> 8));
  }
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void metadata_flac(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* data) {
  auto& input = *static_cast<FlacInput*>(data);
  if (metadata->type != FLAC__METADATA_TYPE_STREAMINFO || input.has_track) return;
  input.has_track = true;
  input.track_bits = metadata->data.stream_info.bits_per_sample;
}

void error_flac(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* data) {
  auto& input = *static_cast<FlacInput*>(data);
  // Later errors are often consequences of the first, so the first text is kept for the message.
  if (input.failure.empty()) input.failure = FLAC__StreamDecoderErrorStatusString[status];
}

struct DecoderDeleter {
  void operator()(FLAC__StreamDecoder* decoder) const { FLAC__stream_decoder_delete(decoder); }
};

std::string state_text(const FLAC__StreamDecoder* decoder) {
  return FLAC__StreamDecoderStateString[FLAC__stream_decoder_get_state(decoder)];
}

}  // namespace

// Appends decoded samples to the output until it holds exactly target_length bytes. Errors from
// the callbacks come back through FlacInput::failure, since libFLAC calls them with just the data
// pointer.
base::Result<void, std::string> decode_packed_samples(std::span<const std::uint8_t> flac,
                                                      std::vector<std::uint8_t>& output,
                                                      std::size_t target_length) {
  std::unique_ptr<FLAC__StreamDecoder, DecoderDeleter> decoder(FLAC__stream_decoder_new());
  if (!decoder) return base::unexpected(std::string(kNoMemory));
  FlacInput input;
  input.bytes = flac;
  input.output = &output;
  input.target = target_length;
  // The four null callbacks are seek, tell, length and end-of-file; the stream is decoded once
  // from front to back, so they are not needed.
  FLAC__StreamDecoderInitStatus init = FLAC__stream_decoder_init_stream(
      decoder.get(), read_flac, nullptr, nullptr, nullptr, nullptr, write_flac, metadata_flac, error_flac, &input);
  if (init != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
    return base::unexpected(std::string(FLAC__StreamDecoderInitStatusString[init]));
  }
  bool read = FLAC__stream_decoder_process_until_end_of_metadata(decoder.get());
  // If STREAMINFO was seen, a failed metadata pass is not reported here but by the loop below,
  // which looks at the stored failure first.
  if (!input.has_track) {
    if (!read && !input.failure.empty()) return base::unexpected(input.failure);
    return base::unexpected(std::string("Packed SoundFont is missing its sample track."));
  }
  if (input.track_bits != 16) return base::unexpected(std::string("Packed SoundFont samples must be 16-bit."));
  while (true) {
    read = FLAC__stream_decoder_process_single(decoder.get());
    // Checked before the return value, because libFLAC can report a damaged frame through the
    // error callback and still return true.
    if (!input.failure.empty()) return base::unexpected(input.failure);
    FLAC__StreamDecoderState state = FLAC__stream_decoder_get_state(decoder.get());
    if (state == FLAC__STREAM_DECODER_END_OF_STREAM) break;
    if (!read) return base::unexpected(state_text(decoder.get()));
  }
  // write_flac already refuses samples beyond the target, so a mismatch here means the stream
  // ended early.
  if (output.size() != target_length) {
    return base::unexpected(std::string("The decoded SoundFont has too few samples."));
  }
  return {};
}

base::Result<std::vector<std::uint8_t>, std::string> unpack_soundfont(std::span<const std::uint8_t> packed,
                                                                      std::string_view expected_packed_digest,
                                                                      std::uint32_t declared_size,
                                                                      std::string_view expected_soundfont_digest) {
  // The order matters: the size test guards the signature comparison against reading past the end,
  // and hashing, the costliest test, runs last.
  if (packed.size() < kHeaderBytes || packed.size() > kPackedBankMaxBytes ||
      std::memcmp(packed.data(), kMagic, sizeof kMagic) != 0 || base::sha256_hex(packed) != expected_packed_digest) {
    return base::unexpected(std::string("Packed SoundFont signature or checksum differs."));
  }
  std::uint32_t soundfont_size = read_u32(packed, 8);
  std::uint32_t sample_offset = read_u32(packed, 12);
  std::uint32_t sample_length = read_u32(packed, 16);
  std::uint32_t metadata_length = read_u32(packed, 20);
  // Each subtraction follows a test that keeps it from wrapping: the packed size is at least the
  // header, and sample_offset is compared with declared_size before being taken from it. A
  // declared size of 1000 with offset 200 and length 600 passes, leaving 400 metadata bytes. An
  // odd length is refused since a sample takes two bytes.
  if (metadata_length > packed.size() - kHeaderBytes || sample_offset > declared_size ||
      declared_size - sample_offset < sample_length || declared_size > kPackedBankMaxBytes ||
      soundfont_size != declared_size || sample_length == 0 || sample_length % 2 != 0) {
    return base::unexpected(std::string("Packed SoundFont sizes are invalid."));
  }
  std::size_t metadata_size = declared_size - sample_length;
  std::vector<std::uint8_t> metadata;
  // The extra byte lets an overlong stream show itself in inflate_metadata.
  if (!reserve_exactly(metadata, metadata_size + 1)) return base::unexpected(std::string(kNoMemory));
  VL_TRY(inflate_metadata(packed.subspan(kHeaderBytes, metadata_length), metadata, metadata_size + 1));
  if (metadata.size() != metadata_size) {
    return base::unexpected(std::string("Decoded SoundFont metadata length differs."));
  }
  std::vector<std::uint8_t> soundfont;
  if (!reserve_exactly(soundfont, declared_size)) return base::unexpected(std::string(kNoMemory));
  // The size checks above ensure sample_offset lies within the metadata. In the example of 1000
  // bytes, the first 200 go here and the other 200 follow the samples.
  soundfont.insert(soundfont.end(), metadata.begin(), metadata.begin() + sample_offset);
  // The target counts the bytes just inserted: 200 + 600 gives 800.
  VL_TRY(decode_packed_samples(packed.subspan(kHeaderBytes + metadata_length), soundfont,
                               std::size_t{sample_offset} + sample_length));
  soundfont.insert(soundfont.end(), metadata.begin() + sample_offset, metadata.end());
  if (base::sha256_hex(soundfont) != expected_soundfont_digest) {
    return base::unexpected(std::string("Reconstructed SoundFont checksum differs."));
  }
  return soundfont;
}

}  // namespace velloran::player
