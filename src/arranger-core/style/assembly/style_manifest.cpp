/*
 * Checks a style manifest against fixed limits and turns style groups and legacy family words into
 * display text or a broader group. Validation is a chain of small checks that each return an empty
 * result or an error; validate_style_manifest runs them in order and the first failure ends the
 * run, so a manifest with several faults reports one. The lookups are separate from validation and
 * read constant tables by enum value, which ties the order of those tables to the order of the
 * enumerators. Nothing here keeps mutable state.
 */
#include "arranger-core/style/assembly/style_manifest.hpp"

#include <array>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "arranger-core/strum/planner/style_checks.hpp"
#include "base/text.hpp"
#include "sequencer-core/model/song.hpp"

namespace velloran::arranger {
namespace {

using Check = base::Result<void, StyleRegistryError>;

constexpr std::size_t kMaxDisplayNameBytes = 128;
// Text limits count UTF-8 bytes, not characters: at three bytes per ideograph, the 128 bytes of a
// display name hold 42 Chinese characters.
constexpr std::size_t kMaxDescriptionBytes = 2048;
constexpr std::size_t kMaxGenreBytes = 96;
constexpr std::size_t kMaxTags = 16;
constexpr std::size_t kMaxTagBytes = 64;
constexpr std::size_t kMaxLocalizations = 16;
constexpr std::size_t kMaxLocaleBytes = 35;
constexpr std::size_t kMaxMeters = 16;
constexpr float kMinTempoBpm = 20.0f;
constexpr float kMaxTempoBpm = 320.0f;
// The messages in check_engine spell out 8 and 64, so a change to this limit or the next one must
// be made there too.
constexpr std::uint8_t kMaxSubdivision = 8;
constexpr std::uint8_t kMaxVelocityVariation = 64;
// The catalogRecipe error text in validate_style_manifest also spells out this number.
constexpr std::uint32_t kCatalogRecipeRevision = 4;

base::Unexpected<StyleRegistryError> invalid(std::string message) {
  return base::unexpected(StyleRegistryError::invalid_manifest(std::move(message)));
}

// Trimming serves the test alone. The text itself is left as it is, so surrounding spaces still
// count towards its byte limit.
Check check_not_blank(std::string_view name, std::string_view text) {
  if (base::trim_unicode_whitespace(text).empty()) {
    return invalid(fmt::format("{} cannot be blank", name));
  }
  return {};
}

Check check_length(std::string_view name, std::string_view text, std::size_t limit) {
  if (text.size() > limit)
    return invalid(fmt::format("{} cannot exceed {} UTF-8 bytes", name, limit));
  return {};
}

Check check_text(std::string_view name, std::string_view text, std::size_t limit) {
  VL_TRY(check_not_blank(name, text));
  return check_length(name, text, limit);
}

// Plain range tests are used because std::isalpha depends on the C locale and is undefined for
// negative char values, which UTF-8 bytes can become.
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Checks only the shape of a tag, not whether the language or region exists. The first part needs
// 2 to 8 letters; later parts take 1 to 8 letters or digits. So "zh-Hant" and "en-419" pass, while
// "e", "4n" and "en--US" fail.
bool is_locale_tag(std::string_view tag) {
  if (tag.empty() || tag.size() > kMaxLocaleBytes) return false;
  std::size_t part_start = 0;
  bool first = true;
  while (true) {
    std::size_t dash = tag.find('-', part_start);
    // After a trailing dash, as in "en-", part_start equals the tag size. substr accepts that
    // position and yields an empty part, which the length test then rejects.
    std::string_view part = tag.substr(
        part_start, dash == std::string_view::npos ? std::string_view::npos : dash - part_start);
    std::size_t min_bytes = first ? 2 : 1;
    if (part.size() < min_bytes || part.size() > 8) return false;
    for (char c : part) {
      if (!is_ascii_letter(c) && (first || !is_ascii_digit(c))) return false;
    }
    if (dash == std::string_view::npos) return true;
    part_start = dash + 1;
    first = false;
  }
}

Check check_locale(std::string_view name, std::string_view tag) {
  if (!is_locale_tag(tag)) {
    return invalid(
        fmt::format("{} must be a 2..={}-byte BCP-47-style locale tag", name, kMaxLocaleBytes));
  }
  return {};
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Folds A to Z only; other bytes must match exactly.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

Check check_tags(std::string_view list_name, std::string_view tag_name,
                 const std::vector<std::string>& tags) {
  if (tags.size() > kMaxTags) {
    return invalid(fmt::format("{} cannot contain more than {} values", list_name, kMaxTags));
  }
  for (const auto& tag : tags) VL_TRY(check_text(tag_name, tag, kMaxTagBytes));
  return {};
}

Check check_metadata(const StyleMetadata& metadata) {
  VL_TRY(check_text("metadata.displayName", metadata.display_name, kMaxDisplayNameBytes));
  // The description gets only a length check, so unlike the display name and genre it may be
  // empty.
  VL_TRY(check_length("metadata.description", metadata.description, kMaxDescriptionBytes));
  VL_TRY(check_text("metadata.genre", metadata.genre, kMaxGenreBytes));
  VL_TRY(check_tags("metadata.tags", "metadata.tags[]", metadata.tags));
  VL_TRY(check_locale("metadata.defaultLocale", metadata.default_locale));
  if (metadata.localizations.size() > kMaxLocalizations) {
    return invalid(fmt::format("metadata.localizations cannot contain more than {} locales",
                               kMaxLocalizations));
  }
  for (auto entry = metadata.localizations.begin(); entry != metadata.localizations.end();
       ++entry) {
    const std::string& locale = entry->first;
    const LocalizedMetadata& local = entry->second;
    VL_TRY(check_locale("metadata.localizations locale", locale));
    // The default locale's text lives in the base fields, so an entry for it would give one locale
    // two sources. With a default of "en-US", an "en-us" entry is refused.
    if (equals_ignoring_ascii_case(locale, metadata.default_locale)) {
      return invalid(fmt::format(
          "metadata.localizations.{} duplicates metadata.defaultLocale; put canonical copy in the "
          "base metadata fields",
          locale));
    }
    // Compares with every earlier key ignoring case, so "pt-BR" and "pt-br" clash even though they
    // are different strings. The cap of 16 locales keeps this to at most 120 comparisons.
    for (auto earlier = metadata.localizations.begin(); earlier != entry; ++earlier) {
      if (equals_ignoring_ascii_case(earlier->first, locale)) {
        return invalid(
            fmt::format("metadata.localizations contains duplicate locale `{}`", locale));
      }
    }
    // The locale has passed check_locale by now, so the prefix repeated in error messages holds
    // only a short run of ASCII letters, digits and dashes.
    const std::string prefix = fmt::format("metadata.localizations.{}", locale);
    // Presence counts, not content: an empty description or an empty tag list is still an
    // override.
    if (!local.display_name && !local.description && !local.genre && !local.tags) {
      return invalid(fmt::format("{} must override at least one metadata field", prefix));
    }
    if (local.display_name) {
      VL_TRY(check_text(prefix + ".displayName", *local.display_name, kMaxDisplayNameBytes));
    }
    if (local.description) {
      VL_TRY(check_length(prefix + ".description", *local.description, kMaxDescriptionBytes));
    }
    if (local.genre) VL_TRY(check_text(prefix + ".genre", *local.genre, kMaxGenreBytes));
    if (local.tags) VL_TRY(check_tags(prefix + ".tags", prefix + ".tags[]", *local.tags));
  }
  return {};
}

Check check_tempo(const StyleTempo& tempo) {
  for (float bpm : {tempo.minimum_bpm, tempo.preferred_bpm, tempo.maximum_bpm}) {
    // The finite test is needed for NaN, which makes both range comparisons false and would
    // otherwise pass. It also protects the ordering test below, where NaN would slip through in
    // the same way.
    if (!std::isfinite(bpm) || bpm < kMinTempoBpm || bpm > kMaxTempoBpm) {
      return invalid(fmt::format("tempo values must be finite and in {}..={} BPM",
                                 base::format_shortest(kMinTempoBpm),
                                 base::format_shortest(kMaxTempoBpm)));
    }
  }
  // Equal values are allowed, so 120/120/120 describes a fixed tempo.
  if (tempo.minimum_bpm > tempo.preferred_bpm || tempo.preferred_bpm > tempo.maximum_bpm) {
    return invalid("tempo must satisfy minimumBpm <= preferredBpm <= maximumBpm");
  }
  return {};
}

Check check_meters(const std::vector<sequencer::TimeSignature>& meters) {
  if (meters.empty()) return invalid("supportedTimeSignatures must contain at least one meter");
  if (meters.size() > kMaxMeters) {
    return invalid(
        fmt::format("supportedTimeSignatures cannot contain more than {} meters", kMaxMeters));
  }
  for (const auto& meter : meters) {
    auto valid = sequencer::validate_time_signature(meter.numerator, meter.denominator);
    if (!valid) {
      return invalid(fmt::format("supportedTimeSignatures contains an invalid meter: {}",
                                 valid.error().display()));
    }
  }
  // Each meter is compared with those before it, starting from the second. The size cap above
  // bounds this at 120 pairs.
  for (std::size_t i = 1; i < meters.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (meters[j] == meters[i])
        return invalid("supportedTimeSignatures contains a duplicate meter");
    }
  }
  return {};
}

Check check_engine(const StyleEngineSettings& engine) {
  // Zero is refused as well as values above the limit.
  auto subdivision_valid = [](std::uint8_t s) { return s >= 1 && s <= kMaxSubdivision; };
  if (!subdivision_valid(engine.bass_subdivision) || !subdivision_valid(engine.drum_subdivision)) {
    return invalid("engine subdivisions must be in 1..=8");
  }
  VL_TRY(check_finite_in_range_f32("engine.swing", engine.swing, 0.0f, 0.45f));
  auto groove = rhythm::validate_groove_feel(engine.groove_feel);
  if (!groove) return invalid(fmt::format("engine.grooveFeel: {}", groove.error().display()));
  VL_TRY(check_finite_in_range_f32("engine.bassIntensity", engine.bass_intensity, 0.0f, 1.25f));
  VL_TRY(check_finite_in_range_f32("engine.drumIntensity", engine.drum_intensity, 0.0f, 1.25f));
  VL_TRY(
      check_finite_in_range_f32("engine.bassOctaveChance", engine.bass_octave_chance, 0.0f, 1.0f));
  VL_TRY(check_finite_in_range_f32("engine.fillProbability", engine.fill_probability, 0.0f, 1.0f));
  VL_TRY(check_finite_in_range_f32("engine.fillDensity", engine.fill_density, 0.0f, 1.0f));
  VL_TRY(check_finite_in_range_f32("engine.humanizeScale", engine.humanize_scale, 0.0f, 2.0f));
  // The fields are tested against the upper bound only; the lower bound in the message is zero.
  if (engine.bass_velocity_variation > kMaxVelocityVariation ||
      engine.drum_velocity_variation > kMaxVelocityVariation) {
    return invalid("engine velocity variation must be in 0..=64");
  }
  return {};
}

struct GroupText {
  std::string_view english;
  std::string_view chinese;
};

// Indexed by the numeric value of StyleGroup, so rows must stay in enumerator order. A new group
// needs a row at the matching position.
constexpr std::array<GroupText, 14> kGroupTexts = {{
    {"Rock", "摇滚"},
    {"Pop", "流行"},
    {"Jazz", "爵士"},
    {"Blues", "布鲁斯"},
    {"Funk", "放克"},
    {"Metal", "金属"},
    {"Country", "乡村"},
    {"Blues & Soul", "蓝调/灵魂"},
    {"Hip-Hop & R&B", "Hip-Hop & R&B"},
    {"Electronic", "电子"},
    {"Folk & Country", "民谣/乡村"},
    {"Latin & Reggae", "拉丁/加勒比"},
    {"Cinematic & Traditional", "影视/传统"},
    {"Other styles", "其他风格"},
}};

// Position i is the numeric value of the matching LegacyStyleFamily, and kFamilyFeelGroups follows
// the same order. Reordering one means reordering all three.
constexpr std::array<std::string_view, 10> kFamilyWords = {
    "rock", "pop", "blues", "metal", "indie", "funk", "punk", "country", "alternative", "jazz"};

// The group each family word stands for when a manifest has no group.
constexpr std::array<StyleGroup, 11> kFamilyFeelGroups = {
    StyleGroup::Rock,         StyleGroup::Pop,
    StyleGroup::BluesAndSoul, StyleGroup::Metal,
    StyleGroup::Rock,         StyleGroup::BluesAndSoul,
    StyleGroup::Rock,         StyleGroup::FolkAndCountry,
    StyleGroup::Rock,         StyleGroup::Jazz,
    StyleGroup::OtherStyles,
};

}  // namespace

// The switch has no default, so compilers that check enum switches can flag a kind added without a
// name. "Unknown" is reached only by a value outside the listed kinds.
std::string_view bass_timbre_kind_name(BassTimbreKind kind) {
  switch (kind) {
    case BassTimbreKind::Acoustic:
      return "Acoustic";
    case BassTimbreKind::Finger:
      return "Finger";
    case BassTimbreKind::Pick:
      return "Pick";
    case BassTimbreKind::Synth:
      return "Synth";
  }
  return "Unknown";
}

base::Result<void, StyleRegistryError> validate_style_manifest(const StyleManifest& manifest) {
  if (manifest.recipe_revision == 0) return invalid("recipeRevision must be nonzero");
  // The revision floor applies only when a catalog recipe is present: revision 3 passes without
  // one and fails with one.
  if (manifest.catalog_recipe &&
      (manifest.recipe_revision < kCatalogRecipeRevision || manifest.phrase_recipe)) {
    return invalid(
        "catalogRecipe requires recipeRevision >= 4 and cannot coexist with phraseRecipe");
  }
  // Exactly two versions are accepted, 1 and the current maximum; anything between them would be
  // refused too.
  if (manifest.schema_version != 1 && manifest.schema_version != kMaxStyleManifestSchemaVersion) {
    return base::unexpected(StyleRegistryError::unsupported_schema_version(
        manifest.schema_version, kMaxStyleManifestSchemaVersion));
  }
  VL_TRY(validate_style_id_chars(manifest.style_id.text));
  VL_TRY(check_metadata(manifest.metadata));
  VL_TRY(check_tempo(manifest.tempo));
  VL_TRY(check_meters(manifest.supported_time_signatures));
  VL_TRY(check_engine(manifest.engine));
  // Runs before the timbre's own validation, so a version 1 manifest with a newer profile gets the
  // schema error rather than a complaint about the profile's contents.
  if (manifest.schema_version == 1 && !is_legacy_timbre_profile(manifest.timbre)) {
    return invalid("schema-v1 manifests cannot define a non-legacy timbre profile");
  }
  return validate_style_timbre(manifest.timbre);
}

StyleManifest clone_style_manifest(const StyleManifest& manifest) { return manifest; }

bool locale_selects_chinese(std::string_view locale) {
  // Without a dash, find returns npos and substr keeps the whole string. "zh", "ZH" and "zh-TW"
  // therefore select Chinese, while "zho" and an empty locale do not.
  std::string_view first = locale.substr(0, locale.find('-'));
  return equals_ignoring_ascii_case(first, "zh");
}

// Every locale other than Chinese gets the English text. The returned view points at constant
// data, so callers may keep it.
std::string_view style_group_display_name(StyleGroup group, std::string_view locale) {
  const auto index = static_cast<std::size_t>(group);
  if (index >= kGroupTexts.size()) base::panic("style group code out of range");
  return locale_selects_chinese(locale) ? kGroupTexts[index].chinese : kGroupTexts[index].english;
}

// Matches the whole word, case included: "rock" is found, "Rock" and "rock-ballad" give NoFamily.
LegacyStyleFamily legacy_style_family_from_str(std::string_view text) {
  for (std::size_t i = 0; i < kFamilyWords.size(); ++i) {
    if (kFamilyWords[i] == text) return static_cast<LegacyStyleFamily>(i);
  }
  return LegacyStyleFamily::NoFamily;
}

// Gives an empty view for a value past the word table, which has no row for NoFamily.
std::string_view legacy_style_family_word(LegacyStyleFamily family) {
  const auto index = static_cast<std::size_t>(family);
  return index < kFamilyWords.size() ? kFamilyWords[index] : std::string_view();
}

// Both paths fold Blues and Funk into BluesAndSoul and Country into FolkAndCountry, so callers
// never receive those three narrower groups.
StyleGroup style_feel_family(const StyleManifest& manifest) {
  if (!manifest.genre_group) {
    const auto family = legacy_style_family_from_str(manifest.style_id.text);
    // NoFamily must equal 10 to land on the last entry, OtherStyles. For example, the style id
    // "punk" is word 6 and gives Rock, while an unrecognised id gives OtherStyles.
    return kFamilyFeelGroups[static_cast<std::size_t>(family)];
  }
  switch (*manifest.genre_group) {
    case StyleGroup::Blues:
    case StyleGroup::Funk:
      return StyleGroup::BluesAndSoul;
    case StyleGroup::Country:
      return StyleGroup::FolkAndCountry;
    default:
      return *manifest.genre_group;
  }
}

}  // namespace velloran::arranger
