#pragma once

// Failure records of preparing and running oscillator sources. They have no
// user text: wherever one is reported, its diagnostic form stands for it.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "base/float_bits.hpp"
#include "synth-core/synth/phase_reconstruction/interpolation/decimation_cascade.hpp"
#include "synth-core/synth/phase_reconstruction/mixture_work.hpp"
#include "synth-core/synth/wavetable/reconstruction/mixture_plan.hpp"

namespace velloran::synth {

using DecimatorStage = DecimationStage;

struct PhaseBoundsFailure {
  struct Prefilter {
    std::uint64_t interval_index = 0;
    friend bool operator==(const Prefilter&, const Prefilter&) = default;
  };
  struct Return {
    PhaseReturnFailure failure;
    friend bool operator==(const Return&, const Return&) = default;
  };
  struct Output {
    friend bool operator==(const Output&, const Output&) = default;
  };

  using Value = std::variant<Prefilter, Return, Output>;
  Value value;

  friend bool operator==(const PhaseBoundsFailure&, const PhaseBoundsFailure&) = default;
};

struct PhaseReconstructionError {
  // The variant order is the variant number.
  struct Integration {
    PhaseMixtureIntegrationError error;
    friend bool operator==(const Integration&, const Integration&) = default;
  };
  struct UnsupportedArithmetic {
    friend bool operator==(const UnsupportedArithmetic&, const UnsupportedArithmetic&) = default;
  };
  struct LookupRateMismatch {
    double expected = 0.0;
    double actual = 0.0;
    // Rates are compared by their bits so a NaN rate equals itself.
    friend bool operator==(const LookupRateMismatch& a, const LookupRateMismatch& b) {
      return base::same_bits(a.expected, b.expected) && base::same_bits(a.actual, b.actual);
    }
  };
  struct Prefilter {
    std::uint64_t interval_index = 0;
    PhaseMixtureWork work;
    friend bool operator==(const Prefilter&, const Prefilter&) = default;
  };
  struct Return {
    PhaseReturnFailure failure;
    PhaseMixtureWork work;
    friend bool operator==(const Return&, const Return&) = default;
  };
  struct Bounds {
    PhaseBoundsFailure failure;
    PhaseMixtureWork work;
    friend bool operator==(const Bounds&, const Bounds&) = default;
  };

  using Value = std::variant<Integration, UnsupportedArithmetic, LookupRateMismatch, Prefilter, Return, Bounds>;
  Value value;

  friend bool operator==(const PhaseReconstructionError&, const PhaseReconstructionError&) = default;
};

struct SourcePreparationError {
  // The variant order is the variant number.
  struct Phase {
    PhaseReconstructionError error;
    friend bool operator==(const Phase&, const Phase&) = default;
  };
  struct WavetablePreparation {
    MixturePreparationFailure failure = MixturePreparationFailure::InvalidRate;
    friend bool operator==(const WavetablePreparation&, const WavetablePreparation&) = default;
  };
  struct NonfiniteSample {
    friend bool operator==(const NonfiniteSample&, const NonfiniteSample&) = default;
  };
  struct WorkOverflow {
    friend bool operator==(const WorkOverflow&, const WorkOverflow&) = default;
  };
  struct SourceRejected {
    friend bool operator==(const SourceRejected&, const SourceRejected&) = default;
  };
  struct SourceProgram {
    std::string message;
    friend bool operator==(const SourceProgram&, const SourceProgram&) = default;
  };

  using Value = std::variant<Phase, WavetablePreparation, NonfiniteSample, WorkOverflow, SourceRejected, SourceProgram>;
  Value value;

  static SourcePreparationError phase(PhaseReconstructionError error) { return {Phase{std::move(error)}}; }
  static SourcePreparationError wavetable_preparation(MixturePreparationFailure failure) {
    return {WavetablePreparation{failure}};
  }
  static SourcePreparationError source_program(std::string message) { return {SourceProgram{std::move(message)}}; }

  friend bool operator==(const SourcePreparationError&, const SourcePreparationError&) = default;
};

// Checkpoint copies between voices or banks that are not shaped alike.
struct Incompatible {
  friend bool operator==(const Incompatible&, const Incompatible&) = default;
};

// A refusal carrying one fixed message.
struct Invalid {
  std::string_view message;
  friend bool operator==(const Invalid&, const Invalid&) = default;
};

// Diagnostic forms: variant names, unnamed payloads in parentheses, named
// fields in braces in declaration order, texts quoted.
std::string debug_text(const PhaseBoundsFailure& failure);
std::string debug_text(const PhaseReconstructionError& error);
std::string debug_text(const SourcePreparationError& error);
std::string debug_text(const Incompatible& marker);
std::string debug_text(const Invalid& marker);

}  // namespace velloran::synth
