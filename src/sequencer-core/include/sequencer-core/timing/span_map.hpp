#pragma once

#include <cstdint>

namespace velloran::sequencer {

// One stretch of the written timeline placed on the performed timeline.
struct SpanMap {
  std::uint64_t source_start = 0;
  std::uint64_t source_end = 0;
  std::uint64_t performance_start = 0;
  std::uint64_t performance_end = 0;

  friend bool operator==(const SpanMap&, const SpanMap&) = default;
};

}  // namespace velloran::sequencer
