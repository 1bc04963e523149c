#pragma once

// Portable preset texts the tests build: every key given as its raw JSON
// text, so one field at a time can be made wrong.

#include <optional>
#include <string>
#include <vector>

#include "synth-core/synth/instruments/patch_entry_points.hpp"
#include "synth-core/synth/modular/presets/builtin_presets.hpp"

namespace velloran::sound_design::test {

// A JSON string literal of `text` (escapes only what JSON needs).
inline std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20) {
      static const char* hex = "0123456789abcdef";
      out += "\\u00";
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out + "\"";
}

struct PresetText {
  std::optional<std::string> version = "1";
  std::string title = quoted("Warm pad");
  std::string description = quoted("");
  std::vector<std::string> tags;  // raw, usually quoted(...)
  std::string favorite = "false";
  std::optional<std::string> patch = "{}";
  std::optional<std::string> recipe;
  std::optional<std::string> creation;
  std::optional<std::string> effects;
  std::optional<std::string> replay;
  std::string extra;  // appended inside the object, e.g. ",\"x\":1"

  std::string metadata() const {
    std::string tag_list;
    for (const std::string& t : tags) {
      if (!tag_list.empty()) tag_list.push_back(',');
      tag_list += t;
    }
    return "{\"title\":" + title + ",\"description\":" + description + ",\"tags\":[" + tag_list +
           "],\"favorite\":" + favorite + "}";
  }

  std::string text() const {
    std::string out = "{";
    auto add = [&](const char* key, const std::optional<std::string>& value) {
      if (!value) return;
      if (out.size() > 1) out += ",";
      out += "\"" + std::string(key) + "\":" + *value;
    };
    add("version", version);
    add("metadata", metadata());
    add("patch", patch);
    add("recipe", recipe);
    add("creation", creation);
    add("effects", effects);
    add("replay", replay);
    return out + extra + "}";
  }
};

// The text of a patch that compiles.
inline std::string warm_poly_text() {
  static const std::string text = *synth::write_patch_json(synth::build_modular_warm_poly());
  return text;
}

}  // namespace velloran::sound_design::test
