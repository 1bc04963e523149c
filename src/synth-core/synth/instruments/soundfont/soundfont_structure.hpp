#pragma once

// The container walk done before the library sees a bank. The library
// trusts what a bank declares: a sample rate of gigahertz makes each voice
// wrap its loop millions of times a frame, so one block takes seconds on the
// audio thread. Such banks are refused here with what is wrong.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace velloran::synth {

// Highest sample rate a sample header may declare.
inline constexpr std::uint32_t kSoundFontMaxSampleRate = 384000;

struct SoundFontStructure {
  std::size_t sample_headers = 0;  // not counting the terminal record
};

// Walks the chunks of a bank whose RIFF head and size are already checked:
// every chunk inside its parent, every pdta table a whole number of records,
// every sample (other than ROM samples) inside the sample data with a rate of
// at most kSoundFontMaxSampleRate. A chunk the walk does not find is left to
// the library's parse. Fails with the text of the first fault.
std::optional<std::string> check_soundfont_structure(std::span<const std::uint8_t> bytes,
                                                     SoundFontStructure& structure);

}  // namespace velloran::synth
