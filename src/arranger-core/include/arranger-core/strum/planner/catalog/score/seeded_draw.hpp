#pragma once

// The catalog guitar's seeded draw: every random choice of the strokes,
// figures, pattern cells and touch hashes a purpose key (the options' seed
// XOR a fixed constant) with a position index.

#include <cstdint>

#include "rhythm-core/feel/seeded_noise.hpp"

namespace velloran::arranger {

inline constexpr std::uint64_t kCatalogDrawIndexStep = 0x9e3779b97f4a7c15ULL;

// A uniform value in [0, 1) with 53 random bits.
inline double catalog_uniform(std::uint64_t key, std::uint64_t index) {
  const std::uint64_t mixed = rhythm::splitmix64_finalize(key ^ (index * kCatalogDrawIndexStep));
  return static_cast<double>(mixed >> 11) * 0x1.0p-53;
}

}  // namespace velloran::arranger
