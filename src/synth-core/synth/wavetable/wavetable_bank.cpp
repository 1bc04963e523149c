#include "synth-core/synth/wavetable/wavetable_bank.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>

#include "base/result.hpp"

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

float catmull_rom_masked(const std::vector<float>& table, double g) {
  const std::size_t n = table.size();
  const std::size_t mask = n - 1;
  const double x = static_cast<double>(n) * g;
  const std::size_t i = saturating_index(std::floor(x));
  const float t = static_cast<float>(x - static_cast<double>(i));
  const float ym1 = table[(i - 1) & mask];
  const float y0 = table[i & mask];
  const float y1 = table[(i + 1) & mask];
  const float y2 = table[(i + 2) & mask];
  return y0 + 0.5f * t *
                  ((y1 - ym1) + t * ((2.0f * ym1 - 5.0f * y0 + 4.0f * y1 - y2) + t * (3.0f * (y0 - y1) + y2 - ym1)));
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
  const std::size_t count = frames.size();
  float p = std::isfinite(position) ? std::clamp(position, 0.0f, 1.0f) : 0.0f;
  const float s = p * static_cast<float>(count - 1);
  const std::size_t a = std::min(saturating_index(std::floor(static_cast<double>(s))), count - 1);
  const std::size_t b = std::min(a + 1, count - 1);
  double g = std::fmod(phase, 1.0);
  if (g < 0.0) g += 1.0;
  const float va = catmull_rom_masked(frames[a], g);
  const float vb = catmull_rom_masked(frames[b], g);
  return va + (vb - va) * (s - static_cast<float>(a));
}

float read_wavetable_bank(std::span<const WavetableLevel> levels, double phase, float position, float frequency,
                          float sample_rate) {
  if (!std::isfinite(phase) || !std::isfinite(sample_rate) || !(sample_rate > 0.0f) || levels.empty()) return 0.0f;
  const float f = std::isfinite(frequency) ? std::fabs(frequency) : 0.0f;
  const float limit = 0.45f * sample_rate;
  std::size_t k = levels.size() - 1;
  for (std::size_t i = 0; i < levels.size(); ++i) {
    if (limit >= static_cast<float>(levels[i].harmonics) * f) {
      k = i;
      break;
    }
  }
  const float y = read_wavetable_level(levels[k].tables, phase, position);
  if (k + 1 == levels.size()) return y;
  const float hi = limit / static_cast<float>(levels[k].harmonics);
  const float lo = k > 0 ? limit / static_cast<float>(levels[k - 1].harmonics) : hi * 0.5f;
  const float w = hi - lo > 0.0f ? std::clamp((f - lo) / (hi - lo), 0.0f, 1.0f) : 0.0f;
  if (w == 0.0f) return y;
  return y + (read_wavetable_level(levels[k + 1].tables, phase, position) - y) * w;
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
