#include "synth-core/synth/sample/grain/grain_cloud.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>

#include <immintrin.h>

#include "base/saturating.hpp"
#include "dsp-core/memory/unset_array.hpp"
#include "synth-core/synth/sample/sample_read.hpp"

namespace velloran::synth {
namespace {

double sanitize_cloud_rate(float sample_rate) {
  if (!std::isfinite(sample_rate)) return 48000.0;
  return std::clamp(static_cast<double>(sample_rate), 8000.0, 1536000.0);
}

std::uint32_t mix_seed(std::uint32_t a, std::uint32_t b) {
  const std::uint32_t x = a ^ b;
  return x == 0 ? 1u : x;
}

bool controls_differ(const GrainControls& a, const GrainControls& b) {
  // The sixteen floats lead the record; they are compared four to a
  // register (a NaN never compares equal, so it always differs).
  static_assert(offsetof(GrainControls, window_skew) == 15 * sizeof(float));
  const auto* x = reinterpret_cast<const float*>(&a);
  const auto* y = reinterpret_cast<const float*>(&b);
  __m128 differ = _mm_cmpneq_ps(_mm_loadu_ps(x), _mm_loadu_ps(y));
  for (std::size_t i = 4; i < 16; i += 4) {
    differ = _mm_or_ps(differ, _mm_cmpneq_ps(_mm_loadu_ps(x + i), _mm_loadu_ps(y + i)));
  }
  return _mm_movemask_ps(differ) != 0 || a.seed != b.seed || a.restart_on_trigger != b.restart_on_trigger || a.freeze != b.freeze ||
         a.window_shape != b.window_shape || a.boundary_mode != b.boundary_mode;
}

// Floating remainder by 1 made non-negative.
double wrap_unit(double x) {
  double r = std::fmod(x, 1.0);
  if (r < 0.0) r += 1.0;
  return r;
}

// wrap_unit for the scan's sums, most of them in [-1, 2): there fmod(x, 1)
// is x - 1 for x >= 1 (exact, Sterbenz) and x itself for |x| < 1.
// Inlined: called twice per sample, its call cost as much as its tests.
[[gnu::always_inline]] inline double wrap_unit_near(double x) {
  if (x >= 0.0 && x < 1.0) return x;
  if (x >= 1.0 && x < 2.0) return x - 1.0;
  if (x < 0.0 && x > -1.0) return x + 1.0;
  return wrap_unit(x);
}

// The per-sample steps that follow from the controls alone.
void keep_control_steps(GrainCloud& cloud) {
  cloud.launch_step = static_cast<double>(cloud.controls.density) / cloud.sample_rate;
  cloud.scan_step = static_cast<double>(cloud.controls.scan_rate) / cloud.sample_rate;
}

struct Xorshift {
  std::uint32_t x;
  double next_unit() {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return static_cast<double>(x) * 0x1p-32;
  }
};

void kahan_add(double& sum, double& compensation, double value) {
  const double y = value - compensation;
  const double t = sum + y;
  compensation = (t - sum) - y;
  sum = t;
}

struct Launch {
  bool refused = false;
  double timing = 1.0;
};

Launch launch_grain(GrainCloud& cloud) {
  const GrainControls& c = cloud.controls;
  Xorshift rng{cloud.random_state};
  auto signed_draw = [&rng] { return 2.0 * rng.next_unit() - 1.0; };
  const double timing = 1.0 + signed_draw() * 0.75 * static_cast<double>(c.timing_spread);
  const double duration_ms = std::clamp(
      (1.0 + signed_draw() * 0.75 * static_cast<double>(c.size_spread)) * static_cast<double>(c.grain_size_ms), 1.0,
      2000.0);
  const double birth = std::clamp(cloud.position + signed_draw() * static_cast<double>(c.position_spread), 0.0, 1.0);
  const double pitch = std::exp2(signed_draw() * static_cast<double>(c.pitch_spread_cents) / 1200.0);
  const bool reversed = rng.next_unit() < static_cast<double>(c.reverse_chance);
  const double pan = std::clamp(static_cast<double>(c.pan) + signed_draw() * static_cast<double>(c.pan_spread), -1.0, 1.0);
  const double gain_draw = signed_draw();
  cloud.random_state = rng.x;

  // The first idle slot.
  const std::size_t free = static_cast<std::size_t>(std::countr_one(cloud.sounding));
  if (free >= cloud.grains.size()) {
    cloud.counters.refused = base::saturating_add(cloud.counters.refused, 1);
    return {true, timing};
  }
  const std::uint64_t frames = cloud.sample->source->frames();
  const auto region = resolve_sample_region(frames, c.region_start, c.region_end);
  if (!region) base::panic("prepared sample has frames");
  const double start = static_cast<double>(region->start);
  const double span = static_cast<double>(region->end - region->start - 1);
  GrainRecord& g = cloud.grains[free];
  switch (c.boundary_mode) {
    case 0:
      g.boundary = GrainBoundary::Clamp;
      g.limit = static_cast<double>(region->end - 1);
      g.reflect_period = 0.0;
      break;
    case 1:
      g.boundary = GrainBoundary::Wrap;
      g.limit = static_cast<double>(region->end - region->start);
      g.reflect_period = 0.0;
      break;
    default:
      g.boundary = GrainBoundary::Reflect;
      g.limit = span;
      g.reflect_period = 2.0 * span;
      break;
  }
  g.region_start = start;
  const double fraction = std::isfinite(birth) ? birth : 0.0;
  g.position = fraction * span + start;
  g.offset = g.position - start;
  const double length = std::ceil(duration_ms * cloud.sample_rate / 1000.0);
  const std::uint64_t n = std::max<std::uint64_t>(static_cast<std::uint64_t>(length), 2);
  const GrainWindowSpec spec = make_grain_window_spec(n, c.window_width, c.window_skew, c.window_shape);
  const double spacing = cloud.sample_rate * timing / static_cast<double>(c.density);
  g.window = claim_grain_window(cloud.window_memo, spec, n, spacing);
  g.elapsed = 0;
  g.step = reversed ? -pitch : pitch;
  g.gain = std::pow(10.0, static_cast<double>(c.gain_spread_db) * gain_draw / 20.0);
  g.left_gain = std::sqrt(1.0 - pan);
  g.right_gain = std::sqrt(1.0 + pan);
  g.active = true;
  cloud.sounding |= std::uint64_t{1} << free;
  g.plan_epoch = 0;
  cloud.counters.launched = base::saturating_add(cloud.counters.launched, 1);
  cloud.counters.active += 1;
  return {false, timing};
}

void advance_grain(GrainRecord& g, double step) {
  switch (g.boundary) {
    case GrainBoundary::Clamp:
      g.position = std::min(g.limit, std::max(g.region_start, g.position + step));
      break;
    case GrainBoundary::Wrap: {
      double x = g.position + step - g.region_start;
      if (x < 0.0 || x >= g.limit) {
        x = std::fmod(x, g.limit);
        if (x < 0.0) x += std::fabs(g.limit);
      }
      g.position = g.region_start + x;
      break;
    }
    case GrainBoundary::Reflect:
      if (g.limit != 0.0) {
        double phase = g.offset + step;
        if (phase < 0.0 || phase >= g.reflect_period) {
          phase = std::fmod(phase, g.reflect_period);
          if (phase < 0.0) phase += std::fabs(g.reflect_period);
        }
        g.offset = phase;
        g.position = g.region_start + (phase <= g.limit ? phase : g.reflect_period - phase);
      } else {
        g.position = g.region_start;
      }
      break;
  }
}

// A grain's step after its share of this sample is taken. Inlined: called
// out of line from the share sums, it cost more than the step itself.
[[gnu::always_inline]] inline void finish_grain(GrainCloud& cloud, std::size_t slot, double speed) {
  GrainRecord& g = cloud.grains[slot];
  advance_grain(g, g.step * speed);
  g.elapsed += 1;
  if (g.elapsed >= g.window.spec.length) {
    g.active = false;
    cloud.sounding &= ~(std::uint64_t{1} << slot);
    cloud.counters.active -= 1;
    cloud.counters.finished = base::saturating_add(cloud.counters.finished, 1);
  }
}

// The grains' kept read plans stay current while the speed keeps its bits.
void follow_speed(GrainCloud& cloud, double speed) {
  const auto bits = std::bit_cast<std::uint64_t>(speed);
  if (bits == cloud.plan_speed_bits) return;
  cloud.plan_speed_bits = bits;
  if (++cloud.plan_epoch == 0) {
    for (GrainRecord& g : cloud.grains) g.plan_epoch = 0;
    cloud.plan_epoch = 1;
  }
}

}  // namespace

GrainWindowMemoLayout grain_window_memo_layout(const GrainBankLayout& bank) {
  return {bank.slot_count, bank.entry_count, static_cast<std::uint64_t>(bank.index_mask)};
}

std::vector<GrainRecord> build_idle_grain_slots(const GrainBankLayout& bank) {
  if (bank.grain_count < 1 || bank.grain_count > 64) base::panic("consumed grain storage layout");
  return std::vector<GrainRecord>(bank.grain_count);
}

GrainCloud build_grain_cloud(std::shared_ptr<const PreparedSample> sample, const GrainBankLayout& bank,
                             std::vector<GrainRecord> slots, std::uint32_t base_seed, PreparedWindowSelector selector,
                             std::shared_ptr<const PreparedGrainWindow> window, float sample_rate) {
  if (bank.grain_count < 1 || bank.grain_count > 64 || slots.size() != bank.grain_count) {
    base::panic("consumed grain storage layout");
  }
  if (sample == nullptr || sample->source == nullptr || sample->source->frames() == 0) {
    base::panic("prepared sample has frames");
  }
  if (window == nullptr) selector = PreparedWindowSelector::None;
  GrainCloud cloud;
  cloud.window_memo = new_grain_window_memo(grain_window_memo_layout(bank), selector, std::move(window));
  cloud.near_hann_lanes = select_near_hann_lanes(dsp::effective_cpu_features());
  cloud.sample_rate = sanitize_cloud_rate(sample_rate);
  cloud.rate_ratio = static_cast<double>(sample->source->sample_rate) / cloud.sample_rate;
  cloud.sample = std::move(sample);
  cloud.grains = std::move(slots);
  std::fill(cloud.grains.begin(), cloud.grains.end(), GrainRecord{});
  // Default raw controls need no sanitising.
  cloud.controls.restart_on_trigger = 1;
  keep_control_steps(cloud);
  cloud.base_seed = base_seed;
  cloud.random_state = base_seed == 0 ? 1u : base_seed;
  return cloud;
}

base::Result<SampleRegion, std::string_view> resolve_sample_region(std::uint64_t frames, float start, float end) {
  if (frames == 0) return base::unexpected(std::string_view("sample region requires source frames"));
  const double n = static_cast<double>(frames);
  const double s = std::isfinite(start) ? std::clamp(static_cast<double>(start), 0.0, 1.0) : 0.0;
  const double e = std::isfinite(end) ? std::clamp(static_cast<double>(end), 0.0, 1.0) : 1.0;
  const std::uint64_t first = std::min(static_cast<std::uint64_t>(std::floor(s * n)), frames - 1);
  const std::uint64_t last = static_cast<std::uint64_t>(std::floor(e * n));
  return SampleRegion{first, last > first ? std::min(last, frames) : first + 1};
}

namespace {

// The shares of n grains in slot order, as today's sum takes them:
// left += read.left * (w * gain) * left_gain, from 0.0.
struct GrainShares {
  double left = 0.0;
  double right = 0.0;
  double left_magnitude = 0.0;
  double right_magnitude = 0.0;
};

// Each grain's left and right share in the two lanes of one register, the
// same products in the same order as the scalar form above.
template <bool kMagnitudes>
GrainShares add_grain_shares(const dsp::SincPair* reads, const double* windows, const double* gains,
                             const double* pan_gains, std::size_t n) {
  static_assert(sizeof(dsp::SincPair) == 2 * sizeof(float));
  __m128d sum = _mm_setzero_pd();
  __m128d magnitude = _mm_setzero_pd();
  const __m128d sign = _mm_set1_pd(-0.0);
  for (std::size_t j = 0; j < n; ++j) {
    const __m128d read = _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(reads + j))));
    const __m128d share = _mm_mul_pd(_mm_mul_pd(read, _mm_set1_pd(windows[j] * gains[j])), _mm_loadu_pd(pan_gains + 2 * j));
    sum = _mm_add_pd(sum, share);
    if constexpr (kMagnitudes) magnitude = _mm_add_pd(magnitude, _mm_andnot_pd(sign, share));
  }
  alignas(16) double sums[2];
  alignas(16) double magnitudes[2];
  _mm_store_pd(sums, sum);
  _mm_store_pd(magnitudes, magnitude);
  return {sums[0], sums[1], magnitudes[0], magnitudes[1]};
}

}  // namespace

bool grain_sum_rounds_alike(double sum, double magnitude, float& rounded) {
  const double margin = magnitude * kGrainSumMargin;
  const double below = sum - margin;
  const double above = sum + margin;
  if (!(magnitude >= 0x1p-900) || !std::isfinite(above) || !std::isfinite(below)) return false;
  if (!(below > 0.0 || above < 0.0)) return false;
  if (std::bit_cast<std::uint32_t>(static_cast<float>(below)) !=
      std::bit_cast<std::uint32_t>(static_cast<float>(above))) {
    return false;
  }
  rounded = static_cast<float>(sum);
  return true;
}

namespace {

// The shares of the gathered grains added in slot order, each grain then
// advanced. `memoise` is decided before the grains finish.
//
// Hann samples that no cache holds are summed first with near_hann_sine
// in place of std::sin; that sum is taken only where every value within
// its margin rounds to one float, the float today's exact sum gives:
// - today's sine and the near one lie within 2^-52 and 2^-46 of sin(x)
//   relative, so their squares (one rounding each) within 2^-44.9 of each
//   other; each share's exact product P moves by as much relative;
// - each share is three roundings from P (gamma_3), and the sum from 0.0
//   of n <= 64 shares adds gamma_n times the magnitudes: both sums lie
//   within gamma_67 < 2^-46.9 of the magnitudes from their exact sums;
// - so today's sum is within 2^-44 of the magnitudes from the near one,
//   and the margin 2^-40 of the computed magnitudes covers that, the
//   roundings of the magnitudes and of sum +- margin (each at most 2^-52
//   of the magnitudes) with room to spare. Rounding is monotone, so when
//   both ends round to one float (and the interval keeps one sign, the
//   magnitudes far from underflow) so does today's sum.
// Elsewhere the exact values are taken and summed as today.
//
// The window lookups, the near sines and the sums are split so that the
// window positions and near sines of every cloud stepped together are
// taken in one pass of vector lanes (NearHannLanes); each cloud's sum sees
// the values its own lookups gave.
struct GrainWindows {
  double* values;          // per gathered grain
  double* indices;         // per deferred Hann sample: its index in the window,
  double* spans;           // the window's length - 1
  double* skews;           // and skew, for its argument
  double* arguments;       // grain_window_position * pi
  double* near;            // near_hann_sine(argument) squared
  std::uint8_t* deferred;  // the gathered grain of each
};

// The sounding grains of one cloud as reads, in slot order: each placed
// in the set at its position with its kept read plan, and the gains its
// share takes (pan gains as left, right pairs).
struct GrainReads {
  PlacedGrainReads* set;
  double* gains;
  double* pan_gains;
};

// One cloud's entries of the arrays of all clouds stepped together: its
// reads from `first`, its deferred samples from `first_deferred`.
GrainReads reads_from(const GrainReads& all, std::size_t first) {
  return {all.set, all.gains + first, all.pan_gains + 2 * first};
}
GrainWindows windows_from(const GrainWindows& all, std::size_t first, std::size_t first_deferred) {
  return {all.values + first,          all.indices + first_deferred,   all.spans + first_deferred,
          all.skews + first_deferred,  all.arguments + first_deferred, all.near + first_deferred,
          all.deferred + first_deferred};
}

struct GatheredGrains {
  std::size_t reads = 0;
  std::size_t deferred = 0;
};

// The gathered grains' reads, gains and windows in one pass, each grain
// then finished: its record is visited once, while it is still in the
// first-level cache (before the reads' rows push it out). The memo sees
// its look-ups in slot order, and the reads, shares and window lanes take
// only what was gathered, so finishing first changes none of them.
// Its grains take the entries from `first` of the read arrays and from
// `first_deferred` of the deferred samples' arrays: the arrays of all clouds
// stepped together are described once.
GatheredGrains gather_grains(GrainCloud& cloud, double speed, bool memoise, const GrainReads& all_reads,
                             const GrainWindows& all_windows, std::size_t first, std::size_t first_deferred) {
  if (cloud.counters.active == 0) return {};
  const GrainReads r = reads_from(all_reads, first);
  const GrainWindows w = windows_from(all_windows, first, first_deferred);
  follow_speed(cloud, speed);
  std::size_t n = 0;
  std::size_t d = 0;
  for (std::uint64_t bits = cloud.sounding; bits != 0; bits &= bits - 1) {
    const auto i = static_cast<std::size_t>(std::countr_zero(bits));
    GrainRecord& g = cloud.grains[i];
    if (g.plan_epoch != cloud.plan_epoch) {
      g.read_plan = plan_sample_read(*cloud.sample, std::fabs(g.step * speed));
      g.plan_epoch = cloud.plan_epoch;
    }
    place_grain_read(*cloud.sample, *r.set, g.position, g.read_plan);
    const GrainWindowLookup l = look_up_grain_window(cloud.window_memo, g.window, g.elapsed, memoise);
    w.values[n] = l.value;
    if (l.deferred) {
      // Converted as signed integers: below AVX-512 an unsigned
      // conversion costs a sign test and a second path. Both stay far
      // below 2^63 (a window spans at most 2000 ms at the highest rate),
      // so they convert alike.
      w.indices[d] = static_cast<double>(static_cast<std::int64_t>(g.elapsed));
      w.spans[d] = static_cast<double>(static_cast<std::int64_t>(g.window.spec.length - 1));
      w.skews[d] = g.window.spec.skew;
      w.deferred[d] = static_cast<std::uint8_t>(n);
      ++d;
    }
    r.gains[n] = g.gain;
    r.pan_gains[2 * n] = g.left_gain;
    r.pan_gains[2 * n + 1] = g.right_gain;
    finish_grain(cloud, i, speed);
    ++n;
  }
  return {n, d};
}

// The mix of n gathered (and already finished) grains, placed in the
// arrays as gather_grains placed them.
dsp::SincPair mix_grain_reads(const dsp::SincPair* all_reads, const GrainReads& all, std::size_t first,
                              std::size_t n, std::size_t d, const GrainWindows& all_windows,
                              std::size_t first_deferred) {
  const dsp::SincPair* reads = all_reads + first;
  const GrainReads r = reads_from(all, first);
  const GrainWindows w = windows_from(all_windows, first, first_deferred);
  if (d == 0) {
    const GrainShares s = add_grain_shares<false>(reads, w.values, r.gains, r.pan_gains, n);
    return {static_cast<float>(s.left), static_cast<float>(s.right)};
  }
  // Deferred grains are gathered in slot order: where every grain is one,
  // the k-th is the k-th grain and the near squares are the windows as
  // they stand.
  const bool all_deferred = d == n;
  if (!all_deferred) {
    for (std::size_t k = 0; k < d; ++k) w.values[w.deferred[k]] = w.near[k];
  }
  const GrainShares near =
      add_grain_shares<true>(reads, all_deferred ? w.near : w.values, r.gains, r.pan_gains, n);
  dsp::SincPair mix;
  if (grain_sum_rounds_alike(near.left, near.left_magnitude, mix.left) &&
      grain_sum_rounds_alike(near.right, near.right_magnitude, mix.right)) {
    return mix;
  }
  for (std::size_t k = 0; k < d; ++k) w.values[w.deferred[k]] = hann_window_of(w.arguments[k]);
  const GrainShares s = add_grain_shares<false>(reads, w.values, r.gains, r.pan_gains, n);
  return {static_cast<float>(s.left), static_cast<float>(s.right)};
}

// The value memo pays only once several grains sound, and only where their
// windows repeat: a size spread draws each grain's length anew, so its
// grains seldom share a window, and a value kept would cost a full window
// evaluation where the near sine would do. Either way every window sample
// is grain_window_value's, so the choice changes no output.
bool memo_pays(const GrainCloud& cloud) {
  return cloud.counters.active >= 4 && cloud.controls.size_spread == 0.0f;
}

// Everything of a sample before the grains sound: controls, trigger,
// launch and scan. Returns the grains' common step.
double begin_grain_cloud_sample(GrainCloud& cloud, const GrainControls& raw, bool gate, bool launch, double speed,
                                bool& refused) {
  if (controls_differ(raw, cloud.controls)) {
    cloud.controls = sanitize_grain_controls(raw);
    keep_control_steps(cloud);
  }
  const GrainControls& c = cloud.controls;
  if (c.seed != cloud.last_seed) {
    cloud.last_seed = c.seed;
    cloud.random_state = mix_seed(cloud.base_seed, c.seed);
  }
  const bool trigger = cloud.pending_trigger || (gate && !cloud.last_gate);
  cloud.pending_trigger = false;
  cloud.last_gate = gate;
  const bool previous_launch = cloud.last_launch;
  cloud.last_launch = launch;

  if (trigger && c.restart_on_trigger) {
    cloud.counters.cut = base::saturating_add(cloud.counters.cut, cloud.counters.active);
    for (GrainRecord& g : cloud.grains) g.active = false;
    cloud.sounding = 0;
    cloud.counters.active = 0;
    cloud.scan_phase = 0.0;
    cloud.random_state = mix_seed(cloud.base_seed, cloud.last_seed);
    cloud.launch_sum = 0.0;
    cloud.launch_compensation = 0.0;
    cloud.launch_threshold = 1.0;
    cloud.position = static_cast<double>(c.scan_position);
    cloud.position_valid = true;
  } else if (!(c.freeze && cloud.position_valid)) {
    const double scan = static_cast<double>(c.scan_position);
    cloud.position = cloud.scan_phase == 0.0 ? scan : wrap_unit_near(scan + cloud.scan_phase);
    cloud.position_valid = true;
  }

  bool now = false;
  bool immediate = false;
  if (launch && !previous_launch) {
    now = immediate = true;
  } else if (trigger && c.density > 0.0f) {
    now = immediate = true;
  } else if (gate) {
    kahan_add(cloud.launch_sum, cloud.launch_compensation, cloud.launch_step);
    if (cloud.launch_sum >= cloud.launch_threshold) {
      kahan_add(cloud.launch_sum, cloud.launch_compensation, -cloud.launch_threshold);
      now = true;
    }
  }
  refused = false;
  if (now) {
    if (immediate) {
      cloud.launch_sum = 0.0;
      cloud.launch_compensation = 0.0;
    }
    const Launch l = launch_grain(cloud);
    cloud.launch_threshold = l.timing;
    refused = l.refused;
  }

  if (!c.freeze) cloud.scan_phase = wrap_unit_near(cloud.scan_phase + cloud.scan_step);

  return std::isfinite(speed) ? std::clamp(speed, -1e6, 1e6) * cloud.rate_ratio : 0.0;
}

}  // namespace

dsp::SincPair render_grains(GrainCloud& cloud, double speed) {
  const bool memoise = memo_pays(cloud);
  // A read depends only on its own grain's position and rate, and a batch
  // lane gives what a single read gives; so the sounding grains are read
  // together whatever slots they hold, and their shares are then added in
  // slot order.
  PlacedGrainReads set;
  std::array<double, kMostCloudGrains> gains;
  std::array<double, 2 * kMostCloudGrains> pan_gains;
  std::array<double, kMostCloudGrains> values;
  std::array<double, kMostCloudGrains> indices;
  std::array<double, kMostCloudGrains> spans;
  std::array<double, kMostCloudGrains> skews;
  std::array<double, kMostCloudGrains> arguments;
  std::array<double, kMostCloudGrains> near;
  std::array<std::uint8_t, kMostCloudGrains> deferred;
  const GrainWindows w{values.data(), indices.data(), spans.data(), skews.data(),
                       arguments.data(),  near.data(), deferred.data()};
  const GrainReads r{&set, gains.data(), pan_gains.data()};
  const auto [n, d] = gather_grains(cloud, speed, memoise, r, w, 0, 0);
  if (n == 0) return {};
  cloud.near_hann_lanes(indices.data(), spans.data(), skews.data(), d, arguments.data(), near.data());
  dsp::UnsetArray<dsp::SincPair, kMostCloudGrains> reads;
  read_placed_grain_set(*cloud.sample, set, reads.items);
  return mix_grain_reads(reads.items, r, 0, n, d, w, 0);
}

GrainCloudSample process_grain_cloud_sample(GrainCloud& cloud, const GrainControls& raw, bool gate, bool launch,
                                            double speed) {
  bool refused = false;
  const double step = begin_grain_cloud_sample(cloud, raw, gate, launch, speed, refused);
  const dsp::SincPair mix = render_grains(cloud, step);
  return {cloud.counters.active, cloud.position, mix.left, mix.right, refused};
}

void process_grain_cloud_samples(std::span<GrainCloudStep> steps) {
  // Reads of several clouds go through shared batches while they read one
  // prepared sample; a cloud whose grains might not fit, or that reads
  // another sample, first has the gathered reads done and their clouds
  // finished. Each cloud's state is its own, so the order in which clouds
  // finish changes nothing.
  constexpr std::size_t kHeld = kMostGrainSetReads;
  static_assert(kHeld >= 2 * kMostCloudGrains);
  PlacedGrainReads set;
  std::array<double, kHeld> gains;
  std::array<double, 2 * kHeld> pan_gains;
  dsp::UnsetArray<dsp::SincPair, kHeld> reads;
  std::array<double, kHeld> values;
  std::array<double, kHeld> indices;
  std::array<double, kHeld> spans;
  std::array<double, kHeld> skews;
  std::array<double, kHeld> arguments;
  std::array<double, kHeld> near;
  std::array<std::uint8_t, kHeld> deferred;
  struct Held {
    std::size_t first;
    std::size_t count;
    std::size_t first_deferred;
    std::size_t deferred;
  };
  std::array<Held, kMostSteppedClouds> held;
  std::size_t held_steps = 0;
  std::size_t used = 0;
  std::size_t deferred_used = 0;
  std::size_t first_held = 0;
  const PreparedSample* sample = nullptr;
  const GrainReads all_reads{&set, gains.data(), pan_gains.data()};
  const GrainWindows all_windows{values.data(),    indices.data(), spans.data(),   skews.data(),
                                 arguments.data(), near.data(),    deferred.data()};
  auto flush = [&](std::size_t end) {
    if (deferred_used > 0) {
      steps[first_held].cloud->near_hann_lanes(indices.data(), spans.data(), skews.data(), deferred_used,
                                                arguments.data(), near.data());
    }
    if (used > 0) read_placed_grain_set(*sample, set, reads.items);
    for (std::size_t i = first_held; i < end; ++i) {
      const Held& h = held[i - first_held];
      GrainCloudStep& s = steps[i];
      const dsp::SincPair mix = h.count == 0 ? dsp::SincPair{}
                                             : mix_grain_reads(reads.items, all_reads, h.first, h.count,
                                                               h.deferred, all_windows, h.first_deferred);
      s.result = {s.cloud->counters.active, s.cloud->position, mix.left, mix.right, s.result.birth_refused};
    }
    held_steps = 0;
    used = 0;
    deferred_used = 0;
    first_held = end;
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    GrainCloudStep& s = steps[i];
    GrainCloud& cloud = *s.cloud;
    // A cloud sounds at most as many grains as it has slots: a bank as
    // large as the largest would flush twice as often, with a partial
    // batch of reads each time.
    if (held_steps == held.size() || used + cloud.grains.size() > kHeld ||
        (sample != nullptr && sample != cloud.sample.get())) {
      flush(i);
    }
    sample = cloud.sample.get();
    bool refused = false;
    const double step = begin_grain_cloud_sample(cloud, s.controls, s.gate, s.launch, s.speed, refused);
    s.result.birth_refused = refused;
    const bool memoise = memo_pays(cloud);
    Held& h = held[held_steps++];
    h = {used, 0, deferred_used, 0};
    const GatheredGrains g = gather_grains(cloud, step, memoise, all_reads, all_windows, h.first, h.first_deferred);
    h.count = g.reads;
    h.deferred = g.deferred;
    used += g.reads;
    deferred_used += h.deferred;
  }
  flush(steps.size());
}

GrainCapacityCheck grain_capacity_covers_density(std::size_t capacity, const GrainControls& raw, float sample_rate) {
  const GrainControls c = sanitize_grain_controls(raw);
  if (c.timing_spread != 0.0f || c.size_spread != 0.0f || !(c.density > 0.0f)) return {};
  const auto layout = plan_grain_bank_layout(capacity);
  if (!layout) base::panic("compiled grain capacity is valid");
  const double span = static_cast<double>(capacity) * sanitize_cloud_rate(sample_rate) / static_cast<double>(c.density);
  return {static_cast<double>(layout->entry_count) >= span, span};
}

void reset_grain_cloud(GrainCloud& cloud) {
  for (GrainRecord& g : cloud.grains) g.active = false;
  cloud.sounding = 0;
  cloud.launch_sum = 0.0;
  cloud.launch_compensation = 0.0;
  cloud.launch_threshold = 1.0;
  cloud.scan_phase = 0.0;
  cloud.position = 0.0;
  cloud.pending_trigger = false;
  cloud.last_gate = false;
  cloud.last_launch = false;
  cloud.position_valid = false;
  cloud.random_state = mix_seed(cloud.base_seed, cloud.last_seed);
  cloud.counters = {};
}

void copy_grain_cloud_checkpoint(GrainCloud& twin, const GrainCloud& s) {
  if (twin.grains.size() != s.grains.size()) base::panic("checkpoint grain cloud capacity");
  std::copy(s.grains.begin(), s.grains.end(), twin.grains.begin());
  copy_grain_window_memo(twin.window_memo, s.window_memo);
  twin.controls = s.controls;
  twin.sample_rate = s.sample_rate;
  twin.rate_ratio = s.rate_ratio;
  twin.launch_sum = s.launch_sum;
  twin.launch_compensation = s.launch_compensation;
  twin.launch_threshold = s.launch_threshold;
  twin.launch_step = s.launch_step;
  twin.scan_step = s.scan_step;
  twin.scan_phase = s.scan_phase;
  twin.position = s.position;
  twin.counters = s.counters;
  twin.sounding = s.sounding;
  // The kept read plans hold the source's levels: a twin over another
  // sample finds its own before it next reads.
  twin.plan_speed_bits = twin.sample == s.sample ? s.plan_speed_bits : ~std::uint64_t{0};
  twin.plan_epoch = s.plan_epoch;
  twin.base_seed = s.base_seed;
  twin.last_seed = s.last_seed;
  twin.random_state = s.random_state;
  twin.position_valid = s.position_valid;
  twin.pending_trigger = s.pending_trigger;
  twin.last_gate = s.last_gate;
  twin.last_launch = s.last_launch;
}

}  // namespace velloran::synth
