#include "fx-core/oversample/oversampler.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "base/result.hpp"
#include "dsp-core/cpu/lane_transpose.hpp"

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

// The FIR inputs of a batch group kept lane by lane across the frames of
// a scope (one block of the lockstep render): row r + t holds tap t of
// every lane, where r is `position`, each row written twice (at i and
// i + n) so that the taps form one run from the newest. No transpose runs
// per frame. The engines' own rings are left as they were at the load;
// the write-back puts each lane's taps where its ring would hold them,
// its position moved by two per frame, as run_batch_group leaves it.
struct KeptFirSlot {
  std::array<Oversampler*, kBatchLanes> engines;
  // 0 when free.
  std::uint32_t count;
  std::uint32_t n;
  std::uint32_t position;
  // Twice the frames since the load, mod n.
  std::uint32_t shift;
  // Each engine's position at the load, mod n.
  std::array<std::uint32_t, kBatchLanes> loaded;
  alignas(64) float rows[2 * kBatchTaps][kBatchLanes];
  // The half-band stage's histories (factor 4) kept the same way: side row
  // r + t holds side input t of every lane and centre row (r mod 16) + t
  // centre input t, r being `side_position` (even, as the engines' are),
  // each row written at i and at i plus the history's length. The
  // write-back rotates each lane's by its position at the load.
  bool halfband;
  std::uint32_t side_position;
  std::array<std::uint32_t, kBatchLanes> side_loaded;
  alignas(64) float side[2 * kHalfbandSideHistory][kBatchLanes];
  alignas(64) float centre[2 * kHalfbandCentreHistory][kBatchLanes];
};

constexpr std::size_t kKeptFirSlots = 4;

// Zero-initialised thread storage, so no guard and no constructor run on
// the render path.
struct KeptFirStore {
  std::uint32_t depth;
  std::array<KeptFirSlot, kKeptFirSlots> slots;
};

thread_local KeptFirStore t_kept_fir;

void write_back(KeptFirSlot& slot) {
  const std::size_t n = slot.n;
  for (std::size_t l = 0; l < slot.count; ++l) {
    OversamplerFir& d = slot.engines[l]->fir;
    const std::size_t p = (slot.loaded[l] + n - slot.shift) % n;
    float* ring = d.ring.data();
    std::size_t at = p;
    for (std::size_t t = 0; t < n; ++t) {
      ring[at] = slot.rows[slot.position + t][l];
      at = at + 1 < n ? at + 1 : 0;
    }
    d.position = p;
  }
  if (slot.halfband) {
    constexpr std::size_t kSide = kHalfbandSideHistory;
    constexpr std::size_t kCentre = kHalfbandCentreHistory;
    const std::size_t r = slot.side_position;
    const std::size_t rc = r & (kCentre - 1);
    for (std::size_t l = 0; l < slot.count; ++l) {
      OversamplerHalfband& d = slot.engines[l]->halfband;
      const std::size_t p = (slot.side_loaded[l] + r) & (kSide - 1);
      const std::size_t q = p & (kCentre - 1);
      float* side = d.ring.data();
      float* centre = side + 2 * kSide;
      for (std::size_t t = 0; t < kSide; ++t) {
        const std::size_t at = (p + t) & (kSide - 1);
        side[at] = slot.side[r + t][l];
        side[at + kSide] = slot.side[r + t][l];
      }
      for (std::size_t t = 0; t < kCentre; ++t) {
        const std::size_t at = (q + t) & (kCentre - 1);
        centre[at] = slot.centre[rc + t][l];
        centre[at + kCentre] = slot.centre[rc + t][l];
      }
      d.position = p;
    }
  }
  slot.count = 0;
}

// Writes back every slot holding `engine`, while a scope lives.
void release_kept_fir(const Oversampler& engine) {
  if (t_kept_fir.depth == 0) return;
  for (KeptFirSlot& slot : t_kept_fir.slots) {
    for (std::size_t l = 0; l < slot.count; ++l) {
      if (slot.engines[l] == &engine) {
        write_back(slot);
        break;
      }
    }
  }
}

void load_kept_fir(KeptFirSlot& slot, Oversampler* const* engines, std::size_t count, std::size_t n) {
  for (std::size_t l = 0; l < count; ++l) {
    const OversamplerFir& d = engines[l]->fir;
    const std::size_t p = d.position < n ? d.position : d.position % n;
    slot.engines[l] = engines[l];
    slot.loaded[l] = static_cast<std::uint32_t>(p);
    const float* ring = d.ring.data();
    std::size_t at = p;
    for (std::size_t t = 0; t < n; ++t) {
      slot.rows[t][l] = ring[at];
      slot.rows[t + n][l] = ring[at];
      at = at + 1 < n ? at + 1 : 0;
    }
  }
  for (std::size_t l = count; l < kBatchLanes; ++l) {
    slot.engines[l] = nullptr;
    slot.loaded[l] = 0;
    for (std::size_t t = 0; t < 2 * n; ++t) slot.rows[t][l] = 0.0f;
  }
  slot.n = static_cast<std::uint32_t>(n);
  slot.position = 0;
  slot.shift = 0;
  slot.count = static_cast<std::uint32_t>(count);
  slot.halfband = engines[0]->factor_code != 1;
  slot.side_position = 0;
  if (!slot.halfband) return;
  constexpr std::size_t kSide = kHalfbandSideHistory;
  constexpr std::size_t kCentre = kHalfbandCentreHistory;
  for (std::size_t l = 0; l < count; ++l) {
    const OversamplerHalfband& d = engines[l]->halfband;
    const std::size_t p = d.position & (kSide - 1);
    const std::size_t q = p & (kCentre - 1);
    const float* side = d.ring.data();
    const float* centre = side + 2 * kSide;
    slot.side_loaded[l] = static_cast<std::uint32_t>(p);
    for (std::size_t t = 0; t < kSide; ++t) {
      slot.side[t][l] = side[(p + t) & (kSide - 1)];
      slot.side[t + kSide][l] = side[(p + t) & (kSide - 1)];
    }
    for (std::size_t t = 0; t < kCentre; ++t) {
      slot.centre[t][l] = centre[(q + t) & (kCentre - 1)];
      slot.centre[t + kCentre][l] = centre[(q + t) & (kCentre - 1)];
    }
  }
  for (std::size_t l = count; l < kBatchLanes; ++l) {
    slot.side_loaded[l] = 0;
    for (auto& row : slot.side) row[l] = 0.0f;
    for (auto& row : slot.centre) row[l] = 0.0f;
  }
}

// The slot holding exactly these engines, or a free one loaded for them
// (slots holding any of them written back first); none when every slot is
// taken.
KeptFirSlot* kept_fir_for(Oversampler* const* engines, std::size_t count, std::size_t n) {
  KeptFirStore& store = t_kept_fir;
  for (KeptFirSlot& slot : store.slots) {
    if (slot.count != count || slot.engines[0] != engines[0] || slot.halfband != (engines[0]->factor_code != 1)) {
      continue;
    }
    bool same = true;
    for (std::size_t l = 1; l < count; ++l) same = same && slot.engines[l] == engines[l];
    if (same) return &slot;
  }
  for (KeptFirSlot& slot : store.slots) {
    bool shared = false;
    for (std::size_t l = 0; l < slot.count && !shared; ++l) {
      for (std::size_t k = 0; k < count; ++k) shared = shared || slot.engines[l] == engines[k];
    }
    if (shared) write_back(slot);
  }
  for (KeptFirSlot& slot : store.slots) {
    if (slot.count != 0) continue;
    load_kept_fir(slot, engines, count, n);
    return &slot;
  }
  return nullptr;
}

// The FIR of a kept group from the new pair in b.halves_older and
// b.halves_newer: the pair goes into the rows, then each lane's sum adds
// coefficient t times tap t in tap order from the newest, as the batch
// does, into b.sums.
template <std::size_t W>
[[gnu::always_inline]] inline void kept_fir_sums(KeptFirSlot& slot, const float* c, BatchBlock& b) {
  using Lanes = typename LaneType<W>::type;
  constexpr std::size_t G = kBatchLanes / W;
  const std::size_t n = slot.n;
  const std::size_t p = slot.position >= 2 ? slot.position - 2 : slot.position + n - 2;
  const std::size_t q = p + 1 < n ? p + 1 : 0;
  slot.position = static_cast<std::uint32_t>(p);
  slot.shift = static_cast<std::uint32_t>(slot.shift + 2 < n ? slot.shift + 2 : slot.shift + 2 - n);
  std::memcpy(slot.rows[q], b.halves_older, sizeof b.halves_older);
  std::memcpy(slot.rows[q + n], b.halves_older, sizeof b.halves_older);
  std::memcpy(slot.rows[p], b.halves_newer, sizeof b.halves_newer);
  std::memcpy(slot.rows[p + n], b.halves_newer, sizeof b.halves_newer);
  // The group loops unrolled: GCC at -O2 keeps four groups (the SSE2
  // form's) as a loop, its sums in memory, each tap waiting on the store
  // of the one before.
  Lanes sum[G];
#pragma GCC unroll 4
  for (std::size_t g = 0; g < G; ++g) {
    Lanes newer;
    Lanes older;
    std::memcpy(&newer, &b.halves_newer[g * W], sizeof newer);
    std::memcpy(&older, &b.halves_older[g * W], sizeof older);
    sum[g] = Lanes{} + c[0] * newer;
    sum[g] += c[1] * older;
  }
  for (std::size_t t = 2; t < n; ++t) {
    const float ct = c[t];
    const float* row = slot.rows[p + t];
#pragma GCC unroll 4
    for (std::size_t g = 0; g < G; ++g) {
      Lanes x;
      std::memcpy(&x, row + g * W, sizeof x);
      sum[g] += ct * x;
    }
  }
#pragma GCC unroll 4
  for (std::size_t g = 0; g < G; ++g) std::memcpy(&b.sums[g * W], &sum[g], sizeof sum[g]);
}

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

// The half-band stage's two halves for one group of lanes starting at
// lane g: the two newest inputs from `inputs` (side input 0 is the fourth
// new input, 1 the second), side(k) the older side input k + 2 of every
// lane, then the centre values, in one order for every form.
template <class Lanes, class SideRow>
[[gnu::always_inline]] inline void halfband_halves(const std::array<float, kHalfbandSideTaps>& h,
                                                   const float (&inputs)[4][kBatchLanes], std::size_t g,
                                                   SideRow side, Lanes centre_older, Lanes centre_newer,
                                                   Lanes& older, Lanes& newer) {
  const Lanes newest = load_row<Lanes>(&inputs[3][g]);
  const Lanes next = load_row<Lanes>(&inputs[1][g]);
  Lanes o = Lanes{} + h[0] * next;
  Lanes w = Lanes{} + h[0] * newest;
  w += h[1] * next;
  for (std::size_t k = 1; k < kHalfbandSideTaps; ++k) {
    const Lanes x = side(k - 1);
    o += h[k] * x;
    if (k + 1 < kHalfbandSideTaps) w += h[k + 1] * x;
  }
  older = 0.5f * centre_older + o;
  newer = 0.5f * centre_newer + w;
}

// The half-band stage of a batch: each lane's pair of 2x-rate inputs to
// the FIR (its older and newer half-band outputs).
template <std::size_t W>
[[gnu::always_inline]] inline void batch_halves(Oversampler* const* engines, const std::span<const float>* inputs,
                                                std::size_t count, BatchBlock& b,
                                                typename LaneType<W>::type* halves_older,
                                                typename LaneType<W>::type* halves_newer) {
  using Lanes = typename LaneType<W>::type;
  constexpr std::size_t G = kBatchLanes / W;
  const Oversampler& first = *engines[0];
  const float* sources[kBatchLanes];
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
      halfband_halves<Lanes>(
          h, b.inputs, g * W, [&](std::size_t k) { return load_row<Lanes>(&b.side[k][g * W]); },
          load_row<Lanes>(&b.centre_older[g * W]), load_row<Lanes>(&b.centre_newer[g * W]), halves_older[g],
          halves_newer[g]);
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
  batch_halves<W>(engines, inputs, count, b, halves_older, halves_newer);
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

// batch_halves at factor 4 from the slot's histories: each lane's new
// inputs go into the rows, and the sums read the rows in place of the
// engines' rings, with the batch's operations in its order.
template <std::size_t W>
[[gnu::always_inline]] inline void kept_halves(KeptFirSlot& slot, const Oversampler& first,
                                               const std::span<const float>* inputs, std::size_t count,
                                               BatchBlock& b, typename LaneType<W>::type* halves_older,
                                               typename LaneType<W>::type* halves_newer) {
  using Lanes = typename LaneType<W>::type;
  constexpr std::size_t G = kBatchLanes / W;
  constexpr std::size_t kSide = kHalfbandSideHistory;
  constexpr std::size_t kCentre = kHalfbandCentreHistory;
  const float* sources[kBatchLanes];
  for (std::size_t l = 0; l < count; ++l) sources[l] = inputs[l].data();
  for (std::size_t l = count; l < kBatchLanes; ++l) sources[l] = kSilentRow;
  transpose_rows(sources, 0, 4, b.inputs);
  // push_halfband_four's places, in rows.
  const std::size_t p = (slot.side_position - 2) & (kSide - 1);
  const std::size_t q = p & (kCentre - 1);
  slot.side_position = static_cast<std::uint32_t>(p);
  std::memcpy(slot.side[p + 1], b.inputs[1], sizeof b.inputs[1]);
  std::memcpy(slot.side[p + 1 + kSide], b.inputs[1], sizeof b.inputs[1]);
  std::memcpy(slot.side[p], b.inputs[3], sizeof b.inputs[3]);
  std::memcpy(slot.side[p + kSide], b.inputs[3], sizeof b.inputs[3]);
  std::memcpy(slot.centre[q + 1], b.inputs[0], sizeof b.inputs[0]);
  std::memcpy(slot.centre[q + 1 + kCentre], b.inputs[0], sizeof b.inputs[0]);
  std::memcpy(slot.centre[q], b.inputs[2], sizeof b.inputs[2]);
  std::memcpy(slot.centre[q + kCentre], b.inputs[2], sizeof b.inputs[2]);
  // The rows read below lie inside the mirrored runs whatever the (even) position.
  static_assert((kSide - 2) + kHalfbandSideTaps < 2 * kSide && (kCentre - 2) + 12 < 2 * kCentre);
  const std::array<float, kHalfbandSideTaps>& h = first.halfband_coefficients;
  for (std::size_t g = 0; g < G; ++g) {
    halfband_halves<Lanes>(
        h, b.inputs, g * W, [&](std::size_t k) { return load_row<Lanes>(&slot.side[p + 2 + k][g * W]); },
        load_row<Lanes>(&slot.centre[q + 12][g * W]), load_row<Lanes>(&slot.centre[q + 11][g * W]), halves_older[g],
        halves_newer[g]);
  }
}

// A kept group's frame: the half-band stage from the slot (as the batch
// takes it where there is none), then the FIR from the slot.
template <std::size_t W>
[[gnu::always_inline]] inline void run_kept_group(KeptFirSlot& slot, Oversampler* const* engines,
                                                  const std::span<const float>* inputs, float* outputs,
                                                  std::size_t count, BatchBlock& b) {
  using Lanes = typename LaneType<W>::type;
  constexpr std::size_t G = kBatchLanes / W;
  Lanes halves_older[G];
  Lanes halves_newer[G];
  if (slot.halfband) {
    kept_halves<W>(slot, *engines[0], inputs, count, b, halves_older, halves_newer);
  } else {
    batch_halves<W>(engines, inputs, count, b, halves_older, halves_newer);
  }
  for (std::size_t g = 0; g < G; ++g) {
    std::memcpy(&b.halves_older[g * W], &halves_older[g], sizeof halves_older[g]);
    std::memcpy(&b.halves_newer[g * W], &halves_newer[g], sizeof halves_newer[g]);
  }
  kept_fir_sums<W>(slot, engines[0]->fir.coefficients.data(), b);
  for (std::size_t l = 0; l < count; ++l) outputs[l] = b.sums[l];
}

void run_kept_group_sse2(KeptFirSlot& slot, Oversampler* const* e, const std::span<const float>* in, float* out,
                         std::size_t count, BatchBlock& b) {
  run_kept_group<4>(slot, e, in, out, count, b);
}
__attribute__((target("avx"))) void run_kept_group_avx(KeptFirSlot& slot, Oversampler* const* e,
                                                       const std::span<const float>* in, float* out,
                                                       std::size_t count, BatchBlock& b) {
  run_kept_group<8>(slot, e, in, out, count, b);
}
#if defined(__x86_64__)

// The AVX-512F batch: one lane per engine as above, but each lane's older
// inputs are read as whole 16-sample rows straight from its ring (two
// masked loads, one per run of the ring) and turned into tap rows by a
// 16 x 16 transpose in registers, whose rows feed the in-order sums
// directly. Nothing goes through the window copies or the tap block.

// The register arrays below stay in registers only when every loop over
// them is unrolled.
#if defined(__GNUC__) && !defined(__clang__)
#define VL_UNROLLED _Pragma("GCC unroll 32")
#else
#define VL_UNROLLED
#endif

// The low `count` bits of a 16-lane mask, count clamped to 0 .. 16.
inline __mmask16 low_lanes(std::ptrdiff_t count) {
  if (count <= 0) return 0;
  if (count >= 16) return 0xffff;
  return static_cast<__mmask16>((1u << count) - 1u);
}

// base + offset floats as an address; masked-off elements of a masked
// load are never read, so the address may lie outside the array.
inline const float* float_address(const float* base, std::ptrdiff_t offset) {
  return reinterpret_cast<const float*>(reinterpret_cast<std::uintptr_t>(base) +
                                        static_cast<std::uintptr_t>(offset) * sizeof(float));
}

// The AVX-512F half-band stage of a batch: each lane's older and newer
// half-band outputs, the FIR's two new inputs.
[[gnu::always_inline, gnu::target("avx512f")]] inline void batch_halves_avx512(Oversampler* const* engines,
                                                                             const std::span<const float>* inputs,
                                                                             std::size_t count, BatchBlock& b,
                                                                             __m512& halves_older,
                                                                             __m512& halves_newer) {
  const Oversampler& first = *engines[0];
  if (first.factor_code != 1) {
    const float* sides[kBatchLanes];
    for (std::size_t l = 0; l < count; ++l) {
      OversamplerHalfband& d = engines[l]->halfband;
      // The new inputs go to p and p + 1 (and their mirrors at p + 32);
      // the older side inputs read below lie between.
      const std::size_t p = push_halfband_four(d, inputs[l]);
      const std::size_t q = p & (kHalfbandCentreHistory - 1);
      const float* centre = d.ring.data() + 2 * kHalfbandSideHistory;
      sides[l] = d.ring.data() + p + 2;
      b.centre_older[l] = centre[q + 12];
      b.centre_newer[l] = centre[q + 11];
      b.inputs[1][l] = inputs[l][1];
      b.inputs[3][l] = inputs[l][3];
    }
    for (std::size_t l = count; l < kBatchLanes; ++l) {
      b.centre_older[l] = 0.0f;
      b.centre_newer[l] = 0.0f;
      b.inputs[1][l] = 0.0f;
      b.inputs[3][l] = 0.0f;
    }
    // Side inputs 2 .. 24 steps back: rows 0 .. 22 of two transposed
    // blocks (the mirrored history holds them in one run).
    constexpr std::size_t kSideRows = kHalfbandSideTaps - 1;
    static_assert(kSideRows <= 32 && kHalfbandSideHistory - 1 + 2 + kSideRows <= 2 * kHalfbandSideHistory);
    __m512 low_rows[16];
    __m512 high_rows[16];
    VL_UNROLLED
    for (std::size_t l = 0; l < kBatchLanes; ++l) {
      if (l < count) {
        low_rows[l] = _mm512_loadu_ps(sides[l]);
        high_rows[l] = _mm512_maskz_loadu_ps(low_lanes(kSideRows - 16), sides[l] + 16);
      } else {
        low_rows[l] = _mm512_setzero_ps();
        high_rows[l] = _mm512_setzero_ps();
      }
    }
    dsp::transpose16(low_rows);
    dsp::transpose16(high_rows);
    const std::array<float, kHalfbandSideTaps>& h = first.halfband_coefficients;
    // Side input 0 is the fourth new input, 1 the second.
    const __m512 newest = _mm512_load_ps(b.inputs[3]);
    const __m512 next = _mm512_load_ps(b.inputs[1]);
    const __m512 zero = _mm512_setzero_ps();
    __m512 o = _mm512_add_ps(zero, _mm512_mul_ps(_mm512_set1_ps(h[0]), next));
    __m512 w = _mm512_add_ps(zero, _mm512_mul_ps(_mm512_set1_ps(h[0]), newest));
    w = _mm512_add_ps(w, _mm512_mul_ps(_mm512_set1_ps(h[1]), next));
    VL_UNROLLED
    for (std::size_t k = 1; k < kHalfbandSideTaps; ++k) {
      const __m512 x = k - 1 < 16 ? low_rows[k - 1] : high_rows[k - 1 - 16];
      o = _mm512_add_ps(o, _mm512_mul_ps(_mm512_set1_ps(h[k]), x));
      if (k + 1 < kHalfbandSideTaps) w = _mm512_add_ps(w, _mm512_mul_ps(_mm512_set1_ps(h[k + 1]), x));
    }
    const __m512 half = _mm512_set1_ps(0.5f);
    halves_older = _mm512_add_ps(_mm512_mul_ps(half, _mm512_load_ps(b.centre_older)), o);
    halves_newer = _mm512_add_ps(_mm512_mul_ps(half, _mm512_load_ps(b.centre_newer)), w);
  } else {
    for (std::size_t l = 0; l < count; ++l) {
      b.halves_older[l] = inputs[l][0];
      b.halves_newer[l] = inputs[l][1];
    }
    for (std::size_t l = count; l < kBatchLanes; ++l) {
      b.halves_older[l] = 0.0f;
      b.halves_newer[l] = 0.0f;
    }
    halves_older = _mm512_load_ps(b.halves_older);
    halves_newer = _mm512_load_ps(b.halves_newer);
  }
}

__attribute__((target("avx512f"))) void run_batch_group_avx512(Oversampler* const* engines,
                                                              const std::span<const float>* inputs, float* outputs,
                                                              std::size_t count, BatchBlock& b) {
  const Oversampler& first = *engines[0];
  // n >= 3 here: taps 0 and 1 are the new pair, the older ones n - 2.
  const std::size_t n = first.fir.ring.size();
  const std::size_t older = n - 2;
  std::size_t fir_positions[kBatchLanes];
  // Each lane's older FIR inputs begin at ring index `start` and run `head`
  // samples to the ring's end, then on from index 0.
  std::size_t starts[kBatchLanes];
  std::size_t heads[kBatchLanes];
  for (std::size_t l = 0; l < count; ++l) {
    const OversamplerFir& d = engines[l]->fir;
    const std::size_t p = next_fir_position(d, n);
    fir_positions[l] = p;
    const std::size_t start = p + 2 < n ? p + 2 : p + 2 - n;
    starts[l] = start;
    heads[l] = std::min(n - start, older);
    // The ring is read only after the half-band sums; fetch it meanwhile.
    const char* ring = reinterpret_cast<const char*>(d.ring.data());
    for (std::size_t byte = 0; byte < n * sizeof(float); byte += 64) __builtin_prefetch(ring + byte);
  }
  __m512 halves_older;
  __m512 halves_newer;
  batch_halves_avx512(engines, inputs, count, b, halves_older, halves_newer);
  const float* c = first.fir.coefficients.data();
  __m512 sum = _mm512_add_ps(_mm512_setzero_ps(), _mm512_mul_ps(_mm512_set1_ps(c[0]), halves_newer));
  sum = _mm512_add_ps(sum, _mm512_mul_ps(_mm512_set1_ps(c[1]), halves_older));
  // The older inputs 16 taps at a time: lane l's row holds its taps
  // j0 + 2 .. j0 + 17, from the ring's first run below `head`, from its
  // start past it, and zero past the last tap.
  for (std::size_t j0 = 0; j0 < older; j0 += 16) {
    __m512 rows[16];
    VL_UNROLLED
    for (std::size_t l = 0; l < kBatchLanes; ++l) {
      if (l >= count) {
        rows[l] = _mm512_setzero_ps();
        continue;
      }
      const float* ring = engines[l]->fir.ring.data();
      const auto offset = static_cast<std::ptrdiff_t>(j0);
      const auto head = static_cast<std::ptrdiff_t>(heads[l]);
      const __mmask16 in_head = low_lanes(head - offset);
      const __mmask16 in_tail = static_cast<__mmask16>(low_lanes(static_cast<std::ptrdiff_t>(older) - offset) & ~in_head);
      const __m512 from_head =
          _mm512_maskz_loadu_ps(in_head, float_address(ring, static_cast<std::ptrdiff_t>(starts[l]) + offset));
      rows[l] = _mm512_mask_loadu_ps(from_head, in_tail, float_address(ring, offset - head));
    }
    dsp::transpose16(rows);
    const std::size_t m = std::min<std::size_t>(16, older - j0);
    if (m == 16) {
      VL_UNROLLED
      for (std::size_t t = 0; t < 16; ++t) {
        sum = _mm512_add_ps(sum, _mm512_mul_ps(_mm512_set1_ps(c[j0 + 2 + t]), rows[t]));
      }
    } else {
      VL_UNROLLED
      for (std::size_t t = 0; t < 16; ++t) {
        if (t < m) sum = _mm512_add_ps(sum, _mm512_mul_ps(_mm512_set1_ps(c[j0 + 2 + t]), rows[t]));
      }
    }
  }
  _mm512_store_ps(b.sums, sum);
  _mm512_store_ps(b.halves_older, halves_older);
  _mm512_store_ps(b.halves_newer, halves_newer);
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

__attribute__((target("avx512f"))) void run_kept_group_avx512(KeptFirSlot& slot, Oversampler* const* engines,
                                                             const std::span<const float>* inputs, float* outputs,
                                                             std::size_t count, BatchBlock& b) {
  if (slot.halfband) {
    typename LaneType<16>::type halves_older[1];
    typename LaneType<16>::type halves_newer[1];
    kept_halves<16>(slot, *engines[0], inputs, count, b, halves_older, halves_newer);
    std::memcpy(b.halves_older, &halves_older[0], sizeof halves_older[0]);
    std::memcpy(b.halves_newer, &halves_newer[0], sizeof halves_newer[0]);
  } else {
    __m512 halves_older;
    __m512 halves_newer;
    batch_halves_avx512(engines, inputs, count, b, halves_older, halves_newer);
    _mm512_store_ps(b.halves_older, halves_older);
    _mm512_store_ps(b.halves_newer, halves_newer);
  }
  kept_fir_sums<16>(slot, engines[0]->fir.coefficients.data(), b);
  for (std::size_t l = 0; l < count; ++l) outputs[l] = b.sums[l];
}

#undef VL_UNROLLED

#else

void run_kept_group_avx512(KeptFirSlot& slot, Oversampler* const* e, const std::span<const float>* in, float* out,
                           std::size_t count, BatchBlock& b) {
  run_kept_group<16>(slot, e, in, out, count, b);
}

void run_batch_group_avx512(Oversampler* const* e, const std::span<const float>* in, float* out, std::size_t count,
                            BatchBlock& b) {
  run_batch_group<16>(e, in, out, count, b);
}

#endif

}  // namespace

float run_oversampler_sample(Oversampler& engine, std::span<const float> input) {
  if (input.size() < oversampler_input_count(engine.factor_code)) {
    base::panic("oversampler given fewer samples than its factor");
  }
  if (engine.factor_code == 0) return input[0];
  release_kept_fir(engine);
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
    if (t_kept_fir.depth != 0) {
      if (KeptFirSlot* slot = kept_fir_for(e, m, n)) {
        switch (first.kernel) {
          case dsp::KernelLevel::Avx512f:
            run_kept_group_avx512(*slot, e, in, out, m, block);
            continue;
          case dsp::KernelLevel::Avx2:
          case dsp::KernelLevel::Avx:
            run_kept_group_avx(*slot, e, in, out, m, block);
            continue;
          case dsp::KernelLevel::Sse2:
            break;
        }
        run_kept_group_sse2(*slot, e, in, out, m, block);
        continue;
      }
    }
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
  release_kept_fir(source);
  release_kept_fir(destination);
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
  release_kept_fir(engine);
  engine.halfband.ring.fill(0.0f);
  engine.halfband.position = 0;
  std::fill(engine.fir.ring.begin(), engine.fir.ring.end(), 0.0f);
  engine.fir.position = 0;
}

void open_kept_oversampler_lanes() { ++t_kept_fir.depth; }

void close_kept_oversampler_lanes() {
  for (KeptFirSlot& slot : t_kept_fir.slots) {
    if (slot.count != 0) write_back(slot);
  }
  --t_kept_fir.depth;
}

}  // namespace velloran::fx
