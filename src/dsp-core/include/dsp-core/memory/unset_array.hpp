#pragma once

// Storage for up to N values that are written before they are read, on a
// hot path: a default-built array of records would run every element's
// member initialisers on each call.

#include <cstddef>

namespace velloran::dsp {

template <class T, std::size_t N>
struct UnsetArray {
  union {
    T items[N];
  };
  UnsetArray() {}
  T& operator[](std::size_t i) { return items[i]; }
  T* data() { return items; }
};

}  // namespace velloran::dsp
