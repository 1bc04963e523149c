/*
 * Turns the bytes of a SoundFont into a shared bank handle, or into an error that says what is
 * wrong. Size, tags and the declared RIFF length are checked first, then the chunk walk runs, and
 * only then are the bytes copied and parsed by the library. The copy and its generated name must
 * be in place before that parse, because the memory loader reads from the bank and recognises it
 * by name.
 */
#include "synth-core/synth/instruments/soundfont/soundfont_bank.hpp"

#include <atomic>
#include <cstring>
#include <string_view>

#include <fmt/core.h>

#include "soundfont_library.hpp"
#include "soundfont_structure.hpp"

namespace velloran::synth {
namespace {

// No file name component may be longer than 255 bytes.
constexpr std::size_t kLibraryNameBytes = 320;

// Little-endian, built byte by byte so that neither host order nor alignment matters. The caller
// makes sure that four bytes exist from `at`.
std::uint32_t read_u32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

bool has_tag(std::span<const std::uint8_t> bytes, std::size_t at, std::string_view tag) {
  return std::memcmp(bytes.data() + at, tag.data(), 4) == 0;
}

// The counter only has to hand out distinct values, so relaxed order is enough. Padding to 320
// bytes takes the name past the file name limit.
std::string unique_library_name() {
  static std::atomic<std::uint64_t> next_serial{1};
  std::string name = fmt::format("velloran-memory-soundfont-{:016x}-",
                                 next_serial.fetch_add(1, std::memory_order_relaxed));
  name.resize(kLibraryNameBytes, 'm');
  return name;
}

AudioError invalid(std::string_view text) { return AudioError::invalid_input(std::string(text)); }

}  // namespace

base::Result<SoundFontBankHandle, AudioError> load_soundfont_bank(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kSoundFontBankMinBytes || bytes.size() > kSoundFontBankMaxBytes) {
    return base::unexpected(invalid("SoundFont bank must contain 12 bytes to 64 MiB"));
  }
  if (!has_tag(bytes, 0, "RIFF") || !has_tag(bytes, 8, "sfbk")) {
    return base::unexpected(invalid("SoundFont bank must be an uncompressed SF2 RIFF bank"));
  }
  // The declared size leaves out the tag and the size field: a 1000-byte bank must declare 992.
  // The 64-bit sum keeps a size near 2^32 from wrapping.
  if (std::uint64_t{read_u32(bytes, 4)} + 8 != bytes.size()) {
    return base::unexpected(invalid("SoundFont RIFF size does not match the supplied asset"));
  }

  SoundFontStructure structure;
  if (auto fault = check_soundfont_structure(bytes, structure)) {
    return base::unexpected(AudioError::invalid_input("SoundFont bank is damaged: " + *fault));
  }

  auto bank = std::make_shared<SoundFontBank>();
  bank->bytes.assign(bytes.begin(), bytes.end());
  bank->library_name = unique_library_name();
  {
    // The smallest synthesiser the library builds: it only proves the parse.
    auto library = soundfont_library::build_library_synth(*bank, 44100, 1);
    if (!library) return base::unexpected(std::move(library).error());
    bank->presets = soundfont_library::loaded_presets(*library);
    soundfont_library::destroy_library_synth(*library);
  }
  bank->sample_count = structure.sample_headers;
  if (bank->presets.empty() || bank->sample_count == 0) {
    return base::unexpected(invalid("SoundFont bank has no playable presets or samples"));
  }
  return SoundFontBankHandle(std::move(bank));
}

}  // namespace velloran::synth
