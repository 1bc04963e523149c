/*
 * Carries one failure as a tagged variant: the alternative held says what went wrong, and its
 * payload holds the details that go with it. A source transport failure is a smaller variant of
 * the same build and travels inside the patch error as one of its alternatives. Static factories
 * wrap a raw payload in its alternative, and callers get the text through display(). Equality
 * compares the alternative first and then the payload, so two errors with the same message but
 * different kinds stay unequal.
 */
#pragma once

// The one error of reading, checking, compiling and preparing a modular
// patch. Callers put their own stage prefix before its text.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "base/float_bits.hpp"
#include "base/json/json_error.hpp"
#include "dsp-core/memory/synthesis_memory_error.hpp"
#include "synth-core/synth/modular/parameter/parameter_key.hpp"
#include "synth-core/synth/spectrum/spectrum_frame_error.hpp"

namespace velloran::synth {

// A failure of the whole-frame source transport.
struct SourceTransportError {
  struct TickOverflow {
    friend bool operator==(const TickOverflow&, const TickOverflow&) = default;
  };
  struct EpochPrecedesInput {
    friend bool operator==(const EpochPrecedesInput&, const EpochPrecedesInput&) = default;
  };
  // A position that is not a whole frame, in internal phase ticks.
  struct Fractional {
    std::uint32_t internal_phase_ticks = 0;
    friend bool operator==(const Fractional&, const Fractional&) = default;
  };
  struct CapacityExceeded {
    friend bool operator==(const CapacityExceeded&, const CapacityExceeded&) = default;
  };

  using Value = std::variant<TickOverflow, EpochPrecedesInput, Fractional, CapacityExceeded>;
  // Default construction picks the first alternative, so an untouched value already reads as
  // TickOverflow; there is no "no error" state.
  Value value;

  std::string display() const;
  friend bool operator==(const SourceTransportError&, const SourceTransportError&) = default;
};

struct SynthError {
  // The variant order is the variant number.
  // A storage layout or shape error, or an exhausted budget, shown by the
  // memory error's own text.
  struct Memory {
    dsp::SynthesisMemoryError error;
    friend bool operator==(const Memory&, const Memory&) = default;
  };
  struct NoAdmittedLayout {
    friend bool operator==(const NoAdmittedLayout&, const NoAdmittedLayout&) = default;
  };
  struct SourcesNotAdmitted {
    friend bool operator==(const SourcesNotAdmitted&, const SourcesNotAdmitted&) = default;
  };
  struct ProgramNotAdmitted {
    friend bool operator==(const ProgramNotAdmitted&, const ProgramNotAdmitted&) = default;
  };
  struct InvalidPatch {
    std::string message;
    friend bool operator==(const InvalidPatch&, const InvalidPatch&) = default;
  };
  struct InvalidParameter {
    ParameterKey key;
    float value = 0;
    // Compared by bits because a refused value may be NaN: with the plain float ==, such an error
    // would not equal its own copy. In exchange, 0.0 and -0.0 count as different.
    friend bool operator==(const InvalidParameter& a, const InvalidParameter& b) {
      return a.key == b.key && base::same_bits(a.value, b.value);
    }
  };
  // Keeps a refused binary64 value at full width. Passed through the float alternative, 0.1 would
  // be rounded to the nearest binary32 value, and the error would then report a number that was
  // never supplied.
  struct InvalidParameterWide {
    ParameterKey key;
    double value = 0;
    friend bool operator==(const InvalidParameterWide& a, const InvalidParameterWide& b) {
      return a.key == b.key && base::same_bits(a.value, b.value);
    }
  };
  struct Json {
    base::json::JsonError error;
    friend bool operator==(const Json&, const Json&) = default;
  };
  struct InvalidTuning {
    std::string message;
    friend bool operator==(const InvalidTuning&, const InvalidTuning&) = default;
  };
  struct Spectral {
    SpectrumFrameError error;
    friend bool operator==(const Spectral&, const Spectral&) = default;
  };
  struct InvalidSampledSource {
    // A view that owns nothing: the characters must outlive the error and every copy of it. A
    // string literal does; a message built at run time would dangle.
    std::string_view message;  // a fixed text
    friend bool operator==(const InvalidSampledSource&, const InvalidSampledSource&) = default;
  };
  struct SourceTransport {
    SourceTransportError error;
    friend bool operator==(const SourceTransport&, const SourceTransport&) = default;
  };

  using Value = std::variant<Memory, NoAdmittedLayout, SourcesNotAdmitted, ProgramNotAdmitted, InvalidPatch,
                             InvalidParameter, InvalidParameterWide, Json, InvalidTuning, Spectral,
                             InvalidSampledSource, SourceTransport>;
  // Memory has index 0 and SourceTransport index 11. Inserting an alternative anywhere but at the
  // end renumbers those after it.
  Value value;

  // The three alternatives without a payload have no factory and are built directly, as in
  // SynthError{NoAdmittedLayout{}}.
  static SynthError memory(dsp::SynthesisMemoryError error) { return {Memory{std::move(error)}}; }
  static SynthError invalid_patch(std::string message) { return {InvalidPatch{std::move(message)}}; }
  static SynthError invalid_parameter(ParameterKey key, float value) { return {InvalidParameter{key, value}}; }
  static SynthError invalid_parameter_wide(ParameterKey key, double value) {
    return {InvalidParameterWide{key, value}};
  }
  // Bridges the two error types of reading: read_patch fails with a bare JsonError, while
  // parse_patch_json returns a SynthError.
  static SynthError json(base::json::JsonError error) { return {Json{std::move(error)}}; }
  static SynthError invalid_tuning(std::string message) { return {InvalidTuning{std::move(message)}}; }
  static SynthError spectral(SpectrumFrameError error) { return {Spectral{std::move(error)}}; }
  static SynthError invalid_sampled_source(std::string_view message) { return {InvalidSampledSource{message}}; }
  static SynthError source_transport(SourceTransportError error) { return {SourceTransport{error}}; }

  std::string display() const;
  friend bool operator==(const SynthError&, const SynthError&) = default;
};

}  // namespace velloran::synth
