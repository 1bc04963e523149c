#pragma once

// Whether a device consumes samples at the pace of a real playback clock.
// The data callback counts the frames it is asked for in windows of at least
// 100 ms and 4 callbacks; two consecutive windows that agree give the
// verdict, which the callback hands to the output worker through a cell the
// callback only ever try-locks.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "cpal-core/output/output_config.hpp"
#include "cpal-core/realtime/realtime_client.hpp"

namespace velloran::cpal {

struct ClockVerdict {
  enum class Kind : std::uint8_t { NoClock, Clock, ClockUnidentified };
  Kind kind = Kind::NoClock;
  ThreadIdentity thread;  // Clock only
};

struct VerdictCell {
  std::mutex mutex;
  std::optional<ClockVerdict> content;
};

struct ClockMonitor {
  using Instant = std::chrono::steady_clock::time_point;
  enum class State : std::uint8_t { Measuring, DecidedClock, DecidedNoClock };

  std::optional<Instant> window_start;
  std::uint64_t frames = 0;
  std::uint64_t largest_callback = 0;
  std::uint64_t callbacks = 0;
  std::optional<bool> last_verdict;  // true: clock
  State state = State::Measuring;
  std::shared_ptr<VerdictCell> verdict_cell;
};

// What the output worker keeps of the check.
struct ClockLink {
  std::shared_ptr<VerdictCell> verdict_cell;
  std::uint32_t buffer_frames = 0;
  std::uint32_t sample_rate = 0;
  bool is_hardware = false;
};

// Both present with realtime, both none without.
std::pair<std::optional<ClockMonitor>, std::optional<ClockLink>> new_clock_monitor(bool realtime,
                                                                                   const OutputStreamInfo& info);

// Counts one callback of `frames` frames; returns the monitor while the
// check goes on, none once the verdict was handed over.
std::optional<ClockMonitor> observe_output_callback(ClockMonitor monitor, std::uint64_t frames,
                                                    std::uint32_t sample_rate);
// The same at a given instant.
std::optional<ClockMonitor> observe_output_callback_at(ClockMonitor monitor, std::uint64_t frames,
                                                       std::uint32_t sample_rate, ClockMonitor::Instant now);

// Whether the ALSA configuration defines the PCM as a hardware device, or as
// a `plug` straight over one.
bool is_hardware_pcm(std::string_view device_name);

}  // namespace velloran::cpal
