#pragma once

// Checks and storage plans of a patch's wavetable banks. The band-limited
// levels themselves are built from the plan with the prepared FFT.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "synth-core/synth/modular/patch/asset_banks.hpp"

namespace velloran::synth {

inline constexpr std::size_t kMaxWavetableFrames = 32;
inline constexpr std::size_t kMaxWavetableSourceSamples = 65536;

// Checks every wavetable of a patch and returns them ordered by identity
// (pointers into `specs`), or the text of the first failure.
base::Result<std::vector<const WavetableSpec*>, std::string> validate_wavetable_frames(
    std::span<const WavetableSpec> specs);

struct WavetableBankPlan {
  const WavetableSpec* spec = nullptr;
  std::size_t levels = 0;  // log2(N) - 1 mip levels
  std::size_t level_table_bytes = 0;
  std::size_t frame_count = 0;
  std::size_t frame_table_bytes = 0;
  std::size_t frame_length = 0;  // N
  std::size_t frame_bytes = 0;
  std::uint64_t payload_bytes = 0;
  std::uint64_t allocations = 0;
};

enum class WavetablePlanError : std::uint8_t { InvalidShape, SizeOverflow };

// The storage a bank's prepared levels need; the spec must outlive the plan.
base::Result<WavetableBankPlan, WavetablePlanError> plan_wavetable_bank(const WavetableSpec& spec);

// Harmonic limit of each level: N/2 - 1, then halved, never below 1.
std::vector<std::uint64_t> wavetable_level_harmonics(std::size_t frame_length, std::size_t levels);

}  // namespace velloran::synth
