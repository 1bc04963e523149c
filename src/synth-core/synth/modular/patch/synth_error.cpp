/*
 * Turns the error variants of the synth into text in two styles. The display methods produce
 * sentences for messages, while the debug_text overloads spell out the alternative's name and its
 * fields, nesting the text of inner errors. Each function dispatches through std::visit on a local
 * visitor, and outer errors build their text by calling the display or debug_text of what they
 * hold.
 */
#include "synth-core/synth/modular/patch/synth_error.hpp"

#include <fmt/format.h>

#include "base/text.hpp"
#include "synth-core/synth/modular/patch/source_preparation_error.hpp"

namespace velloran::synth {

// The visitor needs an overload that accepts each alternative of the variant; adding an
// alternative without one stops the build instead of falling back to a generic message.
std::string SourceTransportError::display() const {
  struct Visitor {
    std::string operator()(const TickOverflow&) const { return "source transport tick arithmetic overflow"; }
    std::string operator()(const EpochPrecedesInput&) const {
      return "source transport epoch precedes an aligned input";
    }
    // The tick count is part of the message because it is the one detail this alternative needs to
    // show which position was refused.
    std::string operator()(const Fractional& e) const {
      return fmt::format("fractional source transport InternalPhaseTicks({}) is unsupported by the whole-frame runtime",
                         e.internal_phase_ticks);
    }
    std::string operator()(const CapacityExceeded&) const {
      return "source transport exceeds the whole-frame runtime capacity";
    }
  };
  return std::visit(Visitor{}, value);
}

// Errors that wrap another one differ in how much they add: Json puts a prefix before the inner
// text, whereas Memory, Spectral and SourceTransport pass the inner text through unchanged. A new
// wrapper should follow one of these two forms so that nested messages still read as one sentence.
std::string SynthError::display() const {
  struct Visitor {
    std::string operator()(const Memory& e) const { return std::string(e.error.display()); }
    std::string operator()(const NoAdmittedLayout&) const {
      return "this instrument has no admitted synthesis storage layout";
    }
    std::string operator()(const SourcesNotAdmitted&) const {
      return "prepared source payloads have not been admitted to this resource pool";
    }
    std::string operator()(const ProgramNotAdmitted&) const {
      return "compiled patch and document have not been admitted to this resource pool";
    }
    std::string operator()(const InvalidPatch& e) const { return fmt::format("invalid modular patch: {}", e.message); }
    // Both parameter alternatives give the same wording and differ only in the type of the error,
    // so a change to the format has to be made in both to keep them alike.
    std::string operator()(const InvalidParameter& e) const {
      return fmt::format("invalid parameter {}: {}", render_parameter_key(e.key), base::format_shortest(e.value));
    }
    std::string operator()(const InvalidParameterWide& e) const {
      return fmt::format("invalid parameter {}: {}", render_parameter_key(e.key), base::format_shortest(e.value));
    }
    std::string operator()(const Json& e) const { return fmt::format("modular patch JSON: {}", e.error.display()); }
    std::string operator()(const InvalidTuning& e) const { return fmt::format("invalid tuning: {}", e.message); }
    std::string operator()(const Spectral& e) const { return e.error.display(); }
    std::string operator()(const InvalidSampledSource& e) const {
      return fmt::format("invalid sampled source: {}", e.message);
    }
    std::string operator()(const SourceTransport& e) const { return e.error.display(); }
  };
  return std::visit(Visitor{}, value);
}

// Doubled braces are fmt's escape for literal ones, so a Prefilter failure at interval 3 prints as
// Prefilter { interval_index: 3 }. Alternatives without data print the bare name.
std::string debug_text(const PhaseBoundsFailure& failure) {
  struct Visitor {
    std::string operator()(const PhaseBoundsFailure::Prefilter& f) const {
      return fmt::format("Prefilter {{ interval_index: {} }}", f.interval_index);
    }
    std::string operator()(const PhaseBoundsFailure::Return& f) const {
      return fmt::format("Return({})", debug_text(f.failure));
    }
    std::string operator()(const PhaseBoundsFailure::Output&) const { return "Output"; }
  };
  return std::visit(Visitor{}, failure.value);
}

// Prefilter, Return and Bounds also carry a work record, which is printed beside the failure so
// that the text shows both what went wrong and the work reported with it.
std::string debug_text(const PhaseReconstructionError& error) {
  using E = PhaseReconstructionError;
  struct Visitor {
    std::string operator()(const E::Integration& e) const { return fmt::format("Integration({})", debug_text(e.error)); }
    std::string operator()(const E::UnsupportedArithmetic&) const { return "UnsupportedArithmetic"; }
    // The rates go through debug_float, not fmt's default, which keeps them in the same notation
    // as other debug output built with that helper.
    std::string operator()(const E::LookupRateMismatch& e) const {
      return fmt::format("LookupRateMismatch {{ expected: {}, actual: {} }}", base::debug_float(e.expected),
                         base::debug_float(e.actual));
    }
    std::string operator()(const E::Prefilter& e) const {
      return fmt::format("Prefilter {{ interval_index: {}, work: {} }}", e.interval_index, debug_text(e.work));
    }
    std::string operator()(const E::Return& e) const {
      return fmt::format("Return {{ failure: {}, work: {} }}", debug_text(e.failure), debug_text(e.work));
    }
    std::string operator()(const E::Bounds& e) const {
      return fmt::format("Bounds {{ failure: {}, work: {} }}", debug_text(e.failure), debug_text(e.work));
    }
  };
  return std::visit(Visitor{}, error.value);
}

// Inner errors appear in parentheses after the outer name, so an inner text of
// UnsupportedArithmetic under Phase reads Phase(UnsupportedArithmetic). The wavetable case is the
// exception in style: it embeds display text inside the debug form.
std::string debug_text(const SourcePreparationError& error) {
  using E = SourcePreparationError;
  struct Visitor {
    std::string operator()(const E::Phase& e) const { return fmt::format("Phase({})", debug_text(e.error)); }
    std::string operator()(const E::WavetablePreparation& e) const {
      return fmt::format("WavetablePreparation({})", display(e.failure));
    }
    std::string operator()(const E::NonfiniteSample&) const { return "NonfiniteSample"; }
    std::string operator()(const E::WorkOverflow&) const { return "WorkOverflow"; }
    std::string operator()(const E::SourceRejected&) const { return "SourceRejected"; }
    // The free-form message passes through debug_string, unlike the display methods, which insert
    // their messages as they are.
    std::string operator()(const E::SourceProgram& e) const {
      return fmt::format("SourceProgram({})", base::debug_string(e.message));
    }
  };
  return std::visit(Visitor{}, error.value);
}

std::string debug_text(const Incompatible&) { return "Incompatible"; }

std::string debug_text(const Invalid& marker) {
  return fmt::format("Invalid {{ message: {} }}", base::debug_string(marker.message));
}

}  // namespace velloran::synth
