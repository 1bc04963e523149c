#pragma once

// Packed recorded banks: a SoundFont without its sample data, Deflate
// compressed, followed by the samples as one mono 16-bit FLAC stream.
// Unpacking rebuilds the exact SoundFont and proves both the packed bytes
// and the rebuilt file by their SHA-256 digests.
//
// Layout (little-endian): "TSF2FL01", SoundFont size, sample offset, sample
// length, metadata length (u32 each), the zlib-wrapped metadata, the FLAC
// stream.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace velloran::player {

inline constexpr std::size_t kPackedBankMaxBytes = 64u << 20;

// The rebuilt SoundFont, or the failure's message.
base::Result<std::vector<std::uint8_t>, std::string> unpack_soundfont(std::span<const std::uint8_t> packed,
                                                                      std::string_view expected_packed_digest,
                                                                      std::uint32_t declared_size,
                                                                      std::string_view expected_soundfont_digest);

// Appends the stream's 16-bit samples to output (little-endian) until output
// holds exactly target_length bytes.
base::Result<void, std::string> decode_packed_samples(std::span<const std::uint8_t> flac,
                                                      std::vector<std::uint8_t>& output,
                                                      std::size_t target_length);

}  // namespace velloran::player
