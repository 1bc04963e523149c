#pragma once

// The storage demand of a compiled program: nineteen unsigned counters that
// the storage plan fills while it sizes a patch's storage and then scales by
// the render quality. Counters are numbered 1 to 19 as the storage layout
// names them; the parameter tallies touch four of them.

#include <array>
#include <cstddef>
#include <cstdint>

namespace velloran::synth {

struct StorageDemand {
  static constexpr std::size_t kCounterCount = 19;
  // 1-based counter numbers of the quantities the parameter tallies add to.
  static constexpr std::size_t kParameterCount = 1;
  static constexpr std::size_t kBinary64ValueCount = 2;
  static constexpr std::size_t kRouteCount = 3;
  static constexpr std::size_t kMonophonicStateCount = 4;

  std::array<std::uint64_t, kCounterCount> counters{};

  // Counter n, 1-based.
  std::uint64_t& counter(std::size_t n) { return counters[n - 1]; }
  std::uint64_t counter(std::size_t n) const { return counters[n - 1]; }

  friend bool operator==(const StorageDemand&, const StorageDemand&) = default;
};

}  // namespace velloran::synth

namespace velloran::synth {

// Every one of the nineteen counters times the oversampling factor,
// saturating at the largest counter value.
StorageDemand scale_storage_size(const StorageDemand& demand, std::uint64_t factor);

}  // namespace velloran::synth
