#pragma once

// SHA-256 of a byte string (OpenSSL's EVP interface underneath).

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace velloran::base {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(std::span<const std::uint8_t> bytes);
// The digest as 64 lower-case hexadecimal characters.
std::string sha256_hex(std::span<const std::uint8_t> bytes);
std::string digest_hex(const Sha256Digest& digest);

}  // namespace velloran::base
