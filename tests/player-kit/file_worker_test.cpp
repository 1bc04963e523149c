/*
 * Starts file jobs on their worker thread and polls them as a window would, with a chooser that
 * blocks until the test opens a gate. The gate lets a test stop the worker at a known point, check
 * what the window sees meanwhile, and then let the job end. A slot holds at most one job: starting
 * fills it, and the poll that reports the end empties it. The cases cover a second start, a start
 * during a preparation, a worker that throws and a job dropped while its chooser is open.
 */
#include "player-kit/file/file_worker.hpp"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace velloran::player_kit {
namespace {

using namespace std::chrono_literals;

// A chooser that waits until the test lets it answer.
struct Gate {
  // Guards all the fields below. The one condition variable serves both directions: the worker
  // reports entered, the test sets open.
  std::mutex lock;
  std::condition_variable changed;
  bool open = false;
  bool entered = false;
  std::string thread_name;

  void wait_entered() {
    std::unique_lock guard(lock);
    // The predicate also covers a worker that got there first; without it the notification would
    // be missed and the wait would not end.
    changed.wait(guard, [&] { return entered; });
  }
  void release() {
    std::lock_guard guard(lock);
    open = true;
    changed.notify_all();
  }
};

FileJobRequest request(FileAction action, std::shared_ptr<Gate> gate, player::RepaintHook hook = nullptr) {
  FileJobRequest r;
  r.action = action;
  r.product_title = "Velloran";
  r.preset = player::builtin_chart_preset();
  r.document = player::new_performance_document(r.preset);
  r.repaint = std::move(hook);
  // Shares ownership of the gate, because the worker thread may still be using it when the test's
  // own pointer goes away.
  r.chooser = [gate](const ChooserRequest&) -> std::optional<std::filesystem::path> {
    std::unique_lock guard(gate->lock);
    // Linux thread names take at most 15 characters and a terminating zero.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    gate->thread_name = name;
    gate->entered = true;
    gate->changed.notify_all();
    // Waiting gives up the mutex, which lets wait_entered and release go on. If open was set
    // beforehand, this returns at once.
    gate->changed.wait(guard, [&] { return gate->open; });
    return std::nullopt;
  };
  return r;
}

// Polls as a window does each frame, until the job's reply was handled.
FilePollResult poll_until_finished(std::optional<FileJob>& slot) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    FilePollResult result = poll_file_job(slot);
    // Idle ends the loop as well, so polling an empty slot does not run into the deadline.
    if (result.state != FilePoll::Running) return result;
    std::this_thread::sleep_for(1ms);
  }
  // Records the failure without leaving the caller; the default result returned next goes through
  // the caller's own checks.
  ADD_FAILURE() << "the file job never finished";
  return {};
}

TEST(FileWorker, ACancelledChooserRepliesOnceOnANamedThreadAndWakesTheWindow) {
  auto gate = std::make_shared<Gate>();
  player::RepaintHook hook = player::new_repaint_hook();
  std::atomic<int> repaints{0};
  player::install_repaint_callback(hook, [&] { ++repaints; });
  std::optional<FileJob> slot;
  // Starts as true so that the check below proves the call itself writes false on success.
  bool start_failed = true;
  ASSERT_TRUE(start_file_job(slot, request(FileAction::SaveFile, gate, hook), false, start_failed));
  EXPECT_FALSE(start_failed);
  gate->wait_entered();
  // The chooser is known to be waiting here, so the job cannot have ended and no repaint may have
  // been asked for.
  EXPECT_EQ(poll_file_job(slot).state, FilePoll::Running);
  EXPECT_EQ(repaints.load(), 0);
  gate->release();
  const FilePollResult result = poll_until_finished(slot);
  EXPECT_EQ(result.state, FilePoll::Finished);
  EXPECT_EQ(result.reply.code, FileJobOutcomeCode::Cancelled);
  // The kernel keeps the first 15 bytes of the name.
  EXPECT_EQ(gate->thread_name, "performance-fil");
  EXPECT_EQ(repaints.load(), 1);
  EXPECT_FALSE(slot.has_value());
  // The slot was emptied by the poll that delivered the reply, so the reply cannot come a second
  // time.
  EXPECT_EQ(poll_file_job(slot).state, FilePoll::Idle);
}

TEST(FileWorker, ASecondActionIsIgnoredWhileTheFirstChooserIsOpen) {
  auto first = std::make_shared<Gate>();
  auto second = std::make_shared<Gate>();
  // Opened in advance, so this job would run through without hanging if it were started by
  // mistake, and entered would show it.
  second->open = true;
  std::optional<FileJob> slot;
  bool start_failed = false;
  ASSERT_TRUE(start_file_job(slot, request(FileAction::SaveFile, first), false, start_failed));
  first->wait_entered();
  EXPECT_FALSE(start_file_job(slot, request(FileAction::SaveFile, second), false, start_failed));
  // A refusal because the slot is taken is not a failed start, so the flag stays false.
  EXPECT_FALSE(start_failed);
  first->release();
  EXPECT_EQ(poll_until_finished(slot).reply.code, FileJobOutcomeCode::Cancelled);
  EXPECT_FALSE(second->entered);
  // With the slot empty again the next action starts at once.
  ASSERT_TRUE(start_file_job(slot, request(FileAction::SaveFile, second), false, start_failed));
  EXPECT_EQ(poll_until_finished(slot).reply.code, FileJobOutcomeCode::Cancelled);
  EXPECT_TRUE(second->entered);
}

struct PendingCase {
  const char* name;
  FileAction action;
  bool starts;
};

class FileWorkerWhilePreparing : public ::testing::TestWithParam<PendingCase> {};

TEST_P(FileWorkerWhilePreparing, OnlyOpenStartsWhileAPreparationRuns) {
  auto gate = std::make_shared<Gate>();
  gate->open = true;
  std::optional<FileJob> slot;
  bool start_failed = false;
  // The fourth argument is the flag start_file_job writes; the third, true here, says that a
  // preparation is running.
  EXPECT_EQ(start_file_job(slot, request(GetParam().action, gate), true, start_failed), GetParam().starts);
  EXPECT_EQ(slot.has_value(), GetParam().starts);
  if (slot) {
    EXPECT_EQ(poll_until_finished(slot).reply.code, FileJobOutcomeCode::Cancelled);
  }
}

INSTANTIATE_TEST_SUITE_P(Actions, FileWorkerWhilePreparing,
                         ::testing::Values(PendingCase{"Open", FileAction::OpenFile, true},
                                           PendingCase{"Save", FileAction::SaveFile, false},
                                           PendingCase{"ExportWav", FileAction::ExportWav, false},
                                           PendingCase{"ExportMidi", FileAction::ExportMidi, false}),
                         [](const ::testing::TestParamInfo<PendingCase>& info) { return std::string(info.param.name); });

TEST(FileWorker, AWorkerThatEndsWithoutAReplyCountsAsFailed) {
  FileJobRequest r = request(FileAction::OpenFile, std::make_shared<Gate>());
  // Replaces the gated chooser with one that throws on the worker thread, so no normal outcome is
  // produced. The window must still get an end to the job, or its slot would stay taken.
  r.chooser = [](const ChooserRequest&) -> std::optional<std::filesystem::path> {
    throw std::runtime_error("chooser crashed");
  };
  std::optional<FileJob> slot;
  bool start_failed = false;
  ASSERT_TRUE(start_file_job(slot, std::move(r), false, start_failed));
  const FilePollResult result = poll_until_finished(slot);
  EXPECT_EQ(result.state, FilePoll::Finished);
  EXPECT_EQ(result.reply.code, FileJobOutcomeCode::Failed);
  EXPECT_FALSE(slot.has_value());
}

// Dropping the job (the window quits) waits for the chooser and releases
// a reply nobody will take.
TEST(FileWorker, DroppingAJobJoinsItsThread) {
  auto gate = std::make_shared<Gate>();
  std::optional<FileJob> slot;
  bool start_failed = false;
  ASSERT_TRUE(start_file_job(slot, request(FileAction::OpenFile, gate), false, start_failed));
  gate->wait_entered();
  // The reset blocks until the worker ends, and the worker waits for the gate, so it runs on
  // another thread; done here it would never reach release.
  auto dropped = std::async(std::launch::async, [&] { slot.reset(); });
  // Still blocked after 50 ms shows that the reset waits for the thread and does not detach it.
  EXPECT_EQ(dropped.wait_for(50ms), std::future_status::timeout);
  gate->release();
  // Waits for the reset to end before this thread reads the slot again.
  dropped.get();
  EXPECT_FALSE(slot.has_value());
}

}  // namespace
}  // namespace velloran::player_kit
