/*
 * Runs file jobs directly on the test's thread, with a chooser that returns a fixed path or none,
 * and looks at the outcome code and at what is left in a temporary folder. The fixture builds the
 * request, a small score and a WAV renderer with a known signal; each test then fills in what its
 * action needs. The cases cover file naming, replacing and refusing, failures that must leave
 * nothing behind, and the size limit on opening. A second group checks which parts of the window's
 * state are copied into a request before a job starts.
 */
#include "player-kit/file/file_job.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "gate_voice.hpp"
#include "player-core/document/insert_state.hpp"
#include "player-core/export/midi_export.hpp"

namespace velloran::player_kit {
namespace {

namespace fs = std::filesystem;

// A fresh folder per test, removed afterwards.
class FileJobTest : public ::testing::Test {
 public:
  void SetUp() override {
    char pattern[] = "/tmp/velloran-file-job-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    for (const auto& entry : fs::recursive_directory_iterator(folder, ignored)) {
      // Gives the owner's rights back before the removal, since a case may have taken them away.
      // On a dangling link this call fails, as it follows the link; the error lands in ignored and
      // the loop goes on.
      fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(folder, ignored);
  }

  // Builds a request whose chooser records what it was asked and returns the given answer; nullopt
  // acts as a chooser closed without a choice. Score, WAV renderer and insert factory stay unset,
  // so export tests must add what they need.
  FileJobRequest request(FileAction action, std::optional<fs::path> answer) {
    FileJobRequest r;
    r.action = action;
    r.product_title = "Velloran";
    r.preset = player::builtin_chart_preset();
    r.document = player::new_performance_document(r.preset);
    // Captures the fixture by pointer, so the request must not be run after the test has ended.
    r.chooser = [this, answer](const ChooserRequest& asked) {
      this->asked = asked;
      return answer;
    };
    return r;
  }

  // Four quarters of 960 ticks with one note that ends after the first. finish_score runs once the
  // notes are in place and before the score is shared with a job.
  static player::SharedScore score() {
    auto score = std::make_shared<player::PreparedScore>();
    score->length = 3840;
    player::ScoreNote note;
    note.end = 960;
    note.key = 60;
    note.velocity = 90;
    score->notes = {note};
    EXPECT_TRUE(player::finish_score(*score).has_value());
    return score;
  }

  // Renders with the gate voice instead of real instruments, so the output is a plain level that
  // depends on the held notes. The sound argument is ignored; kind and rate are passed on to the
  // part.
  static WavRender gate_render() {
    player::InstrumentSetBuilder<testing::GateSet> builder =
        [](player::InstrumentKind kind, std::uint32_t rate,
           const player::Sound&) -> base::Result<std::unique_ptr<testing::GateSet>, std::string> {
      auto set = std::make_unique<testing::GateSet>();
      set->part.kind = kind;
      set->part.sample_rate = rate;
      return set;
    };
    return make_wav_render(builder);
  }

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted to compare with a literal
    // list.
    std::sort(out.begin(), out.end());
    return out;
  }

  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void write(const fs::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
  }

  fs::path folder;
  ChooserRequest asked;
};

TEST_F(FileJobTest, TheChooserGetsTheTitleOneFilterAndTheSuggestedName) {
  struct Case {
    FileAction action;
    const char* extension;
    std::optional<std::string> suggested;
    bool save;
  };
  for (const Case& c : {Case{FileAction::OpenFile, "trellin", std::nullopt, false},
                        Case{FileAction::SaveFile, "trellin", "Velloran.trellin", true},
                        Case{FileAction::ExportWav, "wav", "Velloran.wav", true},
                        Case{FileAction::ExportMidi, "mid", "Velloran.mid", true}}) {
    // The chooser answers nullopt, so the job ends as cancelled after asked has been filled, and
    // no file may appear for any of the four actions.
    FileJobRequest r = request(c.action, std::nullopt);
    EXPECT_EQ(run_file_job(r).code, FileJobOutcomeCode::Cancelled);
    EXPECT_EQ(asked.title, "Velloran");
    // Must stop the test on a wrong count, because the next lines index the first filter.
    ASSERT_EQ(asked.filters.size(), 1u);
    EXPECT_EQ(asked.filters[0].name, c.extension);
    EXPECT_EQ(asked.filters[0].extensions, std::vector<std::string>{c.extension});
    EXPECT_EQ(asked.suggested_name, c.suggested);
    EXPECT_EQ(asked.save, c.save);
  }
  EXPECT_TRUE(names().empty());
}

TEST_F(FileJobTest, ASavedPerformanceOpensAgainWithItsInsert) {
  // The answer has no extension: "song" must come out as "song.trellin", and that is the name
  // opened below.
  FileJobRequest save = request(FileAction::SaveFile, folder / "song");
  // Set to a chosen value so that the comparison after loading covers the level too.
  save.document.level = 0.4f;
  save.insert = player::InsertState{"0123456789abcdef0123456789abcdef", "Plug", "Maker", false, "QUJD", "QQ=="};
  ASSERT_EQ(run_file_job(save).code, FileJobOutcomeCode::Written);
  EXPECT_EQ(names(), std::vector<std::string>{"song.trellin"});
  FileJobRequest open = request(FileAction::OpenFile, folder / "song.trellin");
  const FileJobOutcome loaded = run_file_job(open);
  ASSERT_EQ(loaded.code, FileJobOutcomeCode::Loaded);
  ASSERT_TRUE(loaded.loaded.has_value());
  EXPECT_EQ(loaded.loaded->document, save.document);
  EXPECT_EQ(loaded.loaded->insert, save.insert);
}

TEST_F(FileJobTest, AMidiExportWritesTheExportersBytes) {
  FileJobRequest r = request(FileAction::ExportMidi, folder / "take.mid");
  r.score = score();
  ASSERT_EQ(run_file_job(r).code, FileJobOutcomeCode::Written);
  // Exports the same score directly, under the title the request carries, so the job must add
  // nothing to the exporter's bytes and drop nothing.
  const auto bytes = player::export_take_midi(*r.score, "Velloran");
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(read(folder / "take.mid"), std::string(bytes->begin(), bytes->end()));
}

// One answer from the chooser, the folder's state before it, and what must be there afterwards. A
// null before leaves the folder empty.
struct WriteCase {
  const char* name;
  FileAction action;
  const char* answer;
  void (*before)(const fs::path& folder);  // what the folder holds first
  FileJobOutcomeCode code;
  std::vector<std::string> after;  // the folder's names afterwards
  const char* untouched;           // a file whose content "old" must stay, or ""
};

// Takes the temporary folder and helpers from the fixture and the case from the parameter
// interface; TestWithParam would bring in a second Test base.
class FileJobWrite : public FileJobTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(FileJobWrite, ReplacesOnlyWhatTheUserNamedWithItsExtension) {
  const WriteCase& c = GetParam();
  if (c.before) c.before(folder);
  FileJobRequest r = request(c.action, folder / c.answer);
  // Score and renderer are set for the save cases as well, so one body serves both actions and a
  // failure comes from the folder's state.
  r.score = score();
  r.render_wav = gate_render();
  EXPECT_EQ(run_file_job(r).code, c.code);
  EXPECT_EQ(names(), c.after);
  if (std::string_view(c.untouched).size() > 0) {
    EXPECT_EQ(read(folder / c.untouched), "old");
  }
}

// These set-up steps are free functions so that their addresses fit the plain function pointer in
// WriteCase; that is why the fixture's helpers are public.
void old_wav(const fs::path& folder) { FileJobTest::write(folder / "take.wav", "old"); }
void folder_named_song_trellin(const fs::path& folder) { fs::create_directory(folder / "song.trellin"); }
void folder_named_song(const fs::path& folder) { fs::create_directory(folder / "song"); }
// The content goes in first, as the mode set afterwards bars writing. A rename over such a file
// needs rights on the folder and not on the file, so the mode alone would not stop a replacement
// made that way.
void read_only_wav(const fs::path& folder) {
  FileJobTest::write(folder / "take.wav", "old");
  fs::permissions(folder / "take.wav", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
}
// The link's target is never created. A check that follows links reports take.wav as absent, while
// the folder listing still shows the name.
void dangling_link(const fs::path& folder) { fs::create_symlink(folder / "nowhere", folder / "take.wav"); }

INSTANTIATE_TEST_SUITE_P(
    Cases, FileJobWrite,
    ::testing::Values(
        WriteCase{"WavWithoutExtensionIsAppended", FileAction::ExportWav, "take", nullptr, FileJobOutcomeCode::Written,
                  {"take.wav"}, ""},
        WriteCase{"WavWithoutExtensionRefusesAnExistingFile", FileAction::ExportWav, "take", old_wav,
                  FileJobOutcomeCode::Failed, {"take.wav"}, "take.wav"},
        WriteCase{"WavWithExtensionReplaces", FileAction::ExportWav, "take.wav", old_wav, FileJobOutcomeCode::Written,
                  {"take.wav"}, ""},
        WriteCase{"WavOverAReadOnlyFileFails", FileAction::ExportWav, "take.wav", read_only_wav,
                  FileJobOutcomeCode::Failed, {"take.wav"}, "take.wav"},
        WriteCase{"WithoutExtensionADanglingLinkIsRefused", FileAction::ExportWav, "take", dangling_link,
                  FileJobOutcomeCode::Failed, {"take.wav"}, ""},
        WriteCase{"SaveOverAFolderFails", FileAction::SaveFile, "song.trellin", folder_named_song_trellin,
                  FileJobOutcomeCode::Failed, {"song.trellin"}, ""},
        WriteCase{"SaveBesideAFolderOfTheBareName", FileAction::SaveFile, "song", folder_named_song,
                  FileJobOutcomeCode::Written, {"song", "song.trellin"}, ""}),
    [](const ::testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.name); });

TEST_F(FileJobTest, AFailedWavRenderLeavesNoTemporaryFile) {
  FileJobRequest r = request(FileAction::ExportWav, folder / "take.wav");
  r.score = score();
  r.render_wav = gate_render();
  // The level is what sets this request apart from the export further down that succeeds, so 1.2
  // is what makes the render fail.
  r.document.level = 1.2f;
  EXPECT_EQ(run_file_job(r).code, FileJobOutcomeCode::Failed);
  EXPECT_TRUE(names().empty());
}

TEST_F(FileJobTest, AWavRenderFailingMidwayLeavesNoTemporaryFile) {
  FileJobRequest r = request(FileAction::ExportWav, folder / "take.wav");
  r.score = score();
  r.render_wav = gate_render();
  // Supplies an insert that works at first, so the failure comes after rendering has begun and not
  // while it is being set up.
  r.insert_factory = [](std::uint32_t) -> base::Result<std::unique_ptr<OfflineInsert>, std::string> {
    struct Failing final : OfflineInsert {
      int blocks = 0;
      std::optional<std::uint64_t> latency_frames() override { return 0; }
      std::optional<std::string> process_block(const player::InsertEvents&, std::span<float>, std::span<float>) override {
        // Blocks 1 to 49 return no error; the 50th returns a message, which must end the job as
        // failed.
        return ++blocks == 50 ? std::optional<std::string>("Plug-in crashed") : std::nullopt;
      }
    };
    return std::unique_ptr<OfflineInsert>(std::make_unique<Failing>());
  };
  EXPECT_EQ(run_file_job(r).code, FileJobOutcomeCode::Failed);
  EXPECT_TRUE(names().empty());
}

TEST_F(FileJobTest, AWavExportWritesOnePassOfTheScore) {
  FileJobRequest r = request(FileAction::ExportWav, folder / "take.wav");
  r.score = score();
  r.render_wav = gate_render();
  ASSERT_EQ(run_file_job(r).code, FileJobOutcomeCode::Written);
  // 3840 ticks at 960 a quarter and 120 BPM: 96000 frames, through the
  // 8192-byte buffer in order.
  EXPECT_EQ(fs::file_size(folder / "take.wav"), kWavHeaderBytes + 96000u * 8u);
  MemorySink memory;
  // Renders the same score at the same level into memory, so the comparison below shows whether
  // the way through the file changed any byte.
  ASSERT_TRUE(gate_render()(r.document.level, memory, *r.score, kExportRate, player::Sound{}, nullptr));
  EXPECT_EQ(read(folder / "take.wav"), std::string(memory.bytes().begin(), memory.bytes().end()));
}

TEST_F(FileJobTest, ExportsWithoutAPreparedScoreFailAndLeaveNothing) {
  for (FileAction action : {FileAction::ExportMidi, FileAction::ExportWav}) {
    FileJobRequest r = request(action, folder / "take");
    // The renderer is supplied so that the score, left unset, is what the WAV export lacks.
    r.render_wav = gate_render();
    EXPECT_EQ(run_file_job(r).code, FileJobOutcomeCode::Failed);
  }
  EXPECT_TRUE(names().empty());
}

TEST_F(FileJobTest, OpeningReadsUpTo8MiBAndRefusesOneByteMore) {
  // The document is written by the real exporter, so the padded file below differs from a normal
  // one only in its length.
  player::SavedPerformance performance{player::new_performance_document(player::builtin_chart_preset()),
                                       player::InsertState{"0123456789abcdef0123456789abcdef", "P", "M", false, "", ""}};
  auto file = player::export_performance_file(performance, player::builtin_chart_preset());
  ASSERT_TRUE(file.has_value()) << file.error();
  std::string exact = *file;
  // Pads with spaces up to exactly 8 * 1024 * 1024 bytes. JSON allows white space after the value,
  // so the content stays valid and only the size is tested.
  exact.resize(8388608, ' ');
  write(folder / "exact.trellin", exact);
  // One more space makes 8388609 bytes; the content is as valid as before, so the refusal must
  // come from the size.
  write(folder / "over.trellin", exact + " ");
  fs::create_directory(folder / "folder.trellin");
  FileJobRequest ok = request(FileAction::OpenFile, folder / "exact.trellin");
  EXPECT_EQ(run_file_job(ok).code, FileJobOutcomeCode::Loaded);
  // Besides the file that is too long, a folder with the right extension and a path that does not
  // exist must end as failed.
  for (const char* name : {"over.trellin", "folder.trellin", "missing.trellin"}) {
    FileJobRequest r = request(FileAction::OpenFile, folder / name);
    EXPECT_EQ(run_file_job(r).code, FileJobOutcomeCode::Failed) << name;
  }
  // Small, readable and valid JSON, so here the failure has to come from the content.
  write(folder / "broken.trellin", "{\"version\":2}");
  FileJobRequest broken = request(FileAction::OpenFile, folder / "broken.trellin");
  EXPECT_EQ(run_file_job(broken).code, FileJobOutcomeCode::Failed);
}

}  // namespace
}  // namespace velloran::player_kit

namespace velloran::player_kit {
namespace {

// Which parts of the window's state a request carries, for one action with or without a loaded
// plug-in.
struct StartCase {
  const char* name;
  FileAction action;
  bool plugin_loaded;
  bool carries_insert;
  bool carries_factory;
  bool sounds_reset;
};

class FileJobStartCopy : public ::testing::TestWithParam<StartCase> {};

TEST_P(FileJobStartCopy, CarriesOnlyWhatTheActionNeeds) {
  const StartCase& c = GetParam();
  player::Document document = player::new_performance_document(player::builtin_chart_preset());
  // Gives each take a sound that is not the default; otherwise a reset would leave no trace to
  // check.
  for (player::Settings& take : document.takes) {
    take.sound.patch = player::InstrumentProgramRef::factory("warm-pad");
    take.sound.bypass = true;
  }
  const std::optional<player::InsertState> insert =
      player::InsertState{"0123456789abcdef0123456789abcdef", "Plug", "Maker", false, "", ""};
  FileJobStart start;
  start.action = c.action;
  start.product_title = "Velloran";
  start.preset = player::builtin_chart_preset();
  // Document and insert are passed by address, so both must live until the request has been built.
  start.document = &document;
  start.insert = &insert;
  if (c.plugin_loaded) {
    start.insert_factory = [](std::uint32_t) -> base::Result<std::unique_ptr<OfflineInsert>, std::string> {
      // Returns an empty pointer, since the checks below ask only whether a factory was carried
      // over.
      return std::unique_ptr<OfflineInsert>();
    };
  }
  const FileJobRequest request = build_file_job_request(std::move(start));
  EXPECT_EQ(request.insert.has_value(), c.carries_insert);
  EXPECT_EQ(request.insert_factory.has_value(), c.carries_factory);
  // The takes are checked one by one, so a reset that covers just the active take fails the test.
  for (const player::Settings& take : request.document.takes) {
    EXPECT_EQ(player::is_default_sound(take.sound), c.sounds_reset);
  }
  EXPECT_EQ(request.document.level, document.level);
  // The reset must happen on the request's copy; the document behind start.document keeps its
  // sounds.
  EXPECT_FALSE(player::is_default_sound(document.takes[0].sound)) << "the window's own document changed";
}

// Among these rows the insert travels with a save alone, and the factory with a WAV export while a
// plug-in is loaded. That same export is the one whose sounds are reset.
INSTANTIATE_TEST_SUITE_P(
    Actions, FileJobStartCopy,
    ::testing::Values(StartCase{"Save", FileAction::SaveFile, true, true, false, false},
                      StartCase{"Open", FileAction::OpenFile, true, false, false, false},
                      StartCase{"MidiWithAPlugin", FileAction::ExportMidi, true, false, false, false},
                      StartCase{"WavWithAPlugin", FileAction::ExportWav, true, false, true, true},
                      StartCase{"WavWithoutAPlugin", FileAction::ExportWav, false, false, false, false}),
    [](const ::testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velloran::player_kit
