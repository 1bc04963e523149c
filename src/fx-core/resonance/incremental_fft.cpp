/*
 * Runs a radix-2 FFT in place in slices, so a caller can spread one transform over many calls. The
 * cursor carries all progress between calls: first the swap list, then butterfly stages whose half
 * span doubles from 1 up to n / 2.
 */
#include "fx-core/resonance/incremental_fft.hpp"

#include <algorithm>
#include <utility>

#include "base/result.hpp"

namespace velloran::fx {

FftSizeRecord fft_size_record(std::uint64_t n) {
  const unsigned bits = fft::checked_fft_size_bits(n);
  // Indices that read the same with their bits reversed need no swap, and there are 2^ceil(bits /
  // 2) of them. For n = 8 that is 4, leaving (8 - 4) / 2 = 2 swaps.
  const std::uint64_t root = std::uint64_t{1} << ((bits + 1) / 2);
  return {n - 1, n - 1, (n - root) / 2};
}

// One unit of budget pays for one swap or one butterfly, and what the swaps leave over goes to the
// butterflies. Returns true once the last stage is done; the arrays must stay untouched until
// then.
bool advance_fft(const fft::PreparedFft<float>& plan, std::span<float> re, std::span<float> im,
                 FftCursor& cursor, std::uint64_t budget) {
  const std::uint64_t n = plan.size;
  if (re.size() != n || im.size() != n) base::panic("incremental FFT arrays must both hold the plan's size");
  const std::uint64_t swaps = plan.swaps.size();
  if (cursor.swap < swaps) {
    const std::uint64_t end = cursor.swap + std::min(budget, swaps - cursor.swap);
    for (std::uint64_t k = cursor.swap; k < end; ++k) {
      const fft::SwapPair& pair = plan.swaps[k];
      std::swap(re[pair.i], re[pair.j]);
      std::swap(im[pair.i], im[pair.j]);
    }
    budget -= end - cursor.swap;
    cursor.swap = end;
  }
  if (cursor.half_span == 0) cursor.half_span = 1;
  const std::uint64_t half = n / 2;
  while (budget > 0 && cursor.half_span < n) {
    const std::uint64_t g = cursor.half_span;
    // Twiddles lie with the widest stage first: for n = 8, half spans 4, 2 and 1 start at 0, 4 and
    // 6.
    const float* cosines = plan.cosines.data() + (n - 2 * g);
    const float* sines = plan.sines.data() + (n - 2 * g);
    const std::uint64_t end = std::min(half, cursor.butterfly + budget);
    for (std::uint64_t o = cursor.butterfly; o < end; ++o) {
      const std::uint64_t w = o & (g - 1);
      // Skips the upper half of each earlier block: with g = 4, o = 6 gives w = 2, a = 10, b = 14.
      const std::uint64_t a = 2 * o - w;
      const std::uint64_t b = a + g;
      const float c = cosines[w];
      const float s = sines[w];
      const float t_re = c * re[b] + s * im[b];
      const float t_im = c * im[b] - s * re[b];
      re[b] = re[a] - t_re;
      im[b] = im[a] - t_im;
      re[a] = re[a] + t_re;
      im[a] = im[a] + t_im;
    }
    budget -= end - cursor.butterfly;
    cursor.butterfly = end;
    if (cursor.butterfly == half) {
      cursor.half_span = g * 2;
      cursor.butterfly = 0;
    }
  }
  return cursor.half_span == n;
}

}  // namespace velloran::fx
