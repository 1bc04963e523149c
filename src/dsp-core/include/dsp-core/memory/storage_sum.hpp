#pragma once

// Overflow-checked sums of storage sizes, used by every storage plan before
// it reserves from the synthesis budget.

#include <cstdint>
#include <initializer_list>
#include <span>

#include "base/result.hpp"
#include "dsp-core/memory/synthesis_memory_error.hpp"

namespace velloran::dsp {

// a + b field by field, or CapacityOverflow when either sum leaves u64.
constexpr base::Result<StorageSize, StorageLayoutError> add_storage_sizes(StorageSize a, StorageSize b) {
  if (a.bytes > UINT64_MAX - b.bytes || a.allocations > UINT64_MAX - b.allocations) {
    return base::unexpected(StorageLayoutError::CapacityOverflow);
  }
  return StorageSize{a.bytes + b.bytes, a.allocations + b.allocations};
}

// The field-wise sum; stops at the first running sum that overflows.
constexpr base::Result<StorageSize, StorageLayoutError> sum_storage_layout_sizes(
    std::span<const StorageSize> sizes) {
  StorageSize total;
  for (const StorageSize& size : sizes) {
    auto next = add_storage_sizes(total, size);
    if (!next) return next;
    total = *next;
  }
  return total;
}

constexpr base::Result<StorageSize, StorageLayoutError> sum_storage_layout_sizes(
    std::initializer_list<StorageSize> sizes) {
  return sum_storage_layout_sizes(std::span<const StorageSize>(sizes.begin(), sizes.size()));
}

}  // namespace velloran::dsp
