#pragma once

// The error of the player engine's session operations: a short code word
// beside the sentence shown to the user.

#include <string>
#include <string_view>

namespace velloran::player {

struct CodedError {
  std::string code;     // "invalid_argument", "worker_start"
  std::string message;  // shown to the user; the code is not

  friend bool operator==(const CodedError&, const CodedError&) = default;
};

inline CodedError new_coded_error(std::string_view code, std::string message) {
  return CodedError{std::string(code), std::move(message)};
}

}  // namespace velloran::player
