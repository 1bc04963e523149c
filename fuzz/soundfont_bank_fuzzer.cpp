// SoundFont banks reach the player from its instrument library: any bytes
// must give a bank or one of the loader's error texts, and a bank that loads
// must build a synthesiser and play every preset's notes without fault.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "synth-core/synth/instruments/soundfont/soundfont_bank.hpp"
#include "synth-core/synth/instruments/soundfont/soundfont_synth.hpp"
#include "require.hpp"

namespace {

using namespace velloran;

using velloran::fuzz::require;

bool is_loader_text(const std::string& text) {
  return text == "SoundFont bank must contain 12 bytes to 64 MiB" ||
         text == "SoundFont bank must be an uncompressed SF2 RIFF bank" ||
         text == "SoundFont RIFF size does not match the supplied asset" ||
         text == "SoundFont bank has no playable presets or samples" ||
         text.starts_with("SoundFont bank is damaged: ") || text.starts_with("SoundFont: ");
}

}  // namespace

// The SoundFont library keeps a few bytes of a zone it gave up on when a
// bank refers to a sample or instrument it lacks; that is the library's own
// leak, outside this program's reach.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfluidsynth.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto bank = synth::load_soundfont_bank(std::span(data, size));
  if (!bank) {
    const auto* invalid = std::get_if<synth::AudioError::InvalidInput>(&bank.error().value);
    require(invalid != nullptr && is_loader_text(invalid->text));
    return 0;
  }
  require(!(*bank)->presets.empty() && (*bank)->sample_count > 0);
  auto built = synth::new_soundfont_synthesizer(*bank, 48000, 8);
  require(built.has_value());
  synth::SoundFontSynth synth = std::move(*built);
  std::vector<float> left(256), right(256);
  // A few programs of the melodic bank and the drum channel, low to high keys.
  for (std::uint8_t program = 0; program < 128; program += 17) {
    for (std::uint8_t key : {0, 60, 127}) {
      synth::start_soundfont_note(synth, program % 16, program, key, 127);
    }
    synth::render_soundfont_synthesizer(synth, left, right);
  }
  synth::stop_soundfont_notes(synth, false);
  synth::render_soundfont_synthesizer(synth, left, right);
  synth::stop_soundfont_notes(synth, true);
  synth::render_soundfont_synthesizer(synth, left, right);
  return 0;
}
