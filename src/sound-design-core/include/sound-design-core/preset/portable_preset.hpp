#pragma once

// The portable preset: one JSON object holding a sound's patch document,
// optionally its effect document, display metadata and authoring records.
// This system only reads presets. The embedded documents are kept as their
// exact source text and parsed by their own readers once the preset itself
// has passed every rule; a file that breaks any rule is refused whole.
//
//   auto wire = read_portable_preset(bytes);       // Wire or SoundDesignError
//   auto title = read_preset_metadata(bytes);      // the same rules, metadata only
//   auto loaded = load_portable_preset(bytes);     // compiled, bound to its effects

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "sound-design-core/document/sound_design_document.hpp"
#include "sound-design-core/document/sound_design_error.hpp"

namespace velloran::sound_design {

inline constexpr std::size_t kMaximumPresetBytes = 134'217'728;           // 128 MiB
inline constexpr std::size_t kMaximumPresetPatchBytes = 67'108'864;       // 64 MiB
inline constexpr std::size_t kMaximumPresetEffectsBytes = 1'048'576;      // 1 MiB
inline constexpr std::size_t kMaximumPresetTitleBytes = 512;
inline constexpr std::size_t kMaximumPresetDescriptionBytes = 8192;
inline constexpr std::size_t kMaximumPresetTags = 32;
inline constexpr std::size_t kMaximumPresetTagBytes = 128;

// Display metadata; keys `title`, `description`, `tags`, `favorite`, all
// required.
struct Metadata {
  std::string title;
  std::string description;
  std::vector<std::string> tags;
  bool favorite = false;
  friend bool operator==(const Metadata&, const Metadata&) = default;
};

// The preset record. Raw values are the exact JSON text of the value as
// written, without the white space around it; an absent optional value (a
// missing key or `null`) is nothing.
struct Wire {
  std::uint32_t version = 0;
  Metadata metadata;
  std::string patch;
  std::optional<std::string> recipe;
  std::optional<std::string> creation;
  std::optional<std::string> effects;
  std::optional<std::string> replay;
  friend bool operator==(const Wire&, const Wire&) = default;
};

struct LoadedPreset {
  Metadata metadata;
  SoundDesignDocument document;
};

// Size, JSON form, version rules, effects size, metadata, patch size and the
// recipe rule, in this order; the first failure is returned.
base::Result<Wire, SoundDesignError> read_portable_preset(std::string_view bytes);
base::Result<Wire, SoundDesignError> read_portable_preset(std::span<const std::uint8_t> bytes);

// Title, description and tag count, tags, control characters, in this order;
// each failure is a Preset message.
base::Result<void, SoundDesignError> validate_preset_metadata(const Metadata& metadata);

// read_portable_preset with every rule, keeping only the metadata.
base::Result<Metadata, SoundDesignError> read_preset_metadata(std::string_view bytes);
base::Result<Metadata, SoundDesignError> read_preset_metadata(std::span<const std::uint8_t> bytes);

// Reads, compiles the patch without a synthesis budget (Synth), reads the
// effect document or takes the default pass-through one (Effects) and binds
// them (Authoring). A failure releases everything built so far.
base::Result<LoadedPreset, SoundDesignError> load_portable_preset(std::string_view bytes);
base::Result<LoadedPreset, SoundDesignError> load_portable_preset(std::span<const std::uint8_t> bytes);

}  // namespace velloran::sound_design
