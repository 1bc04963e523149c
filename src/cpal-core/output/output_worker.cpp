/*
 * Runs an output stream on a thread of its own and gives the caller a handle that stops it. The
 * worker opens the stream, reports its progress over a startup channel and then waits for a stop
 * command while the stream plays. The caller waits on that channel within a time budget and gets
 * the handle only once the stream is ready. Destroying the handle sends the stop and joins the
 * worker. Both sides share one status object for errors and clock state.
 */
#include "cpal-core/output/output_worker.hpp"

#include <fmt/format.h>
#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

namespace velloran::cpal {
namespace {

// Longest wait for a stop command between two looks at the verdict cell. A stop still ends the
// wait at once.
constexpr auto kVerdictPoll = std::chrono::milliseconds(10);

void report(OutputStatus& status, std::string message) {
  std::fprintf(stderr, "audio-core: %s\n", message.c_str());
  std::lock_guard lock(status.message_mutex);
  status.last_message = std::move(message);
}

// The receive result is ignored on purpose: a command and a vanished sender both mean the output
// should end.
void wait_for_stop(Receiver<StopCommand>& commands) {
  std::optional<StopCommand> command;
  commands.receive(command);
}

}  // namespace

void name_this_thread(const char* name) {
  // Linux allows 15 bytes plus the terminator and rejects longer names outright, so the name is
  // cut first. "audio-core output worker" becomes "audio-core outp".
  std::string shortened(name, std::min<std::size_t>(std::strlen(name), 15));
  ::pthread_setname_np(::pthread_self(), shortened.c_str());
}

RunningOutput::RunningOutput(Sender<StopCommand> commands, OutputStreamInfo info, std::shared_ptr<OutputStatus> status,
                             std::thread worker)
    : commands_(std::move(commands)), info_(std::move(info)), status_(std::move(status)), worker_(std::move(worker)) {}

// The worker held so far is stopped first, because assigning to a std::thread that is still
// joinable ends the program.
RunningOutput& RunningOutput::operator=(RunningOutput&& other) noexcept {
  if (this != &other) {
    stop_and_join_worker();
    commands_ = std::move(other.commands_);
    info_ = std::move(other.info_);
    status_ = std::move(other.status_);
    worker_ = std::move(other.worker_);
  }
  return *this;
}

RunningOutput::~RunningOutput() { stop_and_join_worker(); }

// The stop must go out before the join, or the join would wait on a worker that is itself waiting
// for a command. A worker that ended by itself still needs the join.
void RunningOutput::stop_and_join_worker() {
  if (commands_) commands_.send(StopCommand{});  // fails quietly if the worker already ended
  if (worker_.joinable()) worker_.join();
  commands_.reset();
}

// The budget covers the startup except for preparing the engine. With 500 ms, a probe after 200 ms
// and 3 s of preparation, 300 ms remain for opening and starting the stream.
ReadyOutcome await_output_ready(Receiver<StartupMessage>& startup, std::chrono::milliseconds budget) {
  using Clock = std::chrono::steady_clock;
  Clock::duration remaining = budget;
  for (;;) {
    std::optional<StartupMessage> message;
    Clock::time_point start = Clock::now();
    ReceiveStatus got = startup.receive_for(message, remaining);
    // An overrun is floored at zero, so the next wait does not get a negative duration.
    remaining = std::max(remaining - (Clock::now() - start), Clock::duration::zero());
    if (got == ReceiveStatus::Timeout || got == ReceiveStatus::Empty) return {ReadyOutcome::Kind::Timeout, {}, {}};
    if (got == ReceiveStatus::Disconnected) return {ReadyOutcome::Kind::Disconnected, {}, {}};
    if (message->kind == StartupMessage::Kind::Probe) {
      // Preparing the engine is not timed: wait for what follows the probe.
      message.reset();
      // The next message is normally Prepared, which goes round the loop again with the remaining
      // budget. If preparation failed it is Failed, which the switch returns at once.
      if (startup.receive(message) == ReceiveStatus::Disconnected) return {ReadyOutcome::Kind::Disconnected, {}, {}};
    }
    switch (message->kind) {
      case StartupMessage::Kind::Ready: return {ReadyOutcome::Kind::Ready, std::move(message->info), {}};
      case StartupMessage::Kind::Failed: return {ReadyOutcome::Kind::Failed, {}, std::move(message->error)};
      case StartupMessage::Kind::Prepared:
      case StartupMessage::Kind::Probe: continue;
    }
  }
}

// Returning from here is what ends playback, since run_output_worker then closes the stream.
void keep_output_alive(Receiver<StopCommand>& commands, const std::optional<ClockLink>& clock_link,
                       OutputStatus& status) {
  if (!clock_link) {
    wait_for_stop(commands);
    return;
  }
  std::optional<ClockVerdict> verdict;
  while (!verdict) {
    std::optional<StopCommand> command;
    // Anything but a timeout means a command arrived or the sender is gone.
    if (commands.receive_for(command, kVerdictPoll) != ReceiveStatus::Timeout) return;
    std::lock_guard lock(clock_link->verdict_cell->mutex);
    // The verdict is moved out under the lock, which leaves the cell empty.
    verdict = std::exchange(clock_link->verdict_cell->content, std::nullopt);
  }
  if (verdict->kind == ClockVerdict::Kind::NoClock) {
    status.code.store(kOutputNoPlaybackClock);
    return;
  }
  std::uint8_t pending = kOutputClockPending;
  // Only a pending status becomes running. An error code that the stream stored in the meantime is
  // kept.
  status.code.compare_exchange_strong(pending, kOutputRunning);
  if (verdict->kind != ClockVerdict::Kind::Clock || !clock_link->is_hardware) {
    wait_for_stop(commands);
    return;
  }
  // The thread promoted is the one named in the verdict, not this worker. The floor of 8000 keeps
  // a rate of 0 from reaching promote_thread, which refuses it.
  auto promotion =
      promote_thread(verdict->thread, clock_link->buffer_frames, std::max<std::uint32_t>(clock_link->sample_rate, 8000));
  // Without promotion the stream plays on with ordinary scheduling, so this is reported but does
  // not end the output.
  if (!promotion) {
    report(status, fmt::format("realtime audio scheduling unavailable: {}", promotion.error()));
    wait_for_stop(commands);
    return;
  }
  wait_for_stop(commands);
  // The stream is still open here. Demotion has to come before it closes, because the saved thread
  // handle is usable only while that thread exists.
  if (auto demoted = demote_thread(*promotion); !demoted) {
    report(status, fmt::format("could not release realtime audio scheduling: {}", demoted.error()));
  }
}

void run_output_worker(OutputConfig config, Sender<StartupMessage> startup, Receiver<StopCommand> commands,
                       std::shared_ptr<OutputStatus> status, PrepareEngine prepare) {
  name_this_thread("audio-core output worker");
  const AudioStartError gone = AudioStartError::stream("output startup is no longer being awaited");
  // Wraps the preparation in Probe and Prepared so that the waiting side can leave it out of the
  // budget. A failed send means nobody is waiting any more, and opening is abandoned.
  PrepareRenderer probed = [&](std::uint32_t rate) -> base::Result<std::unique_ptr<BlockEngine>, AudioStartError> {
    if (!startup.send(StartupMessage::of(StartupMessage::Kind::Probe))) return base::unexpected(gone);
    std::unique_ptr<BlockEngine> engine = VL_TRY(prepare(rate));
    if (!startup.send(StartupMessage::of(StartupMessage::Kind::Prepared))) return base::unexpected(gone);
    return engine;
  };
  auto opened = open_output_stream(config, probed, status);
  if (!opened) {
    startup.send(StartupMessage::failed(std::move(opened).error()));
    return;
  }
  if (!startup.send(StartupMessage::ready(opened->info))) return;  // drops the stream
  startup.reset();
  keep_output_alive(commands, opened->clock_link, *status);
  opened->stream.reset();
}

base::Result<RunningOutput, AudioStartError> spawn_output_worker(const OutputConfig& config, PrepareEngine prepare,
                                                                 std::chrono::milliseconds budget) {
  auto [startup_sender, startup_receiver] = make_channel<StartupMessage>(0);
  auto [command_sender, command_receiver] = make_channel<StopCommand>(kUnbounded);
  std::shared_ptr<OutputStatus> status = new_output_status(config.realtime);
  std::thread worker;
  try {
    // The worker gets its own config and a share of the status, so it can outlive this call when
    // it is detached after a timeout.
    worker = std::thread(run_output_worker, config, std::move(startup_sender), std::move(command_receiver), status,
                         std::move(prepare));
  } catch (const std::system_error& e) {
    return base::unexpected(AudioStartError::stream(fmt::format("could not spawn output worker: {}", e.code().message())));
  }
  ReadyOutcome outcome = await_output_ready(startup_receiver, budget);
  switch (outcome.kind) {
    case ReadyOutcome::Kind::Ready:
      return RunningOutput(std::move(command_sender), std::move(outcome.info), std::move(status), std::move(worker));
    // The worker returns right after sending its failure, so this join is short.
    case ReadyOutcome::Kind::Failed: worker.join(); return base::unexpected(std::move(outcome.error));
    case ReadyOutcome::Kind::Disconnected:
      worker.join();
      return base::unexpected(AudioStartError::stream("output worker exited before the stream became ready"));
    case ReadyOutcome::Kind::Timeout:
      // The late worker finds nobody waiting at its next send and ends.
      worker.detach();
      return base::unexpected(AudioStartError::start_timeout(static_cast<std::uint64_t>(budget.count())));
  }
  return base::unexpected(AudioStartError::stream("output worker exited before the stream became ready"));
}

}  // namespace velloran::cpal
