/*
 * Builds the list of index exchanges for bit-reversed order, walking the range and keeping only
 * pairs whose reversed index is larger.
 */
#include "fft-core/bit_reversal.hpp"

#include "base/result.hpp"

namespace velloran::fft {

std::uint32_t reverse_low_bits(std::uint32_t i, unsigned bits) {
  std::uint32_t r = i;
  r = ((r >> 1) & 0x55555555u) | ((r & 0x55555555u) << 1);
  r = ((r >> 2) & 0x33333333u) | ((r & 0x33333333u) << 2);
  r = ((r >> 4) & 0x0f0f0f0fu) | ((r & 0x0f0f0f0fu) << 4);
  r = ((r >> 8) & 0x00ff00ffu) | ((r & 0x00ff00ffu) << 8);
  r = (r >> 16) | (r << 16);
  // The whole word is reversed by now, so the wanted bits sit at the top: for i = 3 and bits = 3
  // the shift by 29 leaves 6.
  return r >> (32 - bits);
}

void list_bit_reversal_swaps(std::vector<SwapPair>& swaps, unsigned bits, std::uint64_t start,
                             std::uint64_t end) {
  if (bits < 1 || bits > 32) base::panic("bit-reversal swaps need 1..=32 index bits");
  if (end > (std::uint64_t{1} << bits)) base::panic("bit-reversal range exceeds the index bits");
  for (std::uint64_t i = start; i < end; ++i) {
    const auto index = static_cast<std::uint32_t>(i);
    const std::uint32_t j = reverse_low_bits(index, bits);
    if (index < j) swaps.push_back({index, j});
  }
}

}  // namespace velloran::fft
