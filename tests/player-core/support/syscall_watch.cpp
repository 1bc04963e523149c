/*
 * Reports the system calls of one thread through a seccomp listener and sorts them by the code
 * they came from. The watched thread installs the filter on itself and hands the listener's
 * descriptor to the calling thread, which then starts a watcher that notes and answers each call.
 * From the moment the filter is in place, a call of the watched thread waits until the watcher
 * answers. Both threads share one State on the caller's stack and are joined before the results
 * are read.
 */
#include "support/syscall_watch.hpp"

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <mutex>
#include <thread>

namespace velloran::player::testing {

struct SyscallWatch::State {
  std::atomic<int> listener{-2};  // -2 while installing, -1 when refused
  std::atomic<bool> armed{false};
  std::atomic<bool> work_done{false};
  std::mutex mutex;  // the watcher's own; the watched thread never takes it
  std::vector<std::pair<int, std::uint64_t>> calls;  // number and the address it was made from
  std::string failure;
};

// The watched thread stands still in a call while the watcher reads this flag, so a call made
// before the store cannot be counted as armed, nor one after it be missed.
void SyscallWatch::arm() { state_->armed.store(true, std::memory_order_seq_cst); }
void SyscallWatch::disarm() { state_->armed.store(false, std::memory_order_seq_cst); }

namespace {

// Every system call of the filtered thread goes to the listener.
int install_listener(std::string& failure) {
  // The kernel lets an unprivileged thread install a filter only with this set. Neither the
  // setting nor the filter can be undone, which is why the work gets a thread of its own.
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    failure = std::string("no_new_privs: ") + std::strerror(errno);
    return -1;
  }
  // A single instruction that returns the same verdict for any call, without looking at its
  // number.
  sock_filter code[] = {BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF)};
  sock_fprog program{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
  const long fd = syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program);
  if (fd < 0) {
    failure = std::string("seccomp listener: ") + std::strerror(errno);
    return -1;
  }
  return static_cast<int>(fd);
}

void serve(SyscallWatch::State& state, int fd) {
  seccomp_notif_sizes sizes{};
  if (syscall(SYS_seccomp, SECCOMP_GET_NOTIF_SIZES, 0, &sizes) != 0) return;
  // The kernel's structures may be larger than those of the headers used here, so the larger size
  // wins: 96 bytes from the kernel against 80 in the header gives a buffer of 96.
  std::vector<unsigned char> request_bytes(std::max<std::size_t>(sizes.seccomp_notif, sizeof(seccomp_notif)));
  std::vector<unsigned char> response_bytes(
      std::max<std::size_t>(sizes.seccomp_notif_resp, sizeof(seccomp_notif_resp)));
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, 100);
    if (ready < 0 && errno != EINTR) return;
    if (ready > 0 && (p.revents & POLLIN) != 0) {
      // The kernel refuses a request buffer that is not zeroed, so it is cleared before each
      // receive.
      std::fill(request_bytes.begin(), request_bytes.end(), 0);
      auto* request = reinterpret_cast<seccomp_notif*>(request_bytes.data());
      if (ioctl(fd, SECCOMP_IOCTL_NOTIF_RECV, request) != 0) {
        // ENOENT means that the call went away between poll and receive, for instance through a
        // signal; the next one can still be served.
        if (errno == EINTR || errno == ENOENT) continue;
        return;
      }
      // Read before answering: the watched thread stands still until then.
      if (state.armed.load(std::memory_order_seq_cst)) {
        std::lock_guard lock(state.mutex);
        state.calls.emplace_back(request->data.nr, request->data.instruction_pointer);
      }
      std::fill(response_bytes.begin(), response_bytes.end(), 0);
      auto* response = reinterpret_cast<seccomp_notif_resp*>(response_bytes.data());
      response->id = request->id;
      // The kernel runs the call itself. This flag is accepted only with the error and value
      // fields at zero, which the fill above ensures.
      response->flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
      ioctl(fd, SECCOMP_IOCTL_NOTIF_SEND, response);
      continue;
    }
    // Nobody left behind the filter: the watched thread has exited.
    if (ready > 0 && (p.revents & (POLLHUP | POLLERR)) != 0) return;
  }
}

// The executable ranges of the sanitizer runtimes mapped into the process.
std::vector<std::pair<std::uint64_t, std::uint64_t>> sanitizer_code_ranges() {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    std::istringstream fields(line);
    std::string range, permissions, offset, device, inode, path;
    fields >> range >> permissions >> offset >> device >> inode >> path;
    if (permissions.find('x') == std::string::npos) continue;
    if (path.find("libasan") == std::string::npos && path.find("libubsan") == std::string::npos &&
        path.find("liblsan") == std::string::npos && path.find("libtsan") == std::string::npos) {
      continue;
    }
    // A range "7f10a000-7f10b000" becomes the pair 0x7f10a000 and 0x7f10b000, with the end
    // exclusive, as the comparison in run expects.
    const std::size_t dash = range.find('-');
    ranges.emplace_back(std::stoull(range.substr(0, dash), nullptr, 16), std::stoull(range.substr(dash + 1), nullptr, 16));
  }
  return ranges;
}

}  // namespace

SyscallWatchResult SyscallWatch::run(const std::function<void(SyscallWatch&)>& work) {
  State state;
  SyscallWatch watch;
  watch.state_ = &state;
  std::thread watched([&] {
    std::string failure;
    const int fd = install_listener(failure);
    if (fd < 0) {
      state.failure = failure;
      state.listener.store(-1);
      return;
    }
    // The handover must not make a system call: it would wait for a watcher that cannot start
    // before it has the descriptor.
    state.listener.store(fd);
    work(watch);
    // Disarms even if the work did not, so the calls of the thread's exit are not counted.
    state.armed.store(false);
  });
  int fd = -2;
  while ((fd = state.listener.load()) == -2) std::this_thread::yield();
  std::thread watcher;
  if (fd >= 0) watcher = std::thread([&] { serve(state, fd); });
  // The watched thread goes first, as its exit is what hangs up the listener and ends the watcher.
  watched.join();
  if (watcher.joinable()) watcher.join();
  SyscallWatchResult result;
  result.installed = fd >= 0;
  result.failure = state.failure;
  const auto runtime = sanitizer_code_ranges();
  for (const auto& [number, address] : state.calls) {
    const bool from_runtime = std::any_of(runtime.begin(), runtime.end(), [address = address](const auto& r) {
      return address >= r.first && address < r.second;
    });
    (from_runtime ? result.sanitizer_syscalls : result.syscalls).push_back(number);
  }
  // Closed only after the watcher is joined, since it polls this descriptor until it returns.
  if (fd >= 0) close(fd);
  return result;
}

}  // namespace velloran::player::testing
