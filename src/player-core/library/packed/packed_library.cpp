/*
 * Turns a bank kind into a loaded sound bank and keeps the outcome per kind for the life of the
 * process. The facts row gives the file name, the file is read with a size cap, and the bytes go
 * through unpacking and digest checks before the synth parses them. A last pass confirms that the
 * required presets exist. Failures in these steps travel back as text in the result.
 */
#include "player-core/library/packed/packed_library.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "player-core/library/packed/packed_soundfont.hpp"

namespace velloran::player {
namespace {

// At most the limit plus one byte, so an oversized file shows as one.
std::optional<std::vector<std::uint8_t>> read_bank_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  // A directory or device can open as well, but its st_size does not describe readable content, so
  // it is turned away here.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::vector<std::uint8_t> bytes(std::min<std::size_t>(static_cast<std::size_t>(info.st_size), kPackedBankMaxBytes + 1));
  std::size_t done = 0;
  // One read may deliver fewer bytes than asked, so the loop continues until the buffer is full.
  // An interrupted call is retried; end of file or an error stops it, and the resize below keeps
  // just the bytes received.
  while (done < bytes.size()) {
    ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  bytes.resize(done);
  return bytes;
}

}  // namespace

PackedBankResult load_packed_bank(const PackedBankFacts& facts, std::span<const std::uint8_t> packed) {
  // Banks without the fixed-size flag skip this and rely on the digest comparison in
  // unpack_soundfont.
  if (facts.fixed_packed_size && packed.size() != facts.packed_size) {
    return base::unexpected(std::string("The offline guitar bank failed its packed size/integrity check."));
  }
  std::vector<std::uint8_t> soundfont =
      VL_TRY(unpack_soundfont(packed, facts.packed_digest, facts.soundfont_size, facts.soundfont_digest));
  auto bank = synth::load_soundfont_bank(soundfont);
  if (!bank) return base::unexpected(bank.error().display());
  const auto& presets = (*bank)->presets;
  // Both bounds are inclusive: first 0 and last 2 demand three presets.
  for (int program = facts.required.first_program; program <= facts.required.last_program; ++program) {
    if (std::find(presets.begin(), presets.end(), synth::SoundFontPreset{facts.required.bank, program}) ==
        presets.end()) {
      return base::unexpected(fmt::format("A required recording is missing from the {} bank", facts.name));
    }
  }
  return *bank;
}

PackedBankResult load_packed_bank(PackedBankKind kind, std::span<const std::uint8_t> packed) {
  return load_packed_bank(packed_bank_facts(kind), packed);
}

PackedBankResult open_packed_bank(const PackedBankFacts& facts, const std::string& folder) {
  auto bytes = read_bank_file(folder + "/" + std::string(facts.file_name));
  if (!bytes) return base::unexpected(fmt::format("Recordings unavailable for {}", facts.name));
  return load_packed_bank(facts, *bytes);
}

PackedBankResult packed_bank(PackedBankKind kind) {
  // A failure is kept like a success: a kind is never loaded twice.
  static std::once_flag once[3];
  static std::optional<PackedBankResult> cells[3];
  const auto index = static_cast<std::size_t>(kind);
  std::call_once(once[index], [&] { cells[index] = open_packed_bank(packed_bank_facts(kind), packed_bank_folder()); });
  return *cells[index];
}

}  // namespace velloran::player
