#pragma once

#include <cstdint>

namespace velloran::arranger {

// How the written chart is felt: as written, in half-time or in double-time.
enum class AltTimeMode : std::uint8_t {
  Normal = 0,
  HalfTime = 1,
  DoubleTime = 2,
};

}  // namespace velloran::arranger
