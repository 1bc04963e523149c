#include "synth-core/synth/modular/patch/synth_error.hpp"

#include <fmt/format.h>

#include "base/text.hpp"

namespace velloran::synth {

std::string SourceTransportError::display() const {
  struct Visitor {
    std::string operator()(const TickOverflow&) const { return "source transport tick arithmetic overflow"; }
    std::string operator()(const EpochPrecedesInput&) const {
      return "source transport epoch precedes an aligned input";
    }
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

}  // namespace velloran::synth
