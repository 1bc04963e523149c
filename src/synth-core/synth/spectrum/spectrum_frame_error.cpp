/*
 * Formats a spectrum validation error as text, from either its shape message or the field, frame
 * and partial of the bad value.
 */
#include "synth-core/synth/spectrum/spectrum_frame_error.hpp"

#include <fmt/format.h>

namespace velloran::synth {

std::string_view spectral_field_name(SpectralField field) {
  switch (field) {
    case SpectralField::Ratio: return "ratio";
    case SpectralField::Level: return "level";
    case SpectralField::Phase: return "phase";
  }
  // Reached just for a value outside the enumerators; the message then has an empty field name.
  return {};
}

std::string SpectrumFrameError::display() const {
  if (const auto* shape = std::get_if<Shape>(&value)) {
    return fmt::format("invalid spectral frame shape: {}", shape->message);
  }
  const auto& bad = std::get<Value>(value);
  return fmt::format("invalid spectral {} at frame {}, partial {}", spectral_field_name(bad.field), bad.frame,
                     bad.partial);
}

}  // namespace velloran::synth
