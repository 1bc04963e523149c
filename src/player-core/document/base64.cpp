/*
 * Turns bytes into Base64 text and back, and can check text without keeping the decoded bytes.
 * Checking and decoding share one walk over the text, which hands finished bytes to a callable:
 * the checker discards them, the decoder appends them to a vector. Both therefore accept exactly
 * the same input. The decode table is built from the encoding alphabet, so the two directions
 * cannot drift apart.
 */
#include "player-core/document/base64.hpp"

#include <array>

namespace velloran::player {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kNotBase64 = 0xFF;

// Indexed by the raw byte, hence 256 entries. The loop stops at 64, so the string literal's
// terminating zero stays marked as outside the alphabet.
constexpr std::array<std::uint8_t, 256> kDecodeTable = [] {
  std::array<std::uint8_t, 256> table{};
  table.fill(kNotBase64);
  for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
  return table;
}();

// Walks the text once; `sink` receives every complete or final partial
// quantum's bytes. Returns false where the strict form is broken.
template <class Sink>
bool walk_base64(std::string_view text, Sink&& sink) {
  if (!text.empty() && text.front() == '=') return false;
  std::uint32_t accumulator = 0;
  int quad_position = 0;
  int pads = 0;
  bool padding_started = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Where char is signed, a byte above 0x7F would otherwise become a negative table index.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '=') {
      padding_started = true;
      if (quad_position >= 2 && quad_position + ++pads >= 4) {
        // The padding closes the last quantum; nothing may follow it.
        if (i + 1 < text.size()) return false;
        if (quad_position == 2) {
          // Two symbols hold 12 bits, of which the top 8 are the byte: "QQ==" gives 16 and 16, so
          // 1040 >> 4 is 65.
          sink(static_cast<std::uint8_t>(accumulator >> 4));
        } else {
          sink(static_cast<std::uint8_t>(accumulator >> 10));
          sink(static_cast<std::uint8_t>(accumulator >> 2));
        }
        return true;
      }
      continue;
    }
    const std::uint8_t value = kDecodeTable[c];
    if (value == kNotBase64 || padding_started) return false;
    accumulator = (accumulator << 6) | value;
    if (++quad_position == 4) {
      sink(static_cast<std::uint8_t>(accumulator >> 16));
      sink(static_cast<std::uint8_t>(accumulator >> 8));
      sink(static_cast<std::uint8_t>(accumulator));
      accumulator = 0;
      quad_position = 0;
    }
  }
  // Text that ends inside an unpadded quantum, such as "QQ", fails here, while empty text passes.
  return quad_position == 0;
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    const std::uint32_t v = std::uint32_t{bytes[i]} << 16;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.append("==");
  } else if (rest == 2) {
    const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back('=');
  }
  return out;
}

bool is_valid_base64(std::string_view text) {
  return walk_base64(text, [](std::uint8_t) {});
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() / 4 * 3 + 2);
  // The walk may have delivered bytes before it failed, so the partial vector is dropped as a
  // whole.
  if (!walk_base64(text, [&](std::uint8_t b) { bytes.push_back(b); })) return std::nullopt;
  return bytes;
}

}  // namespace velloran::player
