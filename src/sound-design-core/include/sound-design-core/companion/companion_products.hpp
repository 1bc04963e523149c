#pragma once

// The companion products whose preset folders the player reads, and where
// each keeps its presets. Only answers "which folder, which extension"; the
// file system is not touched here.
//
//   auto home = resolve_companion_preset_home(2);
//   // home->folder == "/home/u/.local/share/caldrey/presets", home->extension == ".kxpreset"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velloran::sound_design {

// 0 Quillfen, 1 Drubney, 2 Caldrey, 3 Sorvane, 4 Tovrask; only 0..=2 keep
// preset folders.
using CompanionProduct = std::uint8_t;

inline constexpr CompanionProduct kQuillfen = 0;
inline constexpr CompanionProduct kDrubney = 1;
inline constexpr CompanionProduct kCaldrey = 2;

struct CompanionPresetHome {
  std::filesystem::path folder;
  // Lower case, with its leading dot.
  std::string_view extension;
  friend bool operator==(const CompanionPresetHome&, const CompanionPresetHome&) = default;
};

// What the folder rules read of the process: variables by name (nothing
// when unset) and the home directory of the current user's account entry.
struct CompanionEnvironment {
  std::function<std::optional<std::string>(const char* name)> variable;
  std::function<std::optional<std::string>()> account_home;
};

// The process's own environment and account entry.
CompanionEnvironment process_environment();

// `XDG_DATA_HOME` when set, non-empty and absolute; else the home directory
// (`HOME` when set and non-empty, else the account's) joined with
// ".local/share"; nothing without a home directory.
std::optional<std::filesystem::path> xdg_data_home(const CompanionEnvironment& environment);

// Products 0 and 1: base / "Tamsek Software" / name / "presets", the base
// being the product's variable when it is non-empty and starts with "/"
// (taken unchanged), else the XDG data home. Product 2: XDG data home /
// "caldrey" / "presets". Any other product, or no base: nothing.
std::optional<CompanionPresetHome> resolve_companion_preset_home(CompanionProduct product,
                                                                 const CompanionEnvironment& environment);
std::optional<CompanionPresetHome> resolve_companion_preset_home(CompanionProduct product);

}  // namespace velloran::sound_design
