/*
 * Turns an AudioError into a line of text by visiting the variant in `value` and formatting the
 * alternative it holds, so a rate of 12345 reads "unsupported sample rate: 12345".
 */
#include "synth-core/synth/modular/patch/audio_error.hpp"

#include <fmt/format.h>

namespace velloran::synth {

std::string AudioError::display() const {
  // std::visit needs a matching overload for each alternative, so a new error type without one
  // here fails to compile instead of printing nothing.
  struct Visitor {
    std::string operator()(const IoError& e) const { return fmt::format("io error: {}", e.text); }
    std::string operator()(const DecodeError& e) const { return fmt::format("decode failed: {}", e.text); }
    std::string operator()(const EncodeError& e) const { return fmt::format("encode failed: {}", e.text); }
    std::string operator()(const UnsupportedSampleRate& e) const {
      return fmt::format("unsupported sample rate: {}", e.rate);
    }
    std::string operator()(const InvalidInput& e) const { return fmt::format("invalid input: {}", e.text); }
    std::string operator()(const AllocationFailed& e) const {
      return fmt::format("audio allocation failed for {} ({} bytes requested)", e.context, e.requested_bytes);
    }
    std::string operator()(const BackendUnavailable& e) const {
      return fmt::format("backend unavailable: {}", e.text);
    }
  };
  return std::visit(Visitor{}, value);
}

}  // namespace velloran::synth
