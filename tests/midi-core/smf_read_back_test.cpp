// Exported files read back by an independent reader (mido), which must see
// the conductor track, the tempo and every part with its name, program,
// notes and controllers.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "midi-core/files/write/smf_export.hpp"
#include "smf_fixtures.hpp"

namespace velloran::midi {
namespace {

namespace fs = std::filesystem;

// The reader's exit status for a file that does not match the take.
constexpr int kReaderRefused = 3;

// Works byte by byte and returns pure ASCII, quotes included, whatever encoding the name is in.
std::string json_string(const std::string& text) {
  std::string out = "\"";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20 || c >= 0x7f) {
      out += fmt::format("\\u{:04x}", c);  // names are read back as Latin-1
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

// What the reader must find: the take as it was handed to the exporter.
std::string expectation_json(const SmfTestExport& take) {
  std::vector<std::string> tracks;
  for (std::size_t i = 0; i < take.tracks.size(); ++i) {
    const SmfTrack& t = take.tracks[i];
    std::vector<std::string> notes;
    for (const SmfNote& n : t.notes) {
      notes.push_back(fmt::format("[{},{},{},{}]", n.start_tick, n.end_tick, n.pitch, n.velocity));
    }
    std::vector<std::string> controls;
    // The take keeps the controllers of all tracks in one list, so each track scans the whole list
    // and picks its own by index, in list order.
    for (const SmfControl& c : take.controls) {
      if (c.track == i) controls.push_back(fmt::format("[{},{},{}]", c.tick, c.controller, c.value));
    }
    // Doubled braces stand for literal ones. A track without a program gets JSON null, which stays
    // distinct from program 0.
    tracks.push_back(fmt::format(
        R"({{"name":{},"channel":{},"program":{},"notes":[{}],"controls":[{}]}})",
        json_string(t.name), t.channel, t.program ? fmt::format("{}", *t.program) : "null",
        fmt::join(notes, ","), fmt::join(controls, ",")));
  }
  return fmt::format(R"({{"ticks_per_beat":{},"length":{},"tempo":{},"tracks":[{}]}})",
                     take.header.ticks_per_quarter, take.header.length_ticks,
                     take.header.tempo_us_per_quarter, fmt::join(tracks, ","));
}

SmfTestExport band_take() {
  SmfTestExport take;
  take.header = {7680, 600000, 480};  // 100 BPM, four bars of 4/4
  take.tracks = {
      {"Bass", {{0, 480, 36, 100}, {480, 960, 36, 90}, {960, 1920, 43, 95}, {1920, 3840, 41, 80}},
       33, 1},
      {"Drums",
       {{0, 120, 36, 120}, {0, 120, 42, 80}, {480, 600, 38, 110}, {480, 600, 42, 70},
        {960, 1080, 36, 118}},
       std::nullopt, 9},
      {"Keys", {{0, 1920, 60, 70}, {0, 1920, 64, 70}, {0, 1920, 67, 70}, {1920, 7680, 65, 64}}, 4,
       0},
  };
  // Each entry is track, tick, controller, value. Track 2 has controller 64 twice at tick 1920,
  // first 0 and then 127, so the order of equal ticks shows in the file. The last entry sits
  // exactly on the final tick, 7680.
  take.controls = {{2, 0, 64, 127}, {2, 1920, 64, 0}, {2, 1920, 64, 127}, {0, 3840, 7, 90},
                   {1, 7680, 10, 64}};
  return take;
}

// Owns a scratch directory named after the process id, so test processes running side by side keep
// apart. It is removed even when a failed ASSERT leaves the test early.
struct ReadBack {
  fs::path dir;
  ReadBack() {
    dir = fs::temp_directory_path() / fmt::format("velloran-smf-{}", ::getpid());
    fs::create_directories(dir);
  }
  ~ReadBack() {
    // The overload with an error code does not report a failed removal by throwing, which inside a
    // destructor would end the process.
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }

  struct Verdict {
    int status;           // the reader's exit status, -1 when it did not exit
    std::string report;   // what it found wrong
  };

  Verdict check(const std::string& name, const std::vector<std::uint8_t>& bytes,
                const std::string& expectation) const {
    const fs::path midi = dir / (name + ".mid");
    const fs::path json = dir / (name + ".json");
    const fs::path report = dir / (name + ".txt");
    // The unnamed stream is closed at the end of the statement, as is the one below, so both files
    // are complete on disk before the reader starts.
    std::ofstream(midi, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    std::ofstream(json) << expectation;
    // The single quotes keep a path with spaces in one argument. Error output goes to a file
    // because std::system hands back only a status.
    const std::string command =
        fmt::format("'{}' '{}' '{}' '{}' 2>'{}'", VELLORAN_SYSTEM_PYTHON,
                    VELLORAN_SMF_READ_BACK_SCRIPT, midi.string(), json.string(), report.string());
    const int status = std::system(command.c_str());
    std::ifstream in(report);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // std::system returns a wait status, not the exit code, so it has to be unpacked before it can
    // be compared with kReaderRefused.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
  }
};

TEST(SmfReadBack, AnIndependentReaderSeesTheExportedTake) {
  SmfTestExport long_take;
  // The only note starts at tick 299999000, beyond the 268435455 that one delta time can hold, so
  // the exporter has to bridge the gap with extra events.
  long_take.header = {300000000, 500000, 960};
  long_take.tracks = {{"Pad", {{299999000, 300000000, 48, 60}}, 89, 2}};

  const SmfTestExport generated = make_pseudo_random_export(1000, 4, 11);

  // The same file against a wrong description of the take must be refused,
  // or the check could not tell a wrong file from a right one.
  const auto altered = [](std::function<void(SmfTestExport&)> change) {
    SmfTestExport take = band_take();
    change(take);
    return take;
  };

  // The exported take is encoded, while the described one is what the reader is told to expect.
  // They differ only in the cases to be refused, by one field each.
  struct Case {
    const char* what;
    SmfTestExport exported;
    SmfEncoding encoding;
    SmfTestExport described;
    bool accepted;
  };
  const Case cases[] = {
      {"band", band_take(), SmfEncoding::Serial, band_take(), true},
      {"long take with filler events", long_take, SmfEncoding::Serial, long_take, true},
      {"1000 events encoded in parallel", generated, SmfEncoding::Parallel, generated, true},
      {"wrong tempo", band_take(), SmfEncoding::Serial,
       altered([](SmfTestExport& t) { t.header.tempo_us_per_quarter += 1; }), false},
      {"wrong track name", band_take(), SmfEncoding::Serial,
       altered([](SmfTestExport& t) { t.tracks[0].name = "Bas"; }), false},
      {"wrong note end", band_take(), SmfEncoding::Serial,
       altered([](SmfTestExport& t) { t.tracks[1].notes[2].end_tick += 1; }), false},
      {"wrong controller value", band_take(), SmfEncoding::Serial,
       altered([](SmfTestExport& t) { t.controls[1].value = 1; }), false},
      {"program where there is none", band_take(), SmfEncoding::Serial,
       altered([](SmfTestExport& t) { t.tracks[1].program = 0; }), false},
      {"wrong length", band_take(), SmfEncoding::Serial,
       altered([](SmfTestExport& t) { t.header.length_ticks += 480; }), false},
  };

  ReadBack reader;
  int index = 0;
  for (const Case& c : cases) {
    auto bytes =
        encode_smf(c.exported.header, c.exported.tracks, c.exported.controls, c.encoding);
    ASSERT_TRUE(bytes.has_value()) << c.what;
    // The counter gives each case its own files, take-0 to take-8, and keeps the spaces in the
    // case labels out of the file names.
    const auto verdict =
        reader.check(fmt::format("take-{}", index++), bytes.value(), expectation_json(c.described));
    // A refusal must be exactly status 3. A reader that crashes, or a shell that cannot find the
    // interpreter (127), therefore fails the test instead of passing as a refusal.
    EXPECT_EQ(verdict.status, c.accepted ? 0 : kReaderRefused) << c.what << "\n" << verdict.report;
  }
}

}  // namespace
}  // namespace velloran::midi
