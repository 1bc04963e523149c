/*
 * Turns preset bytes into a checked Wire, bare metadata or a compiled document, all through one
 * reading path. read_wire walks the JSON and keeps the embedded documents as raw text;
 * read_portable_preset then applies the version, size, metadata and recipe rules to that record.
 * load_portable_preset goes further: it compiles the patch, parses the effects and binds the two.
 * The span overloads view the same bytes as text.
 */
#include "sound-design-core/preset/portable_preset.hpp"

#include <utility>

#include "base/json/json_record.hpp"
#include "base/text.hpp"
#include "fx-core/graph/effect_document.hpp"
#include "sound-design-core/preset/unicode_lowercase.hpp"
#include "sound-design-core/programs/instrument_program_ref.hpp"

namespace velloran::sound_design {

namespace {

namespace json = base::json;
using json::JsonError;
using json::JsonReader;

// The position of a name here is the field number that read_wire switches on, so a new or moved
// entry needs the matching case there. The last entry falls to the default label.
constexpr json::FieldShape kWireFields[] = {
    {"version"},
    {"metadata"},
    {"patch"},
    {"recipe", json::FieldRule::Optional},
    {"creation", json::FieldRule::Optional},
    {"effects", json::FieldRule::Optional},
    {"replay", json::FieldRule::Optional},
};
constexpr json::RecordShape kWireShape{"struct Wire", kWireFields};

constexpr json::FieldShape kMetadataFields[] = {{"title"}, {"description"}, {"tags"}, {"favorite"}};
constexpr json::RecordShape kMetadataShape{"struct Metadata", kMetadataFields};

// Tests for null before capturing, because a captured null would be the text "null" in a filled
// optional and count as present: a version 2 preset with "replay": null would then fail
// version_rules_hold.
base::Result<std::optional<std::string>, JsonError> read_optional_raw(JsonReader& r) {
  if (VL_TRY(r.peek()) == json::JsonKind::Null) {
    VL_TRY(r.read_null("null"));
    return std::optional<std::string>();
  }
  return std::optional<std::string>(std::string(VL_TRY(r.capture_raw())));
}

base::Result<Metadata, JsonError> read_metadata(JsonReader& r) {
  Metadata metadata;
  VL_TRY(json::read_record(r, kMetadataShape, [&](JsonReader& f, std::size_t field) -> base::Result<void, JsonError> {
    switch (field) {
      case 0: metadata.title = std::string(VL_TRY(f.read_string("a string"))); break;
      case 1: metadata.description = std::string(VL_TRY(f.read_string("a string"))); break;
      case 2:
        metadata.tags.clear();
        VL_TRY(json::read_sequence(f, [&](JsonReader& e) -> base::Result<void, JsonError> {
          metadata.tags.emplace_back(VL_TRY(e.read_string("a string")));
          return {};
        }));
        break;
      default: metadata.favorite = VL_TRY(json::read_boolean(f)); break;
    }
    return {};
  }));
  return metadata;
}

base::Result<Wire, JsonError> read_wire(JsonReader& r) {
  Wire wire;
  VL_TRY(json::read_record(r, kWireShape, [&](JsonReader& f, std::size_t field) -> base::Result<void, JsonError> {
    switch (field) {
      case 0: wire.version = VL_TRY(json::read_u32(f)); break;
      case 1: wire.metadata = VL_TRY(read_metadata(f)); break;
      case 2: wire.patch = std::string(VL_TRY(f.capture_raw())); break;
      case 3: wire.recipe = VL_TRY(read_optional_raw(f)); break;
      case 4: wire.creation = VL_TRY(read_optional_raw(f)); break;
      case 5: wire.effects = VL_TRY(read_optional_raw(f)); break;
      default: wire.replay = VL_TRY(read_optional_raw(f)); break;
    }
    return {};
  }));
  return wire;
}

bool version_rules_hold(const Wire& wire) {
  if (wire.version < 1 || wire.version > 3) return false;
  if (wire.effects && wire.version < 2) return false;
  // Replay is present exactly in version 3: a version 2 preset with it and a version 3 preset
  // without it both fail.
  if (wire.replay.has_value() != (wire.version == 3)) return false;
  // Replay needs a recipe and excludes creation, so version 3 with recipe and replay passes, with
  // effects or without.
  if (wire.replay && (!wire.recipe || wire.creation)) return false;
  // Version 2 must carry at least one of the three optional records it allows; a plain patch with
  // metadata has to say version 1.
  if (wire.version == 2 && !wire.effects && !wire.recipe && !wire.creation) return false;
  return true;
}

base::Unexpected<SoundDesignError> refuse(std::string_view message) {
  return base::unexpected(SoundDesignError::preset(std::string(message)));
}

std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

base::Result<void, SoundDesignError> validate_preset_metadata(const Metadata& metadata) {
  // Trimming serves the emptiness test alone; the limit counts the bytes of the title as written,
  // outer spaces included.
  if (base::trim_unicode_whitespace(metadata.title).empty() || metadata.title.size() > kMaximumPresetTitleBytes) {
    return refuse("title must be nonempty and at most 512 UTF-8 bytes");
  }
  // Checked before the tag loop, which compares each tag with the earlier ones: at 32 tags that is
  // at most 496 comparisons.
  if (metadata.description.size() > kMaximumPresetDescriptionBytes || metadata.tags.size() > kMaximumPresetTags) {
    return refuse("description or tag count exceeds its limit");
  }
  std::vector<std::string> lowered;
  lowered.reserve(metadata.tags.size());
  for (const std::string& tag : metadata.tags) {
    std::string lower = unicode_lowercase(tag);
    bool repeated = false;
    for (const std::string& earlier : lowered) repeated = repeated || earlier == lower;
    // The byte limit applies to the tag as written, not to its lowercase form, which can differ in
    // length. "Bass" and "BASS" collide here, since both lower to "bass".
    if (base::trim_unicode_whitespace(tag).empty() || tag.size() > kMaximumPresetTagBytes || repeated) {
      return refuse("tags must be nonempty, unique ignoring case, and at most 128 UTF-8 bytes");
    }
    lowered.push_back(std::move(lower));
  }
  // The description is left out of this test, so line breaks in it are accepted.
  bool control = has_control_character(metadata.title);
  for (const std::string& tag : metadata.tags) control = control || has_control_character(tag);
  if (control) return refuse("title and tags cannot contain control characters");
  return {};
}

base::Result<Wire, SoundDesignError> read_portable_preset(std::string_view bytes) {
  // Tested before the parser runs, so oversized input costs no parsing.
  if (bytes.size() > kMaximumPresetBytes) return refuse("preset exceeds its 128 MiB portable limit");
  auto read = json::read_document(bytes, [](JsonReader& r) { return read_wire(r); });
  if (!read.has_value()) return base::unexpected(SoundDesignError::json(std::move(read).error()));
  Wire wire = std::move(read).value();
  if (!version_rules_hold(wire)) return refuse("unsupported preset version");
  // The size is that of the raw JSON text, so white space inside the embedded document counts
  // towards it.
  if (wire.effects && wire.effects->size() > kMaximumPresetEffectsBytes) {
    return refuse("embedded effects exceed their portable limit");
  }
  VL_TRY(validate_preset_metadata(wire.metadata));
  if (wire.patch.size() > kMaximumPresetPatchBytes) return refuse("embedded patch exceeds its portable limit");
  // Version 3 with a creation record has already failed the version rules, so this catches
  // versions 1 and 2.
  if (wire.recipe && wire.creation) return refuse("preset cannot contain both variation and creation recipes");
  return wire;
}

base::Result<Wire, SoundDesignError> read_portable_preset(std::span<const std::uint8_t> bytes) {
  return read_portable_preset(as_text(bytes));
}

base::Result<Metadata, SoundDesignError> read_preset_metadata(std::string_view bytes) {
  // Runs the full read but compiles neither patch nor effects, so metadata can come back for a
  // preset that load_portable_preset later refuses.
  Wire wire = VL_TRY(read_portable_preset(bytes));
  return std::move(wire.metadata);
}

base::Result<Metadata, SoundDesignError> read_preset_metadata(std::span<const std::uint8_t> bytes) {
  return read_preset_metadata(as_text(bytes));
}

base::Result<LoadedPreset, SoundDesignError> load_portable_preset(std::string_view bytes) {
  Wire wire = VL_TRY(read_portable_preset(bytes));
  auto program = compile_preset_patch(wire.patch);
  // std::get throws on a different alternative, so a new kind of refusal from compile_preset_patch
  // would need its own branch here.
  if (!program.has_value()) {
    // compile_preset_patch refuses only with Synth.
    auto& inner = std::get<AuthoringError::Synth>(program.error().value).error;
    return base::unexpected(SoundDesignError::synth(std::move(inner)));
  }
  fx::EffectDocument effects = fx::default_effect_document();
  if (wire.effects) {
    auto parsed = fx::parse_effect_document(*wire.effects);
    if (!parsed.has_value()) return base::unexpected(SoundDesignError::effects(std::move(parsed).error()));
    effects = std::move(parsed).value();
  }
  auto document = build_sound_design_document(std::move(program).value(), std::move(effects));
  if (!document.has_value()) return base::unexpected(SoundDesignError::authoring(std::move(document).error()));
  return LoadedPreset{std::move(wire.metadata), std::move(document).value()};
}

base::Result<LoadedPreset, SoundDesignError> load_portable_preset(std::span<const std::uint8_t> bytes) {
  return load_portable_preset(as_text(bytes));
}

}  // namespace velloran::sound_design
