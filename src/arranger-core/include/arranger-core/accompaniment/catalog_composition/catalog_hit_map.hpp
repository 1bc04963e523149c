#pragma once

// The hits of a catalog drum score before they become drum events: one hit
// per tick and voice, in (tick, voice) order, each a packed 32-bit word.

#include <compare>
#include <cstdint>
#include <map>

namespace velloran::arranger {

inline constexpr std::size_t kMaxCatalogDrumHits = 262144;

struct CatalogHitKey {
  std::uint64_t tick = 0;
  std::uint8_t voice = 0;

  friend auto operator<=>(const CatalogHitKey&, const CatalogHitKey&) = default;
};

// Voice in bits 24..31, articulation in bits 16..23, the pickup flag in
// bit 8, the accent flag in bit 0.
using CatalogHitWord = std::uint32_t;

using CatalogHitMap = std::map<CatalogHitKey, CatalogHitWord>;

constexpr CatalogHitWord catalog_hit_word(std::uint8_t voice, std::uint8_t articulation, bool pickup,
                                          bool accent) {
  return (CatalogHitWord{voice} << 24) | (CatalogHitWord{articulation} << 16) |
         (pickup ? CatalogHitWord{1} << 8 : 0) | (accent ? 1u : 0u);
}

constexpr std::uint8_t catalog_hit_voice(CatalogHitWord word) {
  return static_cast<std::uint8_t>(word >> 24);
}
constexpr std::uint8_t catalog_hit_articulation(CatalogHitWord word) {
  return static_cast<std::uint8_t>(word >> 16);
}
constexpr bool catalog_hit_pickup(CatalogHitWord word) { return ((word >> 8) & 1) != 0; }
constexpr bool catalog_hit_accent(CatalogHitWord word) { return (word & 1) != 0; }

// Lays a hit at `tick` on the word's voice unless that key already holds
// one; true when it was laid.
inline bool insert_catalog_hit(CatalogHitMap& hits, std::uint64_t tick, CatalogHitWord word) {
  return hits.try_emplace(CatalogHitKey{tick, catalog_hit_voice(word)}, word).second;
}

}  // namespace velloran::arranger
