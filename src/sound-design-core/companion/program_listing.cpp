/*
 * Lists the programs a product offers: built-in sounds from the factory table and user presets
 * found on disk. The disk walk collects matching file names, sorts them, reads each candidate
 * under count and size limits, and hands the bytes with their SHA-256 digest to a visitor. That
 * digest is a user program's identity, and the caller's seen set keeps equal contents from being
 * visited twice. Unreadable or unsuitable files are skipped without an error.
 */
#include "sound-design-core/companion/program_listing.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "base/digest/sha256.hpp"
#include "base/text.hpp"
#include "sound-design-core/factory/factory_sounds.hpp"
#include "sound-design-core/preset/portable_preset.hpp"

namespace velloran::sound_design {

namespace {

// Only the name is folded to lower case, and only for ASCII letters, so the extension passed in
// must already be lower case. "Pad.KXPRESET" matches ".kxpreset".
bool has_extension(std::string_view name, std::string_view extension) {
  if (name.size() < extension.size()) return false;
  const std::string_view tail = name.substr(name.size() - extension.size());
  for (std::size_t i = 0; i < tail.size(); ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != extension[i]) return false;
  }
  return true;
}

struct DirectoryCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

// Closes unconditionally, so it is built only around a descriptor that opened, and a copy would
// close it twice.
struct FileCloser {
  int fd;
  ~FileCloser() { close(fd); }
};

// The kept names of the folder: regular files (by their own metadata) with
// the extension, among the first entries the directory yields.
std::vector<std::string> kept_names(const std::string& folder, std::string_view extension) {
  std::vector<std::string> names;
  std::unique_ptr<DIR, DirectoryCloser> dir(opendir(folder.c_str()));
  // A folder that cannot be opened looks the same as an empty one.
  if (!dir) return names;
  for (std::size_t yielded = 0; yielded < kMaximumDirectoryEntries;) {
    errno = 0;
    const dirent* entry = readdir(dir.get());
    if (entry == nullptr) break;
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    // Entries count whether or not they match, which bounds the work in a folder full of unrelated
    // files.
    ++yielded;
    if (!has_extension(name, extension)) continue;
    struct stat info{};
    // lstat does not follow links, so a symbolic link to a preset is left out.
    if (lstat((folder + "/" + std::string(name)).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    names.emplace_back(name);
  }
  // Raw byte order: a name that is a prefix of another sorts first.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
      // Without the casts a signed char would put bytes from 0x80 up before ASCII; here 0xC3 sorts
      // after 'z' (0x7A).
      return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    });
  });
  return names;
}

struct FileRead {
  // False when the file could not be opened or is no longer the regular
  // file of the size the walk saw: nothing was read and nothing is charged.
  bool opened = false;
  // Empty although opened is true when a read failed or the length did not match.
  std::optional<std::vector<std::uint8_t>> bytes;
};

// The whole file; one byte more than `size` is asked for so that a file
// that grew is noticed.
FileRead read_exactly(const std::string& path, std::uint64_t size) {
  // The path may have changed since it was examined: O_NOFOLLOW refuses a link in its place, and
  // O_NONBLOCK keeps a FIFO from blocking the open.
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {};
  FileCloser closer{fd};
  struct stat info{};
  // Checks the open descriptor rather than the path, so the answer is about the very file that is
  // read next.
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) != size) {
    return {};
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size) + 1);
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = read(fd, bytes.data() + filled, bytes.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return {true, std::nullopt};
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  // For a size of 100 the buffer holds 101 bytes: a file that grew fills 101, one that shrank
  // fills fewer, and both are rejected.
  if (filled != size) return {true, std::nullopt};
  bytes.resize(filled);
  return {true, std::move(bytes)};
}

}  // namespace

ProgramList list_factory_programs(CompanionProduct product) {
  ProgramList list;
  if (product != kCaldrey) return list;
  for (const FactorySound& sound : factory_sounds()) {
    list.push_back({std::string(sound.display_name), InstrumentProgramRef::factory(std::string(sound.id))});
  }
  return list;
}

// The digest covers the contents alone, so renaming a preset file keeps its identity.
ProgramDigest hash_program_file(std::span<const std::uint8_t> bytes) { return base::sha256(bytes); }

std::optional<std::string> read_companion_preset_title(CompanionProduct product,
                                                       std::span<const std::uint8_t> bytes) {
  if (product != kCaldrey) return std::nullopt;
  auto metadata = read_preset_metadata(bytes);
  if (!metadata.has_value()) return std::nullopt;
  std::string& title = metadata->title;
  // Trimming serves only to detect a blank title; the title is returned with its outer whitespace,
  // and its limit counts bytes, not characters.
  if (base::trim_unicode_whitespace(title).empty() || title.size() > kMaximumProgramTitleBytes ||
      has_control_character(title)) {
    return std::nullopt;
  }
  return std::move(title);
}

void walk_companion_files(
    CompanionProduct product, ProgramIdentitySet& seen,
    const std::function<bool(std::span<const std::uint8_t> bytes, const ProgramDigest& identity)>& visit) {
  const auto home = resolve_companion_preset_home(product);
  if (!home) return;
  const std::string folder = home->folder.native();
  struct stat folder_info{};
  if (lstat(folder.c_str(), &folder_info) != 0 || !S_ISDIR(folder_info.st_mode)) return;
  const std::uint64_t per_file = product == kCaldrey ? kMaximumCaldreyFileBytes : kMaximumOtherFileBytes;

  const std::vector<std::string> names = kept_names(folder, home->extension);
  std::uint64_t budget = kWalkReadBudget;
  // The cut comes after sorting, so the files examined are the first ones by name. Files skipped
  // below still use up a place.
  const std::size_t examined = std::min(names.size(), kMaximumExaminedFiles);
  for (std::size_t i = 0; i < examined; ++i) {
    const std::string path = folder + "/" + names[i];
    struct stat info{};
    if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    const auto size = static_cast<std::uint64_t>(info.st_size);
    // A file over the remaining budget is passed over, not a reason to stop: with 10 bytes left, a
    // 12-byte file is skipped and a later 8-byte one is still read.
    if (size < 1 || size > per_file || size > budget) continue;
    FileRead file = read_exactly(path, size);
    if (!file.opened) continue;
    // Charged once the file is read, whatever the read gave.
    budget -= size;
    if (!file.bytes) continue;
    const ProgramDigest identity = hash_program_file(*file.bytes);
    // The digest is recorded before the visit, so a file the visitor turns down is not offered
    // again to a later walk sharing this set.
    if (!seen.insert(identity).second) continue;
    if (!visit(*file.bytes, identity)) return;
  }
}

void list_companion_programs(CompanionProduct product, ProgramIdentitySet& seen, ProgramList& programs,
                             const std::atomic<bool>& stop) {
  walk_companion_files(product, seen, [&](std::span<const std::uint8_t> bytes, const ProgramDigest& identity) {
    // The flag is polled once per visited file, so a stop request takes effect at the next visit,
    // not in the middle of a read.
    if (stop.load(std::memory_order_acquire)) return false;
    auto title = read_companion_preset_title(product, bytes);
    if (title) programs.push_back({std::move(*title), InstrumentProgramRef::user(identity)});
    return true;
  });
}

}  // namespace velloran::sound_design
