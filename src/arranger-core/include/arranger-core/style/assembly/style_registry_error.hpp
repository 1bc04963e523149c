#pragma once

// The style id and the one error type of everything that builds, checks or
// looks up style manifests.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

namespace velloran::arranger {

// Longest style id in UTF-8 bytes.
inline constexpr std::size_t kMaxStyleIdBytes = 64;

// A style's identifier. Ids compare byte for byte; `parse_style_id` is the
// checked way to make one from user text.
struct StyleId {
  std::string text;

  // StyleId("rock")
  std::string debug() const;

  friend bool operator==(const StyleId&, const StyleId&) = default;
  friend std::strong_ordering operator<=>(const StyleId& a, const StyleId& b) {
    return a.text.compare(b.text) <=> 0;
  }
};

enum class StyleRegistryErrorKind : std::uint8_t {
  InvalidStyleId,
  UnsupportedSchemaVersion,
  UnsupportedTimbreSchemaVersion,
  InvalidManifest,
  DuplicateStyleId,
  UnknownStyleId,
  InvalidJson,
};

struct StyleRegistryError {
  StyleRegistryErrorKind kind = StyleRegistryErrorKind::InvalidManifest;
  // The rejected id, the style id, or the message, by kind.
  std::string text;
  // Only the two schema-version kinds carry these.
  std::uint32_t found = 0;
  std::uint32_t supported = 0;

  static StyleRegistryError invalid_style_id(std::string id);
  static StyleRegistryError unsupported_schema_version(std::uint32_t found,
                                                       std::uint32_t supported);
  static StyleRegistryError unsupported_timbre_schema_version(std::uint32_t found,
                                                              std::uint32_t supported);
  static StyleRegistryError invalid_manifest(std::string message);
  static StyleRegistryError duplicate_style_id(StyleId id);
  static StyleRegistryError unknown_style_id(StyleId id);
  static StyleRegistryError invalid_json(std::string message);

  std::string display() const;
  // UnsupportedSchemaVersion { found: 3, supported: 2 }, UnknownStyleId(StyleId("x"))
  std::string debug() const;

  friend bool operator==(const StyleRegistryError&, const StyleRegistryError&) = default;
};

std::string fmt_style_registry_error(const StyleRegistryError& error);

}  // namespace velloran::arranger
