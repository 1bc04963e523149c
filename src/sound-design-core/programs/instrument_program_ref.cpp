/*
 * Checks a factory id for its length in bytes and for control characters by code point; other
 * references pass.
 */
#include "sound-design-core/programs/instrument_program_ref.hpp"

#include "base/text.hpp"

namespace velloran::sound_design {

bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    // A test on single bytes would refuse "É", which is C3 89, because 0x89 lies in 0x7F..=0x9F.
    const base::Utf8Char c = base::decode_utf8(text, i);
    if (c.code_point < 0x20 || (c.code_point >= 0x7F && c.code_point <= 0x9F)) return true;
    i += c.length;
  }
  return false;
}

bool is_valid_program_name(const InstrumentProgramRef& reference) {
  const auto* factory = reference.as_factory();
  if (factory == nullptr) return true;
  return !factory->id.empty() && factory->id.size() <= 128 && !has_control_character(factory->id);
}

}  // namespace velloran::sound_design
