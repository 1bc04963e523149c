/*
 * Turns a guitar planning error into a single line of text. The error holds one of several
 * alternatives, and display() hands it to a visitor whose matching overload formats the fields it
 * carries behind a prefix that starts with "guitar". fmt_guitar_error gives the same text as a
 * free function.
 */
#include "arranger-core/strum/planner/guitar_error.hpp"

#include <fmt/format.h>

namespace velloran::arranger {

std::string GuitarError::display() const {
  struct Visitor {
    std::string operator()(const Options& e) const {
      return fmt::format("guitar options: {}", e.text);
    }
    std::string operator()(const Song& e) const { return fmt::format("guitar song: {}", e.text); }
    std::string operator()(const Style& e) const {
      return fmt::format("guitar style {}: {}", e.style_id, e.text);
    }
    std::string operator()(const UnsupportedMeter& e) const {
      return fmt::format("guitar currently supports phase-aware 4/4; encountered {}/{}",
                         e.numerator, e.denominator);
    }
    std::string operator()(const Control& e) const {
      return fmt::format("guitar control: {}", e.text);
    }
    // This alternative is reported with fixed wording, and it shares its prefix with Assembly.
    std::string operator()(const ControlledSpanTemplate&) const {
      return "guitar source composition: controlled source span lacks its complete captured "
             "chord-entry template";
    }
    std::string operator()(const Chord& e) const {
      return fmt::format("guitar chord {} ({}): {}", e.chord_id, e.chord_symbol, e.text);
    }
    std::string operator()(const BoundedPreparation& e) const {
      return fmt::format("guitar bounded preparation: {}", e.text);
    }
    std::string operator()(const PhysicalWitness& e) const {
      return fmt::format("guitar physical witness at tick {}: {}", e.tick, e.text);
    }
    std::string operator()(const Performance& e) const {
      return fmt::format("guitar performance: {}", e.text);
    }
    std::string operator()(const Assembly& e) const {
      return fmt::format("guitar source composition: {}", e.text);
    }
  };
  // std::visit needs an overload for each alternative of the variant, so adding an alternative
  // without one stops the build here.
  return std::visit(Visitor{}, value);
}

std::string fmt_guitar_error(const GuitarError& error) { return error.display(); }

}  // namespace velloran::arranger
