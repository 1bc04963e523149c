#pragma once

// Real-time scheduling for the audio thread through the session's
// RealtimeKit service on the system D-Bus. An unprivileged process may not
// raise itself to a real-time policy; the service does it on request, within
// the limits it publishes.

#include <pthread.h>
#include <sched.h>
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "base/result.hpp"

namespace velloran::cpal {

// What promoting and later restoring a thread needs to know of it.
struct ThreadIdentity {
  pid_t process = 0;
  pid_t thread = 0;  // the kernel's thread id
  pthread_t handle{};
  int policy = SCHED_OTHER;
  sched_param param{};
};

struct RealtimePromotion {
  ThreadIdentity identity;  // with the policy to restore
};

// The calling thread's identity; cheap, but it is a system call.
base::Result<ThreadIdentity, std::string> current_thread_identity();

// Asks for real-time scheduling of `thread` for an audio period of
// `buffer_frames` at `sample_rate`; a rate of 0 is refused.
base::Result<RealtimePromotion, std::string> promote_thread(const ThreadIdentity& thread, std::uint32_t buffer_frames,
                                                            std::uint32_t sample_rate);

// Restores the policy the thread had before its promotion.
base::Result<void, std::string> demote_thread(const RealtimePromotion& promotion);

}  // namespace velloran::cpal
