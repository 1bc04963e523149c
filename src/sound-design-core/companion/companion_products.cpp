/*
 * Works out the folder where another product keeps its user presets and the file extension to look
 * for there. Environment variables and the account's home directory are read through
 * CompanionEnvironment, so the same path rules run on the real process values or on supplied ones.
 * The preset folder is not opened or checked here, and when no base directory can be found the
 * result is an empty optional.
 */
#include "sound-design-core/companion/companion_products.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace velloran::sound_design {

namespace {

struct ProductFolder {
  const char* variable;
  const char* name;
  std::string_view extension;
};

constexpr ProductFolder kTamsekProducts[] = {
    {"QUILLFEN_DATA_HOME", "Quillfen", ".qnpreset.json"},
    {"DRUBNEY_DATA_HOME", "Drubney", ".dypreset.json"},
};

// Emptiness is tested before front(), which is undefined on an empty string. "/srv/data" passes;
// "data" and "" do not.
bool usable_absolute(const std::optional<std::string>& value) {
  return value && !value->empty() && value->front() == '/';
}

std::optional<std::string> account_home_directory() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  while (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
    // The buffer doubles after each ERANGE; once it is larger than 1 MiB the lookup gives up.
    if (buffer.size() > (1u << 20)) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
  if (found == nullptr || found->pw_dir == nullptr) return std::nullopt;
  // pw_dir points into buffer, so the text is copied out before buffer is destroyed.
  return std::string(found->pw_dir);
}

}  // namespace

CompanionEnvironment process_environment() {
  return {
      [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (value == nullptr) return std::nullopt;
        return std::string(value);
      },
      account_home_directory,
  };
}

std::optional<std::filesystem::path> xdg_data_home(const CompanionEnvironment& environment) {
  const std::optional<std::string> xdg = environment.variable("XDG_DATA_HOME");
  if (usable_absolute(xdg)) return std::filesystem::path(*xdg);
  std::optional<std::string> home = environment.variable("HOME");
  // The account database is consulted only when HOME is unset or empty.
  if (!home || home->empty()) home = environment.account_home();
  if (!home || home->empty()) return std::nullopt;
  return std::filesystem::path(*home) / ".local" / "share";
}

std::optional<CompanionPresetHome> resolve_companion_preset_home(CompanionProduct product,
                                                                 const CompanionEnvironment& environment) {
  if (product == kQuillfen || product == kDrubney) {
    // The numeric value of the product picks the row, so the table order has to follow the
    // enumerators.
    const ProductFolder& folder = kTamsekProducts[product];
    std::optional<std::filesystem::path> base;
    // An unset, empty or relative override falls back to the XDG base. With the override at
    // "/data", that path simply takes the place of a base such as "/home/u/.local/share".
    if (const auto value = environment.variable(folder.variable); usable_absolute(value)) {
      base = std::filesystem::path(*value);
    } else {
      base = xdg_data_home(environment);
    }
    if (!base) return std::nullopt;
    return CompanionPresetHome{*base / "Tamsek Software" / folder.name / "presets", folder.extension};
  }
  if (product == kCaldrey) {
    auto base = xdg_data_home(environment);
    if (!base) return std::nullopt;
    return CompanionPresetHome{*base / "caldrey" / "presets", ".kxpreset"};
  }
  return std::nullopt;
}

std::optional<CompanionPresetHome> resolve_companion_preset_home(CompanionProduct product) {
  return resolve_companion_preset_home(product, process_environment());
}

}  // namespace velloran::sound_design
