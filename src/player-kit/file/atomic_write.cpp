/*
 * Writes a file under a temporary name in the target's folder and then moves it into place, so a
 * reader of the target does not meet half-written content. prepare checks the target and opens the
 * temporary file, the caller writes through its descriptor, and commit flushes, closes, checks
 * again and renames. The destructor discards whatever was not committed; fd_ and committed_ record
 * what the object still has to clean up.
 */
#include "player-kit/file/atomic_write.hpp"

#include <cerrno>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace velloran::player_kit {

namespace fs = std::filesystem;

namespace {

constexpr int kNameAttempts = 64;
constexpr mode_t kAnyWrite = S_IWUSR | S_IWGRP | S_IWOTH;

std::string failure(const char* what) { return std::string(what); }

base::Result<void, std::string> check_target(const fs::path& target, const fs::path& folder, bool overwrite) {
  struct stat st {};
  if (overwrite) {
    if (::stat(target.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) return base::unexpected(failure("The target is a folder"));
      // A rename needs write permission on the folder, not on the file it replaces, so a file with
      // mode 0444 has to be refused here explicitly.
      if ((st.st_mode & kAnyWrite) == 0) return base::unexpected(failure("The target is read-only"));
    } else if (errno != ENOENT) {
      return base::unexpected(failure("The target cannot be examined"));
    }
  } else if (::lstat(target.c_str(), &st) == 0 || errno != ENOENT) {
    return base::unexpected(failure("The target exists"));
  }
  if (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & kAnyWrite) == 0) {
    return base::unexpected(failure("The folder is read-only"));
  }
  return {};
}

std::string random_name(std::mt19937_64& random) {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string name = ".output-";
  // sizeof counts the terminating null; the - 1 keeps it out of the name.
  for (int i = 0; i < 6; ++i) name += kAlphabet[random() % (sizeof(kAlphabet) - 1)];
  return name + ".part";
}

// renameat2 with RENAME_NOREPLACE, which glibc 2.36 wraps but not every
// libc does; ENOSYS or EINVAL mean the file system has no such rename.
int rename_no_replace(const char* from, const char* to) {
  constexpr unsigned kRenameNoReplace = 1;
  return static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, kRenameNoReplace));
}

}  // namespace

base::Result<AtomicWrite, std::string> AtomicWrite::prepare(const fs::path& chosen, bool overwrite) {
  std::error_code error;
  const fs::path target = fs::absolute(chosen, error);
  if (error) return base::unexpected(failure("The target cannot be resolved"));
  fs::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  VL_TRY(check_target(target, folder, overwrite));
  std::random_device device;
  std::mt19937_64 random((static_cast<std::uint64_t>(device()) << 32) ^ device());
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    // The same folder as the target, because a rename cannot cross file systems.
    fs::path temporary = folder / random_name(random);
    // O_EXCL claims the name in one step. Only a name already taken leads to another attempt; a
    // different error would recur, so it ends the search.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) return AtomicWrite(target, std::move(temporary), fd, overwrite);
    if (errno != EEXIST) return base::unexpected(failure("The temporary file cannot be created"));
  }
  return base::unexpected(failure("No free temporary name"));
}

AtomicWrite::AtomicWrite(AtomicWrite&& other) noexcept
    : target_(std::move(other.target_)),
      temporary_(std::move(other.temporary_)),
      fd_(other.fd_),
      overwrite_(other.overwrite_),
      committed_(other.committed_) {
  // Otherwise both objects would close the same descriptor number.
  other.fd_ = -1;
  other.committed_ = true;  // the moved-from value owns nothing to remove
}

AtomicWrite::~AtomicWrite() { discard(); }

void AtomicWrite::discard() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  // Setting committed_ afterwards makes a second discard, such as the destructor's after a failed
  // commit, do nothing.
  if (!committed_) {
    ::unlink(temporary_.c_str());
    committed_ = true;
  }
}

base::Result<void, std::string> AtomicWrite::commit() {
  if (committed_ || fd_ < 0) return base::unexpected(failure("Nothing to commit"));
  // The data must reach the disk before the rename, or a crash could leave the target's name on
  // incomplete content. The close runs even when the sync failed, and fd_ is then cleared so that
  // discard does not close it again.
  const bool synced = ::fsync(fd_) == 0;
  const bool closed = ::close(fd_) == 0;
  fd_ = -1;
  if (!synced || !closed) {
    discard();
    return base::unexpected(failure("The file could not be flushed"));
  }
  fs::path folder = target_.parent_path();
  if (folder.empty()) folder = ".";
  // The target or folder may have changed while the content was being written, so the checks of
  // prepare are repeated.
  if (auto checked = check_target(target_, folder, overwrite_); !checked) {
    discard();
    return checked;
  }
  int renamed = 0;
  if (overwrite_) {
    renamed = ::rename(temporary_.c_str(), target_.c_str());
  } else {
    renamed = rename_no_replace(temporary_.c_str(), target_.c_str());
    if (renamed != 0 && (errno == ENOSYS || errno == EINVAL)) {
      // A link refuses an existing target as well.
      renamed = ::link(temporary_.c_str(), target_.c_str());
      if (renamed == 0) ::unlink(temporary_.c_str());
    }
  }
  if (renamed != 0) {
    discard();
    return base::unexpected(failure("The file could not be moved into place"));
  }
  // The temporary name is gone by now, so discard must no longer unlink it.
  committed_ = true;
  // Syncing the folder makes the new name itself durable. Its result is ignored, since the file is
  // already in place.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace velloran::player_kit
