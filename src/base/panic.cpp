/*
 * Ends the process after writing a message to stderr, length-bounded because a string_view need
 * not be null-terminated.
 */
#include <cstdio>
#include <cstdlib>

#include "base/result.hpp"

namespace velloran::base {

void panic(std::string_view message) noexcept {
  std::fprintf(stderr, "velloran: %.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace velloran::base
