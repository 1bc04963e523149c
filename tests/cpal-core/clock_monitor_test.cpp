#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <string>
#include <vector>

#include "cpal-core/output/clock_monitor.hpp"

namespace velloran::cpal {
namespace {

using namespace std::chrono_literals;

ClockMonitor fresh_monitor() {
  ClockMonitor monitor;
  monitor.verdict_cell = std::make_shared<VerdictCell>();
  return monitor;
}

struct Schedule {
  std::string name;
  std::uint64_t frames;                  // asked for by each callback
  std::chrono::microseconds interval;    // between callbacks
  int callbacks;                         // how many are observed at most
  std::optional<ClockVerdict::Kind> verdict;  // none: still measuring at the end
};

class ClockCheck : public testing::TestWithParam<Schedule> {};

// Feeds a regular schedule of callbacks at 48000 Hz and reads the verdict.
TEST_P(ClockCheck, VerdictOfARegularSchedule) {
  const Schedule& s = GetParam();
  std::optional<ClockMonitor> monitor = fresh_monitor();
  auto cell = monitor->verdict_cell;
  auto now = std::chrono::steady_clock::time_point{} + 1h;
  int observed = 0;
  for (; observed < s.callbacks && monitor; ++observed) {
    monitor = observe_output_callback_at(std::move(*monitor), s.frames, 48000, now);
    now += s.interval;
  }
  if (!s.verdict) {
    EXPECT_TRUE(monitor.has_value());
    EXPECT_FALSE(cell->content.has_value());
    return;
  }
  EXPECT_FALSE(monitor.has_value()) << "still measuring after " << observed;
  ASSERT_TRUE(cell->content.has_value());
  EXPECT_EQ(cell->content->kind, *s.verdict);
}

INSTANTIATE_TEST_SUITE_P(
    Schedules, ClockCheck,
    testing::Values(
        // 256 frames every 5333 us is 48000 frames a second.
        Schedule{"real_clock", 256, 5333us, 200, ClockVerdict::Kind::Clock},
        // A device that takes a period as fast as it is written.
        Schedule{"no_clock", 256, 10us, 100000, ClockVerdict::Kind::NoClock},
        // Nearly twice the rate still passes: the allowance is the expected
        // count; just over twice fails.
        Schedule{"nearly_twice_as_fast", 256, 2800us, 400, ClockVerdict::Kind::Clock},
        Schedule{"over_twice_as_fast", 256, 2600us, 400, ClockVerdict::Kind::NoClock},
        // Slow callbacks stretch the window until four were counted.
        Schedule{"slow_callbacks", 256, 40ms, 200, ClockVerdict::Kind::Clock},
        // Three callbacks in 150 ms are too few to judge.
        Schedule{"three_callbacks_per_window", 256, 50ms, 4, std::nullopt},
        // Less than 100 ms of callbacks never ends a window.
        Schedule{"too_short", 256, 1us, 1000, std::nullopt}),
    [](const testing::TestParamInfo<Schedule>& info) { return info.param.name; });

// Feeds callbacks `step` apart until the current window closes.
void feed_until_close(std::optional<ClockMonitor>& monitor, std::chrono::steady_clock::time_point& now,
                      std::chrono::microseconds step) {
  for (int i = 0; i < 100000; ++i) {
    std::uint64_t before = monitor->callbacks;
    monitor = observe_output_callback_at(std::move(*monitor), 256, 48000, now);
    now += step;
    if (!monitor) return;  // decided and reported
    if (before > 1 && monitor->callbacks == 1) return;
  }
  FAIL() << "the window never closed";
}

TEST(ClockCheckDetail, AVerdictThatFlipsBetweenWindowsKeepsMeasuring) {
  std::optional<ClockMonitor> monitor = fresh_monitor();
  auto now = std::chrono::steady_clock::time_point{} + 1h;
  feed_until_close(monitor, now, 5333us);
  EXPECT_EQ(monitor->last_verdict, std::optional<bool>(true));
  feed_until_close(monitor, now, 5us);
  EXPECT_EQ(monitor->last_verdict, std::optional<bool>(false));
  feed_until_close(monitor, now, 5333us);
  EXPECT_EQ(monitor->last_verdict, std::optional<bool>(true));
  EXPECT_EQ(monitor->state, ClockMonitor::State::Measuring);
  EXPECT_FALSE(monitor->verdict_cell->content.has_value());
  // One more window that agrees decides it.
  feed_until_close(monitor, now, 5333us);
  EXPECT_FALSE(monitor.has_value());
}

// The worker may hold the cell while the callback wants to report: the
// callback must not wait, and reports at a later call without measuring on.
TEST(ClockCheckDetail, ABusyVerdictCellIsReportedAtALaterCallback) {
  std::optional<ClockMonitor> monitor = fresh_monitor();
  auto cell = monitor->verdict_cell;
  auto now = std::chrono::steady_clock::time_point{} + 1h;
  std::promise<void> locked, release;
  std::thread worker([&] {
    std::lock_guard held(cell->mutex);
    locked.set_value();
    release.get_future().wait();
  });
  locked.get_future().wait();
  int fed = 0;
  while (monitor && monitor->state == ClockMonitor::State::Measuring && fed < 100000) {
    monitor = observe_output_callback_at(std::move(*monitor), 256, 48000, now);
    now += 10us;
    ++fed;
  }
  ASSERT_TRUE(monitor.has_value());
  ASSERT_EQ(monitor->state, ClockMonitor::State::DecidedNoClock);
  std::uint64_t frames = monitor->frames;
  monitor = observe_output_callback_at(std::move(*monitor), 256, 48000, now);
  ASSERT_TRUE(monitor.has_value());
  EXPECT_EQ(monitor->frames, frames);
  release.set_value();
  worker.join();
  monitor = observe_output_callback_at(std::move(*monitor), 256, 48000, now);
  EXPECT_FALSE(monitor.has_value());
  ASSERT_TRUE(cell->content.has_value());
  EXPECT_EQ(cell->content->kind, ClockVerdict::Kind::NoClock);
}

TEST(ClockCheckDetail, WithoutRealtimeThereIsNoMonitorAndNoLink) {
  auto [monitor, link] = new_clock_monitor(false, {"null", 48000, 256, 2});
  EXPECT_FALSE(monitor.has_value());
  EXPECT_FALSE(link.has_value());
  auto [monitor2, link2] = new_clock_monitor(true, {"null", 48000, 256, 2});
  ASSERT_TRUE(monitor2.has_value());
  ASSERT_TRUE(link2.has_value());
  EXPECT_EQ(monitor2->verdict_cell, link2->verdict_cell);
  EXPECT_EQ(link2->buffer_frames, 256u);
  EXPECT_EQ(link2->sample_rate, 48000u);
  EXPECT_FALSE(link2->is_hardware);
}

// The ALSA configuration is global to the process, so each lookup runs in a
// child with its own configuration file.
int hardware_in_child(const std::string& config, const std::string& name) {
  std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("cpal-hwcheck-" + std::to_string(::getpid()) + ".conf");
  std::ofstream(file) << config;
  pid_t child = ::fork();
  if (child == 0) {
    ::setenv("ALSA_CONFIG_PATH", file.c_str(), 1);
    ::_exit(is_hardware_pcm(name) ? 1 : 0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  std::filesystem::remove(file);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct PcmCase {
  std::string name;
  std::string pcm;
  int hardware;
};
class HardwarePcm : public testing::TestWithParam<PcmCase> {};

TEST_P(HardwarePcm, TypeHwOrPlugOverHw) {
  const std::string config =
      "pcm.card { type hw card 0 }\n"
      "pcm.plugged { type plug slave.pcm { type hw card 0 } }\n"
      "pcm.plugnamed { type plug slave.pcm \"card\" }\n"
      "pcm.server { type pulse }\n"
      "pcm.nothing { type null }\n"
      "pcm.hwfile { type file slave.pcm { type hw card 0 } file \"/dev/null\" }\n";
  EXPECT_EQ(hardware_in_child(config, GetParam().pcm), GetParam().hardware);
}

INSTANTIATE_TEST_SUITE_P(Definitions, HardwarePcm,
                         testing::Values(PcmCase{"hw", "card", 1}, PcmCase{"plug_over_hw", "plugged", 1},
                                         PcmCase{"plug_over_a_name", "plugnamed", 0},
                                         PcmCase{"sound_server", "server", 0}, PcmCase{"null", "nothing", 0},
                                         PcmCase{"file_over_hw", "hwfile", 0}, PcmCase{"undefined", "absent", 0},
                                         PcmCase{"nul_byte", std::string("card\0x", 6), 0}),
                         [](const testing::TestParamInfo<PcmCase>& info) { return info.param.name; });

}  // namespace
}  // namespace velloran::cpal
