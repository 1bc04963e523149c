/*
 * Runs the command-line entry point in process and holds its exit status, standard output and
 * standard error to exact values. The table rows go through run_with, which hands run_app the real
 * descriptor and application id and returns the captured text as an Outcome. The smoke tests use
 * the same helper with a temporary directory, then read back the files the run left there. A
 * separate Python process compares the raw samples with the report.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "player-kit/native/descriptors.hpp"
#include "player-kit/native/program_entry.hpp"
#include "test-support/reference_program.hpp"

namespace velloran::player_kit {
namespace {

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// Both captures start before the call and are collected right after it, so text printed by the
// test itself stays out of the comparison.
Outcome run_with(const std::vector<std::string>& arguments) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  int status = run_app(velloran_app_descriptor(), {}, kApplicationId, arguments);
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  return {status, out, err};
}

// The name becomes part of the test's name, where GoogleTest accepts only unique names of letters,
// digits and underscores.
struct CommandCase {
  std::string name;
  std::vector<std::string> arguments;
  int status;
  std::string out;
  std::string err;
};

class CommandLine : public testing::TestWithParam<CommandCase> {};

TEST_P(CommandLine, TheFirstArgumentDecides) {
  const CommandCase& c = GetParam();
  Outcome run = run_with(c.arguments);
  EXPECT_EQ(run.status, c.status);
  EXPECT_EQ(run.out, c.out);
  EXPECT_EQ(run.err, c.err);
}

const std::string kHelp = "Velloran\norg.velloran.velloran [--help | --acceptance-smoke --output-dir <directory>]\n";

// Status 0 is help, 1 a start without arguments, and 2 a command line that is not accepted, which
// prints nothing on either stream. Help ignores what follows it, while the smoke switch needs
// exactly two more arguments: --output-dir and a path that is not empty.
INSTANTIATE_TEST_SUITE_P(
    Arguments, CommandLine,
    testing::Values(CommandCase{"no_window_yet", {}, 1, "", "Velloran \u2014 this build has no window yet\n"},
                    CommandCase{"help", {"--help"}, 0, kHelp, ""},
                    CommandCase{"short_help_with_more", {"-h", "--acceptance-smoke"}, 0, kHelp, ""},
                    CommandCase{"plugin_probe", {"--vst3-probe"}, 2, "", ""},
                    CommandCase{"unknown_switch", {"--verbose"}, 2, "", ""},
                    CommandCase{"smoke_not_first", {"x", "--acceptance-smoke", "--output-dir", "/tmp"}, 2, "", ""},
                    CommandCase{"smoke_without_directory", {"--acceptance-smoke"}, 2, "", ""},
                    CommandCase{"smoke_without_path", {"--acceptance-smoke", "--output-dir"}, 2, "", ""},
                    CommandCase{"smoke_empty_path", {"--acceptance-smoke", "--output-dir", ""}, 2, "", ""},
                    CommandCase{"smoke_extra_argument", {"--acceptance-smoke", "--output-dir", "/tmp/x", "y"}, 2, "",
                                ""},
                    CommandCase{"smoke_other_switch", {"--acceptance-smoke", "--out", "/tmp/x"}, 2, "", ""}),
    [](const testing::TestParamInfo<CommandCase>& info) { return info.param.name; });

TEST(Descriptors, TheShippedIdentity) {
  AppDescriptor app = velloran_app_descriptor();
  EXPECT_EQ(app.display_name, "Velloran");
  // The literal is split because a hex escape takes in all hex digits that follow, so "\x9301"
  // would be read as one escape. The dash is three bytes in UTF-8, hence 2 + 3 + 2 = 7 below.
  EXPECT_EQ(app.short_code, "VL\xE2\x80\x93" "01");
  EXPECT_EQ(app.short_code.size(), 7u);
  EXPECT_EQ(app.accent & 0xFF, 0xB1u);  // red in the low byte
  // The shift is not masked, so this also requires the bits above the third byte to be zero.
  EXPECT_EQ(app.accent >> 16, 0xFDu);
  ProductDescriptor product = velloran_product_descriptor();
  EXPECT_EQ(product.engine_api_id.size(), 20u);
  EXPECT_EQ(product.capabilities,
            (std::vector<std::string>{"chord-chart", "piano-voicing", "live-playback", "take-recall", "midi-export"}));
  // The part after the last dot must equal the product id; without a dot, npos + 1 wraps to 0 and
  // the whole id is compared.
  EXPECT_EQ(std::string(kApplicationId).substr(std::string(kApplicationId).rfind('.') + 1), product.product_id);
}

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class AcceptanceSmoke : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time apart. The directory is only
    // named here, so a test that needs it beforehand creates it.
    dir_ = std::filesystem::temp_directory_path() / ("velloran-smoke-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

// numpy reads the preview back: its frames, that every sample is finite,
// and that its peak is the report's, as binary32.
constexpr const char* kCheckPreview = R"PY(
import json, sys
import numpy as np
samples = np.fromfile(sys.argv[1], dtype='<f4')
report = json.load(open(sys.argv[2]))
assert samples.size == 384000, samples.size
assert np.all(np.isfinite(samples))
peak = np.float32(np.max(np.abs(samples)))
print(int(peak > 1e-5), int(np.float32(report['peak']) == peak), report['notes'], list(report) == sorted(report))
)PY";

TEST_F(AcceptanceSmoke, WritesThePreviewAndTheReportAndPrintsIt) {
  // An existing directory is reused and what was there is overwritten.
  std::filesystem::path out = dir_ / "nested" / "out";
  std::filesystem::create_directories(out);
  // Longer than the 1536000 bytes of a preview, so a writer that did not truncate would fail the
  // size check below.
  std::ofstream(out / "preview.f32le") << std::string(2000000, 'x');
  Outcome run = run_with({"--acceptance-smoke", "--output-dir", out.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  std::string report = read_all(out / "report.json");
  EXPECT_EQ(run.out, report + "\n");
  // 192000 frames of 2 channels at 4 bytes a sample.
  EXPECT_EQ(std::filesystem::file_size(out / "preview.f32le"), 1536000u);
  EXPECT_EQ(report.rfind("{\"channels\":2,\"frames\":192000,\"notes\":", 0), 0u) << report;
  EXPECT_NE(report.find(",\"product\":\"velloran\",\"sampleRate\":48000,\"schema\":"
                        "\"velloran.acceptance-smoke.v1\",\"version\":\"0.1.0\"}"),
            std::string::npos)
      << report;
  test::ProgramRun check =
      test::run_program(std::string(VELLORAN_SYSTEM_PYTHON) + " - " + test::shell_quote((out / "preview.f32le").string()) +
                            " " + test::shell_quote((out / "report.json").string()) + " 2>&1",
                        kCheckPreview);
  ASSERT_TRUE(check.succeeded()) << check.output;
  // The script prints two flags, the note count and a Python bool; the flags are cast to int, so
  // "True" can only come from the key order check.
  std::vector<double> numbers = test::parse_numbers(check.output);
  ASSERT_GE(numbers.size(), 3u) << check.output;
  EXPECT_EQ(numbers[0], 1.0) << "silent preview";
  EXPECT_EQ(numbers[1], 1.0) << "the report's peak is not the preview's";
  EXPECT_GT(numbers[2], 0.0) << "no notes";
  EXPECT_NE(check.output.find("True"), std::string::npos) << "keys not in byte order: " << check.output;
}

TEST_F(AcceptanceSmoke, APathBelowARegularFileFailsWithTheSystemsText) {
  std::filesystem::create_directories(dir_);
  std::ofstream(dir_ / "plain") << "x";
  // "plain" is a file, so no directory can be made below it and the system answers ENOTDIR.
  Outcome run = run_with({"--acceptance-smoke", "--output-dir", (dir_ / "plain" / "out").string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, std::string(std::strerror(ENOTDIR)) + "\n");
}

}  // namespace
}  // namespace velloran::player_kit
