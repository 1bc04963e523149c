/*
 * Runs a file job on its own thread and passes the result back through a channel that holds at
 * most one reply. start_file_job fills an empty slot, the worker sends its reply and asks for a
 * repaint, and poll_file_job collects the reply, joins the thread and empties the slot. Job and
 * worker share ownership of the channel, whose lock guards the reply and both open flags.
 */
#include "player-kit/file/file_worker.hpp"

#include <pthread.h>

#include <system_error>

namespace velloran::player_kit {

bool ReplyChannel::send(FileJobReply reply) {
  std::lock_guard guard(lock_);
  if (!receiver_open_) return false;  // the loaded record dies with `reply`
  slot_ = std::move(reply);
  return true;
}

void ReplyChannel::close_sender() {
  std::lock_guard guard(lock_);
  sender_open_ = false;
}

void ReplyChannel::close_receiver() {
  // Declared before the guard, so it is destroyed after the lock is released, and freeing a large
  // record does not hold up the worker.
  std::optional<FileJobReply> dropped;
  std::lock_guard guard(lock_);
  receiver_open_ = false;
  dropped = std::move(slot_);
  slot_.reset();
}

ReplyChannel::Poll ReplyChannel::try_receive(FileJobReply& into) {
  std::lock_guard guard(lock_);
  // The reply is looked at before the sender flag. The worker closes its side right after sending,
  // so the other order would lose a delivered reply.
  if (slot_) {
    into = std::move(*slot_);
    slot_.reset();
    return Poll::Reply;
  }
  return sender_open_ ? Poll::Empty : Poll::SenderGone;
}

FileJob::~FileJob() {
  // Closing first makes a later send fail, so a result nobody will collect is dropped. The join
  // then blocks until the worker ends.
  if (reply) reply->close_receiver();
  if (thread.joinable()) thread.join();
}

namespace {

// Linux keeps 15 bytes of a thread's name and refuses a longer one
// outright, so the name is cut to what the kernel shows.
void name_this_thread(std::string_view name) {
  const std::string kept(name.substr(0, 15));
  pthread_setname_np(pthread_self(), kept.c_str());
}

void file_job_thread_main(FileJobRequest request, std::shared_ptr<ReplyChannel> channel) {
  name_this_thread(kFileThreadName);
  FileJobReply reply;
  try {
    reply = run_file_job(request);
  } catch (...) {
    // Reaches the window as a worker that ended without a reply.
    channel->close_sender();
    return;
  }
  // Send, close, notify, in that order: closing first could let a poll see SenderGone and report a
  // failure, and notifying first could trigger a poll that finds nothing.
  const bool delivered = channel->send(std::move(reply));
  channel->close_sender();
  if (delivered) player::notify_repaint(request.repaint);
}

}  // namespace

base::Result<FileJob, std::string> spawn_performance_file_job(FileJobRequest request) {
  FileJob job;
  job.reply = std::make_shared<ReplyChannel>();
  try {
    job.thread = std::thread(file_job_thread_main, std::move(request), job.reply);
  } catch (const std::system_error& error) {
    return base::unexpected(std::string(error.what()));
  }
  return job;
}

void join_worker_thread(std::optional<FileJob>& slot) {
  if (!slot) return;
  std::thread thread = std::move(slot->thread);
  if (thread.joinable()) thread.join();
}

FilePollResult poll_file_job(std::optional<FileJob>& slot) {
  if (!slot) return {FilePoll::Idle, {}};
  FilePollResult result{FilePoll::Finished, {}};
  switch (slot->reply->try_receive(result.reply)) {
    case ReplyChannel::Poll::Empty: return {FilePoll::Running, {}};
    // The worker ended by an exception; the caller gets an ordinary Failed reply.
    case ReplyChannel::Poll::SenderGone: result.reply = FileJobReply{FileJobOutcomeCode::Failed, std::nullopt}; break;
    case ReplyChannel::Poll::Reply: break;
  }
  join_worker_thread(slot);
  slot.reset();
  return result;
}

bool start_file_job(std::optional<FileJob>& slot, FileJobRequest request, bool preparation_pending,
                    bool& start_failed) {
  // Tells the two kinds of false apart: with start_failed false the request was turned down
  // because a job is in the slot or preparation is pending, with true the thread could not be
  // created.
  start_failed = false;
  if (slot) return false;
  if (request.action != FileAction::OpenFile && preparation_pending) return false;
  auto job = spawn_performance_file_job(std::move(request));
  if (!job) {
    start_failed = true;
    return false;
  }
  slot.emplace(std::move(*job));
  return true;
}

}  // namespace velloran::player_kit
