/*
 * Keeps one of seven failure alternatives in a single variant, each with its own payload: an owned
 * message, a sample rate, or an allocation's context and byte count. The static functions wrap
 * their arguments in the matching alternative, so callers need not name the nested structs.
 * Equality compares the active alternative before the payload, so the same text as a decode and an
 * encode error is unequal.
 */
#pragma once

// The error of audio and media work: sample sources, SoundFont banks,
// decoding, encoding and the audio back end.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace velloran::synth {

struct AudioError {
  // The variant order is the variant number.
  struct IoError {
    std::string text;  // the platform's error text
    friend bool operator==(const IoError&, const IoError&) = default;
  };
  struct DecodeError {
    std::string text;
    friend bool operator==(const DecodeError&, const DecodeError&) = default;
  };
  struct EncodeError {
    std::string text;
    friend bool operator==(const EncodeError&, const EncodeError&) = default;
  };
  struct UnsupportedSampleRate {
    std::uint32_t rate = 0;
    friend bool operator==(const UnsupportedSampleRate&, const UnsupportedSampleRate&) = default;
  };
  struct InvalidInput {
    std::string text;
    friend bool operator==(const InvalidInput&, const InvalidInput&) = default;
  };
  struct AllocationFailed {
    // Not owned: the characters must outlive every copy of the error, as a string literal's do.
    std::string_view context;  // a fixed text naming what was allocated
    std::uint64_t requested_bytes = 0;
    friend bool operator==(const AllocationFailed&, const AllocationFailed&) = default;
  };
  struct BackendUnavailable {
    std::string text;
    friend bool operator==(const BackendUnavailable&, const BackendUnavailable&) = default;
  };

  using Value = std::variant<IoError, DecodeError, EncodeError, UnsupportedSampleRate, InvalidInput,
                             AllocationFailed, BackendUnavailable>;
  // Default construction gives an IoError with empty text, so no state means "no error"; index()
  // follows the list above, for example 5 for AllocationFailed.
  Value value;

  static AudioError io(std::string text) { return {IoError{std::move(text)}}; }
  static AudioError decode(std::string text) { return {DecodeError{std::move(text)}}; }
  static AudioError encode(std::string text) { return {EncodeError{std::move(text)}}; }
  static AudioError unsupported_sample_rate(std::uint32_t rate) { return {UnsupportedSampleRate{rate}}; }
  static AudioError invalid_input(std::string text) { return {InvalidInput{std::move(text)}}; }
  // Stores just a view and a number, so building this error takes no heap memory.
  static AudioError allocation_failed(std::string_view context, std::uint64_t requested_bytes) {
    return {AllocationFailed{context, requested_bytes}};
  }
  static AudioError backend_unavailable(std::string text) { return {BackendUnavailable{std::move(text)}}; }

  std::string display() const;
  friend bool operator==(const AudioError&, const AudioError&) = default;
};

}  // namespace velloran::synth
