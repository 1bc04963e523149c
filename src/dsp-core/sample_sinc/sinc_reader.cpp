#include "dsp-core/sample_sinc/sinc_reader.hpp"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "base/result.hpp"
#include "dsp-core/memory/unset_array.hpp"

namespace velloran::dsp {
namespace {

constexpr double kTwoTo63 = 9223372036854775808.0;
constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();

std::int64_t saturating_floor(double x) {
  if (x != x) return 0;
  const double f = std::floor(x);
  if (f >= kTwoTo63) return kInt64Max;
  if (f < -kTwoTo63) return kInt64Min;
  return static_cast<std::int64_t>(f);
}

std::int64_t wrapping_add(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

void check_channels(std::span<const float> left, std::span<const float> right) {
  if (left.empty()) base::panic("a sinc read needs a sample of at least one frame");
  if (right.size() < left.size()) base::panic("a sinc read needs a right channel as long as the left");
}

bool is_far(double position) { return std::isfinite(position) && std::fabs(position) >= kTwoTo63; }

// The row selection and the window of one lane: in place, or copied into
// the caller's scratch.
struct PreparedLane {
  SincRowSelection selection;
  SincWindow window;
};

// Inlined: out of line it cost the single reads more than its own steps.
[[gnu::always_inline]] inline PreparedLane prepare_lane(const SincReader& reader, std::span<const float> left,
                                                        std::span<const float> right, bool periodic,
                                                        const SincAddress& address, float* scratch_left,
                                                        float* scratch_right) {
  check_channels(left, right);
  PreparedLane lane;
  lane.selection = {reader.table->row(address.step, address.phase), address.phase_fraction,
                    address.bandwidth_fraction};
  const auto length = static_cast<std::int64_t>(left.size());
  const std::int64_t t = address.window_start;
  if (t >= 0 && length >= 64 && t <= length - 64) {
    lane.window = {left.data() + t, right.data() + t};
  } else {
    read_edge_window(left, right, t, periodic, scratch_left, scratch_right);
    lane.window = {scratch_left, scratch_right};
  }
  return lane;
}

template <std::size_t N>
std::array<SincPair, N> read_batch(const SincReader& reader, const std::array<SincLane, N>& lanes,
                                   bool periodic, SincKernelBatch kernel) {
  std::array<double, N> positions;
  bool any_far = false;
  for (std::size_t i = 0; i < N; ++i) {
    positions[i] = lanes[i].position;
    any_far = any_far || is_far(positions[i]);
  }
  if (any_far) {
    for (std::size_t i = 0; i < N; ++i) {
      check_channels(lanes[i].left, lanes[i].right);
      positions[i] = normalise_lane_position(positions[i], lanes[i].left.size(), periodic);
    }
  }
  static_assert(N <= 8);
  // Up to eight lanes are addressed in one vector pass; a smaller batch
  // fills the spare lanes with its first one and drops their addresses.
  UnsetArray<SincAddress, 8> addresses;
  bool addressed = false;
  if (reader.address_eight != nullptr) {
    double lane_positions[8];
    double ratios[8];
    bool in_range = true;
    for (std::size_t i = 0; i < 8; ++i) {
      const std::size_t from = i < N ? i : 0;
      lane_positions[i] = positions[from];
      ratios[i] = lanes[from].ratio;
      in_range = in_range && lane_positions[i] >= 0.0 && lane_positions[i] < 2147483648.0 &&
                 ratios[i] >= 0.0 && ratios[i] <= 2.0;
    }
    if (in_range) {
      reader.address_eight(lane_positions, ratios, addresses.data());
      addressed = true;
    }
  }
  if (!addressed) {
    for (std::size_t i = 0; i < N; ++i) addresses[i] = address_sinc_read(positions[i], lanes[i].ratio);
  }
  float scratch[N][2][kSincTaps];
  UnsetArray<SincRowSelection, N> selections;
  UnsetArray<SincWindow, N> windows;
  for (std::size_t i = 0; i < N; ++i) {
    const PreparedLane lane = prepare_lane(reader, lanes[i].left, lanes[i].right, periodic,
                                           addresses[i], scratch[i][0], scratch[i][1]);
    selections[i] = lane.selection;
    windows[i] = lane.window;
  }
  std::array<SincPair, N> out;
  kernel(selections.data(), windows.data(), out.data());
  return out;
}

}  // namespace

SincReader build_sinc_reader(SincReduction reduction, const CpuFeatures& features) {
  return {&sinc_coefficient_table(), reduction, select_sinc_kernels(reduction, features),
          features.avx512f ? address_sinc_batch8_avx512
                          : (features.avx ? address_sinc_batch8_avx : address_sinc_batch8_sse2)};
}

const SincReader& ordered_sinc_reader() {
  static const SincReader reader =
      build_sinc_reader(SincReduction::Ordered, effective_cpu_features());
  return reader;
}

const SincReader& balanced_sinc_reader() {
  static const SincReader reader =
      build_sinc_reader(SincReduction::Balanced, effective_cpu_features());
  return reader;
}

const SincReader& sinc_reader(SincReduction reduction) {
  return reduction == SincReduction::Ordered ? ordered_sinc_reader() : balanced_sinc_reader();
}

double normalise_lane_position(double position, std::size_t length, bool periodic) {
  if (!is_far(position)) return position;
  const double len = static_cast<double>(length);
  if (periodic) {
    double wrapped = std::fmod(position, len);
    if (wrapped < 0.0) wrapped += len;
    return wrapped;
  }
  return position < 0.0 ? -64.0 : len + 64.0;
}

namespace {

// Inlined, as the address steps were before they were split in two: a
// single read (the sample player's) calls them once per output sample.
[[gnu::always_inline]] inline SincBandwidth bandwidth_of(double ratio) {
  SincBandwidth bandwidth;
  const double r = ratio != ratio ? 1.0 : ratio;
  const double bw = 32.0 * std::min(std::max(std::max(r, 1.0) - 1.0, 0.0), 1.0);
  if (bw >= 31.0) {
    bandwidth.step = 31;
  } else if (bw > 0.0) {
    bandwidth.step = static_cast<std::uint32_t>(bw);
  }
  bandwidth.fraction = bw - static_cast<double>(bandwidth.step);
  return bandwidth;
}

// The part of an address the position alone decides.
struct PositionAddress {
  std::size_t phase = 0;
  double phase_fraction = 0.0;
  std::int64_t window_start = 0;
};

[[gnu::always_inline]] inline PositionAddress address_position(double position) {
  PositionAddress address;
  const std::int64_t n = saturating_floor(position);
  const double frac = (position - std::floor(position)) * 512.0;
  if (frac >= 511.0) {
    address.phase = 511;
  } else if (frac > 0.0) {
    address.phase = static_cast<std::size_t>(frac);
  }
  address.phase_fraction = frac - static_cast<double>(address.phase);
  // Wrapping: only a non-finite position gets this far out.
  address.window_start = wrapping_add(n, -31);
  return address;
}

}  // namespace

SincBandwidth sinc_bandwidth_of(double ratio) { return bandwidth_of(ratio); }

SincAddress address_sinc_read(double position, double ratio) {
  const PositionAddress p = address_position(position);
  const SincBandwidth b = bandwidth_of(ratio);
  SincAddress address;
  address.step = b.step;
  address.phase = p.phase;
  address.phase_fraction = p.phase_fraction;
  address.bandwidth_fraction = b.fraction;
  address.window_start = p.window_start;
  return address;
}

namespace {

// Eight lanes' phases, phase fractions, steps, bandwidth fractions and
// window floors into their addresses.
void store_addresses(const double* p, const double* a, const double* s, const double* b, const double* n,
                     SincAddress* out) {
  for (int i = 0; i < 8; ++i) {
    out[i].phase = static_cast<std::size_t>(p[i]);
    out[i].phase_fraction = a[i];
    out[i].step = static_cast<std::size_t>(s[i]);
    out[i].bandwidth_fraction = b[i];
    out[i].window_start = static_cast<std::int64_t>(n[i]) - 31;
  }
}

}  // namespace

// The same steps in eight lanes. Inside the ranges every value is finite and
// small, so floor, the products and the truncations are exact lane copies of
// the scalar steps. The zero-masked forms with every lane selected keep GCC 12
// from warning about the undefined source register of the plain forms.
__attribute__((target("avx512f"))) void address_sinc_batch8_avx512(const double* positions,
                                                                   const double* ratios,
                                                                   SincAddress* out) {
  constexpr __mmask8 kAll = 0xff;
  const __m512d position = _mm512_loadu_pd(positions);
  const __m512d ratio = _mm512_loadu_pd(ratios);
  const __m512d floored = _mm512_maskz_roundscale_pd(kAll, position, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
  const __m512d frac = _mm512_mul_pd(_mm512_sub_pd(position, floored), _mm512_set1_pd(512.0));
  // frac >= 511 gives 511; otherwise its integer part (frac is never negative).
  const __m512d phase = _mm512_maskz_min_pd(kAll, _mm512_maskz_roundscale_pd(kAll, frac, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC),
                                      _mm512_set1_pd(511.0));
  const __m512d one = _mm512_set1_pd(1.0);
  const __m512d bw = _mm512_mul_pd(
      _mm512_set1_pd(32.0),
      _mm512_maskz_min_pd(kAll, _mm512_maskz_max_pd(kAll, _mm512_sub_pd(_mm512_maskz_max_pd(kAll, ratio, one), one), _mm512_setzero_pd()),
                    one));
  const __m512d step = _mm512_maskz_min_pd(kAll, _mm512_maskz_roundscale_pd(kAll, bw, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC),
                                     _mm512_set1_pd(31.0));
  double p[8];
  double a[8];
  double s[8];
  double b[8];
  double n[8];
  _mm512_storeu_pd(p, phase);
  _mm512_storeu_pd(a, _mm512_sub_pd(frac, phase));
  _mm512_storeu_pd(s, step);
  _mm512_storeu_pd(b, _mm512_sub_pd(bw, step));
  _mm512_storeu_pd(n, floored);
  store_addresses(p, a, s, b, n, out);
}

// The same steps as address_sinc_batch8_avx512, four lanes at a time. The
// fields go straight from the registers into the addresses: stored as whole
// vectors and read back a lane at a time, the round trip cost several times
// the arithmetic. Phase, step and floor are integers below 2^31 inside the
// ranges, so their 32-bit truncations are exact.
__attribute__((target("avx"))) void address_sinc_batch8_avx(const double* positions, const double* ratios,
                                                            SincAddress* out) {
  for (int half = 0; half < 8; half += 4) {
    const __m256d position = _mm256_loadu_pd(positions + half);
    const __m256d ratio = _mm256_loadu_pd(ratios + half);
    const __m256d floored = _mm256_round_pd(position, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    const __m256d frac = _mm256_mul_pd(_mm256_sub_pd(position, floored), _mm256_set1_pd(512.0));
    const __m256d phase =
        _mm256_min_pd(_mm256_round_pd(frac, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC), _mm256_set1_pd(511.0));
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d bw = _mm256_mul_pd(
        _mm256_set1_pd(32.0),
        _mm256_min_pd(_mm256_max_pd(_mm256_sub_pd(_mm256_max_pd(ratio, one), one), _mm256_setzero_pd()), one));
    const __m256d step =
        _mm256_min_pd(_mm256_round_pd(bw, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC), _mm256_set1_pd(31.0));
    const __m128i p = _mm256_cvttpd_epi32(phase);
    const __m128i st = _mm256_cvttpd_epi32(step);
    const __m128i n = _mm256_cvttpd_epi32(floored);
    const __m256d a = _mm256_sub_pd(frac, phase);
    const __m256d b = _mm256_sub_pd(bw, step);
    const __m128d a_lo = _mm256_castpd256_pd128(a);
    const __m128d a_hi = _mm256_extractf128_pd(a, 1);
    const __m128d b_lo = _mm256_castpd256_pd128(b);
    const __m128d b_hi = _mm256_extractf128_pd(b, 1);
    SincAddress* o = out + half;
    o[0].step = static_cast<std::uint32_t>(_mm_cvtsi128_si32(st));
    o[1].step = static_cast<std::uint32_t>(_mm_extract_epi32(st, 1));
    o[2].step = static_cast<std::uint32_t>(_mm_extract_epi32(st, 2));
    o[3].step = static_cast<std::uint32_t>(_mm_extract_epi32(st, 3));
    o[0].phase = static_cast<std::uint32_t>(_mm_cvtsi128_si32(p));
    o[1].phase = static_cast<std::uint32_t>(_mm_extract_epi32(p, 1));
    o[2].phase = static_cast<std::uint32_t>(_mm_extract_epi32(p, 2));
    o[3].phase = static_cast<std::uint32_t>(_mm_extract_epi32(p, 3));
    _mm_storel_pd(&o[0].phase_fraction, a_lo);
    _mm_storeh_pd(&o[1].phase_fraction, a_lo);
    _mm_storel_pd(&o[2].phase_fraction, a_hi);
    _mm_storeh_pd(&o[3].phase_fraction, a_hi);
    _mm_storel_pd(&o[0].bandwidth_fraction, b_lo);
    _mm_storeh_pd(&o[1].bandwidth_fraction, b_lo);
    _mm_storel_pd(&o[2].bandwidth_fraction, b_hi);
    _mm_storeh_pd(&o[3].bandwidth_fraction, b_hi);
    o[0].window_start = std::int64_t{_mm_cvtsi128_si32(n)} - 31;
    o[1].window_start = std::int64_t{_mm_extract_epi32(n, 1)} - 31;
    o[2].window_start = std::int64_t{_mm_extract_epi32(n, 2)} - 31;
    o[3].window_start = std::int64_t{_mm_extract_epi32(n, 3)} - 31;
  }
}

// The same steps as address_sinc_batch8_avx, two lanes at a time. SSE2 has
// no rounding instruction: inside the ranges every position is below 2^31
// and not negative, so its truncation through 32 bits is its floor, with the
// sign of a -0.0 put back so that the fraction keeps the scalar's +0.0.
void address_sinc_batch8_sse2(const double* positions, const double* ratios, SincAddress* out) {
  const __m128d sign = _mm_set1_pd(-0.0);
  const __m128d one = _mm_set1_pd(1.0);
  auto truncated = [](__m128d v) { return _mm_cvtepi32_pd(_mm_cvttpd_epi32(v)); };
  for (int pair = 0; pair < 8; pair += 2) {
    const __m128d position = _mm_loadu_pd(positions + pair);
    const __m128d ratio = _mm_loadu_pd(ratios + pair);
    const __m128d floored = _mm_or_pd(truncated(position), _mm_and_pd(position, sign));
    const __m128d frac = _mm_mul_pd(_mm_sub_pd(position, floored), _mm_set1_pd(512.0));
    const __m128d phase = _mm_min_pd(truncated(frac), _mm_set1_pd(511.0));
    const __m128d bw = _mm_mul_pd(
        _mm_set1_pd(32.0), _mm_min_pd(_mm_max_pd(_mm_sub_pd(_mm_max_pd(ratio, one), one), _mm_setzero_pd()), one));
    const __m128d step = _mm_min_pd(truncated(bw), _mm_set1_pd(31.0));
    const __m128i p = _mm_cvttpd_epi32(phase);
    const __m128i st = _mm_cvttpd_epi32(step);
    const __m128i n = _mm_cvttpd_epi32(floored);
    const __m128d a = _mm_sub_pd(frac, phase);
    const __m128d b = _mm_sub_pd(bw, step);
    SincAddress* o = out + pair;
    o[0].step = static_cast<std::uint32_t>(_mm_cvtsi128_si32(st));
    o[1].step = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(st, 4)));
    o[0].phase = static_cast<std::uint32_t>(_mm_cvtsi128_si32(p));
    o[1].phase = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(p, 4)));
    _mm_storel_pd(&o[0].phase_fraction, a);
    _mm_storeh_pd(&o[1].phase_fraction, a);
    _mm_storel_pd(&o[0].bandwidth_fraction, b);
    _mm_storeh_pd(&o[1].bandwidth_fraction, b);
    o[0].window_start = std::int64_t{_mm_cvtsi128_si32(n)} - 31;
    o[1].window_start = std::int64_t{_mm_cvtsi128_si32(_mm_srli_si128(n, 4))} - 31;
  }
}

void read_edge_window(std::span<const float> left, std::span<const float> right,
                      std::int64_t start, bool periodic, float* left_out, float* right_out) {
  check_channels(left, right);
  const auto length = static_cast<std::int64_t>(left.size());
  if (periodic) {
    std::int64_t s = start % length;
    if (s < 0) s += length;
    std::size_t filled = 0;
    std::size_t from = static_cast<std::size_t>(s);
    while (filled < kSincTaps) {
      const std::size_t count =
          std::min<std::size_t>(kSincTaps - filled, static_cast<std::size_t>(length) - from);
      std::copy_n(left.data() + from, count, left_out + filled);
      std::copy_n(right.data() + from, count, right_out + filled);
      filled += count;
      from = 0;
    }
    return;
  }
  if (start > kInt64Max - 63) {
    // The tap indices overflow: clamp each one on its own.
    for (std::size_t i = 0; i < kSincTaps; ++i) {
      const std::int64_t index =
          std::clamp<std::int64_t>(wrapping_add(start, static_cast<std::int64_t>(i)), 0, length - 1);
      left_out[i] = left[static_cast<std::size_t>(index)];
      right_out[i] = right[static_cast<std::size_t>(index)];
    }
    return;
  }
  // Frames before the start repeat frame 0, frames past the end the last.
  const std::size_t before =
      start >= 0 ? 0 : (start <= -64 ? kSincTaps : static_cast<std::size_t>(-start));
  const std::int64_t first = std::max<std::int64_t>(start, 0);
  const std::size_t inside =
      first >= length ? 0
                      : std::min<std::size_t>(kSincTaps - before,
                                              static_cast<std::size_t>(length - first));
  std::fill_n(left_out, before, left[0]);
  std::fill_n(right_out, before, right[0]);
  if (inside > 0) {
    std::copy_n(left.data() + first, inside, left_out + before);
    std::copy_n(right.data() + first, inside, right_out + before);
  }
  const std::size_t last = static_cast<std::size_t>(length - 1);
  std::fill_n(left_out + before + inside, kSincTaps - before - inside, left[last]);
  std::fill_n(right_out + before + inside, kSincTaps - before - inside, right[last]);
}

SincPair read_sinc_sample(const SincReader& reader, std::span<const float> left,
                          std::span<const float> right, bool periodic, double position,
                          double ratio) {
  check_channels(left, right);
  const double normalised = normalise_lane_position(position, left.size(), periodic);
  float scratch_left[kSincTaps];
  float scratch_right[kSincTaps];
  const PreparedLane lane = prepare_lane(reader, left, right, periodic,
                                         address_sinc_read(normalised, ratio), scratch_left,
                                         scratch_right);
  return reader.kernels.one(lane.selection, lane.window.left, lane.window.right);
}

namespace {

// Asks for the coefficient rows of `count` placed reads.
inline void prefetch_selected_rows(const SincRowSelection* selections, std::size_t count) {
#pragma GCC unroll 8
  for (std::size_t i = 0; i < count; ++i) prefetch_sinc_rows(selections[i]);
}

}  // namespace

void place_sinc_read_outside(const SincReader& reader, SincPlacedReads& reads, std::size_t i,
                             const SincPlannedLane& lane, bool periodic) {
  check_channels(lane.left, lane.right);
  if (lane.bandwidth.step > 31) base::panic("a sinc bandwidth step is at most 31");
  const double p = lane.position;
  if (p >= 0.0 && p < 2147483648.0) {
    place_sinc_read(reader, reads, i, lane.left, lane.right, p, lane.bandwidth, periodic);
    return;
  }
  const PositionAddress a = address_position(normalise_lane_position(p, lane.left.size(), periodic));
  SincRowSelection& s = reads.selections[i];
  s.row = reader.table->values().data() + SincCoefficientTable::row_offset(lane.bandwidth.step, a.phase);
  s.phase_fraction = a.phase_fraction;
  s.bandwidth_fraction = lane.bandwidth.fraction;
  place_sinc_window(reads, i, lane.left, lane.right, a.window_start);
}

void read_sinc_planned(const SincReader& reader, std::span<const SincPlannedLane> lanes, bool periodic,
                       SincPair* out) {
  const std::size_t m = lanes.size();
  if (m > kMostPlannedSincReads) base::panic("planned sinc reads fit their arrays");
  SincPlacedReads reads;
  for (std::size_t i = 0; i < m; ++i) {
    const SincPlannedLane& lane = lanes[i];
    place_sinc_read(reader, reads, i, lane.left, lane.right, lane.position, lane.bandwidth, periodic);
  }
  read_sinc_placed(reader, reads, m, periodic, out);
}

void read_sinc_placed(const SincReader& reader, SincPlacedReads& reads, std::size_t m, bool periodic,
                      SincPair* out) {
  if (m > kMostPlannedSincReads) base::panic("planned sinc reads fit their arrays");
  SincRowSelection* selections = reads.selections.data();
  SincWindow* windows = reads.windows.data();
  const bool has_edges = reads.has_edges;
  reads.has_edges = false;
  auto read = [&](std::size_t from, std::size_t count, std::size_t width, std::size_t ahead) {
    float scratch[8][2][kSincTaps];
    for (std::size_t i = from; has_edges && i < from + count; ++i) {
      if (windows[i].left != nullptr) continue;
      float* left = scratch[i - from][0];
      float* right = scratch[i - from][1];
      const SincEdgeLane& e = reads.edges[i];
      read_edge_window(e.left, e.right, e.start, periodic, left, right);
      windows[i].left = left;
      windows[i].right = right;
    }
    SincRowSelection* s = selections + from;
    SincWindow* w = windows + from;
    switch (width) {
      case 1: out[from] = reader.kernels.one(s[0], w[0].left, w[0].right); break;
      case 2: reader.kernels.two(s, w, out + from); break;
      case 3: reader.kernels.three(s, w, out + from); break;
      case 4: reader.kernels.four(s, w, out + from); break;
      default:
        if (count == 8 && ahead > 0) {
          reader.kernels.eight_ahead(s, w, out + from, s + 8, ahead);
        } else if (count == 8) {
          reader.kernels.eight(s, w, out + from);
        } else {
          // Five to seven: the spare lanes repeat the first and are dropped.
          for (std::size_t i = count; i < 8; ++i) {
            s[i] = s[0];
            w[i] = w[0];
          }
          UnsetArray<SincPair, 8> values;
          reader.kernels.eight(s, w, values.data());
          std::copy_n(values.data(), count, out + from);
        }
        break;
    }
  };
  // One batch ahead hides the rows' latency and keeps fewer fetched rows
  // waiting in the first-level cache; two ahead measured slower. Ordered
  // kernels ask for the next batch's rows themselves, a lane at a time.
  constexpr std::size_t kAhead = 8;
  const bool kernel_fetches = reader.kernels.eight_ahead != nullptr;
  prefetch_selected_rows(selections, std::min(m, kAhead));
  std::size_t k = 0;
  for (; k + 8 <= m; k += 8) {
    const std::size_t ahead = std::min<std::size_t>(kAhead, m - k - 8);
    if (kernel_fetches) {
      read(k, 8, 8, ahead);
    } else {
      // A whole batch ahead is asked for with a constant count, so that its
      // loop is written out.
      if (ahead == 8) {
        prefetch_selected_rows(selections + k + kAhead, 8);
      } else {
        prefetch_selected_rows(selections + k + kAhead, ahead);
      }
      read(k, 8, 8, 0);
    }
  }
  // The lanes left after the full batches of eight in the cheapest split
  // the batch costs allow: a batch of two or three costs little more than
  // a single read, and five to seven lanes in one batch of eight measured
  // faster than in batches of three and two or three and three.
  switch (m - k) {
    case 0: break;
    case 1: read(k, 1, 1, 0); break;
    case 2: read(k, 2, 2, 0); break;
    case 3: read(k, 3, 3, 0); break;
    case 4: read(k, 4, 4, 0); break;
    default: read(k, m - k, 8, 0); break;
  }
}

std::array<SincPair, 2> read_sinc_batch2(const SincReader& reader,
                                         const std::array<SincLane, 2>& lanes, bool periodic) {
  return read_batch(reader, lanes, periodic, reader.kernels.two);
}

std::array<SincPair, 3> read_sinc_batch3(const SincReader& reader,
                                         const std::array<SincLane, 3>& lanes, bool periodic) {
  return read_batch(reader, lanes, periodic, reader.kernels.three);
}

std::array<SincPair, 4> read_sinc_batch4(const SincReader& reader,
                                         const std::array<SincLane, 4>& lanes, bool periodic) {
  return read_batch(reader, lanes, periodic, reader.kernels.four);
}

std::array<SincPair, 8> read_sinc_batch8(const SincReader& reader,
                                         const std::array<SincLane, 8>& lanes, bool periodic) {
  return read_batch(reader, lanes, periodic, reader.kernels.eight);
}

}  // namespace velloran::dsp
