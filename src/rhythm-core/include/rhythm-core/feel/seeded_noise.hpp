#pragma once

// Seeded draws behind every random choice of the arranger. A draw hashes a
// seed, a key (an event index or a tick) and a purpose tag, so that the same
// inputs give the same value on every run and platform; nothing here keeps
// state.

#include <cstddef>
#include <cstdint>

namespace velloran::rhythm {

// Four ASCII letters read as a big-endian 32-bit number: "TIME" -> 0x54494D45.
constexpr std::uint32_t four_letter_tag(const char (&letters)[5]) {
  return (std::uint32_t{static_cast<unsigned char>(letters[0])} << 24) |
         (std::uint32_t{static_cast<unsigned char>(letters[1])} << 16) |
         (std::uint32_t{static_cast<unsigned char>(letters[2])} << 8) |
         std::uint32_t{static_cast<unsigned char>(letters[3])};
}

inline constexpr std::uint32_t kTagTime = four_letter_tag("TIME");
inline constexpr std::uint32_t kTagVelo = four_letter_tag("VELO");
inline constexpr std::uint32_t kTagDraw = four_letter_tag("DRAW");
inline constexpr std::uint32_t kTagFill = four_letter_tag("FILL");

// The SplitMix64 output finaliser (the mixing step without the state
// increment).
std::uint64_t splitmix64_finalize(std::uint64_t x);

// A uniform value in [0, 1) with 53 random bits, from seed, key and tag.
double seeded_uniform(std::uint64_t seed, std::uint64_t key, std::uint32_t tag);

// floor(u * count) of seeded_uniform: an index below `count`. A count of 0
// is a caller fault and stops the program.
std::size_t seeded_index(std::uint64_t seed, std::uint64_t key, std::uint32_t tag, std::size_t count);

// The sum of two independent uniform draws minus one: a triangular value in
// (-1, 1) centred on 0.
double seeded_noise(std::uint64_t seed, std::uint64_t index, std::uint32_t tag);

}  // namespace velloran::rhythm
