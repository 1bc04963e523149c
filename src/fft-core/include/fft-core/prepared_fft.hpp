#pragma once

// A prepared in-place iterative radix-2 FFT over split real and imaginary
// arrays, in single and double precision. Preparation allocates the twiddle
// runs and the swap list once at their exact sizes; transforms allocate
// nothing. Separate multiplications and additions (no contraction) make the
// results reproducible across machines.

#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <vector>

#include "fft-core/bit_reversal.hpp"

namespace velloran::fft {

template <class Real>
struct PreparedFft {
  // N - 1 entries: the N/2 angles 2 pi i / N, then for each later stage the
  // run of every 2^s-th entry, so a stage of half-width h finds its h
  // twiddles contiguous at offset N - 2h.
  std::vector<Real> cosines;
  std::vector<Real> sines;
  std::vector<SwapPair> swaps;
  std::size_t size = 0;
};

// log2 of a valid size. Stops with "FFT size must be a power of two >= 2" or
// "FFT size must fit the bit-reversal table" (above 2^32).
unsigned checked_fft_size_bits(std::uint64_t size);

template <class Real>
PreparedFft<Real> prepare_fft(std::uint64_t size);

// X[k] = sum_n x[n] e^(-2 pi i k n / N), unscaled. Both arrays must hold N.
// The precision comes from the plan, so vectors pass as they are.
template <class Real>
void forward_fft(const PreparedFft<Real>& plan, std::span<std::type_identity_t<Real>> re,
                 std::span<std::type_identity_t<Real>> im);

// x[n] = (1/N) sum_k X[k] e^(+2 pi i k n / N).
template <class Real>
void inverse_fft(const PreparedFft<Real>& plan, std::span<std::type_identity_t<Real>> re,
                 std::span<std::type_identity_t<Real>> im);

extern template PreparedFft<float> prepare_fft<float>(std::uint64_t);
extern template PreparedFft<double> prepare_fft<double>(std::uint64_t);
extern template void forward_fft<float>(const PreparedFft<float>&, std::span<float>,
                                        std::span<float>);
extern template void forward_fft<double>(const PreparedFft<double>&, std::span<double>,
                                         std::span<double>);
extern template void inverse_fft<float>(const PreparedFft<float>&, std::span<float>,
                                        std::span<float>);
extern template void inverse_fft<double>(const PreparedFft<double>&, std::span<double>,
                                         std::span<double>);

}  // namespace velloran::fft
