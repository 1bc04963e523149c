#include "synth-core/synth/wavetable/wavetable_bank.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <optional>

#include "base/result.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace velloran::synth {
namespace {

bool valid_frame_length(std::size_t n) { return n >= 256 && n <= 4096 && std::has_single_bit(n); }

bool valid_sample(float v) { return std::isfinite(v) && std::fabs(v) <= 4.0f; }

bool frame_matches(const std::vector<float>& frame, std::size_t length) {
  return frame.size() == length && std::all_of(frame.begin(), frame.end(), valid_sample);
}

bool checked_mul(std::uint64_t a, std::uint64_t b, std::uint64_t& out) {
  return !__builtin_mul_overflow(a, b, &out);
}
bool checked_add(std::uint64_t a, std::uint64_t b, std::uint64_t& out) {
  return !__builtin_add_overflow(a, b, &out);
}

}  // namespace

base::Result<std::vector<const WavetableSpec*>, std::string> validate_wavetable_frames(
    std::span<const WavetableSpec> specs) {
  if (specs.size() > kMaxAssetBanks) return base::unexpected(std::string("at most 16 wavetable banks"));
  std::vector<const WavetableSpec*> ordered;
  ordered.reserve(specs.size());
  for (const WavetableSpec& spec : specs) ordered.push_back(&spec);
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const WavetableSpec* a, const WavetableSpec* b) { return a->id < b->id; });
  for (std::size_t i = 1; i < ordered.size(); ++i) {
    if (ordered[i - 1]->id == ordered[i]->id) {
      return base::unexpected(std::string("duplicate wavetable identity"));
    }
  }
  std::size_t total = 0;
  for (const WavetableSpec* spec : ordered) {
    if (spec->frames.empty() || spec->frames.size() > kMaxWavetableFrames) {
      return base::unexpected(std::string("expected 1..=32 wavetable frames"));
    }
    const std::size_t length = spec->frames.front().size();
    if (!valid_frame_length(length)) {
      return base::unexpected(
          std::string("wavetable frame size must be a power of two in 256..=4096"));
    }
    for (const std::vector<float>& frame : spec->frames) {
      total += frame.size();
      if (total > kMaxWavetableSourceSamples) {
        return base::unexpected(std::string("at most 65536 wavetable source samples"));
      }
      if (!frame_matches(frame, length)) {
        return base::unexpected(
            std::string("wavetable frames must have equal sizes and finite samples in +/-4"));
      }
    }
  }
  return ordered;
}

base::Result<WavetableBankPlan, WavetablePlanError> plan_wavetable_bank(const WavetableSpec& spec) {
  const std::size_t frames = spec.frames.size();
  if (frames == 0 || frames > kMaxWavetableFrames) return base::unexpected(WavetablePlanError::InvalidShape);
  const std::size_t n = spec.frames.front().size();
  if (!valid_frame_length(n) || frames * n > kMaxWavetableSourceSamples) {
    return base::unexpected(WavetablePlanError::InvalidShape);
  }
  for (const std::vector<float>& frame : spec.frames) {
    if (!frame_matches(frame, n)) return base::unexpected(WavetablePlanError::InvalidShape);
  }
  WavetableBankPlan plan;
  plan.spec = &spec;
  plan.levels = static_cast<std::size_t>(std::countr_zero(n)) - 1;
  // The records' own sizes: a level, and a frame's table list.
  constexpr std::uint64_t kFrameRecord = sizeof(std::vector<float>);
  plan.level_table_bytes = sizeof(WavetableLevel) * plan.levels;
  plan.frame_count = frames;
  plan.frame_table_bytes = kFrameRecord * frames;
  plan.frame_length = n;
  plan.frame_bytes = 4 * n;
  // (4N + frame record) * F * levels + level record * levels, and
  // levels * (F + 1) + 1.
  std::uint64_t per_level = 0;
  std::uint64_t bytes = 0;
  std::uint64_t allocations = 0;
  if (!checked_mul(4 * static_cast<std::uint64_t>(n) + kFrameRecord, frames, per_level) ||
      !checked_mul(per_level, plan.levels, bytes) ||
      !checked_add(bytes, plan.level_table_bytes, bytes) ||
      !checked_mul(plan.levels, static_cast<std::uint64_t>(frames) + 1, allocations) ||
      !checked_add(allocations, 1, allocations)) {
    return base::unexpected(WavetablePlanError::SizeOverflow);
  }
  plan.payload_bytes = bytes;
  plan.allocations = allocations;
  return plan;
}

std::vector<std::uint64_t> wavetable_level_harmonics(std::size_t frame_length, std::size_t levels) {
  std::vector<std::uint64_t> harmonics;
  harmonics.reserve(levels);
  std::uint64_t h = frame_length >= 4 ? frame_length / 2 - 1 : 1;
  for (std::size_t k = 0; k < levels; ++k) {
    harmonics.push_back(h);
    if (h > 1) h /= 2;
  }
  return harmonics;
}

namespace {

std::size_t saturating_index(double x) {
  if (!(x > 0.0)) return 0;
  if (x >= 18446744073709551616.0) return std::numeric_limits<std::size_t>::max();
  return static_cast<std::size_t>(x);
}

// saturating_index(floor(x)): below 2^63 a non-negative x truncates to its
// floor, so the common case is one conversion.
[[gnu::always_inline]] inline std::size_t floor_index(double x) {
  if (x >= 0.0 && x < 9223372036854775808.0) return static_cast<std::size_t>(static_cast<std::int64_t>(x));
  return saturating_index(std::floor(x));
}

// fmod(phase, 1) then into [0, 1) as the reader wants it. Within (-1, 2)
// the remainder is exact without the library call (phase - 1 is exact in
// [1, 2)); elsewhere, and for non-finite phases, the library gives it.
[[gnu::always_inline]] inline double wrap_read_phase(double phase) {
  double g;
  if (phase > -1.0 && phase < 1.0) {
    g = phase;
  } else if (phase >= 1.0 && phase < 2.0) {
    g = phase - 1.0;
  } else {
    g = std::fmod(phase, 1.0);
  }
  if (g < 0.0) g += 1.0;
  return g;
}

// Where a wrapped phase falls in a table of n samples.
struct TablePoint {
  std::size_t index = 0;
  float t = 0.0f;
};

[[gnu::always_inline]] inline TablePoint table_point(std::size_t n, double g) {
  const double x = static_cast<double>(n) * g;
  const std::size_t i = floor_index(x);
  return {i, static_cast<float>(x - static_cast<double>(i))};
}

using Lanes4 = float __attribute__((vector_size(16)));
using Index4 = std::int32_t __attribute__((vector_size(16)));

// The Catmull-Rom segment through ym1, y0, y1, y2 at t, lane by lane; the
// expression is the scalar one, so each lane has the scalar's bits.
[[gnu::always_inline]] inline Lanes4 catmull_rom_lanes(Lanes4 ym1, Lanes4 y0, Lanes4 y1, Lanes4 y2, float t_value) {
  const Lanes4 t = {t_value, t_value, t_value, t_value};
  return y0 + 0.5f * t *
                  ((y1 - ym1) + t * ((2.0f * ym1 - 5.0f * y0 + 4.0f * y1 - y2) + t * (3.0f * (y0 - y1) + y2 - ym1)));
}

// Up to four tables of one power-of-two size n read at one point, lane L
// from tables[L]. Away from the ends the four neighbours of each table are
// one load, turned into the four neighbour vectors.
[[gnu::always_inline]] inline Lanes4 read_four(const float* const tables[4], std::size_t n, TablePoint at) {
  const std::size_t mask = n - 1;
  const std::size_t i = at.index;
  Lanes4 ym1;
  Lanes4 y0;
  Lanes4 y1;
  Lanes4 y2;
  if (i >= 1 && i < n && n - i > 2) {
    // Four loads written out: as a loop the compiler passes them through
    // the stack.
    Lanes4 r[4];
    std::memcpy(&r[0], tables[0] + (i - 1), sizeof(Lanes4));
    std::memcpy(&r[1], tables[1] + (i - 1), sizeof(Lanes4));
    std::memcpy(&r[2], tables[2] + (i - 1), sizeof(Lanes4));
    std::memcpy(&r[3], tables[3] + (i - 1), sizeof(Lanes4));
    const Lanes4 t0 = __builtin_shufflevector(r[0], r[1], 0, 4, 1, 5);
    const Lanes4 t1 = __builtin_shufflevector(r[0], r[1], 2, 6, 3, 7);
    const Lanes4 t2 = __builtin_shufflevector(r[2], r[3], 0, 4, 1, 5);
    const Lanes4 t3 = __builtin_shufflevector(r[2], r[3], 2, 6, 3, 7);
    ym1 = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
    y0 = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
    y1 = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
    y2 = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
  } else {
    for (std::size_t l = 0; l < 4; ++l) {
      ym1[l] = tables[l][(i - 1) & mask];
      y0[l] = tables[l][i & mask];
      y1[l] = tables[l][(i + 1) & mask];
      y2[l] = tables[l][(i + 2) & mask];
    }
  }
  return catmull_rom_lanes(ym1, y0, y1, y2, at.t);
}

float catmull_rom_masked(const std::vector<float>& table, double g) {
  const std::size_t n = table.size();
  const std::size_t mask = n - 1;
  const TablePoint at = table_point(n, g);
  const std::size_t i = at.index;
  const float t = at.t;
  const float ym1 = table[(i - 1) & mask];
  const float y0 = table[i & mask];
  const float y1 = table[(i + 1) & mask];
  const float y2 = table[(i + 2) & mask];
  return y0 + 0.5f * t *
                  ((y1 - ym1) + t * ((2.0f * ym1 - 5.0f * y0 + 4.0f * y1 - y2) + t * (3.0f * (y0 - y1) + y2 - ym1)));
}

// The two frames around a position and the weight of the second.
struct FramePick {
  std::size_t a = 0;
  std::size_t b = 0;
  float weight = 0.0f;
};

[[gnu::always_inline]] inline FramePick pick_frames(std::size_t count, float position) {
  float p = std::isfinite(position) ? std::clamp(position, 0.0f, 1.0f) : 0.0f;
  const float s = p * static_cast<float>(count - 1);
  const std::size_t a = std::min(floor_index(static_cast<double>(s)), count - 1);
  const std::size_t b = std::min(a + 1, count - 1);
  return {a, b, s - static_cast<float>(a)};
}

[[gnu::always_inline]] inline bool one_power_of_two_size(std::initializer_list<const std::vector<float>*> tables) {
  const std::size_t n = (*tables.begin())->size();
  // Not has_single_bit: without a popcount instruction in the baseline
  // that is a library call per sample.
  if (n < 4 || (n & (n - 1)) != 0) return false;
  for (const std::vector<float>* t : tables) {
    if (t->size() != n) return false;
  }
  return true;
}

[[gnu::always_inline]] inline float blend_frames(float va, float vb, const FramePick& pick) { return va + (vb - va) * pick.weight; }

// One level at a wrapped phase: both frames' segments side by side when the
// frames share a size, one after the other otherwise.
float read_level_at(std::span<const std::vector<float>> frames, double g, const FramePick& pick) {
  const std::vector<float>& fa = frames[pick.a];
  const std::vector<float>& fb = frames[pick.b];
  if (!one_power_of_two_size({&fa, &fb})) {
    return blend_frames(catmull_rom_masked(fa, g), catmull_rom_masked(fb, g), pick);
  }
  const float* const tables[4] = {fa.data(), fb.data(), fa.data(), fb.data()};
  const Lanes4 v = read_four(tables, fa.size(), table_point(fa.size(), g));
  return blend_frames(v[0], v[1], pick);
}

}  // namespace

namespace {

// Every level from the frames' spectra, starting at the harmonic limit
// N / 2 - 1.
std::vector<WavetableLevel> build_levels(const WavetableSpec& spec, std::size_t levels, std::size_t n) {
  const fft::PreparedFft<float> fft_plan = fft::prepare_fft<float>(n);
  const std::vector<BankSpectrum> spectra = analyse_wavetable_frames(spec.frames, n, fft_plan);
  std::uint64_t harmonics = n / 2 - 1;
  return build_wavetable_levels(levels, spec.frames.size(), spectra, harmonics, n, fft_plan);
}

}  // namespace

WavetableBank build_wavetable_bank(const WavetableBankPlan& plan, dsp::Reservation reservation) {
  if (reservation.bytes() != plan.payload_bytes || reservation.allocations() != plan.allocations) {
    base::panic("complete wavetable payload reservation");
  }
  WavetableBank bank;
  bank.id = plan.spec->id;
  bank.levels = build_levels(*plan.spec, plan.levels, plan.frame_length);
  bank.reservation = std::move(reservation);
  return bank;
}

WavetableBank build_wavetable_bank(const WavetableSpec& spec) {
  const auto plan = plan_wavetable_bank(spec);
  if (!plan) base::panic("validated wavetable construction shape");
  WavetableBank bank;
  bank.id = spec.id;
  bank.levels = build_levels(spec, plan->levels, plan->frame_length);
  return bank;
}

float read_wavetable_level(std::span<const std::vector<float>> frames, double phase, float position) {
  return read_level_at(frames, wrap_read_phase(phase), pick_frames(frames.size(), position));
}

WavetableLevelChoice choose_wavetable_level(std::span<const WavetableLevel> levels, float frequency,
                                            float sample_rate) {
  WavetableLevelChoice choice;
  if (levels.empty()) return choice;
  const float f = std::isfinite(frequency) ? std::fabs(frequency) : 0.0f;
  const float limit = 0.45f * sample_rate;
  std::size_t k = levels.size() - 1;
  for (std::size_t i = 0; i < levels.size(); ++i) {
    if (limit >= static_cast<float>(levels[i].harmonics) * f) {
      k = i;
      break;
    }
  }
  choice.level = k;
  if (k + 1 == levels.size()) return choice;
  const float hi = limit / static_cast<float>(levels[k].harmonics);
  const float lo = k > 0 ? limit / static_cast<float>(levels[k - 1].harmonics) : hi * 0.5f;
  choice.blend = hi - lo > 0.0f ? std::clamp((f - lo) / (hi - lo), 0.0f, 1.0f) : 0.0f;
  return choice;
}

float read_wavetable_bank(std::span<const WavetableLevel> levels, double phase, float position,
                          const WavetableLevelChoice& choice) {
  if (!std::isfinite(phase) || levels.empty() || choice.level >= levels.size()) return 0.0f;
  const double g = wrap_read_phase(phase);
  const std::span<const std::vector<float>> low = levels[choice.level].tables;
  const FramePick pick = pick_frames(low.size(), position);
  if (choice.blend == 0.0f || choice.level + 1 == levels.size()) return read_level_at(low, g, pick);
  const std::span<const std::vector<float>> high = levels[choice.level + 1].tables;
  const FramePick next = high.size() == low.size() ? pick : pick_frames(high.size(), position);
  const std::vector<float>& fa = low[pick.a];
  const std::vector<float>& fb = low[pick.b];
  const std::vector<float>& ga = high[next.a];
  const std::vector<float>& gb = high[next.b];
  float y;
  float z;
  if (one_power_of_two_size({&fa, &fb, &ga, &gb})) {
    // Both levels' four segments in one pass.
    const float* const tables[4] = {fa.data(), fb.data(), ga.data(), gb.data()};
    const Lanes4 v = read_four(tables, fa.size(), table_point(fa.size(), g));
    y = blend_frames(v[0], v[1], pick);
    z = blend_frames(v[2], v[3], next);
  } else {
    y = read_level_at(low, g, pick);
    z = read_level_at(high, g, next);
  }
  return y + (z - y) * choice.blend;
}

namespace {

void remake_read_plan(WavetableReadPlan& plan, std::span<const WavetableLevel> levels,
                      const WavetableLevelChoice& choice, const FramePick& pick, const FramePick* next) {
  using Form = WavetableReadPlan::Form;
  plan.levels = levels.data();
  plan.level = choice.level;
  plan.blend_bits = std::bit_cast<std::uint32_t>(choice.blend);
  plan.low_frame = pick.a;
  plan.high_frame = next != nullptr ? next->a : 0;
  plan.form = Form::General;
  const std::span<const std::vector<float>> low = levels[choice.level].tables;
  plan.frames = low.size() <= 255 ? static_cast<std::uint8_t>(low.size()) : 0;
  plan.same_frames = next == nullptr || levels[choice.level + 1].tables.size() == low.size();
  plan.level_count =
      levels.size() <= std::numeric_limits<std::uint32_t>::max() ? static_cast<std::uint32_t>(levels.size()) : 0;
  const std::vector<float>& fa = low[pick.a];
  const std::vector<float>& fb = low[pick.b];
  if (next == nullptr) {
    if (!one_power_of_two_size({&fa, &fb})) return;
    plan.form = Form::OneLevel;
    plan.size = fa.size();
    plan.tables[0] = fa.data();
    plan.tables[1] = fb.data();
    plan.tables[2] = fa.data();
    plan.tables[3] = fb.data();
    return;
  }
  const std::span<const std::vector<float>> high = levels[choice.level + 1].tables;
  const std::vector<float>& ga = high[next->a];
  const std::vector<float>& gb = high[next->b];
  if (!one_power_of_two_size({&fa, &fb, &ga, &gb})) return;
  plan.form = Form::TwoLevels;
  plan.size = fa.size();
  plan.tables[0] = fa.data();
  plan.tables[1] = fb.data();
  plan.tables[2] = ga.data();
  plan.tables[3] = gb.data();
}

}  // namespace

void locate_wavetable_point(WavetablePoint& point, WavetableReadPlan& plan, std::span<const WavetableLevel> levels,
                            double phase, float position, const WavetableLevelChoice& choice) {
  using Form = WavetableReadPlan::Form;
  point.tables[0] = nullptr;
  point.value = 0.0f;
  if (!std::isfinite(phase) || levels.empty() || choice.level >= levels.size()) return;
  const std::size_t low_count = levels[choice.level].tables.size();
  const FramePick pick = pick_frames(low_count, position);
  const bool two_levels = !(choice.blend == 0.0f || choice.level + 1 == levels.size());
  FramePick next;
  if (two_levels) {
    const std::size_t high_count = levels[choice.level + 1].tables.size();
    next = high_count == low_count ? pick : pick_frames(high_count, position);
  }
  if (plan.form == Form::Unset || plan.levels != levels.data() || plan.level != choice.level ||
      plan.blend_bits != std::bit_cast<std::uint32_t>(choice.blend) || plan.low_frame != pick.a ||
      plan.high_frame != (two_levels ? next.a : 0)) {
    remake_read_plan(plan, levels, choice, pick, two_levels ? &next : nullptr);
  }
  if (plan.form == Form::General) {
    point.value = read_wavetable_bank(levels, phase, position, choice);
    return;
  }
  const TablePoint at = table_point(plan.size, wrap_read_phase(phase));
  for (std::size_t l = 0; l < 4; ++l) point.tables[l] = plan.tables[l];
  point.size = plan.size;
  point.index = at.index;
  point.t = at.t;
  point.low_weight = pick.weight;
  point.two_levels = plan.form == Form::TwoLevels;
  point.high_weight = next.weight;
  point.blend = choice.blend;
}

namespace {

[[gnu::always_inline]] inline float read_point_body(const WavetablePoint& point) {
  if (point.tables[0] == nullptr) return point.value;
  const Lanes4 v = read_four(point.tables, point.size, {point.index, point.t});
  const float y = v[0] + (v[1] - v[0]) * point.low_weight;
  if (!point.two_levels) return y;
  const float z = v[2] + (v[3] - v[2]) * point.high_weight;
  return y + (z - y) * point.blend;
}

}  // namespace

float read_wavetable_point(const WavetablePoint& point) { return read_point_body(point); }

void read_wavetable_points(const WavetablePoint* points, std::size_t n, float* out) {
  for (std::size_t i = 0; i < n; ++i) out[i] = read_point_body(points[i]);
}

namespace {

constexpr std::size_t kPointLanes = 16;

// A group's points up to the table reads, lane = reader: what
// pick_frames and table_point take and give, for readers whose plan holds
// one power-of-two size.
struct PointLanes {
  alignas(64) std::array<float, kPointLanes> position;
  alignas(64) std::array<float, kPointLanes> last_frame;  // static_cast<float>(frames - 1)
  alignas(64) std::array<std::int32_t, kPointLanes> frames_below;  // frames - 1
  alignas(64) std::array<double, kPointLanes> phase;
  alignas(64) std::array<double, kPointLanes> size;
  alignas(64) std::array<std::int32_t, kPointLanes> frame;
  alignas(64) std::array<float, kPointLanes> weight;
  alignas(64) std::array<std::int32_t, kPointLanes> index;
  alignas(64) std::array<float, kPointLanes> t;
  // Clear where the phase or the table point leaves the cheap ranges of
  // wrap_read_phase and floor_index; that reader takes the scalar path.
  alignas(64) std::array<std::int32_t, kPointLanes> regular;
};

[[gnu::always_inline]] inline float select_float(bool b, float yes, float no) {
  const std::uint32_t m = b ? ~0u : 0u;
  return std::bit_cast<float>((std::bit_cast<std::uint32_t>(yes) & m) | (std::bit_cast<std::uint32_t>(no) & ~m));
}

[[gnu::always_inline]] inline double select_double(bool b, double yes, double no) {
  const std::uint64_t m = b ? ~std::uint64_t{0} : 0;
  return std::bit_cast<double>((std::bit_cast<std::uint64_t>(yes) & m) | (std::bit_cast<std::uint64_t>(no) & ~m));
}

// pick_frames in one lane: the position clamped as std::clamp (0 where it
// is not finite), the frame's floor by truncation (s lies in
// [0, frames - 1], far inside 32 bits, where truncating the float and its
// binary64 widening agree), capped at the frame below the last.
[[gnu::always_inline]] inline void lane_frame(float position, float last_frame, std::int32_t frames_below,
                                              std::int32_t& frame, float& weight) {
  constexpr float kLargest = std::numeric_limits<float>::max();
  const float magnitude = std::bit_cast<float>(std::bit_cast<std::uint32_t>(position) & 0x7fffffffu);
  const float clamped = select_float(position < 0.0f, 0.0f, select_float(1.0f < position, 1.0f, position));
  const float p = select_float(magnitude <= kLargest, clamped, 0.0f);
  const float s = p * last_frame;
  const auto truncated = static_cast<std::int32_t>(s);
  const std::int32_t a = std::min(truncated, frames_below);
  frame = a;
  weight = s - static_cast<float>(a);
}

// table_point in one lane: the phase wrapped within (-1, 2) and the table
// index truncated below 2^31; `regular` where those are the whole wrap and
// floor (elsewhere the reader takes the scalar path). Bitwise, not
// short-circuit, so the loops have no branch. Results through references:
// GCC 12 does not vectorise the loops when they come back as a struct.
[[gnu::always_inline]] inline void lane_table_point(double phase, double size, std::int32_t& index, float& t,
                                                    bool& regular) {
  const bool inside = (phase > -1.0) & (phase < 1.0);
  const bool above = (phase >= 1.0) & (phase < 2.0);
  const double wrapped = select_double(above, phase - 1.0, phase);
  const double g = select_double(wrapped < 0.0, wrapped + 1.0, wrapped);
  const double x = size * g;
  const bool indexable = (x >= 0.0) & (x < 2147483648.0);
  const auto k = static_cast<std::int32_t>(select_double(indexable, x, 0.0));
  index = k;
  t = static_cast<float>(x - static_cast<double>(k));
  regular = (inside | above) & indexable;
}

// pick_frames and table_point in every lane, with their operations.
[[gnu::always_inline]] inline void place_point_lanes(PointLanes& l) {
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC ivdep
#endif
  for (std::size_t i = 0; i < kPointLanes; ++i) {
    lane_frame(l.position[i], l.last_frame[i], l.frames_below[i], l.frame[i], l.weight[i]);
    bool regular;
    lane_table_point(l.phase[i], l.size[i], l.index[i], l.t[i], regular);
    l.regular[i] = -static_cast<std::int32_t>(regular);
  }
}

void place_point_lanes_sse2(PointLanes& l) { place_point_lanes(l); }
__attribute__((target("avx"))) void place_point_lanes_avx(PointLanes& l) { place_point_lanes(l); }
__attribute__((target("avx2"))) void place_point_lanes_avx2(PointLanes& l) { place_point_lanes(l); }
__attribute__((target("avx512f"))) void place_point_lanes_avx512(PointLanes& l) { place_point_lanes(l); }

void place_point_lanes_at(std::uint8_t level, PointLanes& l) {
  switch (level) {
    case 3: place_point_lanes_avx512(l); break;
    case 2: place_point_lanes_avx2(l); break;
    case 1: place_point_lanes_avx(l); break;
    default: place_point_lanes_sse2(l); break;
  }
}

// Whether a request's plan, made earlier, still fits everything but the
// frame the position falls in: same levels, level and blend, a finite
// phase, and frames of one count in both levels read (so the second
// level's frames are the first's). The plan was made for a level inside
// the levels it names.
[[gnu::always_inline]] inline bool plan_fits(const WavetablePointRequest& r) {
  using Form = WavetableReadPlan::Form;
  const WavetableReadPlan& plan = *r.plan;
  const bool placed = plan.form == Form::OneLevel || (plan.form == Form::TwoLevels && plan.same_frames);
  return placed && plan.frames != 0 && std::isfinite(r.phase) && plan.levels == r.levels &&
         plan.level == r.level && plan.blend_bits == std::bit_cast<std::uint32_t>(r.blend) &&
         plan.level_count == r.level_count && r.level_count != 0;
}

// The reading of one request one by one.
[[gnu::always_inline]] inline float read_request_alone(const WavetablePointRequest& r) {
  WavetablePoint point;
  locate_wavetable_point(point, *r.plan, {r.levels, r.level_count}, r.phase, r.position, {r.level, r.blend});
  return read_point_body(point);
}

}  // namespace

void read_wavetable_requests(const WavetablePointRequest* requests, std::size_t n, std::uint8_t level, float* out) {
  using Form = WavetableReadPlan::Form;
  PointLanes l;
  std::array<std::size_t, kPointLanes> reader;
  for (std::size_t first = 0; first < n; first += kPointLanes) {
    const std::size_t count = std::min(kPointLanes, n - first);
    std::size_t m = 0;
    for (std::size_t k = first; k < first + count; ++k) {
      const WavetablePointRequest& r = requests[k];
      if (r.plan == nullptr) {
        out[k] = 0.0f;
        continue;
      }
      if (!plan_fits(r)) {
        out[k] = read_request_alone(r);
        continue;
      }
      const std::size_t frames = r.plan->frames;
      l.position[m] = r.position;
      l.last_frame[m] = static_cast<float>(frames - 1);
      l.frames_below[m] = static_cast<std::int32_t>(frames - 1);
      l.phase[m] = r.phase;
      l.size[m] = static_cast<double>(r.plan->size);
      reader[m] = k;
      ++m;
    }
    if (m == 0) continue;
    for (std::size_t i = m; i < kPointLanes; ++i) {
      l.position[i] = 0.0f;
      l.last_frame[i] = 0.0f;
      l.frames_below[i] = 0;
      l.phase[i] = 0.0;
      l.size[i] = 0.0;
    }
    place_point_lanes_at(level, l);
    for (std::size_t i = 0; i < m; ++i) {
      const std::size_t k = reader[i];
      const WavetablePointRequest& r = requests[k];
      const WavetableReadPlan& plan = *r.plan;
      const bool two_levels = plan.form == Form::TwoLevels;
      const auto frame = static_cast<std::size_t>(l.frame[i]);
      if (l.regular[i] == 0 || plan.low_frame != frame || plan.high_frame != (two_levels ? frame : 0)) [[unlikely]] {
        // Another frame (or a phase the lanes leave alone): the plan is
        // remade or the reading done there.
        out[k] = read_request_alone(r);
        continue;
      }
      // read_point_body of the point locate_wavetable_point would place.
      const Lanes4 v = read_four(plan.tables, plan.size, {static_cast<std::size_t>(l.index[i]), l.t[i]});
      const float w = l.weight[i];
      const float y = v[0] + (v[1] - v[0]) * w;
      if (!two_levels) {
        out[k] = y;
        continue;
      }
      const float z = v[2] + (v[3] - v[2]) * w;
      out[k] = y + (z - y) * r.blend;
    }
  }
}

void clear_wavetable_lane(WavetableLanes& l, std::size_t i) {
  l.phase[i] = 0.0;
  l.increment[i] = 0.0;
  l.depth[i] = 0.0f;
  l.modulation[i] = 0.0f;
  l.position_control[i] = 0.0f;
  l.position_input[i] = 0.0f;
  l.level[i] = 0.0f;
  l.blend[i] = 0.0f;
  l.last_frame[i] = 0.0f;
  l.frames_below[i] = 0;
  l.low_frame[i] = 0;
  l.two_levels[i] = 0;
  l.size[i] = 0.0;
  for (std::size_t t = 0; t < 4; ++t) l.tables[i][t] = nullptr;
  l.live[i] = 0;
}

namespace {

constexpr double kReaderTwoPi = 6.283185307179586;

// The lanes' scalar-shaped part: advance_source_phase where it wraps by
// at most one subtraction or addition, the modulated read phase (zero
// over 2 pi is that zero, so the node's skipped division changes
// nothing), then pick_frames and table_point as place_point_lanes takes
// them. Bitwise, not short-circuit, so the loop has no branch. Unmodulated,
// the quotient is the zero itself and the division is left out.
template <bool kModulated>
[[gnu::always_inline]] inline void place_reader_lanes_as(WavetableLanes& l, std::int32_t* index, float* t,
                                                         float* weight) {
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC ivdep
#endif
  for (std::size_t i = 0; i < kWavetableLanes; ++i) {
    const double old = l.phase[i];
    const double x = old + l.increment[i];
    const bool in_unit = (x >= 0.0) & (x < 1.0);
    const bool above = (x >= 1.0) & (x < 2.0);
    const bool below = (x > -1.0) & (x < 0.0);
    l.next_phase[i] = select_double(above, x - 1.0, select_double(below, x + 1.0, x));
    const double modulation = static_cast<double>(l.depth[i]) * static_cast<double>(l.modulation[i]);
    const double phase = old + (kModulated ? modulation / kReaderTwoPi : modulation);
    const float position = l.position_control[i] + l.position_input[i];
    std::int32_t frame;
    lane_frame(position, l.last_frame[i], l.frames_below[i], frame, weight[i]);
    bool regular;
    lane_table_point(phase, l.size[i], index[i], t[i], regular);
    const bool holds = (in_unit | above | below) & regular & (frame == l.low_frame[i]);
    l.held[i] = l.live[i] & -static_cast<std::int32_t>(holds);
  }
}

// Whether any lane's modulation (depth times input, exact in binary64)
// is other than a zero: it is one just where a factor is a zero and the
// other finite (0 x inf is NaN), which the factors' bits tell in integer
// lanes without the widening.
[[gnu::always_inline]] inline bool any_reader_modulated(const WavetableLanes& l) {
  std::uint32_t any = 0;
  for (std::size_t i = 0; i < kWavetableLanes; ++i) {
    const std::uint32_t depth = std::bit_cast<std::uint32_t>(l.depth[i]) & 0x7fffffffu;
    const std::uint32_t input = std::bit_cast<std::uint32_t>(l.modulation[i]) & 0x7fffffffu;
    const bool zero = ((depth == 0) & (input < 0x7f800000u)) | ((input == 0) & (depth < 0x7f800000u));
    any |= static_cast<std::uint32_t>(!zero);
  }
  return any != 0;
}

[[gnu::always_inline]] inline void place_reader_lanes(WavetableLanes& l, std::int32_t* index, float* t,
                                                      float* weight) {
  if (any_reader_modulated(l)) {
    place_reader_lanes_as<true>(l, index, t, weight);
  } else {
    place_reader_lanes_as<false>(l, index, t, weight);
  }
}

#if defined(__x86_64__)

// The Catmull-Rom segment of read_four, sixteen lanes at once: the same
// operations in the same order as catmull_rom_lanes.
__attribute__((target("avx512f"))) inline __m512 catmull_rom_16(__m512 ym1, __m512 y0, __m512 y1, __m512 y2,
                                                                 __m512 t) {
  const __m512 a = _mm512_sub_ps(y1, ym1);
  __m512 b = _mm512_sub_ps(_mm512_mul_ps(_mm512_set1_ps(2.0f), ym1), _mm512_mul_ps(_mm512_set1_ps(5.0f), y0));
  b = _mm512_sub_ps(_mm512_add_ps(b, _mm512_mul_ps(_mm512_set1_ps(4.0f), y1)), y2);
  __m512 c = _mm512_add_ps(_mm512_mul_ps(_mm512_set1_ps(3.0f), _mm512_sub_ps(y0, y1)), y2);
  c = _mm512_sub_ps(c, ym1);
  const __m512 inner = _mm512_add_ps(a, _mm512_mul_ps(t, _mm512_add_ps(b, _mm512_mul_ps(t, c))));
  return _mm512_add_ps(y0, _mm512_mul_ps(_mm512_mul_ps(_mm512_set1_ps(0.5f), t), inner));
}

// Each lane's four neighbours in each table: one load away from the
// ends, the masked reads of read_four near them (copied into `edge`), a
// silent row where the lane does not hold.
alignas(16) constexpr float kSilentRow[4] = {0.0f, 0.0f, 0.0f, 0.0f};

[[gnu::always_inline]] inline void edge_rows(const WavetableLanes& l, std::size_t v, std::size_t i,
                                             float (&edge)[4][4]) {
  const std::size_t mask = static_cast<std::size_t>(l.size[v]) - 1;
  for (std::size_t k = 0; k < 4; ++k) {
    const float* table = l.tables[v][k];
    edge[k][0] = table[(i - 1) & mask];
    edge[k][1] = table[i & mask];
    edge[k][2] = table[(i + 1) & mask];
    edge[k][3] = table[(i + 2) & mask];
  }
}

[[gnu::always_inline]] inline void find_reader_rows(const WavetableLanes& l, const std::int32_t* index,
                                                    float (&edge)[kWavetableLanes][4][4],
                                                    const float* (&row)[4][kWavetableLanes]) {
  for (std::size_t v = 0; v < kWavetableLanes; ++v) {
    if (l.held[v] == 0) {
      for (std::size_t k = 0; k < 4; ++k) row[k][v] = kSilentRow;
      continue;
    }
    const auto n = static_cast<std::size_t>(l.size[v]);
    const auto i = static_cast<std::size_t>(index[v]);
    if (i >= 1 && i < n && n - i > 2) [[likely]] {
      for (std::size_t k = 0; k < 4; ++k) row[k][v] = l.tables[v][k] + (i - 1);
      continue;
    }
    edge_rows(l, v, i, edge[v]);
    for (std::size_t k = 0; k < 4; ++k) row[k][v] = edge[v][k];
  }
}

__attribute__((target("avx512f"))) void step_wavetable_lanes_avx512(WavetableLanes& l) {
  alignas(64) std::int32_t index[kWavetableLanes];
  alignas(64) float t[kWavetableLanes];
  alignas(64) float weight[kWavetableLanes];
  place_reader_lanes(l, index, t, weight);
  alignas(16) float edge[kWavetableLanes][4][4];
  const float* row[4][kWavetableLanes];
  find_reader_rows(l, index, edge, row);
  const __m512 tv = _mm512_load_ps(t);
  __m512 value[4];
  for (std::size_t k = 0; k < 4; ++k) {
    // z[j] holds the rows of lanes j, 4 + j, 8 + j, 12 + j; a 4 x 4
    // transpose inside each 128-bit quarter gives the neighbours by lane.
    __m512 z[4];
    for (std::size_t j = 0; j < 4; ++j) {
      __m512 r = _mm512_castps128_ps512(_mm_loadu_ps(row[k][j]));
      r = _mm512_insertf32x4(r, _mm_loadu_ps(row[k][4 + j]), 1);
      r = _mm512_insertf32x4(r, _mm_loadu_ps(row[k][8 + j]), 2);
      z[j] = _mm512_insertf32x4(r, _mm_loadu_ps(row[k][12 + j]), 3);
    }
    // The unpacks as shuffles: GCC 12's unpack intrinsics warn of their
    // undefined pass-through operand.
    const __m512d t0 = _mm512_castps_pd(__builtin_shufflevector(z[0], z[1], 0, 16, 1, 17, 4, 20, 5, 21, 8, 24, 9,
                                                                25, 12, 28, 13, 29));
    const __m512d t1 = _mm512_castps_pd(__builtin_shufflevector(z[0], z[1], 2, 18, 3, 19, 6, 22, 7, 23, 10, 26, 11,
                                                                27, 14, 30, 15, 31));
    const __m512d t2 = _mm512_castps_pd(__builtin_shufflevector(z[2], z[3], 0, 16, 1, 17, 4, 20, 5, 21, 8, 24, 9,
                                                                25, 12, 28, 13, 29));
    const __m512d t3 = _mm512_castps_pd(__builtin_shufflevector(z[2], z[3], 2, 18, 3, 19, 6, 22, 7, 23, 10, 26, 11,
                                                                27, 14, 30, 15, 31));
    const __m512 ym1 = _mm512_castpd_ps(__builtin_shufflevector(t0, t2, 0, 8, 2, 10, 4, 12, 6, 14));
    const __m512 y0 = _mm512_castpd_ps(__builtin_shufflevector(t0, t2, 1, 9, 3, 11, 5, 13, 7, 15));
    const __m512 y1 = _mm512_castpd_ps(__builtin_shufflevector(t1, t3, 0, 8, 2, 10, 4, 12, 6, 14));
    const __m512 y2 = _mm512_castpd_ps(__builtin_shufflevector(t1, t3, 1, 9, 3, 11, 5, 13, 7, 15));
    value[k] = catmull_rom_16(ym1, y0, y1, y2, tv);
  }
  // The frame blends, the level blend where two levels are read, the
  // node's level and sanitize_signal.
  const __m512 w = _mm512_load_ps(weight);
  const __m512 y = _mm512_add_ps(value[0], _mm512_mul_ps(_mm512_sub_ps(value[1], value[0]), w));
  const __m512 z = _mm512_add_ps(value[2], _mm512_mul_ps(_mm512_sub_ps(value[3], value[2]), w));
  const __m512 both = _mm512_add_ps(y, _mm512_mul_ps(_mm512_sub_ps(z, y), _mm512_load_ps(l.blend)));
  const __mmask16 two = _mm512_test_epi32_mask(_mm512_load_si512(l.two_levels), _mm512_set1_epi32(-1));
  const __m512 read = _mm512_mask_blend_ps(two, y, both);
  const __m512 scaled = _mm512_mul_ps(read, _mm512_load_ps(l.level));
  const __m512i magnitude = _mm512_and_epi32(_mm512_castps_si512(scaled), _mm512_set1_epi32(0x7fffffff));
  const __mmask16 finite = _mm512_cmplt_epi32_mask(magnitude, _mm512_set1_epi32(0x7f800000));
  // clamp_checked's two compares, as masks.
  const __m512 low = _mm512_set1_ps(-1e6f);
  const __m512 high = _mm512_set1_ps(1e6f);
  __m512 limited = _mm512_mask_blend_ps(_mm512_cmp_ps_mask(scaled, low, _CMP_LT_OQ), scaled, low);
  limited = _mm512_mask_blend_ps(_mm512_cmp_ps_mask(scaled, high, _CMP_GT_OQ), limited, high);
  _mm512_store_ps(l.out, _mm512_maskz_mov_ps(finite, limited));
}

// catmull_rom_16 in eight lanes: the same operations in the same order.
__attribute__((target("avx2"))) inline __m256 catmull_rom_8(__m256 ym1, __m256 y0, __m256 y1, __m256 y2, __m256 t) {
  const __m256 a = _mm256_sub_ps(y1, ym1);
  __m256 b = _mm256_sub_ps(_mm256_mul_ps(_mm256_set1_ps(2.0f), ym1), _mm256_mul_ps(_mm256_set1_ps(5.0f), y0));
  b = _mm256_sub_ps(_mm256_add_ps(b, _mm256_mul_ps(_mm256_set1_ps(4.0f), y1)), y2);
  __m256 c = _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(3.0f), _mm256_sub_ps(y0, y1)), y2);
  c = _mm256_sub_ps(c, ym1);
  const __m256 inner = _mm256_add_ps(a, _mm256_mul_ps(t, _mm256_add_ps(b, _mm256_mul_ps(t, c))));
  return _mm256_add_ps(y0, _mm256_mul_ps(_mm256_mul_ps(_mm256_set1_ps(0.5f), t), inner));
}

// The interior test of find_reader_rows in lanes (a held lane's index is
// a truncation in [0, 2^31) and its size an integer, so i + 3 <= n is
// exact in binary64 and is i < n and n - i > 2): whether every lane holds
// and reads away from its tables' ends.
__attribute__((target("avx2"))) inline bool readers_inside_avx2(const WavetableLanes& l, const std::int32_t* index,
                                                               std::int32_t (&interior)[kWavetableLanes]) {
  std::int32_t all = -1;
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC ivdep
#endif
  for (std::size_t v = 0; v < kWavetableLanes; ++v) {
    const bool inside = (index[v] >= 1) & (static_cast<double>(index[v]) + 3.0 <= l.size[v]);
    interior[v] = l.held[v] & -static_cast<std::int32_t>(inside);
    all &= interior[v];
  }
  return all != 0;
}

// find_reader_rows with a lane's four rows side by side (row[v][k]), for
// lanes not all inside: one vector add of the offset to the lane's four
// table pointers where it is.
__attribute__((target("avx2"))) inline void find_reader_rows_avx2(const WavetableLanes& l,
                                                                  const std::int32_t* index,
                                                                  const std::int32_t (&interior)[kWavetableLanes],
                                                                  float (&edge)[kWavetableLanes][4][4],
                                                                  const float* (&row)[kWavetableLanes][4]) {
  for (std::size_t v = 0; v < kWavetableLanes; ++v) {
    if (interior[v] != 0) [[likely]] {
      const __m256i offset = _mm256_set1_epi64x(4 * static_cast<std::int64_t>(index[v] - 1));
      const __m256i tables = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(l.tables[v]));
      _mm256_store_si256(reinterpret_cast<__m256i*>(row[v]), _mm256_add_epi64(tables, offset));
      continue;
    }
    if (l.held[v] == 0) {
      for (std::size_t k = 0; k < 4; ++k) row[v][k] = kSilentRow;
      continue;
    }
    edge_rows(l, v, static_cast<std::size_t>(index[v]), edge[v]);
    for (std::size_t k = 0; k < 4; ++k) row[v][k] = edge[v][k];
  }
}

// The reads, blends and limits of step_wavetable_lanes_avx512 in two
// halves of eight lanes, each lane with the same operations; row_of(v, k)
// gives lane v's four neighbours in table k.
template <typename RowOf>
__attribute__((target("avx2"), always_inline)) inline void read_reader_rows_avx2(WavetableLanes& l, const float* t,
                                                                                const float* weight,
                                                                                const RowOf& row_of) {
  for (std::size_t h = 0; h < kWavetableLanes; h += 8) {
    const __m256 tv = _mm256_load_ps(t + h);
    __m256 value[4];
#pragma GCC unroll 4
    for (std::size_t k = 0; k < 4; ++k) {
      // z[j] holds the rows of lanes h + j and h + 4 + j; a 4 x 4
      // transpose inside each 128-bit half gives the neighbours by lane.
      __m256 z[4];
#pragma GCC unroll 4
      for (std::size_t j = 0; j < 4; ++j) {
        z[j] = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(row_of(h + j, k))),
                                    _mm_loadu_ps(row_of(h + 4 + j, k)), 1);
      }
      const __m256d t0 = _mm256_castps_pd(_mm256_unpacklo_ps(z[0], z[1]));
      const __m256d t1 = _mm256_castps_pd(_mm256_unpackhi_ps(z[0], z[1]));
      const __m256d t2 = _mm256_castps_pd(_mm256_unpacklo_ps(z[2], z[3]));
      const __m256d t3 = _mm256_castps_pd(_mm256_unpackhi_ps(z[2], z[3]));
      const __m256 ym1 = _mm256_castpd_ps(_mm256_unpacklo_pd(t0, t2));
      const __m256 y0 = _mm256_castpd_ps(_mm256_unpackhi_pd(t0, t2));
      const __m256 y1 = _mm256_castpd_ps(_mm256_unpacklo_pd(t1, t3));
      const __m256 y2 = _mm256_castpd_ps(_mm256_unpackhi_pd(t1, t3));
      value[k] = catmull_rom_8(ym1, y0, y1, y2, tv);
    }
    const __m256 w = _mm256_load_ps(weight + h);
    const __m256 y = _mm256_add_ps(value[0], _mm256_mul_ps(_mm256_sub_ps(value[1], value[0]), w));
    const __m256 z = _mm256_add_ps(value[2], _mm256_mul_ps(_mm256_sub_ps(value[3], value[2]), w));
    const __m256 both = _mm256_add_ps(y, _mm256_mul_ps(_mm256_sub_ps(z, y), _mm256_load_ps(l.blend + h)));
    // two_levels is 0 or -1: its sign bit picks the lane.
    const __m256 two = _mm256_castsi256_ps(_mm256_load_si256(reinterpret_cast<const __m256i*>(l.two_levels + h)));
    const __m256 read = _mm256_blendv_ps(y, both, two);
    const __m256 scaled = _mm256_mul_ps(read, _mm256_load_ps(l.level + h));
    const __m256i magnitude = _mm256_and_si256(_mm256_castps_si256(scaled), _mm256_set1_epi32(0x7fffffff));
    const __m256i finite = _mm256_cmpgt_epi32(_mm256_set1_epi32(0x7f800000), magnitude);
    const __m256 low = _mm256_set1_ps(-1e6f);
    const __m256 high = _mm256_set1_ps(1e6f);
    __m256 limited = _mm256_blendv_ps(scaled, low, _mm256_cmp_ps(scaled, low, _CMP_LT_OQ));
    limited = _mm256_blendv_ps(limited, high, _mm256_cmp_ps(scaled, high, _CMP_GT_OQ));
    _mm256_store_ps(l.out + h, _mm256_and_ps(limited, _mm256_castsi256_ps(finite)));
  }
}

// step_wavetable_lanes_avx512 in two halves of eight lanes. Every lane
// inside (a held note's usual sample), the rows are read straight from
// the tables at each lane's offset, without the table of row pointers.
// Aligned to a cache line: where GCC places it among the other levels'
// kernels moved its loops' alignment, which cost a few per cent.
__attribute__((target("avx2"), aligned(64))) void step_wavetable_lanes_avx2(WavetableLanes& l) {
  alignas(64) std::int32_t index[kWavetableLanes];
  alignas(64) float t[kWavetableLanes];
  alignas(64) float weight[kWavetableLanes];
  place_reader_lanes(l, index, t, weight);
  alignas(64) std::int32_t interior[kWavetableLanes];
  if (readers_inside_avx2(l, index, interior)) [[likely]] {
    read_reader_rows_avx2(l, t, weight, [&l, &index](std::size_t v, std::size_t k) {
      return l.tables[v][k] + (static_cast<std::ptrdiff_t>(index[v]) - 1);
    });
    return;
  }
  alignas(16) float edge[kWavetableLanes][4][4];
  alignas(32) const float* row[kWavetableLanes][4];
  find_reader_rows_avx2(l, index, interior, edge, row);
  read_reader_rows_avx2(l, t, weight, [&row](std::size_t v, std::size_t k) { return row[v][k]; });
}

// catmull_rom_16 in four lanes: the same operations in the same order.
[[gnu::always_inline]] inline __m128 catmull_rom_4(__m128 ym1, __m128 y0, __m128 y1, __m128 y2, __m128 t) {
  const __m128 a = _mm_sub_ps(y1, ym1);
  __m128 b = _mm_sub_ps(_mm_mul_ps(_mm_set1_ps(2.0f), ym1), _mm_mul_ps(_mm_set1_ps(5.0f), y0));
  b = _mm_sub_ps(_mm_add_ps(b, _mm_mul_ps(_mm_set1_ps(4.0f), y1)), y2);
  __m128 c = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(3.0f), _mm_sub_ps(y0, y1)), y2);
  c = _mm_sub_ps(c, ym1);
  const __m128 inner = _mm_add_ps(a, _mm_mul_ps(t, _mm_add_ps(b, _mm_mul_ps(t, c))));
  return _mm_add_ps(y0, _mm_mul_ps(_mm_mul_ps(_mm_set1_ps(0.5f), t), inner));
}

// Where `mask` (all ones or all zeros per lane) is set, `yes`; else `no`.
[[gnu::always_inline]] inline __m128 select_4(__m128 mask, __m128 yes, __m128 no) {
  return _mm_or_ps(_mm_and_ps(mask, yes), _mm_andnot_ps(mask, no));
}

[[gnu::always_inline]] inline __m128d select_2(__m128d mask, __m128d yes, __m128d no) {
  return _mm_or_pd(_mm_and_pd(mask, yes), _mm_andnot_pd(mask, no));
}

// Two pairs of binary64 lane masks as four 32-bit lane masks.
[[gnu::always_inline]] inline __m128i narrow_masks(__m128d low, __m128d high) {
  return _mm_castps_si128(_mm_shuffle_ps(_mm_castpd_ps(low), _mm_castpd_ps(high), _MM_SHUFFLE(2, 0, 2, 0)));
}

// Two lanes' table point: the index (low half), the point and the
// index as binary64, and -1 where the lanes hold but for their frames.
struct PhasePair {
  __m128i index;
  __m128d x;
  __m128d k;
  __m128d holds;
};

// Two lanes of place_reader_lanes_as's binary64 part, the next phase
// stored. Only a held lane's results are read, so the tests that only
// tell a held lane from one that is not are left out: past the cheap
// ranges the next phase and the point are not the reference's. Inside
// them the point lies in [-0, n], so it needs no range test before
// truncating.
template <bool kModulated>
[[gnu::always_inline]] inline PhasePair place_phase_pair(WavetableLanes& l, std::size_t i) {
  const __m128d one = _mm_set1_pd(1.0);
  const __m128d two = _mm_set1_pd(2.0);
  const __m128d minus_one = _mm_set1_pd(-1.0);
  const __m128d zero = _mm_setzero_pd();
  const __m128d old = _mm_load_pd(l.phase + i);
  const __m128d x = _mm_add_pd(old, _mm_load_pd(l.increment + i));
  _mm_store_pd(l.next_phase + i, select_2(_mm_cmpge_pd(x, one), _mm_sub_pd(x, one),
                                          select_2(_mm_cmplt_pd(x, zero), _mm_add_pd(x, one), x)));
  // in_unit | above | below is (-1, 2), as inside | above is below.
  const __m128d steps = _mm_and_pd(_mm_cmpgt_pd(x, minus_one), _mm_cmplt_pd(x, two));
  const __m128d depth = _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(l.depth + i))));
  const __m128d input =
      _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(l.modulation + i))));
  const __m128d modulation = _mm_mul_pd(depth, input);
  const __m128d phase =
      _mm_add_pd(old, kModulated ? _mm_div_pd(modulation, _mm_set1_pd(kReaderTwoPi)) : modulation);
  const __m128d inside = _mm_and_pd(_mm_cmpgt_pd(phase, minus_one), _mm_cmplt_pd(phase, two));
  const __m128d wrapped = select_2(_mm_cmpge_pd(phase, one), _mm_sub_pd(phase, one), phase);
  const __m128d g = select_2(_mm_cmplt_pd(wrapped, zero), _mm_add_pd(wrapped, one), wrapped);
  const __m128d point = _mm_mul_pd(_mm_load_pd(l.size + i), g);
  const __m128i index = _mm_cvttpd_epi32(point);
  return {index, point, _mm_cvtepi32_pd(index), _mm_and_pd(steps, inside)};
}

// place_reader_lanes_as four lanes a vector (GCC leaves that loop scalar
// at SSE2): binary64 lanes in pairs, the frame pick in binary32. Returns
// whether every lane holds and reads away from its tables' ends, the
// interior test of find_reader_rows (a held lane's index is a truncation
// in [0, n] and the size an integer, so i + 3 <= n is exact in binary64).
template <bool kModulated>
[[gnu::always_inline]] inline bool place_reader_lanes_4_as(WavetableLanes& l, std::int32_t* index, float* t,
                                                           float* weight) {
  __m128i all = _mm_set1_epi32(-1);
  for (std::size_t h = 0; h < kWavetableLanes; h += 4) {
    const __m128 position = _mm_add_ps(_mm_load_ps(l.position_control + h), _mm_load_ps(l.position_input + h));
    const __m128 magnitude = _mm_and_ps(position, _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff)));
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 upper = select_4(_mm_cmplt_ps(one, position), one, position);
    const __m128 clamped = _mm_andnot_ps(_mm_cmplt_ps(position, _mm_setzero_ps()), upper);
    const __m128 p = _mm_and_ps(_mm_cmple_ps(magnitude, _mm_set1_ps(std::numeric_limits<float>::max())), clamped);
    const __m128 s = _mm_mul_ps(p, _mm_load_ps(l.last_frame + h));
    const __m128i truncated = _mm_cvttps_epi32(s);
    const __m128i frames_below = _mm_load_si128(reinterpret_cast<const __m128i*>(l.frames_below + h));
    const __m128i over = _mm_cmpgt_epi32(truncated, frames_below);
    const __m128i frame = _mm_or_si128(_mm_and_si128(over, frames_below), _mm_andnot_si128(over, truncated));
    _mm_store_ps(weight + h, _mm_sub_ps(s, _mm_cvtepi32_ps(frame)));
    const __m128i same_frame =
        _mm_cmpeq_epi32(frame, _mm_load_si128(reinterpret_cast<const __m128i*>(l.low_frame + h)));
    const PhasePair a = place_phase_pair<kModulated>(l, h);
    const PhasePair b = place_phase_pair<kModulated>(l, h + 2);
    _mm_store_si128(reinterpret_cast<__m128i*>(index + h), _mm_unpacklo_epi64(a.index, b.index));
    _mm_store_ps(t + h, _mm_movelh_ps(_mm_cvtpd_ps(_mm_sub_pd(a.x, a.k)), _mm_cvtpd_ps(_mm_sub_pd(b.x, b.k))));
    const __m128i live = _mm_load_si128(reinterpret_cast<const __m128i*>(l.live + h));
    const __m128i held = _mm_and_si128(live, _mm_and_si128(narrow_masks(a.holds, b.holds), same_frame));
    _mm_store_si128(reinterpret_cast<__m128i*>(l.held + h), held);
    const __m128d three = _mm_set1_pd(3.0);
    const __m128d a_fits = _mm_and_pd(_mm_cmpge_pd(a.k, _mm_set1_pd(1.0)),
                                      _mm_cmple_pd(_mm_add_pd(a.k, three), _mm_load_pd(l.size + h)));
    const __m128d b_fits = _mm_and_pd(_mm_cmpge_pd(b.k, _mm_set1_pd(1.0)),
                                      _mm_cmple_pd(_mm_add_pd(b.k, three), _mm_load_pd(l.size + h + 2)));
    all = _mm_and_si128(all, _mm_and_si128(held, narrow_masks(a_fits, b_fits)));
  }
  return _mm_movemask_ps(_mm_castsi128_ps(all)) == 0xf;
}

[[gnu::always_inline]] inline bool place_reader_lanes_4(WavetableLanes& l, std::int32_t* index, float* t,
                                                        float* weight) {
  if (any_reader_modulated(l)) return place_reader_lanes_4_as<true>(l, index, t, weight);
  return place_reader_lanes_4_as<false>(l, index, t, weight);
}

// The reads, blends and limits of step_wavetable_lanes_avx512 in four
// groups of four lanes, each lane with the same operations; the blends as
// selects by whole-lane masks (SSE2 has no blend), which pick what the
// sign-bit blends pick. row_of(v, k) gives lane v's four neighbours in
// table k.
template <typename RowOf>
[[gnu::always_inline]] inline void read_reader_rows_4(WavetableLanes& l, const float* t, const float* weight,
                                                      const RowOf& row_of) {
  for (std::size_t h = 0; h < kWavetableLanes; h += 4) {
    const __m128 tv = _mm_load_ps(t + h);
    __m128 value[4];
#pragma GCC unroll 4
    for (std::size_t k = 0; k < 4; ++k) {
      // Lane h + j's row each; a 4 x 4 transpose gives the neighbours by
      // lane. Written out: as a loop GCC passes the rows through the stack.
      const __m128 z0 = _mm_loadu_ps(row_of(h, k));
      const __m128 z1 = _mm_loadu_ps(row_of(h + 1, k));
      const __m128 z2 = _mm_loadu_ps(row_of(h + 2, k));
      const __m128 z3 = _mm_loadu_ps(row_of(h + 3, k));
      const __m128 t0 = _mm_unpacklo_ps(z0, z1);
      const __m128 t1 = _mm_unpackhi_ps(z0, z1);
      const __m128 t2 = _mm_unpacklo_ps(z2, z3);
      const __m128 t3 = _mm_unpackhi_ps(z2, z3);
      const __m128 ym1 = _mm_movelh_ps(t0, t2);
      const __m128 y0 = _mm_movehl_ps(t2, t0);
      const __m128 y1 = _mm_movelh_ps(t1, t3);
      const __m128 y2 = _mm_movehl_ps(t3, t1);
      value[k] = catmull_rom_4(ym1, y0, y1, y2, tv);
    }
    const __m128 w = _mm_load_ps(weight + h);
    const __m128 y = _mm_add_ps(value[0], _mm_mul_ps(_mm_sub_ps(value[1], value[0]), w));
    const __m128 z = _mm_add_ps(value[2], _mm_mul_ps(_mm_sub_ps(value[3], value[2]), w));
    const __m128 both = _mm_add_ps(y, _mm_mul_ps(_mm_sub_ps(z, y), _mm_load_ps(l.blend + h)));
    // two_levels is 0 or -1.
    const __m128 two = _mm_castsi128_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(l.two_levels + h)));
    const __m128 read = select_4(two, both, y);
    const __m128 scaled = _mm_mul_ps(read, _mm_load_ps(l.level + h));
    const __m128i magnitude = _mm_and_si128(_mm_castps_si128(scaled), _mm_set1_epi32(0x7fffffff));
    const __m128i finite = _mm_cmpgt_epi32(_mm_set1_epi32(0x7f800000), magnitude);
    const __m128 low = _mm_set1_ps(-1e6f);
    const __m128 high = _mm_set1_ps(1e6f);
    __m128 limited = select_4(_mm_cmplt_ps(scaled, low), low, scaled);
    limited = select_4(_mm_cmpgt_ps(scaled, high), high, limited);
    _mm_store_ps(l.out + h, _mm_and_ps(limited, _mm_castsi128_ps(finite)));
  }
}

// step_wavetable_lanes_avx512 four lanes a vector. Every lane inside (a
// held note's usual sample), the rows are read straight from the tables
// at each lane's offset, without the table of row pointers.
void step_wavetable_lanes_sse2(WavetableLanes& l) {
  alignas(64) std::int32_t index[kWavetableLanes];
  alignas(64) float t[kWavetableLanes];
  alignas(64) float weight[kWavetableLanes];
  if (place_reader_lanes_4(l, index, t, weight)) [[likely]] {
    read_reader_rows_4(l, t, weight, [&l, &index](std::size_t v, std::size_t k) {
      return l.tables[v][k] + (static_cast<std::ptrdiff_t>(index[v]) - 1);
    });
    return;
  }
  alignas(16) float edge[kWavetableLanes][4][4];
  const float* row[4][kWavetableLanes];
  find_reader_rows(l, index, edge, row);
  read_reader_rows_4(l, t, weight, [&row](std::size_t v, std::size_t k) { return row[k][v]; });
}

// The same with the AVX level's three-operand forms; GCC vectorises the
// placement loop there itself.
__attribute__((target("avx"))) void step_wavetable_lanes_avx(WavetableLanes& l) {
  alignas(64) std::int32_t index[kWavetableLanes];
  alignas(64) float t[kWavetableLanes];
  alignas(64) float weight[kWavetableLanes];
  place_reader_lanes(l, index, t, weight);
  alignas(16) float edge[kWavetableLanes][4][4];
  const float* row[4][kWavetableLanes];
  find_reader_rows(l, index, edge, row);
  read_reader_rows_4(l, t, weight, [&row](std::size_t v, std::size_t k) { return row[k][v]; });
}

#endif

}  // namespace

bool wavetable_lanes_at(std::uint8_t level) {
#if defined(__x86_64__)
  (void)level;
  return true;
#else
  (void)level;
  return false;
#endif
}

void step_wavetable_lanes(WavetableLanes& l, std::uint8_t level) {
#if defined(__x86_64__)
  if (level >= 3) {
    step_wavetable_lanes_avx512(l);
  } else if (level == 2) {
    step_wavetable_lanes_avx2(l);
  } else if (level == 1) {
    step_wavetable_lanes_avx(l);
  } else {
    step_wavetable_lanes_sse2(l);
  }
#else
  (void)l;
  (void)level;
  base::panic("wavetable lanes need AVX2");
#endif
}

float read_wavetable_bank(WavetableReadPlan& plan, std::span<const WavetableLevel> levels, double phase,
                          float position, const WavetableLevelChoice& choice) {
  WavetablePoint point;
  locate_wavetable_point(point, plan, levels, phase, position, choice);
  return read_point_body(point);
}

float read_wavetable_bank(std::span<const WavetableLevel> levels, double phase, float position, float frequency,
                          float sample_rate) {
  if (!std::isfinite(phase) || !std::isfinite(sample_rate) || !(sample_rate > 0.0f) || levels.empty()) return 0.0f;
  return read_wavetable_bank(levels, phase, position, choose_wavetable_level(levels, frequency, sample_rate));
}

std::uint64_t measure_wavetable_bytes(std::span<const WavetableBank* const> banks) {
  std::uint64_t samples = 0;
  for (const WavetableBank* bank : banks) {
    for (const WavetableLevel& level : bank->levels) {
      for (const std::vector<float>& table : level.tables) samples += table.size();
    }
  }
  return 4 * samples;
}

std::uint64_t measure_spectrum_bytes(std::span<const PreparedSpectrum* const> spectra) {
  std::uint64_t bytes = 0;
  for (const PreparedSpectrum* spectrum : spectra) {
    const std::uint64_t partials = spectrum->frames.empty() ? 0 : spectrum->frames.front().size();
    bytes += static_cast<std::uint64_t>(spectrum->frames.size()) * partials * 48;
  }
  return bytes;
}

std::uint64_t measure_sample_bytes(std::span<const PreparedSample* const> samples) {
  std::uint64_t frames = 0;
  for (const PreparedSample* sample : samples) {
    frames += sample->source->frames();
    for (const PreparedLevel& level : sample->levels) frames += level.left.size();
  }
  return 8 * frames;
}

}  // namespace velloran::synth
