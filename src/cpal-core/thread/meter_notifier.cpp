/*
 * Runs a callback on a detached thread whenever the notifier is called. One atomic flag links the
 * two sides: 0 is idle, 1 a request and 2 the end. Requests made before the thread looks merge
 * into one callback.
 */
#include "cpal-core/thread/meter_notifier.hpp"

#include <system_error>
#include <thread>

#include "cpal-core/output/output_worker.hpp"

namespace velloran::cpal {

MeterNotifier::~MeterNotifier() {
  // Overwrites a request not yet picked up, which is then dropped.
  wake_->flag.store(2);
  wake_->flag.notify_one();
}

void MeterNotifier::operator()() const {
  if (wake_->flag.exchange(1) == 0) wake_->flag.notify_one();
}

void run_meter_notifier(MeterWake& wake, const std::function<void()>& callback) {
  for (;;) {
    // Clearing before the callback keeps a request made while it runs.
    std::int32_t seen = wake.flag.exchange(0);
    if (seen == 1) {
      callback();
      continue;
    }
    if (seen == 2) return;
    wake.flag.wait(0);  // returns at once if a request came in meanwhile
  }
}

base::Result<std::shared_ptr<MeterNotifier>, std::string> spawn_meter_notifier(std::function<void()> callback) {
  auto wake = std::make_shared<MeterWake>();
  try {
    std::thread([wake, callback = std::move(callback)] {
      name_this_thread("meter notification");
      run_meter_notifier(*wake, callback);
    }).detach();
  } catch (const std::system_error& e) {
    return base::unexpected(e.code().message());
  }
  return std::make_shared<MeterNotifier>(wake);
}

}  // namespace velloran::cpal
