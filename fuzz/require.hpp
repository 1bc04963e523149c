#pragma once

// A fuzzer's check: a broken expectation aborts, so libFuzzer keeps the input.

#include <cstdlib>

namespace velloran::fuzz {

inline void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace velloran::fuzz
