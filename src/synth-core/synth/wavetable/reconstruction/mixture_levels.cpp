/*
 * Lays out one frequency band per level, each starting where the previous one ends.
 */
#include "synth-core/synth/wavetable/reconstruction/mixture_levels.hpp"

#include "base/result.hpp"

namespace velloran::synth {

std::vector<MixtureLevelEntry> plan_mixture_levels(std::size_t levels, std::span<const std::uint64_t> harmonics,
                                                   std::span<const std::vector<std::vector<float>>> tables,
                                                   double band_limit) {
  if (harmonics.size() < levels || tables.size() < levels) base::panic("mixture template holds every level");
  std::vector<MixtureLevelEntry> entries;
  entries.reserve(levels);
  for (std::size_t i = 0; i < levels; ++i) {
    // With band_limit 1024 and harmonics 8 and 4, level 0 spans 64 to 128 and level 1 spans 128 to
    // 256. Level 0 has no predecessor and starts at half its own top. Finite bands of positive
    // width need nonzero counts that fall from level to level.
    const double top = band_limit / static_cast<double>(harmonics[i]);
    const double start = i == 0 ? 0.5 * band_limit / static_cast<double>(harmonics[0])
                                : band_limit / static_cast<double>(harmonics[i - 1]);
    entries.push_back({harmonics[i], start, top - start, tables[i]});
  }
  return entries;
}

}  // namespace velloran::synth
