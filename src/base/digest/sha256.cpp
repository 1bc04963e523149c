#include "base/digest/sha256.hpp"

#include <openssl/evp.h>

#include "base/result.hpp"

namespace velloran::base {

Sha256Digest sha256(std::span<const std::uint8_t> bytes) {
  Sha256Digest digest{};
  unsigned int length = 0;
  // The one-shot digest fails only when the library cannot allocate its
  // context, which no input can cause.
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != digest.size()) {
    panic("SHA-256 digest failed");
  }
  return digest;
}

std::string digest_hex(const Sha256Digest& digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text(2 * digest.size(), '0');
  for (std::size_t i = 0; i < digest.size(); ++i) {
    text[2 * i] = kHex[digest[i] >> 4];
    text[2 * i + 1] = kHex[digest[i] & 0xF];
  }
  return text;
}

std::string sha256_hex(std::span<const std::uint8_t> bytes) { return digest_hex(sha256(bytes)); }

}  // namespace velloran::base
