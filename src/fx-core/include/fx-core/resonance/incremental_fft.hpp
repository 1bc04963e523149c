#pragma once

// The prepared radix-2 forward FFT done in slices of bounded work, so an
// analysis can spread one transform over many audio frames: each call does
// at most `budget` bit-reversal swaps or butterflies and remembers where it
// stopped.

#include <cstdint>
#include <span>

#include "fft-core/prepared_fft.hpp"

namespace velloran::fx {

struct FftCursor {
  std::uint64_t swap = 0;       // next swap of the plan's list
  std::uint64_t half_span = 0;  // current stage's g; 0 before the first stage
  std::uint64_t butterfly = 0;  // next butterfly within the stage
};

struct FftSizeRecord {
  std::uint64_t mask = 0;
  std::uint64_t mirror_mask = 0;
  std::uint64_t swap_count = 0;
};

// Stops the program for a size that is not a power of two >= 2 or is above
// the bit-reversal table.
FftSizeRecord fft_size_record(std::uint64_t n);

// Continues the transform; true once every stage is done (the forward,
// unscaled transform in natural order is then in the arrays). Arrays of
// another length than the plan's stop the program.
bool advance_fft(const fft::PreparedFft<float>& plan, std::span<float> re, std::span<float> im,
                 FftCursor& cursor, std::uint64_t budget);

}  // namespace velloran::fx
