#pragma once

// SoundFont 2 banks for the tests: small ones written here chunk by chunk,
// and the installed General MIDI bank read from the system (no bank data is
// kept in the repository).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velloran::synth::test {

inline const std::string kInstalledBankPath = "/usr/share/sounds/sf2/TimGM6mb.sf2";

// The installed bank's bytes; empty when it cannot be read.
std::vector<std::uint8_t> read_installed_bank();

struct SmallBankShape {
  bool preset = true;  // one preset over one instrument over sample 0
  std::size_t samples = 1;  // looped square waves, 64 frames each
};

// A complete bank: INFO, sdta with its 46 zero frames after each sample,
// pdta with every table and its terminal record.
std::vector<std::uint8_t> build_small_bank(const SmallBankShape& shape);

// Offset of the first byte of `tag`'s chunk header inside `bank` (a walk
// over every chunk, descending into LIST chunks), or SIZE_MAX.
std::size_t find_chunk_header(const std::vector<std::uint8_t>& bank, const std::string& tag);

}  // namespace velloran::synth::test
