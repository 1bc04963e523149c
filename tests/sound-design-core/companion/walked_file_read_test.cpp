/*
 * Reads a file that a folder walk has already seen and checks that it is accepted only if it is
 * still a regular file of the size seen. Each table row supplies a function that creates something
 * at the path and returns the size to claim for it. The test passes that size to the read, then
 * compares both the opened flag and the bytes. Everything happens in a temporary folder made anew
 * for each row.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "sound-design-core/companion/program_listing.hpp"

namespace velloran::sound_design {
namespace {

struct ReadCase {
  const char* label;
  // Makes the thing at `path` (in a fresh folder); returns the size the
  // walk believes it has.
  std::function<std::uint64_t(const std::filesystem::path& folder, const std::filesystem::path& path)> make;
  bool opened;
  std::optional<std::string> bytes;
};

class WalkedFileReads : public ::testing::TestWithParam<ReadCase> {};

TEST_P(WalkedFileReads, OnlyTheRegularFileOfTheSizeSeen) {
  std::string pattern = (std::filesystem::temp_directory_path() / "walked-XXXXXX").native();
  // Replaces the X characters in the string itself, so the folder path may be taken from it only
  // after this call.
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path folder = pattern;
  const std::filesystem::path path = folder / "a.kxpreset";
  const std::uint64_t size = GetParam().make(folder, path);
  // A FIFO without a writer would block a plain open for reading forever.
  const WalkedFileRead read = read_walked_file(path.native(), size);
  // Removed before the checks, because a failing ASSERT leaves the test at once and would leave
  // the folder behind.
  std::filesystem::remove_all(folder);
  EXPECT_EQ(read.opened, GetParam().opened);
  if (GetParam().bytes) {
    ASSERT_TRUE(read.bytes.has_value());
    EXPECT_EQ(std::string(read.bytes->begin(), read.bytes->end()), *GetParam().bytes);
  } else {
    EXPECT_FALSE(read.bytes.has_value());
  }
}

std::uint64_t write_text(const std::filesystem::path& path, const std::string& text) {
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before its size is reported.
  std::ofstream(path, std::ios::binary) << text;
  return text.size();
}

INSTANTIATE_TEST_SUITE_P(
    Table, WalkedFileReads,
    ::testing::Values(
        ReadCase{"Regular", [](const auto&, const auto& path) { return write_text(path, "preset"); }, true, "preset"},
        ReadCase{"Fifo",
                 [](const auto&, const auto& path) {
                   EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
                   return std::uint64_t{6};
                 },
                 false, std::nullopt},
        ReadCase{"SymbolicLink",
                 [](const auto& folder, const auto& path) {
                   // The claimed size is the target's true size, so the refusal can only come from
                   // the path being a link.
                   const auto size = write_text(folder / "target", "preset");
                   std::filesystem::create_symlink(folder / "target", path);
                   return size;
                 },
                 false, std::nullopt},
        ReadCase{"Directory",
                 [](const auto&, const auto& path) {
                   std::filesystem::create_directory(path);
                   return std::uint64_t{4096};
                 },
                 false, std::nullopt},
        ReadCase{"Missing", [](const auto&, const auto&) { return std::uint64_t{6}; }, false, std::nullopt},
        ReadCase{"ShrankSinceSeen", [](const auto&, const auto& path) { return write_text(path, "preset") + 1; },
                 false, std::nullopt},
        ReadCase{"GrewSinceSeen", [](const auto&, const auto& path) { return write_text(path, "preset") - 1; },
                 false, std::nullopt}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace velloran::sound_design
