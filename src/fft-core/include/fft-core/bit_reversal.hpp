#pragma once

// The exchanges that put a transform's input into bit-reversed order.

#include <cstdint>
#include <vector>

namespace velloran::fft {

struct SwapPair {
  std::uint32_t i = 0;
  std::uint32_t j = 0;
  friend bool operator==(const SwapPair&, const SwapPair&) = default;
};

// The lowest `bits` bits of i reversed (bits 1..32).
std::uint32_t reverse_low_bits(std::uint32_t i, unsigned bits);

// Appends (i, j) for every i in [start, end) in increasing order, j being i
// with its lowest `bits` bits reversed, when i < j: each exchange once, fixed
// points never. bits must be 1..32 and end at most 2^bits.
void list_bit_reversal_swaps(std::vector<SwapPair>& swaps, unsigned bits, std::uint64_t start,
                             std::uint64_t end);

}  // namespace velloran::fft
