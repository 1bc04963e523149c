/*
 * Drives the player's state frame by frame without a window and checks how prepared edits, loaded
 * documents and file replies are folded in. Edits go to the session, which prepares them in the
 * background; later frames move the result into the edited take, the undo list and the output. A
 * document installed with the check waits as pending until its take is prepared. Tests therefore
 * first settle a new state, then act, then settle again before they look. Values such as the
 * status or the gain are set beforehand where a case must show that they change or stay.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <limits>
#include <string>
#include <thread>

#include "player-kit/native/player_state.hpp"

namespace velloran::player_kit {
namespace {

using namespace std::chrono_literals;

// Runs frames until the session has nothing pending.
void settle(PlayerState& state) {
  // A limit for a preparation that never ends; settle then returns without an error and leaves it
  // to the caller's checks.
  auto until = std::chrono::steady_clock::now() + 30s;
  do {
    update_player(state);
    std::this_thread::sleep_for(2ms);
  } while (state.session->pending && std::chrono::steady_clock::now() < until);
  // One more frame after the loop gives anything left over by the frame that ended the wait its
  // turn.
  update_player(state);
}

std::unique_ptr<PlayerState> settled_state(bool hosted = false) {
  auto state = new_player_state(velloran_app_descriptor(), hosted, player::new_repaint_hook());
  // EXPECT is used because ASSERT cannot leave a function that returns a value. Callers get null
  // after a failure and must check for it.
  EXPECT_TRUE(state.has_value()) << (state ? "" : state.error());
  if (!state) return nullptr;
  settle(**state);
  return std::move(*state);
}

TEST(PlayerState, StartsFromTheDefaultChart) {
  // Not settled on purpose: the last check needs the first preparation still under way.
  auto state = new_player_state(velloran_app_descriptor(), true, player::new_repaint_hook());
  ASSERT_TRUE(state.has_value());
  PlayerState& s = **state;
  const player::ChartPreset preset = player::builtin_chart_preset();
  EXPECT_EQ(s.edit.chart_text, preset.chart);
  EXPECT_EQ(s.edit.volume, 0.85f);
  EXPECT_FALSE(s.edit.selection.has_value());
  EXPECT_EQ(s.edit.active_take, 0);
  EXPECT_EQ(s.follow_host->load(), 1);  // hosted
  EXPECT_EQ(s.output->gain_target.load(), 0.85f);
  EXPECT_FALSE(s.output->playing.load());
  EXPECT_TRUE(s.dark_theme);
  EXPECT_FALSE(s.status_key.has_value());
  EXPECT_TRUE(s.session->pending);  // the first preparation runs
}

// An edit that the session prepares becomes the edited take, with an undo
// step of what was there, and starts a pending play.
TEST(PlayerState, APreparedEditBecomesTheTakeAndStartsAPendingPlay) {
  auto state = settled_state();
  ASSERT_NE(state, nullptr);
  PlayerState& s = *state;
  player::Document before = s.edit.takes;
  player::Settings changed = s.session->settings;
  // Must differ from the session's own settings, or nothing would be submitted. The sum is an int,
  // hence the cast back.
  changed.bpm = static_cast<std::uint16_t>(changed.bpm + 10);
  s.play_pending = true;
  ASSERT_TRUE(player::apply_session_edit(*s.session, player::SessionEdit::replace(changed)).has_value());
  settle(s);
  EXPECT_EQ(s.edit.pending, changed);
  EXPECT_EQ(s.edit.takes.takes[0], changed);
  ASSERT_EQ(s.undo.undo.size(), 1u);
  // The step holds the whole document as it was before the edit, not just the take that changed.
  EXPECT_EQ(s.undo.undo.back(), before);
  EXPECT_TRUE(s.output->playing.load());
  EXPECT_FALSE(s.play_pending);
}

// The session does not resubmit settings it already has: no event, so no
// undo step, no status and the play stays pending.
TEST(PlayerState, AnUnchangedEditSubmitsNothing) {
  auto state = settled_state();
  ASSERT_NE(state, nullptr);
  PlayerState& s = *state;
  // The revision is kept to show that no new preparation was submitted, which the absence of an
  // event alone would not prove.
  const std::uint64_t revision = s.session->revision;
  s.play_pending = true;
  auto applied = player::apply_session_edit(*s.session, player::SessionEdit::replace(s.session->settings));
  ASSERT_TRUE(applied.has_value());
  settle(s);
  EXPECT_EQ(s.session->revision, revision);
  EXPECT_FALSE(s.status_key.has_value());
  EXPECT_TRUE(s.undo.undo.empty());
  EXPECT_TRUE(s.play_pending);
  EXPECT_FALSE(s.output->playing.load());
}

// One install into a state with a known gain, status and undo step, and what must be left of them.
struct InstallCase {
  std::string name;
  float level;
  // Has three states: nullopt when the install says nothing about a plug-in, as with undo; an
  // empty entry when a loaded file has none; an entry with a plug-in. The first keeps the undo
  // list, the other two clear it.
  std::optional<InsertEntry> insert;
  float gain;                                // the gain target after
  std::optional<std::string_view> status;    // the status key after
  bool undo_cleared;
};

class InstallDocument : public testing::TestWithParam<InstallCase> {};

TEST_P(InstallDocument, LevelInsertAndUndo) {
  const InstallCase& c = GetParam();
  auto state = settled_state();
  ASSERT_NE(state, nullptr);
  PlayerState& s = *state;
  // Gain, status and undo step are set first so that a value kept and a value replaced can be told
  // apart. With a level that is not a number the gain must still be this 0.5.
  s.output->gain_target.store(0.5f);
  s.status_key = "saved";
  record_undo_step(s.undo, s.edit.takes, false);
  player::Document document = s.edit.takes;
  document.level = c.level;
  // Makes the second take the active one. Its tempo is set 3 above the first take's, so the checks
  // on pending show which take was used.
  document.alternate = true;
  document.takes[1].bpm = static_cast<std::uint16_t>(document.takes[0].bpm + 3);
  install_document(s, document, c.insert);
  EXPECT_EQ(s.output->gain_target.load(), c.gain);
  EXPECT_EQ(s.status_key, c.status);
  EXPECT_EQ(s.undo.undo.empty(), c.undo_cleared);
  EXPECT_EQ(s.edit.active_take, 1);
  EXPECT_EQ(s.edit.pending, document.takes[1]);
  EXPECT_EQ(s.edit.chart_text, document.takes[1].chart);
  EXPECT_EQ(s.follow_host->load(), 0);  // stand-alone never follows a host
  EXPECT_EQ(s.pending_insert.has_value(), c.insert.has_value());
}

player::InsertState named_plugin() {
  player::InsertState insert;
  insert.uid = "0123456789ABCDEF0123456789ABCDEF";
  insert.name = "Some Synth";
  return insert;
}

// A level of 1.5 is limited to 1.0, while NaN has no nearest value and leaves the gain alone. In
// each row the old "saved" status goes; the row with a plug-in puts its own key in its place.
INSTANTIATE_TEST_SUITE_P(
    Documents, InstallDocument,
    testing::Values(
        InstallCase{"undo_or_redo", 0.7f, std::nullopt, 0.7f, std::nullopt, false},
        InstallCase{"level_clamped", 1.5f, std::nullopt, 1.0f, std::nullopt, false},
        InstallCase{"level_not_finite", std::numeric_limits<float>::quiet_NaN(), std::nullopt, 0.5f, std::nullopt,
                    false},
        InstallCase{"loaded_without_plugin", 0.7f, InsertEntry{}, 0.7f, std::nullopt, true},
        InstallCase{"loaded_with_plugin", 0.7f, InsertEntry{named_plugin()}, 0.7f, "standaloneTone", true}),
    [](const testing::TestParamInfo<InstallCase>& info) { return info.param.name; });

TEST(PlayerState, ACheckedInstallRefusesAnInvalidDocumentAndKeepsTheCurrentOne) {
  auto state = settled_state();
  ASSERT_NE(state, nullptr);
  PlayerState& s = *state;
  player::Document current = s.edit.takes;
  player::Document broken = current;
  // A tempo of 0 makes the document invalid, so the install must be refused before any pending
  // field is set.
  broken.takes[0].bpm = 0;
  auto installed = install_document_checked(s, broken, InsertEntry{});
  EXPECT_FALSE(installed.has_value());
  EXPECT_EQ(s.edit.takes, current);
  EXPECT_FALSE(s.pending_document.has_value());
  EXPECT_FALSE(s.pending_insert.has_value());
}

// A loaded document waits for its preparation; if another edit overtakes
// it, it is dropped.
TEST(PlayerState, APendingDocumentOvertakenByAnotherEditIsDropped) {
  auto state = settled_state();
  ASSERT_NE(state, nullptr);
  PlayerState& s = *state;
  player::Document loaded = s.edit.takes;
  loaded.takes[0].bpm = static_cast<std::uint16_t>(loaded.takes[0].bpm + 7);
  loaded.level = 0.3f;
  ASSERT_TRUE(install_document_checked(s, loaded, InsertEntry{}).has_value());
  ASSERT_TRUE(s.pending_document.has_value());
  // Sits one above the loaded tempo, so it differs from the pending document as well as from the
  // current one. With a start at 120 the loaded take has 127 and this edit 128.
  player::Settings other = loaded.takes[0];
  other.bpm = static_cast<std::uint16_t>(other.bpm + 1);
  // Submitted before any frame has run since the install, so the loaded document is still waiting
  // when the newer edit takes its place.
  ASSERT_TRUE(player::apply_session_edit(*s.session, player::SessionEdit::replace(other)).has_value());
  settle(s);
  EXPECT_FALSE(s.pending_document.has_value());
  // The level is the document's mark: 0.3 would reach the output only through an install.
  EXPECT_NE(s.output->gain_target.load(), 0.3f);  // never installed
  EXPECT_EQ(s.edit.pending, other);
}

TEST(PlayerState, APendingDocumentIsInstalledOnceItsTakeIsPrepared) {
  auto state = settled_state();
  ASSERT_NE(state, nullptr);
  PlayerState& s = *state;
  player::Document loaded = s.edit.takes;
  loaded.takes[0].bpm = static_cast<std::uint16_t>(loaded.takes[0].bpm + 5);
  loaded.level = 0.3f;
  ASSERT_TRUE(install_document_checked(s, loaded, InsertEntry{}).has_value());
  // The install above only queues the document; the frames run here prepare its take and then put
  // it in place.
  settle(s);
  EXPECT_FALSE(s.pending_document.has_value());
  EXPECT_EQ(s.output->gain_target.load(), 0.3f);
  EXPECT_EQ(s.edit.takes.takes[0], loaded.takes[0]);
  // Holds an entry even though that entry names no plug-in: "none" is also something the file
  // says.
  EXPECT_TRUE(s.pending_insert.has_value());
}

// A finished file job is folded in on the next frame: its status, and a
// loaded performance installed (which stops playback in the program).
struct FileReplyCase {
  std::string name;
  FileAction action;
  std::string answer;  // the file the chooser picks in the test's folder; empty: closed without a choice
  std::optional<std::string_view> status;
  bool document_loaded;
};

class FileJobReplies : public testing::TestWithParam<FileReplyCase> {};

TEST_P(FileJobReplies, TheReplySetsTheStatusAndInstallsALoadedDocument) {
  const FileReplyCase& c = GetParam();
  auto state = settled_state();
  ASSERT_NE(state, nullptr);
  PlayerState& s = *state;
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("velloran-state-" + std::to_string(::getpid()) + "-" + c.name);
  std::filesystem::create_directories(dir);
  // A saved performance with another tempo and level, for the open case.
  player::Document saved = s.edit.takes;
  saved.takes[0].bpm = static_cast<std::uint16_t>(saved.takes[0].bpm + 4);
  saved.level = 0.4f;
  auto text = player::write_performance_document(saved, player::builtin_chart_preset());
  ASSERT_TRUE(text.has_value()) << text.error();
  // The temporary stream is closed at the end of this statement, so the whole text is on disk
  // before the job opens it.
  std::ofstream(dir / "saved.trellin") << *text;

  FileJobRequest request;
  request.action = c.action;
  request.product_title = "Velloran";
  request.preset = player::builtin_chart_preset();
  request.document = s.edit.takes;
  request.score = s.session->score;
  request.repaint = s.repaint;
  std::optional<std::filesystem::path> answer;
  if (!c.answer.empty()) answer = dir / c.answer;
  // Keeps its own copy of the answer, as the chooser is called from the job's thread.
  request.chooser = [answer](const ChooserRequest&) { return answer; };
  auto job = spawn_performance_file_job(std::move(request));
  ASSERT_TRUE(job.has_value()) << job.error();
  s.file_job = std::move(*job);
  // An old status that no row expects, so even the cancelled case has to change it, to none.
  s.status_key = "identical";
  s.output->playing.store(true);
  auto until = std::chrono::steady_clock::now() + 20s;
  // The frame that handles the reply empties file_job, which ends the loop; the time limit covers
  // a job that never replies.
  while (s.file_job && std::chrono::steady_clock::now() < until) {
    update_player(s);
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_FALSE(s.file_job.has_value());
  if (c.document_loaded) {
    // The reply only queues the loaded document, so its take must be prepared before the checks
    // below can hold.
    settle(s);
    EXPECT_FALSE(s.output->playing.load());  // loading stops the program's playback
    EXPECT_EQ(s.edit.takes.takes[0], saved.takes[0]);
    EXPECT_EQ(s.output->gain_target.load(), 0.4f);
    EXPECT_TRUE(s.pending_insert.has_value());  // the file says: no plug-in
  }
  // Compared after the loaded document has settled, so a status set during its install would be
  // caught as well.
  EXPECT_EQ(s.status_key, c.status);
  std::filesystem::remove_all(dir);
}

// The save and the MIDI export answer with bare names and reach the same "saved" status. A closed
// chooser leaves no status, and a missing file gives "failed" without a document.
INSTANTIATE_TEST_SUITE_P(
    Replies, FileJobReplies,
    testing::Values(FileReplyCase{"saved", FileAction::SaveFile, "written", "saved", false},
                    FileReplyCase{"midi_exported", FileAction::ExportMidi, "take", "saved", false},
                    FileReplyCase{"cancelled", FileAction::SaveFile, "", std::nullopt, false},
                    FileReplyCase{"opened", FileAction::OpenFile, "saved.trellin", std::nullopt, true},
                    FileReplyCase{"open_failed", FileAction::OpenFile, "missing.trellin", "failed", false}),
    [](const testing::TestParamInfo<FileReplyCase>& info) { return info.param.name; });

}  // namespace
}  // namespace velloran::player_kit
