/*
 * Turns the error variants into display text by visiting the alternative they hold. Nested errors
 * supply their own text, and only preset messages gain a prefix.
 */
#include "sound-design-core/document/sound_design_error.hpp"

#include <fmt/format.h>

namespace velloran::sound_design {

namespace {

// Merges several lambdas into one visitor. std::visit needs a call for each alternative, so a new
// error type without its lambda does not compile.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

std::string AuthoringError::display() const {
  return std::visit(Overloaded{
                        [](const Synth& e) { return e.error.display(); },
                        [](const Effects& e) { return e.error.display(); },
                    },
                    value);
}

std::string SoundDesignError::display() const {
  // A preset message "bad header" becomes "preset: bad header"; the other texts pass through
  // unchanged.
  return std::visit(Overloaded{
                        [](const Preset& e) { return fmt::format("preset: {}", e.message); },
                        [](const Synth& e) { return e.error.display(); },
                        [](const Json& e) { return e.error.display(); },
                        [](const Authoring& e) { return e.error.display(); },
                        [](const Effects& e) { return e.error.display(); },
                    },
                    value);
}

}  // namespace velloran::sound_design
