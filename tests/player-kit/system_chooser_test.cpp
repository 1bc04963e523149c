/*
 * Checks which chooser program is started, with which arguments, and how its output and exit
 * status become a path or nothing. The fixture points PATH at an empty temporary folder, and a
 * test puts a small shell script there under the name of a real chooser. The script records its
 * arguments in a file that arguments() reads back after the call. PATH belongs to the whole
 * process, so it is put back after each test.
 */
#include "player-kit/file/system_chooser.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velloran::player_kit {
namespace {

namespace fs = std::filesystem;

// A folder of stand-in chooser programs that put their arguments, one a
// line, into a file and answer as the test says; PATH holds only it.
class SystemChooser : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name into this array, so it cannot be a string literal.
    char pattern[] = "/tmp/velloran-chooser-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder = pattern;
    const char* path = std::getenv("PATH");
    // Copied into a string because the setenv below may invalidate the pointer from getenv.
    saved_path = path != nullptr ? path : "";
    setenv("PATH", folder.c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", saved_path.c_str(), 1);
    // The error_code overload keeps a failed cleanup from throwing out of TearDown.
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }

  // The answer is pasted between single quotes and so must not contain one. The script names
  // /bin/sh by its full path, since PATH leads nowhere else.
  void program(const std::string& name, const std::string& answer, int status) {
    const fs::path file = folder / name;
    std::ofstream out(file);
    out << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << (folder / "args").string() << "'\n"
        << "printf '%s' '" << answer << "'\nexit " << status << "\n";
    // Closing flushes the script to disk before anything tries to execute it.
    out.close();
    fs::permissions(file, fs::perms::owner_all);
  }

  // Empty when no script ran. An argument with a line break would come back as two.
  std::vector<std::string> arguments() const {
    std::ifstream in(folder / "args");
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  fs::path folder;
  std::string saved_path;
};

TEST_F(SystemChooser, ZenityGetsTheTitleFilterAndSuggestedNameAndItsPathIsTheAnswer) {
  // The line break that ends the answer must be dropped, while the space inside the name stays.
  program("zenity", "/home/user/My take.wav\n", 0);
  const auto chosen = system_file_chooser()(chooser_request_for(FileAction::ExportWav, "Velloran"));
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(*chosen, fs::path("/home/user/My take.wav"));
  EXPECT_EQ(arguments(), (std::vector<std::string>{"--file-selection", "--title=Velloran", "--save",
                                                   "--filename=Velloran.wav", "--file-filter=wav | *.wav"}));
}

TEST_F(SystemChooser, OpeningAsksForAnExistingFileWithoutASuggestedName) {
  program("zenity", "/tmp/song.trellin", 0);
  ASSERT_TRUE(system_file_chooser()(chooser_request_for(FileAction::OpenFile, "Velloran")).has_value());
  // The list is compared whole, so a stray --save or --filename would fail here.
  EXPECT_EQ(arguments(),
            (std::vector<std::string>{"--file-selection", "--title=Velloran", "--file-filter=trellin | *.trellin"}));
}

TEST_F(SystemChooser, ClosingTheChooserAnswersNothing) {
  // Exit status 1 without output is what zenity gives for a cancelled dialog.
  program("zenity", "", 1);
  EXPECT_FALSE(system_file_chooser()(chooser_request_for(FileAction::SaveFile, "Velloran")).has_value());
}

TEST_F(SystemChooser, KdialogStandsInWhereZenityIsMissing) {
  program("kdialog", "/tmp/take.mid\n", 0);
  const auto chosen = system_file_chooser()(chooser_request_for(FileAction::ExportMidi, "Velloran"));
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(*chosen, fs::path("/tmp/take.mid"));
  EXPECT_EQ(arguments(),
            (std::vector<std::string>{"--title", "Velloran", "--getsavefilename", "Velloran.mid", "mid (*.mid)"}));
}

TEST_F(SystemChooser, WithoutAChooserProgramNothingIsChosen) {
  // The folder is empty, so neither program is found, and the result looks the same as a cancelled
  // dialog.
  EXPECT_FALSE(system_file_chooser()(chooser_request_for(FileAction::OpenFile, "Velloran")).has_value());
}

// A title that looks like a command stays one argument: nothing runs it.
TEST_F(SystemChooser, TheTitleNeverReachesAShell) {
  program("zenity", "/tmp/x.wav", 0);
  ChooserRequest request = chooser_request_for(FileAction::ExportWav, "Velloran");
  // The quote would end a single-quoted shell word and turn the rest into a command.
  request.title = "x'; touch " + (folder / "ran").string() + "; '";
  ASSERT_TRUE(system_file_chooser()(request).has_value());
  EXPECT_FALSE(fs::exists(folder / "ran"));
  // The title must arrive whole, with its quotes and semicolons, as the second argument.
  EXPECT_EQ(arguments().at(1), "--title=" + request.title);
}

}  // namespace
}  // namespace velloran::player_kit
