#pragma once

// The style manifest: everything that describes one accompaniment style, and
// the one validation through which a manifest enters a registry.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "arranger-core/style/assembly/style_registry_error.hpp"
#include "base/result.hpp"
#include "rhythm-core/feel/groove_feel.hpp"
#include "sequencer-core/model/time_signature.hpp"

namespace velloran::arranger {

// The built-in styles; the code is also a manifest's `catalogRecipe`. The
// variant names are the saved document's names in PascalCase.
enum class BuiltinStyle : std::uint8_t {
  ModernPop = 0,
  PopRock = 1,
  SynthPop = 2,
  IndiePop = 3,
  Ballad = 4,
  ClassicRock = 5,
  Alternative = 6,
  IndieRock = 7,
  HardRock = 8,
  Punk = 9,
  GarageRock = 10,
  HeavyMetal = 11,
  ThrashMetal = 12,
  GrooveMetal = 13,
  AlternativeMetal = 14,
  ProgressiveMetal = 15,
  TraditionalBlues = 16,
  BluesRock = 17,
  Soul = 18,
  Funk = 19,
  Motown = 20,
  Swing = 21,
  Bebop = 22,
  CoolJazz = 23,
  JazzFusion = 24,
  SmoothJazz = 25,
  LatinJazz = 26,
  BoomBap = 27,
  Trap = 28,
  ModernHipHop = 29,
  ContemporaryRnB = 30,
  NeoSoul = 31,
  House = 32,
  Techno = 33,
  Trance = 34,
  DrumAndBass = 35,
  Downtempo = 36,
  Synthwave = 37,
  Folk = 38,
  Country = 39,
  Bluegrass = 40,
  Americana = 41,
  FolkRock = 42,
  Reggae = 43,
  Ska = 44,
  BossaNova = 45,
  Samba = 46,
  Salsa = 47,
  LatinPop = 48,
  Classical = 49,
  Orchestral = 50,
  Cinematic = 51,
  Ambient = 52,
  World = 53,
};
inline constexpr std::size_t kBuiltinStyleCount = 54;

// The phrase recipes of the compatibility manifests, one each.
enum class PhraseRecipe : std::uint8_t {
  Rock = 0,
  Indie = 1,
  Punk = 2,
  Britpop = 3,
  Alternative = 4,
  Pop = 5,
  PopBallad = 6,
  DiscoPop = 7,
  Blues = 8,
  SlowBlues = 9,
  BluesRock = 10,
  Jazz = 11,
  JazzTwoFeel = 12,
  JazzBallad = 13,
  Funk = 14,
  Metal = 15,
  Country = 16,
};

enum class StyleGroup : std::uint8_t {
  Rock = 0,
  Pop = 1,
  Jazz = 2,
  Blues = 3,
  Funk = 4,
  Metal = 5,
  Country = 6,
  BluesAndSoul = 7,
  HipHopAndRnb = 8,
  Electronic = 9,
  FolkAndCountry = 10,
  LatinAndReggae = 11,
  CinematicAndTraditional = 12,
  OtherStyles = 13,
};

// The older family-based styles; every manifest starts from one family's
// template.
enum class LegacyStyleFamily : std::uint8_t {
  Rock = 0,
  Pop = 1,
  Blues = 2,
  Metal = 3,
  Indie = 4,
  Funk = 5,
  Punk = 6,
  Country = 7,
  Alternative = 8,
  Jazz = 9,
  NoFamily = 10,
};

enum class BassTimbreKind : std::uint32_t {
  Acoustic = 0,
  Finger = 1,
  Pick = 2,
  Synth = 3,
};

// "Acoustic", "Finger", "Pick", "Synth".
std::string_view bass_timbre_kind_name(BassTimbreKind kind);

// Overrides of the base metadata for one locale; at least one is present.
struct LocalizedMetadata {
  std::optional<std::string> display_name;
  std::optional<std::string> description;
  std::optional<std::string> genre;
  std::optional<std::vector<std::string>> tags;

  friend bool operator==(const LocalizedMetadata&, const LocalizedMetadata&) = default;
};

struct StyleMetadata {
  std::string display_name;
  std::string description;
  std::string genre;
  std::vector<std::string> tags;
  std::string default_locale;
  // Keyed by locale tag, in byte order.
  std::map<std::string, LocalizedMetadata> localizations;

  friend bool operator==(const StyleMetadata&, const StyleMetadata&) = default;
};

struct StyleTempo {
  float minimum_bpm = 0.0f;
  float preferred_bpm = 0.0f;
  float maximum_bpm = 0.0f;

  friend bool operator==(const StyleTempo&, const StyleTempo&) = default;
};

struct StyleEngineSettings {
  rhythm::GrooveFeel groove_feel = rhythm::GrooveFeel::none();
  float swing = 0.0f;
  float bass_intensity = 0.0f;
  float drum_intensity = 0.0f;
  float bass_octave_chance = 0.0f;
  float fill_probability = 0.0f;
  float fill_density = 0.0f;
  float humanize_scale = 0.0f;
  std::uint8_t bass_feel = 0;  // BassFeel code
  std::uint8_t drum_feel = 0;  // DrumFeel code
  std::uint8_t bass_subdivision = 1;
  std::uint8_t drum_subdivision = 1;
  std::uint8_t bass_velocity_variation = 0;
  std::uint8_t drum_velocity_variation = 0;

  friend bool operator==(const StyleEngineSettings&, const StyleEngineSettings&) = default;
};

struct DrumTimbre {
  float brightness = 0.5f;
  float body = 0.5f;
  float decay = 0.5f;
  float noise = 0.5f;
  std::uint8_t kit = 0;  // sampled kit code 0..=5, chosen by the player

  friend bool operator==(const DrumTimbre&, const DrumTimbre&) = default;
};

struct BassTimbre {
  float brightness = 0.5f;
  float sustain = 0.5f;
  BassTimbreKind kind = BassTimbreKind::Synth;

  friend bool operator==(const BassTimbre&, const BassTimbre&) = default;
};

// Defaults are the legacy profile.
struct TimbreProfile {
  std::uint32_t schema_version = 1;
  DrumTimbre drums;
  BassTimbre bass;

  friend bool operator==(const TimbreProfile&, const TimbreProfile&) = default;
};

struct StyleManifest {
  StyleId style_id;
  std::uint32_t schema_version = 2;
  std::uint32_t recipe_revision = 1;
  std::optional<BuiltinStyle> catalog_recipe;
  std::optional<PhraseRecipe> phrase_recipe;
  StyleMetadata metadata;
  std::vector<sequencer::TimeSignature> supported_time_signatures;
  StyleTempo tempo;
  StyleEngineSettings engine;
  TimbreProfile timbre;
  std::optional<StyleGroup> genre_group;

  friend bool operator==(const StyleManifest&, const StyleManifest&) = default;
};

inline constexpr std::uint32_t kMaxStyleManifestSchemaVersion = 2;

// The checks in a fixed order; the first failure is returned.
base::Result<void, StyleRegistryError> validate_style_manifest(const StyleManifest& manifest);

// An independent copy for callers that keep the manifest they composed with.
StyleManifest clone_style_manifest(const StyleManifest& manifest);

// True when the locale's first '-'-separated part is "zh" in any ASCII case:
// built-in texts are then shown in Simplified Chinese, otherwise in English.
bool locale_selects_chinese(std::string_view locale);

std::string_view style_group_display_name(StyleGroup group, std::string_view locale);

// The family whose word equals the whole text (case-sensitive), else NoFamily.
LegacyStyleFamily legacy_style_family_from_str(std::string_view text);

// "rock", "pop", ...; empty for NoFamily.
std::string_view legacy_style_family_word(LegacyStyleFamily family);

// The group that the band stages treat the manifest as.
StyleGroup style_feel_family(const StyleManifest& manifest);

}  // namespace velloran::arranger
