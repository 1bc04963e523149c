#include "fx-core/oversample/oversampler.hpp"

#include <algorithm>
#include <cstring>

#include "base/result.hpp"

namespace velloran::fx {
namespace {

constexpr float kFirCentre = 39.0f;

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

namespace {

// products[j] = c[j] * x[j] for j < count: W at a time, then 4, then one.
// The products are element-wise, so the widths change no bit.
template <std::size_t W>
[[gnu::always_inline]] inline void multiply_into(float* products, const float* c, const float* x, std::size_t count) {
  using Lanes = typename LaneType<W>::type;
  using Four = typename LaneType<4>::type;
  std::size_t j = 0;
  for (; j + W <= count; j += W) {
    Lanes a;
    Lanes b;
    std::memcpy(&a, c + j, sizeof a);
    std::memcpy(&b, x + j, sizeof b);
    const Lanes p = a * b;
    std::memcpy(products + j, &p, sizeof p);
  }
  for (; j + 4 <= count; j += 4) {
    Four a;
    Four b;
    std::memcpy(&a, c + j, sizeof a);
    std::memcpy(&b, x + j, sizeof b);
    const Four p = a * b;
    std::memcpy(products + j, &p, sizeof p);
  }
  for (; j < count; ++j) products[j] = c[j] * x[j];
}

constexpr std::size_t kProductBlock = 128;

// The sum over taps j < n of c[j] times the input j steps back, added one
// after another from zero; tap j reads ring[p + j] below n - p, and
// ring[j - (n - p)] from there. The products go through memory, so each
// addition of the chain takes its operand straight from a load instead of
// a lane shuffle, whichever run it came from.
template <std::size_t W>
[[gnu::always_inline]] inline float ring_products(const float* c, const float* ring, std::size_t n, std::size_t p) {
  alignas(64) float products[kProductBlock];
  const std::size_t split = n - p;
  float sum = 0.0f;
  for (std::size_t block = 0; block < n; block += kProductBlock) {
    const std::size_t end = n - block < kProductBlock ? n : block + kProductBlock;
    const std::size_t middle = std::clamp(split, block, end);
    if (middle > block) multiply_into<W>(products, c + block, ring + p + block, middle - block);
    if (end > middle) multiply_into<W>(products + (middle - block), c + middle, ring + (middle - split), end - middle);
    for (std::size_t j = 0; j < end - block; ++j) sum += products[j];
  }
  return sum;
}

// Writes four 4x-rate inputs into the half-band history (newest first, mirrored)
// and returns the newest side sample's index.
[[gnu::always_inline]] inline std::size_t push_halfband_four(OversamplerHalfband& d, std::span<const float> input) {
  const std::size_t p = (d.position - 2) & (kHalfbandSideHistory - 1);
  const std::size_t q = p & (kHalfbandCentreHistory - 1);
  d.position = p;
  float* side = d.ring.data();
  float* centre = side + 2 * kHalfbandSideHistory;
  side[p + 1] = input[1];
  side[p + 1 + kHalfbandSideHistory] = input[1];
  side[p] = input[3];
  side[p + kHalfbandSideHistory] = input[3];
  centre[q + 1] = input[0];
  centre[q + 1 + kHalfbandCentreHistory] = input[0];
  centre[q] = input[2];
  centre[q + kHalfbandCentreHistory] = input[2];
  return p;
}

// The two half-band outputs of four 4x-rate inputs, as two
// decimate_halfband_step calls after the second and the fourth would give
// them. Both read the side history as whole vectors (the first one sample
// further back), and their chains run side by side.
template <std::size_t V>
[[gnu::always_inline]] inline std::array<float, 2> halve_four(OversamplerHalfband& d,
                                                             const std::array<float, kHalfbandSideTaps>& h,
                                                             std::span<const float> input) {
  using Lanes = typename LaneType<V>::type;
  static_assert(kHalfbandSideTaps % V == 0);
  const std::size_t p = push_halfband_four(d, input);
  const std::size_t q = p & (kHalfbandCentreHistory - 1);
  const float* centre = d.ring.data() + 2 * kHalfbandSideHistory;
  const float* x = d.ring.data() + p;
  alignas(32) float pa[kHalfbandSideTaps];
  alignas(32) float pb[kHalfbandSideTaps];
  for (std::size_t k = 0; k < kHalfbandSideTaps; k += V) {
    Lanes c;
    Lanes older;
    Lanes newer;
    std::memcpy(&c, h.data() + k, sizeof c);
    std::memcpy(&older, x + 1 + k, sizeof older);
    std::memcpy(&newer, x + k, sizeof newer);
    const Lanes first = c * older;
    const Lanes second = c * newer;
    std::memcpy(pa + k, &first, sizeof first);
    std::memcpy(pb + k, &second, sizeof second);
  }
  float a = 0.0f;
  float b = 0.0f;
  for (std::size_t k = 0; k < kHalfbandSideTaps; ++k) {
    a += pa[k];
    b += pb[k];
  }
  // The centre tap sits 23 samples back: the twelfth and eleventh centre
  // samples before the newest side one.
  return {0.5f * centre[q + 12] + a, 0.5f * centre[q + 11] + b};
}

// Writes two new 2x-rate inputs into a ring of n > 0 samples, `first` the
// older, and returns the newest one's index (the new position).
// The index the next pair's newer input takes in a ring of n > 0 samples.
[[gnu::always_inline]] inline std::size_t next_fir_position(const OversamplerFir& d, std::size_t n) {
  // The ring runs downwards: the pair goes in below the last newest input.
  std::size_t p = d.position < n ? d.position : d.position % n;
  p = p >= 2 ? p - 2 : p + n - 2;
  if (p >= n) p %= n;  // a ring of one sample
  return p;
}

[[gnu::always_inline]] inline std::size_t push_fir_pair(OversamplerFir& d, std::size_t n, float first, float second) {
  const std::size_t p = next_fir_position(d, n);
  float* h = d.ring.data();
  h[p + 1 < n ? p + 1 : 0] = first;
  h[p] = second;
  d.position = p;
  return p;
}

// One FIR output from two new 2x-rate inputs, `first` the older.
template <std::size_t W>
[[gnu::always_inline]] inline float fir_two(OversamplerFir& d, float first, float second) {
  const std::size_t n = d.ring.size();
  if (n == 0) return 0.0f;
  const std::size_t p = push_fir_pair(d, n, first, second);
  return ring_products<W>(d.coefficients.data(), d.ring.data(), n, p);
}


template <std::size_t W>
[[gnu::always_inline]] inline float run_engine(Oversampler& engine, std::span<const float> input) {
  if (engine.factor_code == 1) return fir_two<W>(engine.fir, input[0], input[1]);
  constexpr std::size_t kHalfbandLanes = W < 8 ? W : 8;
  const std::array<float, 2> halves = halve_four<kHalfbandLanes>(engine.halfband, engine.halfband_coefficients, input);
  return fir_two<W>(engine.fir, halves[0], halves[1]);
}

float run_engine_sse2(Oversampler& engine, std::span<const float> input) { return run_engine<4>(engine, input); }
__attribute__((target("avx"))) float run_engine_avx(Oversampler& engine, std::span<const float> input) {
  return run_engine<8>(engine, input);
}
__attribute__((target("avx512f"))) float run_engine_avx512(Oversampler& engine, std::span<const float> input) {
  return run_engine<16>(engine, input);
}

// The batch runs up to kBatchLanes engines of one design together, one
// lane per engine: each lane's inputs, newest first, are transposed into a
// block (row = tap, column = engine), so that a tap's products and its
// addition are one vector operation across the engines. Every lane keeps
// its own chain in tap order from zero, so the bits are those of the plain
// call; the chains just no longer wait for one another.
//
// Only the two newest inputs of each stage are new to this output; they
// enter the sums straight from registers. The older ones are read from the
// histories before anything depends on this output's half-band sums, so
// their copies and transposes overlap those sums, and no read waits for the
// new inputs' stores.
constexpr std::size_t kBatchLanes = 16;
constexpr std::size_t kBatchTaps = 128;
// The side taps' older inputs (taps 2 .. 24 of the two half-band sums)
// rounded up to whole groups of four; the mirrored side history holds
// them all below the new inputs' mirror copies.
constexpr std::size_t kBatchSideRows = (kHalfbandSideTaps + 1 - 2 + 3) / 4 * 4;
static_assert(2 + kBatchSideRows <= kHalfbandSideHistory);

struct BatchBlock {
  // The four 4x-rate inputs of each lane, one row per place.
  alignas(64) float inputs[4][kBatchLanes];
  // side[r][l]: lane l's side input r + 2 steps back.
  alignas(64) float side[kBatchSideRows][kBatchLanes];
  alignas(64) float centre_older[kBatchLanes];
  alignas(64) float centre_newer[kBatchLanes];
  alignas(64) float halves_older[kBatchLanes];
  alignas(64) float halves_newer[kBatchLanes];
  // taps[r][l]: lane l's FIR input r + 2 steps back (before the new pair).
  alignas(64) float taps[kBatchTaps][kBatchLanes];
  alignas(64) float sums[kBatchLanes];
  // Each lane's older FIR inputs newest first in one run, padded with
  // zeros to a whole group of four.
  alignas(64) float windows[kBatchLanes][kBatchTaps];
};

// What lanes past the batch's engines read.
alignas(64) constexpr float kSilentRow[kBatchTaps] = {};

// rows[l][j] goes to block[j][l] for from <= j < from + count (whole
// groups of four) and every lane, four rows by four lanes at a time.
[[gnu::always_inline]] inline void transpose_rows(const float* const* rows, std::size_t from, std::size_t count,
                                                  float (*block)[kBatchLanes]) {
  using Four = typename LaneType<4>::type;
  for (std::size_t j = from; j < from + count; j += 4) {
    for (std::size_t l = 0; l < kBatchLanes; l += 4) {
      Four r0;
      Four r1;
      Four r2;
      Four r3;
      std::memcpy(&r0, rows[l] + j, sizeof r0);
      std::memcpy(&r1, rows[l + 1] + j, sizeof r1);
      std::memcpy(&r2, rows[l + 2] + j, sizeof r2);
      std::memcpy(&r3, rows[l + 3] + j, sizeof r3);
      const Four t0 = __builtin_shufflevector(r0, r1, 0, 4, 1, 5);
      const Four t1 = __builtin_shufflevector(r0, r1, 2, 6, 3, 7);
      const Four t2 = __builtin_shufflevector(r2, r3, 0, 4, 1, 5);
      const Four t3 = __builtin_shufflevector(r2, r3, 2, 6, 3, 7);
      const Four o0 = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
      const Four o1 = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
      const Four o2 = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
      const Four o3 = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
      std::memcpy(&block[j][l], &o0, sizeof o0);
      std::memcpy(&block[j + 1][l], &o1, sizeof o1);
      std::memcpy(&block[j + 2][l], &o2, sizeof o2);
      std::memcpy(&block[j + 3][l], &o3, sizeof o3);
    }
  }
}

// to[i] = from[i] for i < count, four at a time where it can.
[[gnu::always_inline]] inline void copy_run(float* to, const float* from, std::size_t count) {
  std::size_t i = 0;
  for (; i + 4 <= count; i += 4) std::memcpy(to + i, from + i, 4 * sizeof(float));
  for (; i < count; ++i) to[i] = from[i];
}

// Always inlined, so no call passes a vector and the calling convention
// GCC warns about never applies.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif
template <class Lanes>
[[gnu::always_inline]] inline Lanes load_row(const float* p) {
  Lanes v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <std::size_t W>
[[gnu::always_inline]] inline void run_batch_group(Oversampler* const* engines, const std::span<const float>* inputs,
                                                   float* outputs, std::size_t count, BatchBlock& b) {
  using Lanes = typename LaneType<W>::type;
  constexpr std::size_t G = kBatchLanes / W;
  const Oversampler& first = *engines[0];
  // n >= 3 here: taps 0 and 1 are the new pair, the older ones n - 2.
  const std::size_t n = first.fir.ring.size();
  const std::size_t older = n - 2;
  const std::size_t rows = (older + 3) / 4 * 4;
  const float* sources[kBatchLanes];
  Lanes halves_older[G];
  Lanes halves_newer[G];
  if (first.factor_code != 1) {
    for (std::size_t l = 0; l < count; ++l) {
      OversamplerHalfband& d = engines[l]->halfband;
      // The new inputs go to p and p + 1 (and their mirrors at p + 32);
      // the older side inputs read below lie between.
      const std::size_t p = push_halfband_four(d, inputs[l]);
      const std::size_t q = p & (kHalfbandCentreHistory - 1);
      const float* centre = d.ring.data() + 2 * kHalfbandSideHistory;
      sources[l] = d.ring.data() + p + 2;
      b.centre_older[l] = centre[q + 12];
      b.centre_newer[l] = centre[q + 11];
    }
    for (std::size_t l = count; l < kBatchLanes; ++l) {
      sources[l] = kSilentRow;
      b.centre_older[l] = 0.0f;
      b.centre_newer[l] = 0.0f;
    }
    transpose_rows(sources, 0, kBatchSideRows, b.side);
    for (std::size_t l = 0; l < count; ++l) sources[l] = inputs[l].data();
    transpose_rows(sources, 0, 4, b.inputs);
    const std::array<float, kHalfbandSideTaps>& h = first.halfband_coefficients;
    for (std::size_t g = 0; g < G; ++g) {
      // Side input 0 is the fourth new input, 1 the second.
      const Lanes newest = load_row<Lanes>(&b.inputs[3][g * W]);
      const Lanes next = load_row<Lanes>(&b.inputs[1][g * W]);
      Lanes o = Lanes{} + h[0] * next;
      Lanes w = Lanes{} + h[0] * newest;
      w += h[1] * next;
      for (std::size_t k = 1; k < kHalfbandSideTaps; ++k) {
        const Lanes x = load_row<Lanes>(&b.side[k - 1][g * W]);
        o += h[k] * x;
        if (k + 1 < kHalfbandSideTaps) w += h[k + 1] * x;
      }
      halves_older[g] = 0.5f * load_row<Lanes>(&b.centre_older[g * W]) + o;
      halves_newer[g] = 0.5f * load_row<Lanes>(&b.centre_newer[g * W]) + w;
    }
  } else {
    for (std::size_t l = 0; l < count; ++l) {
      b.halves_older[l] = inputs[l][0];
      b.halves_newer[l] = inputs[l][1];
    }
    for (std::size_t l = count; l < kBatchLanes; ++l) {
      b.halves_older[l] = 0.0f;
      b.halves_newer[l] = 0.0f;
    }
    for (std::size_t g = 0; g < G; ++g) {
      halves_older[g] = load_row<Lanes>(&b.halves_older[g * W]);
      halves_newer[g] = load_row<Lanes>(&b.halves_newer[g * W]);
    }
  }
  // The FIR's older inputs: ring index (p + j) mod n holds tap j, and the
  // pair will take p and p + 1, so taps 2 .. n - 1 start at p + 2. None
  // depends on the half-band sums above, so the copies overlap them.
  std::size_t fir_positions[kBatchLanes];
  for (std::size_t l = 0; l < count; ++l) {
    const OversamplerFir& d = engines[l]->fir;
    const std::size_t p = next_fir_position(d, n);
    fir_positions[l] = p;
    const std::size_t start = p + 2 < n ? p + 2 : p + 2 - n;
    const std::size_t head = std::min(n - start, older);
    const float* ring = d.ring.data();
    float* window = b.windows[l];
    copy_run(window, ring + start, head);
    copy_run(window + head, ring, older - head);
    for (std::size_t j = older; j < rows; ++j) window[j] = 0.0f;
    sources[l] = window;
  }
  for (std::size_t l = count; l < kBatchLanes; ++l) sources[l] = kSilentRow;
  const float* c = first.fir.coefficients.data();
  Lanes sum[G];
  for (std::size_t g = 0; g < G; ++g) {
    sum[g] = Lanes{} + c[0] * halves_newer[g];
    sum[g] += c[1] * halves_older[g];
  }
  transpose_rows(sources, 0, rows, b.taps);
  for (std::size_t j = 0; j < older; ++j) {
    const float cj = c[j + 2];
    for (std::size_t g = 0; g < G; ++g) sum[g] += cj * load_row<Lanes>(&b.taps[j][g * W]);
  }
  for (std::size_t g = 0; g < G; ++g) {
    std::memcpy(&b.sums[g * W], &sum[g], sizeof sum[g]);
    std::memcpy(&b.halves_older[g * W], &halves_older[g], sizeof halves_older[g]);
    std::memcpy(&b.halves_newer[g * W], &halves_newer[g], sizeof halves_newer[g]);
  }
  for (std::size_t l = 0; l < count; ++l) {
    OversamplerFir& d = engines[l]->fir;
    float* h = d.ring.data();
    const std::size_t p = fir_positions[l];
    h[p + 1 < n ? p + 1 : 0] = b.halves_older[l];
    h[p] = b.halves_newer[l];
    d.position = p;
    outputs[l] = b.sums[l];
  }
}

void run_batch_group_sse2(Oversampler* const* e, const std::span<const float>* in, float* out, std::size_t count,
                          BatchBlock& b) {
  run_batch_group<4>(e, in, out, count, b);
}
__attribute__((target("avx"))) void run_batch_group_avx(Oversampler* const* e, const std::span<const float>* in,
                                                        float* out, std::size_t count, BatchBlock& b) {
  run_batch_group<8>(e, in, out, count, b);
}
__attribute__((target("avx512f"))) void run_batch_group_avx512(Oversampler* const* e,
                                                              const std::span<const float>* in, float* out,
                                                              std::size_t count, BatchBlock& b) {
  run_batch_group<16>(e, in, out, count, b);
}

}  // namespace

float run_oversampler_sample(Oversampler& engine, std::span<const float> input) {
  if (input.size() < oversampler_input_count(engine.factor_code)) {
    base::panic("oversampler given fewer samples than its factor");
  }
  if (engine.factor_code == 0) return input[0];
  switch (engine.kernel) {
    case dsp::KernelLevel::Avx512f:
      return run_engine_avx512(engine, input);
    case dsp::KernelLevel::Avx2:
    case dsp::KernelLevel::Avx:
      return run_engine_avx(engine, input);
    case dsp::KernelLevel::Sse2:
      break;
  }
  return run_engine_sse2(engine, input);
}

void run_oversamplers(std::span<Oversampler* const> engines, std::span<const std::span<const float>> inputs,
                      std::span<float> outputs) {
  const std::size_t count = engines.size();
  if (inputs.size() != count || outputs.size() != count) base::panic("oversampler batch given one input and one output per engine");
  if (count == 0) return;
  const Oversampler& first = *engines[0];
  const std::size_t n = first.fir.ring.size();
  const std::size_t needed = oversampler_input_count(first.factor_code);
  for (std::size_t i = 0; i < count; ++i) {
    const Oversampler& e = *engines[i];
    if (e.factor_code != first.factor_code || e.fir.ring.size() != n || e.fir.coefficients.size() < n) {
      base::panic("oversampler batch runs engines of one design");
    }
    if (inputs[i].size() < needed) base::panic("oversampler given fewer samples than its factor");
  }
  // Nothing to share: no products, fewer taps than the new pair and one
  // more, or more taps than the block holds.
  if (first.factor_code == 0 || n < 3 || n > kBatchTaps) {
    for (std::size_t i = 0; i < count; ++i) outputs[i] = run_oversampler_sample(*engines[i], inputs[i]);
    return;
  }
  BatchBlock block;
  for (std::size_t start = 0; start < count; start += kBatchLanes) {
    const std::size_t m = std::min(kBatchLanes, count - start);
    Oversampler* const* e = engines.data() + start;
    const std::span<const float>* in = inputs.data() + start;
    float* out = outputs.data() + start;
    switch (first.kernel) {
      case dsp::KernelLevel::Avx512f:
        run_batch_group_avx512(e, in, out, m, block);
        continue;
      case dsp::KernelLevel::Avx2:
      case dsp::KernelLevel::Avx:
        run_batch_group_avx(e, in, out, m, block);
        continue;
      case dsp::KernelLevel::Sse2:
        break;
    }
    run_batch_group_sse2(e, in, out, m, block);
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
