/*
 * Runs an in-place radix-2 inverse transform on complex intervals, without dividing by the length.
 * Input checks and twiddles come first, then the bit-reversal swaps, then butterflies over spans
 * that double up to the full length. A false return from the checks or twiddles leaves the values
 * untouched, but one from a butterfly leaves them partly transformed.
 */
#include "dsp-core/spectral_proof/interval_fft.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "dsp-core/enclosure/trig.hpp"
#include "fft-core/bit_reversal.hpp"

namespace velloran::dsp {
namespace {

constexpr std::size_t kLargestSize = 65536;

bool finite(const F64Interval& v) { return std::isfinite(v.lo) && std::isfinite(v.hi); }
bool finite(const ComplexInterval& v) { return finite(v.re) && finite(v.im); }

}  // namespace

bool interval_inverse_fft(std::span<ComplexInterval> values) {
  const std::size_t n = values.size();
  if (n == 0 || n > kLargestSize || !std::has_single_bit(n)) return false;
  for (const ComplexInterval& v : values) {
    if (!finite(v)) return false;
  }
  if (n == 1) return true;

  std::vector<ComplexInterval> twiddles;
  twiddles.reserve(n / 2);
  // Half a turn of roots is enough, since each butterfly gets the other half by subtracting.
  for (std::size_t j = 0; j < n / 2; ++j) {
    const std::optional<RotationEnclosure> root =
        enclose_turn_fraction_trig(static_cast<std::int64_t>(j), n);
    if (!root) return false;
    twiddles.push_back({root->cos, root->sin});
  }

  std::vector<fft::SwapPair> swaps;
  fft::list_bit_reversal_swaps(swaps, static_cast<unsigned>(std::countr_zero(n)), 0, n);
  for (const fft::SwapPair& s : swaps) std::swap(values[s.i], values[s.j]);

  for (std::size_t span = 2; span <= n; span *= 2) {
    // One table serves all spans: with n = 8 and span 4 the stride is 2, so j = 1 takes twiddle 2.
    const std::size_t stride = n / span;
    const std::size_t half = span / 2;
    for (std::size_t block = 0; block < n; block += span) {
      for (std::size_t j = 0; j < half; ++j) {
        const ComplexInterval& w = twiddles[j * stride];
        ComplexInterval& even = values[block + j];
        ComplexInterval& odd = values[block + j + half];
        const ComplexInterval t{
            subtract_intervals(multiply_intervals(w.re, odd.re), multiply_intervals(w.im, odd.im)),
            add_intervals(multiply_intervals(w.re, odd.im), multiply_intervals(w.im, odd.re))};
        // A copy is needed because even is overwritten before odd is computed from it.
        const ComplexInterval e = even;
        even = {add_intervals(e.re, t.re), add_intervals(e.im, t.im)};
        odd = {subtract_intervals(e.re, t.re), subtract_intervals(e.im, t.im)};
        // Finite inputs can still overflow to an infinite bound, so this stops at the first such
        // result.
        if (!finite(even) || !finite(odd)) return false;
      }
    }
  }
  return true;
}

}  // namespace velloran::dsp
