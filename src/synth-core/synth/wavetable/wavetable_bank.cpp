#include "synth-core/synth/wavetable/wavetable_bank.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <optional>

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
  plan.level_table_bytes = 32 * plan.levels;
  plan.frame_count = frames;
  plan.frame_table_bytes = 16 * frames;
  plan.frame_length = n;
  plan.frame_bytes = 4 * n;
  // (4N + 16) * F * levels + 32 * levels, and levels * (F + 1) + 1.
  std::uint64_t per_level = 0;
  std::uint64_t bytes = 0;
  std::uint64_t allocations = 0;
  if (!checked_mul(4 * static_cast<std::uint64_t>(n) + 16, frames, per_level) ||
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

}  // namespace velloran::synth
