#include "rhythm-core/feel/seeded_noise.hpp"

#include <bit>

#include "base/result.hpp"

namespace velloran::rhythm {
namespace {

constexpr std::uint64_t kGoldenGamma = 0x9E3779B97F4A7C15ULL;

// Top 53 bits scaled by 2^-53: every value is exact in a double.
double unit_interval(std::uint64_t bits) { return static_cast<double>(bits >> 11) * 0x1.0p-53; }

}  // namespace

std::uint64_t splitmix64_finalize(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ULL;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBULL;
  x ^= x >> 31;
  return x;
}

double seeded_uniform(std::uint64_t seed, std::uint64_t key, std::uint32_t tag) {
  // A 32-bit tag rotated left by 23 in 64 bits loses no bit, so rotating and
  // shifting give the same draw.
  const std::uint64_t base = seed ^ (key * kGoldenGamma);
  return unit_interval(splitmix64_finalize(base ^ std::rotl(std::uint64_t{tag}, 23)));
}

std::size_t seeded_index(std::uint64_t seed, std::uint64_t key, std::uint32_t tag, std::size_t count) {
  if (count == 0) base::panic("index draw over no choices");
  const double u = seeded_uniform(seed, key, tag);
  const auto index = static_cast<std::size_t>(u * static_cast<double>(count));
  // u < 1, but u * count can round up to count for huge counts.
  return index < count ? index : count - 1;
}

double seeded_noise(std::uint64_t seed, std::uint64_t index, std::uint32_t tag) {
  return seeded_uniform(seed, index, tag) + seeded_uniform(seed, index, tag ^ kTagDraw) - 1.0;
}

}  // namespace velloran::rhythm
