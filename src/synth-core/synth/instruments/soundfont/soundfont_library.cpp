#include "soundfont_library.hpp"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <span>
#include <string_view>

namespace velloran::synth::soundfont_library {
namespace {

constexpr std::string_view kNothingReported = "the SoundFont library reported no reason";

// What the library's callbacks on this thread may touch. The log function
// and the file callbacks are process-wide C callbacks without a context of
// their own, so the context of the load running on this thread lives here.
struct ThreadContext {
  std::string* lines = nullptr;
  bool only_while_open = false;
  int open_handles = 0;
  const SoundFontBank* offered_bank = nullptr;
};
thread_local ThreadContext context;

void note_line(const char* message) noexcept {
  ThreadContext& c = context;
  if (c.lines == nullptr || (c.only_while_open && c.open_handles == 0)) return;
  try {
    if (!c.lines->empty()) c.lines->append("; ");
    c.lines->append(message);
  } catch (...) {
    // A line lost to exhausted memory leaves the fixed text in its place.
  }
}

void quiet_log(int level, const char* message, void*) noexcept {
  if (level <= FLUID_ERR && message != nullptr) note_line(message);
}

// Replaces the library's default log (which writes to standard error) for
// every level, for the whole process.
void silence_library_log() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (int level = FLUID_PANIC; level < LAST_LOG_LEVEL; ++level) fluid_set_log_function(level, quiet_log, nullptr);
  });
}

struct MemoryHandle {
  std::span<const std::uint8_t> bytes;
  std::size_t position = 0;
};

void* memory_open(const char* name) noexcept {
  ThreadContext& c = context;
  if (c.offered_bank == nullptr || name == nullptr || c.offered_bank->library_name != name) return nullptr;
  auto* handle = new (std::nothrow) MemoryHandle{c.offered_bank->bytes, 0};
  if (handle != nullptr) ++c.open_handles;
  return handle;
}

int memory_read(void* buffer, fluid_long_long_t count, void* opaque) noexcept {
  auto* handle = static_cast<MemoryHandle*>(opaque);
  const std::size_t left = handle->bytes.size() - handle->position;
  // Reading past the end is a parse failure, never a short read. The
  // library gives up on a failed read without a word of its own.
  if (count < 0 || static_cast<unsigned long long>(count) > left) {
    note_line("read past the end of the bank");
    return FLUID_FAILED;
  }
  if (count > 0) std::memcpy(buffer, handle->bytes.data() + handle->position, static_cast<std::size_t>(count));
  handle->position += static_cast<std::size_t>(count);
  return FLUID_OK;
}

int memory_seek(void* opaque, fluid_long_long_t offset, int origin) noexcept {
  auto* handle = static_cast<MemoryHandle*>(opaque);
  long long base = 0;
  if (origin == SEEK_CUR) {
    base = static_cast<long long>(handle->position);
  } else if (origin == SEEK_END) {
    base = static_cast<long long>(handle->bytes.size());
  } else if (origin != SEEK_SET) {
    return FLUID_FAILED;
  }
  // Both terms are at most 64 MiB in size here, but the offset is the
  // library's: compare before adding.
  const long long size = static_cast<long long>(handle->bytes.size());
  if (offset < -base || offset > size - base) {
    note_line("seek outside the bank");
    return FLUID_FAILED;
  }
  handle->position = static_cast<std::size_t>(base + offset);
  return FLUID_OK;
}

fluid_long_long_t memory_tell(void* opaque) noexcept {
  return static_cast<fluid_long_long_t>(static_cast<MemoryHandle*>(opaque)->position);
}

int memory_close(void* opaque) noexcept {
  delete static_cast<MemoryHandle*>(opaque);
  --context.open_handles;
  return FLUID_OK;
}

// Offers `bank` to the memory loader for the duration of one parse.
class OfferedBank {
 public:
  explicit OfferedBank(const SoundFontBank& bank) : previous_(context.offered_bank) { context.offered_bank = &bank; }
  ~OfferedBank() { context.offered_bank = previous_; }
  OfferedBank(const OfferedBank&) = delete;
  OfferedBank& operator=(const OfferedBank&) = delete;

 private:
  const SoundFontBank* previous_;
};

std::string reported(const std::string& lines) { return lines.empty() ? std::string(kNothingReported) : lines; }

// One setting; false when the library refuses it (it logs why).
bool apply(fluid_settings_t* settings, const char* name, int value) {
  return fluid_settings_setint(settings, name, value) == FLUID_OK;
}

}  // namespace

LogCapture::LogCapture(bool only_while_bank_open)
    : previous_lines_(context.lines), previous_only_while_open_(context.only_while_open) {
  silence_library_log();
  context.lines = &lines_;
  context.only_while_open = only_while_bank_open;
}

LogCapture::~LogCapture() {
  context.lines = previous_lines_;
  context.only_while_open = previous_only_while_open_;
}

void destroy_library_synth(LibrarySynth& library) noexcept {
  if (library.synth != nullptr) delete_fluid_synth(library.synth);
  if (library.settings != nullptr) delete_fluid_settings(library.settings);
  library = {};
}

base::Result<LibrarySynth, AudioError> build_library_synth(const SoundFontBank& bank, std::int32_t sample_rate,
                                                           std::int32_t polyphony) {
  LibrarySynth library;
  {
    LogCapture settings_log(false);
    library.settings = new_fluid_settings();
    const bool settled =
        library.settings != nullptr &&
        fluid_settings_setnum(library.settings, "synth.sample-rate", static_cast<double>(sample_rate)) == FLUID_OK &&
        apply(library.settings, "synth.polyphony", polyphony) && apply(library.settings, "synth.reverb.active", 0) &&
        apply(library.settings, "synth.chorus.active", 0) && apply(library.settings, "synth.threadsafe-api", 0);
    if (settled) library.synth = new_fluid_synth(library.settings);
    if (library.synth == nullptr) {
      destroy_library_synth(library);
      return base::unexpected(AudioError::invalid_input(reported(settings_log.text())));
    }
  }

  LogCapture parse_log(true);
  // The synthesiser owns the loader once added, and tries it before its file
  // loaders, which then fail on the over-long name.
  fluid_sfloader_t* loader = new_fluid_defsfloader(library.settings);
  if (loader == nullptr ||
      fluid_sfloader_set_callbacks(loader, memory_open, memory_read, memory_seek, memory_tell, memory_close) !=
          FLUID_OK) {
    if (loader != nullptr) delete_fluid_sfloader(loader);
    destroy_library_synth(library);
    return base::unexpected(AudioError::invalid_input("SoundFont: " + reported(parse_log.text())));
  }
  fluid_synth_add_sfloader(library.synth, loader);
  int id = FLUID_FAILED;
  {
    OfferedBank offered(bank);
    id = fluid_synth_sfload(library.synth, bank.library_name.c_str(), 1);
  }
  if (id == FLUID_FAILED) {
    destroy_library_synth(library);
    return base::unexpected(AudioError::invalid_input("SoundFont: " + reported(parse_log.text())));
  }
  return library;
}

std::vector<SoundFontPreset> loaded_presets(const LibrarySynth& library) {
  std::vector<SoundFontPreset> presets;
  for (int i = 0; i < fluid_synth_sfcount(library.synth); ++i) {
    fluid_sfont_t* sfont = fluid_synth_get_sfont(library.synth, static_cast<unsigned int>(i));
    if (sfont == nullptr) continue;
    fluid_sfont_iteration_start(sfont);
    while (fluid_preset_t* preset = fluid_sfont_iteration_next(sfont)) {
      presets.push_back({fluid_preset_get_banknum(preset), fluid_preset_get_num(preset)});
    }
  }
  return presets;
}

}  // namespace velloran::synth::soundfont_library
