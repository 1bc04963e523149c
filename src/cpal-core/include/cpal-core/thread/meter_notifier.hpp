#pragma once

// Wakes the window from the audio thread without taking its lock: calling
// the notifier only raises a flag and unparks a thread ("meter notification")
// that runs the callback. Requests made while one is pending coalesce.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/result.hpp"

namespace velloran::cpal {

// 0 idle, 1 wake requested, 2 stop. The thread parks on the flag itself (a
// futex), so waking it takes no lock.
struct MeterWake {
  std::atomic<std::int32_t> flag{0};
};

class MeterNotifier {
 public:
  explicit MeterNotifier(std::shared_ptr<MeterWake> wake) : wake_(std::move(wake)) {}
  MeterNotifier(const MeterNotifier&) = delete;
  MeterNotifier& operator=(const MeterNotifier&) = delete;
  ~MeterNotifier();  // tells the thread to end

  // Audio-thread safe: one atomic exchange, and a wake only when idle.
  void operator()() const;

 private:
  std::shared_ptr<MeterWake> wake_;
};

// Starts the thread; the error is the system's text.
base::Result<std::shared_ptr<MeterNotifier>, std::string> spawn_meter_notifier(std::function<void()> callback);

void run_meter_notifier(MeterWake& wake, const std::function<void()>& callback);

}  // namespace velloran::cpal
