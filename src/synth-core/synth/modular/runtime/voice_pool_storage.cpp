/*
 * Sums array sizes into one storage size, counting an allocation for each non-empty array and
 * failing when the 64-bit byte total would overflow.
 */
#include "synth-core/synth/modular/runtime/voice_pool_storage.hpp"

#include <limits>

namespace velloran::synth {

base::Result<dsp::StorageSize, dsp::SynthesisMemoryError> measure_voice_pool_storage(
    std::span<const std::uint64_t> array_bytes) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  dsp::StorageSize size;
  for (const std::uint64_t bytes : array_bytes) {
    // Subtracting from the maximum keeps the test itself from wrapping.
    if (bytes > kMax - size.bytes) {
      return base::unexpected(dsp::SynthesisMemoryError::storage(dsp::StorageLayoutError::CapacityOverflow));
    }
    size.bytes += bytes;
    if (bytes != 0) size.allocations += 1;
  }
  return size;
}

}  // namespace velloran::synth
