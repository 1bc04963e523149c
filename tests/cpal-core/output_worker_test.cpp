#include <gtest/gtest.h>

#include <alsa/asoundlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "alsa_faults.hpp"
#include "cpal-core/output/output_worker.hpp"

namespace velloran::cpal {
namespace {

using namespace std::chrono_literals;

// Outlives the engines it counts, through shared ownership. The members are atomic because the
// worker's side writes them while the test reads.
struct EngineProbe {
  std::atomic<int> blocks{0};
  std::atomic<int> built{0};
  std::atomic<int> destroyed{0};
  std::atomic<std::uint32_t> rate{0};
};

class CountingEngine : public BlockEngine {
 public:
  explicit CountingEngine(std::shared_ptr<EngineProbe> probe) : probe_(std::move(probe)) {}
  // The engine goes when the stream does, so this count is how the tests see a stream closed.
  ~CountingEngine() override { probe_->destroyed.fetch_add(1); }
  void render_block(std::span<float> left, std::span<float> right) override {
    probe_->blocks.fetch_add(1);
    for (float& x : left) x = 0.25f;
    for (float& x : right) x = -0.25f;
  }

 private:
  std::shared_ptr<EngineProbe> probe_;
};

// The lambda holds its own reference to the probe, so the worker thread may run it at its own
// time. `delay` imitates an engine that is slow to prepare, and the rate the worker settled on is
// recorded.
PrepareEngine counting(std::shared_ptr<EngineProbe> probe, std::chrono::milliseconds delay = 0ms) {
  return [probe, delay](std::uint32_t rate) -> base::Result<std::unique_ptr<BlockEngine>, AudioStartError> {
    std::this_thread::sleep_for(delay);
    probe->built.fetch_add(1);
    probe->rate.store(rate);
    return std::unique_ptr<BlockEngine>(std::make_unique<CountingEngine>(probe));
  };
}

// Returns false when the limit passes, so a caller can either fail on it or use the result as
// data.
template <typename F>
bool eventually(F&& done, std::chrono::milliseconds limit = 5000ms) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(OutputWorker, TheNullDeviceRunsTheEngineUntilStopped) {
  auto probe = std::make_shared<EngineProbe>();
  {
    // The settings are device, sample rate, buffer frames and whether to check for a playback
    // clock.
    auto running = spawn_output_worker({std::string("null"), 44100u, 256, false}, counting(probe));
    ASSERT_TRUE(running.has_value()) << fmt_audio_start_error(running.error());
    EXPECT_EQ(running->info().device_name, "null");
    EXPECT_EQ(running->info().sample_rate, 44100u);
    EXPECT_EQ(running->info().buffer_frames, 256u);
    EXPECT_GE(running->info().channels, 1u);
    EXPECT_EQ(probe->rate.load(), 44100u);
    // More than 20 blocks show that rendering goes on after the start, not just that a first
    // buffer was filled.
    EXPECT_TRUE(eventually([&] { return probe->blocks.load() > 20; }));
    // Without the clock check nothing ever changes the status.
    std::this_thread::sleep_for(250ms);
    EXPECT_EQ(running->status().code.load(), kOutputRunning);
    EXPECT_EQ(probe->destroyed.load(), 0);
  }
  // Dropping the running output closed the stream, and the engine with it.
  EXPECT_EQ(probe->built.load(), 1);
  // Read without waiting, so dropping the running output must not return before the engine is
  // destroyed.
  EXPECT_EQ(probe->destroyed.load(), 1);
}

// Preparing the engine is not part of the start budget.
TEST(OutputWorker, ASlowEnginePreparationDoesNotTimeOut) {
  auto probe = std::make_shared<EngineProbe>();
  // Preparation takes 400 ms against a budget of 150 ms, so counting it would make the start time
  // out. A buffer request of 0 becomes 512 frames.
  auto running = spawn_output_worker({std::string("null"), std::nullopt, 0, false}, counting(probe, 400ms), 150ms);
  ASSERT_TRUE(running.has_value()) << fmt_audio_start_error(running.error());
  EXPECT_EQ(running->info().buffer_frames, 512u);
}

// When `whole` is false, `text` is compared as a prefix, for messages whose ending depends on the
// system.
struct StartFailure {
  std::string name;
  std::string device;
  test_faults::AlsaFault fault;
  bool engine_fails;
  std::string text;       // the whole display text, or its start
  bool whole = true;
  int engines_built = 0;  // the engine exists only once device and format are known
};

class OutputStartFailures : public testing::TestWithParam<StartFailure> {
 protected:
  // Repeats the disarm in the test body, so a fault doesn't reach the next test if the body is
  // left early.
  void TearDown() override { test_faults::disarm(); }
};

TEST_P(OutputStartFailures, TheSpawnerGetsTheErrorAndNoRunningOutput) {
  const StartFailure& c = GetParam();
  auto probe = std::make_shared<EngineProbe>();
  PrepareEngine prepare = counting(probe);
  if (c.engine_fails) {
    // This replacement doesn't touch the probe, so the built count stays 0 in the case that uses
    // it.
    prepare = [](std::uint32_t) -> base::Result<std::unique_ptr<BlockEngine>, AudioStartError> {
      return base::unexpected(AudioStartError::stream("Audio port closed"));
    };
  }
  test_faults::arm(c.fault);
  auto running = spawn_output_worker({c.device, 48000u, 256, true}, prepare);
  // Disarmed as soon as the spawner returns. By then the start is over, and the checks below run
  // with ALSA working normally again.
  test_faults::disarm();
  ASSERT_FALSE(running.has_value());
  std::string text = fmt_audio_start_error(running.error());
  if (c.whole) {
    EXPECT_EQ(text, c.text);
  } else {
    EXPECT_EQ(text.rfind(c.text, 0), 0u) << text;
  }
  EXPECT_EQ(probe->built.load(), c.engines_built);
  // Whatever was built is gone with the worker, which has been joined.
  EXPECT_EQ(probe->destroyed.load(), c.engines_built);
  // A start that fails must not have rendered anything, even when an engine had been built.
  EXPECT_EQ(probe->blocks.load(), 0);
}

// Two cases fail after the engine exists, when the stream is configured or prepared, and expect
// one built. When hardware parameters are refused, the worker tries the 256-frame buffer and then
// the default one, and the text carries both errors.
INSTANTIATE_TEST_SUITE_P(
    Causes, OutputStartFailures,
    testing::Values(
        StartFailure{"playback_does_not_start", "null", test_faults::AlsaFault::PrepareFails, false,
                     "audio stream error: snd_pcm_prepare: Input/output error", true, 1},
        StartFailure{"fixed_and_default_buffer_refused", "null", test_faults::AlsaFault::HwParamsFails, false,
                     "audio stream error: output stream failed with fixed buffer (audio stream error: "
                     "snd_pcm_hw_params: Device or resource busy); default buffer also failed: audio stream error: "
                     "snd_pcm_hw_params: Device or resource busy",
                     true, 1},
        StartFailure{"engine_not_prepared", "null", test_faults::AlsaFault::None, true,
                     "audio stream error: Audio port closed", true, 0},
        StartFailure{"unknown_device", "no-such-pcm-here", test_faults::AlsaFault::None, false,
                     "audio device error: output device not found: no-such-pcm-here", false, 0}),
    [](const testing::TestParamInfo<StartFailure>& info) { return info.param.name; });

// The handshake as the spawner sees it, with a scripted worker.
struct Handshake {
  std::string name;
  std::vector<std::pair<std::chrono::milliseconds, StartupMessage::Kind>> script;  // pause, then send
  ReadyOutcome::Kind outcome;
};

class StartHandshake : public testing::TestWithParam<Handshake> {};

TEST_P(StartHandshake, TheBudgetCoversEverythingButThePreparation) {
  // Capacity 0 makes a send succeed only when the spawner takes the message, so `delivered` counts
  // messages that really arrived.
  auto [sender, receiver] = make_channel<StartupMessage>(0);
  std::atomic<int> delivered{0};
  // The thread owns the sender, so the end of the script also closes the channel. That is how the
  // vanished worker is seen as disconnected.
  std::thread worker([&, sender = std::move(sender)]() mutable {
    for (auto [pause, kind] : GetParam().script) {
      std::this_thread::sleep_for(pause);
      StartupMessage message = StartupMessage::of(kind);
      // Set on each message for simplicity; the test looks at it just for a failed outcome.
      message.error = AudioStartError::device("no default output device available");
      if (!sender.send(std::move(message))) return;  // nobody waits any more
      delivered.fetch_add(1);
    }
  });
  ReadyOutcome outcome = await_output_ready(receiver, 150ms);
  // Must come before the join: after a timeout the worker may be blocked in a send, and closing
  // the receiver is what releases it.
  receiver.reset();
  worker.join();
  EXPECT_EQ(outcome.kind, GetParam().outcome);
  if (outcome.kind == ReadyOutcome::Kind::Failed) {
    EXPECT_EQ(fmt_audio_start_error(outcome.error), "audio device error: no default output device available");
  }
  if (outcome.kind == ReadyOutcome::Kind::Timeout) {
    // At least one scripted message must have been refused, which shows the worker learned that
    // nobody was waiting.
    EXPECT_LT(delivered.load(), static_cast<int>(GetParam().script.size()));
  }
}

using K = StartupMessage::Kind;
// Time before Probe and time after Prepared share the 150 ms; the time between the two is free. So
// 400 ms ahead of Prepared still ends in Ready, while the same pause ahead of Probe or Ready times
// out.
INSTANTIATE_TEST_SUITE_P(
    Scripts, StartHandshake,
    testing::Values(Handshake{"ready", {{0ms, K::Probe}, {0ms, K::Prepared}, {0ms, K::Ready}}, ReadyOutcome::Kind::Ready},
                    Handshake{"slow_preparation", {{0ms, K::Probe}, {400ms, K::Prepared}, {0ms, K::Ready}},
                              ReadyOutcome::Kind::Ready},
                    Handshake{"slow_device", {{400ms, K::Probe}, {0ms, K::Prepared}, {0ms, K::Ready}},
                              ReadyOutcome::Kind::Timeout},
                    Handshake{"slow_stream_build", {{0ms, K::Probe}, {0ms, K::Prepared}, {400ms, K::Ready}},
                              ReadyOutcome::Kind::Timeout},
                    // 100 ms before and 100 ms after the preparation: 200 ms in all.
                    Handshake{"budget_is_shared", {{100ms, K::Probe}, {0ms, K::Prepared}, {100ms, K::Ready}},
                              ReadyOutcome::Kind::Timeout},
                    Handshake{"failed", {{0ms, K::Probe}, {0ms, K::Failed}}, ReadyOutcome::Kind::Failed},
                    Handshake{"worker_vanished", {{0ms, K::Probe}, {0ms, K::Prepared}},
                              ReadyOutcome::Kind::Disconnected}),
    [](const testing::TestParamInfo<Handshake>& info) { return info.param.name; });

// A spawner that gave up leaves the worker to end at its next send, without
// building anything.
TEST(StartHandshakeDetail, ALateWorkerEndsAtItsNextSend) {
  auto [sender, receiver] = make_channel<StartupMessage>(0);
  receiver.reset();
  EXPECT_FALSE(sender.send(StartupMessage::of(K::Probe)));
}

// An empty `verdict` means none is handed over, so the worker is still waiting when the stop
// command comes.
struct AliveCase {
  std::string name;
  std::optional<ClockVerdict::Kind> verdict;
  bool hardware;
  std::uint8_t code;         // the status once the verdict is seen
  bool returns_by_itself;    // without a stop command
  bool message;              // a scheduling message was reported
};

class KeepOutputAlive : public testing::TestWithParam<AliveCase> {};

TEST_P(KeepOutputAlive, TheVerdictDecidesWhatTheWorkerDoes) {
  const AliveCase& c = GetParam();
  // No system bus here: a promotion must fail and be reported.
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/velloran-test-bus", 1);
  auto status = new_output_status(true);
  ClockLink link{std::make_shared<VerdictCell>(), 256, 48000, c.hardware};
  // Without a capacity limit the stop command can be sent without waiting for the worker, even if
  // it has already returned.
  auto [stop, commands] = make_channel<StopCommand>(kUnbounded);
  std::atomic<bool> returned{false};
  std::thread worker([&, commands = std::move(commands)]() mutable {
    keep_output_alive(commands, link, *status);
    returned.store(true);
  });
  std::this_thread::sleep_for(50ms);
  // With no verdict the worker must stay in its loop and leave the status pending.
  EXPECT_FALSE(returned.load());
  EXPECT_EQ(status->code.load(), kOutputClockPending);
  if (c.verdict) {
    ClockVerdict verdict{*c.verdict, {}};
    // The test's own thread takes the place of the audio thread, so a promotion has a real thread
    // to work on.
    if (auto me = current_thread_identity()) verdict.thread = *me;
    // The worker polls this cell at the same time, so it is written under its mutex; the lock ends
    // with this block.
    std::lock_guard lock(link.verdict_cell->mutex);
    link.verdict_cell->content = verdict;
  }
  // Wait for what the verdict should lead to (the worker polls every 10 ms),
  // then a little longer to see that nothing else follows.
  eventually([&] {
    // The result is dropped on purpose: if the state isn't reached, the separate checks below say
    // which part differs.
    return status->code.load() == c.code && returned.load() == c.returns_by_itself &&
           status->message().has_value() == c.message;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(returned.load(), c.returns_by_itself);
  EXPECT_EQ(status->code.load(), c.code);
  // Needed before the join, since a worker that doesn't return by itself would otherwise keep the
  // test waiting.
  stop.send(StopCommand{});
  worker.join();
  std::optional<std::string> message = status->message();
  EXPECT_EQ(message.has_value(), c.message);
  if (message) {
    EXPECT_EQ(message->rfind("realtime audio scheduling unavailable: ", 0), 0u) << *message;
  }
  ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

// A missing clock ends the worker; the other verdicts leave it running. Promotion is tried for an
// identified clock on hardware, so that case alone reports a scheduling message. An unidentified
// clock doesn't lead to one, even with the hardware flag set.
INSTANTIATE_TEST_SUITE_P(
    Verdicts, KeepOutputAlive,
    testing::Values(AliveCase{"no_clock", ClockVerdict::Kind::NoClock, false, kOutputNoPlaybackClock, true, false},
                    AliveCase{"clock_on_a_sound_server", ClockVerdict::Kind::Clock, false, kOutputRunning, false, false},
                    AliveCase{"clock_unidentified", ClockVerdict::Kind::ClockUnidentified, true, kOutputRunning, false,
                              false},
                    AliveCase{"hardware_clock_without_realtime_service", ClockVerdict::Kind::Clock, true,
                              kOutputRunning, false, true},
                    AliveCase{"still_measuring", std::nullopt, true, kOutputClockPending, false, false}),
    [](const testing::TestParamInfo<AliveCase>& info) { return info.param.name; });

// The program's own configuration against a default PCM that takes samples
// as fast as they come: the worker finds no clock and closes the stream.
// The ALSA configuration is per process, so this runs in a child whose HOME
// holds an asoundrc making `null` the default.
TEST(OutputWorkerClock, ANullDefaultDeviceHasNoPlaybackClock) {
  // The process id in the name keeps test processes running at the same time apart.
  std::filesystem::path home =
      std::filesystem::temp_directory_path() / ("cpal-home-" + std::to_string(::getpid()));
  std::filesystem::create_directories(home);
  std::ofstream(home / ".asoundrc") << "pcm.!default { type null }\n";
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  pid_t child = ::fork();
  // The child sends its findings through the pipe as one line of text and leaves with _exit, so it
  // doesn't return into the test runner it was forked from.
  if (child == 0) {
    ::close(pipe_fds[0]);
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("ALSA_CONFIG_PATH");
    // The forked child inherits whatever ALSA configuration earlier tests loaded; freeing it makes
    // the next open read the new HOME.
    snd_config_update_free_global();
    auto probe = std::make_shared<EngineProbe>();
    auto running = spawn_output_worker(application_output_config(), counting(probe));
    std::string report;
    if (!running) {
      report = "start: " + fmt_audio_start_error(running.error());
    } else {
      // Leaving the pending state is the sign that the verdict was reached and acted on.
      bool closed = eventually([&] { return running->status().code.load() != kOutputClockPending; });
      auto text = describe_output_status(running->status().code.load());
      report = fmt::format("{}|{}|{}|{}", running->info().device_name, closed,
                           text ? std::string(*text) : std::string("none"), probe->blocks.load() > 0);
      // The worker closed the stream by itself: the engine is gone before
      // anyone stops it.
      bool dropped = eventually([&] { return probe->destroyed.load() == 1; });
      report += fmt::format("|{}", dropped);
    }
    (void)!::write(pipe_fds[1], report.data(), report.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string report;
  char buffer[512];
  // Reads until end of file, which comes when the last write end is closed. That is why the parent
  // gives up its own copy before this loop.
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) report.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  std::filesystem::remove_all(home);
  // Tells a child that crashed apart from one that finished with an unexpected report.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The fields are device name, status changed in time, status text, blocks rendered and engine
  // destroyed without a stop.
  EXPECT_EQ(report, "default|true|audio output device is consuming samples without a playback clock|true|true");
}

}  // namespace
}  // namespace velloran::cpal
