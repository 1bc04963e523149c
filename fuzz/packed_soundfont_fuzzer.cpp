// Packed banks come from files beside the program. Each input is checked
// against its own digest, so the fuzzer gets past the signature to the
// header checks, the inflater and the FLAC decoder: any bytes must give the
// rebuilt SoundFont or a message, never a crash.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "base/digest/sha256.hpp"
#include "player-core/library/packed/packed_soundfont.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velloran;
  std::span<const std::uint8_t> bytes(data, size);
  std::uint32_t declared = 0;
  if (size >= 12) {
    declared = std::uint32_t{data[8]} | std::uint32_t{data[9]} << 8 | std::uint32_t{data[10]} << 16 |
               std::uint32_t{data[11]} << 24;
  }
  std::string digest = base::sha256_hex(bytes);
  auto result = player::unpack_soundfont(bytes, digest, declared, digest);
  if (result.has_value()) {
    if (result->size() != declared) std::abort();
  } else if (result.error().empty()) {
    std::abort();
  }
  return 0;
}
