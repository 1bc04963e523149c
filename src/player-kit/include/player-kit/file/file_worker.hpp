#pragma once

// One "performance-file" thread per file action: it runs the file job and
// sends exactly one reply through a channel with room for one message,
// then wakes the window through the repaint hook. The window polls the
// reply once per frame and never waits for it.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/result.hpp"
#include "player-kit/file/file_job.hpp"

namespace velloran::player_kit {

using FileJobReply = FileJobOutcome;

// The system shows "performance-fil": Linux keeps 15 bytes of a name.
inline constexpr std::string_view kFileThreadName = "performance-file";

// The one-message channel between the worker and the window.
class ReplyChannel {
 public:
  // False when the receiving end is gone; the reply is then dropped here.
  bool send(FileJobReply reply);
  void close_sender();
  void close_receiver();

  enum class Poll : std::uint8_t { Empty, Reply, SenderGone };
  Poll try_receive(FileJobReply& into);

 private:
  std::mutex lock_;
  std::optional<FileJobReply> slot_;
  bool sender_open_ = true;
  bool receiver_open_ = true;
};

struct FileJob {
  std::shared_ptr<ReplyChannel> reply;
  std::thread thread;

  FileJob() = default;
  FileJob(FileJob&&) = default;
  FileJob& operator=(FileJob&&) = default;
  // Joins the thread: a window that quits while a chooser is open waits
  // for the chooser.
  ~FileJob();
};

// Names the thread "performance-file" and starts it.
base::Result<FileJob, std::string> spawn_performance_file_job(FileJobRequest request);

// Takes the thread out of the slot's job and waits for it; nothing when
// the slot holds no thread.
void join_worker_thread(std::optional<FileJob>& slot);

// The window's side, once per frame.
enum class FilePoll : std::uint8_t { Idle, Running, Finished };
struct FilePollResult {
  FilePoll state = FilePoll::Idle;
  FileJobReply reply;  // Finished only; a worker gone without a reply is Failed
};
FilePollResult poll_file_job(std::optional<FileJob>& slot);

// Starts a job unless one runs, or unless a preparation is pending for any
// action but OpenFile; false when the action was ignored or failed to
// start (then `start_failed` is set, and the window shows "failed").
bool start_file_job(std::optional<FileJob>& slot, FileJobRequest request, bool preparation_pending,
                    bool& start_failed);

}  // namespace velloran::player_kit
