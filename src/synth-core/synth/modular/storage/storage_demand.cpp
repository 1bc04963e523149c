/*
 * Multiplies the counters of a demand by one factor into a new demand, holding an overflowing
 * product at the maximum.
 */
#include "synth-core/synth/modular/storage/storage_demand.hpp"

#include "base/saturating.hpp"

namespace velloran::synth {

StorageDemand scale_storage_size(const StorageDemand& demand, std::uint64_t factor) {
  StorageDemand scaled;
  for (std::size_t i = 0; i < StorageDemand::kCounterCount; ++i) {
    scaled.counters[i] = base::saturating_mul(demand.counters[i], factor);
  }
  return scaled;
}

}  // namespace velloran::synth
