#pragma once

// The thread that owns the output stream: it opens the stream, reports to
// the spawner within a bounded wait, keeps the stream alive (watching the
// clock check and promoting the audio thread once a hardware clock is
// confirmed) and closes it on the stop command.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>

#include "base/result.hpp"
#include "cpal-core/output/output_stream.hpp"
#include "cpal-core/thread/channel.hpp"

namespace velloran::cpal {

struct StartupMessage {
  enum class Kind : std::uint8_t { Failed, Probe, Prepared, Ready };
  Kind kind = Kind::Probe;
  AudioStartError error;  // Failed
  OutputStreamInfo info;  // Ready

  static StartupMessage of(Kind kind) {
    StartupMessage message;
    message.kind = kind;
    return message;
  }
  static StartupMessage failed(AudioStartError error) {
    StartupMessage message = of(Kind::Failed);
    message.error = std::move(error);
    return message;
  }
  static StartupMessage ready(OutputStreamInfo info) {
    StartupMessage message = of(Kind::Ready);
    message.info = std::move(info);
    return message;
  }
};

struct StopCommand {};

inline constexpr std::chrono::milliseconds kOutputStartBudget{5000};

// Builds the engine for the stream's rate, between the two probes. The
// engine side (audio port, insert mailbox, shared atomics, meter notifier)
// lives in what this captures.
using PrepareEngine = std::function<base::Result<std::unique_ptr<BlockEngine>, AudioStartError>(std::uint32_t)>;

class RunningOutput {
 public:
  RunningOutput(Sender<StopCommand> commands, OutputStreamInfo info, std::shared_ptr<OutputStatus> status,
                std::thread worker);
  RunningOutput(RunningOutput&&) noexcept = default;
  RunningOutput& operator=(RunningOutput&&) noexcept;
  RunningOutput(const RunningOutput&) = delete;
  ~RunningOutput();  // stops and joins the worker

  const OutputStreamInfo& info() const { return info_; }
  OutputStatus& status() { return *status_; }
  const std::shared_ptr<OutputStatus>& shared_status() const { return status_; }

 private:
  void stop_and_join_worker();

  Sender<StopCommand> commands_;
  OutputStreamInfo info_;
  std::shared_ptr<OutputStatus> status_;
  std::thread worker_;
};

base::Result<RunningOutput, AudioStartError> spawn_output_worker(const OutputConfig& config, PrepareEngine prepare,
                                                                 std::chrono::milliseconds budget = kOutputStartBudget);

// The spawner's side of the handshake: the final message, or the error the
// wait ended with. `Probe` suspends the budget until the next message.
struct ReadyOutcome {
  enum class Kind : std::uint8_t { Ready, Failed, Disconnected, Timeout };
  Kind kind = Kind::Disconnected;
  OutputStreamInfo info;
  AudioStartError error;
};
ReadyOutcome await_output_ready(Receiver<StartupMessage>& startup, std::chrono::milliseconds budget);

// The worker thread's body.
void run_output_worker(OutputConfig config, Sender<StartupMessage> startup, Receiver<StopCommand> commands,
                       std::shared_ptr<OutputStatus> status, PrepareEngine prepare);

// Waits for the stop command while watching the clock verdict; returns when
// stopped or when the device turned out to have no clock.
void keep_output_alive(Receiver<StopCommand>& commands, const std::optional<ClockLink>& clock_link,
                       OutputStatus& status);

// Names the calling thread (the kernel keeps 15 bytes of it).
void name_this_thread(const char* name);

}  // namespace velloran::cpal
