/*
 * Builds every registry error as one flat record of a kind, a text and two version numbers, and
 * renders it in two forms. Each factory fills the slots its kind uses and leaves the rest empty or
 * zero. The text is an id for some kinds and a message for others, so display() and debug() switch
 * on the kind before reading a slot. A new kind therefore needs a case in both switches.
 */
#include "arranger-core/style/assembly/style_registry_error.hpp"

#include <utility>

#include <fmt/format.h>

#include "base/text.hpp"

namespace velloran::arranger {

std::string StyleId::debug() const { return fmt::format("StyleId({})", base::debug_string(text)); }

StyleRegistryError StyleRegistryError::invalid_style_id(std::string id) {
  return {StyleRegistryErrorKind::InvalidStyleId, std::move(id), 0, 0};
}

StyleRegistryError StyleRegistryError::unsupported_schema_version(std::uint32_t found,
                                                                  std::uint32_t supported) {
  // Found comes before supported; both have the same type, so swapping them would still compile
  // and the message would report the versions the wrong way round.
  return {StyleRegistryErrorKind::UnsupportedSchemaVersion, {}, found, supported};
}

StyleRegistryError StyleRegistryError::unsupported_timbre_schema_version(std::uint32_t found,
                                                                         std::uint32_t supported) {
  return {StyleRegistryErrorKind::UnsupportedTimbreSchemaVersion, {}, found, supported};
}

StyleRegistryError StyleRegistryError::invalid_manifest(std::string message) {
  return {StyleRegistryErrorKind::InvalidManifest, std::move(message), 0, 0};
}

StyleRegistryError StyleRegistryError::duplicate_style_id(StyleId id) {
  // Just the text of the id is kept, moved out of the by-value parameter; debug() wraps it in a
  // StyleId again.
  return {StyleRegistryErrorKind::DuplicateStyleId, std::move(id.text), 0, 0};
}

StyleRegistryError StyleRegistryError::unknown_style_id(StyleId id) {
  return {StyleRegistryErrorKind::UnknownStyleId, std::move(id.text), 0, 0};
}

StyleRegistryError StyleRegistryError::invalid_json(std::string message) {
  return {StyleRegistryErrorKind::InvalidJson, std::move(message), 0, 0};
}

std::string StyleRegistryError::display() const {
  switch (kind) {
    case StyleRegistryErrorKind::InvalidStyleId:
      // The first placeholder is the rejected id and the second the inclusive upper length, taken
      // from the constant so that the message follows any change to it.
      return fmt::format(
          "invalid style id `{}`; use 1..={} UTF-8 bytes of lowercase ASCII letters, digits, '.', "
          "'_' or '-'",
          text, kMaxStyleIdBytes);
    case StyleRegistryErrorKind::UnsupportedSchemaVersion:
      return fmt::format("unsupported style manifest schema version {}; maximum supported is {}",
                         found, supported);
    case StyleRegistryErrorKind::UnsupportedTimbreSchemaVersion:
      return fmt::format("unsupported style timbre schema version {}; maximum supported is {}",
                         found, supported);
    case StyleRegistryErrorKind::InvalidManifest:
      return fmt::format("invalid style manifest: {}", text);
    case StyleRegistryErrorKind::DuplicateStyleId:
      return fmt::format("style id `{}` is already registered", text);
    case StyleRegistryErrorKind::UnknownStyleId:
      return fmt::format("unknown style id `{}`", text);
    case StyleRegistryErrorKind::InvalidJson:
      return fmt::format("style manifest JSON is invalid: {}", text);
  }
  // Every case above returns, so this is reached only by a kind without a case, which then renders
  // as an empty string.
  return {};
}

std::string StyleRegistryError::debug() const {
  switch (kind) {
    case StyleRegistryErrorKind::InvalidStyleId:
      return fmt::format("InvalidStyleId({})", base::debug_string(text));
    case StyleRegistryErrorKind::UnsupportedSchemaVersion:
      // The version kinds print their two numbers as named fields and ignore the text, which their
      // factories leave empty.
      return base::DebugStruct("UnsupportedSchemaVersion")
          .field("found", found)
          .field("supported", supported)
          .finish();
    case StyleRegistryErrorKind::UnsupportedTimbreSchemaVersion:
      return base::DebugStruct("UnsupportedTimbreSchemaVersion")
          .field("found", found)
          .field("supported", supported)
          .finish();
    case StyleRegistryErrorKind::InvalidManifest:
      return fmt::format("InvalidManifest({})", base::debug_string(text));
    case StyleRegistryErrorKind::DuplicateStyleId:
      // Rebuilding the StyleId gives the nested form DuplicateStyleId(StyleId(...)), whereas
      // InvalidStyleId prints its text without that wrapper.
      return fmt::format("DuplicateStyleId({})", StyleId{text}.debug());
    case StyleRegistryErrorKind::UnknownStyleId:
      return fmt::format("UnknownStyleId({})", StyleId{text}.debug());
    case StyleRegistryErrorKind::InvalidJson:
      return fmt::format("InvalidJson({})", base::debug_string(text));
  }
  return {};
}

std::string fmt_style_registry_error(const StyleRegistryError& error) { return error.display(); }

}  // namespace velloran::arranger
