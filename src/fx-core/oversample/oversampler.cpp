#include "fx-core/oversample/oversampler.hpp"

#include <algorithm>
#include <cstring>

#include "base/result.hpp"

namespace velloran::fx {
namespace {

constexpr float kFirCentre = 39.0f;

void push_halfband(HalfbandDecimator& d, float x) {
  d.position = (d.position + 1) & (kHalfbandRing - 1);
  d.ring[d.position] = x;
}

// The two half-band steps of one x4 output, as decimate_halfband_step
// would give them at `first` and at the newest sample. Their sums are
// independent, so they run side by side.
std::array<float, 2> decimate_halfband_pair(const HalfbandDecimator& d, std::size_t first,
                                            const std::array<float, kHalfbandSideTaps>& h) {
  constexpr std::size_t mask = kHalfbandRing - 1;
  const std::size_t second = d.position;
  float a = 0.0f;
  float b = 0.0f;
#pragma GCC unroll 24
  for (std::size_t k = 0; k < kHalfbandSideTaps; ++k) {
    a += h[k] * d.ring[(first - 2 * k) & mask];
    b += h[k] * d.ring[(second - 2 * k) & mask];
  }
  return {0.5f * d.ring[(first - 23) & mask] + a, 0.5f * d.ring[(second - 23) & mask] + b};
}

}  // namespace

std::size_t oversampler_input_count(std::uint8_t factor_code) {
  switch (factor_code) {
    case 0:
      return 1;
    case 1:
      return 2;
    default:
      return 4;
  }
}

Oversampler new_oversampler(std::uint8_t factor_code, std::size_t tap_count,
                            std::size_t /*further_value*/) {
  Oversampler engine;
  engine.factor_code = factor_code;
  engine.fir.coefficients = design_windowed_sinc_taps(tap_count, kFirCentre, kaiser7_normaliser());
  engine.fir.ring.assign(tap_count, 0.0f);
  engine.halfband_coefficients = design_halfband_fir();
  engine.kernel = dsp::highest_kernel_level(dsp::effective_cpu_features());
  return engine;
}

float decimate_halfband_step(HalfbandDecimator& d,
                             const std::array<float, kHalfbandSideTaps>& h) {
  constexpr std::size_t mask = kHalfbandRing - 1;
  float sum = 0.0f;
  for (std::size_t k = 0; k < kHalfbandSideTaps; ++k) {
    sum += h[k] * d.ring[(d.position - 2 * k) & mask];
  }
  return 0.5f * d.ring[(d.position - 23) & mask] + sum;
}

namespace {

template <std::size_t W>
struct LaneType;
template <>
struct LaneType<4> {
  using type = float __attribute__((vector_size(16)));
};
template <>
struct LaneType<8> {
  using type = float __attribute__((vector_size(32)));
};
template <>
struct LaneType<16> {
  using type = float __attribute__((vector_size(64)));
};

// Adds x[j] * c[j] to the sum for j = 0 .. count-1, one tap after another.
// The products are element-wise, so taking W of them at once changes no
// bit; the additions stay a chain in tap order.
template <std::size_t W>
[[gnu::always_inline]] inline float add_products(float sum, const float* c, const float* x, std::size_t count) {
  using Lanes = typename LaneType<W>::type;
  std::size_t j = 0;
  for (; j + W <= count; j += W) {
    Lanes a;
    Lanes b;
    std::memcpy(&a, c + j, sizeof a);
    std::memcpy(&b, x + j, sizeof b);
    const Lanes p = a * b;
    for (std::size_t l = 0; l < W; ++l) sum += p[l];
  }
  for (; j < count; ++j) sum += c[j] * x[j];
  return sum;
}

// Taps 0 .. n-p-1 read ring[p ..], the rest ring[0 .. p-1].
template <std::size_t W>
[[gnu::always_inline]] inline float fir_sum(const float* c, const float* ring, std::size_t n, std::size_t p) {
  const float head = add_products<W>(0.0f, c, ring + p, n - p);
  return add_products<W>(head, c + (n - p), ring, p);
}

float fir_sum_sse2(const float* c, const float* ring, std::size_t n, std::size_t p) {
  return fir_sum<4>(c, ring, n, p);
}
__attribute__((target("avx"))) float fir_sum_avx(const float* c, const float* ring, std::size_t n, std::size_t p) {
  return fir_sum<8>(c, ring, n, p);
}
__attribute__((target("avx512f"))) float fir_sum_avx512(const float* c, const float* ring, std::size_t n,
                                                         std::size_t p) {
  return fir_sum<16>(c, ring, n, p);
}

}  // namespace

float decimate_fir_pair(FirDecimator& d, float first, float second, dsp::KernelLevel level) {
  const std::size_t n = d.ring.size();
  if (n == 0) return 0.0f;
  if (d.coefficients.size() < n) base::panic("FIR decimator holds a coefficient per ring sample");
  // The ring runs downwards: the pair goes in below the last newest input.
  std::size_t p = d.position < n ? d.position : d.position % n;
  p = p >= 2 ? p - 2 : p + n - 2;
  if (p >= n) p %= n;  // a ring of one sample
  d.ring[p + 1 < n ? p + 1 : 0] = first;
  d.ring[p] = second;
  d.position = p;
  const float* c = d.coefficients.data();
  const float* h = d.ring.data();
  switch (level) {
    case dsp::KernelLevel::Avx512f:
      return fir_sum_avx512(c, h, n, p);
    case dsp::KernelLevel::Avx2:
    case dsp::KernelLevel::Avx:
      return fir_sum_avx(c, h, n, p);
    case dsp::KernelLevel::Sse2:
      break;
  }
  return fir_sum_sse2(c, h, n, p);
}

float run_oversampler_sample(Oversampler& engine, std::span<const float> input) {
  if (input.size() < oversampler_input_count(engine.factor_code)) {
    base::panic("oversampler given fewer samples than its factor");
  }
  switch (engine.factor_code) {
    case 0:
      return input[0];
    case 1:
      return decimate_fir_pair(engine.fir, input[0], input[1], engine.kernel);
    default: {
      HalfbandDecimator& d = engine.halfband;
      push_halfband(d, input[0]);
      push_halfband(d, input[1]);
      const std::size_t first = d.position;
      // The second pair lands on slots the first step no longer reads.
      push_halfband(d, input[2]);
      push_halfband(d, input[3]);
      const std::array<float, 2> halves = decimate_halfband_pair(d, first, engine.halfband_coefficients);
      return decimate_fir_pair(engine.fir, halves[0], halves[1], engine.kernel);
    }
  }
}

bool copy_oversampler_state(Oversampler& destination, const Oversampler& source) {
  if (destination.factor_code != source.factor_code) return false;
  if (destination.fir.coefficients.size() != source.fir.coefficients.size() ||
      destination.fir.ring.size() != source.fir.ring.size()) {
    base::panic("oversamplers of one factor code hold FIR filters of different lengths");
  }
  destination.halfband_coefficients = source.halfband_coefficients;
  destination.halfband = source.halfband;
  std::copy(source.fir.coefficients.begin(), source.fir.coefficients.end(),
            destination.fir.coefficients.begin());
  std::copy(source.fir.ring.begin(), source.fir.ring.end(), destination.fir.ring.begin());
  destination.fir.position = source.fir.position;
  return true;
}

void reset_oversampler(Oversampler& engine) {
  engine.halfband.ring.fill(0.0f);
  engine.halfband.position = 0;
  std::fill(engine.fir.ring.begin(), engine.fir.ring.end(), 0.0f);
  engine.fir.position = 0;
}

}  // namespace velloran::fx
