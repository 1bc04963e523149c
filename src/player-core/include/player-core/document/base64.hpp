#pragma once

// Standard Base64 (RFC 4648 alphabet, "=" padding) for the plug-in state
// texts of a performance. The decoder accepts exactly the strict form: no
// leading "=", nothing but alphabet characters before the padding, nothing
// after a padding that completes its quantum, and no quantum left open.
// Unused low bits of the last character are not checked.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velloran::player {

std::string base64_encode(std::span<const std::uint8_t> bytes);

// Checks the text without building the bytes.
bool is_valid_base64(std::string_view text);

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace velloran::player
