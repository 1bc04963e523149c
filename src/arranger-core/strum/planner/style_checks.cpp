/*
 * Validates style ids and timbre levels and recognises the legacy default timbre. The validators
 * return an empty success or a StyleRegistryError, and validate_style_timbre applies the shared
 * range check to one level after another once the schema version is accepted.
 */
#include "arranger-core/strum/planner/style_checks.hpp"

#include <cmath>
#include <string>

#include <fmt/format.h>

#include "base/text.hpp"

namespace velloran::arranger {
namespace {

constexpr std::uint32_t kTimbreSchemaVersion = 1;
// 0.5 is exact in binary floating point, so comparing against it with == is reliable for a value
// that was stored as 0.5.
constexpr float kLegacyLevel = 0.5f;

// A plain range test does not depend on the locale and accepts negative char values, unlike
// std::islower.
bool is_lower_ascii(char c) { return c >= 'a' && c <= 'z'; }

bool is_later_id_char(char c) {
  return is_lower_ascii(c) || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

}  // namespace

// An id starts with a lowercase letter and continues with lowercase letters, digits, dots,
// underscores or hyphens. "pop-rock" passes; "Pop" and "2step" fail on their first character.
base::Result<void, StyleRegistryError> validate_style_id_chars(std::string_view text) {
  // Bytes outside ASCII fail the character tests, so multi-byte characters
  // need no decoding.
  bool valid = !text.empty() && text.size() <= kMaxStyleIdBytes && is_lower_ascii(text[0]);
  for (std::size_t i = 1; valid && i < text.size(); ++i) valid = is_later_id_char(text[i]);
  if (!valid) return base::unexpected(StyleRegistryError::invalid_style_id(std::string(text)));
  return {};
}

// Both bounds are inclusive. NaN and infinities fail the finite test, and the message names the
// field and its range.
base::Result<void, StyleRegistryError> check_finite_in_range_f32(std::string_view name, float value,
                                                                 float lower, float upper) {
  if (std::isfinite(value) && lower <= value && value <= upper) return {};
  return base::unexpected(StyleRegistryError::invalid_manifest(
      fmt::format("{} must be finite and in {}..={}", name, base::format_shortest(lower),
                  base::format_shortest(upper))));
}

// The version is checked first because the fields are only interpreted under a known schema. The
// level checks then run in order, so with several bad fields the first one listed is reported.
base::Result<void, StyleRegistryError> validate_style_timbre(const TimbreProfile& timbre) {
  if (timbre.schema_version != kTimbreSchemaVersion) {
    return base::unexpected(StyleRegistryError::unsupported_timbre_schema_version(
        timbre.schema_version, kTimbreSchemaVersion));
  }
  VL_TRY(check_finite_in_range_f32("timbre.bass.brightness", timbre.bass.brightness, 0.0f, 1.0f));
  VL_TRY(check_finite_in_range_f32("timbre.bass.sustain", timbre.bass.sustain, 0.0f, 1.0f));
  VL_TRY(check_finite_in_range_f32("timbre.drums.brightness", timbre.drums.brightness, 0.0f, 1.0f));
  VL_TRY(check_finite_in_range_f32("timbre.drums.body", timbre.drums.body, 0.0f, 1.0f));
  VL_TRY(check_finite_in_range_f32("timbre.drums.decay", timbre.drums.decay, 0.0f, 1.0f));
  VL_TRY(check_finite_in_range_f32("timbre.drums.noise", timbre.drums.noise, 0.0f, 1.0f));
  return {};
}

// Matches only if every compared field equals the default exactly; a level of 0.51 or a different
// drum kit makes it an ordinary custom profile.
bool is_legacy_timbre_profile(const TimbreProfile& timbre) {
  return timbre.schema_version == kTimbreSchemaVersion && timbre.drums.brightness == kLegacyLevel &&
         timbre.drums.body == kLegacyLevel && timbre.drums.decay == kLegacyLevel &&
         timbre.drums.noise == kLegacyLevel && timbre.drums.kit == 0 &&
         timbre.bass.brightness == kLegacyLevel && timbre.bass.sustain == kLegacyLevel &&
         timbre.bass.kind == BassTimbreKind::Synth;
}

}  // namespace velloran::arranger
