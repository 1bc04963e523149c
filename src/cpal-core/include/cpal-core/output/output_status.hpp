#pragma once

// The record through which a running stream reports trouble: a status code
// (the codes of output_errors.hpp) and the last real-time scheduling message.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "cpal-core/device/alsa/alsa_device.hpp"

namespace velloran::cpal {

struct OutputStatus {
  std::mutex message_mutex;
  std::optional<std::string> last_message;
  std::atomic<std::uint8_t> code{0};

  std::optional<std::string> message() {
    std::lock_guard lock(message_mutex);
    return last_message;
  }
};

// Code 4 (clock check pending) when the clock check runs, else 0.
std::shared_ptr<OutputStatus> new_output_status(bool realtime);

// The error callback of every stream: device loss stores 1, anything else 2.
void on_output_stream_error(OutputStatus& status, const StreamError& error);

}  // namespace velloran::cpal
