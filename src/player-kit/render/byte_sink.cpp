/*
 * Writes bytes to a file descriptor, gathering small blocks in a fixed buffer. Success from write
 * may mean the bytes are only buffered, so a flush must follow the last one. After one failure the
 * sink refuses all further work.
 */
#include "player-kit/render/byte_sink.hpp"

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace velloran::player_kit {

bool write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      // A signal interrupted the call before anything was written, so the same bytes are tried
      // again.
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

bool BufferedFdSink::write(std::span<const std::uint8_t> bytes) {
  if (failed_) return false;
  if (used_ + bytes.size() > kCapacity) {
    // Older bytes must leave first to keep the order, even when the new block bypasses the buffer.
    if (!flush()) return false;
    if (bytes.size() >= kCapacity) {
      failed_ = !write_all(fd_, bytes);
      return !failed_;
    }
  }
  std::memcpy(buffer_.data() + used_, bytes.data(), bytes.size());
  used_ += bytes.size();
  return true;
}

bool BufferedFdSink::flush() {
  if (failed_) return false;
  failed_ = !write_all(fd_, std::span(buffer_).first(used_));
  used_ = 0;
  return !failed_;
}

}  // namespace velloran::player_kit
