#pragma once

// Where a written file's bytes go: the file job's buffered writer on its
// temporary file, or memory in a test.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace velloran::player_kit {

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // False when the bytes could not be taken (a disk error).
  virtual bool write(std::span<const std::uint8_t> bytes) = 0;
};

class MemorySink final : public ByteSink {
 public:
  bool write(std::span<const std::uint8_t> bytes) override {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return true;
  }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

// Collects writes in a fixed buffer and hands them to a file descriptor
// when it fills and on flush(). The descriptor stays the caller's.
class BufferedFdSink final : public ByteSink {
 public:
  static constexpr std::size_t kCapacity = 8192;
  explicit BufferedFdSink(int fd) : fd_(fd) {}
  bool write(std::span<const std::uint8_t> bytes) override;
  bool flush();

 private:
  int fd_;
  std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(kCapacity);
  std::size_t used_ = 0;
  bool failed_ = false;
};

// write(2) until every byte is out; false on an error.
bool write_all(int fd, std::span<const std::uint8_t> bytes);

}  // namespace velloran::player_kit
