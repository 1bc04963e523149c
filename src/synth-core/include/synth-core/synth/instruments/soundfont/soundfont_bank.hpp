#pragma once

// A SoundFont 2 bank handed over as bytes: checked as a container, parsed
// once by the synthesiser library to prove it plays, then kept as shared,
// immutable bytes that every synthesiser built over it parses again.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "synth-core/synth/modular/patch/audio_error.hpp"

namespace velloran::synth {

inline constexpr std::size_t kSoundFontBankMinBytes = 12;
inline constexpr std::size_t kSoundFontBankMaxBytes = std::size_t{64} << 20;

// A preset of a loaded bank, by its MIDI bank and program numbers.
struct SoundFontPreset {
  int bank = 0;
  int program = 0;
  friend bool operator==(const SoundFontPreset&, const SoundFontPreset&) = default;
};

struct SoundFontBank {
  std::vector<std::uint8_t> bytes;
  // The name the library's loaders are asked to open. It is longer than any
  // file name may be, so only the memory loader can ever answer it, and it is
  // unique per bank, so the library's sample cache shares sample data only
  // between synthesisers over this bank.
  std::string library_name;
  // The presets the library loaded, in its order.
  std::vector<SoundFontPreset> presets;
  std::size_t sample_count = 0;
};

using SoundFontBankHandle = std::shared_ptr<const SoundFontBank>;

// Fails with AudioError::InvalidInput carrying one of the fixed texts, or
// "SoundFont: " followed by what the library reported while it read the bank.
base::Result<SoundFontBankHandle, AudioError> load_soundfont_bank(std::span<const std::uint8_t> bytes);

}  // namespace velloran::synth
