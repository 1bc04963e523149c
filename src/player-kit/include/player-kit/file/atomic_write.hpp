#pragma once

// Every file the player writes goes through a temporary ".output-XXXXXX.part"
// in the target's folder, flushed, renamed over the target and the folder
// flushed; a failure or a drop before the rename removes the temporary file
// and leaves the target as it was.

#include <filesystem>
#include <string>

#include "base/result.hpp"

namespace velloran::player_kit {

class AtomicWrite {
 public:
  // Checks the target and creates the temporary file. Without `overwrite`
  // anything already at the path (a dangling link too) is refused.
  static base::Result<AtomicWrite, std::string> prepare(const std::filesystem::path& target, bool overwrite);

  AtomicWrite(AtomicWrite&& other) noexcept;
  AtomicWrite& operator=(AtomicWrite&&) = delete;
  AtomicWrite(const AtomicWrite&) = delete;
  ~AtomicWrite();

  int fd() const { return fd_; }
  const std::filesystem::path& temporary() const { return temporary_; }

  // fsync, close, the target checks once more, the rename (refusing an
  // existing target without overwrite), then the folder's fsync.
  base::Result<void, std::string> commit();

 private:
  AtomicWrite(std::filesystem::path target, std::filesystem::path temporary, int fd, bool overwrite)
      : target_(std::move(target)), temporary_(std::move(temporary)), fd_(fd), overwrite_(overwrite) {}
  void discard();

  std::filesystem::path target_;
  std::filesystem::path temporary_;
  int fd_ = -1;
  bool overwrite_ = false;
  bool committed_ = false;
};

}  // namespace velloran::player_kit
