#pragma once

// Sets bits of the thread's SSE control word for one scope and restores the
// saved word on exit, so a test can check a refusal under flush-to-zero or
// denormals-are-zero without leaking the mode into the next test.

#include <xmmintrin.h>

namespace velloran::test {

inline constexpr unsigned kFlushToZero = 0x8000u;
inline constexpr unsigned kDenormalsAreZero = 0x0040u;

class ScopedMxcsr {
 public:
  explicit ScopedMxcsr(unsigned set) : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | set); }
  ~ScopedMxcsr() { _mm_setcsr(saved_); }
  ScopedMxcsr(const ScopedMxcsr&) = delete;
  ScopedMxcsr& operator=(const ScopedMxcsr&) = delete;

 private:
  unsigned saved_;
};

}  // namespace velloran::test
