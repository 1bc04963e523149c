/*
 * Tells a device with a playback clock from one that swallows samples as fast as they are
 * rendered. The monitor passes by value through each callback, closing windows and comparing
 * verdicts until two in a row agree. The result then goes into the cell shared with the worker's
 * link, and an empty return ends the counting. Separately, the ALSA configuration is searched to
 * mark the link as hardware or not.
 */
#include "cpal-core/output/clock_monitor.hpp"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "cpal-core/device/alsa/alsa_device.hpp"

namespace velloran::cpal {
namespace {

constexpr auto kWindow = std::chrono::milliseconds(100);
constexpr std::uint64_t kWindowCallbacks = 4;

bool string_field_is(snd_config_t* node, const char* key, std::string_view wanted) {
  snd_config_t* field = nullptr;
  // A missing field, or one that is not a string, counts as no match.
  if (snd_config_search(node, key, &field) < 0) return false;
  const char* text = nullptr;
  if (snd_config_get_string(field, &text) < 0 || text == nullptr) return false;
  return std::string_view(text) == wanted;
}

}  // namespace

std::pair<std::optional<ClockMonitor>, std::optional<ClockLink>> new_clock_monitor(bool realtime,
                                                                                   const OutputStreamInfo& info) {
  if (!realtime) return {std::nullopt, std::nullopt};
  auto cell = std::make_shared<VerdictCell>();
  ClockMonitor monitor;
  monitor.verdict_cell = cell;
  ClockLink link{cell, info.buffer_frames, info.sample_rate, is_hardware_pcm(info.device_name)};
  return {std::move(monitor), std::move(link)};
}

std::optional<ClockMonitor> observe_output_callback(ClockMonitor monitor, std::uint64_t frames,
                                                    std::uint32_t sample_rate) {
  return observe_output_callback_at(std::move(monitor), frames, sample_rate, std::chrono::steady_clock::now());
}

std::optional<ClockMonitor> observe_output_callback_at(ClockMonitor monitor, std::uint64_t frames,
                                                       std::uint32_t sample_rate, ClockMonitor::Instant now) {
  using State = ClockMonitor::State;
  if (monitor.state == State::Measuring) {
    if (!monitor.window_start) monitor.window_start = now;
    // The instant comes from the caller, so one earlier than the window's start counts as no time
    // passed.
    auto elapsed = std::max(now - *monitor.window_start, ClockMonitor::Instant::duration::zero());
    if (elapsed >= kWindow && monitor.callbacks >= kWindowCallbacks) {
      double seconds = std::chrono::duration<double>(elapsed).count();
      double expected = static_cast<double>(sample_rate) * seconds;
      // Allows for bursts when a device fills its buffer. At 48000 Hz over 100 ms, 4800 frames are
      // expected; with callbacks of 512 the allowance is 4800, so up to 9600 frames still pass as
      // a clock. With callbacks of 4096 it is 8192, and the limit 12992.
      double allowance = std::max(2.0 * static_cast<double>(monitor.largest_callback), expected);
      bool clock = expected + allowance >= static_cast<double>(monitor.frames);
      // An empty last verdict equals neither value, so the first window can't decide; the ninth
      // callback is the earliest that can.
      if (monitor.last_verdict == clock) monitor.state = clock ? State::DecidedClock : State::DecidedNoClock;
      monitor.last_verdict = clock;
      monitor.window_start = now;
      monitor.frames = 0;
      monitor.largest_callback = 0;
      monitor.callbacks = 0;
    }
    // Counted after the check, so the callback that closes a window belongs to the next one.
    monitor.callbacks += 1;
    monitor.frames += frames;
    monitor.largest_callback = std::max(monitor.largest_callback, frames);
  }
  if (monitor.state == State::Measuring) return monitor;

  ClockVerdict verdict;
  if (monitor.state == State::DecidedNoClock) {
    verdict.kind = ClockVerdict::Kind::NoClock;
  } else if (auto identity = current_thread_identity()) {
    // The identity is that of the calling thread, so this must run on the audio thread itself.
    verdict.kind = ClockVerdict::Kind::Clock;
    verdict.thread = *identity;
  } else {
    verdict.kind = ClockVerdict::Kind::ClockUnidentified;
  }
  std::unique_lock lock(monitor.verdict_cell->mutex, std::try_to_lock);
  // The decided state is kept, so the next callback skips measuring and only retries the handover.
  if (!lock.owns_lock()) return monitor;  // the worker is looking; report at the next callback
  monitor.verdict_cell->content = verdict;
  lock.unlock();
  return std::nullopt;
}

bool is_hardware_pcm(std::string_view device_name) {
  // The C string made below would end at an embedded NUL and look up a different name.
  if (device_name.find('\0') != std::string_view::npos) return false;
  SilentAlsaErrors quiet;
  snd_config_t* top = nullptr;
  if (snd_config_update_ref(&top) < 0 || top == nullptr) return false;
  bool hardware = false;
  snd_config_t* definition = nullptr;
  std::string name(device_name);
  if (snd_config_search_definition(top, "pcm", name.c_str(), &definition) >= 0) {
    hardware = string_field_is(definition, "type", "hw") ||
               (string_field_is(definition, "type", "plug") && string_field_is(definition, "slave.pcm.type", "hw"));
    // The search returns an expanded copy that the caller owns, apart from the reference held on
    // the whole tree.
    snd_config_delete(definition);
  }
  snd_config_unref(top);
  return hardware;
}

}  // namespace velloran::cpal
