#pragma once

// The fast sine (and cosine) of fast_sine_batch, on one double (the
// batch's own element) or on a vector of lanes, for a kernel that takes
// its sines inside its own pass instead of storing the arguments for a
// batch and reading the results back. The batch takes it a double at a
// time; a vector's lanes take the same operations in the same order, so the
// error bound derived in sine.cpp (kFastSineError) holds for each, and with
// the same fusing they give the batch's bits (the test compares them).

#include <bit>
#include <cstdint>
#include <type_traits>

#include "dsp-core/numeric/sine.hpp"

namespace velloran::dsp::fast_sine {

// The reduction by pi and the polynomials' coefficients (sine.cpp gives
// their derivation and error bound).
inline constexpr double kInvPi = 0x1.45f306dc9c883p-2;
inline constexpr double kPiPart1 = 0x1.921fb544p+1;
inline constexpr double kPiPart2 = 0x1.0b4611a626331p-33;
// Adding and subtracting 1.5 * 2^52 rounds to the nearest integer, which
// then sits in the low bits of the sum.
inline constexpr double kRoundingShift = 0x1.8p52;
inline constexpr double kS0 = -0x1.555555553e14dp-3;
inline constexpr double kS1 = 0x1.11111107d2853p-7;
inline constexpr double kS2 = -0x1.a019fc5c67cc0p-13;
inline constexpr double kS3 = 0x1.71dccadb729d1p-19;
inline constexpr double kS4 = -0x1.adfc575331b5dp-26;
inline constexpr double kS5 = 0x1.525f8a65e95dap-33;
inline constexpr double kC0 = -0x1.ffffffffffb28p-2;
inline constexpr double kC1 = 0x1.555555553c441p-5;
inline constexpr double kC2 = -0x1.6c16c1611d168p-10;
inline constexpr double kC3 = 0x1.a019fd11500b4p-16;
inline constexpr double kC4 = -0x1.27e3f82dd38f7p-22;
inline constexpr double kC5 = 0x1.1eae265a65154p-29;
inline constexpr double kC6 = -0x1.8377b3ffb81efp-37;
inline constexpr std::uint64_t kNanBits = 0x7ff8000000000000u;

// Always inlined into a kernel of the vectors' target, so no call passes
// a vector and the calling convention GCC warns about never applies.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
#endif
// The bits of V's lanes: an integer vector of the same lanes, or for a
// single double its 64 bits.
template <typename V>
struct LaneBitsOf {
  using type = decltype(V{} < V{});
};
template <>
struct LaneBitsOf<double> {
  using type = std::uint64_t;
};
template <typename V>
using LaneBits = typename LaneBitsOf<V>::type;

// V is a double or a vector of doubles (GCC's vector extension) and
// `mul_add(a, b, c)` gives a * b + c lane by lane, fused or rounded twice
// as the kernel's level takes it; every other operation is element-wise
// IEEE arithmetic. Only lanes within kFastSineRange are the batch's; the
// others' values are unspecified, for a caller that tests the range itself.
template <bool kWithCosine, typename V, typename MulAdd>
inline __attribute__((always_inline)) void sine_cosine_in_range(const V& x, V& sine, V& cosine, MulAdd mul_add) {
  using Bits = LaneBits<V>;
  const V zero{};
  const V shifted = mul_add(x, zero + kInvPi, zero + kRoundingShift);
  const V quotient = shifted - kRoundingShift;
  // The sign bit set where q is odd (a left shift of a signed lane is
  // defined since C++20).
  const Bits sign = std::bit_cast<Bits>(shifted) << 63;
  const V a = mul_add(quotient, zero - kPiPart1, x);
  const V r = mul_add(quotient, zero - kPiPart2, a);
  const V z = r * r;

  V p = zero + kS5;
  p = mul_add(p, z, zero + kS4);
  p = mul_add(p, z, zero + kS3);
  p = mul_add(p, z, zero + kS2);
  p = mul_add(p, z, zero + kS1);
  p = mul_add(p, z, zero + kS0);
  sine = std::bit_cast<V>(static_cast<Bits>(std::bit_cast<Bits>(mul_add(r * z, p, r)) ^ sign));
  if constexpr (kWithCosine) {
    V c = zero + kC6;
    c = mul_add(c, z, zero + kC5);
    c = mul_add(c, z, zero + kC4);
    c = mul_add(c, z, zero + kC3);
    c = mul_add(c, z, zero + kC2);
    c = mul_add(c, z, zero + kC1);
    c = mul_add(c, z, zero + kC0);
    cosine = std::bit_cast<V>(static_cast<Bits>(std::bit_cast<Bits>(mul_add(z, c, zero + 1.0)) ^ sign));
  }
}

// All ones in the lanes within kFastSineRange (none for NaN).
template <typename V>
inline __attribute__((always_inline)) LaneBits<V> in_range(const V& x) {
  using Bits = LaneBits<V>;
  if constexpr (std::is_same_v<V, double>) {
    return Bits{0} - static_cast<Bits>(__builtin_fabs(x) <= kFastSineRange);
  } else {
    return static_cast<Bits>((V)((Bits)x & 0x7fffffffffffffffLL) <= kFastSineRange);
  }
}

// The batch's results in every lane: NaN beyond the range and where x is
// not finite.
template <bool kWithCosine, typename V, typename MulAdd>
inline __attribute__((always_inline)) void sine_cosine_lanes(const V& x, V& sine, V& cosine, MulAdd mul_add) {
  using Bits = LaneBits<V>;
  sine_cosine_in_range<kWithCosine>(x, sine, cosine, mul_add);
  const Bits inside = in_range(x);
  const Bits nan = static_cast<Bits>(~inside & static_cast<long long>(kNanBits));
  sine = std::bit_cast<V>(static_cast<Bits>(nan | (std::bit_cast<Bits>(sine) & inside)));
  if constexpr (kWithCosine) cosine = std::bit_cast<V>(static_cast<Bits>(nan | (std::bit_cast<Bits>(cosine) & inside)));
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace velloran::dsp::fast_sine
