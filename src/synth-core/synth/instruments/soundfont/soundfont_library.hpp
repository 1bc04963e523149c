#pragma once

// The thin layer over the SoundFont library shared by bank loading and the
// synthesiser: its silent log, the capture of what it reports while it reads
// a bank from memory, and a library synthesiser with a bank loaded.

#include <cstdint>
#include <string>

#include <fluidsynth.h>

#include "base/result.hpp"
#include "synth-core/synth/instruments/soundfont/soundfont_bank.hpp"
#include "synth-core/synth/modular/patch/audio_error.hpp"

namespace velloran::synth::soundfont_library {

// Collects the error lines the library logs on this thread while it lives.
// With `only_while_bank_open`, only lines logged while a memory handle of
// the bank is open count: those are the parse's own, not the file loaders'
// complaints that follow when the memory loader gives up.
class LogCapture {
 public:
  explicit LogCapture(bool only_while_bank_open);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  const std::string& text() const { return lines_; }

 private:
  std::string lines_;
  std::string* previous_lines_ = nullptr;
  bool previous_only_while_open_ = false;
};

struct LibrarySynth {
  fluid_settings_t* settings = nullptr;
  fluid_synth_t* synth = nullptr;
};

void destroy_library_synth(LibrarySynth& library) noexcept;

// A library synthesiser with reverb, chorus and the API lock off, the bank
// parsed into it through the memory loader. A refused setting fails with
// the library's text alone, a failed parse with "SoundFont: {}".
base::Result<LibrarySynth, AudioError> build_library_synth(const SoundFontBank& bank, std::int32_t sample_rate,
                                                           std::int32_t polyphony);

// Presets of the bank loaded into `library`.
std::vector<SoundFontPreset> loaded_presets(const LibrarySynth& library);

}  // namespace velloran::synth::soundfont_library
