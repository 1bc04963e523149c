#pragma once

// Sizes, limits and errors of the synthesis memory budget. Other layers
// (the patch compiler, the effect graph) carry SynthesisMemoryError inside
// their own errors and show it through display().

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace velloran::dsp {

struct StorageSize {
  std::uint64_t bytes = 0;
  std::uint64_t allocations = 0;

  std::string debug() const;
  friend bool operator==(const StorageSize&, const StorageSize&) = default;
};

struct ResourceLimits {
  std::uint64_t maximum_bytes = 0;
  std::uint64_t maximum_allocations = 0;

  std::string debug() const;
  friend bool operator==(const ResourceLimits&, const ResourceLimits&) = default;
};

enum class StorageLayoutError : std::uint8_t {
  InvalidShape = 0,
  CapacityOverflow = 1,
};

std::string_view debug_storage_layout_error(StorageLayoutError error);

class SynthesisMemoryError {
 public:
  struct Storage {
    StorageLayoutError error;
    friend bool operator==(const Storage&, const Storage&) = default;
  };
  struct BudgetExceeded {
    StorageSize requested;
    // The used size as it was before the refused request.
    StorageSize used;
    ResourceLimits limits;
    friend bool operator==(const BudgetExceeded&, const BudgetExceeded&) = default;
  };
  using Variant = std::variant<Storage, BudgetExceeded>;

  SynthesisMemoryError(Storage storage) : value_(storage) {}
  SynthesisMemoryError(BudgetExceeded exceeded) : value_(exceeded) {}

  static SynthesisMemoryError storage(StorageLayoutError error) { return Storage{error}; }
  static SynthesisMemoryError budget_exceeded(StorageSize requested, StorageSize used,
                                              ResourceLimits limits) {
    return BudgetExceeded{requested, used, limits};
  }

  // Variant tag: 0 Storage, 1 BudgetExceeded.
  std::uint8_t tag() const { return static_cast<std::uint8_t>(value_.index()); }
  const Variant& value() const { return value_; }
  const Storage* as_storage() const { return std::get_if<Storage>(&value_); }
  const BudgetExceeded* as_budget_exceeded() const { return std::get_if<BudgetExceeded>(&value_); }

  std::string_view display() const;
  std::string debug() const;

  friend bool operator==(const SynthesisMemoryError&, const SynthesisMemoryError&) = default;

 private:
  Variant value_;
};

// The display text; carries no numbers (the data travel in the value).
std::string_view format_synthesis_memory_error(const SynthesisMemoryError& error);

}  // namespace velloran::dsp
