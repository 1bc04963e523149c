// Companion preset files are whatever another program (or anyone) left in
// the preset folder. Each input becomes the one file of a scratch product-2
// folder and goes the way a listed file goes: walked (opened without
// following links or blocking, checked on the descriptor), its title read,
// then built into a tone at 48000 Hz that plays one note for 64 frames,
// which must come out finite, and is reset hard. A refusal must carry a text.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sound-design-core/companion/program_loading.hpp"
#include "require.hpp"

namespace {

using velloran::fuzz::require;

std::filesystem::path& scratch_file() {
  static std::filesystem::path path;
  return path;
}

std::filesystem::path& scratch_root() {
  static std::filesystem::path path;
  return path;
}

void remove_scratch() {
  std::error_code ignored;
  std::filesystem::remove_all(scratch_root(), ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string pattern = (std::filesystem::temp_directory_path() / "companion-fuzz-XXXXXX").native();
  require(mkdtemp(pattern.data()) != nullptr);
  setenv("XDG_DATA_HOME", pattern.c_str(), 1);
  scratch_root() = pattern;
  std::atexit(remove_scratch);
  const auto home = velloran::sound_design::resolve_companion_preset_home(2);
  require(home.has_value());
  std::filesystem::create_directories(home->folder);
  scratch_file() = home->folder / "input.kxpreset";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velloran::sound_design;
  {
    std::ofstream out(scratch_file(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    require(out.good());
  }
  ProgramIdentitySet seen;
  walk_companion_files(2, seen, [&](std::span<const std::uint8_t> bytes, const ProgramDigest& identity) {
    require(bytes.size() == size && identity == hash_program_file({data, size}));
    const auto title = read_companion_preset_title(2, bytes);
    if (title) require(title->size() <= kMaximumProgramTitleBytes && !title->empty());
    auto load = build_companion_tone(2, std::nullopt, bytes, 48000);
    if (!load) {
      require(!load.error().empty());
      return true;
    }
    require(load->has_value());
    Tone& tone = ***load;
    send_tone_note(tone, 60, 100);
    std::vector<float> left(64), right(64);
    render_tone(tone, left, right);
    for (std::size_t i = 0; i < 64; ++i) require(std::isfinite(left[i]) && std::isfinite(right[i]));
    reset_tone(tone, true);
    return true;
  });
  // An empty input is no walked file; any other is walked exactly once.
  require(seen.size() == (size == 0 ? 0u : 1u));
  return 0;
}
