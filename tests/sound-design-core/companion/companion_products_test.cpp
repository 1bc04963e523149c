/*
 * Checks where each companion product's presets are looked for, given the environment variables
 * and the account's home folder. Most cases run as a table over a made-up environment, so they
 * depend on nothing from the machine. One further test goes through the overload that reads the
 * real process environment, changing a variable and putting it back.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "sound-design-core/companion/companion_products.hpp"

namespace velloran::sound_design {
namespace {

struct Variables {
  std::map<std::string, std::string> values;
  // Rows that leave this out still have an account home to fall back on, so a row without any home
  // has to pass std::nullopt explicitly.
  std::optional<std::string> account = "/var/account";
};

// Both callbacks own copies of the values, so the environment stays usable after the temporary
// Variables is gone.
CompanionEnvironment environment_of(const Variables& v) {
  return {
      [values = v.values](const char* name) -> std::optional<std::string> {
        auto it = values.find(name);
        // An unset variable gives nullopt, while one set to "" gives an empty string. The table
        // has rows for both.
        if (it == values.end()) return std::nullopt;
        return it->second;
      },
      [account = v.account] { return account; },
  };
}

struct HomeCase {
  const char* label;
  CompanionProduct product;
  Variables variables;
  // Empty: nothing.
  std::string folder;
  std::string extension;
};

class CompanionPresetHomes : public ::testing::TestWithParam<HomeCase> {};

TEST_P(CompanionPresetHomes, FolderAndExtension) {
  const auto home = resolve_companion_preset_home(GetParam().product, environment_of(GetParam().variables));
  if (GetParam().folder.empty()) {
    EXPECT_FALSE(home.has_value()) << home->folder;
    // Returning here keeps the checks below from reading a home that is rightly absent.
    return;
  }
  ASSERT_TRUE(home.has_value());
  // Compares the raw path text. A row such as "/srv/./data/.." must come back as given, not
  // normalised.
  EXPECT_EQ(home->folder.native(), GetParam().folder);
  EXPECT_EQ(home->extension, GetParam().extension);
}

const std::map<std::string, std::string> kHome = {{"HOME", "/home/u"}};

// Entries in the second map replace those of the same name in the first.
std::map<std::string, std::string> with(std::map<std::string, std::string> base,
                                        std::map<std::string, std::string> more) {
  for (auto& [k, v] : more) base[k] = v;
  return base;
}

// An absolute path in a product's own variable is taken as it stands. A relative or empty one is
// ignored, as is a relative or empty XDG_DATA_HOME, and the search goes on to .local/share under
// HOME, or under the account's home when HOME is unset or empty. Product 2 ignores the variable of
// product 0. Products from 3 up have no folder even with a home. Labels become test names, so they
// must be unique and free of blanks and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Table, CompanionPresetHomes,
    ::testing::Values(
        HomeCase{"QuillfenAbsolute", 0, {with(kHome, {{"QUILLFEN_DATA_HOME", "/srv/data"}})},
                 "/srv/data/Tamsek Software/Quillfen/presets", ".qnpreset.json"},
        HomeCase{"QuillfenTakenUnchanged", 0, {with(kHome, {{"QUILLFEN_DATA_HOME", "/srv/./data/.."}})},
                 "/srv/./data/../Tamsek Software/Quillfen/presets", ".qnpreset.json"},
        HomeCase{"QuillfenRelative", 0, {with(kHome, {{"QUILLFEN_DATA_HOME", "data"}})},
                 "/home/u/.local/share/Tamsek Software/Quillfen/presets", ".qnpreset.json"},
        HomeCase{"QuillfenEmpty", 0, {with(kHome, {{"QUILLFEN_DATA_HOME", ""}})},
                 "/home/u/.local/share/Tamsek Software/Quillfen/presets", ".qnpreset.json"},
        HomeCase{"QuillfenUnderXdg", 0, {with(kHome, {{"XDG_DATA_HOME", "/xdg"}})},
                 "/xdg/Tamsek Software/Quillfen/presets", ".qnpreset.json"},
        HomeCase{"QuillfenIgnoresDrubneysVariable", 0, {with(kHome, {{"DRUBNEY_DATA_HOME", "/srv/d"}})},
                 "/home/u/.local/share/Tamsek Software/Quillfen/presets", ".qnpreset.json"},
        HomeCase{"DrubneyAbsolute", 1, {with(kHome, {{"DRUBNEY_DATA_HOME", "/srv/data"}})},
                 "/srv/data/Tamsek Software/Drubney/presets", ".dypreset.json"},
        HomeCase{"DrubneyRelative", 1, {with(kHome, {{"DRUBNEY_DATA_HOME", "./data"}})},
                 "/home/u/.local/share/Tamsek Software/Drubney/presets", ".dypreset.json"},
        HomeCase{"DrubneyEmpty", 1, {with(kHome, {{"DRUBNEY_DATA_HOME", ""}})},
                 "/home/u/.local/share/Tamsek Software/Drubney/presets", ".dypreset.json"},
        HomeCase{"DrubneyAbsoluteWithoutAnyHome", 1, {{{"DRUBNEY_DATA_HOME", "/d"}}, std::nullopt},
                 "/d/Tamsek Software/Drubney/presets", ".dypreset.json"},
        HomeCase{"CaldreyFromHome", 2, {kHome}, "/home/u/.local/share/caldrey/presets", ".kxpreset"},
        HomeCase{"CaldreyFromXdg", 2, {with(kHome, {{"XDG_DATA_HOME", "/xdg/data"}})}, "/xdg/data/caldrey/presets",
                 ".kxpreset"},
        HomeCase{"CaldreyRelativeXdg", 2, {with(kHome, {{"XDG_DATA_HOME", "xdg"}})},
                 "/home/u/.local/share/caldrey/presets", ".kxpreset"},
        HomeCase{"CaldreyEmptyXdg", 2, {with(kHome, {{"XDG_DATA_HOME", ""}})}, "/home/u/.local/share/caldrey/presets",
                 ".kxpreset"},
        HomeCase{"CaldreyIgnoresQuillfensVariable", 2, {with(kHome, {{"QUILLFEN_DATA_HOME", "/srv/data"}})},
                 "/home/u/.local/share/caldrey/presets", ".kxpreset"},
        HomeCase{"CaldreyFromAccountWithoutHome", 2, {{}, "/var/account"}, "/var/account/.local/share/caldrey/presets",
                 ".kxpreset"},
        HomeCase{"CaldreyFromAccountWithEmptyHome", 2, {{{"HOME", ""}}, "/var/account"},
                 "/var/account/.local/share/caldrey/presets", ".kxpreset"},
        HomeCase{"CaldreyWithoutAnyHome", 2, {{}, std::nullopt}, "", ""},
        HomeCase{"QuillfenRelativeWithoutAnyHome", 0, {{{"QUILLFEN_DATA_HOME", "data"}}, std::nullopt}, "", ""},
        HomeCase{"Sorvane", 3, {kHome}, "", ""},
        HomeCase{"Tovrask", 4, {kHome}, "", ""},
        HomeCase{"Seven", 7, {kHome}, "", ""},
        HomeCase{"Last", 255, {kHome}, "", ""}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(CompanionPresetHomes, ProcessEnvironmentIsRead) {
  // The only test here that changes the process's variables; each test
  // program shard is its own process.
  const char* saved = std::getenv("QUILLFEN_DATA_HOME");
  // The text is copied at once, because setenv may invalidate the pointer that getenv returned.
  const std::optional<std::string> previous = saved ? std::optional<std::string>(saved) : std::nullopt;
  ASSERT_EQ(setenv("QUILLFEN_DATA_HOME", "/srv/process", 1), 0);
  const auto home = resolve_companion_preset_home(0);
  // Restoring comes before the assertions, since a failing ASSERT returns and would leave the
  // changed value behind. A variable that was unset is removed again rather than set to "".
  if (previous) {
    setenv("QUILLFEN_DATA_HOME", previous->c_str(), 1);
  } else {
    unsetenv("QUILLFEN_DATA_HOME");
  }
  ASSERT_TRUE(home.has_value());
  EXPECT_EQ(home->folder.native(), "/srv/process/Tamsek Software/Quillfen/presets");
}

}  // namespace
}  // namespace velloran::sound_design
