/*
 * Turns the memory errors and their size records into text, in a short form for messages and a
 * structured form for debugging. Both forms first ask whether the error is a storage error and
 * otherwise treat it as an exceeded budget.
 */
#include "dsp-core/memory/synthesis_memory_error.hpp"

#include <fmt/format.h>

#include "base/text.hpp"

namespace velloran::dsp {

std::string StorageSize::debug() const {
  return base::DebugStruct("StorageSize")
      .field("bytes", bytes)
      .field("allocations", allocations)
      .finish();
}

std::string ResourceLimits::debug() const {
  return base::DebugStruct("ResourceLimits")
      .field("maximum_bytes", maximum_bytes)
      .field("maximum_allocations", maximum_allocations)
      .finish();
}

std::string_view debug_storage_layout_error(StorageLayoutError error) {
  switch (error) {
    case StorageLayoutError::InvalidShape:
      return "InvalidShape";
    case StorageLayoutError::CapacityOverflow:
      return "CapacityOverflow";
  }
  // Reached only by a value outside the enumerators, as the switch returns for both.
  return "InvalidShape";
}

// Returns views of string literals, so the text stays valid after the error is gone.
std::string_view format_synthesis_memory_error(const SynthesisMemoryError& error) {
  if (const auto* storage = error.as_storage()) {
    switch (storage->error) {
      case StorageLayoutError::CapacityOverflow:
        return "synthesis storage exceeds an addressable allocation layout";
      case StorageLayoutError::InvalidShape:
        return "synthesis storage does not match a valid construction shape";
    }
  }
  return "synthesis memory budget exceeded";
}

std::string_view SynthesisMemoryError::display() const {
  return format_synthesis_memory_error(*this);
}

std::string SynthesisMemoryError::debug() const {
  if (const auto* storage = as_storage()) {
    // An overflow, for example, reads Storage(CapacityOverflow).
    return fmt::format("Storage({})", debug_storage_layout_error(storage->error));
  }
  // Dereferenced without a test, which relies on an error that is not storage being a budget one;
  // a further kind would need its own branch before this.
  const auto& exceeded = *as_budget_exceeded();
  return base::DebugStruct("BudgetExceeded")
      .field("requested", exceeded.requested.debug())
      .field("used", exceeded.used.debug())
      .field("limits", exceeded.limits.debug())
      .finish();
}

}  // namespace velloran::dsp
