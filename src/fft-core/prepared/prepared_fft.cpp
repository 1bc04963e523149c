/*
 * Computes in-place FFTs from tables built beforehand. Preparation validates the size, fills the
 * twiddle runs and lists the bit-reversal swaps; both directions then only read that plan. A
 * transform checks the array lengths, permutes the input and runs stages of doubling half-width
 * over the raw arrays, and the inverse also scales by 1/N. The order in which preparation appends
 * the runs must match the offsets the stages compute.
 */
#include "fft-core/prepared_fft.hpp"

#include <bit>
#include <cmath>
#include <utility>

#include "base/result.hpp"

namespace velloran::fft {
namespace {

// The nearest value of 2 pi in each precision.
template <class Real>
constexpr Real kTwoPi = Real(6.283185307179586);
template <>
constexpr float kTwoPi<float> = 6.2831855f;

void sine_cosine(double angle, double& s, double& c) { ::sincos(angle, &s, &c); }
void sine_cosine(float angle, float& s, float& c) { ::sincosf(angle, &s, &c); }

// bit_reverse and butterflies index without bounds checks, so both transforms call this first.
template <class Real>
void check_lengths(const PreparedFft<Real>& plan, std::span<Real> re, std::span<Real> im) {
  if (re.size() != plan.size || im.size() != plan.size) {
    base::panic("FFT arrays must both hold the plan's size");
  }
}

template <class Real>
void bit_reverse(const PreparedFft<Real>& plan, std::span<Real> re, std::span<Real> im) {
  for (const SwapPair& swap : plan.swaps) {
    std::swap(re[swap.i], re[swap.j]);
    std::swap(im[swap.i], im[swap.j]);
  }
}

// Radix-2 stages; Inverse rotates the odd element the other way.
template <bool Inverse, class Real>
void butterflies(const PreparedFft<Real>& plan, Real* re, Real* im) {
  const std::size_t n = plan.size;
  for (std::size_t h = 1; h < n; h *= 2) {
    // With n = 8 the stages h = 1, 2, 4 read from offsets 6, 4 and 0, so the shortest run, stored
    // last, is used first.
    const Real* cosines = plan.cosines.data() + (n - 2 * h);
    const Real* sines = plan.sines.data() + (n - 2 * h);
    for (std::size_t block = 0; block < n; block += 2 * h) {
      Real* er = re + block;
      Real* ei = im + block;
      Real* dr = re + block + h;
      Real* di = im + block + h;
      for (std::size_t j = 0; j < h; ++j) {
        const Real c = cosines[j];
        const Real s = sines[j];
        Real tr;
        Real ti;
        // c and s are the cosine and sine of a positive angle: the forward transform multiplies by
        // c - i s, the inverse by its conjugate c + i s.
        if constexpr (Inverse) {
          tr = c * dr[j] - s * di[j];
          ti = s * dr[j] + c * di[j];
        } else {
          tr = c * dr[j] + s * di[j];
          ti = c * di[j] - s * dr[j];
        }
        // The difference is stored before er and ei are overwritten, since both outputs need the
        // old even element.
        dr[j] = er[j] - tr;
        di[j] = ei[j] - ti;
        er[j] = er[j] + tr;
        ei[j] = ei[j] + ti;
      }
    }
  }
}

}  // namespace

unsigned checked_fft_size_bits(std::uint64_t size) {
  if (size < 2 || (size & (size - 1)) != 0) base::panic("FFT size must be a power of two >= 2");
  // A power of two has one set bit, so its trailing zeros count log2: 8 gives 3.
  const auto bits = static_cast<unsigned>(std::countr_zero(size));
  if (bits > 32) base::panic("FFT size must fit the bit-reversal table");
  return bits;
}

template <class Real>
PreparedFft<Real> prepare_fft(std::uint64_t size) {
  const unsigned bits = checked_fft_size_bits(size);
  PreparedFft<Real> plan;
  plan.size = static_cast<std::size_t>(size);
  const std::size_t half = plan.size / 2;
  plan.cosines.reserve(plan.size - 1);
  plan.sines.reserve(plan.size - 1);
  for (std::size_t i = 0; i < half; ++i) {
    Real s;
    Real c;
    sine_cosine(static_cast<Real>(i) * kTwoPi<Real> / static_cast<Real>(plan.size), s, c);
    plan.cosines.push_back(c);
    plan.sines.push_back(s);
  }
  // For size 8 the first run has 4 entries; stage 1 copies entries 0 and 2, stage 2 copies entry
  // 0, giving 4 + 2 + 1 = 7. Size 2 skips this loop.
  for (unsigned stage = 1; stage < bits; ++stage) {
    const std::size_t stride = std::size_t{1} << stage;
    const std::size_t count = (half + stride - 1) / stride;
    for (std::size_t k = 0; k < count; ++k) {
      plan.cosines.push_back(plan.cosines[k * stride]);
      plan.sines.push_back(plan.sines[k * stride]);
    }
  }
  // Indices that read the same reversed stay put and the rest pair up: 8 points have 2^2 = 4 such
  // indices, leaving (8 - 4) / 2 = 2 swaps, (1, 4) and (3, 6).
  const std::uint64_t palindromes = std::uint64_t{1} << ((bits + 1) / 2);
  plan.swaps.reserve(static_cast<std::size_t>((size - palindromes) / 2));
  list_bit_reversal_swaps(plan.swaps, bits, 0, size);
  return plan;
}

template <class Real>
void forward_fft(const PreparedFft<Real>& plan, std::span<std::type_identity_t<Real>> re,
                 std::span<std::type_identity_t<Real>> im) {
  check_lengths(plan, re, im);
  bit_reverse(plan, re, im);
  butterflies<false>(plan, re.data(), im.data());
}

template <class Real>
void inverse_fft(const PreparedFft<Real>& plan, std::span<std::type_identity_t<Real>> re,
                 std::span<std::type_identity_t<Real>> im) {
  check_lengths(plan, re, im);
  bit_reverse(plan, re, im);
  butterflies<true>(plan, re.data(), im.data());
  const Real scale = Real(1) / static_cast<Real>(plan.size);
  for (Real& v : re) v = v * scale;
  for (Real& v : im) v = v * scale;
}

template PreparedFft<float> prepare_fft<float>(std::uint64_t);
template PreparedFft<double> prepare_fft<double>(std::uint64_t);
template void forward_fft<float>(const PreparedFft<float>&, std::span<float>, std::span<float>);
template void forward_fft<double>(const PreparedFft<double>&, std::span<double>,
                                  std::span<double>);
template void inverse_fft<float>(const PreparedFft<float>&, std::span<float>, std::span<float>);
template void inverse_fft<double>(const PreparedFft<double>&, std::span<double>,
                                  std::span<double>);

}  // namespace velloran::fft
