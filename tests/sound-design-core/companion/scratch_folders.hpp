#pragma once

// A scratch data home for the companion folder tests: XDG_DATA_HOME and the
// two products' variables point into a fresh temporary folder for the life
// of the fixture (each test program shard is its own process), and each
// product's preset folder exists.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "preset/preset_texts.hpp"
#include "sound-design-core/companion/companion_products.hpp"

namespace velloran::sound_design::test {

class ScratchFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "companion-XXXXXX").native();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    for (const char* name : {"XDG_DATA_HOME", "QUILLFEN_DATA_HOME", "DRUBNEY_DATA_HOME"}) {
      const char* value = std::getenv(name);
      saved_.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
    }
    setenv("XDG_DATA_HOME", (root_ / "xdg").c_str(), 1);
    setenv("QUILLFEN_DATA_HOME", (root_ / "q").c_str(), 1);
    setenv("DRUBNEY_DATA_HOME", (root_ / "d").c_str(), 1);
    for (CompanionProduct p : {0, 1, 2}) std::filesystem::create_directories(folder(p));
  }

  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name, value->c_str(), 1);
      } else {
        unsetenv(name);
      }
    }
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  std::filesystem::path folder(CompanionProduct product) const {
    return resolve_companion_preset_home(product)->folder;
  }

  std::filesystem::path write(CompanionProduct product, const std::string& name, const std::string& bytes) const {
    const std::filesystem::path path = folder(product) / name;
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    out.close();
    EXPECT_TRUE(out.good()) << path;
    return path;
  }

  std::filesystem::path root_;
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// A portable preset titled `title`; its patch compiles when `compilable`.
inline std::string preset_titled(const std::string& title, bool compilable = false) {
  PresetText p;
  p.title = quoted(title);
  if (compilable) p.patch = warm_poly_text();
  return p.text();
}

// The preset padded with trailing spaces to exactly `size` bytes.
inline std::string preset_of_size(const std::string& title, std::size_t size) {
  std::string text = preset_titled(title);
  text.append(size - text.size(), ' ');
  return text;
}

inline std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace velloran::sound_design::test
