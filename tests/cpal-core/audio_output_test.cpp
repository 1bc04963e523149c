#include <gtest/gtest.h>

#include <alsa/asoundlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "cpal-core/output/audio_output.hpp"
#include "player-core/document/player_document.hpp"
#include "player-core/session/session.hpp"
#include "player-core/stream/audition.hpp"

namespace velloran::cpal {
namespace {

using namespace std::chrono_literals;

// A part instrument that sounds a constant level whenever it renders, so
// the test sees when the engine plays the part through the device.
struct LevelVoice {
  player::InstrumentKind kind = player::InstrumentKind::Keys;
  std::uint32_t sample_rate = 48000;
  std::shared_ptr<std::atomic<std::uint64_t>> rendered;
};
void play_part_note(LevelVoice&, const player::ScoreNote&, bool) {}
void set_part_sustain(LevelVoice&, bool) {}
void stop_part_notes(LevelVoice&, bool) {}
void render_part_instrument(LevelVoice& v, std::span<float> left, std::span<float> right) {
  for (float& x : left) x = 0.5f;
  for (float& x : right) x = 0.5f;
  if (v.rendered) v.rendered->fetch_add(left.size());
}
void retarget_kit_channel_gains(LevelVoice&, const player::KitMix&) {}

struct LevelSlot {
  player::ScoreNote note = player::empty_score_note();
  std::uint64_t remaining = 0;
};
struct LevelSet {
  std::array<LevelSlot, player::kAuditionSlots> audition_slots{};
  LevelVoice audition;
  std::uint64_t audition_counter = 0;
  std::uint64_t audition_remaining = 0;
  LevelVoice part;
};

struct Counters {
  std::shared_ptr<std::atomic<std::uint64_t>> rendered = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<std::atomic<int>> builds = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<std::uint32_t>> rate = std::make_shared<std::atomic<std::uint32_t>>(0);

  player::InstrumentSetBuilder<LevelSet> builder() const {
    return [*this](player::InstrumentKind kind, std::uint32_t rate_hz,
                   const player::Sound&) -> base::Result<std::unique_ptr<LevelSet>, std::string> {
      builds->fetch_add(1);
      rate->store(rate_hz);
      auto set = std::make_unique<LevelSet>();
      set->part = {kind, rate_hz, rendered};
      set->audition = {kind, rate_hz, nullptr};
      return set;
    };
  }
};

template <typename F>
bool eventually(F&& done, std::chrono::milliseconds limit = 10000ms) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

struct Player {
  player::RepaintHook hook = player::new_repaint_hook();
  std::shared_ptr<std::atomic<int>> repaints = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<player::OutputShared> shared = player::new_output_shared();
  std::unique_ptr<player::Session> session;

  Player() {
    player::install_repaint_callback(hook, [n = repaints] { n->fetch_add(1); });
    auto opened = player::open_session(player::builtin_chart_preset(), hook);
    EXPECT_TRUE(opened.has_value());
    if (opened) session = std::move(*opened);
  }
  // Polls like the window until the start is decided.
  std::optional<std::string> poll_until_started(OutputHandle& handle) {
    std::optional<std::string> text;
    eventually([&] {
      text = poll_audio_output(handle, *session);
      return text.has_value() || handle.running.has_value();
    });
    return text;
  }
};

// The whole road on the `null` device: the starter hands over the port, the
// session prepares its part for the device's rate, and the device callback
// plays it with the master gain; the meter wakes the window.
TEST(AudioOutput, TheStartedOutputPlaysTheSessionsPart) {
  Player p;
  ASSERT_NE(p.session, nullptr);
  Counters counters;
  auto handle = start_audio_output<LevelSet>(0, p.shared, p.hook, counters.builder(),
                                             {std::string("null"), 44100u, 256, false});
  ASSERT_TRUE(handle.has_value()) << handle.error();
  EXPECT_EQ(p.poll_until_started(*handle), std::nullopt);
  ASSERT_TRUE(handle->running.has_value());
  EXPECT_FALSE(handle->start_receiver);
  EXPECT_EQ(handle->running->info().sample_rate, 44100u);
  ASSERT_NE(p.session->output, nullptr);
  EXPECT_EQ(p.session->output->sample_rate(), 44100u);
  p.shared->playing.store(true);
  EXPECT_TRUE(eventually([&] {
    player::poll_session(*p.session);
    return counters.rendered->load() > 44100;
  }));
  EXPECT_EQ(counters.rate->load(), 44100u);
  // 0.5 through the gain target 0.85.
  EXPECT_TRUE(eventually([&] { return std::abs(p.shared->peak.load() - 0.425f) < 1e-6f; }));
  EXPECT_TRUE(eventually([&] { return p.repaints->load() > 2; }));
  EXPECT_EQ(poll_audio_output(*handle, *p.session), std::nullopt);
  // An insert reaches the running engine.
  EXPECT_EQ(publish_output_insert(*handle, player::InsertValue{}), std::nullopt);
  handle->running.reset();
  // The engine went with the stream; nothing consumes inserts any more.
  EXPECT_EQ(publish_output_insert(*handle, player::InsertValue{}), std::optional<std::string>("Device offline"));
}

TEST(AudioOutput, AFailedStartReachesTheWindowOnceAndTheInsertSlotIsOffline) {
  Player p;
  ASSERT_NE(p.session, nullptr);
  Counters counters;
  OutputConfig config;
  config.device_name = "no-such-pcm-at-all";
  config.buffer_frames = 256;
  auto handle = start_audio_output<LevelSet>(0, p.shared, p.hook, counters.builder(), config);
  ASSERT_TRUE(handle.has_value());
  std::optional<std::string> text = p.poll_until_started(*handle);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->rfind("audio device error: output device not found: no-such-pcm-at-all", 0), 0u) << *text;
  EXPECT_FALSE(handle->running.has_value());
  EXPECT_EQ(poll_audio_output(*handle, *p.session), std::nullopt);  // reported once
  EXPECT_EQ(p.session->output, nullptr);
  EXPECT_EQ(publish_output_insert(*handle, player::InsertValue{}), std::optional<std::string>("Device offline"));
}

// Dropping the handle before the start is decided leaves the starter to
// deliver into a closed channel and stop what it started.
TEST(AudioOutput, DroppingTheHandleDuringTheStartStopsWhatWasStarted) {
  Player p;
  Counters counters;
  {
    auto handle = start_audio_output<LevelSet>(0, p.shared, p.hook, counters.builder(),
                                               {std::string("null"), 48000u, 256, false});
    ASSERT_TRUE(handle.has_value());
  }
  // Everything that held the shared output record (starter, worker, engine)
  // let go of it: the stream was stopped and the threads ended.
  EXPECT_TRUE(eventually([&] { return p.shared.use_count() == 1; }));
  // The port the worker made was never attached.
  EXPECT_EQ(p.session->output, nullptr);
  EXPECT_EQ(counters.builds->load(), 0);
}

// The program's own start against a default PCM without a clock: the window
// learns of it through its poll, which also stops the output. ALSA's
// configuration is per process, so this runs in a child whose HOME holds an
// asoundrc making `null` the default.
TEST(AudioOutput, APollReportsADefaultDeviceWithoutAPlaybackClock) {
  std::filesystem::path home =
      std::filesystem::temp_directory_path() / ("cpal-poll-home-" + std::to_string(::getpid()));
  std::filesystem::create_directories(home);
  std::ofstream(home / ".asoundrc") << "pcm.!default { type null }\n";
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("ALSA_CONFIG_PATH");
    snd_config_update_free_global();
    std::string report;
    {
      Player p;
      Counters counters;
      auto handle = start_audio_output<LevelSet>(0, p.shared, p.hook, counters.builder());
      if (!handle) {
        report = "start: " + handle.error();
      } else {
        std::optional<std::string> text;
        eventually([&] {
          text = poll_audio_output(*handle, *p.session);
          return text.has_value();
        });
        report = text.value_or("nothing") + (handle->running ? "|running" : "|stopped");
      }
    }
    (void)!::write(pipe_fds[1], report.data(), report.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string report;
  char buffer[512];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) report.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  std::filesystem::remove_all(home);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(report, "audio output device is consuming samples without a playback clock|stopped");
}

}  // namespace
}  // namespace velloran::cpal

namespace velloran::cpal {
namespace {

// Records on which thread it was dropped.
class MarkedInsert final : public player::InsertBlock {
 public:
  MarkedInsert(int id, std::shared_ptr<std::vector<std::pair<int, std::thread::id>>> dropped)
      : id_(id), dropped_(std::move(dropped)) {}
  ~MarkedInsert() override { dropped_->push_back({id_, std::this_thread::get_id()}); }
  std::optional<std::string_view> process_block(const player::InsertEvents&, std::span<float>,
                                                std::span<float>) override {
    return std::nullopt;
  }
  int id() const { return id_; }

 private:
  int id_;
  std::shared_ptr<std::vector<std::pair<int, std::thread::id>>> dropped_;
};

// Two inserts published before the audio thread takes one: the first is
// dropped at once on the publishing thread, the second is what the audio
// side acquires.
TEST(AudioOutputInsert, ASecondPublishDropsTheUntakenFirstOnThePublishingThread) {
  OutputHandle handle;
  handle.inserts = sync::new_mailbox<player::InsertValue>(kInsertMailboxSlots);
  sync::MailboxConsumer<player::InsertValue> audio(handle.inserts);
  auto dropped = std::make_shared<std::vector<std::pair<int, std::thread::id>>>();
  EXPECT_EQ(publish_output_insert(handle, player::InsertValue{std::make_unique<MarkedInsert>(1, dropped)}),
            std::nullopt);
  EXPECT_EQ(publish_output_insert(handle, player::InsertValue{std::make_unique<MarkedInsert>(2, dropped)}),
            std::nullopt);
  ASSERT_EQ(dropped->size(), 1u);
  EXPECT_EQ((*dropped)[0].first, 1);
  EXPECT_EQ((*dropped)[0].second, std::this_thread::get_id());
  sync::Lease<player::InsertValue> lease = audio.acquire();
  ASSERT_FALSE(lease.empty());
  EXPECT_EQ(static_cast<MarkedInsert*>(lease->processor.get())->id(), 2);
}

}  // namespace
}  // namespace velloran::cpal
