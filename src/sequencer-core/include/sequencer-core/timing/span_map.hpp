#pragma once

#include <cstddef>
#include <cstdint>

namespace velloran::sequencer {

// Most spans one remapping may take.
inline constexpr std::size_t kMaxRemapSpans = 65536;

// One stretch of the written timeline placed on the performed timeline.
struct SpanMap {
  std::uint64_t source_start = 0;
  std::uint64_t source_end = 0;
  std::uint64_t performance_start = 0;
  std::uint64_t performance_end = 0;

  friend bool operator==(const SpanMap&, const SpanMap&) = default;
};

}  // namespace velloran::sequencer
