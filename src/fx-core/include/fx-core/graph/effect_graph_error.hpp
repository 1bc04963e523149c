#pragma once

// The one error of the effects graph: reading, checking and compiling an
// effect document, fitting parameters to a sample rate, building processors.
// Its display text is what a user sees when a sound's effects cannot be built.

#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "dsp-core/memory/synthesis_memory_error.hpp"

namespace velloran::fx {

struct EffectGraphError {
  // The variant order is the variant number.
  struct Storage {
    dsp::StorageLayoutError error;
    friend bool operator==(const Storage&, const Storage&) = default;
  };
  // Never raised by the graph itself (it reserves nothing from the budget);
  // lets budget errors travel as this type.
  struct Memory {
    dsp::SynthesisMemoryError error;
    friend bool operator==(const Memory&, const Memory&) = default;
  };
  struct Invalid {
    std::string message;
    friend bool operator==(const Invalid&, const Invalid&) = default;
  };
  struct LimitExceeded {
    friend bool operator==(const LimitExceeded&, const LimitExceeded&) = default;
  };
  struct UnsupportedSchema {
    friend bool operator==(const UnsupportedSchema&, const UnsupportedSchema&) = default;
  };
  struct InvalidSampleRate {
    friend bool operator==(const InvalidSampleRate&, const InvalidSampleRate&) = default;
  };
  // A stereo block whose left and right buffers differ in length.
  struct UnequalStereoLengths {
    friend bool operator==(const UnequalStereoLengths&, const UnequalStereoLengths&) = default;
  };

  using Value = std::variant<Storage, Memory, Invalid, LimitExceeded, UnsupportedSchema, InvalidSampleRate,
                             UnequalStereoLengths>;
  Value value;

  static EffectGraphError storage(dsp::StorageLayoutError error) { return {Storage{error}}; }
  static EffectGraphError memory(dsp::SynthesisMemoryError error) { return {Memory{std::move(error)}}; }
  static EffectGraphError invalid(std::string message) { return {Invalid{std::move(message)}}; }
  static EffectGraphError limit_exceeded() { return {LimitExceeded{}}; }
  static EffectGraphError unsupported_schema() { return {UnsupportedSchema{}}; }
  static EffectGraphError invalid_sample_rate() { return {InvalidSampleRate{}}; }
  static EffectGraphError unequal_stereo_lengths() { return {UnequalStereoLengths{}}; }

  // The text of format_effect_graph_error.
  std::string display() const;
  friend bool operator==(const EffectGraphError&, const EffectGraphError&) = default;
};

// Appends the error's display text to `out`: "invalid effect graph: {}" with
// the message of Invalid, the wrapped error's own text for Memory and Storage.
void format_effect_graph_error(const EffectGraphError& error, std::string& out);

// Invalid holding an owned copy of `message`.
EffectGraphError invalid_effect_graph(std::string_view message);

}  // namespace velloran::fx
